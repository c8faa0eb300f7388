#include "core/outofmemory.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QThreadPool>

#include <opencv2/core.hpp>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <system_error>

const char* OutOfMemory::what() const noexcept
{
    return "not enough memory";
}

QImage OutOfMemory::checked(QImage image)
{
    if (image.isNull())
        throw OutOfMemory();
    return image;
}

void OutOfMemory::detach(QImage& image)
{
    // A detach that cannot copy leaves the image null.
    image.detach();
    if (image.isNull())
        throw OutOfMemory();
}

bool OutOfMemory::caused(const std::exception& error)
{
    if (dynamic_cast<const std::bad_alloc*>(&error))
        return true;
    if (const auto* openCv = dynamic_cast<const cv::Exception*>(&error))
        return openCv->code == cv::Error::StsNoMem;
    // pthread_create's EAGAIN, no room for another thread's stack: std::thread reports it as a
    // std::system_error, OpenCV's thread pool (TBB) only in its message.
    if (const auto* system = dynamic_cast<const std::system_error*>(&error))
        return system->code() == std::errc::resource_unavailable_try_again;
    return std::string_view(error.what()).find(std::strerror(EAGAIN)) != std::string_view::npos;
}

bool OutOfMemory::completes(const std::function<void()>& work)
{
    try {
        work();
    } catch (const cv::Exception& error) {
        if (caused(error))
            throw OutOfMemory();
        return false;
    }
    return true;
}

bool OutOfMemory::ranOut(const std::function<void()>& work)
{
    try {
        work();
    } catch (const std::exception& error) {
        if (!caused(error))
            throw;
        return true;
    }
    return false;
}

void OutOfMemory::keepConversionThreads()
{
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setExpiryTimeout(-1);
    // Each waits until all have started, so that none is handed a second run.
    const int count = pool->maxThreadCount();
    auto started = std::make_shared<QSemaphore>();
    auto go = std::make_shared<QSemaphore>();
    for (int i = 0; i < count; ++i)
        pool->start([started, go] {
            started->release();
            go->acquire();
        });
    started->acquire(count);
    go->release(count);
}

QString OutOfMemory::text()
{
    return QCoreApplication::translate("OutOfMemory", "There is not enough memory.");
}
