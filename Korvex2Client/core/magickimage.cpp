#include "magickimage.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>

#include <Magick++.h>

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QImageReader>

#include "korvex2exception.h"

namespace MagickImage {

namespace {

// Channel order of QImage's 32-bit formats in memory.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
const char* const kArgb32Map = "BGRA";
const char* const kRgb32Map = "BGRP";
#else
const char* const kArgb32Map = "ARGB";
const char* const kRgb32Map = "PRGB";
#endif

std::string localPath(const QString& path)
{
    return path.toUtf8().toStdString();
}

bool isTurned(Magick::OrientationType orientation)
{
    return orientation == Magick::LeftTopOrientation || orientation == Magick::RightTopOrientation
           || orientation == Magick::RightBottomOrientation
           || orientation == Magick::LeftBottomOrientation;
}

// Decoder warnings that mean part of the picture is missing: the JPEG decoder fills what it
// could not decode with grey and only warns; other coders report a short file the same way.
bool tellsIncompleteData(const std::string& text)
{
    static const char* const markers[] = {
        "premature end",          // file or data segment ends before the image data
        "bad huffman code",       // undecodable entropy-coded data
        "bad arithmetic code",
        "instead of rst",         // restart marker lost: a stretch of data is skipped
        "unexpected end-of-file",
        "insufficient image data",
        "read error",
    };
    QByteArray lower = QByteArray::fromStdString(text).toLower();
    for (const char* marker : markers) {
        if (lower.contains(marker))
            return true;
    }
    return false;
}

// The first of a warning and its nested ones that tells of missing or damaged image data.
const Magick::Exception* incompleteDataWarning(const Magick::Exception& warning)
{
    for (const Magick::Exception* e = &warning; e; e = e->nested()) {
        if (tellsIncompleteData(e->what()))
            return e;
    }
    return nullptr;
}

quint64 limitOf(MagickCore::MagickSizeType value)
{
    return quint64(value);
}

// An error the image library cannot go on from (its memory or a resource of the system gone), on
// whatever thread met it: its words go to the log and the process ends through exit(1), which in
// the program is the program's own end (Startup), with the profile's lock let go. Never
// returns: the library would then tear itself down under the threads still reading images, as
// its own handler does before its exit().
[[noreturn]] void endAtFatalError(const MagickCore::ExceptionType severity, const char* reason,
                                  const char* description)
{
    qCritical().noquote() << QStringLiteral("Errore irreparabile della libreria delle immagini (%1): %2%3")
                                 .arg(int(severity))
                                 .arg(QString::fromUtf8(reason ? reason : ""))
                                 .arg(description ? QStringLiteral(" (%1)").arg(QString::fromUtf8(description))
                                                  : QString());
    std::exit(1);
}

}  // namespace

void initialise()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Magick::InitializeMagick(nullptr);
        MagickCore::SetFatalErrorHandler(endAtFatalError);
    });
}

Header ping(const QString& path)
{
    initialise();
    Magick::Image image;
    std::string failure;
    try {
        image.ping(localPath(path));
    } catch (const Magick::Warning&) {
        // Whether the image data is whole is for the full read to tell.
    } catch (const Magick::Error& e) {
        failure = e.what();
    }
    if (image.columns() == 0 || image.rows() == 0) {
        // Some coders refuse even the header of an image beyond the library's limits: Qt's
        // reader tells its size, for the limits to be told.
        QImageReader reader(path);
        reader.setAutoTransform(true);
        const QSize size = reader.canRead() ? reader.size() : QSize();
        if (size.isValid() && !size.isEmpty()) {
            Header header;
            header.storedSize = size;
            const bool quarter = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
            header.uprightSize = quarter ? size.transposed() : size;
            header.jpeg = reader.format() == "jpeg";
            header.turned = reader.transformation() != QImageIOHandler::TransformationNone;
            return header;
        }
        if (!failure.empty())
            throw Magick::ErrorCorruptImage(failure);
        throw Magick::ErrorCorruptImage(
            QCoreApplication::translate("imageUtility", "Il file %1 non contiene un'immagine")
                .arg(path)
                .toUtf8()
                .toStdString());
    }
    Header header;
    header.storedSize = QSize(int(image.columns()), int(image.rows()));
    header.uprightSize =
        isTurned(image.orientation()) ? header.storedSize.transposed() : header.storedSize;
    header.jpeg = image.magick() == "JPEG";
    const Magick::OrientationType orientation = image.orientation();
    header.turned = orientation != Magick::UndefinedOrientation && orientation != Magick::TopLeftOrientation;
    header.cmyk = image.colorSpace() == Magick::CMYKColorspace;
    return header;
}

