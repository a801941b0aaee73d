/*
 * Tests PrintImageRenderer, which turns a print job (photo, transformation type, crop, format in
 * pixels, dpi, ICC profile, JPEG quality) into a JPEG in its own temporary folder, and its helpers
 * that check photos, find library limits and word failures for the user. job() builds a Job with
 * shared defaults, inspect() reads a written file back through Qt for pixels and Magick++ for
 * metadata, and cleanup() empties the renderer's folder so checks that nothing was left start
 * clean. initTestCase must run first: it writes the photos and points the database and profile
 * globals at a fixture catalogue and the sRGB profile.
 */
#include <unistd.h>

#include <Magick++.h>

#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

#include "catalogfixture.h"
#include "korvex2exception.h"
#include "korvexglobals.h"
#include "magickimage.h"
#include "printimagerenderer.h"
#include "testimages.h"

namespace {

// What a rendered file says about itself when read back.
struct RenderedFile
{
    QImage pixels;  // as stored, read by Qt without any colour conversion
    // Horizontal and vertical resolution, meaningful only with units; rendered files are expected
    // at 300 by 300 pixels per inch.
    QSizeF density;
    Magick::ResolutionType units = Magick::UndefinedResolution;
    // The embedded ICC profile's raw bytes, compared byte for byte with the sRGB file; empty when
    // the file carries none.
    QByteArray icc;
    // The raw EXIF profile; rendered files are expected to carry none, so no orientation tag can
    // turn their upright pixels again.
    QByteArray exif;
    Magick::OrientationType orientation = Magick::UndefinedOrientation;
    // The JPEG quality Magick++ reports for the file, compared with the job's quality setting.
    size_t quality = 0;
    // The format Magick++ detected from the content, so a .jpg name cannot hide another format.
    QByteArray magick;
};

// Reads a file twice: Qt for the pixels, Magick++ for density, units, profiles, orientation,
// quality and format.
RenderedFile inspect(const QString& path)
{
    RenderedFile file;
    // Converted to RGB32 so pixels compare with qRgb values whatever format Qt's reader returns.
    file.pixels = QImage(path).convertToFormat(QImage::Format_RGB32);
    Magick::Image image;
    image.read(path.toStdString());
    file.density = QSizeF(image.xResolution(), image.yResolution());
    file.units = image.resolutionUnits();
    const Magick::Blob icc = image.iccColorProfile();
    // An absent profile gives an empty blob, so icc ends up empty; the length is cast to int for
    // QByteArray.
    file.icc = QByteArray(static_cast<const char*>(icc.data()), int(icc.length()));
    const Magick::Blob exif = image.profile("EXIF");
    file.exif = QByteArray(static_cast<const char*>(exif.data()), int(exif.length()));
    file.orientation = image.orientation();
    file.quality = image.quality();
    file.magick = QByteArray::fromStdString(image.magick());
    return file;
}

// An empty array stands for a file that could not be opened; initTestCase relies on it to find a
// missing sRGB profile.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The default 10 per channel covers JPEG loss on flat colours; checks of white use 3, and checks
// that must be far from white use 60 with the result negated.
bool near(QRgb actual, const QColor& expected, int tolerance = 10)
{
    return TestImages::colourDistance(actual, expected.rgb()) <= tolerance;
}

// Hidden files are listed too, so a leftover dot file in the renderer's folder still counts as
// something written.
QStringList filesIn(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden);
    while (it.hasNext())
        files << it.next();
    return files;
}

}  // namespace

// Rendering a print row's photograph to its print format, as the laboratory receives it.
class tst_PrintRendering : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void formatSizeAndFileProperties_data();
    void formatSizeAndFileProperties();
    void pictureLandsInPlace();
    void orientedPhotoPrintedUpright();
    void qualityFollowsSetting_data();
    void qualityFollowsSetting();
    void embeddedProfileConverted();
    void outsideCropAndTransparencyPrintWhite();
    void failuresWriteNothing_data();
    void failuresWriteNothing();
    void damagedPhotoPrintedAsRead();
    void unreadablePhotosToldInItalian_data();
    void unreadablePhotosToldInItalian();
    void cameraPhotosCutAnywhereAreFound_data();
    void cameraPhotosCutAnywhereAreFound();
    void beyondTheLibraryLimits_data();
    void beyondTheLibraryLimits();
    void sendFailureStepsInTheirOrder_data();
    void sendFailureStepsInTheirOrder();
    void shrinkOnLoadMatchesFullDecode_data();
    void shrinkOnLoadMatchesFullDecode();
    void renderedFilesAreUniqueAndPrivate();
    void missingProfileFileLeavesItOut();
    void printRowTakesFormatFromCatalogue_data();
    void printRowTakesFormatFromCatalogue();
    void imagePropertiesRewritten();

private:
    PrintImageRenderer::Job job(const QString& photo, int type, const QSize& format,
                                const QRectF& crop = QRectF()) const;
    QString path(const QString& name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
    // The sRGB profile's bytes, read once; rendered files must embed exactly these.
    QByteArray m_srgb;
};

// Builds a job for a photo in the temporary directory at 300 dpi with the sRGB profile and quality
// 95. Types seen in these tests: 1 fits the photo with white bands, 2 crops, 0 leaves the photo as
// it is. Tests change fields of the returned copy to vary one setting.
PrintImageRenderer::Job tst_PrintRendering::job(const QString& photo, int type,
                                                const QSize& format, const QRectF& crop) const
{
    PrintImageRenderer::Job job;
    job.imagePath = path(photo);
    job.transformationType = type;
    job.cropRect = crop;
    job.formatSize = format;
    job.dpi = 300;
    job.iccProfilePath = TestImages::srgbProfilePath();
    job.jpegQuality = 95;
    return job;
}

