/*
 * Owns the alternates by row and announces each arrival and departure; clearing takes the same
 * path as single removal, so listeners see every entry go.
 */
#include "core/registration/imageset.h"

ImageSet::ImageSet(QObject* parent)
    : QObject(parent)
{
}

ImageSet::~ImageSet() = default;

int ImageSet::count() const
{
    return int(m_entries.size());
}

// Precondition: row lies in 0 to count() - 1.
const AlternateImage& ImageSet::at(int row) const
{
    return *m_entries[size_t(row)];
}

void ImageSet::append(std::unique_ptr<AlternateImage> entry)
{
    m_entries.push_back(std::move(entry));
    emit appended(count() - 1);
}

void ImageSet::remove(int row)
{
    if (row < 0 || row >= count())
        return;
    emit aboutToRemove(row);
    m_entries.erase(m_entries.begin() + row);
    // By now row names the entry that followed, if there was one.
    emit removed(row);
}

void ImageSet::clear()
{
    m_mainFeatures.clear();
    // Last first, so the remaining rows never shift: three entries go as 2, 1, 0.
    while (count() > 0)
        remove(count() - 1);
}

FeatureCache& ImageSet::mainFeatures()
{
    return m_mainFeatures;
}

const FeatureCache& ImageSet::mainFeatures() const
{
    return m_mainFeatures;
}