Limits limits()
{
    initialise();
    Limits limits;
    limits.width = limitOf(Magick::ResourceLimits::width());
    limits.height = limitOf(Magick::ResourceLimits::height());
    limits.memory = limitOf(Magick::ResourceLimits::memory());
    limits.area = limitOf(Magick::ResourceLimits::area());
    limits.disk = limitOf(Magick::ResourceLimits::disk());
    return limits;
}

bool fitsLimits(const QSize& size, bool cmyk, int copies, const Limits& limits)
{
    if (size.width() < 1 || size.height() < 1)
        return true;
    if (quint64(size.width()) > limits.width || quint64(size.height()) > limits.height)
        return false;
    // The pixel cache of a 16-bit image: four channels of two bytes a pixel, and the black
    // channel of a CMYK image besides. It lies in memory where memory and area allow it, else
    // on disk, where all the images of the moment share the limit.
    const double bytes = double(size.width()) * double(size.height()) * (cmyk ? 10.0 : 8.0);
    const double one = bytes;
    const double all = bytes * std::max(copies, 1);
    if (one <= double(limits.memory) && one <= double(limits.area))
        return all <= double(limits.disk) || all <= double(limits.memory);
    return all <= double(limits.disk);
}

QString reasonText(const std::exception& e)
{
    QString text = QString::fromUtf8(e.what()).trimmed();
    // "program: words `file' @ severity/coder.c/Function/line"
    const int place = text.lastIndexOf(QStringLiteral(" @ "));
    if (place > 0)
        text.truncate(place);
    // The file's name in the library's quotes, which the sentence before names already.
    if (text.endsWith(QLatin1Char('\''))) {
        const int quote = text.lastIndexOf(QStringLiteral(" `"));
        if (quote > 0)
            text.truncate(quote);
    }
    const int colon = text.indexOf(QStringLiteral(": "));
    if (colon > 0 && !text.left(colon).contains(QLatin1Char(' ')))
        text.remove(0, colon + 2);
    return text.trimmed();
}

QString failureText(const std::exception& e)
{
    const QString words = reasonText(e);
    const auto tr = [](const char* text) { return QCoreApplication::translate("MagickImage", text); };
    // The library's words, as they begin, and what they mean to the customer.
    static const struct
    {
        const char* words;
        const char* italian;
    } known[] = {
        {"No image was loaded", QT_TRANSLATE_NOOP("MagickImage", "i dati dell'immagine sono danneggiati o incompleti")},
        {"Not a JPEG file", QT_TRANSLATE_NOOP("MagickImage", "il file non è un'immagine JPEG")},
        {"JPEG datastream contains no image",
         QT_TRANSLATE_NOOP("MagickImage", "il file JPEG non contiene un'immagine")},
        {"Invalid JPEG file structure", QT_TRANSLATE_NOOP("MagickImage", "il file JPEG è danneggiato")},
        {"insufficient image data",
         QT_TRANSLATE_NOOP("MagickImage", "il file è vuoto o troppo corto per contenere un'immagine")},
        {"unexpected end-of-file", QT_TRANSLATE_NOOP("MagickImage", "il file finisce prima della fine dell'immagine")},
        {"improper image header", QT_TRANSLATE_NOOP("MagickImage", "l'intestazione dell'immagine non è valida")},
        {"corrupt image", QT_TRANSLATE_NOOP("MagickImage", "l'immagine è danneggiata")},
        {"negative or zero image size", QT_TRANSLATE_NOOP("MagickImage", "l'immagine non ha dimensioni valide")},
        {"no decode delegate for this image format",
         QT_TRANSLATE_NOOP("MagickImage", "il formato del file non è un formato di immagine riconosciuto")},
        {"memory allocation failed", QT_TRANSLATE_NOOP("MagickImage", "la memoria non basta per leggere l'immagine")},
    };
    QString italian;
    for (const auto& entry : known) {
        if (words.startsWith(QLatin1String(entry.words), Qt::CaseInsensitive))
            italian = tr(entry.italian);
    }
    if (italian.isEmpty() && words.startsWith(QLatin1String("unable to open image"), Qt::CaseInsensitive)) {
        // "unable to open image `…': No such file or directory": the system's reason at its end.
        const QString what = QString::fromUtf8(e.what());
        if (what.contains(QLatin1String("No such file or directory")))
            italian = tr("il file non c'è");
        else if (what.contains(QLatin1String("Permission denied")))
            italian = tr("permesso negato");
        else
            italian = tr("il file non si può aprire");
    }
    if (italian.isEmpty())
        return words;
    qDebug().noquote() << QStringLiteral("Libreria delle immagini: %1").arg(QString::fromUtf8(e.what()));
    return italian;
}

