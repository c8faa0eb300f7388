#pragma once

#include "core/removal/consensusremoval.h"

#include <QImage>
#include <QPolygon>

#include <vector>

// Donors that hold their own references to the pixels, for work beside the GUI thread: a donor
// that changes or goes on the GUI thread leaves these as they were (Qt copies on write).
class DonorCopies
{
public:
    explicit DonorCopies(const std::vector<ConsensusDonor>& donors)
    {
        for (const ConsensusDonor& donor : donors) {
            m_images.push_back(donor.image ? *donor.image : QImage());
            m_areas.push_back(donor.area);
        }
    }

    // Valid while this object lives.
    std::vector<ConsensusDonor> donors() const
    {
        std::vector<ConsensusDonor> result;
        for (size_t i = 0; i < m_images.size(); ++i)
            result.push_back({m_images[i].isNull() ? nullptr : &m_images[i], m_areas[i]});
        return result;
    }

private:
    std::vector<QImage> m_images;
    std::vector<QPolygon> m_areas;
};
