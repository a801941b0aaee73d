// The print rows model: thumbnails on the thread pool, bookkeeping of missing files and
// products, the painted cell, error texts and tooltip.

#include <functional>

#include <QAbstractItemModelTester>
#include <QFile>
#include <QIcon>
#include <QPainter>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QThreadPool>

#include "articolostampafotograficafotoprintmodel.h"
#include "korvex2exception.h"
#include "korvexglobals.h"
#include "printeditfixture.h"
#include "testimages.h"

using Model = ArticoloStampaFotograficaFotoPrintModel;
using Row = OrdiniLocal::OrdineRigaStampaLocal;

// Each private slot is one test function; the fixture built in initTestCase serves all of them,
// and cleanup restores its catalogue after each function and each data row, so a test that breaks
// the catalogue leaves the next one unaffected.
class tst_PrintRowsModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void thumbnailsBelongToTheirOwnFiles();
    void bookkeeping_data();
    void bookkeeping();
    void editPassesCatalogueFailureOnAfterRepaint();
    void bookkeepingAgainstScansOfTheRows_data();
    void bookkeepingAgainstScansOfTheRows();
    void modelTester();
    void tooSmallRule_data();
    void tooSmallRule();
    void cellPixels_data();
    void cellPixels();
    void tooltipEscapesAndFillsOnce();
    void tooltipWithoutResolutionShowsPixels();
    void sizesText();

private:
    // Returns true once the model's thumbnail work has quietly ended, and false if that takes
    // longer than timeoutMs (60 s by default); every test that reads thumbnails, file sizes or
    // repaint counts calls it after loadThumbs.
    static bool settle(Model &model, int timeoutMs = 60000);
    // Paints one row's preview into a fresh image filled with magenta, so any pixel the preview
    // leaves untouched stays magenta and shows up in the colour probes.
    static QImage cell(const Model &model, int row, QSize size = QSize(140, 140));

    // Created once in initTestCase; every test takes its image files, paths and catalogue from it.
    std::unique_ptr<PrintEditFixture> m_fixture;
};

bool tst_PrintRowsModel::settle(Model &model, int timeoutMs)
{
    // Settled: two rounds in a row in which no batch runs and no job of one (a cancelled one
    // too) is on the thread pool, so that all they report has been posted, and delivering what
    // was posted brings no thumbnail. A batch that what the first round delivered started (a
    // finished batch may start the next one from its end) brings its thumbnails in the second.
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    // The thread-pool check is global: a job of any model on the global pool counts as activity,
    // and so does a cancelled job still running.
    const auto idle = [&model] {
        return !model.isLoadingThumbs() && QThreadPool::globalInstance()->activeThreadCount() == 0;
    };
    // Counts rounds in a row that were idle and delivered nothing; any busy round or any
    // dataChanged resets it to zero.
    int quiet = 0;
    return QTest::qWaitFor(
        [&] {
            if (!idle()) {
                quiet = 0;
                return false;
            }
            // The spy is cleared first so that only changes caused by the events delivered in this
            // round are counted.
            changes.clear();
            // Delivers now the results that the jobs posted, so the spy sees their dataChanged
            // within this same round.
            QCoreApplication::sendPostedEvents();
            // Example: round one delivers the last thumbnails (changes not empty, quiet 0), round
            // two finds nothing (quiet 1), round three finds nothing (quiet 2), and the wait ends.
            quiet = idle() && changes.isEmpty() ? quiet + 1 : 0;
            return quiet >= 2;
        },
        timeoutMs);
}

QImage tst_PrintRowsModel::cell(const Model &model, int row, QSize size)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::magenta);
    QPainter painter(&image);
    // The row is taken from stampe(), so row must be a valid index into the model's rows.
    model.drawFotoPreview(&painter, image.rect(), model.stampe().at(row));
    // Ending the painter finishes the drawing before the image is returned.
    painter.end();
    return image;
}

void tst_PrintRowsModel::initTestCase()
{
    // Registers the resource collection named application, so its embedded files can be found when
    // the tests run.
    Q_INIT_RESOURCE(application);
    m_fixture = std::make_unique<PrintEditFixture>();
    // A failure here stops the whole test case, because every later test relies on the fixture.
    QVERIFY2(m_fixture->ok(), qPrintable(m_fixture->error()));
}

void tst_PrintRowsModel::cleanup()
{
    // Runs after every test function and every data row, which undoes breakCatalogue and anything
    // else that changed the catalogue.
    m_fixture->restoreCatalogue();
}

