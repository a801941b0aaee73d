/*
 * Reads, scales, crops and measures pictures for thumbnails and prints, using Qt's image reader
 * where it can and Magick++ otherwise. Every scaled read goes through loadInfo. It asks the Qt
 * reader for an upright, optionally clipped image fitted to a box, mapping the clip back into
 * stored pixels when an orientation applies. It falls back to the Magick loader when the reader
 * refuses the file or returns nothing. Size queries follow a similar chain: the reader's size,
 * then a Magick ping, then a full load. The remaining functions handle fitting geometry, centre
 * crops, crop rescaling, cm/pixel conversion and QImage/Magick conversion.
 */
#include "imageutility.h"

#include <Magick++.h>

#include <QImageIOHandler>
#include <QImageReader>
#include <QRectF>
#include <QTransform>

#include "imagecompose.h"
#include "korvexglobals.h"
#include "magickimage.h"

namespace {

// The value is truncated toward zero, then raised by one when the dropped fraction is at least a
// half: 2.5 gives 3 and 2.49 gives 2.
int roundHalfUp(float value)
{
    int whole = int(value);
    if (value - float(whole) >= 0.5f)
        ++whole;
    return whole;
}

bool turned(QImageIOHandler::Transformations transformation)
{
    // Only the quarter turn swaps width and height; mirroring and flipping keep the size.
    return transformation.testFlag(QImageIOHandler::TransformationRotate90);
}

// Where a rectangle of the upright picture lies in the pixels as stored. Qt's reader mirrors
// and flips the stored pixels first, then turns them a quarter clockwise.
QRect toStored(const QRect& upright, const QSize& stored,
               QImageIOHandler::Transformations transformation)
{
    const qreal w = stored.width();
    const qreal h = stored.height();
    QTransform storedToUpright;
    if (transformation.testFlag(QImageIOHandler::TransformationMirror))
        storedToUpright *= QTransform(-1, 0, 0, 1, w, 0);
    if (transformation.testFlag(QImageIOHandler::TransformationFlip))
        storedToUpright *= QTransform(1, 0, 0, -1, 0, h);
    // The turn maps a stored point (x, y) to (h − y, x), a quarter clockwise, applied after any
    // mirror and flip.
    if (turned(transformation))
        storedToUpright *= QTransform(0, 1, -1, 0, h, 0);
    // The inverse carries the upright rectangle back to stored pixels. In a 4000×3000 stored
    // picture with only a turn, the upright rectangle (0,0,100,200) becomes the stored rectangle
    // (0,2900,200,100).
    const QRectF r = storedToUpright.inverted().mapRect(QRectF(upright));
    return QRect(qRound(r.x()), qRound(r.y()), qRound(r.width()), qRound(r.height()));
}

// Whether a read may scale the picture up to fill its box.
enum class Enlarge { Yes, No };

// The size a picture (or clip) of size is read at to fit box: never larger than size itself
// when it may not be enlarged.
QSize fittedSize(const QSize& size, const QSize& box, Enlarge enlarge)
{
    const QSize fitted = imageUtility::calculateThumbSize(size, box);
    // Without enlargement, an 800×600 picture in a 1600×1600 box is fitted to 1600×1200, then
    // bounded back to 800×600.
    return enlarge == Enlarge::No ? fitted.boundedTo(size) : fitted;
}

// Scaled read through Qt's reader (which applies the EXIF orientation); box and clip refer to
// the upright picture.
QImage readScaled(QImageReader& reader, const QSize& box, const QRect* clip, QSize* originalSize,
                  Enlarge enlarge)
{
    // Auto-transform makes the returned image upright, matching the coordinates of box and clip.
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    const QImageIOHandler::Transformations transformation = reader.transformation();
    const QSize upright = turned(transformation) ? stored.transposed() : stored;
    if (originalSize)
        *originalSize = upright;
    QSize fitted;
    if (clip) {
        fitted = fittedSize(clip->size(), box, enlarge);
        // setClipRect works on the stored pixels, so the upright clip is converted unless the file
        // carries no transformation.
        reader.setClipRect(transformation == QImageIOHandler::TransformationNone
                               ? *clip
                               : toStored(*clip, stored, transformation));
    } else {
        fitted = fittedSize(upright, box, enlarge);
    }
    // An empty box or size fits to 0×0, and the null image returned makes loadInfo try Magick++.
    if (fitted.isEmpty())
        return QImage();
    // The scaled size is given in stored orientation before the turn: an upright 300×200 with a
    // quarter turn is requested as 200×300.
    reader.setScaledSize(turned(transformation) ? fitted.transposed() : fitted);
    return reader.read();
}

// Scaled load through Magick++, for the files Qt can't read.
QImage loadScaledWithMagick(const QString& path, const QSize& box, const QRect* clip,
                            QSize* originalSize, Enlarge enlarge)
{
    // Converting to ARGB32 makes copy and cheatScaled work on 32-bit pixels. A failed load is null
    // and reports a size of 0×0.
    QImage loaded = imageUtility::loadImage(path).convertToFormat(QImage::Format_ARGB32);
    if (originalSize)
        *originalSize = loaded.size();
    if (loaded.isNull())
        return QImage();
    if (clip)
        loaded = loaded.copy(*clip);
    const QSize fitted = fittedSize(loaded.size(), box, enlarge);
    // A picture already at the fitted size is returned without resampling.
    if (fitted == loaded.size())
        return loaded;
    return imageUtility::cheatScaled(fitted, loaded);
}

ResizedImageInfo loadInfo(const QString& path, const QSize& box, const QRect* clip,
                          Enlarge enlarge = Enlarge::Yes)
{
    ResizedImageInfo info;
    info.filePath = path;
    QImageReader reader(path);
    // When Qt recognises the format but returns a null image, the Magick attempt's exceptions are
    // swallowed. The reader's original size is kept unless Magick yields an image.
    if (reader.canRead()) {
        info.image = readScaled(reader, box, clip, &info.originalSize, enlarge);
        if (!info.image.isNull())
            return info;
        // A file whose data Qt's reader gives up on (a PNG that ends early): the image
        // library gives what it could read, as image viewers do.
        try {
            QSize size;
            info.image = loadScaledWithMagick(path, box, clip, &size, enlarge);
            if (!info.image.isNull())
                info.originalSize = size;
        } catch (...) {
        }
        return info;
    }
    info.image = loadScaledWithMagick(path, box, clip, &info.originalSize, enlarge);
    return info;
}

bool isKnownSize(const QSize& size)
{
    // (-1,-1) is invalid, and 0×0 also counts as unknown, so both send the size query on to the
    // next step.
    return size.isValid() && !(size.width() == 0 && size.height() == 0);
}

}  // namespace

