/*
 * Tests how photographs are loaded: loadImage decodes a whole file through Magick++ into a QImage,
 * loadResizedImage and loadResizedImageInfo make thumbnails, and getImageSize and isValidImage
 * read only what a file says about itself. initTestCase writes the shared fixtures into one
 * temporary directory, which lives as long as the test object, and points the global colour
 * profile location at the sRGB profile; the test functions then read those files by name, and a
 * few also write their own. Colours are checked at quadrant centres within 8 per channel to absorb
 * JPEG loss, and detailed pictures by PSNR.
 */
#include <Magick++.h>

#include <QBuffer>
#include <QTemporaryDir>
#include <QtTest>

#include "imageutility.h"
#include "korvex2exception.h"
#include "korvexglobals.h"
#include "magickimage.h"
#include "testimages.h"

// Loading photographs: the full load through Magick++ and the scaled loads through Qt's
// readers, sizes and validity, on files of every kind a customer brings.
class tst_ImageLoading : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void loadImageKeepsExactPixels_data();
    void loadImageKeepsExactPixels();
    void loadImageTurnsOrientedPhotoUpright();
    void loadImageWithoutProfileFile();
    void harmlessDecoderWarningKeepsImage();
    void damagedDataGivesThePictureAsRead_data();
    void damagedDataGivesThePictureAsRead();
    void loadImageRefuses_data();
    void loadImageRefuses();
    void pixelsBetweenQtAndMagickUseFullRange();
    void scaledLoads_data();
    void scaledLoads();
    void scaledLoadsOfOrientedPhotoAreUpright();
    void imageSizeAndValidity_data();
    void imageSizeAndValidity();

private:
    // Removed with its contents when the test object is destroyed, so every fixture disappears
    // after the run; initTestCase checks isValid first because a failed creation leaves no usable
    // path.
    QTemporaryDir m_dir;
    QString path(const QString& name) const { return m_dir.filePath(name); }
};

// Builds the shared fixtures once: quadrant JPEGs in both orientations, the landscape also as PNG
// and TIFF, a portrait stored turned with orientation 6, truncated JPEG and PNG files of a
// detailed picture, a text file under a JPEG name and a zero-byte PNG.
void tst_ImageLoading::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // loadImage reads this global to convert colours, so it must name an existing profile before
    // any load; loadImageWithoutProfileFile changes it and puts it back.
    KorvexGlobals::iccColorProfileLocation = TestImages::srgbProfilePath();
    QVERIFY(QFile::exists(KorvexGlobals::iccColorProfileLocation));

    const QImage landscape = TestImages::quadrants(QSize(400, 300));
    const QImage portrait = TestImages::quadrants(QSize(300, 400));
    QVERIFY(TestImages::writeJpeg(path("landscape.jpg"), landscape));
    QVERIFY(TestImages::writeJpeg(path("portrait.jpg"), portrait));
    QVERIFY(landscape.save(path("landscape.png")));
    QVERIFY(TestImages::writeTiff(path("landscape.tif"), landscape));
    QVERIFY(TestImages::writeJpegTurnedWithOrientation6(path("turned.jpg"), portrait));
    const QByteArray detailed = TestImages::jpegBytes(TestImages::photoLike(QSize(400, 300)));
    // Half the bytes of a detailed JPEG keep its header and the start of its scan, so a decoder
    // can still produce a full-size picture whose lower rows are missing.
    QVERIFY(TestImages::writeFile(path("truncated.jpg"), detailed.left(detailed.size() / 2)));
    QByteArray png;
    {
        QBuffer buffer(&png);
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        QVERIFY(TestImages::photoLike(QSize(400, 300)).save(&buffer, "PNG"));
    }
    QVERIFY(TestImages::writeFile(path("truncated.png"), png.left(png.size() / 2)));
    // Text under a .jpg name, so a reader that trusts the suffix is caught.
    QVERIFY(TestImages::writeFile(path("notes.jpg"), "Not an image, only a text.\n"));
    QVERIFY(TestImages::writeFile(path("empty.png"), QByteArray()));
}