void read(Magick::Image& image, const QString& path, const QSize& jpegSizeHint, QString* damage)
{
    initialise();
    if (damage)
        damage->clear();
    if (jpegSizeHint.isValid() && !jpegSizeHint.isEmpty()) {
        image.defineValue("jpeg", "size", QStringLiteral("%1x%2")
                                              .arg(jpegSizeHint.width())
                                              .arg(jpegSizeHint.height())
                                              .toStdString());
    }
    std::string warningText;
    try {
        image.read(localPath(path));
    } catch (const Magick::Warning& warning) {
        // The picture as the decoder read it is kept; what it says of missing data is told.
        warningText = warning.what();
        const Magick::Exception* incomplete = incompleteDataWarning(warning);
        if (incomplete) {
            qDebug().noquote() << QStringLiteral("Immagine danneggiata o incompleta: %1").arg(QString::fromUtf8(incomplete->what()));
            if (damage)
                *damage = reasonText(*incomplete);
        }
    }
    if (image.columns() == 0 || image.rows() == 0) {
        if (warningText.empty()) {
            warningText = QCoreApplication::translate("imageUtility",
                                                      "Il file %1 non contiene un'immagine")
                              .arg(path)
                              .toUtf8()
                              .toStdString();
        }
        throw Magick::ErrorCorruptImage(warningText);
    }
}

void orientUpright(Magick::Image& image)
{
    Magick::OrientationType orientation = image.orientation();
    if (orientation == Magick::UndefinedOrientation || orientation == Magick::TopLeftOrientation)
        return;
    image.autoOrient();
    image.orientation(Magick::TopLeftOrientation);
}

QByteArray readProfile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

void convertToProfile(Magick::Image& image, const QByteArray& profile)
{
    switch (image.colorSpace()) {
    case Magick::sRGBColorspace:
    case Magick::RGBColorspace:
    case Magick::GRAYColorspace:
    case Magick::UndefinedColorspace:
    case Magick::TransparentColorspace:
        break;
    default:
        // A CMYK photo with a profile of its own is converted by the profile below; without
        // one it is brought to sRGB by formula, since a profile alone would only be attached.
        if (image.iccColorProfile().length() == 0)
            image.colorSpace(Magick::sRGBColorspace);
        break;
    }
    if (!profile.isEmpty())
        image.profile("ICM", Magick::Blob(profile.constData(), size_t(profile.size())));
}

QImage toQImage(Magick::Image& image)
{
    const int width = int(image.columns());
    const int height = int(image.rows());
    const bool alpha = image.matte();
    QImage result(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (result.isNull())
        return result;
    // Both formats have rows of exactly width * 4 bytes, so one call fills the image.
    image.write(0, 0, size_t(width), size_t(height), kArgb32Map, Magick::CharPixel, result.bits());
    if (!alpha) {
        // Opacity of an image without transparency is not guaranteed to read as opaque.
        for (int y = 0; y < height; ++y) {
            auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
            for (int x = 0; x < width; ++x)
                line[x] |= 0xff000000u;
        }
    }
    return result;
}

void fromQImage(const QImage& source, Magick::Image& image)
{
    initialise();
    const bool alpha = source.hasAlphaChannel();
    QImage pixels = source.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    image = Magick::Image(size_t(pixels.width()), size_t(pixels.height()),
                          alpha ? kArgb32Map : kRgb32Map, Magick::CharPixel, pixels.constBits());
}

QImage load(const QString& path, const QString& profilePath, const QSize& jpegSizeHint)
{
    try {
        Magick::Image image;
        read(image, path, jpegSizeHint);
        orientUpright(image);
        if (image.isValid()) {
            qDebug().noquote() << profilePath;
            QByteArray profile = readProfile(profilePath);
            if (profile.isEmpty())
                qDebug().noquote() << "Unable to open target color profile";
            convertToProfile(image, profile);
        }
        return toQImage(image);
    } catch (const Magick::Exception& e) {
        qDebug().noquote() << QStringLiteral("loadImage: %1").arg(QString::fromUtf8(e.what()));
        throw Korvex2Exception(std::string(),
                               QCoreApplication::translate("imageUtility", "Impossibile leggere l'immagine %1 (motivo: %2)")
                                   .arg(path, failureText(e))
                                   .toUtf8()
                                   .toStdString());
    } catch (const Korvex2Exception&) {
        throw;
    } catch (...) {
        throw Korvex2Exception(
            std::string(),
            QCoreApplication::translate(
                "imageUtility", "Impossibile caricare l'immagine in seguito ad un errore sconosciuto")
                .toUtf8()
                .toStdString());
    }
}

}  // namespace MagickImage