// Many solid colours, of both kinds Qt reads, a portrait, an undecodable file and one
// deleted after adding; a second loadThumbs of another size while the first batch runs, and
// rows added mid-batch. Every row ends with its own file's colour, bad rows with none, and
// the batches stop.
void tst_PrintRowsModel::thumbnailsBelongToTheirOwnFiles()
{
    QList<QString> files;
    QList<QColor> colours;
    // Twenty-four files, so that sixteen are added before the batches start and eight while they
    // run.
    for (int i = 0; i < 24; ++i) {
        // The hue moves 15 degrees per file and the value cycles through 80, 150 and 220, so
        // neighbouring files differ well beyond the colour tolerance used below.
        const QColor colour = QColor::fromHsv((i * 360) / 24, 220, 80 + (i % 3) * 70);
        // i % 7 == 3 gives portraits for i = 3, 10 and 17; file 3 is the one whose stored size is
        // checked below.
        const bool portrait = i % 7 == 3;
        // Landscape widths grow by 10 per file, for example i = 23 gives 730 x 340, so the source
        // sizes differ too.
        const QSize size = portrait ? QSize(300, 500) : QSize(500 + i * 10, 340);
        // Odd i are written as png and even i as jpg, covering both formats.
        files << m_fixture->solid(QStringLiteral("c%1.%2").arg(i).arg(i % 2 ? "png" : "jpg"), size, colour);
        colours << colour;
    }
    // A file whose content is plain text, so no image reader can decode it.
    const QString undecodable = m_fixture->bytes(QStringLiteral("rotto.jpg"), "Non è un'immagine.\n");
    const QString gone = m_fixture->solid(QStringLiteral("sparito.jpg"), QSize(400, 300), Qt::red);

    for (int run = 0; run < 50; ++run) {
        // The previous run deleted this file; the || only creates it again when it is absent, and
        // checks that it comes back under the same path.
        QVERIFY(QFile::exists(gone) || m_fixture->solid(QStringLiteral("sparito.jpg"), QSize(400, 300), Qt::red) == gone);
        Model model;
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        // Rows 0 to 15 get the first sixteen files; row 16 is the undecodable file and row 17 the
        // gone one, and the later files follow from row 18.
        for (int i = 0; i < 16; ++i)
            model.addStampa(PrintEditFixture::row(files.at(i), 1));
        model.addStampa(PrintEditFixture::row(undecodable, 1));
        model.addStampa(PrintEditFixture::row(gone, 1));
        // The file is deleted after its row was added and before any thumbnail job starts, so its
        // absence is only found by that job.
        QVERIFY(QFile::remove(gone));
        // The first batch is started with the model's own default size.
        model.loadThumbs();
        // Mid-batch: other size for everything, and more rows.
        if (run % 2)
            QTest::qWait(run % 5);
        // Across runs the second size cycles through widths 160, 180 and 200, and the odd runs
        // wait 0 to 4 ms before it, so it lands at different points of the first batch.
        model.loadThumbs(QSize(160 + run % 3 * 20, 150));
        // Rows added while a batch runs are taken by the batch that follows it; without a
        // batch running, the composer's own loadThumbs after adding takes them.
        const bool running = model.isLoadingThumbs();
        for (int i = 16; i < files.size(); ++i)
            model.addStampa(PrintEditFixture::row(files.at(i), 1));
        if (!running)
            model.loadThumbs();
        // A settle that times out fails here, which is how batches that keep starting each other
        // are caught.
        QVERIFY2(settle(model), "the thumbnail batches never stopped");

        for (int i = 0; i < files.size(); ++i) {
            const QString path = QFileInfo(files.at(i)).absoluteFilePath();
            // m_images is a static member keyed by absolute path, so the lookup uses
            // QFileInfo::absoluteFilePath and not the fixture's path as given.
            QVERIFY2(Model::m_images.contains(path), qPrintable(QStringLiteral("run %1: no thumbnail for %2").arg(run).arg(path)));
            const QImage thumb = Model::m_images.value(path);
            // Only the centre pixel is checked, with a colour distance of at most 12, which leaves
            // room for JPEG loss while still telling neighbouring colours apart.
            const QRgb centre = thumb.pixel(thumb.width() / 2, thumb.height() / 2);
            QVERIFY2(TestImages::colourDistance(centre, colours.at(i).rgb()) <= 12,
                     qPrintable(QStringLiteral("run %1: row %2 shows another file's colour").arg(run).arg(i)));
            QVERIFY(Model::fileSizes.contains(path));
        }
        // fileSizes holds the source's own pixel size, not the thumbnail's: file 3 is the 300 x
        // 500 portrait.
        QCOMPARE(Model::fileSizes.value(QFileInfo(files.at(3)).absoluteFilePath()), QSize(300, 500));
        QVERIFY(!Model::m_images.contains(QFileInfo(undecodable).absoluteFilePath()));
        QVERIFY(!Model::m_images.contains(QFileInfo(gone).absoluteFilePath()));

        // Settled means settled: nothing more arrives.
        const int seen = changes.count();
        // Thirty milliseconds more must bring neither a running batch nor another dataChanged.
        QTest::qWait(30);
        QVERIFY(!model.isLoadingThumbs());
        QCOMPARE(changes.count(), seen);

        // The file gone since it was added is listed with the missing ones by its job.
        QCOMPARE(model.invalidFilesList().size(), 1);
        if (run == 0) {
            // The bad rows keep the placeholder; both have the sign: the gone file is missing,
            // the undecodable one can't be printed, and its text says so.
            model.invalidFileUpdate();
            QCOMPARE(model.invalidFilesList().size(), 1);
            QCOMPARE(model.invalidFilesList().first().absoluteFilePath(), QFileInfo(gone).absoluteFilePath());
            // Row 17 is the gone file; it gets exactly one error text.
            QVERIFY(model.getErrorStrings(model.stampe().at(17)).size() == 1);
            const QStringList unreadable = model.getErrorStrings(model.stampe().at(16));
            QCOMPARE(unreadable.size(), 1);
            QVERIFY2(unreadable.first().startsWith(QStringLiteral("La foto ") + QDir::toNativeSeparators(undecodable)
                                                   + QStringLiteral(" non si può leggere.")),
                     qPrintable(unreadable.first()));
            QVERIFY2(unreadable.first().endsWith(QStringLiteral("La stampa non si potrà inviare: sostituisci la foto o rimuovi la stampa.")),
                     qPrintable(unreadable.first()));
            // Both cells are painted at the default 140 x 140 size, so the same coordinates fall
            // on the same spot of the placeholder and of the sign.
            const QImage placeholder = cell(model, 16);
            const QImage goneCell = cell(model, 17);
            QCOMPARE(placeholder.pixel(70, 60), goneCell.pixel(70, 60));
            QCOMPARE(placeholder.pixel(22, 34), goneCell.pixel(22, 34));
        }
    }
}

// One bookkeeping case: the steps to run on a new model and what must hold afterwards; validStampe
// is checked against the ids -1, 0, 1, 3, 4, 5 and 99, so any id not listed must be invalid.
struct Scenario
{
    // Takes the fixture so that steps can build paths; a QVERIFY that fails inside a step only
    // returns from the lambda.
    std::function<void(Model &, const PrintEditFixture &)> steps;
    QStringList invalidFiles;   // names, in order
    QList<int> invalidStampe;   // product ids of the rows reported, in row order
    QStringList thumbs;         // names with a thumbnail
    QList<int> validStampe;     // ids for which isValidStampa holds
};
// Lets QTest carry a Scenario in a data column.
Q_DECLARE_METATYPE(Scenario)

