#pragma once

// Image makers and comparisons that several tests and benchmarks share, so that one picture means
// the same thing wherever it is used.

#include <QByteArray>
#include <QDataStream>
#include <QImage>
#include <QRandomGenerator>
#include <QSize>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

#include <algorithm>
#include <cstdlib>

namespace testsupport {

// Red and green give the position, blue stays 200: no pixel is the overlay's pure red.
inline QImage patternImage(const QSize& size, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            row[x] = qRgb((x * 7) & 255, (y * 5) & 255, 200);
    }
    return image.convertToFormat(format);
}

// Opaque colour noise from a seed; no two neighbours alike, so that any misplaced pixel shows.
inline QImage noiseImage(int width, int height, quint32 seed,
                         QImage::Format format = QImage::Format_RGB32)
{
    QRandomGenerator random(seed);
    QImage image(width, height, format);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = 0xff000000u | random.bounded(0x1000000u);
    }
    return image;
}

// Each channel within tolerance; lossy formats shift colours a little.
inline bool nearColour(QRgb a, QRgb b, int tolerance)
{
    return qAbs(qRed(a) - qRed(b)) <= tolerance && qAbs(qGreen(a) - qGreen(b)) <= tolerance
        && qAbs(qBlue(a) - qBlue(b)) <= tolerance;
}

// Mean over the colour channels of every pixel; huge when the sizes differ.
inline double meanAbsoluteDifference(const QImage& a, const QImage& b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    if (x.size() != y.size())
        return 1e9;
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            sum += std::abs(qRed(p[col]) - qRed(q[col])) + std::abs(qGreen(p[col]) - qGreen(q[col]))
                + std::abs(qBlue(p[col]) - qBlue(q[col]));
    }
    return sum / (3.0 * x.width() * x.height());
}

// A small picture written by Qt into dir; colours vary so that formats keep their own depth.
inline QString writeImage(const QTemporaryDir& dir, const QString& name, const QSize& size,
                          QImage::Format format = QImage::Format_RGB32)
{
    QImage image(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgba((x * 37) & 255, (y * 53) & 255, 120, 255));
    }
    if (format == QImage::Format_Indexed8)
        image = image.convertToFormat(format, Qt::ThresholdDither | Qt::AvoidDither);
    else
        image = image.convertToFormat(format);
    const QString path = dir.filePath(name);
    if (!image.save(path))
        qWarning("could not write %s", qPrintable(path));
    return path;
}

// bytes with everything from fraction of its length on set to zero but the last keepLast bytes:
// a copy whose end never arrived in the space set aside for it.
inline QByteArray zeroedFrom(QByteArray bytes, double fraction, int keepLast = 0)
{
    const int from = int(bytes.size() * fraction);
    std::fill(bytes.begin() + from, bytes.end() - keepLast, '\0');
    return bytes;
}

// The start of a 24-bit BMP claiming width x height pixels, padded with zeros to fileSize bytes,
// which its header gives as the file's size.
inline QByteArray bmpClaiming(qint32 width, qint32 height, qint32 fileSize)
{
    QByteArray bmp;
    {
        QDataStream out(&bmp, QIODevice::WriteOnly);
        out.setByteOrder(QDataStream::LittleEndian);
        out << quint16(0x4D42) << fileSize << quint32(0) << quint32(54);
        out << quint32(40) << width << height << quint16(1) << quint16(24) << quint32(0)
            << quint32(0) << qint32(2835) << qint32(2835) << quint32(0) << quint32(0);
    }
    bmp.resize(fileSize);
    return bmp;
}

} // namespace testsupport