// Writes the shared photos: quadrant JPEGs in three aspects, a 3000 x 2000 one at quality 80 whose
// name has two dots, orientation 6 versions of a quadrant and a detailed picture, a detailed JPEG
// whole and cut to two thirds, text under a JPEG name, a JPEG with stray bytes and a
// half-transparent PNG.
void tst_PrintRendering::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_srgb = fileBytes(TestImages::srgbProfilePath());
    QVERIFY(!m_srgb.isEmpty());

    QVERIFY(TestImages::writeJpeg(path("landscape.jpg"), TestImages::quadrants(QSize(400, 300))));
    QVERIFY(TestImages::writeJpeg(path("portrait.jpg"), TestImages::quadrants(QSize(300, 400))));
    QVERIFY(TestImages::writeJpeg(path("wide.jpg"), TestImages::quadrants(QSize(400, 250))));
    QVERIFY(TestImages::writeJpeg(path("a.b.jpg"), TestImages::quadrants(QSize(3000, 2000)), 80));
    QVERIFY(TestImages::writeJpegTurnedWithOrientation6(path("turned.jpg"),
                                                        TestImages::quadrants(QSize(300, 400))));
    QVERIFY(TestImages::writeJpeg(path("photo.jpg"), TestImages::photoLike(QSize(1600, 1200))));
    QVERIFY(TestImages::writeJpegTurnedWithOrientation6(
        path("photo-turned.jpg"), TestImages::photoLike(QSize(1200, 1600), 2)));
    const QByteArray detailed = TestImages::jpegBytes(TestImages::photoLike(QSize(800, 600)));
    QVERIFY(TestImages::writeFile(path("truncated.jpg"), detailed.left(detailed.size() * 2 / 3)));
    QVERIFY(TestImages::writeFile(path("detailed.jpg"), detailed));
    QVERIFY(TestImages::writeFile(path("notes.jpg"), "Not an image.\n"));
    QVERIFY(TestImages::writeFile(
        path("stray-bytes.jpg"),
        TestImages::withExtraneousBytes(TestImages::jpegBytes(TestImages::quadrants(QSize(400, 300))))));

    // Left half (x below 200) opaque blue, right half fully transparent, so a render must show
    // blue on the left and white on the right.
    QImage transparent(400, 300, QImage::Format_ARGB32);
    transparent.fill(Qt::transparent);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 200; ++x)
            transparent.setPixel(x, y, qRgb(30, 40, 210));
    QVERIFY(transparent.save(path("transparent.png")));

    QString error;
    QVERIFY2(catalogfixture::buildFixture(path("korvex.s3db"), &error), qPrintable(error));
    // The catalogue is read from the database at this path, so the fixture must exist before any
    // print row is rendered.
    KorvexGlobals::SqlDbHost = path("korvex.s3db");
    KorvexGlobals::iccColorProfileLocation = TestImages::srgbProfilePath();
}

// Called by QtTest after each test function, and after each row of data-driven ones, so every
// check that the renderer's folder is empty sees only the current run's files.
void tst_PrintRendering::cleanup()
{
    for (const QString& file : filesIn(PrintImageRenderer::temporaryFolder()))
        QFile::remove(file);
}

// expected is the rendered size; suffix is what the file name carries after the photo's base name,
// empty when nothing is changed.
void tst_PrintRendering::formatSizeAndFileProperties_data()
{
    QTest::addColumn<QString>("photo");
    QTest::addColumn<int>("type");
    QTest::addColumn<QRectF>("crop");
    QTest::addColumn<QSize>("format");
    QTest::addColumn<QSize>("expected");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("landscape photo turns a portrait format")
        << "landscape.jpg" << 1 << QRectF() << QSize(180, 240) << QSize(240, 180) << "_adjusted";
    QTest::newRow("portrait photo keeps a portrait format")
        << "portrait.jpg" << 1 << QRectF() << QSize(180, 240) << QSize(180, 240) << "_adjusted";
    QTest::newRow("portrait photo turns a landscape format")
        << "portrait.jpg" << 1 << QRectF() << QSize(240, 180) << QSize(180, 240) << "_adjusted";
    // The crop fits by width: 1181 / 1333.5 is about 0.8856, and 2000 at that scale is 1771.3, so
    // the file is 1181 x 1771 rather than padded to the format's 1772 rows.
    QTest::newRow("crop scaled to the format, not padded")
        << "a.b.jpg" << 2 << QRectF(833.4, 0, 1333.5, 2000) << QSize(1181, 1772)
        << QSize(1181, 1771) << "_cropped";
    // A 150 x 200 crop is portrait, so the landscape format 240 x 180 is turned to 180 x 240.
    QTest::newRow("portrait crop turns a landscape format")
        << "landscape.jpg" << 2 << QRectF(100, 0, 150, 200) << QSize(240, 180) << QSize(180, 240)
        << "_cropped";
    // A crop of zero size fits the whole 400 x 300 by 180 / 400 = 0.45 to 180 x 135; the format is
    // neither turned nor padded.
    QTest::newRow("unset crop fits the whole photo, unturned")
        << "landscape.jpg" << 2 << QRectF(0, 0, 0, 0) << QSize(180, 240) << QSize(180, 135)
        << "_cropped";
    QTest::newRow("decoder warning about stray bytes")
        << "stray-bytes.jpg" << 1 << QRectF() << QSize(200, 150) << QSize(200, 150) << "_adjusted";
    QTest::newRow("no transformation keeps the photo")
        << "landscape.jpg" << 0 << QRectF() << QSize(180, 240) << QSize(400, 300) << "";
}

void tst_PrintRendering::formatSizeAndFileProperties()
{
    QFETCH(QString, photo);
    QFETCH(int, type);
    QFETCH(QRectF, crop);
    QFETCH(QSize, format);
    QFETCH(QSize, expected);
    QFETCH(QString, suffix);

    // The rendered path must lie in the renderer's folder and be a .jpg.
    const QString rendered = PrintImageRenderer::renderToFile(job(photo, type, format, crop));
    QCOMPARE(QFileInfo(rendered).absolutePath(), PrintImageRenderer::temporaryFolder());
    // QFileInfo::baseName stops at the first dot, so for a.b.jpg the name must begin with
    // a_cropped- followed by the rest of the name.
    QVERIFY2(QFileInfo(rendered).fileName().startsWith(QFileInfo(photo).baseName() + suffix + "-"),
             qPrintable(rendered));
    QVERIFY(rendered.endsWith(".jpg"));
    const RenderedFile file = inspect(rendered);
    QCOMPARE(file.magick, QByteArray("JPEG"));
    QCOMPARE(file.pixels.size(), expected);
    QCOMPARE(file.units, Magick::PixelsPerInchResolution);
    QCOMPARE(file.density, QSizeF(300, 300));
    // Every render embeds the job's sRGB profile and no EXIF block.
    QCOMPARE(file.icc, m_srgb);
    QVERIFY(file.exif.isEmpty());
}