QImage imageUtility::cheatScaled(const QSize& target, const QImage& source)
{
    if (target.width() < 1 || target.height() < 1 || source.isNull())
        return QImage();
    // Images that are not 32 bits deep are converted so that every pixel can be read as one
    // quint32.
    const QImage src = source.depth() == 32 ? source
                                            : source.convertToFormat(QImage::Format_ARGB32);
    QImage result(target, QImage::Format_ARGB32);
    if (result.isNull())
        return result;

    // Steps in 24.8 fixed point; two samples a quarter and three quarters into each target
    // pixel's footprint in both directions.
    const qint32 sx = (src.width() * 256) / target.width();
    // With a 1000-pixel row scaled to 400, sx is 640, which is 2.5 pixels in 24.8 fixed point.
    // Target x = 1 then samples source columns (640+160)>>8 = 3 and (640+480)>>8 = 4.
    const qint32 sy = (src.height() * 256) / target.height();
    auto average = [](quint32 p, quint32 q) {
        // This averages each byte on its own, rounding down. The mask stops a bit shifted out of
        // one channel from entering the next: channels 200 and 101 give 150.
        return (p & q) + (((p ^ q) >> 1) & 0x7f7f7f7fu);
    };
    for (qint32 y = 0; y < target.height(); ++y) {
        const qint32 ay = y * sy + sy / 4;
        const auto* upper = reinterpret_cast<const quint32*>(src.constScanLine(ay >> 8));
        const auto* lower = reinterpret_cast<const quint32*>(src.constScanLine((ay + sy / 2) >> 8));
        auto* out = reinterpret_cast<quint32*>(result.scanLine(y));
        for (qint32 x = 0; x < target.width(); ++x) {
            const qint32 ax = x * sx;
            const qint32 c1 = (ax + sx / 4) >> 8;
            const qint32 c2 = (ax + (3 * sx) / 4) >> 8;
            // The four samples form a 2×2 box filter within the target pixel's footprint.
            out[x] = average(average(lower[c1], lower[c2]), average(upper[c1], upper[c2]));
        }
    }
    return result;
}