// Every value of an 8-bit picture comes back as it was: no lossy step between Magick++ and Qt.
void tst_ImageLoading::loadImageKeepsExactPixels_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("PNG") << "png";
    QTest::newRow("TIFF, read by Magick++ only") << "tif";
}

// Each row runs through all 256 values: row 0 red rising and blue falling, row 1 red falling and
// green rising, row 2 a grey ramp. A rounding error in the 8-bit to 16-bit conversion, either way,
// changes at least one pixel and fails the exact comparison.
void tst_ImageLoading::loadImageKeepsExactPixels()
{
    QFETCH(QString, format);
    QImage ramp(256, 3, QImage::Format_RGB32);
    for (int x = 0; x < 256; ++x) {
        ramp.setPixel(x, 0, qRgb(x, 0, 255 - x));
        ramp.setPixel(x, 1, qRgb(255 - x, x, 0));
        ramp.setPixel(x, 2, qRgb(x, x, x));
    }
    const QString file = path("ramp." + format);
    // The TIFF is written with Magick++, which is also its only reader here; the PNG is written by
    // Qt.
    QVERIFY(format == "tif" ? TestImages::writeTiff(file, ramp) : ramp.save(file));
    const QImage loaded = imageUtility::loadImage(file);
    QCOMPARE(loaded.size(), ramp.size());
    // Converted to RGB32 because loadImage may return another format; QImage equality compares
    // every pixel exactly.
    QCOMPARE(loaded.convertToFormat(QImage::Format_RGB32), ramp);
}

// turned.jpg stores the portrait as 400 x 300 with orientation 6; an upright 300 x 400 result and
// each quadrant's colour at its centre show that the tag was applied. centres[i] lists the
// quadrants clockwise from the top left, the order of quadrantColour.
void tst_ImageLoading::loadImageTurnsOrientedPhotoUpright()
{
    const QImage loaded = imageUtility::loadImage(path("turned.jpg"));
    QCOMPARE(loaded.size(), QSize(300, 400));
    const QPoint centres[] = {{75, 100}, {225, 100}, {225, 300}, {75, 300}};
    for (int i = 0; i < 4; ++i)
        QVERIFY2(TestImages::colourDistance(loaded.pixel(centres[i]),
                                            TestImages::quadrantColour(i).rgb()) <= 8,
                 qPrintable(QString("quadrant %1").arg(i)));
}

// ignoreMessage also makes QtTest fail when that debug message is not emitted, so the test checks
// that the missing profile is reported while the picture still loads at its size.
void tst_ImageLoading::loadImageWithoutProfileFile()
{
    KorvexGlobals::iccColorProfileLocation = path("no-such-profile.icc");
    QTest::ignoreMessage(QtDebugMsg, "Unable to open target color profile");
    const QImage loaded = imageUtility::loadImage(path("landscape.png"));
    // Restored before the comparison, so a failed comparison still leaves the global right for the
    // tests that follow.
    KorvexGlobals::iccColorProfileLocation = TestImages::srgbProfilePath();
    QCOMPARE(loaded.size(), QSize(400, 300));
}

void tst_ImageLoading::harmlessDecoderWarningKeepsImage()
{
    const QImage picture = TestImages::quadrants(QSize(400, 300));
    const QString file = path("stray-bytes.jpg");
    // withExtraneousBytes puts stray bytes into the JPEG, which the decoder warns about but
    // decodes past.
    QVERIFY(TestImages::writeFile(file, TestImages::withExtraneousBytes(TestImages::jpegBytes(picture))));
    const QImage loaded = imageUtility::loadImage(file);
    QCOMPARE(loaded.size(), QSize(400, 300));
    // (300, 225) is the centre of the bottom-right quadrant of 400 x 300, colour 2; a decoder that
    // stopped at the stray bytes would leave it unfilled.
    QVERIFY(TestImages::colourDistance(loaded.pixel(300, 225), TestImages::quadrantColour(2).rgb()) <= 8);
    // The header reader and the validity check must accept the warning as well, not only the full
    // load.
    QCOMPARE(imageUtility::getImageSize(file), QSize(400, 300));
    QVERIFY(imageUtility::isValidImage(file));
}