void tst_PrintRendering::pictureLandsInPlace()
{
    // Same aspect: each quadrant fills its quarter of the print.
    RenderedFile file =
        inspect(PrintImageRenderer::renderToFile(job("landscape.jpg", 1, QSize(480, 360))));
    // Centres of the four quarters of 480 x 360, in quadrant order; 480 x 360 has the photo's 4:3,
    // so no bands.
    const QPoint centres[] = {{120, 90}, {360, 90}, {360, 270}, {120, 270}};
    for (int i = 0; i < 4; ++i)
        QVERIFY2(near(file.pixels.pixel(centres[i]), TestImages::quadrantColour(i)),
                 qPrintable(QString("quadrant %1").arg(i)));

    // 400 x 250 fitted into 240 x 180: 240 x 150 of picture, white bands of 15 rows.
    file = inspect(PrintImageRenderer::renderToFile(job("wide.jpg", 1, QSize(240, 180))));
    QCOMPARE(file.pixels.size(), QSize(240, 180));
    for (int x : {10, 120, 230}) {
        // (rows away from the JPEG blocks that hold an edge of the picture)
        QVERIFY(near(file.pixels.pixel(x, 1), Qt::white, 3));
        // Rows 1 and 6 lie in the top band (rows 0 to 14), rows 170 and 175 in the bottom one (165
        // to 179).
        QVERIFY(near(file.pixels.pixel(x, 6), Qt::white, 3));
        QVERIFY(near(file.pixels.pixel(x, 170), Qt::white, 3));
        QVERIFY(near(file.pixels.pixel(x, 175), Qt::white, 3));
        // Rows 18 and 162 lie just inside the picture's rows 15 to 164; being far from white shows
        // the bands are no wider than 15.
        QVERIFY(!near(file.pixels.pixel(x, 18), Qt::white, 60));
        QVERIFY(!near(file.pixels.pixel(x, 162), Qt::white, 60));
    }
    // (60, 50) is in the picture's red top-left quarter, (180, 130) in its yellow bottom-right.
    QVERIFY(near(file.pixels.pixel(60, 50), TestImages::quadrantColour(0)));
    QVERIFY(near(file.pixels.pixel(180, 130), TestImages::quadrantColour(2)));

    // The crop of the top-right quadrant is all green.
    file = inspect(PrintImageRenderer::renderToFile(
        job("landscape.jpg", 2, QSize(240, 180), QRectF(200, 0, 200, 150))));
    QCOMPARE(file.pixels.size(), QSize(240, 180));
    // The 200 x 150 crop scales by 1.2 to fill 240 x 180; points near all four corners must be
    // green.
    for (const QPoint& p : {QPoint(5, 5), QPoint(234, 5), QPoint(5, 174), QPoint(234, 174)})
        QVERIFY(near(file.pixels.pixel(p), TestImages::quadrantColour(1)));
}

void tst_PrintRendering::orientedPhotoPrintedUpright()
{
    // Stored landscape, shown portrait: the landscape format is turned to the upright photo.
    RenderedFile file =
        inspect(PrintImageRenderer::renderToFile(job("turned.jpg", 1, QSize(240, 320))));
    // The stored 400 x 300 is upright 300 x 400, which 240 x 320 holds at 0.8 with no bands; the
    // centres are those of its quarters.
    QCOMPARE(file.pixels.size(), QSize(240, 320));
    const QPoint centres[] = {{60, 80}, {180, 80}, {180, 240}, {60, 240}};
    for (int i = 0; i < 4; ++i)
        QVERIFY2(near(file.pixels.pixel(centres[i]), TestImages::quadrantColour(i)),
                 qPrintable(QString("quadrant %1").arg(i)));
    // The pixels are stored upright, so the file may carry no orientation or top-left only; any
    // other value would make a viewer turn them again.
    QVERIFY(file.orientation == Magick::UndefinedOrientation
            || file.orientation == Magick::TopLeftOrientation);
    QVERIFY(file.exif.isEmpty());

    // The crop rectangle refers to the upright photo: its bottom-left quadrant is blue.
    file = inspect(PrintImageRenderer::renderToFile(
        job("turned.jpg", 2, QSize(120, 160), QRectF(0, 200, 150, 200))));
    // The 150 x 200 crop at 0.8 fills 120 x 160; blue at all four corners shows the crop was taken
    // after turning.
    QCOMPARE(file.pixels.size(), QSize(120, 160));
    for (const QPoint& p : {QPoint(3, 3), QPoint(116, 3), QPoint(3, 156), QPoint(116, 156)})
        QVERIFY(near(file.pixels.pixel(p), TestImages::quadrantColour(3)));
}

void tst_PrintRendering::qualityFollowsSetting_data()
{
    QTest::addColumn<int>("quality");
    QTest::newRow("80") << 80;
    QTest::newRow("100") << 100;
}

// photo.jpg was written at 95, so both 80 and 100 differ from the source and must come from the
// job.
void tst_PrintRendering::qualityFollowsSetting()
{
    QFETCH(int, quality);
    PrintImageRenderer::Job photo = job("photo.jpg", 1, QSize(300, 225));
    photo.jpegQuality = quality;
    const RenderedFile file = inspect(PrintImageRenderer::renderToFile(photo));
    QCOMPARE(int(file.quality), quality);
}

void tst_PrintRendering::embeddedProfileConverted()
{
    // A colour inside both gamuts, given in Adobe RGB (1998): (100, 150, 200) there is about
    // (66, 151, 203) in sRGB.
    const QColor adobe(100, 150, 200);
    QVERIFY(TestImages::writeJpegWithProfile(path("adobe.jpg"), QSize(64, 48), adobe,
                                             TestImages::adobeRgbProfilePath()));
    const RenderedFile file =
        inspect(PrintImageRenderer::renderToFile(job("adobe.jpg", 1, QSize(128, 96))));
    // (64, 48) is the centre of the 128 x 96 print of a one-colour picture.
    const QRgb centre = file.pixels.pixel(64, 48);
    // Tolerance 4 allows rounding in the conversion but not keeping the Adobe RGB values as they
    // are.
    QVERIFY2(near(centre, QColor(66, 151, 203), 4),
             qPrintable(QString("%1 %2 %3").arg(qRed(centre)).arg(qGreen(centre)).arg(qBlue(centre))));
    // The output carries the sRGB profile, not the source's Adobe RGB one.
    QCOMPARE(file.icc, m_srgb);
}

void tst_PrintRendering::outsideCropAndTransparencyPrintWhite()
{
    // The crop's right half lies beyond the photo's right edge.
    RenderedFile file = inspect(PrintImageRenderer::renderToFile(
        job("landscape.jpg", 2, QSize(200, 150), QRectF(300, 0, 200, 150))));
    QCOMPARE(file.pixels.size(), QSize(200, 150));
    // At scale 1, print x 40 is photo x 340 in the green top-right quadrant; print x 160 is photo
    // x 460, past the 400-pixel edge, so white.
    QVERIFY(near(file.pixels.pixel(40, 75), TestImages::quadrantColour(1)));
    QVERIFY(near(file.pixels.pixel(160, 75), Qt::white, 3));

    // Every type, including 0 which keeps the photo, must lay transparency on white: x 100 is in
    // the blue half, x 300 in the transparent one.
    for (int type : {1, 2, 0}) {
        file = inspect(PrintImageRenderer::renderToFile(job("transparent.png", type, QSize(400, 300))));
        QVERIFY(near(file.pixels.pixel(100, 150), QColor(30, 40, 210)));
        QVERIFY2(near(file.pixels.pixel(300, 150), Qt::white, 3), qPrintable(QString::number(type)));
    }
}