void tst_PrintRowsModel::bookkeeping_data()
{
    // The single column holds the whole case, steps and expectations together.
    QTest::addColumn<Scenario>("scenario");
    // Builds a path in the fixture's folder for a name whose file may never be created.
    auto f = [](const PrintEditFixture &fx, const char *name) { return fx.path(QString::fromLatin1(name)); };
    // Starts a batch and waits for it; the result of settle is not checked here, and a batch that
    // never ends shows up as missing thumbnails.
    auto loaded = [](Model &m) {
        m.loadThumbs();
        settle(m);
    };

    // Two rows share one missing file, and it is listed once.
    QTest::newRow("two rows one missing file") << Scenario{
        [f](Model &m, const PrintEditFixture &fx) {
            m.addStampa(PrintEditFixture::row(f(fx, "manca.jpg"), 1));
            m.addStampa(PrintEditFixture::row(f(fx, "manca.jpg"), 1));
        },
        {"manca.jpg"}, {}, {}, {1}};
    // Row 1 still uses the file after row 0 is removed, so it stays listed.
    QTest::newRow("removing one of two keeps the file") << Scenario{
        [f](Model &m, const PrintEditFixture &fx) {
            m.addStampa(PrintEditFixture::row(f(fx, "manca.jpg"), 1));
            m.addStampa(PrintEditFixture::row(f(fx, "manca.jpg"), 1));
            QVERIFY(m.removeRows(0, 1));
        },
        {"manca.jpg"}, {}, {}, {1}};
    // With no row left, nothing is listed and no product is valid.
    QTest::newRow("removing both drops it") << Scenario{
        [f](Model &m, const PrintEditFixture &fx) {
            m.addStampa(PrintEditFixture::row(f(fx, "manca.jpg"), 1));
            m.addStampa(PrintEditFixture::row(f(fx, "manca.jpg"), 1));
            m.removeAllRows();
            QCOMPARE(m.rowCount(), 0);
        },
        {}, {}, {}, {}};
    QTest::newRow("two missing files") << Scenario{
        [f](Model &m, const PrintEditFixture &fx) {
            m.addStampa(PrintEditFixture::row(f(fx, "manca.jpg"), 1));
            m.addStampa(PrintEditFixture::row(f(fx, "manca2.jpg"), 1));
        },
        {"manca.jpg", "manca2.jpg"}, {}, {}, {1}};
    // Three rows of one missing file and one existing file: the rebuild lists the missing file
    // once and leaves the existing one out.
    QTest::newRow("rebuild lists each file once") << Scenario{
        [f](Model &m, const PrintEditFixture &fx) {
            for (int i = 0; i < 3; ++i)
                m.addStampa(PrintEditFixture::row(f(fx, "manca.jpg"), 1));
            m.addStampa(PrintEditFixture::row(fx.path("rosso.png"), 1));
            m.invalidFileUpdate();
        },
        {"manca.jpg"}, {}, {}, {1}};
    // Ids 0 and -2 are below 1, and 99 is not in the catalogue: each row with one of them is
    // reported, in row order, and only 4 is valid.
    QTest::newRow("products 0, -2, missing and valid") << Scenario{
        [f](Model &m, const PrintEditFixture &fx) {
            m.addStampa(PrintEditFixture::row(fx.path("rosso.png"), 0));
            m.addStampa(PrintEditFixture::row(fx.path("rosso.png"), -2));
            m.addStampa(PrintEditFixture::row(fx.path("rosso.png"), 99));
            m.addStampa(PrintEditFixture::row(fx.path("rosso.png"), 4));
        },
        {}, {0, -2, 99}, {}, {4}};
    // The rows alternate between products 4 and 1, so both ids stay valid after the removals that
    // are turned down.
    QTest::newRow("bad range changes nothing") << Scenario{
        [](Model &m, const PrintEditFixture &fx) {
            for (int i = 0; i < 4; ++i)
                m.addStampa(PrintEditFixture::row(fx.path("rosso.png"), i % 2 ? 1 : 4));
            QSignalSpy removed(&m, &QAbstractItemModel::rowsRemoved);
            // Two, three and four would go past the last of the four rows; the next three calls
            // try a negative start, a count of zero and a start just past the end.
            QVERIFY(!m.removeRows(2, 3));
            QVERIFY(!m.removeRows(-1, 1));
            QVERIFY(!m.removeRows(0, 0));
            QVERIFY(!m.removeRows(4, 1));
            QCOMPARE(m.rowCount(), 4);
            QCOMPARE(removed.count(), 0);
            // On an empty model removeAllRows announces no removal at all.
            Model empty;
            QSignalSpy none(&empty, &QAbstractItemModel::rowsAboutToBeRemoved);
            empty.removeAllRows();
            QCOMPARE(none.count(), 0);
        },
        {}, {}, {}, {1, 4}};
    // Adding a row loads no thumbnail; only the batch does.
    QTest::newRow("thumbnail after add, only after loadThumbs") << Scenario{
        [loaded](Model &m, const PrintEditFixture &fx) {
            m.addStampa(PrintEditFixture::row(fx.path("rosso.png"), 1));
            QVERIFY(Model::m_images.isEmpty());
            loaded(m);
        },
        {}, {}, {"rosso.png"}, {1}};
    // Row 0 goes from rosso with product 1 to blu with product 4: no row uses rosso any more, so
    // its thumbnail and product 1 are dropped, and blu has no thumbnail until a batch runs.
    QTest::newRow("edit to another image drops the old thumbnail") << Scenario{
        [loaded](Model &m, const PrintEditFixture &fx) {
            m.addStampa(PrintEditFixture::row(fx.path("rosso.png"), 1));
            loaded(m);
            m.editStampa(PrintEditFixture::row(fx.path("blu.png"), 4), m.index(0));
            QVERIFY(!Model::m_images.contains(fx.path("blu.png")));
        },
        {}, {}, {}, {4}};
    QTest::newRow("edit then load gives the new thumbnail") << Scenario{
        [loaded](Model &m, const PrintEditFixture &fx) {
            m.addStampa(PrintEditFixture::row(fx.path("rosso.png"), 1));
            loaded(m);
            m.editStampa(PrintEditFixture::row(fx.path("blu.png"), 1), m.index(0));
            // Passes QSize(-1, -1) and a list holding only the edited row; the scenario expects
            // blu's thumbnail afterwards.
            m.loadThumbs(QSize(-1, -1), {m.stampe().at(0)});
            settle(m);
        },
        {}, {}, {"blu.png"}, {1}};
    // Row 1 still uses rosso after row 0 changes, so rosso keeps its thumbnail; row 2 leaves
    // manca, so manca is no longer listed; products 1, 3 and 4 remain in use.
    QTest::newRow("edit keeps what another row still uses") << Scenario{
        [loaded](Model &m, const PrintEditFixture &fx) {
            m.addStampa(PrintEditFixture::row(fx.path("rosso.png"), 1));
            m.addStampa(PrintEditFixture::row(fx.path("rosso.png"), 1));
            m.addStampa(PrintEditFixture::row(fx.path("manca.jpg"), 4));
            loaded(m);
            m.editStampa(PrintEditFixture::row(fx.path("blu.png"), 4), m.index(0));
            m.editStampa(PrintEditFixture::row(fx.path("blu.png"), 3), m.index(2));
        },
        {}, {}, {"rosso.png"}, {1, 3, 4}};
    // Index 5 of a one-row model and an invalid QModelIndex are ignored, so only the first edit
    // counts and manca stays listed.
    QTest::newRow("edit to a missing file lists it") << Scenario{
        [](Model &m, const PrintEditFixture &fx) {
            m.addStampa(PrintEditFixture::row(fx.path("rosso.png"), 1));
            m.editStampa(PrintEditFixture::row(fx.path("manca.jpg"), 1), m.index(0));
            m.editStampa(PrintEditFixture::row(fx.path("manca.jpg"), 1), m.index(5));
            m.editStampa(PrintEditFixture::row(fx.path("rosso.png"), 1), QModelIndex());
        },
        {"manca.jpg"}, {}, {}, {1}};
    // Removing row 0 drops rosso's thumbnail and product 1, and leaves blu and product 4.
    QTest::newRow("remove drops thumbnail, product and failed mark") << Scenario{
        [loaded](Model &m, const PrintEditFixture &fx) {
            m.addStampa(PrintEditFixture::row(fx.path("rosso.png"), 1));
            m.addStampa(PrintEditFixture::row(fx.path("blu.png"), 4));
            loaded(m);
            QVERIFY(m.removeRows(0, 1));
        },
        {}, {}, {"blu.png"}, {4}};
    // Rows removed as a block: what the rows left use stays, what they don't is dropped.
    QTest::newRow("remove a block keeps what the rows left use") << Scenario{
        [loaded](Model &m, const PrintEditFixture &fx) {
            // Rows 0 to 3 are removed below: rosso (row 4) and manca (row 5) are still used by the
            // rows left, while blu, manca2 and product 4 are not.
            m.addStampa(PrintEditFixture::row(fx.path("rosso.png"), 1));
            m.addStampa(PrintEditFixture::row(fx.path("manca.jpg"), 4));
            m.addStampa(PrintEditFixture::row(fx.path("blu.png"), 4));
            m.addStampa(PrintEditFixture::row(fx.path("manca2.jpg"), 4));
            m.addStampa(PrintEditFixture::row(fx.path("rosso.png"), 1));
            m.addStampa(PrintEditFixture::row(fx.path("manca.jpg"), 3));
            loaded(m);
            QVERIFY(m.removeRows(0, 4));
            QCOMPARE(m.rowCount(), 2);
        },
        {"manca.jpg"}, {}, {"rosso.png"}, {1, 3}};
    // A row with no path is listed as a missing file; its QFileInfo gives an empty file name,
    // hence the empty string.
    QTest::newRow("empty path counts as missing") << Scenario{
        [](Model &m, const PrintEditFixture &) { m.addStampa(PrintEditFixture::row(QString(), 1)); },
        {""}, {}, {}, {1}};
}

