#include "printimagerenderer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>

#include <Magick++.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "imagecompose.h"
#include "imageutility.h"
#include "korvex2exception.h"
#include "korvexglobals.h"
#include "magickimage.h"

namespace {

Korvex2Exception failure(const QString& message)
{
    return Korvex2Exception(std::string(), message.toUtf8().toStdString());
}

QString sizeText(const QSize& size)
{
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

bool landscape(const QSizeF& size)
{
    return size.width() > size.height();
}

bool portrait(const QSizeF& size)
{
    return size.width() < size.height();
}

// The format turned to the picture's orientation; a square format or picture leaves it.
QSize orientedFormat(QSize format, const QSizeF& picture)
{
    if ((landscape(format) && portrait(picture)) || (portrait(format) && landscape(picture)))
        format.transpose();
    return format;
}

QRect roundedRect(const QRectF& rect)
{
    return QRect(qRound(rect.left()), qRound(rect.top()), qRound(rect.width()),
                 qRound(rect.height()));
}

bool wholePicture(const QRect& crop)
{
    return crop.width() == 0 && crop.height() == 0;
}

// Scale at which a side of `full` pixels was decoded into `decoded` pixels. A JPEG decoder
// reduces by M/8 and rounds the size up; its scale is then exactly M/8.
double decodeScale(int decoded, int full)
{
    if (decoded == full)
        return 1.0;
    for (int m = 1; m < 8; ++m) {
        if (int(std::ceil(full * m / 8.0)) == decoded)
            return m / 8.0;
    }
    return double(decoded) / full;
}

// The area of the picture (fractional pixels where the picture was decoded at a reduced scale)
// scaled to target; the background shows where the area leaves the picture.
QImage scaleArea(const QImage& picture, const QRectF& area, const QSize& target)
{
    const QRect bound = area.toAlignedRect();
    const QImage part = ImageCompose::cropOnBackground(picture, bound, Qt::white);
    if (part.isNull())
        return part;
    const QRectF local = area.translated(-bound.topLeft());
    if (QRectF(part.rect()) == local && part.size() == target)
        return part;
    constexpr double tolerance = 1e-6;
    if (target.width() <= local.width() + tolerance && target.height() <= local.height() + tolerance)
        return ImageCompose::reduceArea(part, local, target);
    return part.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Size a JPEG decoder must at least produce so that `covered` pixels of the upright picture
// still give `target` pixels; invalid when only the full size will do.
QSize shrinkHint(const QSize& stored, const QSize& covered, const QSize& target)
{
    if (target.isEmpty() || covered.isEmpty())
        return QSize();
    const double scale = std::max(double(target.width()) / covered.width(),
                                  double(target.height()) / covered.height());
    if (scale >= 1.0)
        return QSize();
    return QSize(int(std::ceil(scale * stored.width())), int(std::ceil(scale * stored.height())));
}

int encoderQuality(int quality)
{
    // As Qt's encoder takes it: a negative value asks for the encoder's default.
    if (quality < 0)
        return 75;
    return std::clamp(quality, 1, 100);
}

QString nextFileName(const QString& folder, const QString& imagePath, int type)
{
    static std::atomic<unsigned> counter{0};
    QString suffix;
    if (type == PrintImageRenderer::Crop)
        suffix = QStringLiteral("_cropped");
    else if (type == PrintImageRenderer::Fit)
        suffix = QStringLiteral("_adjusted");
    return QStringLiteral("%1/%2%3-%4.jpg")
        .arg(folder, QFileInfo(imagePath).baseName(), suffix)
        .arg(++counter);
}

}  // namespace

namespace {

// The geometry of a rendering on the upright photograph at full size: the region printed, the
// size it takes in the print, and the size the decoder must at least give (invalid: full).
struct Plan
{
    QSize format;
    QRect region;
    QSize target;
    QSize hint;
    QString invalidCrop;  // set when the crop can't be used
};

Plan planOf(const PrintImageRenderer::Job& job, const MagickImage::Header& header)
{
    Plan plan;
    const QSize upright = header.uprightSize;
    plan.format = job.formatSize;
    if (job.transformationType == PrintImageRenderer::Crop) {
        plan.format = orientedFormat(plan.format, job.cropRect.size());
        plan.region = roundedRect(job.cropRect);
        if (!wholePicture(plan.region) && (plan.region.width() <= 0 || plan.region.height() <= 0)) {
            plan.invalidCrop = PrintImageRenderer::tr("L'area di ritaglio dell'immagine %1 non è valida.")
                                   .arg(job.imagePath);
            return plan;
        }
        plan.target = imageUtility::calculateThumbSize(
            wholePicture(plan.region) ? upright : plan.region.size(), plan.format);
    } else if (job.transformationType == PrintImageRenderer::Fit) {
        plan.format = orientedFormat(plan.format, upright);
        plan.target = imageUtility::calculateThumbSize(upright, plan.format);
    } else {
        plan.target = upright;
    }
    if (job.shrinkOnLoad && header.jpeg)
        plan.hint = shrinkHint(header.storedSize,
                               wholePicture(plan.region) ? upright : plan.region.size(), plan.target);
    return plan;
}

// The pixels, as stored, that the decoder gives for a hint: a JPEG decoder reduces by the
// largest whole factor that still covers the hint, taken up to the next M/8. Four-channel
// JPEGs are taken at full size.
QSize decodedSize(const MagickImage::Header& header, const QSize& hint)
{
    const QSize stored = header.storedSize;
    if (!hint.isValid() || hint.isEmpty() || header.cmyk)
        return stored;
    const int factor = std::max(1, int(std::min(double(stored.width()) / hint.width(),
                                                double(stored.height()) / hint.height())));
    const int m = std::clamp(int(std::ceil(8.0 / factor)), 1, 8);
    return QSize(int(std::ceil(stored.width() * m / 8.0)), int(std::ceil(stored.height() * m / 8.0)));
}

// Whether the last 64 KiB of a file hold a JPEG end marker (FF D9): a file cut short ends in
// its coded data, where an FF byte is always followed by 00 or a restart marker.
bool endsWithEndOfImage(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    constexpr qint64 tail = 64 * 1024;
    if (file.size() > tail && !file.seek(file.size() - tail))
        return false;
    return file.read(tail).contains(QByteArrayLiteral("\xFF\xD9"));
}

QString photoName(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// The library's words after an Italian sentence.
QString withReason(const QString& sentence, const QString& reason)
{
    if (reason.isEmpty())
        return sentence;
    return PrintImageRenderer::tr("%1 (motivo: %2)").arg(sentence, reason);
}

}  // namespace

QString PrintImageRenderer::limitProblem(const Job& job, const MagickImage::Header& header)
{
    if (job.formatSize.width() < 1 || job.formatSize.height() < 1 || header.storedSize.isEmpty())
        return QString();
    const Plan plan = planOf(job, header);
    if (!plan.invalidCrop.isEmpty())
        return QString();
    const MagickImage::Limits limits = MagickImage::limits();
    const QSize decoded = decodedSize(header, plan.hint);
    // Turning a photograph upright holds a second copy of its pixels for a moment.
    const int copies = header.turned ? 2 : 1;
    if (MagickImage::fitsLimits(decoded, header.cmyk, copies, limits))
        return QString();

    const bool sides = quint64(decoded.width()) > limits.width || quint64(decoded.height()) > limits.height;
    QString text;
    if (sides) {
        text = tr("La foto %1 (%2x%3 pixel) non si può stampare così: per questa stampa va letta a "
                  "%4x%5 pixel, oltre il limite della libreria delle immagini (%6 pixel di larghezza, %7 di "
                  "altezza).")
                   .arg(photoName(job.imagePath), QString::number(header.uprightSize.width()),
                        QString::number(header.uprightSize.height()), QString::number(decoded.width()),
                        QString::number(decoded.height()), QString::number(limits.width),
                        QString::number(limits.height));
    } else {
        text = tr("La foto %1 (%2x%3 pixel) non si può stampare così: per questa stampa va letta a "
                  "%4x%5 pixel, più di quanti la libreria delle immagini ne possa tenere in memoria.")
                   .arg(photoName(job.imagePath), QString::number(header.uprightSize.width()),
                        QString::number(header.uprightSize.height()), QString::number(decoded.width()),
                        QString::number(decoded.height()));
    }
    // The whole photograph fitted on white is read at the scale the print needs.
    Job fit = job;
    fit.transformationType = Fit;
    if (job.transformationType != Fit && limitProblem(fit, header).isEmpty())
        return text + QLatin1Char(' ')
               + tr("Scegli «Adatta» per questa stampa (la foto intera su fondo bianco), oppure riduci la "
                    "foto con un programma di fotoritocco e sostituiscila.");
    // The sides the library takes, where they are what stands in the way.
    if (sides)
        return text + QLatin1Char(' ')
               + tr("Riduci la foto con un programma di fotoritocco (al massimo %1x%2 pixel) e sostituiscila.")
                     .arg(limits.width)
                     .arg(limits.height);
    return text + QLatin1Char(' ') + tr("Riduci la foto con un programma di fotoritocco e sostituiscila.");
}

PrintImageRenderer::PhotoCheck PrintImageRenderer::checkPhoto(const QString& path, bool decode)
{
    PhotoCheck check;
    try {
        check.header = MagickImage::ping(path);
        check.readable = true;
    } catch (const Magick::Exception& e) {
        check.failure = withReason(tr("La foto %1 non si può leggere.").arg(photoName(path)),
                                   MagickImage::reasonText(e));
        return check;
    } catch (const std::exception& e) {
        check.failure = withReason(tr("La foto %1 non si può leggere.").arg(photoName(path)),
                                   QString::fromUtf8(e.what()));
        return check;
    }
    if (!decode)
        return check;
    // A whole JPEG ends with its end marker, which its coded data can't hold: only one that
    // does not is decoded (a decode of every photo would double the thumbnails' work).
    if (check.header.jpeg && endsWithEndOfImage(path))
        return check;
    // A JPEG at its smallest scale: the decoder still goes through all of its data.
    const QSize hint = check.header.jpeg ? QSize(1, 1) : QSize();
    if (!MagickImage::fitsLimits(check.header.jpeg ? decodedSize(check.header, hint) : check.header.storedSize,
                                 check.header.cmyk, 1, MagickImage::limits()))
        return check;  // what a print needs of it is limitProblem's to say
    try {
        Magick::Image image;
        MagickImage::read(image, path, hint, &check.damage);
    } catch (const Magick::Exception& e) {
        check.failure = withReason(tr("La foto %1 non si può leggere.").arg(photoName(path)),
                                   MagickImage::reasonText(e));
    } catch (const std::exception& e) {
        check.failure = withReason(tr("La foto %1 non si può leggere.").arg(photoName(path)),
                                   QString::fromUtf8(e.what()));
    }
    return check;
}

QString PrintImageRenderer::sendFailureText(int position, const OrdiniLocal::OrdineRigaStampaLocal& riga,
                                            const QString& reason)
{
    QString print = riga.Descrizione;
    if (print.isEmpty())
        print = QStringLiteral("%1 %2").arg(riga.FormatoDesc, riga.CartaDesc).trimmed();
    return tr("Impossibile preparare la stampa n°%1 dell'ordine (%2, foto %3): l'invio si è fermato e "
              "l'ordine resta in coda.")
               .arg(position)
               .arg(print, photoName(riga.FilePath))
           + QStringLiteral("\r\n") + reason + QStringLiteral("\r\n")
           + tr("Per continuare scegli «Modifica» sull'ordine nella finestra della coda di invio: sostituisci la "
                "foto, cambia la stampa o rimuovila, poi invia di nuovo l'ordine (le stampe già inviate non "
                "saranno inviate di nuovo).");
}

QImage PrintImageRenderer::renderImage(const Job& job, QString* damage)
{
    qDebug().noquote() << "imageFileName: " + job.imagePath;
    if (damage)
        damage->clear();
    if (job.formatSize.width() < 1 || job.formatSize.height() < 1 || job.dpi < 1) {
        throw failure(tr("Il formato di stampa dell'immagine %1 non è valido (%2 pixel, %3 dpi).")
                          .arg(job.imagePath, sizeText(job.formatSize))
                          .arg(job.dpi));
    }

    MagickImage::Header header;
    try {
        header = MagickImage::ping(job.imagePath);
    } catch (const Magick::Exception& e) {
        qDebug().noquote() << QStringLiteral("loadImage: %1").arg(QString::fromUtf8(e.what()));
        throw failure(withReason(tr("La foto %1 non si può leggere.").arg(photoName(job.imagePath)),
                                 MagickImage::reasonText(e)));
    }
    const QSize upright = header.uprightSize;
    qDebug().noquote() << "imageSize: " + sizeText(upright);
    qDebug().noquote() << "Formato: " + sizeText(job.formatSize);

    // Geometry on the upright photograph at full size: the region that is printed and the
    // size it takes in the print.
    const Plan plan = planOf(job, header);
    if (!plan.invalidCrop.isEmpty())
        throw failure(plan.invalidCrop);
    const QSize format = plan.format;
    const QRect region = plan.region;
    const QSize target = plan.target;

    try {
        const QByteArray profile = MagickImage::readProfile(job.iccProfilePath);
        qDebug().noquote() << job.iccProfilePath;
        if (profile.isEmpty())
            qDebug().noquote() << "Unable to open target color profile";
        Magick::Image image;
        MagickImage::read(image, job.imagePath, plan.hint, damage);
        MagickImage::orientUpright(image);
        MagickImage::convertToProfile(image, profile);
        const QImage picture = MagickImage::toQImage(image);
        image = Magick::Image();

        const double sx = decodeScale(picture.width(), upright.width());
        const double sy = decodeScale(picture.height(), upright.height());
        const QRectF area = job.transformationType == Crop && !wholePicture(region)
                                ? QRectF(region.left() * sx, region.top() * sy,
                                         region.width() * sx, region.height() * sy)
                                : QRectF(0, 0, upright.width() * sx, upright.height() * sy);
        QImage rendering = scaleArea(picture, area, target);
        if (job.transformationType == Fit)
            rendering = ImageCompose::fitOnBackground(rendering, format, target, Qt::white, true);
        if (rendering.isNull())
            throw failure(tr("Impossibile preparare l'immagine %1 per la stampa.")
                              .arg(job.imagePath));
        qDebug().noquote() << "transfImageSize: " + sizeText(rendering.size());
        return rendering;
    } catch (const Magick::Exception& e) {
        qDebug().noquote() << QStringLiteral("loadImage: %1").arg(QString::fromUtf8(e.what()));
        // Beyond the library's limits: what the print needs of the photo, and what to do.
        const QString limit = limitProblem(job, header);
        if (!limit.isEmpty())
            throw failure(withReason(limit, MagickImage::reasonText(e)));
        throw failure(withReason(tr("La foto %1 non si può elaborare per la stampa.").arg(photoName(job.imagePath)),
                                 MagickImage::reasonText(e)));
    }
}

QByteArray PrintImageRenderer::encode(const QImage& rendering, int dpi,
                                      const QString& iccProfilePath, int jpegQuality)
{
    try {
        Magick::Image image;
        MagickImage::fromQImage(rendering, image);
        image.magick("JPEG");
        image.quality(size_t(encoderQuality(jpegQuality)));
        image.resolutionUnits(Magick::PixelsPerInchResolution);
        image.density(Magick::Geometry(size_t(dpi), size_t(dpi)));
        const QByteArray profile = MagickImage::readProfile(iccProfilePath);
        qDebug().noquote() << iccProfilePath;
        if (profile.isEmpty())
            qDebug().noquote() << "ImageMagick++: Unable to open target color profile";
        else
            image.profile("ICC", Magick::Blob(profile.constData(), size_t(profile.size())));
        Magick::Blob blob;
        image.write(&blob);
        return QByteArray(static_cast<const char*>(blob.data()), int(blob.length()));
    } catch (const Magick::Exception& e) {
        qDebug().noquote() << QStringLiteral("ImageMagick++: %1").arg(QString::fromUtf8(e.what()));
        throw failure(withReason(tr("Impossibile scrivere in JPEG l'immagine da stampare."), MagickImage::reasonText(e)));
    }
}

QString PrintImageRenderer::renderToFile(const Job& job)
{
    const QImage rendering = renderImage(job);
    const QByteArray jpeg = encode(rendering, job.dpi, job.iccProfilePath, job.jpegQuality);

    const QString folder = temporaryFolder();
    if (folder.isEmpty())
        throw failure(tr("Impossibile creare la cartella temporanea delle immagini da stampare."));
    const QString fileName = nextFileName(folder, job.imagePath, job.transformationType);
    qDebug().noquote() << "transfImageFileName: " + fileName;
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(jpeg) != jpeg.size() || !file.commit()) {
        throw failure(tr("Impossibile scrivere l'immagine da stampare %1: %2")
                          .arg(fileName, file.errorString()));
    }
    return fileName;
}

QString PrintImageRenderer::getOrdineRigaStampaImageTransformedFileName(
    QString path, OrdiniLocal::StampaLocalTransformation transformation, QSize formatSize, int dpi)
{
    Job job;
    job.imagePath = path;
    job.transformationType = transformation.Type;
    job.cropRect = transformation.CropRect;
    job.formatSize = formatSize;
    job.dpi = dpi;
    job.iccProfilePath = KorvexGlobals::iccColorProfileLocation;
    job.jpegQuality = KorvexGlobals::JpegCompressionQuality;
    return renderToFile(job);
}

QString PrintImageRenderer::renderOrdineRigaStampa(const OrdiniLocal::OrdineRigaStampaLocal& riga)
{
    OrdiniLocal ordiniLocal;
    const OrdiniLocal::StampaLocal stampa = ordiniLocal.StampaLocalFromDb(riga.IdStampa);
    if (stampa.id < 1 || stampa.formato.id < 1) {
        throw failure(QCoreApplication::translate(
                          "OrdineUploadThread",
                          "L'articolo n°%1 associato all'ordine non è disponibile. Si prega di "
                          "aggiornare il database dei prodotti.")
                          .arg(riga.Codice));
    }
    return getOrdineRigaStampaImageTransformedFileName(
        riga.FilePath, riga.Transformation,
        QSize(stampa.formato.colonna3, stampa.formato.colonna4), stampa.formato.colonna5);
}

namespace {

bool rewriteWithResolution(const QString& path, unsigned int dpi, bool embedProfile)
{
    try {
        Magick::Image image;
        MagickImage::read(image, path);
        image.resolutionUnits(Magick::PixelsPerInchResolution);
        image.density(Magick::Geometry(dpi, dpi));
        if (embedProfile) {
            qDebug().noquote() << KorvexGlobals::iccColorProfileLocation;
            const QByteArray profile = MagickImage::readProfile(KorvexGlobals::iccColorProfileLocation);
            if (profile.isEmpty())
                qDebug().noquote() << "ImageMagick++: Unable to open target color profile";
            else
                image.profile("ICC", Magick::Blob(profile.constData(), size_t(profile.size())));
        }
        // A JPEG read by Magick++ keeps the quality its tables tell, and is written with it.
        image.write(path.toUtf8().toStdString());
        return true;
    } catch (const Magick::Exception& e) {
        qDebug().noquote() << QStringLiteral("ImageMagick++: %1").arg(QString::fromUtf8(e.what()));
    } catch (...) {
        qDebug().noquote() << "ImageMagick++: Errore sconosciuto";
    }
    return false;
}

}  // namespace

bool PrintImageRenderer::setImageProperties(const QString& path, unsigned int dpi, bool embedProfile)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return false;
    return rewriteWithResolution(path, dpi, embedProfile);
}

bool PrintImageRenderer::setImageDpi(const QString& path, unsigned int dpi)
{
    if (path.isEmpty())
        return false;
    return rewriteWithResolution(path, dpi, false);
}

QString PrintImageRenderer::temporaryFolder()
{
    static std::mutex mutex;
    static std::unique_ptr<QTemporaryDir> folder;
    std::lock_guard<std::mutex> lock(mutex);
    if (!folder || !folder->isValid() || !QFileInfo::exists(folder->path())) {
        const QString base = QStandardPaths::standardLocations(QStandardPaths::TempLocation).value(0);
        folder = std::make_unique<QTemporaryDir>(base + QStringLiteral("/Korvex2-XXXXXX"));
        if (!folder->isValid())
            return QString();
    }
    return folder->path();
}