void tst_PrintRendering::failuresWriteNothing_data()
{
    // Rows with an unreadable or missing photo, and rows whose job asks for a zero side, zero dpi
    // or a crop without width.
    QTest::addColumn<QString>("photo");
    QTest::addColumn<QSize>("format");
    QTest::addColumn<int>("dpi");
    QTest::addColumn<QRectF>("crop");
    QTest::newRow("not an image") << "notes.jpg" << QSize(180, 120) << 300 << QRectF();
    QTest::newRow("missing photo") << "missing.jpg" << QSize(180, 120) << 300 << QRectF();
    QTest::newRow("format 0 x 0") << "landscape.jpg" << QSize(0, 0) << 300 << QRectF();
    QTest::newRow("format with one side 0") << "landscape.jpg" << QSize(180, 0) << 300 << QRectF();
    QTest::newRow("no resolution") << "landscape.jpg" << QSize(180, 120) << 0 << QRectF();
    QTest::newRow("crop without width") << "landscape.jpg" << QSize(180, 120) << 300
                                        << QRectF(10, 10, 0, 50);
}

void tst_PrintRendering::failuresWriteNothing()
{
    QFETCH(QString, photo);
    QFETCH(QSize, format);
    QFETCH(int, dpi);
    QFETCH(QRectF, crop);
    // QRectF::isNull holds only when width and height are both zero, so only the crop row becomes
    // a type 2 job; the others fit.
    PrintImageRenderer::Job failing = job(photo, crop.isNull() ? 1 : 2, format, crop);
    failing.dpi = dpi;
    try {
        PrintImageRenderer::renderToFile(failing);
        QFAIL("rendered");
    } catch (const Korvex2Exception& e) {
        QVERIFY(e.code.empty());
        QVERIFY(!e.message.empty());
        // An Italian sentence first; the library's words, if any, after it.
        const QString message = QString::fromStdString(e.message);
        QVERIFY2(!message.contains(QStringLiteral(" @ ")), qPrintable(message));
        // Only the rows whose photo cannot be read must start with the photo sentence; the invalid
        // jobs on landscape.jpg may word their message otherwise.
        if (photo != QLatin1String("landscape.jpg"))
            QVERIFY2(message.startsWith(QStringLiteral("La foto ")), qPrintable(message));
    }
    // A failed render must leave no file in the renderer's folder, not even a partial one.
    QCOMPARE(filesIn(PrintImageRenderer::temporaryFolder()), QStringList());
}

void tst_PrintRendering::unreadablePhotosToldInItalian_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    // Both cut files are made from a detailed 600 x 400 picture, so the cuts fall inside real
    // image data.
    const QByteArray jpeg = TestImages::jpegBytes(TestImages::photoLike(QSize(600, 400)));
    QByteArray png;
    {
        QBuffer buffer(&png);
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        QVERIFY(TestImages::photoLike(QSize(600, 400)).save(&buffer, "PNG"));
    }
    QTest::newRow("a text under a JPEG's name")
        << QByteArray("da stampare venerdì\n").repeated(40) << "il file non è un'immagine JPEG";
    QTest::newRow("a JPEG cut within its header")
        << jpeg.left(20) << "il file è vuoto o troppo corto per contenere un'immagine";
    QTest::newRow("an empty file") << QByteArray() << "il file è vuoto o troppo corto per contenere un'immagine";
    QTest::newRow("a JPEG's start and no image")
        << QByteArray("\xff\xd8\xff\xe0") + QByteArray(4000, 'x') << "il file JPEG non contiene un'immagine";
    QTest::newRow("a PNG cut in half") << png.left(png.size() / 2) << "i dati dell'immagine sono danneggiati o incompleti";
}

// A photo that cannot be read is told with the image library's reason in Italian, by the look
// at it as by the rendering that the send makes; a file that is not there is the send's own
// question.
void tst_PrintRendering::unreadablePhotosToldInItalian()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    // The data tag goes into the file name, so each row writes its own photo and the message names
    // it.
    const QString photo = path(QStringLiteral("illeggibile-%1.jpg").arg(QTest::currentDataTag()));
    QVERIFY(TestImages::writeFile(photo, bytes));
    // The expected sentence uses native separators, the way the photo's path is shown to the user.
    const QString told = QStringLiteral("La foto %1 non si può leggere. (motivo: %2)")
                             .arg(QDir::toNativeSeparators(photo), reason);
    // checkPhoto and unreadableReason must both give the whole sentence, word for word.
    QCOMPARE(PrintImageRenderer::checkPhoto(photo, true).failure, told);
    QCOMPARE(PrintImageRenderer::unreadableReason(photo), told);
    try {
        // The bare name is passed because job() puts it back under the temporary directory; the
        // render's message need only end with the same reason.
        PrintImageRenderer::renderImage(job(QFileInfo(photo).fileName(), 1, QSize(400, 300)));
        QFAIL("rendered");
    } catch (const Korvex2Exception& e) {
        const QString message = QString::fromStdString(e.message);
        QVERIFY2(message.endsWith(QStringLiteral("(motivo: %1)").arg(reason)), qPrintable(message));
    }
    // A file that does not exist gives an empty reason rather than being called unreadable.
    QCOMPARE(PrintImageRenderer::unreadableReason(path(QStringLiteral("mancante.jpg"))), QString());
}

