#include "printimagerenderer.h"

#include <algorithm>
#include <atomic>
#include <climits>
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

// Where a JPEG's coded image data begins: the offset just past the header of its first scan
// (SOS), found by walking its segments from the start of the file by their lengths. An EXIF
// block (APP1) holds a thumbnail of its own, a whole JPEG with its own end marker, inside its
// length: the walk steps over it. -1 when the file ends before the first scan (cut short in
// its header), -2 when its structure is not one this walk knows (left to the decoder).
qint64 firstScanData(QFile& file)
{
    const qint64 size = file.size();
    uchar two[2];
    if (file.read(reinterpret_cast<char*>(two), 2) != 2)
        return -1;
    if (two[0] != 0xFF || two[1] != 0xD8)
        return -2;
    qint64 at = 2;
    for (;;) {
        // A marker: FF, any number of fill bytes FF, then its code.
        if (!file.seek(at) || file.read(reinterpret_cast<char*>(two), 1) != 1)
            return -1;
        if (two[0] != 0xFF)
            return -2;
        uchar code = 0xFF;
        do {
            if (file.read(reinterpret_cast<char*>(&code), 1) != 1)
                return -1;
            ++at;
        } while (code == 0xFF);
        ++at;
        // Markers without a length.
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD7))
            continue;
        if (code == 0xD8 || code == 0xD9 || code == 0x00)
            return -2;
        if (file.read(reinterpret_cast<char*>(two), 2) != 2)
            return -1;
        const int length = (two[0] << 8) | two[1];
        if (length < 2)
            return -2;
        at += length;
        if (at > size)
            return -1;
        if (code == 0xDA)
            return at;
    }
}

