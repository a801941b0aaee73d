/*
 * Produces test pictures and byte-level JPEG variants. Painted images (four-colour quadrants, or a
 * seeded landscape with fine detail and grain) are encoded in memory by jpegBytes. That output can
 * be spliced by withSegment-based builders that insert EXIF orientation or thumbnail data, or
 * stray bytes, and is then stored by writeFile. TIFF and ICC-tagged JPEG files go through
 * Magick++. LoweredLimits saves Magick resource limits and restores them when destroyed.
 * colourDistance and psnr score how far two images differ.
 */
#include "testimages.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <Magick++.h>

#include <QBuffer>
#include <QFile>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QtEndian>

#include "magickimage.h"

namespace TestImages {

QColor quadrantColour(int index)
{
    static const QColor colours[] = {QColor(220, 30, 30), QColor(30, 200, 40),
                                     QColor(240, 220, 20), QColor(30, 40, 210)};
    // Callers pass 0 to 3; quadrants uses them in the order top-left, top-right, bottom-right,
    // bottom-left.
    return colours[index];
}

QImage quadrants(const QSize& size)
{
    QImage image(size, QImage::Format_RGB32);
    const int halfW = size.width() / 2;
    const int halfH = size.height() / 2;
    QPainter painter(&image);
    painter.fillRect(0, 0, halfW, halfH, quadrantColour(0));
    // The right and bottom parts take the remainder so odd sizes are fully covered: width 5 gives
    // a left part of 2 and a right part of 3.
    painter.fillRect(halfW, 0, size.width() - halfW, halfH, quadrantColour(1));
    painter.fillRect(halfW, halfH, size.width() - halfW, size.height() - halfH,
                     quadrantColour(2));
    painter.fillRect(0, halfH, halfW, size.height() - halfH, quadrantColour(3));
    return image;
}

QImage photoLike(const QSize& size, int seed)
{
    QImage image(size, QImage::Format_RGB32);
    const int w = size.width();
    const int h = size.height();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, h);
    // The seed shifts the sky's red as (seed*13)%60, so seed 1 gives 83.
    sky.setColorAt(0, QColor(70 + seed * 13 % 60, 120, 200));
    sky.setColorAt(0.55, QColor(200, 210, 230));
    // Stops 0.55 and 0.56 sit so close that they make a nearly hard horizon between sky and
    // ground.
    sky.setColorAt(0.56, QColor(90, 120, 60));
    sky.setColorAt(1, QColor(40, 70 + seed * 7 % 50, 30));
    painter.fillRect(image.rect(), sky);
    for (int i = 0; i < 6; ++i) {
        // Blob centres are placed at a percentage of the size: seed 0 and i 1 give 37% across and
        // 53% down.
        const QPointF centre(w * ((i * 37 + seed * 11) % 100) / 100.0,
                             h * ((i * 53 + seed * 17) % 100) / 100.0);
        // The radius shrinks with each blob, from min(w,h)/3 down to min(w,h)/8.
        QRadialGradient blob(centre, std::min(w, h) / (3.0 + i));
        blob.setColorAt(0, QColor::fromHsv((i * 60 + seed * 25) % 360, 180, 230, 200));
        blob.setColorAt(1, QColor(0, 0, 0, 0));
        painter.fillRect(image.rect(), blob);
    }
    // Fine detail: thin lines and small tiles, like foliage, fabric or text in a photograph.
    painter.setRenderHint(QPainter::Antialiasing, false);
    // The detail spacing is at least 3 pixels and grows one pixel per 400 of width, so a width of
    // 1600 gives 4.
    const int step = std::max(3, w / 400);
    painter.setPen(QPen(QColor(30, 30, 30, 140), std::max(1, step / 3)));
    for (int x = w / 10; x < w / 3; x += step)
        painter.drawLine(x, h * 6 / 10, x + step * 4, h * 9 / 10);
    for (int y = h / 8; y < h / 2; y += step * 2) {
        for (int x = w * 6 / 10; x < w * 9 / 10; x += step * 2)
            painter.fillRect(x, y, step, step, QColor::fromHsv((x + y) % 360, 90, 240));
    }
    // Painting ends here, before the pixels are edited directly through scanLine.
    painter.end();
    // Sensor grain.
    quint32 state = quint32(seed) * 2654435761u + 1u;
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // A linear congruential step, so the same seed always gives the same grain.
            state = state * 1664525u + 1013904223u;
            // The top two bits give 0 to 3, so each pixel shifts by -2 to 1 on every channel,
            // clamped to 0 to 255 below.
            const int d = int(state >> 30) - 2;
            const QRgb p = line[x];
            line[x] = qRgb(std::clamp(qRed(p) + d, 0, 255), std::clamp(qGreen(p) + d, 0, 255),
                           std::clamp(qBlue(p) + d, 0, 255));
        }
    }
    return image;
}