void tst_PrintRowsModel::bookkeeping()
{
    // Each data row builds its own model; the files are written before the steps run.
    QFETCH(Scenario, scenario);
    m_fixture->solid(QStringLiteral("rosso.png"), QSize(300, 200), Qt::red);
    m_fixture->solid(QStringLiteral("blu.png"), QSize(300, 200), Qt::blue);
    Model model;
    // The steps run first, and the checks follow on the state they leave.
    scenario.steps(model, *m_fixture);
    // A QVERIFY that fails inside a step has already recorded the failure, so the checks below are
    // skipped.
    if (QTest::currentTestFailed())
        return;

    QStringList invalid;
    for (const QFileInfo &file : model.invalidFilesList())
        invalid << file.fileName();
    QCOMPARE(invalid, scenario.invalidFiles);

    QList<int> invalidStampe;
    for (const Row &riga : model.invalidStampeList())
        invalidStampe << riga.IdStampa;
    QCOMPARE(invalidStampe, scenario.invalidStampe);

    QStringList thumbs;
    // Each scenario expects at most one thumbnail, so the order of the keys never matters.
    for (const QString &key : Model::m_images.keys())
        thumbs << QFileInfo(key).fileName();
    QCOMPARE(thumbs, scenario.thumbs);

    // Ids -1 and 5 are never added, so for them isValidStampa must always be false.
    for (int id : {-1, 0, 1, 3, 4, 5, 99})
        QCOMPARE(model.isValidStampa(id), scenario.validStampe.contains(id));
}

// Checks that editStampa and addStampa change the model before the catalogue lookup throws.
void tst_PrintRowsModel::editPassesCatalogueFailureOnAfterRepaint()
{
    const QString red = m_fixture->solid(QStringLiteral("rosso.png"), QSize(300, 200), Qt::red);
    const QString blue = m_fixture->solid(QStringLiteral("blu.png"), QSize(300, 200), Qt::blue);
    Model model;
    model.addStampa(PrintEditFixture::row(red, 1));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    // Product 7 names format 0: reading it fails.
    bool thrown = false;
    try {
        // The exception reaches the caller, while the edit itself has already been applied.
        model.editStampa(PrintEditFixture::row(blue, 7), model.index(0));
    } catch (const Korvex2Exception &) {
        thrown = true;
    }
    QVERIFY(thrown);
    // Exactly one dataChanged was sent before the throw, and the row holds the new file and
    // product.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(model.stampe().at(0).FilePath, blue);
    QCOMPARE(model.stampe().at(0).IdStampa, 7);

    // With the catalogue gone, adding throws after the row is in.
    m_fixture->breakCatalogue();
    // The catalogue is broken by the fixture; cleanup restores it after this test.
    thrown = false;
    try {
        model.addStampa(PrintEditFixture::row(red, 1));
    } catch (const Korvex2Exception &) {
        thrown = true;
    }
    QVERIFY(thrown);
    // The throwing add has already inserted its row, so there are two rows.
    QCOMPARE(model.rowCount(), 2);
}

namespace {

// Normalises paths the way the scan compares them.
QString absolute(const QString &path)
{
    // An empty path stays empty instead of being turned into a folder path.
    return path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
}

// What the model keeps beside its rows, worked out the plain way for each operation: every
// "does a row still use it?" answered by a pass over all the rows. The model answers them
// from its own counts; both must agree after any sequence of operations.
struct ScannedModel
{
    // The expected rows, holding the same absolute paths the test hands to the model.
    QList<Row> rows;
    QStringList invalid;     // absolute paths, in the order the model lists them
    QSet<QString> thumbs;
    QSet<QString> failed;    // absolute paths whose job gave no image
    QSet<int> products;      // ids of the cached products
    QSet<int> catalogue;     // ids the catalogue has
    QSet<QString> decodable; // absolute paths of the files that give a thumbnail
    QStringList log;         // the notifications the model must send

    // Compares FilePath as stored; the rows hold absolute paths here, so the stored path and its
    // absolute form are the same string.
    QList<int> rowsOf(const QString &path) const
    {
        QList<int> found;
        for (int i = 0; i < rows.size(); ++i)
            if (rows.at(i).FilePath == path)
                found << i;
        return found;
    }
    QList<int> rowsOf(int idStampa) const
    {
        QList<int> found;
        for (int i = 0; i < rows.size(); ++i)
            if (rows.at(i).IdStampa == idStampa)
                found << i;
        return found;
    }
    // Lists a path that is empty, absent or unreadable, once, at its first appearance, which gives
    // the order invalidFilesList must keep.
    void note(const QString &path)
    {
        const QFileInfo file(path);
        // An existing file that cannot be decoded is not listed here; that happens only in
        // loadThumbs, once its job fails.
        if ((path.isEmpty() || !file.exists() || !file.isReadable()) && !invalid.contains(absolute(path)))
            invalid << absolute(path);
    }
    // Only ids of 1 or more that the catalogue holds become cached products; the others stay
    // invalid for as long as a row uses them.
    void cache(int idStampa)
    {
        if (idStampa >= 1 && catalogue.contains(idStampa))
            products.insert(idStampa);
    }
    // Called after the row is replaced or taken out, so rowsOf sees only the rows that are left.
    void dropIfUnused(const Row &old)
    {
        if (rowsOf(old.FilePath).isEmpty()) {
            invalid.removeAll(absolute(old.FilePath));
            thumbs.remove(old.FilePath);
        }
        if (rowsOf(old.IdStampa).isEmpty())
            products.remove(old.IdStampa);
    }

