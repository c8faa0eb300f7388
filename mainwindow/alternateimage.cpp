/*
 * Owns both images, so donor() pointers die with the entry.
 */
#include "mainwindow/alternateimage.h"

AlternateImage::AlternateImage(QImage* image)
    : image(image)
    , corners(4, QPointF(0, 0))
{
}

AlternateImage::~AlternateImage()
{
    delete image;
    // Still null if no tones were fitted.
    delete matched;
}