// A file whose image data ends early or is damaged: the picture as the decoder read it, as
// image viewers show it, with the decoder's words on the damage (without the program's name
// or the library's source place); a whole file, or one with only harmless stray bytes, has no
// damage to tell.
void tst_ImageLoading::damagedDataGivesThePictureAsRead_data()
{
    // damage is the start the reported text must have, empty when nothing may be reported; the
    // hint QSize(1, 1) asks the reader for its smallest decoding scale.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("hint");
    QTest::addColumn<QString>("damage");
    QTest::newRow("truncated JPEG") << "truncated.jpg" << QSize() << "Premature end of JPEG file";
    QTest::newRow("truncated JPEG, smallest scale") << "truncated.jpg" << QSize(1, 1) << "Premature end of JPEG file";
    QTest::newRow("truncated PNG") << "truncated.png" << QSize() << "";
    QTest::newRow("whole JPEG") << "landscape.jpg" << QSize() << "";
    QTest::newRow("stray bytes") << "stray.jpg" << QSize() << "";
}

// Reads each file through MagickImage::read, which returns the decoder's damage text through its
// last argument, and compares what it tells with the row's damage.
void tst_ImageLoading::damagedDataGivesThePictureAsRead()
{
    QFETCH(QString, file);
    QFETCH(QSize, hint);
    QFETCH(QString, damage);
    // Written on every row, so stray.jpg exists for its row without a fixture in initTestCase.
    QVERIFY(TestImages::writeFile(path("stray.jpg"),
                                  TestImages::withExtraneousBytes(TestImages::jpegBytes(TestImages::quadrants(QSize(400, 300))))));
    Magick::Image image;
    // Starts non-empty, so an empty result proves that read() cleared it rather than left it
    // alone.
    QString told = QStringLiteral("(not cleared)");
    try {
        MagickImage::read(image, path(file), hint, &told);
    } catch (const Magick::Exception& e) {
        // A PNG cut in its data is refused by its decoder: no picture to give.
        QVERIFY2(file == QLatin1String("truncated.png"), e.what());
        // Where Magick++ refuses the file, loadImage must turn that into the program's own
        // exception rather than return an empty picture.
        QVERIFY_EXCEPTION_THROWN(imageUtility::loadImage(path(file)), Korvex2Exception);
        return;
    }
    if (damage.isEmpty())
        QVERIFY2(told.isEmpty(), qPrintable(told));
    else
        QVERIFY2(told.startsWith(damage), qPrintable(told));
    // ImageMagick puts its source place after " @ "; neither that nor the test executable's name
    // may reach the text.
    QVERIFY2(!told.contains(QStringLiteral(" @ ")) && !told.startsWith(QStringLiteral("tst_imageloading")), qPrintable(told));
    // A scaled read gives a smaller picture, so the full size is only compared for rows without a
    // hint.
    if (hint.isValid())
        return;
    // The damaged file still yields the whole 400 x 300 canvas, both from read() and from
    // loadImage.
    QCOMPARE(QSize(int(image.columns()), int(image.rows())), QSize(400, 300));
    const QImage loaded = imageUtility::loadImage(path(file));
    QCOMPARE(loaded.size(), QSize(400, 300));
    if (file == QLatin1String("truncated.jpg")) {
        // The rows it holds are the photo's; the scaled load gives the same picture.
        const QImage whole = TestImages::photoLike(QSize(400, 300));
        // Only the top 60 rows are compared, which the test expects half the JPEG's bytes to hold;
        // a PSNR above 28 dB shows they are the photo and not filler.
        QVERIFY(TestImages::psnr(loaded.copy(0, 0, 400, 60).convertToFormat(QImage::Format_RGB32),
                                 whole.copy(0, 0, 400, 60).convertToFormat(QImage::Format_RGB32)) > 28);
        // The scaled loader must also give a picture for the truncated file.
        QVERIFY(!imageUtility::loadResizedImage(path(file), QSize(100, 100)).isNull());
    }
}

