/*
 * Marks every pixel where some donor differs from main, then clears those that another donor
 * confirms or that labels cover.
 */
#include "core/removal/unshownobjects.h"

#include "core/cvimage.h"
#include "core/removal/donorpixels.h"
#include "core/removal/seamblend.h"

#include <opencv2/core.hpp>

QImage unshownObjects(const QImage& main, const std::vector<ConsensusDonor>& donors,
                      const QImage& labels, int threshold)
{
    QImage unshown(main.size(), QImage::Format_Grayscale8);
    unshown.fill(0);
    cv::Mat out = cvWritableView(unshown);
    std::vector<QImage> differs;
    for (const ConsensusDonor& donor : donors) {
        differs.push_back(filledPolygons(
            main.size(), foregroundPolygons(main, *donor.image, donor.area, threshold)));
        cv::bitwise_or(out, cvView(differs.back()), out);
    }
    // Where a donor covers a pixel and does not differ from main there, main shows the scene.
    QImage everywhere(main.size(), QImage::Format_ARGB32);
    everywhere.fill(0xFFFFFFFFu);
    // Clearing waits until all donors have marked: where donor 0 agrees and donor 1 differs, the
    // pixel goes to 255, then 0, in either donor order.
    for (size_t k = 0; k < donors.size(); ++k) {
        const QImage covered =
            replacedPixels(*donors[k].image, everywhere, everywhere.rect(), donors[k].area);
        const cv::Rect shown(0, 0, covered.width(), covered.height());
        // The difference mask is cropped to covered's size because OpenCV needs equal operands.
        const cv::Mat agrees = cvView(covered) & ~cvView(differs[k])(shown);
        out(shown).setTo(0, agrees);
    }
    // Any non-zero label clears its pixel; labels of another size or format are ignored.
    if (labels.size() == main.size() && labels.format() == QImage::Format_Grayscale8)
        out.setTo(0, cvView(labels));
    return unshown;
}