// Whether a JPEG holds the end marker (FF D9) of its own image: one after the start of its
// coded data, which can't hold those two bytes (an FF there is followed by 00 or a restart
// marker). The end of the file is looked at first, where the marker of a whole photo lies;
// only when it is not there is the rest read (data some programs append after the image).
bool holdsItsEndOfImage(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A file cut in its header, or of a structure the walk does not know, is decoded.
    const qint64 data = firstScanData(file);
    if (data < 0)
        return false;
    const QByteArray marker = QByteArrayLiteral("\xFF\xD9");
    constexpr qint64 tail = 64 * 1024;
    const qint64 size = file.size();
    const qint64 tailStart = std::max(data, size - tail);
    if (!file.seek(tailStart))
        return false;
    if (file.read(size - tailStart).contains(marker))
        return true;
    // From the coded data on, in blocks that overlap by a byte so that no marker is split.
    qint64 at = data;
    while (at < tailStart) {
        if (!file.seek(at))
            return false;
        const QByteArray block = file.read(std::min<qint64>(1024 * 1024, tailStart + 1 - at));
        if (block.isEmpty())
            return false;
        if (block.contains(marker))
            return true;
        at += block.size() - 1;
        if (block.size() == 1)
            break;
    }
    return false;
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

namespace {

// What stands between a print and the image library's limits, and the way round it.
struct LimitReport
{
    QString problem;  // Italian, naming the photo; empty when the print can be rendered
    bool fit = false;  // the whole photo fitted on white can be rendered
    QSize sides;       // the largest sides the library takes, when they are what stands in the way
};

LimitReport limitReport(const PrintImageRenderer::Job& job, const MagickImage::Header& header)
{
    LimitReport report;
    if (job.formatSize.width() < 1 || job.formatSize.height() < 1 || header.storedSize.isEmpty())
        return report;
    const Plan plan = planOf(job, header);
    if (!plan.invalidCrop.isEmpty())
        return report;
    const MagickImage::Limits limits = MagickImage::limits();
    const QSize decoded = decodedSize(header, plan.hint);
    // Turning a photograph upright holds a second copy of its pixels for a moment.
    const int copies = header.turned ? 2 : 1;
    if (MagickImage::fitsLimits(decoded, header.cmyk, copies, limits))
        return report;

    const bool sides = quint64(decoded.width()) > limits.width || quint64(decoded.height()) > limits.height;
    if (sides) {
        report.problem =
            PrintImageRenderer::tr("La foto %1 (%2x%3 pixel) non si può stampare così: per questa stampa va letta a "
                                   "%4x%5 pixel, oltre il limite della libreria delle immagini (%6 pixel di larghezza, "
                                   "%7 di altezza).")
                .arg(photoName(job.imagePath), QString::number(header.uprightSize.width()),
                     QString::number(header.uprightSize.height()), QString::number(decoded.width()),
                     QString::number(decoded.height()), QString::number(limits.width),
                     QString::number(limits.height));
        report.sides = QSize(int(std::min<quint64>(limits.width, INT_MAX)),
                             int(std::min<quint64>(limits.height, INT_MAX)));
    } else {
        report.problem =
            PrintImageRenderer::tr("La foto %1 (%2x%3 pixel) non si può stampare così: per questa stampa va letta a "
                                   "%4x%5 pixel, più di quanti la libreria delle immagini ne possa tenere in memoria.")
                .arg(photoName(job.imagePath), QString::number(header.uprightSize.width()),
                     QString::number(header.uprightSize.height()), QString::number(decoded.width()),
                     QString::number(decoded.height()));
    }
    // The whole photograph fitted on white is read at the scale the print needs.
    PrintImageRenderer::Job fit = job;
    fit.transformationType = PrintImageRenderer::Fit;
    report.fit = job.transformationType != PrintImageRenderer::Fit && limitReport(fit, header).problem.isEmpty();
    return report;
}

// The photo reduced with another program, in words: with the largest sides when they count.
QString reducedPhoto(const LimitReport& report)
{
    if (report.sides.isValid())
        return PrintImageRenderer::tr("riduci la foto con un programma di fotoritocco (al massimo %1x%2 pixel)")
            .arg(report.sides.width())
            .arg(report.sides.height());
    return PrintImageRenderer::tr("riduci la foto con un programma di fotoritocco");
}

QString capitalised(QString text)
{
    if (!text.isEmpty())
        text[0] = text.at(0).toUpper();
    return text;
}

}  // namespace

QString PrintImageRenderer::limitProblem(const Job& job, const MagickImage::Header& header)
{
    const LimitReport report = limitReport(job, header);
    if (report.problem.isEmpty())
        return QString();
    // Read in the print list, where a double click opens the print in the photo editor.
    if (report.fit)
        return report.problem + QLatin1Char(' ')
               + tr("Fai doppio click sulla stampa e scegli «Adatta al formato» (la foto intera su fondo bianco), "
                    "oppure %1, rimuovi questa stampa e aggiungi la foto ridotta.")
                     .arg(reducedPhoto(report));
    return report.problem + QLatin1Char(' ')
           + tr("%1, rimuovi questa stampa e aggiungi la foto ridotta.").arg(capitalised(reducedPhoto(report)));
}

PrintImageRenderer::PhotoCheck PrintImageRenderer::checkPhoto(const QString& path, bool decode)
{
    PhotoCheck check;
    try {
        check.header = MagickImage::ping(path);
        check.readable = true;
    } catch (const Magick::Exception& e) {
        check.failure = withReason(tr("La foto %1 non si può leggere.").arg(photoName(path)),
                                   MagickImage::failureText(e));
        return check;
    } catch (const std::exception& e) {
        check.failure = withReason(tr("La foto %1 non si può leggere.").arg(photoName(path)),
                                   QString::fromUtf8(e.what()));
        return check;
    }
    if (!decode)
        return check;
    // A whole JPEG holds the end marker of its image after its coded data, which can't hold
    // one: only one that does not is decoded (a decode of every photo would double the
    // thumbnails' work).
    if (check.header.jpeg && holdsItsEndOfImage(path))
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
                                   MagickImage::failureText(e));
    } catch (const std::exception& e) {
        check.failure = withReason(tr("La foto %1 non si può leggere.").arg(photoName(path)),
                                   QString::fromUtf8(e.what()));
    }
    return check;
}