// Three files no loader can read: text under a JPEG name, zero bytes, and a name that does not
// exist.
void tst_ImageLoading::loadImageRefuses_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("text file") << "notes.jpg";
    QTest::newRow("empty file") << "empty.png";
    QTest::newRow("missing file") << "missing.jpg";
}

void tst_ImageLoading::loadImageRefuses()
{
    QFETCH(QString, file);
    try {
        imageUtility::loadImage(path(file));
        QFAIL("no exception");
    } catch (const Korvex2Exception& e) {
        // Every refused file gives an exception with an empty code and a non-empty message.
        QVERIFY(e.code.empty());
        QVERIFY(!e.message.empty());
    }
    // The scaled loaders pass it on for the files Qt can't read.
    QVERIFY_EXCEPTION_THROWN(imageUtility::loadResizedImage(path(file), QSize(100, 100)),
                             Korvex2Exception);
}

// Magick++ here works with 16-bit quanta: an 8-bit value v must become v * 257, so 255 gives
// 65535, 128 gives 32896 and 0 stays 0, the full range at both ends. The round trip back to Qt
// must then return the same bytes.
void tst_ImageLoading::pixelsBetweenQtAndMagickUseFullRange()
{
    QImage image(2, 1, QImage::Format_RGB32);
    image.setPixel(0, 0, qRgb(255, 128, 0));
    image.setPixel(1, 0, qRgb(1, 254, 255));
    std::unique_ptr<Magick::Image> magick(imageUtility::toImage(image));
    QCOMPARE(magick->columns(), size_t(2));
    const Magick::ColorRGB first = magick->pixelColor(0, 0);
    QCOMPARE(first.redQuantum(), Magick::Quantum(65535));
    QCOMPARE(first.greenQuantum(), Magick::Quantum(128 * 257));
    QCOMPARE(first.blueQuantum(), Magick::Quantum(0));
    std::unique_ptr<QImage> back(imageUtility::toQImage(*magick));
    QCOMPARE(back->convertToFormat(QImage::Format_RGB32), image);

    // An ARGB32 pixel with alpha 100 must produce a Magick image with a matte channel and come
    // back with colour and alpha unchanged.
    QImage translucent(1, 1, QImage::Format_ARGB32);
    translucent.setPixel(0, 0, qRgba(10, 20, 30, 100));
    std::unique_ptr<Magick::Image> withAlpha(imageUtility::toImage(translucent));
    QVERIFY(withAlpha->matte());
    std::unique_ptr<QImage> backWithAlpha(imageUtility::toQImage(*withAlpha));
    QCOMPARE(backWithAlpha->pixel(0, 0), qRgba(10, 20, 30, 100));
}

// Thumbnails: Qt's reader scales JPEG and PNG itself; TIFF goes through Magick++ and the
// averaging downscale.
void tst_ImageLoading::scaledLoads_data()
{
    // format is what the thumbnail comes back as: RGB32 from Qt's readers, ARGB32 from the
    // Magick++ path the TIFF takes.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QImage::Format>("format");
    QTest::newRow("JPEG") << "landscape.jpg" << QImage::Format_RGB32;
    QTest::newRow("PNG") << "landscape.png" << QImage::Format_RGB32;
    QTest::newRow("TIFF") << "landscape.tif" << QImage::Format_ARGB32;
}

