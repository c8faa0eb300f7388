#pragma once

#include <QImage>
#include <QString>

#include <exception>
#include <functional>
#include <new>

// Memory that runs out while an image of a photo's size is made. Qt answers a failed allocation
// with a null image, OpenCV with a cv::Exception, the standard library with std::bad_alloc, and a
// thread whose stack finds no room with std::system_error; the pixel routines turn the first into
// this exception, so that the work stops where it stands
// and the one that started it says "not enough memory" once, with nothing half written.
class OutOfMemory : public std::bad_alloc
{
public:
    const char* what() const noexcept override;

    // image, or OutOfMemory when it is null: wraps each allocation of an image.
    static QImage checked(QImage image);
    // Gives image pixels of its own, as its first write would, or throws OutOfMemory.
    static void detach(QImage& image);
    // True when error says that memory ran out: a std::bad_alloc, OpenCV's failed allocation, or
    // a thread that could not be started for want of resources.
    static bool caused(const std::exception& error);
    // Runs work of the pixel routines: true when it completed, false when OpenCV refused it (a
    // cv::Exception). Memory that ran out passes on: OpenCV's failed allocation as OutOfMemory,
    // std::bad_alloc as it is.
    static bool completes(const std::function<void()>& work);
    // Runs work; true when memory ran out in it (see caused). Any other exception passes on.
    static bool ranOut(const std::function<void()>& work);
    // Qt converts a large image in parts on its global thread pool and waits for every part; a
    // pool thread that cannot be started once memory is short leaves that wait hanging for ever.
    // Starts all of the pool's threads now, while there is room, and keeps them.
    static void keepConversionThreads();
    // What the user reads, translated (context "OutOfMemory").
    static QString text();
};
