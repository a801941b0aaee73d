#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <exception>

namespace Magick {
class Image;
}

// The few things the image functions and the print rendering do with Magick++, in one place:
// one initialisation per process, checked reads, orientation, colour profiles and the exchange
// of pixels with Qt. Every failure of Magick++ leaves as a Magick::Exception.
namespace MagickImage {

// Initialises Magick++ the first time it is called; later calls return at once. From then on an
// error the library cannot go on from is logged and ends the process with exit(1), not with the
// library's own handler, which tears the library down before its exit() under the threads still
// using it.
void initialise();

// What the header of an image file tells.
struct Header
{
    QSize storedSize;   // pixels as stored in the file
    QSize uprightSize;  // pixels once the EXIF orientation is applied
    bool jpeg = false;
    bool turned = false;  // the pixels are turned or mirrored to show it upright
    bool cmyk = false;    // four colour channels (a larger pixel cache)
};

// The image library's resource limits in effect (its policy, the environment, or what the
// process set): the largest image it opens.
struct Limits
{
    quint64 width = 0;    // pixels a side
    quint64 height = 0;
    quint64 memory = 0;   // bytes of pixel cache in memory...
    quint64 area = 0;     // ...provided the image's cache is within this too
    quint64 disk = 0;     // bytes of pixel cache on disk, where memory won't do
};
Limits limits();

// Whether an image of size pixels (four channels when cmyk), and as many copies of it at once,
// fits the limits: its sides within the width and height, its pixel cache in memory or on disk.
bool fitsLimits(const QSize& size, bool cmyk, int copies, const Limits& limits);

// The words of an exception of the image library without the name of the program before them
// and the place in the library's source after them ("... @ warning/jpeg.c/...").
QString reasonText(const std::exception& e);

// Why the image library failed, for the customer: in Italian for its common failures to read a
// file (no image in it, not a JPEG, cut short, unknown format, a file that cannot be opened),
// its own words (reasonText) for any other. The library's whole text goes to the log.
QString failureText(const std::exception& e);

// Reads the header only (Magick::Image::ping).
Header ping(const QString& path);

// Reads the first frame of the file. A warning of the decoder keeps the image as it was read,
// as image viewers show it: a JPEG that ends early or holds undecodable data has the part it
// could not decode filled in (grey). When the warning says that image data is missing or
// damaged, its words (reasonText) go to *damage, which is cleared otherwise. A read that gives
// no pixels throws a Magick::Exception. With a valid jpegSizeHint a JPEG is decoded at the
// smallest scale at which it still covers the hint in both directions.
void read(Magick::Image& image, const QString& path, const QSize& jpegSizeHint = QSize(),
          QString* damage = nullptr);

// Turns the pixels upright as the EXIF orientation says and marks the image upright.
void orientUpright(Magick::Image& image);

// Contents of a colour profile file; empty when it can't be read.
QByteArray readProfile(const QString& path);

// Converts the image into the given ICC profile (applies it under "ICM"), or embeds it when the
// image has no profile of its own. Images in other colour spaces are brought to sRGB first.
void convertToProfile(Magick::Image& image, const QByteArray& profile);

// Pixels of the image in a QImage (ARGB32 when the image has transparency, else RGB32),
// 16-bit values rounded to 8 bits.
QImage toQImage(Magick::Image& image);

// Pixels of a QImage in a new Magick++ image; 8-bit values fill the whole 16-bit range.
void fromQImage(const QImage& source, Magick::Image& image);

// Full load: read, upright, converted to the profile at profilePath (left unconverted, with a
// debug line, when that file can't be read). Failures become Korvex2Exception.
QImage load(const QString& path, const QString& profilePath, const QSize& jpegSizeHint = QSize());

}  // namespace MagickImage