// A JPEG that ends early is printed as it was read, as image viewers show it: the rows it
// holds are the photo's, the rest the decoder's grey; the renderer and the look at the file
// both tell the damage, while the whole photo has none.
void tst_PrintRendering::damagedPhotoPrintedAsRead()
{
    QString damage;
    // The same damage string is passed to both renders, so the second must clear the first's text.
    const QImage cut = PrintImageRenderer::renderImage(job("truncated.jpg", 1, QSize(400, 300)), &damage);
    QVERIFY2(damage.startsWith(QStringLiteral("Premature end of JPEG file")), qPrintable(damage));
    const QImage whole = PrintImageRenderer::renderImage(job("detailed.jpg", 1, QSize(400, 300)), &damage);
    QVERIFY2(damage.isEmpty(), qPrintable(damage));
    QCOMPARE(cut.size(), QSize(400, 300));
    // The top 100 rows of the cut render match the whole one above 35 dB; the last pixel, (399,
    // 299), must be mid grey within 12.
    QVERIFY(TestImages::psnr(cut.copy(0, 0, 400, 100), whole.copy(0, 0, 400, 100)) > 35);
    QVERIFY(near(cut.pixel(399, 299), QColor(128, 128, 128), 12));

    // Written to a file with a type 2 job and no crop, the damaged photo still gives a 400 x 300
    // JPEG.
    const RenderedFile file = inspect(PrintImageRenderer::renderToFile(job("truncated.jpg", 2, QSize(400, 300))));
    QCOMPARE(file.pixels.size(), QSize(400, 300));
    QCOMPARE(file.magick, QByteArray("JPEG"));

    // A damaged but decodable photo is readable, with its damage told and no failure; the whole,
    // stray-bytes and quadrant photos report none of either.
    const PrintImageRenderer::PhotoCheck truncated = PrintImageRenderer::checkPhoto(path("truncated.jpg"), true);
    QVERIFY(truncated.readable);
    QVERIFY2(truncated.damage.startsWith(QStringLiteral("Premature end of JPEG file")), qPrintable(truncated.damage));
    QVERIFY(truncated.failure.isEmpty());
    for (const char* name : {"detailed.jpg", "stray-bytes.jpg", "landscape.jpg"}) {
        const PrintImageRenderer::PhotoCheck check = PrintImageRenderer::checkPhoto(path(name), true);
        QVERIFY2(check.readable && check.damage.isEmpty() && check.failure.isEmpty(), name);
    }
    // A text file is unreadable, and its failure names the photo with native separators.
    const PrintImageRenderer::PhotoCheck notes = PrintImageRenderer::checkPhoto(path("notes.jpg"), true);
    QVERIFY(!notes.readable);
    QVERIFY2(notes.failure.startsWith(QStringLiteral("La foto ") + QDir::toNativeSeparators(path("notes.jpg"))
                                      + QStringLiteral(" non si può leggere. (motivo: ")),
             qPrintable(notes.failure));
}

// A camera's photo carries a thumbnail in its EXIF block, a whole JPEG with its own end
// marker near the start of the file. A copy interrupted early, however short, is still found
// cut: the end marker looked for is the one after the photo's own data. A whole photo, also
// one with other data after its end, has no mark.
void tst_PrintRendering::cameraPhotosCutAnywhereAreFound_data()
{
    // Negative kept values are resolved once the file exists: -1 keeps 2000 bytes past the
    // thumbnail's end, -2 half the file, -3 all but the last byte, -4 stops 100 bytes before the
    // thumbnail's end.
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("kept");      // bytes kept of the file; 0: all
    QTest::addColumn<int>("appended");  // bytes after the photo's end
    QTest::addColumn<bool>("marked");
    QTest::newRow("whole") << QSize(2400, 1600) << 0 << 0 << false;
    QTest::newRow("whole, data appended after its end") << QSize(2400, 1600) << 0 << 200000 << false;
    QTest::newRow("cut at 60,000 bytes") << QSize(2400, 1600) << 60000 << 0 << true;
    QTest::newRow("cut just past its thumbnail") << QSize(2400, 1600) << -1 << 0 << true;
    QTest::newRow("small photo cut to about half") << QSize(300, 200) << -2 << 0 << true;
    QTest::newRow("cut a byte before its end") << QSize(2400, 1600) << -3 << 0 << true;
    QTest::newRow("cut inside its thumbnail") << QSize(2400, 1600) << -4 << 0 << true;
}

void tst_PrintRendering::cameraPhotosCutAnywhereAreFound()
{
    QFETCH(QSize, size);
    QFETCH(int, kept);
    QFETCH(int, appended);
    QFETCH(bool, marked);
    const QImage picture = TestImages::photoLike(size, 3);
    // withExifThumbnail puts a whole thumbnail JPEG into an EXIF segment before the photo's data,
    // so the file holds two end markers.
    QByteArray bytes = TestImages::withExifThumbnail(TestImages::jpegBytes(picture), picture);
    // The thumbnail's end marker, inside the EXIF block.
    const int thumbnailEnd = bytes.indexOf(QByteArray("\xff\xd9", 2)) + 2;
    // A missing marker would give 1, so above 2 proves one was found; below 65536 keeps it within
    // reach of one segment with a two-byte length, and below size - 2 proves the photo's own end
    // follows.
    QVERIFY(thumbnailEnd > 2 && thumbnailEnd < 65536 && thumbnailEnd < bytes.size() - 2);
    if (kept == -1)
        kept = thumbnailEnd + 2000;
    else if (kept == -2)
        kept = bytes.size() / 2;
    else if (kept == -3)
        kept = bytes.size() - 1;
    else if (kept == -4)
        kept = thumbnailEnd - 100;
    // Over 100 bytes keeps the file's start; 0 skips truncation and keeps the whole file.
    if (kept > 0) {
        QVERIFY(kept > 100 && kept < bytes.size());
        bytes.truncate(kept);
    }
    // Bytes of one value after the photo's end, which the check must not read as damage.
    bytes.append(QByteArray(appended, '\x5a'));
    const QString photo = path(QStringLiteral("camera-%1.jpg").arg(QTest::currentDataTag()));
    QVERIFY(TestImages::writeFile(photo, bytes));

    const PrintImageRenderer::PhotoCheck check = PrintImageRenderer::checkPhoto(photo, true);
    // Only the -4 row cuts before the thumbnail ends; there the photo's header is gone and the
    // check must fail with the photo sentence.
    if (kept > 0 && kept < thumbnailEnd) {
        // Not even the photo's header is there: it can't be read at all.
        QVERIFY(!check.readable);
        QVERIFY2(check.failure.startsWith(QStringLiteral("La foto ") + QDir::toNativeSeparators(photo)
                                          + QStringLiteral(" non si può leggere.")),
                 qPrintable(check.failure));
        return;
    }
    QVERIFY2(check.failure.isEmpty(), qPrintable(check.failure));
    QVERIFY(check.readable);
    // The header still gives the full upright size even when the data is cut.
    QCOMPARE(check.header.uprightSize, size);
    if (marked)
        QVERIFY2(check.damage.startsWith(QStringLiteral("Premature end of JPEG file")), qPrintable(check.damage));
    else
        QVERIFY2(check.damage.isEmpty(), qPrintable(check.damage));
}

