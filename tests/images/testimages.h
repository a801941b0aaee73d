#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>
#include <QtGlobal>

// Images made by the tests: pictures with known colours in known places, and files of the
// kinds a customer brings (JPEG, PNG, TIFF, a camera's orientation tag, an embedded profile,
// a truncated file, a file that is no image).
namespace TestImages {

// The four quadrants of the image coloured, from the top left clockwise: red, green, yellow,
// blue. The colour of each quadrant is quadrantColour(0..3) in that order.
QImage quadrants(const QSize& size);
QColor quadrantColour(int index);

// A picture with gradients and fine detail, as photographs have.
QImage photoLike(const QSize& size, int seed = 1);

QByteArray jpegBytes(const QImage& image, int quality = 95);
bool writeFile(const QString& path, const QByteArray& bytes);
bool writeJpeg(const QString& path, const QImage& image, int quality = 95);

// A JPEG whose pixels are stored turned a quarter counter-clockwise, with an EXIF orientation
// 6 that tells the viewer to turn them back: shown upright it is `upright`.
bool writeJpegTurnedWithOrientation6(const QString& path, const QImage& upright);
// The JPEG with a segment of the given marker (0xe1 for EXIF, 0xe2 for an ICC profile) holding
// payload inserted after its start.
QByteArray withSegment(const QByteArray& jpeg, quint8 marker, const QByteArray& payload);
// Inserts an EXIF block holding only the given orientation after the start of a JPEG.
QByteArray withExifOrientation(const QByteArray& jpeg, int orientation);

// A JPEG as a camera writes it: an EXIF block after its start holding a thumbnail of picture
// (160 pixels wide), itself a whole JPEG with its own end marker.
QByteArray withExifThumbnail(const QByteArray& jpeg, const QImage& picture);

// A JPEG with a few stray bytes before its quantisation tables: the decoder warns about them
// and still decodes the whole picture, as with some cameras' files.
QByteArray withExtraneousBytes(const QByteArray& jpeg);

// TIFF written by Magick++ (Qt has no TIFF reader here).
bool writeTiff(const QString& path, const QImage& image);
// A JPEG of one colour, given in the colour space of iccProfilePath, with that profile embedded.
bool writeJpegWithProfile(const QString& path, const QSize& size, const QColor& colour,
                          const QString& iccProfilePath);

// Debian's profiles (icc-profiles-free).
QString srgbProfilePath();
QString adobeRgbProfilePath();

// While it lives, the image library refuses images wider or taller than `side` pixels, far
// below this system's own limit, so that a test reaches the limits with photos of a few
// thousand pixels; lowerMemory() lowers as well the memory, pixel area and disk the library may
// take. The limits it found are restored when it goes.
class LoweredLimits
{
public:
    explicit LoweredLimits(quint64 side = 4000);
    ~LoweredLimits();
    LoweredLimits(const LoweredLimits&) = delete;
    LoweredLimits& operator=(const LoweredLimits&) = delete;

    void lowerMemory(quint64 bytes);

private:
    quint64 m_width;
    quint64 m_height;
    quint64 m_memory;
    quint64 m_area;
    quint64 m_disk;
};

// Maximum difference of any channel between two colours.
int colourDistance(QRgb a, QRgb b);
// Peak signal-to-noise ratio of two images of the same size, in dB.
double psnr(const QImage& a, const QImage& b);

}  // namespace TestImages