    // The new row's index is the row count before the append, so the note is written first.
    void add(const Row &riga)
    {
        // Matches the model's rowsInserted for a single row.
        log << QStringLiteral("inserted %1").arg(rows.size());
        rows << riga;
        // A path that failed earlier gets a fresh try from the next batch.
        failed.remove(absolute(riga.FilePath));
        note(riga.FilePath);
        cache(riga.IdStampa);
    }
    // An out-of-range row changes nothing and sends no notification, as the model does for a bad
    // index.
    void edit(const Row &riga, int row)
    {
        if (row < 0 || row >= rows.size())
            return;
        const Row old = rows.at(row);
        rows[row] = riga;
        dropIfUnused(old);
        // Both the old path and the new one forget any earlier failure.
        failed.remove(absolute(old.FilePath));
        failed.remove(absolute(riga.FilePath));
        note(riga.FilePath);
        cache(riga.IdStampa);
        log << QStringLiteral("changed %1").arg(row);
    }
    // Mirrors removeRows: the range must be non-empty and lie fully inside the rows, or nothing
    // happens.
    void remove(int first, int count)
    {
        if (first < 0 || count < 1 || first >= rows.size() || first + count > rows.size())
            return;
        // A whole block is one notification, written before any row is taken out.
        log << QStringLiteral("removed %1-%2").arg(first).arg(first + count - 1);
        for (int i = 0; i < count; ++i) {
            const Row old = rows.takeAt(first);
            dropIfUnused(old);
            failed.remove(absolute(old.FilePath));
        }
    }
    // The rows of a path whose file went or came back are repainted; a file gone loses its
    // thumbnail.
    void rebuildInvalid()
    {
        // The old list is kept to find the paths whose state has flipped.
        const QStringList before = invalid;
        invalid.clear();
        for (const Row &riga : qAsConst(rows))
            note(riga.FilePath);
        QSet<QString> tested;
        for (const Row &riga : qAsConst(rows)) {
            if (tested.contains(riga.FilePath))
                continue;
            tested.insert(riga.FilePath);
            const QString path = absolute(riga.FilePath);
            // Each path is tested once, however many rows use it.
            const bool missing = invalid.contains(path);
            // A path whose missing state did not change gets no repaint.
            if (missing == before.contains(path))
                continue;
            if (missing)
                thumbs.remove(path);
            for (int row : rowsOf(riga.FilePath))
                log << QStringLiteral("changed %1").arg(row);
        }
    }
    // A thumbnail batch to its end: one job for each path that has none yet, and a repaint
    // of every row of each path read.
    void loadThumbs()
    {
        // Paths already given a job in this batch; each path gets one job per batch.
        QSet<QString> queued;
        for (const Row &riga : qAsConst(rows)) {
            const QString path = absolute(riga.FilePath);
            // Paths that are empty, missing, already loaded or already failed get no job.
            if (path.isEmpty() || invalid.contains(path) || thumbs.contains(path) || failed.contains(path)
                || queued.contains(path))
                continue;
            queued.insert(path);
            // A file that decoded at setup and still exists gives a thumbnail; anything else fails
            // and, if it is now gone, is listed as missing by its job.
            if (decodable.contains(path) && QFileInfo::exists(path)) {
                thumbs.insert(path);
            } else {
                failed.insert(path);
                note(path);
            }
            // Every row of the path is repainted, whether the job gave an image or not.
            for (int row : rowsOf(path))
                log << QStringLiteral("changed %1").arg(row);
        }
    }
};

} // namespace

void tst_PrintRowsModel::bookkeepingAgainstScansOfTheRows_data()
{
    // A fixed seed makes every run repeat the same sequence of operations.
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("images"); // decodable files; rows pick among them and a few bad ones
    QTest::addColumn<int>("steps");
    // Three files shared by many rows, fourteen files spread thin, and a longer mixed run.
    QTest::newRow("few files, many rows each") << 11u << 3 << 400;
    QTest::newRow("many files") << 23u << 14 << 400;
    QTest::newRow("mixed") << 37u << 6 << 600;
}

