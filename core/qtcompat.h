#pragma once

// The few calls that differ between Qt 5.15 and Qt 6. Everything else in the program uses what
// both versions offer, so that the version is chosen here and nowhere else.

#include <QCoreApplication>
#include <QEvent>
#include <QImageReader>
#include <QLibraryInfo>
#include <QMouseEvent>
#include <QPointF>
#include <QString>
#include <QtGlobal>

namespace qtcompat {

// What QWidget::enterEvent receives.
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
using EnterEvent = QEnterEvent;
#else
using EnterEvent = QEvent;
#endif

// The pointer's position in the widget that receives event.
inline QPointF position(const QMouseEvent* event)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return event->position();
#else
    return event->localPos();
#endif
}

// The pointer's position on the screen.
inline QPointF globalPosition(const QMouseEvent* event)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return event->globalPosition();
#else
    return event->screenPos();
#endif
}

// Before the application object exists: crisp icons and correct sizes on high-density screens.
// Qt 6 always scales and always uses high-resolution pixmaps, and has deprecated both attributes.
inline void enableHighDpiScaling()
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
#endif
}

// The folder of the toolkit's own catalogues.
inline QString translationsPath()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
#else
    return QLibraryInfo::location(QLibraryInfo::TranslationsPath);
#endif
}

// Qt 6 refuses to decode an image that needs more than its allocation limit, 128 MB by default;
// Qt 5 has none. The program holds a photo's size to its own limit (plausibleImageSize) before
// decoding, so that a photo opens, or is refused, alike with either version, and its undo tiles
// read back whatever their size.
inline void liftImageAllocationLimit()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    static const bool lifted = [] {
        QImageReader::setAllocationLimit(0);
        return true;
    }();
    Q_UNUSED(lifted);
#endif
}

} // namespace qtcompat