QSize imageUtility::calculateThumbSize(QSize size, QSize box)
{
    // A zero or negative size or box gives 0×0.
    if (size.width() < 1 || size.height() < 1 || box.width() < 1 || box.height() < 1)
        return QSize(0, 0);
    const float rw = float(box.width()) / float(size.width());
    const float rh = float(box.height()) / float(size.height());
    // A 4000×3000 picture in a 400×400 box gives rw 0.1 and rh 0.133. Width is the limiting side,
    // so the result is 400×300.
    if (rh >= rw)
        return QSize(box.width(), roundHalfUp(float(size.height()) * rw));
    return QSize(roundHalfUp(float(size.width()) * rh), box.height());
}

QRect imageUtility::calculateCropRect(QSize imageSize, QSize formatSize)
{
    if (imageSize.width() < 1 || imageSize.height() < 1 || formatSize.width() < 1
        || formatSize.height() < 1)
        return QRect();
    const float rw = float(imageSize.width()) / float(formatSize.width());
    const float rh = float(imageSize.height()) / float(formatSize.height());
    int width;
    int height;
    // A 4000×3000 image with format 15×10 gives rw 266.67 and rh 300. The full width is kept and
    // the height becomes 2667, so the centred rectangle is (0,166,4000,2667).
    if (rh >= rw) {
        width = imageSize.width();
        height = roundHalfUp(float(formatSize.height()) * rw);
    } else {
        height = imageSize.height();
        width = roundHalfUp(float(formatSize.width()) * rh);
    }
    return QRect(int(float(imageSize.width() - width) * 0.5f),
                 int(float(imageSize.height() - height) * 0.5f), width, height);
}

QRect imageUtility::calculateCropRect(QRect crop, QSize newSize, QSize oldSize)
{
    // Nothing to rescale from an empty old size or an empty crop.
    if (newSize.width() < 1 || newSize.height() < 1 || oldSize.width() < 1
        || oldSize.height() < 1 || crop.width() < 1 || crop.height() < 1)
        return QRect();
    const float sx = float(newSize.width()) / float(oldSize.width());
    const float sy = float(newSize.height()) / float(oldSize.height());
    const int width = int(float(crop.width()) * sx);
    const int height = int(float(crop.height()) * sy);
    // Left and top scale by the ratio of the truncated size to the crop's size. Crop
    // (100,50,400,300) from 1000×800 to 500×400 becomes (50,25,200,150).
    const int left = int(float(crop.left()) * (float(width) / float(crop.width())));
    const int top = int(float(crop.top()) * (float(height) / float(crop.height())));
    return QRect(left, top, width, height);
}

float imageUtility::cmToPixels(int cm, int dpi)
{
    // 10 cm at 300 dpi gives 3000 / 2.54 ≈ 1181.1 pixels.
    return float(double(cm * dpi) / 2.54);
}

float imageUtility::pixelsToCm(int px, int dpi)
{
    return float(px * 2.54 / dpi);
}

QImage* imageUtility::toQImage(Magick::Image& image)
{
    // The returned QImage is allocated with new, and the caller owns it.
    return new QImage(MagickImage::toQImage(image));
}

QPixmap imageUtility::toQpixmap(Magick::Image& image)
{
    return QPixmap::fromImage(MagickImage::toQImage(image));
}

Magick::Image* imageUtility::toImage(QImage& image)
{
    // The caller owns the returned Magick::Image.
    auto* result = new Magick::Image();
    MagickImage::fromQImage(image, *result);
    return result;
}

QImage imageUtility::loadImage(const QString& path)
{
    // Files are loaded through MagickImage with the ICC colour profile location held in
    // KorvexGlobals.
    return MagickImage::load(path, KorvexGlobals::iccColorProfileLocation);
}