// Adding, editing (one print, or a selection given one product as the bulk change does),
// removing blocks, rebuilding the missing files and thumbnail batches in a random order over
// shared, missing, undecodable and vanishing files and products of every kind: after each
// step the model's rows, notifications, missing files, thumbnails, products and rows of each
// path and product are those of the plain scans.
void tst_PrintRowsModel::bookkeepingAgainstScansOfTheRows()
{
    QFETCH(quint32, seed);
    QFETCH(int, images);
    QFETCH(int, steps);

    // Kept in step with the model: every operation is applied to both.
    ScannedModel scanned;
    QStringList paths;
    for (int i = 0; i < images; ++i) {
        const QString file = m_fixture->solid(QStringLiteral("f%1.%2").arg(i).arg(i % 2 ? "jpg" : "png"),
                                              QSize(60 + i, 40), QColor::fromHsv(i * 25 % 360, 200, 200));
        paths << absolute(file);
        scanned.decodable.insert(absolute(file));
    }
    // Decodes until halfway through the steps, when it is deleted.
    const QString vanishing = absolute(m_fixture->solid(QStringLiteral("sparisce.png"), QSize(50, 40), Qt::red));
    scanned.decodable.insert(vanishing);
    // Beside the images, rows pick the vanishing file, an undecodable file, two paths that never
    // exist, and the empty path.
    paths << vanishing << absolute(m_fixture->bytes(QStringLiteral("rotto.jpg"), "Non è un'immagine.\n"))
          << absolute(m_fixture->path(QStringLiteral("manca.jpg"))) << absolute(m_fixture->path(QStringLiteral("manca2.jpg")))
          << QString();
    // The first five are in the catalogue; 99, 0 and -2 never become products.
    const QList<int> ids{1, 3, 4, 5, 6, 99, 0, -2};
    scanned.catalogue = {1, 3, 4, 5, 6};

    // The thumbnail cache is static, so it must start empty for the scan's empty set to match.
    QVERIFY(Model::m_images.isEmpty());
    Model model;
    QStringList log;
    // The formats match the scan's strings; a range only appears when several rows arrive at once.
    connect(&model, &QAbstractItemModel::rowsInserted, this, [&log](const QModelIndex &, int first, int last) {
        log << (first == last ? QStringLiteral("inserted %1").arg(first) : QStringLiteral("inserted %1-%2").arg(first).arg(last));
    });
    connect(&model, &QAbstractItemModel::rowsRemoved, this, [&log](const QModelIndex &, int first, int last) {
        log << QStringLiteral("removed %1-%2").arg(first).arg(last);
    });
    // A single-row change without roles reads as "changed n"; any other form carries a range and a
    // role count, which no scan string matches.
    connect(&model, &QAbstractItemModel::dataChanged, this,
            [&log](const QModelIndex &from, const QModelIndex &to, const QVector<int> &roles) {
                log << (from == to && roles.isEmpty() ? QStringLiteral("changed %1").arg(from.row())
                                                      : QStringLiteral("changed %1-%2 roles %3")
                                                            .arg(from.row()).arg(to.row()).arg(roles.size()));
            });
    const QString missingText = QStringLiteral("Il file non esiste, fai doppio click per sostituirlo");

    QRandomGenerator random(seed);
    // Picks uniformly from a list; the list must not be empty.
    auto pick = [&random](const auto &list) { return list.at(int(random.bounded(quint32(list.size())))); };
    // A random row: any path and id, with small random values for the remaining arguments.
    auto anyRow = [&] {
        Row riga = PrintEditFixture::row(pick(paths), pick(ids), 1 + int(random.bounded(2u)), QRectF(),
                                         1 + int(random.bounded(9u)));
        return riga;
    };
    // Every step does one operation and then compares everything.
    for (int step = 0; step < steps; ++step) {
        // Taken before the operation, so every branch works from the same row count.
        const int rows = scanned.rows.size();
        const quint32 op = random.bounded(100u);
        QString what;
        // At the halfway step the file is deleted without telling the model; only a later rebuild
        // or batch can notice.
        if (step == steps / 2) {
            QVERIFY(QFile::remove(vanishing));
            what = QStringLiteral("file gone");
        } else if (op < 35 || rows < 3) {
            const Row riga = anyRow();
            what = QStringLiteral("add %1 %2").arg(QFileInfo(riga.FilePath).fileName()).arg(riga.IdStampa);
            model.addStampa(riga);
            scanned.add(riga);
        } else if (op < 62) {
            // One print edited: another file, another product, or both; at times a bad index.
            const int row = int(random.bounded(quint32(rows + 2))) - 1;
            // row runs from -1 to rows, so both ends are bad indices; a bad one gets a random row
            // to send.
            Row riga = row >= 0 && row < rows ? scanned.rows.at(row) : anyRow();
            // 0 changes only the file, 1 only the product, 2 both.
            const quint32 change = random.bounded(3u);
            if (change != 1)
                riga.FilePath = pick(paths);
            if (change != 0)
                riga.IdStampa = pick(ids);
            what = QStringLiteral("edit %1 to %2 %3").arg(row).arg(QFileInfo(riga.FilePath).fileName()).arg(riga.IdStampa);
            // For a bad row, index(row, 0) gives an invalid index, which the model must ignore.
            model.editStampa(riga, row >= 0 && row < rows ? model.index(row) : model.index(row, 0));
            scanned.edit(riga, row);
        } else if (op < 70) {
            // A selection given one product, print after print.
            const int product = pick(ids);
            // Starts at row 0, 1 or 2 and steps forward by 1 to 3 rows, editing each chosen row on
            // its own.
            what = QStringLiteral("selection to %1").arg(product);
            for (int row = int(random.bounded(3u)); row < rows; row += 1 + int(random.bounded(3u))) {
                Row riga = scanned.rows.at(row);
                riga.IdStampa = product;
                riga.Qta = 2;
                model.editStampa(riga, model.index(row));
                scanned.edit(riga, row);
            }
        } else if (op < 86) {
            // first runs from -1 to rows and count from 0 to 4, so empty, negative and overlong
            // ranges are tried.
            const int first = int(random.bounded(quint32(rows + 2))) - 1;
            const int count = int(random.bounded(5u));
            what = QStringLiteral("remove %1 +%2").arg(first).arg(count);
            model.removeRows(first, count);
            scanned.remove(first, count);
        } else if (op < 88) {
            what = QStringLiteral("remove all");
            model.removeAllRows();
            // With no rows the count is zero, so neither side logs anything.
            scanned.remove(0, rows);
        } else if (op < 94) {
            what = QStringLiteral("rebuild missing files");
            model.invalidFileUpdate();
            scanned.rebuildInvalid();
            // The paths are gone through in any order: the repaints are compared as a set.
            std::sort(log.begin(), log.end());
            // Sorting both logs keeps the comparison independent of which path is handled first.
            std::sort(scanned.log.begin(), scanned.log.end());
        } else {
            what = QStringLiteral("thumbnails");
            model.loadThumbs();
            QVERIFY(settle(model));
            scanned.loadThumbs();
            // The jobs end in any order: the repaints are compared as a set.
            std::sort(log.begin(), log.end());
            // Sorted as a set, like the rebuild's repaints, since the order of completion is not
            // fixed.
            std::sort(scanned.log.begin(), scanned.log.end());
        }
        // Names the step and operation in every failure message.
        const QByteArray where = QStringLiteral("step %1 (%2)").arg(step).arg(what).toUtf8();

        // The notifications must match exactly, then both logs start empty for the next step.
        QVERIFY2(log == scanned.log, (where + ": " + log.join(QLatin1Char(',')).toUtf8() + " against "
                                      + scanned.log.join(QLatin1Char(',')).toUtf8()).constData());
        log.clear();
        scanned.log.clear();
        // Rows are compared on file, product and quantity, in order.
        QCOMPARE(model.rowCount(), scanned.rows.size());
        const QList<Row> now = model.stampe();
        for (int i = 0; i < now.size(); ++i) {
            QVERIFY2(now.at(i).FilePath == scanned.rows.at(i).FilePath && now.at(i).IdStampa == scanned.rows.at(i).IdStampa
                         && now.at(i).Qta == scanned.rows.at(i).Qta,
                     where.constData());
            // The missing-file text appears on a row exactly when its path is listed by the scan.
            QVERIFY2(model.getErrorStrings(now.at(i)).contains(missingText)
                         == scanned.invalid.contains(absolute(now.at(i).FilePath)),
                     where.constData());
        }
        QStringList invalid;
        for (const QFileInfo &file : model.invalidFilesList())
            invalid << absolute(file.filePath());
        // Missing files must match in content and in order.
        QVERIFY2(invalid == scanned.invalid,
                 (where + ": " + invalid.join(QLatin1Char(',')).toUtf8() + " against "
                  + scanned.invalid.join(QLatin1Char(',')).toUtf8()).constData());
        QSet<QString> thumbs;
        for (auto i = Model::m_images.constBegin(); i != Model::m_images.constEnd(); ++i)
            thumbs.insert(i.key());
        // The cache holds exactly the paths the scan loaded.
        QVERIFY2(thumbs == scanned.thumbs, where.constData());
        // Every candidate path is asked about, including the empty one and paths no row uses,
        // which must give an empty list.
        for (const QString &path : qAsConst(paths))
            QVERIFY2(model.filePath2righeStampaIndex(path) == scanned.rowsOf(path), where.constData());
        QList<int> invalidStampe, expectedInvalidStampe;
        for (const Row &riga : model.invalidStampeList())
            invalidStampe << riga.IdStampa;
        // One entry per row whose product is not cached, in row order; duplicates are kept.
        for (const Row &riga : qAsConst(scanned.rows))
            if (!scanned.products.contains(riga.IdStampa))
                expectedInvalidStampe << riga.IdStampa;
        QVERIFY2(invalidStampe == expectedInvalidStampe, where.constData());
        for (int id : ids) {
            QVERIFY2(model.isValidStampa(id) == scanned.products.contains(id), where.constData());
            QVERIFY2(model.idStampa2righeStampaIndex(id) == scanned.rowsOf(id), where.constData());
        }
    }
}