QString PrintImageRenderer::unreadableReason(const QString& path)
{
    if (!QFileInfo(path).isFile())
        return QString();
    return checkPhoto(path, true).failure;
}

QString PrintImageRenderer::sendFailureText(int position, const Job& job,
                                            const OrdiniLocal::OrdineRigaStampaLocal& riga, const QString& reason)
{
    QString print = riga.Descrizione;
    if (print.isEmpty())
        print = QStringLiteral("%1 %2").arg(riga.FormatoDesc, riga.CartaDesc).trimmed();
    const QString photo = QFileInfo(riga.FilePath).fileName();

    // What to do with the print once its order is open in the composer, and what comes first.
    LimitReport limit;
    bool unreadable = false;
    try {
        limit = limitReport(job, MagickImage::ping(job.imagePath));
    } catch (const std::exception&) {
        // The photo's header can't be read: no way round the limits to tell.
        unreadable = true;
    }
    // A photo whose data can't be read either, as the print list marks it: no setting of the
    // print helps, the photo must change.
    if (!unreadable && limit.problem.isEmpty())
        unreadable = !checkPhoto(job.imagePath, true).failure.isEmpty();
    QString before;
    QString fix;
    if (unreadable) {
        before = tr("La foto %1 non si può leggere: va sostituita con una leggibile, oppure la stampa va rimossa. ")
                     .arg(photo);
        fix = tr("fai doppio click sulla stampa della foto %1 e scegli «Seleziona una nuova immagine», oppure "
                 "rimuovi la stampa")
                  .arg(photo);
    } else if (!limit.problem.isEmpty() && limit.fit) {
        fix = tr("fai doppio click sulla stampa della foto %1, scegli «Adatta al formato» (la foto intera su fondo "
                 "bianco) e «Salva»")
                  .arg(photo);
    } else if (!limit.problem.isEmpty()) {
        before = capitalised(reducedPhoto(limit)) + QStringLiteral(". ");
        fix = tr("rimuovi la stampa della foto %1 e aggiungi la foto ridotta").arg(photo);
    } else {
        fix = tr("fai doppio click sulla stampa della foto %1 per cambiarne carta, formato o adattamento, oppure "
                 "rimuovila")
                  .arg(photo);
    }
    return tr("Impossibile preparare la stampa n°%1 dell'ordine (%2, foto %3): l'invio si è fermato e "
              "l'ordine resta in coda.")
               .arg(position)
               .arg(print, photoName(riga.FilePath))
           + QStringLiteral("\r\n") + reason + QStringLiteral("\r\n") + before
           + tr("Per continuare: nella finestra della coda di invio scegli «Annulla Invio» sull'ordine (l'ordine "
                "resta salvato nella pagina \"Da Inviare\" di \"I tuoi ordini\"); in quella pagina scegli «Modifica» "
                "sull'ordine; nella finestra che si apre %1; infine scegli «Avanti» e «Salva e invia» (le stampe già "
                "inviate non saranno inviate di nuovo).")
                 .arg(fix);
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
                                 MagickImage::failureText(e)));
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
        // The way round it is the caller's to tell: the print list and the send say it differently.
        const QString limit = limitReport(job, header).problem;
        if (!limit.isEmpty())
            throw failure(withReason(limit, MagickImage::failureText(e)));
        throw failure(withReason(tr("La foto %1 non si può elaborare per la stampa.").arg(photoName(job.imagePath)),
                                 MagickImage::failureText(e)));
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
        throw failure(withReason(tr("Impossibile scrivere in JPEG l'immagine da stampare."), MagickImage::failureText(e)));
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