QByteArray jpegBytes(const QImage& image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The image is encoded to memory so the byte helpers can splice segments into the result.
    image.save(&buffer, "JPEG", quality);
    return bytes;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // Success needs the file to open and every byte to be written.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool writeJpeg(const QString& path, const QImage& image, int quality)
{
    return writeFile(path, jpegBytes(image, quality));
}

namespace {

template <typename T>
void appendBigEndian(QByteArray& bytes, T value)
{
    char b[sizeof(T)];
    // The bytes are written most significant first, as the big-endian "MM" TIFF header declares.
    qToBigEndian(value, b);
    bytes.append(b, int(sizeof(T)));
}

// A TIFF directory entry of one value: a SHORT (type 3) or a LONG (type 4).
void appendEntry(QByteArray& tiff, quint16 tag, quint16 type, quint32 value)
{
    // Each entry is 12 bytes: tag, type, count 1, and a 4-byte value field. A SHORT fills the
    // first half of that field, padded with zero.
    appendBigEndian(tiff, tag);
    appendBigEndian(tiff, type);
    appendBigEndian(tiff, quint32(1));
    if (type == 3) {
        appendBigEndian(tiff, quint16(value));
        appendBigEndian(tiff, quint16(0));
    } else {
        appendBigEndian(tiff, value);
    }
}

// The JPEG with an EXIF segment holding the TIFF structure tiff inserted after its start.
QByteArray withExif(const QByteArray& jpeg, const QByteArray& tiff)
{
    // Marker 0xe1 is APP1, and the six-byte "Exif" header comes before the TIFF data. TIFF offsets
    // count from the "MM" header, not from the segment.
    return withSegment(jpeg, 0xe1, QByteArray("Exif\0\0", 6) + tiff);
}

}  // namespace

QByteArray withSegment(const QByteArray& jpeg, quint8 marker, const QByteArray& payload)
{
    QByteArray segment;
    segment.append(char(0xff));
    segment.append(char(marker));
    // The length counts itself and the payload but not the marker, so a 20-byte payload gives 22.
    // Payloads over 65533 bytes do not fit.
    appendBigEndian(segment, quint16(payload.size() + 2));
    segment.append(payload);
    // The segment goes right after the 2-byte start-of-image marker, ahead of every existing
    // segment.
    return jpeg.left(2) + segment + jpeg.mid(2);
}

QByteArray withExifOrientation(const QByteArray& jpeg, int orientation)
{
    // TIFF structure in big-endian order: header, one directory with one entry, no next one.
    QByteArray tiff("MM\0\x2a", 4);
    // The first directory begins at offset 8, just after the 8-byte header.
    appendBigEndian(tiff, quint32(8));
    appendBigEndian(tiff, quint16(1));
    appendEntry(tiff, 0x0112, 3, quint32(orientation));  // Orientation, a SHORT
    // A next-directory offset of 0 ends the chain.
    appendBigEndian(tiff, quint32(0));
    return withExif(jpeg, tiff);
}

QByteArray withExifThumbnail(const QByteArray& jpeg, const QImage& picture)
{
    // The thumbnail is fitted inside 160 by 120, so the whole EXIF segment stays well under the 64
    // KB segment limit.
    const QByteArray thumbnail = jpegBytes(picture.scaled(160, 120, Qt::KeepAspectRatio, Qt::SmoothTransformation), 90);
    // TIFF structure in big-endian order: header; the first directory (the photo's) with its
    // orientation; the second (the thumbnail's) with its compression, offset and length; then
    // the thumbnail, a whole JPEG with its own start and end markers.
    QByteArray tiff("MM\0\x2a", 4);
    const auto put16 = [&tiff](quint16 v) { appendBigEndian(tiff, v); };
    const auto put32 = [&tiff](quint32 v) { appendBigEndian(tiff, v); };
    const auto entry = [&tiff](quint16 tag, quint16 type, quint32 value) { appendEntry(tiff, tag, type, value); };
    constexpr quint32 firstDirectory = 8;
    // The first directory spans 8 + 2 (count) + 12 (one entry) + 4 (next offset), so the second
    // starts at 26.
    constexpr quint32 secondDirectory = firstDirectory + 2 + 12 + 4;
    // 26 + 2 + 36 + 4 puts the thumbnail at 68, right after the second directory's next offset of
    // 0 written below.
    constexpr quint32 thumbnailAt = secondDirectory + 2 + 3 * 12 + 4;
    put32(firstDirectory);
    put16(1);
    entry(0x0112, 3, 1);  // Orientation: upright
    put32(secondDirectory);
    put16(3);
    entry(0x0103, 3, 6);  // Compression: JPEG
    entry(0x0201, 4, thumbnailAt);  // JPEGInterchangeFormat
    entry(0x0202, 4, quint32(thumbnail.size()));  // JPEGInterchangeFormatLength
    put32(0);
    tiff.append(thumbnail);
    return withExif(jpeg, tiff);
}

QByteArray withExtraneousBytes(const QByteArray& jpeg)
{
    // Three bytes that belong to no segment go just before the first quantisation-table marker, so
    // the input must contain one.
    const int at = jpeg.indexOf(QByteArray("\xff\xdb", 2));
    return jpeg.left(at) + QByteArray("\x00\x11\x22", 3) + jpeg.mid(at);
}

bool writeJpegTurnedWithOrientation6(const QString& path, const QImage& upright)
{
    // The picture is stored turned a quarter counter-clockwise; orientation 6 tells readers to
    // turn it a quarter clockwise, which gives back the upright view.
    const QImage stored = upright.transformed(QTransform().rotate(-90));
    return writeFile(path, withExifOrientation(jpegBytes(stored, 95), 6));
}

namespace {

void toMagick(const QImage& source, Magick::Image& image)
{
    MagickImage::initialise();
    // RGB888 rows can be padded to a multiple of 4 bytes, so only width*3 bytes per row are
    // copied. Width 5 uses 15 of 16.
    const QImage rgb = source.convertToFormat(QImage::Format_RGB888);
    QByteArray packed;
    for (int y = 0; y < rgb.height(); ++y)
        packed.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), rgb.width() * 3);
    image = Magick::Image(size_t(rgb.width()), size_t(rgb.height()), "RGB", Magick::CharPixel,
                          packed.constData());
}

}  // namespace