// QAbstractItemModelTester checks the model's consistency rules through inserts, a batch, an edit
// and removals.
void tst_PrintRowsModel::modelTester()
{
    const QString red = m_fixture->solid(QStringLiteral("rosso.png"), QSize(300, 200), Qt::red);
    Model model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // i % 2 * 3 gives products 1, 4, 1, 4, 1; row 2 uses a missing file.
    for (int i = 0; i < 5; ++i)
        model.addStampa(PrintEditFixture::row(i == 2 ? m_fixture->path("manca.jpg") : red, 1 + i % 2 * 3));
    model.loadThumbs();
    QVERIFY(settle(model));
    // Row 1 is moved to product 99, which is not in the catalogue.
    model.editStampa(PrintEditFixture::row(red, 99), model.index(1));
    // Removes rows 1 and 2.
    QVERIFY(model.removeRows(1, 2));
    // Row 0's decoration is an icon with at least one size once its thumbnail is loaded.
    QVERIFY(model.data(model.index(0), Qt::DecorationRole).value<QIcon>().availableSizes().size() >= 1);
    // The model gives no display text.
    QVERIFY(!model.data(model.index(0), Qt::DisplayRole).isValid());
    // Row 7 is out of range: no data and an empty tooltip.
    QVERIFY(!model.data(model.index(7, 0), Qt::DecorationRole).isValid());
    QVERIFY(model.generateItemTooltip(model.index(7, 0)).isEmpty());
    model.removeAllRows();
}

void tst_PrintRowsModel::tooSmallRule_data()
{
    QTest::addColumn<QSize>("image");
    QTest::addColumn<int>("idStampa");
    QTest::addColumn<bool>("tooSmall");
    // Product 1 is the 1800 x 1200 format and product 4 the 1200 x 1800 one.
    QTest::newRow("2000x1300 on 1800x1200") << QSize(2000, 1300) << 1 << false;
    // Orientation does not matter: long side against long side (2000 >= 1800) and short against
    // short (1300 >= 1200).
    QTest::newRow("2000x1300 on 1200x1800") << QSize(2000, 1300) << 4 << false;
    // 1500 on the long side is below 1800, so the warning shows.
    QTest::newRow("1000x1500 on 1800x1200") << QSize(1000, 1500) << 1 << true;
    // The short side 1500 is enough, but the long side 1500 is below 1800.
    QTest::newRow("1500x1500 on 1200x1800") << QSize(1500, 1500) << 4 << true;
    QTest::newRow("3000x2000 on 1200x1800") << QSize(3000, 2000) << 4 << false;
    QTest::newRow("1000x1500 on 1200x1800") << QSize(1000, 1500) << 4 << true;
    QTest::newRow("exactly 1800x1200") << QSize(1800, 1200) << 1 << false;
    // One pixel below the format's long side is enough for the warning.
    QTest::newRow("one pixel short") << QSize(1799, 1200) << 1 << true;
    QTest::newRow("portrait exactly") << QSize(1200, 1800) << 1 << false;
    // Product 6 has no resolution, so no size is too small.
    QTest::newRow("no resolution format, large") << QSize(600, 400) << 6 << false;
    // An unknown product gives no warning at all.
    QTest::newRow("unknown product") << QSize(10, 10) << 99 << false;
}

void tst_PrintRowsModel::tooSmallRule()
{
    QFETCH(QSize, image);
    QFETCH(int, idStampa);
    QFETCH(bool, tooSmall);
    // The exact warning text searched for in the error strings.
    const QString text = QStringLiteral("La stampa non è ottimale. Le dimensioni dell'immagine originale sono "
                                        "inferiori a quelle del formato sclelto, quindi l'immagine verrà "
                                        "ridimensionata.");
    // Every data row writes its own size under the same name.
    const QString file = m_fixture->solid(QStringLiteral("misura.png"), image, Qt::gray);
    Model model;
    model.addStampa(PrintEditFixture::row(file, idStampa));
    // The size is only known after the batch reads the file, so there is no warning before it.
    QVERIFY(!model.getErrorStrings(model.stampe().at(0)).contains(text)); // size not read yet
    model.loadThumbs();
    QVERIFY(settle(model));
    // The batch records the file's own pixel size.
    QCOMPARE(Model::fileSizes.value(QFileInfo(file).absoluteFilePath()), image);
    QCOMPARE(model.getErrorStrings(model.stampe().at(0)).contains(text), tooSmall);
}

struct Probe
{
    // A pixel of the 140 x 140 cell and the colour expected there.
    QPoint at;
    QColor colour;
};
// Lets a list of probes travel in a data column.
Q_DECLARE_METATYPE(QList<Probe>)

void tst_PrintRowsModel::cellPixels_data()
{
    QTest::addColumn<int>("idStampa");
    QTest::addColumn<int>("type");
    QTest::addColumn<QRectF>("crop");
    QTest::addColumn<QList<Probe>>("probes");

    // Grey and white are what the frame probes expect around the image area.
    const QColor white(255, 255, 255);
    const QColor grey(170, 170, 170);
    const QColor red = TestImages::quadrantColour(0);
    const QColor green = TestImages::quadrantColour(1);
    const QColor yellow = TestImages::quadrantColour(2);
    // The quadrant colours come from the test image helper and fill the quadrant order it uses.
    const QColor blue = TestImages::quadrantColour(3);
    // Image 2400 x 1800 (large enough for every format used), thumbnail 114 x 86; image area (14, 14) 112 x 103. A 1800 x 1200 print
    // there is 112 x 75 from y 28 to 102.
    const QList<Probe> frame = {{{1, 1}, white}, {{4, 4}, grey}, {{5, 5}, white}, {{134, 134}, white},
                                {{135, 135}, grey}, {{133, 70}, grey}, {{136, 70}, white}, {{8, 80}, grey}};
    // Type 1 fits the whole 4:3 image into the 112 x 75 print: 75 high makes 100 wide, centred
    // from x 20 to 120, so x 16 and x 123 fall in the white bands.
    QTest::newRow("fit: white bands left and right")
        << 1 << 1 << QRectF()
        << (frame + QList<Probe>{{{16, 60}, white}, {{123, 60}, white}, {{25, 32}, red}, {{114, 32}, green},
                                 {{114, 98}, yellow}, {{25, 98}, blue}, {{70, 24}, grey}, {{70, 106}, grey}});
    // Type 2 with no crop fills the print: 112 wide makes 84 high, centred, so the quadrant
    // corners reach the print's corners.
    QTest::newRow("crop unset: centred, filling the print")
        << 1 << 2 << QRectF()
        << (frame + QList<Probe>{{{15, 29}, red}, {{124, 29}, green}, {{124, 101}, yellow},
                                 {{15, 101}, blue}, {{70, 24}, grey}});
    // A 0.3 x 0.3 crop rounds to an empty rectangle and is drawn as if unset.
    QTest::newRow("crop that rounds to nothing: centred")
        << 1 << 2 << QRectF(100, 100, 0.3, 0.3)
        << (frame + QList<Probe>{{{15, 29}, red}, {{124, 29}, green}, {{124, 101}, yellow},
                                 {{15, 101}, blue}, {{70, 24}, grey}});
    // 60 to 1140 by 60 to 780 lies inside the top-left 1200 x 900 quadrant with the print's 3:2
    // ratio, so the whole print is red.
    QTest::newRow("crop of the top left quadrant")
        << 1 << 2 << QRectF(60, 60, 1080, 720)
        << (frame + QList<Probe>{{{16, 30}, red}, {{123, 30}, red}, {{123, 100}, red}, {{16, 100}, red}});
    // 1260 to 2340 by 960 to 1680 lies inside the bottom-right quadrant.
    QTest::newRow("crop of the bottom right quadrant")
        << 4 << 2 << QRectF(1260, 960, 1080, 720)
        << (frame + QList<Probe>{{{16, 30}, yellow}, {{123, 100}, yellow}});
    // The 1200 x 1800 format is drawn with its long side across, like the 1800 x 1200 one.
    QTest::newRow("portrait format is drawn landscape")
        << 4 << 1 << QRectF()
        << QList<Probe>{{{70, 24}, grey}, {{70, 106}, grey}, {{16, 60}, white}, {{25, 32}, red}};
    // The thumbnail is drawn unfitted across the image area, and the sign covers part of it at the
    // left.
    QTest::newRow("unavailable product: untransformed, with sign")
        << 99 << 2 << QRectF()
        << QList<Probe>{{{44, 26}, red}, {{14, 44}, red}, {{124, 26}, green}, {{124, 104}, yellow}, {{44, 104}, blue},
                        {{14, 32}, QColor(255, 200, 50)}};
}

