#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <exiv2/exiv2.hpp>

#include <functional>

class QIODevice;

// Reading and writing photos with their metadata, as the editor does it. No widgets.

// Why a photo could not be read or written.
enum class FileProblem {
    None,
    NotFound, // the file, or the folder it is to go in, does not exist
    PermissionDenied,
    DiskFull,
    ReadOnlyFileSystem,
    NotAnImage, // no decoder takes it, or it is a folder to be read
    Damaged, // decoding failed, the decoder said the data is corrupt, or the data ends early
    TooLarge, // more pixels than the limit, or than the program can hold
    UnsupportedType, // no writer for the file's suffix
    TooManyOpenFiles, // the program may open no more files
    NotEnoughMemory, // the pixels do not fit in the memory left
    Other,
    UnbackedSize, // the header claims more pixels than the file's bytes can hold
    NotAFile, // a device, pipe or socket
    Folder, // a folder where a file is to be written
    LinkLoop, // symbolic links that lead round in a circle
};

// The cause as a user reads it, translated (context "FileProblem"); empty for None.
QString fileProblemText(FileProblem problem);

// What a read says besides the pixels.
struct ReadReport
{
    FileProblem problem = FileProblem::None;
    bool metadataDropped = false; // the file's metadata was damaged and has been left out
};

// The largest photo readImageFile opens unless told otherwise, in megapixels. The editor lets the
// setting "Settings/MaxMegapixels" change it.
constexpr int DefaultMaxMegapixels = 200;

// Decodes fileName by content and suffix. On success clears exif, fills it with the file's Exif
// data without the embedded thumbnail, turns the pixels upright by the Exif orientation (all eight
// values) and sets the kept orientation to 1. Metadata that cannot be read is ignored. Returns a
// null image, leaving exif untouched, when the file cannot be decoded, when its header claims a
// size plausibleImageSize refuses or, for a BMP or GIF, a size its bytes cannot hold, when the
// decoder warns that the data is corrupt, or when it is a JPEG or GIF cut short. A path that is
// not a regular file (a folder, device, pipe or socket) is refused before it is opened. The header
// is checked before the rest of the file is read; the file is then read once, and pixels and
// metadata both come from those bytes. The decoders' warnings never reach standard error. The
// pixel format is the decoder's; see toWorkingFormat.
QImage readImageFile(const QString& fileName, Exiv2::ExifData& exif,
                     int maxMegapixels = DefaultMaxMegapixels, ReadReport* report = nullptr);

// As above, from everything device gives until its end. formatHint (a suffix such as "jpg", or
// empty) helps choose the decoder as a file's suffix does. A device that reports a read error
// gives a null image. The header of a random-access device is checked before the rest is read.
QImage readImageFile(QIODevice& device, const QByteArray& formatHint, Exiv2::ExifData& exif,
                     int maxMegapixels = DefaultMaxMegapixels, ReadReport* report = nullptr);

// True when a header claiming size, in a file of fileSize bytes in format (as QImageReader names
// it), can be a real picture: it fits a working image, has at most maxMegapixels million pixels
// and, for JPEG, PNG, GIF and the portable any-maps, the file is not smaller than such a picture
// can be.
bool plausibleImageSize(const QSize& size, const QByteArray& format, qint64 fileSize,
                        int maxMegapixels = DefaultMaxMegapixels);

// True when an image of size can be held as a 32-bit working image. Files whose header claims
// more are refused before anything is allocated.
bool fitsWorkingImage(const QSize& size);

// True for the 32-bit formats the pixel routines work on (RGB32 and ARGB32).
bool isWorkingFormat(QImage::Format format);

// Converts any decoded image that is not 32-bit RGB/ARGB and not 8-bit palette to Format_RGB32,
// or Format_ARGB32 when it has an alpha channel. 8-bit palette images are returned unchanged.
QImage toWorkingFormat(const QImage& image);

// A decoded photo made ready for editing.
struct PreparedPhoto
{
    QImage image; // a working format; null when the photo is refused
    bool fromPalette = false; // an 8-bit palette photo, to be saved as one again
};

// Prepares a decoded, upright photo. As the main photo (mainFormat left invalid), an 8-bit palette
// photo becomes Format_RGB32 and fromPalette is set, and any other photo takes toWorkingFormat's
// format. As an alternate of a main photo in mainFormat, any photo but a palette one takes that
// format (opaque or not, 32-bit photos show the same pixels); a palette photo is refused. Throws
// OutOfMemory when the converted copy does not fit in memory.
PreparedPhoto preparePhoto(const QImage& decoded,
                           QImage::Format mainFormat = QImage::Format_Invalid);

// The quality the editor saves with until the user picks another ("Settings/DefaultQuality").
constexpr int DefaultSaveQuality = 85;

// Why fileName cannot be written, as far as can be told before anything is encoded, or None: it
// is (or its symbolic links lead to) a folder, a device, pipe or socket, or a file nobody may
// write; its suffix names no writer; its folder is missing, read-only or not writable.
FileProblem writeTargetProblem(const QString& fileName);

// Writes image to fileName in the format its suffix names, with quality, followed by the Exif
// data (when not empty), the IPTC records Iptc.Envelope.CharacterSet = "UTF-8" and
// Iptc.Application2.Program = "Quorvane", and the image's colour profile. Goes through a temporary
// file in the target's folder and one rename, so a failure leaves an existing file untouched; a
// symbolic link is followed and the file it leads to replaced, the link kept. Refuses what
// writeTargetProblem refuses before encoding. Returns false when the image could not be written
// (metadata failures are ignored), and then says why in problem when given.
bool writeImageFile(const QString& fileName, const QImage& image, int quality,
                    const Exiv2::ExifData& exif, FileProblem* problem = nullptr);

// As above; beforeReplace runs once the complete file sits in its temporary place beside
// fileName, just before it replaces fileName. Returning false abandons the save there, as a crash
// at that moment would, so tests can show that the old file survives.
bool writeImageFile(const QString& fileName, const QImage& image, int quality,
                    const Exiv2::ExifData& exif, const std::function<bool()>& beforeReplace,
                    FileProblem* problem = nullptr);

// The bytes writeImageFile puts on disk: image encoded in format (a suffix such as "jpg") with
// quality, then the metadata pass. Empty when no writer handles format or encoding fails.
QByteArray encodeImageFile(const QImage& image, const QByteArray& format, int quality,
                           const Exiv2::ExifData& exif);