// The largest image the library opens is its limits' (its policy: 16,000 pixels a side here);
// the test sets lower ones. A print that needs the photo read beyond them is found from the
// photo's header (what the composer shows) and the rendering says the same, in Italian and
// naming the photo, with the library's words after it; one that a reduced read serves prints.
void tst_PrintRendering::beyondTheLibraryLimits_data()
{
    QTest::addColumn<QString>("photo");
    QTest::addColumn<int>("type");
    QTest::addColumn<QRectF>("crop");
    QTest::addColumn<QString>("advice");  // what to do in the print list, which ends the text; empty: it renders
    // The 4000 in the text is the side LoweredLimits sets by default.
    const QString sides = QStringLiteral("oltre il limite della libreria delle immagini (4000 pixel di larghezza, 4000 di "
                                         "altezza). ");
    const QString fit = sides + QStringLiteral("Fai doppio click sulla stampa e scegli «Adatta al formato» (la foto "
                                               "intera su fondo bianco), oppure riduci la foto con un programma di "
                                               "fotoritocco (al massimo 4000x4000 pixel), rimuovi questa stampa e "
                                               "aggiungi la foto ridotta.");
    // A 225 x 150 crop at x 2000 of the 6000 x 150 strip must read the photo whole, past the 4000
    // side, so the advice offers fitting; the fit and uncropped rows of the same strip render.
    QTest::newRow("strip JPEG, crop that needs it whole") << "strip.jpg" << 2 << QRectF(2000, 0, 225, 150) << fit;
    QTest::newRow("strip JPEG, fit") << "strip.jpg" << 1 << QRectF() << "";
    QTest::newRow("strip JPEG, whole picture") << "strip.jpg" << 2 << QRectF() << "";
    QTest::newRow("tall JPEG, crop") << "tall.jpg" << 2 << QRectF(0, 3000, 150, 225) << fit;
    // A PNG beyond the side cannot be read reduced whatever the print, so the advice offers only
    // reducing the photo.
    QTest::newRow("strip PNG, fit") << "strip.png" << 1 << QRectF()
                                    << sides + QStringLiteral("Riduci la foto con un programma di fotoritocco (al massimo "
                                                              "4000x4000 pixel), rimuovi questa stampa e aggiungi la "
                                                              "foto ridotta.");
    // Within the sides, beyond the pixel cache the library may use (set to 4 MB here).
    QTest::newRow("photo beyond the pixel cache") << "photo.png" << 1 << QRectF()
                                                  << "più di quanti la libreria delle immagini ne possa tenere in memoria. "
                                                     "Riduci la foto con un programma di fotoritocco, rimuovi questa "
                                                     "stampa e aggiungi la foto ridotta.";
}

void tst_PrintRendering::beyondTheLibraryLimits()
{
    QFETCH(QString, photo);
    QFETCH(int, type);
    QFETCH(QRectF, crop);
    QFETCH(QString, advice);
    // The large files are written by the first row that needs them and reused by later rows, which
    // share the directory.
    if (!QFile::exists(path("strip.png"))) {
        const QImage strip = TestImages::photoLike(QSize(6000, 150));
        QVERIFY(TestImages::writeJpeg(path("strip.jpg"), strip));
        QVERIFY(strip.save(path("strip.png")));
        QVERIFY(TestImages::writeJpeg(path("tall.jpg"), TestImages::photoLike(QSize(150, 6000))));
    }
    if (!QFile::exists(path("photo.png")))
        QVERIFY(TestImages::photoLike(QSize(1000, 800)).save(path("photo.png")));
    // Lowered for this row only; the destructor restores the limits it found when the function
    // returns, after a failed check as well.
    TestImages::LoweredLimits limits;
    // 4,000,000 bytes is the 4 MB pixel cache the row comment mentions; only photo.png is held to
    // it.
    if (photo == QLatin1String("photo.png"))
        limits.lowerMemory(4000000);

    const PrintImageRenderer::Job print = job(photo, type, QSize(1800, 1200), crop);
    // limitProblem judges the print from the header that MagickImage::ping reads, without decoding
    // the pixels.
    const QString found = PrintImageRenderer::limitProblem(print, MagickImage::ping(path(photo)));
    if (advice.isEmpty()) {
        QVERIFY2(found.isEmpty(), qPrintable(found));
        const RenderedFile file = inspect(PrintImageRenderer::renderToFile(print));
        QVERIFY(!file.pixels.isNull());
        // A render through a reduced read must still fit within the 1800 x 1200 format.
        QVERIFY(file.pixels.width() <= 1800 && file.pixels.height() <= 1200);
        return;
    }
    const QString named = QStringLiteral("La foto ") + QDir::toNativeSeparators(path(photo)) + QStringLiteral(" (");
    QVERIFY2(found.startsWith(named) && found.contains(QStringLiteral("non si può stampare così")), qPrintable(found));
    QVERIFY2(found.endsWith(advice), qPrintable(found));
    // The rendering tells the problem without the print list's advice: who calls it says what to do.
    const QString problem = found.left(found.lastIndexOf(QStringLiteral(". "), -1) + 1);
    try {
        PrintImageRenderer::renderToFile(print);
        QFAIL("rendered");
    } catch (const Korvex2Exception& e) {
        const QString message = QString::fromStdString(e.message);
        // The rendering's message starts with the same problem and puts the library's reason after
        // it, in parentheses.
        QVERIFY2(message.startsWith(problem + QStringLiteral(" (motivo: ")), qPrintable(message));
        QVERIFY2(!message.contains(QStringLiteral("Riduci")) && !message.contains(QStringLiteral("doppio click")),
                 qPrintable(message));
        // The PNG coder keeps the library's reason to itself.
        if (photo.endsWith(QLatin1String(".jpg")))
            QVERIFY2(message.contains(QStringLiteral("exceeds limit")), qPrintable(message));
        // The library's source place, after " @ ", never reaches the message.
        QVERIFY2(!message.contains(QStringLiteral(" @ ")), qPrintable(message));
    }
    // A refused render leaves no file behind.
    QCOMPARE(filesIn(PrintImageRenderer::temporaryFolder()), QStringList());
}