void tst_ImageLoading::scaledLoads()
{
    QFETCH(QString, file);
    QFETCH(QImage::Format, format);
    // 100 x 100 is a bound: 400 x 300 scales by 0.25 to 100 x 75, keeping its aspect; (20, 20)
    // lies in the red top-left quadrant.
    const QImage thumb = imageUtility::loadResizedImage(path(file), QSize(100, 100));
    QCOMPARE(thumb.size(), QSize(100, 75));
    QCOMPARE(thumb.format(), format);
    QVERIFY(TestImages::colourDistance(thumb.pixel(20, 20), TestImages::quadrantColour(0).rgb())
            <= 8);

    // The clip is the top-right quadrant: all of the thumbnail is its colour.
    const QRect clip(200, 0, 200, 150);
    // The clip of 200 x 150 scales by 0.5 into the same 100 x 75; points near two opposite corners
    // must both be green.
    const QImage clipped = imageUtility::loadResizedImage(path(file), QSize(100, 100), clip);
    QCOMPARE(clipped.size(), QSize(100, 75));
    for (const QPoint& p : {QPoint(5, 5), QPoint(95, 70)})
        QVERIFY(TestImages::colourDistance(clipped.pixel(p), TestImages::quadrantColour(1).rgb())
                <= 8);

    // The clip in 50 x 50 scales by 0.25 to 50 x 37.5, which must come out as 38; originalSize is
    // the whole file's, not the clip's.
    const ResizedImageInfo info = imageUtility::loadResizedImageInfo(path(file), QSize(50, 50), clip);
    QCOMPARE(info.filePath, path(file));
    QCOMPARE(info.originalSize, QSize(400, 300));
    QCOMPARE(info.image.size(), QSize(50, 38));
    // Without a clip, 400 x 300 in 40 x 40 scales by 0.1 to 40 x 30.
    QCOMPARE(imageUtility::loadResizedImageInfo(path(file), QSize(40, 40)).image.size(),
             QSize(40, 30));
}

// The upright 300 x 400 in 60 x 60 scales by 0.15 to 45 x 60, and originalSize is upright, not the
// stored 400 x 300; (40, 55) maps back to about (267, 367), inside the yellow bottom-right
// quadrant.
void tst_ImageLoading::scaledLoadsOfOrientedPhotoAreUpright()
{
    const QString file = path("turned.jpg");
    const ResizedImageInfo info = imageUtility::loadResizedImageInfo(file, QSize(60, 60));
    QCOMPARE(info.originalSize, QSize(300, 400));
    QCOMPARE(info.image.size(), QSize(45, 60));
    QVERIFY(TestImages::colourDistance(info.image.pixel(5, 5), TestImages::quadrantColour(0).rgb())
            <= 8);
    QVERIFY(TestImages::colourDistance(info.image.pixel(40, 55),
                                       TestImages::quadrantColour(2).rgb())
            <= 8);
    // The clip refers to the upright picture: its bottom-left quadrant.
    const QImage clipped = imageUtility::loadResizedImage(file, QSize(60, 60), QRect(0, 200, 150, 200));
    // The 150 x 200 clip also scales by 0.3 to 45 x 60; points near all four corners must be blue.
    QCOMPARE(clipped.size(), QSize(45, 60));
    for (const QPoint& p : {QPoint(3, 3), QPoint(41, 56), QPoint(41, 3), QPoint(3, 56)})
        QVERIFY(TestImages::colourDistance(clipped.pixel(p), TestImages::quadrantColour(3).rgb())
                <= 8);
}

// QSize(-1, -1) is the invalid default QSize, expected for files that cannot be read; the
// orientation 6 row expects the upright size, so the header reader applies the tag too.
void tst_ImageLoading::imageSizeAndValidity_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("valid");
    QTest::newRow("JPEG landscape") << "landscape.jpg" << QSize(400, 300) << true;
    QTest::newRow("JPEG portrait") << "portrait.jpg" << QSize(300, 400) << true;
    QTest::newRow("orientation 6, upright size") << "turned.jpg" << QSize(300, 400) << true;
    QTest::newRow("TIFF from its header") << "landscape.tif" << QSize(400, 300) << true;
    QTest::newRow("text") << "notes.jpg" << QSize(-1, -1) << false;
    QTest::newRow("missing") << "missing.jpg" << QSize(-1, -1) << false;
}

// Size and validity are compared for the same file, so the two readers must agree on which files
// they accept.
void tst_ImageLoading::imageSizeAndValidity()
{
    QFETCH(QString, file);
    QFETCH(QSize, size);
    QFETCH(bool, valid);
    QCOMPARE(imageUtility::getImageSize(path(file)), size);
    QCOMPARE(imageUtility::isValidImage(path(file)), valid);
}

QTEST_GUILESS_MAIN(tst_ImageLoading)
#include "tst_imageloading.moc"