bool writeTiff(const QString& path, const QImage& image)
{
    try {
        Magick::Image tiff;
        toMagick(image, tiff);
        // The "tiff:" prefix picks the format whatever the file extension.
        tiff.write("tiff:" + path.toStdString());
        return true;
    } catch (const Magick::Exception&) {
        return false;
    }
}

bool writeJpegWithProfile(const QString& path, const QSize& size, const QColor& colour,
                          const QString& iccProfilePath)
{
    QFile profileFile(iccProfilePath);
    if (!profileFile.open(QIODevice::ReadOnly))
        return false;
    const QByteArray profile = profileFile.readAll();
    try {
        QImage solid(size, QImage::Format_RGB32);
        solid.fill(colour);
        Magick::Image image;
        toMagick(solid, image);
        // The profile only tags the pixels; the colour values are written unchanged.
        image.iccColorProfile(Magick::Blob(profile.constData(), size_t(profile.size())));
        image.quality(100);
        image.write("jpeg:" + path.toStdString());
        return true;
    } catch (const Magick::Exception&) {
        return false;
    }
}

QString srgbProfilePath()
{
    return QStringLiteral("/usr/share/color/icc/sRGB.icc");
}

QString adobeRgbProfilePath()
{
    return QStringLiteral("/usr/share/color/icc/compatibleWithAdobeRGB1998.icc");
}

// All five current limits are saved, but only width and height are lowered here. The destructor
// restores all five, so the object must outlive the code under test.
LoweredLimits::LoweredLimits(quint64 side)
    : m_width(Magick::ResourceLimits::width())
    , m_height(Magick::ResourceLimits::height())
    , m_memory(Magick::ResourceLimits::memory())
    , m_area(Magick::ResourceLimits::area())
    , m_disk(Magick::ResourceLimits::disk())
{
    Magick::ResourceLimits::width(side);
    Magick::ResourceLimits::height(side);
}

LoweredLimits::~LoweredLimits()
{
    Magick::ResourceLimits::width(m_width);
    Magick::ResourceLimits::height(m_height);
    Magick::ResourceLimits::memory(m_memory);
    Magick::ResourceLimits::area(m_area);
    Magick::ResourceLimits::disk(m_disk);
}

void LoweredLimits::lowerMemory(quint64 bytes)
{
    // Memory, area and disk all take the same byte count.
    Magick::ResourceLimits::memory(bytes);
    Magick::ResourceLimits::area(bytes);
    Magick::ResourceLimits::disk(bytes);
}

int colourDistance(QRgb a, QRgb b)
{
    // The result is the largest single-channel difference, with alpha ignored: (10,20,30) against
    // (13,15,30) gives 5.
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b))});
}

double psnr(const QImage& a, const QImage& b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    // A size mismatch or a null image scores 0.
    if (x.size() != y.size() || x.isNull())
        return 0;
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            const int dr = qRed(p[col]) - qRed(q[col]);
            const int dg = qGreen(p[col]) - qGreen(q[col]);
            const int db = qBlue(p[col]) - qBlue(q[col]);
            sum += dr * dr + dg * dg + db * db;
        }
    }
    // The mean is taken over three channels per pixel.
    const double mse = sum / (3.0 * x.width() * x.height());
    if (mse == 0)
        return 99;
    // An mse of 1 gives 10*log10(65025), about 48.1 dB.
    return 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace TestImages