// Decoding a JPEG at a reduced scale gives the print of a full decode, also for a crop, whose
// rectangle keeps at least the print's size at that scale.
// The text of a print the send could not render leads from the queue window to a print that can
// be sent, step by step in the order they are taken, with the change the print needs: fitted
// where that is within the library's limits, the photo reduced first where no print of it is,
// the photo replaced where it cannot be read, any other change of the print otherwise.
void tst_PrintRendering::sendFailureStepsInTheirOrder_data()
{
    QTest::addColumn<QString>("photo");
    QTest::addColumn<int>("type");
    QTest::addColumn<QRectF>("crop");
    QTest::addColumn<QString>("first");  // what comes before "Per continuare: "
    QTest::addColumn<QString>("change");  // what is done in the composer
    QTest::newRow("cropped strip, fit within the limits")
        << "strip.jpg" << 2 << QRectF(2000, 0, 225, 150) << ""
        << "fai doppio click sulla stampa della foto strip.jpg, scegli «Adatta al formato» (la foto intera su fondo "
           "bianco) e «Salva»";
    QTest::newRow("strip beyond the limits however printed")
        << "strip.png" << 1 << QRectF() << "Riduci la foto con un programma di fotoritocco (al massimo 4000x4000 pixel). "
        << "rimuovi la stampa della foto strip.png e aggiungi la foto ridotta";
    // No setting of the print helps a photo that cannot be read.
    QTest::newRow("no image in the file")
        << "notes.jpg" << 1 << QRectF()
        << "La foto notes.jpg non si può leggere: va sostituita con una leggibile, oppure la stampa va rimossa. "
        << "fai doppio click sulla stampa della foto notes.jpg e scegli «Seleziona una nuova immagine», oppure "
           "rimuovi la stampa";
    QTest::newRow("PNG cut in half, its header whole")
        << "cut.png" << 1 << QRectF()
        << "La foto cut.png non si può leggere: va sostituita con una leggibile, oppure la stampa va rimossa. "
        << "fai doppio click sulla stampa della foto cut.png e scegli «Seleziona una nuova immagine», oppure "
           "rimuovi la stampa";
    // A crop with negative sides has no area, so the steps offer a general change of the print
    // rather than fitting or reducing.
    QTest::newRow("a crop of no area") << "strip.jpg" << 2 << QRectF(2000, 0, -225, -150) << ""
                                       << "fai doppio click sulla stampa della foto strip.jpg per cambiarne carta, "
                                          "formato o adattamento, oppure rimuovila";
}

void tst_PrintRendering::sendFailureStepsInTheirOrder()
{
    QFETCH(QString, photo);
    QFETCH(int, type);
    QFETCH(QRectF, crop);
    QFETCH(QString, first);
    QFETCH(QString, change);
    // Written once and reused as in beyondTheLibraryLimits; cut.png keeps half of a PNG, so its
    // header is whole but its data ends early.
    if (!QFile::exists(path("strip.png"))) {
        const QImage strip = TestImages::photoLike(QSize(6000, 150));
        QVERIFY(TestImages::writeJpeg(path("strip.jpg"), strip));
        QVERIFY(strip.save(path("strip.png")));
        QByteArray png;
        QBuffer buffer(&png);
        QVERIFY(buffer.open(QIODevice::WriteOnly) && TestImages::photoLike(QSize(600, 400)).save(&buffer, "PNG"));
        QVERIFY(TestImages::writeFile(path("cut.png"), png.left(png.size() / 2)));
    }
    // The default 4000-pixel sides hold until the function returns.
    const TestImages::LoweredLimits limits;

    const PrintImageRenderer::Job print = job(photo, type, QSize(1800, 1200), crop);
    QString reason;
    try {
        // Every row must fail to render; reason keeps the renderer's message to compare with the
        // second line.
        PrintImageRenderer::renderToFile(print);
        QFAIL("rendered");
    } catch (const Korvex2Exception& e) {
        reason = QString::fromStdString(e.message);
    }
    // The print row supplies the file path and description named in the heading; 3 is the print's
    // number in the order.
    OrdiniLocal::OrdineRigaStampaLocal riga;
    riga.FilePath = path(photo);
    riga.Descrizione = QStringLiteral("Stampa 10 x 15");
    // The text has three parts joined by CRLF: the heading naming the print and photo, the
    // renderer's reason unchanged, and the steps.
    const QStringList lines = PrintImageRenderer::sendFailureText(3, print, riga, reason).split(QStringLiteral("\r\n"));
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0), QStringLiteral("Impossibile preparare la stampa n°3 dell'ordine (Stampa 10 x 15, foto %1): l'invio "
                                         "si è fermato e l'ordine resta in coda.")
                              .arg(QDir::toNativeSeparators(path(photo))));
    QCOMPARE(lines.at(1), reason);
    QCOMPARE(lines.at(2), first
                              + QStringLiteral("Per continuare: nella finestra della coda di invio scegli «Annulla Invio» "
                                               "sull'ordine (l'ordine resta salvato nella pagina \"Da Inviare\" di \"I "
                                               "tuoi ordini\"); in quella pagina scegli «Modifica» sull'ordine; nella "
                                               "finestra che si apre ")
                              + change
                              + QStringLiteral("; infine scegli «Avanti» e «Salva e invia» (le stampe già inviate non "
                                               "saranno inviate di nuovo)."));
}

void tst_PrintRendering::shrinkOnLoadMatchesFullDecode_data()
{
    QTest::addColumn<QString>("photo");
    QTest::addColumn<int>("type");
    QTest::addColumn<QRectF>("crop");
    QTest::addColumn<QSize>("format");
    QTest::newRow("fit") << "photo.jpg" << 1 << QRectF() << QSize(480, 360);
    QTest::newRow("fit with bands") << "photo.jpg" << 1 << QRectF() << QSize(480, 300);
    // The crop's fractional coordinates must round the same way whether or not the JPEG is decoded
    // at a reduced scale.
    QTest::newRow("crop") << "photo.jpg" << 2 << QRectF(401.3, 250.6, 600.5, 400.2) << QSize(240, 160);
    QTest::newRow("turned photo, fit") << "photo-turned.jpg" << 1 << QRectF() << QSize(480, 360);
    QTest::newRow("turned photo, crop") << "photo-turned.jpg" << 2
                                        << QRectF(100.4, 700.7, 600.2, 800.5) << QSize(180, 240);
}

// fast keeps the Job's default shrinkOnLoad and full turns it off; both renders must have the same
// size and a PSNR of at least 40 dB.
void tst_PrintRendering::shrinkOnLoadMatchesFullDecode()
{
    QFETCH(QString, photo);
    QFETCH(int, type);
    QFETCH(QRectF, crop);
    QFETCH(QSize, format);
    PrintImageRenderer::Job fast = job(photo, type, format, crop);
    PrintImageRenderer::Job full = fast;
    full.shrinkOnLoad = false;
    const QImage a = PrintImageRenderer::renderImage(fast);
    const QImage b = PrintImageRenderer::renderImage(full);
    QCOMPARE(a.size(), b.size());
    const double psnr = TestImages::psnr(a, b);
    QVERIFY2(psnr >= 40, qPrintable(QString::number(psnr)));
}

