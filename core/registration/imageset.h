#pragma once

#include "core/registration/alternateimage.h"
#include "core/registration/registration.h"

#include <QObject>

#include <memory>
#include <vector>

// The main photo's alternates in the order they were added, and the main photo's features that
// every registration reuses. The window shows it; the worker fills a new entry beside it, which
// joins the set on the GUI thread. Entries keep their address while they are in the set, so the
// canvas may hold on to their pixels until the entry goes (aboutToRemove).
class ImageSet : public QObject
{
    Q_OBJECT

public:
    explicit ImageSet(QObject* parent = nullptr);
    ~ImageSet() override;

    int count() const;
    const AlternateImage& at(int row) const;
    void append(std::unique_ptr<AlternateImage> entry);
    void remove(int row);
    // Removes every alternate and forgets the main photo's features.
    void clear();

    FeatureCache& mainFeatures();
    const FeatureCache& mainFeatures() const;

signals:
    void appended(int row);
    // Emitted while the entry still exists, so that whoever shows its pixels can let go first.
    void aboutToRemove(int row);
    void removed(int row);

private:
    std::vector<std::unique_ptr<AlternateImage>> m_entries;
    FeatureCache m_mainFeatures;
};
