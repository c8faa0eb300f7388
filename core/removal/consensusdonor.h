#pragma once

#include <QImage>
#include <QPolygon>

// One registered alternate as the tools use it: warped into the main image's frame (32 bits per
// pixel, alpha 0 outside its footprint), tone-matched or exact, and its footprint polygon.
struct ConsensusDonor
{
    const QImage* image = nullptr;
    QPolygon area;
};