void tst_PrintRendering::renderedFilesAreUniqueAndPrivate()
{
    QVERIFY(QDir(m_dir.path()).mkpath("one") && QDir(m_dir.path()).mkpath("two"));
    QVERIFY(TestImages::writeJpeg(path("one/IMG_0042.JPG"), TestImages::quadrants(QSize(40, 30))));
    QVERIFY(TestImages::writeJpeg(path("two/IMG_0042.JPG"), TestImages::quadrants(QSize(30, 40))));
    // The second photo is portrait, so its format 40 x 30 is turned to 30 x 40; the sizes read
    // back show each file holds its own picture.
    const QString first = PrintImageRenderer::renderToFile(job("one/IMG_0042.JPG", 1, QSize(40, 30)));
    const QString second = PrintImageRenderer::renderToFile(job("two/IMG_0042.JPG", 1, QSize(40, 30)));
    const QString again = PrintImageRenderer::renderToFile(job("one/IMG_0042.JPG", 1, QSize(40, 30)));
    // Two photos with the same name in different folders, and the first rendered twice, must give
    // three different paths.
    QCOMPARE(QSet<QString>({first, second, again}).size(), 3);
    QCOMPARE(inspect(first).pixels.size(), QSize(40, 30));
    QCOMPARE(inspect(second).pixels.size(), QSize(30, 40));

    const QFileInfo folder(PrintImageRenderer::temporaryFolder());
    QVERIFY(folder.isDir());
    // The folder belongs to the running user and grants nothing to group or others; its name
    // starts with the program's prefix under the system temporary path.
    QCOMPARE(folder.ownerId(), uint(getuid()));
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
                                      | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    QCOMPARE(folder.permissions() & others, QFile::Permissions());
    QVERIFY(folder.absoluteFilePath().startsWith(QDir::tempPath() + "/Korvex2-"));
}

// A missing profile is reported with that debug message, which ignoreMessage requires, and the
// render goes on: right size and density, no profile embedded.
void tst_PrintRendering::missingProfileFileLeavesItOut()
{
    PrintImageRenderer::Job withoutProfile = job("landscape.jpg", 1, QSize(200, 150));
    withoutProfile.iccProfilePath = path("missing.icc");
    QTest::ignoreMessage(QtDebugMsg, "ImageMagick++: Unable to open target color profile");
    const RenderedFile file = inspect(PrintImageRenderer::renderToFile(withoutProfile));
    QCOMPARE(file.pixels.size(), QSize(200, 150));
    QCOMPARE(file.density, QSizeF(300, 300));
    QVERIFY(file.icc.isEmpty());
}

// The row upload's call: the product's format from the local catalogue, quality and profile
// from the settings.
void tst_PrintRendering::printRowTakesFormatFromCatalogue_data()
{
    // idStampa selects a product in the fixture catalogue; expected is the rendered size, invalid
    // where the row must fail; error, when not empty, is the exact message.
    QTest::addColumn<int>("idStampa");
    QTest::addColumn<QSize>("expected");
    QTest::addColumn<QString>("error");
    const QString unavailable = "L'articolo n°%1 associato all'ordine non è disponibile. Si prega "
                                "di aggiornare il database dei prodotti.";
    QTest::newRow("landscape 1800 x 1200") << 1 << QSize(1800, 1200) << QString();
    // The product's portrait format 1200 x 1800 is turned to 1800 x 1200 for the landscape photo.
    QTest::newRow("portrait 1200 x 1800 turned") << 4 << QSize(1800, 1200) << QString();
    // The message names the row's Codice, set below as ST followed by the id.
    QTest::newRow("product missing") << 42 << QSize() << unavailable.arg("ST42");
    QTest::newRow("format missing") << 8 << QSize() << unavailable.arg("ST8");
    QTest::newRow("format without resolution") << 6 << QSize() << "";
    QTest::newRow("product with format 0") << 7 << QSize() << "";
}

void tst_PrintRendering::printRowTakesFormatFromCatalogue()
{
    QFETCH(int, idStampa);
    QFETCH(QSize, expected);
    QFETCH(QString, error);
    OrdiniLocal::OrdineRigaStampaLocal riga;
    riga.Codice = QString("ST%1").arg(idStampa);
    riga.IdStampa = idStampa;
    riga.FilePath = path("landscape.jpg");
    riga.Transformation.Type = 1;
    // A global setting rather than a job field; the file's quality of 80 shows
    // renderOrdineRigaStampa reads it.
    KorvexGlobals::JpegCompressionQuality = 80;
    try {
        const RenderedFile file = inspect(PrintImageRenderer::renderOrdineRigaStampa(riga));
        // A row meant to fail that reaches this line fails with "rendered".
        QVERIFY2(expected.isValid(), "rendered");
        QCOMPARE(file.pixels.size(), expected);
        QCOMPARE(file.density, QSizeF(300, 300));
        QCOMPARE(int(file.quality), 80);
        QCOMPARE(file.icc, m_srgb);
    } catch (const Korvex2Exception& e) {
        QVERIFY2(!expected.isValid(), e.message.c_str());
        QVERIFY(!e.message.empty());
        if (!error.isEmpty())
            QCOMPARE(QString::fromStdString(e.message), error);
        // A row that fails leaves no file in the renderer's folder.
        QCOMPARE(filesIn(PrintImageRenderer::temporaryFolder()), QStringList());
    }
}

void tst_PrintRendering::imagePropertiesRewritten()
{
    QVERIFY(QFile::copy(path("landscape.jpg"), path("properties.jpg")));
    // setImageDpi changes only the density: the copy keeps the quality 95 it was written with and
    // gains no profile.
    QVERIFY(PrintImageRenderer::setImageDpi(path("properties.jpg"), 150));
    RenderedFile file = inspect(path("properties.jpg"));
    QCOMPARE(file.density, QSizeF(150, 150));
    QVERIFY(file.icc.isEmpty());
    QCOMPARE(int(file.quality), 95);

    // setImageProperties with true also sets pixels-per-inch units and embeds the sRGB profile.
    QVERIFY(PrintImageRenderer::setImageProperties(path("properties.jpg"), 300, true));
    file = inspect(path("properties.jpg"));
    QCOMPARE(file.density, QSizeF(300, 300));
    QCOMPARE(file.units, Magick::PixelsPerInchResolution);
    QCOMPARE(file.icc, m_srgb);

    // setImageProperties returns false for a missing file, a text file and an empty path;
    // setImageDpi returns false for a missing file.
    QVERIFY(!PrintImageRenderer::setImageProperties(path("missing.jpg"), 300, true));
    QVERIFY(!PrintImageRenderer::setImageDpi(path("missing.jpg"), 300));
    QVERIFY(!PrintImageRenderer::setImageProperties(path("notes.jpg"), 300, true));
    QVERIFY(!PrintImageRenderer::setImageProperties(QString(), 300, true));
}

QTEST_GUILESS_MAIN(tst_PrintRendering)
#include "tst_printrendering.moc"