void tst_PrintRowsModel::cellPixels()
{
    QFETCH(int, idStampa);
    QFETCH(int, type);
    QFETCH(QRectF, crop);
    QFETCH(QList<Probe>, probes);
    // A 2400 x 1800 image with a different colour in each quadrant.
    const QString file = m_fixture->quadrants(QStringLiteral("quadranti.jpg"), QSize(2400, 1800));
    Model model;
    model.addStampa(PrintEditFixture::row(file, idStampa, type, crop));
    model.loadThumbs();
    QVERIFY(settle(model));
    // 2400 x 1800 shrunk to fit, keeping 4:3, gives 114 x 86.
    QCOMPARE(Model::m_images.value(QFileInfo(file).absoluteFilePath()).size(), QSize(114, 86));
    const QImage image = cell(model, 0);
    for (const Probe &probe : probes) {
        const QRgb pixel = image.pixel(probe.at);
        // The sign's colour gets a tolerance of 70 instead of 16, since its pixels are not a flat
        // fill.
        const int tolerance = probe.colour == QColor(255, 200, 50) ? 70 : 16;
        QVERIFY2(TestImages::colourDistance(pixel, probe.colour.rgb()) <= tolerance,
                 qPrintable(QStringLiteral("(%1, %2) is %3, not %4")
                                .arg(probe.at.x()).arg(probe.at.y())
                                .arg(QColor(pixel).name(), probe.colour.name())));
    }
}

void tst_PrintRowsModel::tooltipEscapesAndFillsOnce()
{
    // The name holds %3 and HTML characters, so the tooltip must escape it and fill it only once.
    const QString file = m_fixture->solid(QStringLiteral("a%3<b>&.jpg"), QSize(1800, 1200), Qt::darkGreen);
    Model model;
    Row riga = PrintEditFixture::row(file, 1);
    // The description likewise holds markup and a %1 that must reach the text unchanged.
    riga.FormatoDesc = QStringLiteral("10x15 <i>%1</i>");
    model.addStampa(riga);
    model.loadThumbs();
    QVERIFY(settle(model));
    QTextDocument document;
    document.setHtml(model.data(model.index(0), Qt::ToolTipRole).toString());
    const QString text = document.toPlainText();
    QVERIFY2(text.contains(QStringLiteral("Nome: a%3<b>&.jpg")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Formato: 10x15 <i>%1</i>")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Carta: Lucida")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Percorso: ") + QFileInfo(file).absoluteFilePath()), qPrintable(text));
    // 1800 x 1200 at 300 dpi is 6 x 4 inches, which is 15.24 x 10.16 cm, shown as 15x10.
    QVERIFY2(text.contains(QStringLiteral("Dimensioni immagine: 15x10 cm a 300 dpi")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Dimensione file: ") + KorvexGlobals::fileSizeToString(QFileInfo(file).size())),
             qPrintable(text));

    // Missing file and unavailable product: both texts, the last first.
    Model bad;
    // A missing file and a product outside the catalogue in a single row.
    bad.addStampa(PrintEditFixture::row(m_fixture->path("manca.jpg"), 99));
    document.setHtml(bad.generateItemTooltip(bad.index(0)));
    const QString badText = document.toPlainText();
    // The unavailable-product text comes first, then the missing-file text, both before the format
    // line.
    QVERIFY2(badText.startsWith(QStringLiteral("Le impostazioni di stampa scelte")), qPrintable(badText));
    QVERIFY(badText.indexOf(QStringLiteral("Il file non esiste")) < badText.indexOf(QStringLiteral("Formato:")));
    // A missing file reports zero bytes.
    QVERIFY(badText.contains(QStringLiteral("Dimensione file: 0 byte")));
}

void tst_PrintRowsModel::tooltipWithoutResolutionShowsPixels()
{
    // The product rows below have no resolution, so the size is given in pixels.
    const QString file = m_fixture->solid(QStringLiteral("nodpi.png"), QSize(640, 480), Qt::gray);
    Model model;
    // Product 6 has no resolution and 99 is unknown; both fall back to pixels at 0 dpi.
    model.addStampa(PrintEditFixture::row(file, 6));
    model.addStampa(PrintEditFixture::row(file, 99));
    model.loadThumbs();
    QVERIFY(settle(model));
    QTextDocument document;
    for (int row = 0; row < 2; ++row) {
        document.setHtml(model.generateItemTooltip(model.index(row)));
        // Checked for both rows, which share one file and one size.
        QVERIFY2(document.toPlainText().contains(QStringLiteral("Dimensioni immagine: 640x480 px a 0 dpi")),
                 qPrintable(document.toPlainText()));
    }
}

void tst_PrintRowsModel::sizesText()
{
    Model model;
    QCOMPARE(model.totalFilesSizeString(), QStringLiteral("0 byte"));
    // 1023 + 1 + 3 GB - 1024 adds up to exactly 3 x 1073741824, so the total prints as "3 GB".
    for (qint64 size : {qint64(1023), qint64(1), qint64(1073741824) * 3 - 1024}) {
        Row riga = PrintEditFixture::row(QString(), 0);
        riga.FileSize = size;
        model.addStampa(riga);
    }
    // Rows with an empty path and product 0 still count their FileSize in the total.
    QCOMPARE(model.totalFilesSize(), qint64(1073741824) * 3);
    QCOMPARE(model.totalFilesSizeString(), QStringLiteral("3 GB"));
    // 1023 stays in bytes; 1024 is the first value shown as KB.
    QCOMPARE(model.fileSizeToString(1023), QStringLiteral("1023 byte"));
    QCOMPARE(model.fileSizeToString(1024), QStringLiteral("1 KB"));
    // 1048575 bytes is 1023.999 KB, shown as 1024 KB, not as 1 MB.
    QCOMPARE(model.fileSizeToString(1048575), QStringLiteral("1024 KB"));
}

// QTEST_MAIN supplies main, which creates the application object and runs the slots; the moc
// include builds the Q_OBJECT class defined in this file.
QTEST_MAIN(tst_PrintRowsModel)
#include "tst_printrowsmodel.moc"