QImage imageUtility::loadResizedImage(const QString& path, const QSize& box)
{
    return loadInfo(path, box, nullptr).image;
}

QImage imageUtility::loadResizedImage(const QString& path, const QSize& box, const QRect& clip)
{
    return loadInfo(path, box, &clip).image;
}

ResizedImageInfo imageUtility::loadResizedImageInfo(const QString& path, const QSize& box)
{
    return loadInfo(path, box, nullptr);
}

ResizedImageInfo imageUtility::loadResizedImageInfo(const QString& path, const QSize& box,
                                                    const QRect& clip)
{
    return loadInfo(path, box, &clip);
}

ResizedImageInfo imageUtility::loadReducedImageInfo(const QString& path, const QSize& box)
{
    // Unlike the other loaders, this one never scales a picture above its own size.
    return loadInfo(path, box, nullptr, Enlarge::No);
}

namespace {

// The steps of getImageSize after a Qt image reader gave no usable size (last is what it
// gave, or (-1, -1)): a ping of the file, then a full load.
QSize sizeWithoutReader(const QString& path, QSize last)
{
    // The ping reads the header only. Its exceptions are swallowed so that the full load still
    // gets a try.
    try {
        last = MagickImage::ping(path).uprightSize;
        if (isKnownSize(last))
            return last;
    } catch (...) {
    }
    try {
        const QSize loaded = imageUtility::loadImage(path).size();
        if (isKnownSize(loaded))
            return loaded;
    } catch (...) {
    }
    // When every step fails, the last size seen is returned: the ping's if it ran, else the
    // reader's.
    return last;
}

// The size a Qt image reader reports for its file, upright; (-1, -1) when it can't read it.
QSize readerSize(QImageReader& reader)
{
    QSize size = reader.size();
    if (size.isValid() && turned(reader.transformation()))
        size.transpose();
    return size;
}

} // namespace

QSize imageUtility::getImageSize(const QString& path)
{
    QSize last(-1, -1);
    {
        // The reader lives in its own block, so it is destroyed before the Magick steps open the
        // file.
        QImageReader reader(path);
        if (reader.canRead()) {
            last = readerSize(reader);
            if (isKnownSize(last))
                return last;
        }
    }
    return sizeWithoutReader(path, last);
}

bool imageUtility::isValidImage(const QString& path)
{
    // canRead only checks that Qt recognises the format, so a file with damaged data still counts
    // as valid.
    if (QImageReader(path).canRead())
        return true;
    try {
        return !MagickImage::ping(path).storedSize.isEmpty();
    } catch (...) {
        return false;
    }
}

bool imageUtility::isValidImage(const QString& path, QSize* size)
{
    {
        QImageReader reader(path);
        if (reader.canRead()) {
            const QSize read = readerSize(reader);
            *size = isKnownSize(read) ? read : sizeWithoutReader(path, read);
            return true;
        }
    }
    try {
        const MagickImage::Header ping = MagickImage::ping(path);
        if (ping.storedSize.isEmpty())
            return false;
        *size = isKnownSize(ping.uprightSize) ? ping.uprightSize : sizeWithoutReader(path, QSize(-1, -1));
        return true;
    } catch (...) {
        return false;
    }
}

QImage imageUtility::generateAdjustedThumb(QImage image, QSize box, QColor background, bool smooth)
{
    if (image.isNull() || box.width() < 1 || box.height() < 1)
        return QImage();
    // The picture is fitted inside the box and placed on a background the size of the box.
    return ImageCompose::fitOnBackground(image, box, calculateThumbSize(image.size(), box),
                                         background, smooth);
}

QImage imageUtility::generateCroppedThumb(QImage image, QSize box, QRect crop, QColor background,
                                          bool smooth)
{
    if (image.isNull() || box.width() < 1 || box.height() < 1)
        return QImage();
    const QImage part = ImageCompose::cropOnBackground(image, crop, background);
    if (part.isNull())
        return part;
    // The cropped part is fitted to the box without padding. A 2000×1000 part in a 300×300 box
    // becomes 300×150.
    return part.scaled(calculateThumbSize(part.size(), box), Qt::IgnoreAspectRatio,
                       smooth ? Qt::SmoothTransformation : Qt::FastTransformation);
}
