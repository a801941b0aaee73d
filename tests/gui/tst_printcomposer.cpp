// The photo print composer on real parts: the catalogue of the data folder (edited per test
// where a case needs its own products), images made here, the real print rows model, the
// upload queue and, for sending, the laboratory simulator.

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QTreeView>

#include <algorithm>
#include <memory>

#include <sys/inotify.h>
#include <unistd.h>

#include "articolostampafotograficacomposer.h"
#include "articolostampafotograficafotoeditor.h"
#include "gestioneordini.h"
#include "ordineuploaddialog.h"
#include "ordineuploaditemwidget.h"
#include "articolostampafotograficafileselectionmodel.h"
#include "articolostampafotograficafotoprintmodel.h"
#include "enginefixture.h"
#include "filesizelimit.h"
#include "folderreads.h"
#include "imageutility.h"
#include "keyboard.h"
#include "korvexglobals.h"
#include "labsimulator.h"
#include "modalanswerer.h"
#include "ordineupload.h"
#include "shots.h"
#include "testimages.h"
#include "utente.h"

using Composer = ArticoloStampaFotograficaComposer;
using PrintModel = ArticoloStampaFotograficaFotoPrintModel;
using FileModel = ArticoloStampaFotograficaFileSelectionModel;

namespace {

// Looks a child widget up by its object name and logs a warning when none is found; the null
// result is still returned, so a misspelt name shows in the log before the caller dereferences it.
template <typename T>
T *child(QWidget *window, const char *name)
{
    T *widget = window->findChild<T *>(QString::fromLatin1(name));
    if (!widget)
        qWarning("no child %s", name);
    return widget;
}

PrintModel *prints(Composer *composer)
{
    // The print list's model, cast without a check to the print rows model; this holds only while
    // listViewFotoPrint is set up with that model.
    return static_cast<PrintModel *>(child<QListView>(composer, "listViewFotoPrint")->model());
}

FileModel *files(Composer *composer)
{
    // The folder browser's model, cast the same way; the tests read its static thumbnail cache and
    // its loading state through this pointer.
    return static_cast<FileModel *>(child<QListView>(composer, "listViewFileSelection")->model());
}

// Names the browser lists under the folder it shows, sorted.
QStringList shownNames(Composer *composer)
{
    // Only the rows directly under the view's root index are counted, so files in subfolders never
    // appear; sorting makes the result independent of the order in which the model lists the
    // folder.
    QListView *view = child<QListView>(composer, "listViewFileSelection");
    FileModel *model = files(composer);
    QStringList names;
    const QModelIndex root = view->rootIndex();
    for (int row = 0; row < model->rowCount(root); ++row)
        names << model->fileName(model->index(row, 0, root));
    names.sort();
    return names;
}

QString shownFolder(Composer *composer)
{
    QListView *view = child<QListView>(composer, "listViewFileSelection");
    // The folder the browser shows is the path of the view's root index, not the text typed in the
    // path field; tests compare it with the folder they asked for.
    return files(composer)->filePath(view->rootIndex());
}

bool writeSolid(const QString &path, const QSize &size, const QColor &colour, const char *format = "JPG")
{
    // A single-colour image at the given size, saved at quality 95; the JPEG default lets the
    // thumbnail tests compare a thumbnail's centre pixel with the colour within a small distance.
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image.save(path, format, 95);
}

bool writeText(const QString &path, const QByteArray &text = "not a picture\n")
{
    QFile file(path);
    // True only when the file opens and every byte is written; an empty QByteArray gives a
    // zero-byte file, which the drop test uses as an empty picture.
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// Runs statements on the catalogue of the data folder through a connection of its own.
bool editCatalogue(const QStringList &statements)
{
    // Starts as true and turns false on the first failed open or statement; after that, later
    // statements are skipped by the short-circuit.
    bool ok = true;
    {
        // A named connection of its own, so the edits do not go through the program's global
        // connection while the composer later reads the same catalogue file.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("catalogue-edit"));
        db.setDatabaseName(KorvexGlobals::SqlDbHost);
        ok = db.open();
        for (const QString &statement : statements) {
            QSqlQuery query(db);
            // When the open failed, ok is already false and exec is never called, so one failure
            // is reported once and no statement runs on a closed connection.
            if (ok && !query.exec(statement)) {
                qWarning("%s: %s", qPrintable(statement), qPrintable(query.lastError().text()));
                ok = false;
            }
        }
        // The block ends here so that db is destroyed before removeDatabase; Qt requires that no
        // QSqlDatabase copy of a connection is alive when it is removed.
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("catalogue-edit"));
    return ok;
}

void choose(QComboBox *combo, const QString &text)
{
    // setCurrentIndex alone does not emit activated, which Qt emits only for user choices; the
    // composer's reaction is triggered by invoking the QString overload directly, as a user pick
    // would.
    combo->setCurrentIndex(combo->findText(text));
    QMetaObject::invokeMethod(combo, "activated", Qt::DirectConnection, Q_ARG(QString, text));
}

QString newFolder(const QString &parent, const QString &name)
{
    const QString path = parent + QLatin1Char('/') + name;
    // mkpath also creates missing parents and succeeds on a folder that already exists; the result
    // is not checked, and a failure shows up later as an empty listing.
    QDir().mkpath(path);
    return path;
}

// The prints of an order at the laboratory, each as the laboratory's FTP server holds it.
QList<QImage> sentPrints(const EngineFixture &fixture, const EngineFixture::LabOrder &order)
{
    // Only rows of type 2, the type the composer gives its print rows (see addingInCropMode), are
    // loaded; each image comes from the simulator's local copy of the FTP file named by idFile,
    // and an unreadable file becomes a null QImage.
    QList<QImage> sent;
    for (const EngineFixture::LabRow &row : order.rows) {
        if (row.tipoRiga == 2)
            sent << QImage(fixture.ftpLocalPath(row.idFile));
    }
    return sent;
}

} // namespace

// Drives the real composer dialog through its widgets and public methods. init and cleanup give
// each test function a fresh fixture, upload queue and answerer for modal boxes, so that no
// catalogue, order file or queued answer outlives a test.
class TestPrintComposer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void formAtStart();
    void textColoursFromTheFirstPaint();
    void browserFilter_data();
    void browserFilter();
    void typedPath_data();
    void typedPath();
    void thumbnailsCarryTheirFile();
    void thumbnailsAcrossFolderSwitches();
    void folderShownAgainGetsItsThumbnails();
    void filesInViewAreReadFirst_data();
    void filesInViewAreReadFirst();
    void folderEnteredWhileTheFolderLeftIsListedShowsEveryFile();
    void thumbnailTooltipShowsNamesAsText();
    void closingMidBatchIsClean();
    void tabFollowsThePage();

    void defaults_data();
    void defaults();
    void defaultsOnAnEmptyCatalogue();

    void cropArea_data();
    void cropArea();
    void addingInCropMode();
    void drop_data();
    void drop();
    void addAllAndSelected();
    void addAllRowsOfMixedPhotos();
    void photosTheSendCannotTakeAsTheyAreAreMarked();
    void photoBeyondTheLimitsFittedInTheEditorIsSentOnce();
    void theSendsAdviceLeadsToTheOrderSentOnce();

    void closingQuestion_data();
    void closingQuestion();
    void avantiWithADeletedFile();
    void saveWithoutUser();
    void savedFields();
    void uploadState_data();
    void uploadState();
    void failedWrite();
    void saveWhileTheQueueSendsIt();
    void orderGoneMeanwhile_data();
    void orderGoneMeanwhile();
    void addAllAndSendReachesTheLaboratory();
    void unsendablePrintsAskFirst_data();
    void unsendablePrintsAskFirst();
    void unsendablePrintSavedThenSentIsToldWhy();

private:
    // Shows a composer for the given order (a default-constructed one for a new order), keeps it
    // in m_composer and returns once the order's rows have been filled in.
    Composer *open(OrdiniLocal::OrdineLocal ordine = OrdiniLocal::OrdineLocal());
    // Creates, if needed, a subfolder of the fixture's files folder and returns its path; the
    // tests write their photos there.
    QString folder(const QString &name) { return newFolder(m_fixture->filesFolder(), name); }
    // Waits, up to a minute for each check, until the browser shows exactly that folder and then
    // exactly count entries.
    void waitForFolder(Composer *composer, const QString &path, int count);
    // The photos of a new folder dropped on the composer's print list in the order of their names,
    // each looked at: `good` whole JPEGs (buona-NN.jpg) and `cut` PNGs of 600x400 cut in half
    // (tagliata-NN.png), whose headers read and whose data do not.
    void addReadableAndCutPhotos(Composer *composer, const QString &name, int good, int cut);

    // The test environment of one test function; init creates it and cleanup destroys it last,
    // after the queue and composer that use its catalogue and folders.
    std::unique_ptr<EngineFixture> m_fixture;
    // Answers the modal boxes that the code under test opens, in the order the answers were
    // queued, and records each box it sees.
    std::unique_ptr<ModalAnswerer> m_answerer;
    // Owned here so that cleanup can close the composer even when a test ends early on a failed
    // check.
    std::unique_ptr<Composer> m_composer;
};

void TestPrintComposer::initTestCase()
{
    // Registers the compiled resources, among them the placeholder icon under :/Resource that
    // thumbnailsCarryTheirFile compares with.
    Q_INIT_RESOURCE(application);
    // Needed to carry QList<QFileInfo> in queued signals and QVariant arguments under that spelled
    // name.
    qRegisterMetaType<QList<QFileInfo>>("QList<QFileInfo>");
}

void TestPrintComposer::init()
{
    // A new fixture for every test function; if it is not valid, the test stops here with the
    // fixture's own error text.
    m_fixture = std::make_unique<EngineFixture>();
    QVERIFY2(m_fixture->isValid(), qPrintable(m_fixture->errorString()));
    // The composer and the queue tests reach the upload queue through this global, so each test
    // gets a queue of its own; cleanup deletes it and clears the pointer.
    KorvexGlobals::ordineUpload = new OrdineUpload(nullptr);
    m_answerer = std::make_unique<ModalAnswerer>();
}

void TestPrintComposer::cleanup()
{
    // The answers and openers not used yet capture the finished test function's locals: they
    // go before anything below runs the event loop.
    if (m_answerer)
        m_answerer->forgetAnswers();
    // Sets back the opener of kind 2 that theSendsAdviceLeadsToTheOrderSentOnce installs; its
    // lambda captures that test's locals by reference and must not be called afterwards.
    OrdineUploadDialog::setComposerOpener(2, nullptr);
    if (m_composer)
        m_composer->setResult(0);
    m_composer.reset();
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    // A queue that is still working is asked to stop, and cleanup waits up to 20 seconds for
    // stopProcessingQueue before deleting it, so its worker is no longer busy when the queue
    // object goes away.
    if (queue && queue->processingUploads()) {
        QSignalSpy stopped(queue, &OrdineUpload::stopProcessingQueue);
        queue->terminateUpload();
        stopped.wait(20000);
    }
    delete queue;
    KorvexGlobals::ordineUpload = nullptr;
    m_answerer.reset();
    // Dropped after the queue and the composer, which still use its folders and catalogue until
    // they are gone.
    m_fixture.reset();
    // The next test has a catalogue of its own.
    KorvexGlobals::db.close();
    // Assigning an empty QSqlDatabase releases the global's handle on the connection, so the next
    // test does not start on this test's catalogue.
    KorvexGlobals::db = QSqlDatabase();
}

Composer *TestPrintComposer::open(OrdiniLocal::OrdineLocal ordine)
{
    // The order is passed by value into the composer; the test keeps its own copy to compare with
    // what is written later.
    m_composer = std::make_unique<Composer>(ordine, nullptr);
    m_composer->show();
    // The rows of the order come from a timer that the composer starts when it is made: one
    // started now, as short, fires after it.
    bool filled = false;
    // Qt fires timers that are due in the order they were started, so this 1 ms timer, started
    // after the composer's own, fires after the composer has filled in the order's rows; the
    // timer's context object stops the lambda if the composer is deleted first.
    QTimer::singleShot(1, m_composer.get(), [&filled] { filled = true; });
    // When the flag is not set within a minute only a warning is printed; the test goes on, and
    // its checks are what fail.
    if (!QTest::qWaitFor([&filled] { return filled; }, 60000))
        qWarning("the composer's form was not filled");
    return m_composer.get();
}

void TestPrintComposer::waitForFolder(Composer *composer, const QString &path, int count)
{
    // The folder is checked first: a count taken while the previous folder is still the root could
    // match by chance.
    QTRY_COMPARE_WITH_TIMEOUT(shownFolder(composer), path, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(shownNames(composer).size(), count, 60000);
}

// ---------------------------------------------------------------------------------------------
// Form and browser

void TestPrintComposer::formAtStart()
{
    // Without a logged-in user: the upload button is then expected to be disabled.
    m_fixture->logout();
    Composer *composer = open();
    QCOMPARE(composer->windowTitle(), QStringLiteral("Invio Stampe Fotografiche"));
    QCOMPARE(child<QStackedWidget>(composer, "pages")->currentIndex(), 0);
    QVERIFY(child<QToolButton>(composer, "toolButtonAvanti")->isVisible());
    // Avanti is visible but disabled while the order has no prints (the drop test checks that it
    // turns on once rows > 0).
    QVERIFY(!child<QToolButton>(composer, "toolButtonAvanti")->isEnabled());
    QVERIFY(!child<QToolButton>(composer, "toolButtonSalva")->isVisible());
    QVERIFY(!child<QToolButton>(composer, "toolButtonUpload")->isEnabled());
    QVERIFY(!child<QToolButton>(composer, "toolButtonAddSelected")->isEnabled());
    QVERIFY(!child<QToolButton>(composer, "toolButtonRemoveInvalid")->isVisible());
    QCOMPARE(child<QLabel>(composer, "labelSelectedFiles")->text(), QStringLiteral("Stampe da inviare (0)"));
    QComboBox *fit = child<QComboBox>(composer, "defaultTransformationType");
    QCOMPARE(fit->count(), 2);
    QCOMPARE(fit->itemText(0), QStringLiteral("Adatta"));
    // The fit combo offers two items with Adatta first, yet the composer starts in Ritaglia (crop)
    // mode.
    QCOMPARE(fit->currentText(), QStringLiteral("Ritaglia"));
    // The seed catalogue's first paper by name, and its first format by name.
    QCOMPARE(child<QComboBox>(composer, "defaultCarta")->currentText(), QStringLiteral("Lucida"));
    QVERIFY(child<QComboBox>(composer, "defaultFormato")->count() > 0);
    // No desktop folder in the test home: the home folder is shown.
    QTRY_COMPARE(shownFolder(composer), QDir::homePath());
    // The filter field shows its hint as real text while it has no focus; browserFilter checks
    // that this hint does not act as a filter.
    QCOMPARE(child<QLineEdit>(composer, "lineEditFiltra")->text(), QStringLiteral("Filtra file ..."));
    // Opening the composer must not raise any message box.
    QCOMPARE(m_answerer->count(), 0);
}

void TestPrintComposer::textColoursFromTheFirstPaint()
{
    Composer *composer = open();
    // A fixed size, so that the screenshot saved below always has the same layout.
    composer->resize(1100, 720);
    QVERIFY(QTest::qWaitForWindowExposed(composer));
    const struct {
        const char *name;
        QPalette::ColorRole role;
        QColor colour;
    } texts[] = {
        {"labelSelectedFiles", QPalette::WindowText, QColor(170, 0, 0)},
        {"labelDimTotale", QPalette::WindowText, QColor(0, 85, 127)},
        {"label_9", QPalette::WindowText, QColor(0, 85, 127)},
        {"label_10", QPalette::WindowText, QColor(0, 85, 127)},
        {"label_2", QPalette::WindowText, QColor(0, 85, 127)},
        {"labelTopDescription", QPalette::WindowText, QColor(0, 0, 111)},
        {"lineEditFiltra", QPalette::Text, QColor(125, 145, 145)},
    };
    for (const auto &text : texts) {
        QWidget *widget = child<QWidget>(composer, text.name);
        // The colour is read from the Active group of the widget's palette, so a colour only
        // present in another group or set later would fail this check.
        QVERIFY2(widget->palette().color(QPalette::Active, text.role) == text.colour,
                 qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(text.name),
                                                        widget->palette().color(QPalette::Active, text.role).name())));
    }
    QCOMPARE(child<QLineEdit>(composer, "lineEditFiltra")->text(), QStringLiteral("Filtra file ..."));
    // As painted: the count of prints is dark red, not black.
    const QImage count = child<QLabel>(composer, "labelSelectedFiles")->grab().toImage();
    // The palette alone does not prove the painting: the label is grabbed and searched for one
    // pixel that is clearly red, with red above 100 and green and blue below 60, a range that
    // holds the expected (170, 0, 0).
    bool red = false;
    for (int y = 0; y < count.height() && !red; ++y) {
        for (int x = 0; x < count.width() && !red; ++x) {
            const QColor pixel = count.pixelColor(x, y);
            red = pixel.red() > 100 && pixel.green() < 60 && pixel.blue() < 60;
        }
    }
    QVERIFY(red);
    saveShot(composer, QStringLiteral("printcomposer-first-page"));
}

void TestPrintComposer::browserFilter_data()
{
    // Each row gives the text put in the filter field and the names the browser must show
    // afterwards, sorted.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("shown");
    const QStringList all{QStringLiteral("IMG_1.jpg"), QStringLiteral("img_2.JPG"), QStringLiteral("photo.png"),
                          QStringLiteral("scan.Tif"), QStringLiteral("zimg.bmp")};
    // The hint text and an empty field must both show all five images; notes.txt and the folder
    // IMG_folder.jpg are never listed.
    QTest::newRow("hint text") << QStringLiteral("Filtra file ...") << all;
    QTest::newRow("empty") << QString() << all;
    // The match is case-insensitive and anywhere in the name: zimg.bmp matches IMG too.
    QTest::newRow("IMG, any case") << QStringLiteral("IMG")
                                   << QStringList{QStringLiteral("IMG_1.jpg"), QStringLiteral("img_2.JPG"),
                                                  QStringLiteral("zimg.bmp")};
    QTest::newRow("*IMG") << QStringLiteral("*IMG")
                          << QStringList{QStringLiteral("IMG_1.jpg"), QStringLiteral("img_2.JPG"),
                                         QStringLiteral("zimg.bmp")};
    // A typed ? stays a wildcard for one character: img_? matches IMG_1.jpg and img_2.JPG and
    // nothing else.
    QTest::newRow("wildcard kept") << QStringLiteral("img_?") << QStringList{QStringLiteral("IMG_1.jpg"),
                                                                               QStringLiteral("img_2.JPG")};
    // notes.txt is not a picture: no match, although its name contains the text.
    QTest::newRow("notes") << QStringLiteral("notes") << QStringList();
    QTest::newRow("no match") << QStringLiteral("xyz") << QStringList();
}

void TestPrintComposer::browserFilter()
{
    QFETCH(QString, text);
    QFETCH(QStringList, shown);
    const QString dir = folder(QStringLiteral("filter"));
    for (const QString &name : {QStringLiteral("IMG_1.jpg"), QStringLiteral("img_2.JPG"), QStringLiteral("photo.png"),
                                QStringLiteral("scan.Tif"), QStringLiteral("zimg.bmp")})
        QVERIFY(writeSolid(dir + QLatin1Char('/') + name, QSize(40, 30), Qt::red, "PNG"));
    QVERIFY(writeText(dir + QStringLiteral("/notes.txt")));
    // A folder named like a JPEG checks that folders are kept out of the file list whatever their
    // name.
    newFolder(dir, QStringLiteral("IMG_folder.jpg"));

    Composer *composer = open();
    composer->setRootPath(dir);
    // Five entries: the five images, without the text file and the folder.
    waitForFolder(composer, dir, 5);
    QLineEdit *filter = child<QLineEdit>(composer, "lineEditFiltra");
    // Giving the field focus makes the composer clear the hint; the text is only set after that
    // has happened.
    filter->setFocus();
    QTRY_VERIFY(filter->text().isEmpty());
    // Once the hint is gone the text is no longer italic; typedPath checks that the italic hint
    // comes back when the filter is reset.
    QVERIFY(!filter->font().italic());
    filter->setText(text);
    QTRY_COMPARE(shownNames(composer), shown);
    QCOMPARE(shownFolder(composer), dir);
}

void TestPrintComposer::typedPath_data()
{
    // A leading @ means the rest is typed as it stands, resolved against the current directory,
    // which the test sets to the files folder.
    QTest::addColumn<QString>("typed");        // relative to the files folder; "@" = as it stands
    QTest::addColumn<QString>("expected");     // folder shown afterwards, relative likewise
    QTest::addColumn<bool>("message");
    QTest::addColumn<bool>("filterKept");
    QTest::newRow("another folder") << QStringLiteral("other") << QStringLiteral("other") << false << false;
    QTest::newRow("the same folder") << QStringLiteral("start") << QStringLiteral("start") << false << true;
    QTest::newRow("relative") << QStringLiteral("@other") << QStringLiteral("other") << false << false;
    // An empty path is read as the current directory, so the files folder itself is expected.
    QTest::newRow("empty: current directory") << QStringLiteral("@") << QStringLiteral("") << false << false;
    // A file or a folder that does not exist leaves the browser where it was, raises one box and
    // keeps the filter.
    QTest::newRow("a file") << QStringLiteral("start/a.png") << QStringLiteral("start") << true << true;
    QTest::newRow("missing") << QStringLiteral("missing") << QStringLiteral("start") << true << true;
}

void TestPrintComposer::typedPath()
{
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    QFETCH(bool, message);
    QFETCH(bool, filterKept);
    const QString base = m_fixture->filesFolder();
    const QString start = folder(QStringLiteral("start"));
    const QString other = folder(QStringLiteral("other"));
    QVERIFY(writeSolid(start + QStringLiteral("/a.png"), QSize(20, 20), Qt::blue, "PNG"));
    QVERIFY(writeSolid(start + QStringLiteral("/b.png"), QSize(20, 20), Qt::blue, "PNG"));
    QVERIFY(writeSolid(other + QStringLiteral("/c.png"), QSize(20, 20), Qt::blue, "PNG"));
    const QString oldCwd = QDir::currentPath();
    // Relative paths are resolved against this folder; the old directory is set back right after
    // the key press.
    QDir::setCurrent(base);

    Composer *composer = open();
    composer->setRootPath(start);
    waitForFolder(composer, start, 2);
    QLineEdit *filter = child<QLineEdit>(composer, "lineEditFiltra");
    filter->setFocus();
    QTRY_VERIFY(filter->text().isEmpty());
    filter->setText(QStringLiteral("a"));
    // The filter a is applied first so that the test can see whether changing the folder resets
    // it.
    QTRY_COMPARE(shownNames(composer), QStringList{QStringLiteral("a.png")});

    QLineEdit *path = child<QLineEdit>(composer, "lineEditCurrentPath");
    // Rows without @ are made absolute under the files folder; rows with @ have the marker taken
    // off and stay relative.
    path->setText(typed.startsWith(QLatin1Char('@')) ? typed.mid(1) : base + QLatin1Char('/') + typed);
    // The refusal box is answered with Ok before Return is pressed, since the box is opened during
    // the key press.
    if (message)
        m_answerer->answer(QMessageBox::Ok);
    QTest::keyClick(path, Qt::Key_Return);
    QDir::setCurrent(oldCwd);

    // An empty expected value stands for the files folder itself, as in the @ row.
    const QString expectedPath = expected.isEmpty() ? base : base + QLatin1Char('/') + expected;
    QTRY_COMPARE(shownFolder(composer), expectedPath);
    QCOMPARE(m_answerer->count(), message ? 1 : 0);
    if (message) {
        QCOMPARE(m_answerer->last().title, QStringLiteral("Esplora risorse"));
        // The refusal names the path as typed, and the text is left in the field instead of being
        // cleared.
        QVERIFY(m_answerer->last().text.contains(path->text()));
        QCOMPARE(path->text().isEmpty(), false);
    }
    // A successful change of folder brings back the hint text in italics; staying put keeps the
    // typed filter.
    QCOMPARE(filter->text(), filterKept ? QStringLiteral("a") : QStringLiteral("Filtra file ..."));
    if (!filterKept)
        QVERIFY(filter->font().italic());
}

void TestPrintComposer::thumbnailsCarryTheirFile()
{
    const QString dir = folder(QStringLiteral("colours"));
    const QString away = folder(QStringLiteral("away"));
    QVERIFY(writeSolid(away + QStringLiteral("/z.png"), QSize(30, 30), Qt::black, "PNG"));
    QList<QColor> colours;
    for (int i = 0; i < 24; ++i) {
        // Hues step by 15 degrees and values by 8 modulo 190 from 60, so no two of the 24 photos
        // share a colour; for example i = 3 gives hue 45 and value 84.
        const QColor colour = QColor::fromHsv((i * 15) % 360, 255, 60 + (i * 8) % 190);
        colours << colour;
        QVERIFY(writeSolid(dir + QStringLiteral("/c%1.jpg").arg(i, 2, 10, QLatin1Char('0')), QSize(900, 700), colour));
    }
    // A cut JPEG and a text file named like one keep the placeholder.
    QByteArray jpeg = TestImages::jpegBytes(TestImages::photoLike(QSize(800, 600)));
    // 300 bytes from the start of a JPEG: the header reads, the data end early, and no thumbnail
    // must be made from it.
    QVERIFY(TestImages::writeFile(dir + QStringLiteral("/truncated.jpg"), jpeg.left(300)));
    QVERIFY(writeText(dir + QStringLiteral("/x.jpg")));

    Composer *composer = open();
    composer->setRootPath(dir);
    // 24 coloured photos, the cut JPEG and the text file make 26 entries.
    waitForFolder(composer, dir, 26);
    // Away and back while the batch runs.
    composer->setRootPath(away);
    composer->setRootPath(dir);
    waitForFolder(composer, dir, 26);
    FileModel *model = files(composer);
    // The cache is static and keyed by absolute path; it must hold exactly the 26 files of this
    // folder, and no batch may still be running.
    QTRY_VERIFY_WITH_TIMEOUT(FileModel::m_images.size() == 26 && !model->isLoadingThumbs(), 60000);

    const QImage placeholder = QIcon(QStringLiteral(":/Resource/256x256/photo.png")).pixmap(64, 64).toImage();
    for (int i = 0; i < colours.size(); ++i) {
        const QString path = dir + QStringLiteral("/c%1.jpg").arg(i, 2, 10, QLatin1Char('0'));
        const QImage thumb = FileModel::m_images.value(path);
        QVERIFY2(!thumb.isNull(), qPrintable(path));
        // The centre pixel of the cached thumbnail and of the icon the model gives the view must
        // both be within 12 of the file's own colour.
        QVERIFY2(TestImages::colourDistance(thumb.pixel(thumb.width() / 2, thumb.height() / 2), colours.at(i).rgb()) < 12,
                 qPrintable(path));
        const QIcon icon = model->data(model->index(path, 0), Qt::DecorationRole).value<QIcon>();
        const QImage shown = icon.pixmap(64, 64).toImage();
        QVERIFY(TestImages::colourDistance(shown.pixel(shown.width() / 2, shown.height() / 2), colours.at(i).rgb()) < 12);
    }
    for (const QString &bad : {QStringLiteral("truncated.jpg"), QStringLiteral("x.jpg")}) {
        const QString path = dir + QLatin1Char('/') + bad;
        // A file that cannot be read still gets an entry in the cache, holding a null image, and
        // the view shows the resource placeholder at 64 x 64.
        QVERIFY2(FileModel::m_images.contains(path) && FileModel::m_images.value(path).isNull(), qPrintable(bad));
        const QImage shown = model->data(model->index(path, 0), Qt::DecorationRole).value<QIcon>().pixmap(64, 64).toImage();
        QCOMPARE(shown, placeholder);
    }
    saveShot(composer, QStringLiteral("printcomposer-browser"));
}

// Two folders whose files have the same names and other colours, left and re-entered many
// times while their batches run: every thumbnail shows its own file.
void TestPrintComposer::thumbnailsAcrossFolderSwitches()
{
    const QString a = folder(QStringLiteral("switch-a"));
    const QString b = folder(QStringLiteral("switch-b"));
    // Hues 170 degrees apart between the folders, stepping 29 degrees per file: p3 is hue 87 in
    // switch-a and 257 in switch-b, so a thumbnail filed under the wrong folder fails the colour
    // check.
    auto colourOf = [](int folderIndex, int i) { return QColor::fromHsv((i * 29 + folderIndex * 170) % 360, 255, 200); };
    for (int i = 0; i < 16; ++i) {
        QVERIFY(writeSolid(QStringLiteral("%1/p%2.jpg").arg(a).arg(i), QSize(1200, 900), colourOf(0, i)));
        QVERIFY(writeSolid(QStringLiteral("%1/p%2.jpg").arg(b).arg(i), QSize(1200, 900), colourOf(1, i)));
    }
    Composer *composer = open();
    // Twelve switches, starting on switch-a for round 0, with pauses of (round * 7) % 40 ms, such
    // as 0, 7 and 14 ms and, for round 6, 2 ms, so that switches land at different points of the
    // running batches.
    for (int round = 0; round < 12; ++round) {
        composer->setRootPath(round % 2 ? b : a);
        QTest::qWait((round * 7) % 40);
    }
    composer->setRootPath(b);
    waitForFolder(composer, b, 16);
    // Only the last folder's 16 thumbnails may be left in the cache once loading stops.
    QTRY_VERIFY_WITH_TIMEOUT(FileModel::m_images.size() == 16 && !files(composer)->isLoadingThumbs(), 60000);
    for (auto it = FileModel::m_images.constBegin(); it != FileModel::m_images.constEnd(); ++it) {
        QVERIFY2(it.key().startsWith(b + QLatin1Char('/')), qPrintable(it.key()));
        // The file number comes from the name: p12.jpg gives completeBaseName p12, and mid(1)
        // gives 12.
        const int i = QFileInfo(it.key()).completeBaseName().mid(1).toInt();
        const QImage &thumb = it.value();
        QVERIFY2(!thumb.isNull(), qPrintable(it.key()));
        QVERIFY2(TestImages::colourDistance(thumb.pixel(thumb.width() / 2, thumb.height() / 2), colourOf(1, i).rgb()) < 12,
                 qPrintable(it.key()));
    }
}

// A folder shown again after another, with no batch running any more, has its thumbnails
// read again (the cache holds one folder's).
void TestPrintComposer::folderShownAgainGetsItsThumbnails()
{
    const QString a = folder(QStringLiteral("again-a"));
    const QString b = folder(QStringLiteral("again-b"));
    for (int i = 0; i < 6; ++i) {
        QVERIFY(writeSolid(QStringLiteral("%1/p%2.jpg").arg(a).arg(i), QSize(800, 600), Qt::red));
        QVERIFY(writeSolid(QStringLiteral("%1/q%2.jpg").arg(b).arg(i), QSize(800, 600), Qt::blue));
    }
    Composer *composer = open();
    // Entering switch a for the second time comes after b's batch has finished; its thumbnails
    // must still be read again, since the cache then holds only b's.
    for (const QString &dir : {a, b, a}) {
        composer->setRootPath(dir);
        waitForFolder(composer, dir, 6);
        FileModel *model = files(composer);
        // After each change of folder the cache must hold the six thumbnails of the folder shown,
        // none of them null.
        QTRY_VERIFY_WITH_TIMEOUT(FileModel::m_images.size() == 6 && !model->isLoadingThumbs(), 60000);
        for (auto it = FileModel::m_images.constBegin(); it != FileModel::m_images.constEnd(); ++it)
            QVERIFY2(it.key().startsWith(dir + QLatin1Char('/')) && !it.value().isNull(), qPrintable(it.key()));
    }
}

// Opening a folder reads the thumbnails of the files in view before any other file of the
// folder, and reads each file once: the files in view are worked out once the folder is in
// order, with all the columns the view shows, and no batch of the whole folder runs ahead of
// them or cancels them with its reads half done. A read is an open of the file, as the system
// reports it.
void TestPrintComposer::filesInViewAreReadFirst_data()
{
    QTest::addColumn<bool>("fromABusyFolder");
    QTest::newRow("from an empty folder") << false;
    QTest::newRow("from a folder whose batch runs") << true;
}

void TestPrintComposer::filesInViewAreReadFirst()
{
    QFETCH(bool, fromABusyFolder);
    const QString before = folder(QStringLiteral("before"));
    const QString dir = folder(QStringLiteral("many"));
    // Names whose listing order is not their sorted order, so that the first rows listed are
    // not the first rows shown.
    const int count = 48;
    const QByteArray jpeg = TestImages::jpegBytes(TestImages::photoLike(QSize(1600, 1200)));
    for (int i = 0; i < count; ++i)
        QVERIFY(TestImages::writeFile(QStringLiteral("%1/p%2.jpg").arg(dir).arg((i * 37) % count, 2, 10, QLatin1Char('0')), jpeg));
    // For the busy case, 192 names in before, all hard links to one file, keep a batch running
    // when the folder is left.
    const int busy = fromABusyFolder ? 4 * count : 0;
    const QString first = before + QStringLiteral("/b0.jpg");
    for (int i = 0; i < busy; ++i) {
        // Only the first file is written; the others are links to it, which is quick and takes no
        // more disk space.
        QVERIFY(i > 0 ? ::link(QFile::encodeName(first).constData(), QFile::encodeName(before + QStringLiteral("/b%1.jpg").arg(i)).constData()) == 0
                      : TestImages::writeFile(first, jpeg));
    }
    // Non-blocking, so that the read loop below ends when no events are left instead of waiting.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    const auto closeWatch = qScopeGuard([watch] { ::close(watch); });
    // Only opens of files inside many are recorded, from here on; opens in before are not watched.
    QVERIFY(inotify_add_watch(watch, QFile::encodeName(dir).constData(), IN_OPEN) >= 0);

    Composer *composer = open();
    QListView *view = child<QListView>(composer, "listViewFileSelection");
    // The view must be shown before the files in view can be worked out from visual rectangles.
    QVERIFY(QTest::qWaitForWindowExposed(composer));
    composer->setRootPath(before);
    waitForFolder(composer, before, busy);
    // Left as soon as its reads have begun.
    if (busy > 0)
        QTRY_VERIFY_WITH_TIMEOUT(!FileModel::m_images.isEmpty(), 60000);
    // The folder is put in order in a later turn of the event loop than the one that took its
    // listing in (on a large folder each is long work): a timer that fires on every turn ticks
    // between the two.
    int turns = 0;
    int turnsAtListing = -1;
    int turnsAtOrder = -1;
    // A zero-interval timer ticks once on each pass of the event loop, so turns counts the passes
    // between the two signals below.
    QTimer everyTurn;
    everyTurn.setInterval(0);
    connect(&everyTurn, &QTimer::timeout, [&turns] { ++turns; });
    everyTurn.start();
    composer->setRootPath(dir);
    // The folder's own model, which takes the listing in at a later turn.
    FileModel *model = files(composer);
    connect(model, &QFileSystemModel::directoryLoaded, &everyTurn, [&](const QString &path) {
        if (QDir(path) == QDir(dir))
            turnsAtListing = turns;
    });
    connect(model, &FileModel::folderListed, &everyTurn, [&](const QString &path) {
        if (QDir(path) == QDir(dir))
            turnsAtOrder = turns;
    });
    waitForFolder(composer, dir, count);
    QTRY_VERIFY_WITH_TIMEOUT(FileModel::m_images.size() == count && !model->isLoadingThumbs(), 60000);
    everyTurn.stop();
    QVERIFY(turnsAtListing >= 0);
    // Putting the folder in order must come at a later tick than taking in its listing; the two
    // values are printed when this fails.
    QVERIFY2(turnsAtOrder > turnsAtListing, qPrintable(QStringLiteral("%1 %2").arg(turnsAtListing).arg(turnsAtOrder)));

    QStringList inView;
    const QModelIndex root = view->rootIndex();
    for (int row = 0; row < model->rowCount(root); ++row) {
        const QModelIndex index = model->index(row, 0, root);
        // A row counts as in view when its rectangle meets the viewport, partly shown rows
        // included.
        if (view->visualRect(index).intersects(view->viewport()->rect()))
            inView << model->fileName(index);
    }
    // The view must show some but not all 48 files, otherwise the order of reads would prove
    // nothing.
    QVERIFY(!inView.isEmpty() && inView.size() < count);
    QStringList opened;
    alignas(inotify_event) char buffer[64 * 1024];
    // read returns -1 with EAGAIN once the queue is empty, which ends the loop; events may be
    // spread over several reads.
    for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (char *at = buffer; at < buffer + got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(at);
            if (event->len > 0)
                opened << QFile::decodeName(event->name);
            // Each event is the fixed header followed by len bytes of name, padding included, so
            // this steps to the next event; an event with len 0 concerns the watched folder itself
            // and is skipped above.
            at += sizeof(inotify_event) + event->len;
        }
    }
    // The first opens, as many as there are files in view, compared as sets: the files in view are
    // read first, in any order among themselves.
    QStringList readFirst = opened.mid(0, inView.size());
    readFirst.sort();
    inView.sort();
    QCOMPARE(readFirst, inView);
    QStringList once = opened;
    once.removeDuplicates();
    // No file is opened twice, and each of the 48 is opened.
    QCOMPARE(opened.size(), once.size());
    QCOMPARE(opened.size(), count);
}

// A folder entered from the folder shown, once the listing of the folder left has been read
// from the disk but before the window has taken it in, and changed in between (photos copied
// into it): the browser shows the folder entered with all its photos, and one copied later
// too. Many rounds: the listing left behind must never take the folder shown away.
void TestPrintComposer::folderEnteredWhileTheFolderLeftIsListedShowsEveryFile()
{
    Composer *composer = open();
    for (int round = 0; round < 10; ++round) {
        const QString parent = folder(QStringLiteral("rullino-%1").arg(round));
        const QString dir = newFolder(parent, QStringLiteral("copiate"));
        // The subfolder copiate is made before the parent is shown, so the parent's listing
        // includes it while it is still empty.
        QVERIFY(setFolderTimeBack(dir));
        FolderReads reads(parent);
        QVERIFY(reads.isValid());
        composer->setRootPath(parent);
        // The reads helper must report that the parent's listing has been read before any photo is
        // written, which places the writes between the read and the window taking the listing in.
        QVERIFY(reads.waitForRead(60000));
        for (int i = 1; i <= 4; ++i)
            QVERIFY(writeSolid(dir + QStringLiteral("/foto-%1.jpg").arg(i), QSize(60, 40), Qt::red));
        composer->setRootPath(dir);
        waitForFolder(composer, dir, 4);
        // QVERIFY and QCOMPARE return only from the function they are written in, so a failure
        // inside waitForFolder has to be checked for here before the next round.
        if (QTest::currentTestFailed())
            return;
        // A file written once the folder is shown must appear too: five entries.
        QVERIFY(writeSolid(dir + QStringLiteral("/foto-5.jpg"), QSize(60, 40), Qt::blue));
        waitForFolder(composer, dir, 5);
        if (QTest::currentTestFailed())
            return;
    }
}

void TestPrintComposer::thumbnailTooltipShowsNamesAsText()
{
    // A folder name with characters that HTML treats as markup; the tooltip must show them escaped
    // as text.
    const QString dir = folder(QStringLiteral("a<b>&c"));
    // The %2 in the name must come through as written, as it would not if the name went through a
    // further QString::arg.
    const QString name = QStringLiteral("a%2<b>.jpg");
    QVERIFY(writeSolid(dir + QLatin1Char('/') + name, QSize(20, 20), Qt::green));
    Composer *composer = open();
    composer->setRootPath(dir);
    waitForFolder(composer, dir, 1);
    FileModel *model = files(composer);
    const QModelIndex index = model->index(dir + QLatin1Char('/') + name, 0);
    const QString tip = model->data(index, Qt::ToolTipRole).toString();
    QVERIFY2(tip.contains(QStringLiteral(": a%2&lt;b&gt;.jpg<br />")), qPrintable(tip));
    // The path in the tooltip is escaped too: &lt; and &gt; for the brackets and &amp; for the
    // ampersand.
    QVERIFY2(tip.contains(QStringLiteral("a&lt;b&gt;&amp;c/a%2&lt;b&gt;.jpg")), qPrintable(tip));
    const quint64 size = quint64(QFileInfo(dir + QLatin1Char('/') + name).size());
    // The tooltip ends with the size as the program's own fileSizeToString formats it.
    QVERIFY2(tip.endsWith(QStringLiteral("</i>: ") + KorvexGlobals::fileSizeToString(size)), qPrintable(tip));
    // The size column gives the same tooltip as the name column.
    QCOMPARE(model->data(model->index(index.row(), 1, index.parent()), Qt::ToolTipRole).toString(), tip);

    QFile::remove(dir + QLatin1Char('/') + name);
    // The same index asked again after the file is removed gives the missing-file text and -- in
    // place of the size.
    const QString gone = model->data(index, Qt::ToolTipRole).toString();
    QVERIFY2(gone.startsWith(QStringLiteral("<h4>Il file non esiste, fai doppio click per sostituirlo</h4>")), qPrintable(gone));
    QVERIFY(gone.endsWith(QStringLiteral(": --")));
}

void TestPrintComposer::closingMidBatchIsClean()
{
    // A PNG is decoded whole: many of them keep the pool busy for a while.
    const QString dir = folder(QStringLiteral("big"));
    const QString first = dir + QStringLiteral("/p0.png");
    // One PNG of 2400 x 1600 and 79 hard links to it make 80 files that each take a full decode.
    QVERIFY(TestImages::photoLike(QSize(2400, 1600)).save(first));
    for (int i = 1; i < 80; ++i)
        QVERIFY(::link(QFile::encodeName(first).constData(), QFile::encodeName(dir + QStringLiteral("/p%1.png").arg(i)).constData()) == 0);
    // Closed while the batch runs, the composer goes cleanly. (That it waits only for the jobs
    // already running, not for the whole batch, is a matter of time that a busy machine cannot
    // tell apart: not checked.)
    for (int round = 0; round < 3; ++round) {
        Composer *composer = open();
        composer->setRootPath(dir);
        // The composer is destroyed only once its batch is seen running, three times over.
        QTRY_VERIFY_WITH_TIMEOUT(files(composer)->isLoadingThumbs(), 60000);
        m_composer.reset();
    }
    // A short pass of the event loop lets anything queued by the destroyed composers run while the
    // test function is still going.
    QTest::qWait(50);
}

// ---------------------------------------------------------------------------------------------
// Default print settings

void TestPrintComposer::defaults_data()
{
    QTest::addColumn<QString>("paperBefore");
    QTest::addColumn<QString>("formatBefore");
    QTest::addColumn<QString>("paper");
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("idStampa");
    // The catalogue of defaults below has paper A with F1 and F2, and paper B with F2, F3 and a
    // second F2 (format 4); each row chooses paper and format, then another paper, and gives the
    // product id expected for a dropped photo.
    QTest::newRow("A/F1, B: first of B") << "A" << "F1" << "B" << "F2" << 3;
    QTest::newRow("A/F2, B: F2 kept") << "A" << "F2" << "B" << "F2" << 3;
    // B then A: F3 is not offered on A, so the first of A's formats by name, F1, is taken: product
    // 1.
    QTest::newRow("B/F3, A: first of A") << "B" << "F3" << "A" << "F1" << 1;
    QTest::newRow("B/F2, A: F2 kept") << "B" << "F2" << "A" << "F2" << 2;
    QTest::newRow("A/F2, A again") << "A" << "F2" << "A" << "F2" << 2;
    // Two formats named F2: the lower id is the one used, whichever item is current.
    QTest::newRow("twin name") << "B" << "F2" << "B" << "F2" << 3;
}

void TestPrintComposer::defaults()
{
    QFETCH(QString, paperBefore);
    QFETCH(QString, formatBefore);
    QFETCH(QString, paper);
    QFETCH(QString, format);
    QFETCH(int, idStampa);
    // The seed products are replaced with a small catalogue whose columns, as the rows show, are
    // id, code, format, paper, then descriptions and price.
    QVERIFY(editCatalogue({
        QStringLiteral("DELETE FROM stampe"), QStringLiteral("DELETE FROM formati"), QStringLiteral("DELETE FROM carte"),
        QStringLiteral("INSERT INTO carte VALUES (1, 'CA', 'A')"), QStringLiteral("INSERT INTO carte VALUES (2, 'CB', 'B')"),
        QStringLiteral("INSERT INTO formati VALUES (1, 'F1', 'F1', 1200, 1800, 300)"),
        QStringLiteral("INSERT INTO formati VALUES (2, 'F2', 'F2', 1500, 1000, 300)"),
        QStringLiteral("INSERT INTO formati VALUES (3, 'F3', 'F3', 1000, 1000, 300)"),
        QStringLiteral("INSERT INTO formati VALUES (4, 'F2B', 'F2', 900, 600, 300)"),
        QStringLiteral("INSERT INTO stampe VALUES (1, 'S1', 1, 1, 'F1 A', 'F1 su A', 1.0)"),
        QStringLiteral("INSERT INTO stampe VALUES (2, 'S2', 2, 1, 'F2 A', 'F2 su A', 2.0)"),
        QStringLiteral("INSERT INTO stampe VALUES (3, 'S3', 2, 2, 'F2 B', 'F2 su B', 3.0)"),
        QStringLiteral("INSERT INTO stampe VALUES (4, 'S4', 3, 2, 'F3 B', 'F3 su B', 4.0)"),
        QStringLiteral("INSERT INTO stampe VALUES (5, 'S5', 4, 2, 'F2bis B', 'F2 bis su B', 5.0)"),
    }));
    const QString image = m_fixture->photo(QStringLiteral("d.jpg"), QSize(600, 400));

    Composer *composer = open();
    QComboBox *carta = child<QComboBox>(composer, "defaultCarta");
    QComboBox *formato = child<QComboBox>(composer, "defaultFormato");
    // At start the first paper by name, A, and its first format by name, F1, are the defaults.
    QCOMPARE(carta->currentText(), QStringLiteral("A"));
    QCOMPARE(formato->currentText(), QStringLiteral("F1"));
    choose(carta, paperBefore);
    if (QTest::currentDataTag() == QByteArray("twin name")) {
        // B offers F2 twice (ids 2 and 4): pick the second item of that name.
        QCOMPARE(formato->count(), 3);
        // findText gives the first F2; the item after it is the second F2, format 4.
        formato->setCurrentIndex(formato->findText(QStringLiteral("F2")) + 1);
        // Emitted directly for the same reason as in choose.
        QMetaObject::invokeMethod(formato, "activated", Qt::DirectConnection, Q_ARG(QString, QStringLiteral("F2")));
    } else {
        choose(formato, formatBefore);
    }
    QCOMPARE(formato->currentText(), formatBefore);
    if (QTest::currentDataTag() != QByteArray("twin name"))
        choose(carta, paper);
    QCOMPARE(carta->currentText(), paper);
    QCOMPARE(formato->currentText(), format);

    composer->dropFromFileSystem({QFileInfo(image)});
    QCOMPARE(m_answerer->count(), 0);
    QCOMPARE(prints(composer)->rowCount(), 1);
    // The product written into the row must be the one found for the chosen paper and format: for
    // the row A/F1 then B it is S3, F2 on B.
    const OrdiniLocal::OrdineRigaStampaLocal riga = prints(composer)->stampe().constFirst();
    QCOMPARE(riga.IdStampa, idStampa);
    QCOMPARE(riga.Codice, QStringLiteral("S%1").arg(idStampa));
    QCOMPARE(riga.CartaDesc, paper);
    QCOMPARE(riga.FormatoDesc, format);

    // Changing the defaults leaves the prints in the list as they are.
    choose(carta, paper == QLatin1String("A") ? QStringLiteral("B") : QStringLiteral("A"));
    QCOMPARE(prints(composer)->stampe().constFirst().IdStampa, idStampa);
}

void TestPrintComposer::defaultsOnAnEmptyCatalogue()
{
    // With no products, the composer has no papers or formats to offer.
    QVERIFY(editCatalogue({QStringLiteral("DELETE FROM stampe")}));
    const QString a = m_fixture->photo(QStringLiteral("e1.jpg"), QSize(300, 200));
    const QString b = m_fixture->photo(QStringLiteral("e2.jpg"), QSize(300, 200));
    Composer *composer = open();
    QCOMPARE(child<QComboBox>(composer, "defaultCarta")->count(), 0);
    QCOMPARE(child<QComboBox>(composer, "defaultFormato")->count(), 0);
    m_answerer->answer(QMessageBox::Ok);
    m_answerer->answer(QMessageBox::Ok);
    // Each of the two files raises its own box, so both answers are queued before the drop.
    composer->dropFromFileSystem({QFileInfo(a), QFileInfo(b)});
    QCOMPARE(m_answerer->count(), 2);
    QCOMPARE(m_answerer->last().title, QStringLiteral("Selezionare le impostazioni di stampa"));
    // Nothing is added without print settings.
    QCOMPARE(prints(composer)->rowCount(), 0);
}

// ---------------------------------------------------------------------------------------------
// Adding prints

void TestPrintComposer::cropArea_data()
{
    // exif6 writes the photo stored turned with EXIF orientation 6; the size given is the upright
    // one, which the crop must be worked out from.
    QTest::addColumn<QString>("kind");   // "jpeg", "exif6" (stored turned, upright size given), "text"
    QTest::addColumn<QSize>("image");
    QTest::addColumn<int>("idStampa");
    QTest::addColumn<QRectF>("crop");
    // Products added to the catalogue: 101 = 1500 x 1000, 102 = 1000 x 1000, 103 = 2400 x 1800.
    QTest::newRow("landscape on landscape") << "jpeg" << QSize(4000, 3000) << 101 << QRectF(0, 166, 4000, 2667);
    // The print is turned to the portrait photo: 1000 x 1500 on 3000 x 4000 keeps the full height,
    // a width of 2667 and a left edge of 166.
    QTest::newRow("portrait on landscape") << "jpeg" << QSize(3000, 4000) << 101 << QRectF(166, 0, 2667, 4000);
    QTest::newRow("square print") << "jpeg" << QSize(4000, 3000) << 102 << QRectF(500, 0, 3000, 3000);
    // Product 103 is 4:3: on 5184 x 3456 the full height is kept, the width is 3456 * 4 / 3 = 4608
    // and the left edge is (5184 - 4608) / 2 = 288.
    QTest::newRow("camera size") << "jpeg" << QSize(5184, 3456) << 103 << QRectF(288, 0, 4608, 3456);
    QTest::newRow("turned by EXIF") << "exif6" << QSize(3000, 4000) << 101 << QRectF(166, 0, 2667, 4000);
    // A file whose size cannot be read gives an empty rectangle.
    QTest::newRow("size unreadable") << "text" << QSize() << 101 << QRectF(0, 0, 0, 0);
}

void TestPrintComposer::cropArea()
{
    QFETCH(QString, kind);
    QFETCH(QSize, image);
    QFETCH(int, idStampa);
    QFETCH(QRectF, crop);
    // Added to the seed catalogue, on paper 1, with the sizes listed in the data function.
    QVERIFY(editCatalogue({
        QStringLiteral("INSERT INTO formati VALUES (101, 'P1', 'P 1500', 1500, 1000, 300)"),
        QStringLiteral("INSERT INTO formati VALUES (102, 'P2', 'P 1000', 1000, 1000, 300)"),
        QStringLiteral("INSERT INTO formati VALUES (103, 'P3', 'P 2400', 2400, 1800, 300)"),
        QStringLiteral("INSERT INTO stampe VALUES (101, 'S101', 101, 1, 'a', 'a', 1.0)"),
        QStringLiteral("INSERT INTO stampe VALUES (102, 'S102', 102, 1, 'b', 'b', 1.0)"),
        QStringLiteral("INSERT INTO stampe VALUES (103, 'S103', 103, 1, 'c', 'c', 1.0)"),
    }));
    const QString path = m_fixture->filesFolder() + QStringLiteral("/crop.jpg");
    if (kind == QLatin1String("jpeg"))
        QVERIFY(writeSolid(path, image, Qt::gray));
    else if (kind == QLatin1String("exif6"))
        QVERIFY(TestImages::writeJpegTurnedWithOrientation6(path, TestImages::quadrants(image)));
    else
        QVERIFY(writeText(path));

    Composer *composer = open();
    OrdiniLocal::OrdineRigaStampaLocal riga = EngineFixture::printRow(path, idStampa, 2);
    // The crop rectangle is worked out for a row built by the fixture, without going through the
    // print list.
    QCOMPARE(composer->recalculateCropArea(riga), crop);
}

void TestPrintComposer::addingInCropMode()
{
    const QString landscape = folder(QStringLiteral("fit")) + QStringLiteral("/l.jpg");
    QVERIFY(writeSolid(landscape, QSize(2000, 1000), Qt::gray));
    Composer *composer = open();
    // Seed catalogue, first paper and first of its formats by name: 10 x 15 on Lucida, 1181 x 1772.
    QCOMPARE(child<QComboBox>(composer, "defaultFormato")->currentText(), QStringLiteral("10 x 15"));
    // The quantity default must be copied into every row added.
    child<QSpinBox>(composer, "defaultQta")->setValue(3);
    composer->dropFromFileSystem({QFileInfo(landscape)});
    QComboBox *fit = child<QComboBox>(composer, "defaultTransformationType");
    // Item 0, Adatta: the second drop of the same file is added in fit mode.
    fit->setCurrentIndex(0);
    composer->dropFromFileSystem({QFileInfo(landscape)});
    const auto rows = prints(composer)->stampe();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0).FilePath, rows.at(1).FilePath);
    // Type 2 is the crop mode the composer starts in, type 1 the fit mode: a fit row has an empty
    // rectangle.
    QCOMPARE(rows.at(0).Transformation.Type, 2);
    // 1181 x 1772 turned to the landscape image: 1772 x 1181 in 2000 x 1000.
    QCOMPARE(rows.at(0).Transformation.CropRect, QRectF(250, 0, 1500, 1000));
    QCOMPARE(rows.at(1).Transformation.Type, 1);
    QCOMPARE(rows.at(1).Transformation.CropRect, QRectF(0, 0, 0, 0));
    for (const auto &riga : rows) {
        QCOMPARE(riga.Qta, 3);
        // Product 3 is the seed product for 10 x 15 on Lucida, code ST1015L.
        QCOMPARE(riga.IdStampa, 3);
        QCOMPARE(riga.Codice, QStringLiteral("ST1015L"));
        QCOMPARE(riga.FormatoDesc, QStringLiteral("10 x 15"));
        QCOMPARE(riga.CartaDesc, QStringLiteral("Lucida"));
        QCOMPARE(riga.FileSize, QFileInfo(landscape).size());
        QCOMPARE(riga.TipoRiga, 2);
        QVERIFY(!riga.Inviata);
    }
}

void TestPrintComposer::drop_data()
{
    // Each entry is dropped as given, in order; dir drops the whole folder.
    QTest::addColumn<QStringList>("entries");  // names in the drop folder; "dir" = the folder itself
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("warnings");
    QTest::addColumn<QString>("refused");  // the file the warning names
    // The folder gives i1, i2 and i3: the text file, the empty file and the subfolder inside it
    // are passed over without a box.
    QTest::newRow("folder: images, a text, a subfolder") << QStringList{"dir"} << 3 << 0 << "";
    // A bad file given by itself stops the drop: nothing after it is added, so a bad file first
    // gives no rows and a bad file last keeps the two before it.
    QTest::newRow("bad file first") << QStringList{"bad.jpg", "i1.jpg", "i2.png"} << 0 << 1 << "bad.jpg";
    QTest::newRow("bad file last") << QStringList{"i1.jpg", "i2.png", "bad.jpg"} << 2 << 1 << "bad.jpg";
    // The three rows of the folder stay; i1.jpg after the bad file is not added.
    QTest::newRow("folder then bad file") << QStringList{"dir", "bad.jpg", "i1.jpg"} << 3 << 1 << "bad.jpg";
    QTest::newRow("empty file") << QStringList{"i1.jpg", "vuota.jpg"} << 1 << 1 << "vuota.jpg";
    // The same file twice gives two rows; drops are not merged.
    QTest::newRow("same file twice") << QStringList{"i1.jpg", "i1.jpg"} << 2 << 0 << "";
    QTest::newRow("nothing") << QStringList{} << 0 << 0 << "";
}

void TestPrintComposer::drop()
{
    QFETCH(QStringList, entries);
    QFETCH(int, rows);
    QFETCH(int, warnings);
    QFETCH(QString, refused);
    const QString dir = folder(QStringLiteral("drop"));
    QVERIFY(writeSolid(dir + QStringLiteral("/i1.jpg"), QSize(300, 200), Qt::red));
    QVERIFY(writeSolid(dir + QStringLiteral("/i2.png"), QSize(200, 300), Qt::green, "PNG"));
    QVERIFY(writeSolid(dir + QStringLiteral("/i3.bmp"), QSize(200, 200), Qt::blue, "BMP"));
    QVERIFY(writeText(dir + QStringLiteral("/bad.jpg")));
    // A zero-byte JPEG name: its own message says that it is empty, different from the one for an
    // unreadable file.
    QVERIFY(writeText(dir + QStringLiteral("/vuota.jpg"), QByteArray()));
    const QString sub = newFolder(dir, QStringLiteral("sub"));
    QVERIFY(writeSolid(sub + QStringLiteral("/s.jpg"), QSize(100, 100), Qt::red));

    Composer *composer = open();
    QList<QFileInfo> dropped;
    for (const QString &entry : entries)
        dropped << QFileInfo(entry == QLatin1String("dir") ? dir : dir + QLatin1Char('/') + entry);
    for (int i = 0; i < warnings; ++i)
        m_answerer->answer(QMessageBox::Ok);
    composer->dropFromFileSystem(dropped);
    QCOMPARE(m_answerer->count(), warnings);
    if (warnings) {
        QCOMPARE(m_answerer->last().title, QStringLiteral("Errore Inserimento Stampa"));
        // The message names the file with the platform's separators.
        const QString name = QDir::toNativeSeparators(dir + QLatin1Char('/') + refused);
        QCOMPARE(m_answerer->last().text,
                 refused == QLatin1String("vuota.jpg")
                     ? QStringLiteral("Il file %1 è vuoto (0 byte): non è un'immagine da stampare.").arg(name)
                     : QStringLiteral("Formato file non valido, impossibile aprire il file %1").arg(name));
    }
    QCOMPARE(prints(composer)->rowCount(), rows);
    for (const auto &riga : prints(composer)->stampe())
        QVERIFY2(!riga.FilePath.startsWith(sub), qPrintable(riga.FilePath));
    QCOMPARE(child<QLabel>(composer, "labelSelectedFiles")->text(), QStringLiteral("Stampe da inviare (%1)").arg(rows));
    // The total is the print model's sum of file sizes, formatted as the program formats sizes.
    QCOMPARE(child<QLabel>(composer, "labelDimTotale")->text(),
             QStringLiteral("Dimensione totale: %1").arg(KorvexGlobals::fileSizeToString(quint64(prints(composer)->totalFilesSize()))));
    // Avanti is enabled only when the drop left at least one print.
    QCOMPARE(child<QToolButton>(composer, "toolButtonAvanti")->isEnabled(), rows > 0);
}

void TestPrintComposer::addAllAndSelected()
{
    const QString dir = folder(QStringLiteral("all"));
    for (int i = 0; i < 4; ++i)
        QVERIFY(writeSolid(dir + QStringLiteral("/a%1.jpg").arg(i), QSize(300, 200), Qt::red));
    const QString empty = folder(QStringLiteral("empty"));
    Composer *composer = open();
    QToolButton *addAll = child<QToolButton>(composer, "toolButtonAddAll");
    QToolButton *addSelected = child<QToolButton>(composer, "toolButtonAddSelected");

    // The empty folder is shown first, and the view gets 100 ms to settle.
    composer->setRootPath(empty);
    QTRY_COMPARE(shownFolder(composer), empty);
    QTest::qWait(100);
    // Close would ask now if the empty add had marked the order as changed.
    addAll->click();
    QCOMPARE(prints(composer)->rowCount(), 0);

    composer->setRootPath(dir);
    waitForFolder(composer, dir, 4);
    QListView *view = child<QListView>(composer, "listViewFileSelection");
    // Only a2.jpg is selected, as a whole row.
    view->selectionModel()->select(files(composer)->index(dir + QStringLiteral("/a2.jpg"), 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QVERIFY(addSelected->isEnabled());
    addSelected->click();
    QCOMPARE(prints(composer)->rowCount(), 1);
    QCOMPARE(prints(composer)->stampe().constFirst().FilePath, dir + QStringLiteral("/a2.jpg"));
    // Adding all adds all four files, a2 a second time, clears the selection and disables adding
    // the selection.
    addAll->click();
    QCOMPARE(prints(composer)->rowCount(), 5);
    QVERIFY(view->selectionModel()->selectedRows().isEmpty());
    QVERIFY(!addSelected->isEnabled());

    // A right-button double click adds nothing, a left one adds the selection.
    view->selectionModel()->select(files(composer)->index(dir + QStringLiteral("/a0.jpg"), 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const QPoint at = view->visualRect(files(composer)->index(dir + QStringLiteral("/a0.jpg"), 0)).center();
    // A right-button double click adds nothing.
    QTest::mouseDClick(view->viewport(), Qt::RightButton, Qt::NoModifier, at);
    QCOMPARE(prints(composer)->rowCount(), 5);
    // A left-button double click adds the selected row.
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QCOMPARE(prints(composer)->rowCount(), 6);
    saveShot(composer, QStringLiteral("printcomposer-prints"));
}

// "Aggiungi tutti" on a folder of mixed photos gives these rows, field by field: the rows were
// recorded from the one-file-at-a-time add that came before the batch reads its product once.
// Three batches: crop mode with the sizes read from the files, crop mode again with the sizes
// known to the print list, fit mode. The text file named as a picture stops each batch last.
void TestPrintComposer::addAllRowsOfMixedPhotos()
{
    const QString dir = folder(QStringLiteral("mixed"));
    QVERIFY(writeSolid(dir + QStringLiteral("/a-landscape.jpg"), QSize(1200, 900), Qt::red));
    QVERIFY(writeSolid(dir + QStringLiteral("/b-portrait.jpg"), QSize(900, 1200), Qt::green));
    QVERIFY(writeSolid(dir + QStringLiteral("/c-square.png"), QSize(1000, 1000), Qt::blue, "PNG"));
    // Stored turned with orientation 6; its upright size is 800 x 1200.
    QVERIFY(TestImages::writeJpegTurnedWithOrientation6(dir + QStringLiteral("/d-turned.jpg"),
                                                       TestImages::quadrants(QSize(800, 1200))));
    QVERIFY(writeSolid(dir + QStringLiteral("/e-wide.bmp"), QSize(1500, 500), Qt::gray, "BMP"));
    QVERIFY(writeText(dir + QStringLiteral("/z-notes.jpg")));
    const struct {
        const char *name;
        QRectF crop;
    } photos[] = {
        {"a-landscape.jpg", QRectF(0, 50, 1200, 800)},
        {"b-portrait.jpg", QRectF(50, 0, 800, 1200)},
        {"c-square.png", QRectF(167, 0, 666, 1000)},
        {"d-turned.jpg", QRectF(0, 0, 800, 1200)},
        {"e-wide.bmp", QRectF(375, 0, 750, 500)},
    };

    Composer *composer = open();
    child<QSpinBox>(composer, "defaultQta")->setValue(2);
    composer->setRootPath(dir);
    // Six entries: five photos and z-notes.jpg.
    waitForFolder(composer, dir, 6);
    // The browser lists the folder by name once it has sorted it: the text file comes last.
    const auto browserOrder = [composer] {
        QListView *view = child<QListView>(composer, "listViewFileSelection");
        QStringList names;
        for (int row = 0; row < files(composer)->rowCount(view->rootIndex()); ++row)
            names << files(composer)->fileName(files(composer)->index(row, 0, view->rootIndex()));
        return names;
    };
    // The browser's own row order must match the sorted names, so that Aggiungi tutti goes over
    // the files in that order and the text file comes last.
    QTRY_COMPARE(browserOrder(), shownNames(composer));
    QToolButton *addAll = child<QToolButton>(composer, "toolButtonAddAll");
    for (int batch = 0; batch < 3; ++batch) {
        // The sizes the print list keeps from its thumbnails: given here, so that the batch
        // does not depend on when the pool delivers them.
        if (batch == 1) {
            // From batch 1 on, the print model's static map of image sizes is filled in advance
            // from the files themselves.
            for (const auto &photo : photos) {
                const QString path = dir + QLatin1Char('/') + QLatin1String(photo.name);
                PrintModel::fileSizes.insert(path, imageUtility::getImageSize(path));
            }
        }
        // The last batch is added in fit mode.
        if (batch == 2)
            child<QComboBox>(composer, "defaultTransformationType")->setCurrentIndex(0);
        // The text file named as a picture raises one Errore box per batch, after the five photos
        // are added.
        m_answerer->answer(QMessageBox::Ok);
        addAll->click();
        QCOMPARE(m_answerer->count(), batch + 1);
        QCOMPARE(m_answerer->last().title, QStringLiteral("Errore"));
    }

    const auto rows = prints(composer)->stampe();
    // Three batches of five photos; the rows are in batch order and, within a batch, in name
    // order, so row i is photo i % 5 and the first ten are cropped.
    QCOMPARE(rows.size(), 15);
    for (int i = 0; i < rows.size(); ++i) {
        const auto &riga = rows.at(i);
        const auto &photo = photos[i % 5];
        const bool crop = i < 10;
        const QString path = dir + QLatin1Char('/') + QLatin1String(photo.name);
        QCOMPARE(riga.FilePath, path);
        QCOMPARE(riga.FileSize, QFileInfo(path).size());
        QCOMPARE(riga.IdStampa, 3);
        QCOMPARE(riga.Codice, QStringLiteral("ST1015L"));
        QCOMPARE(riga.FormatoDesc, QStringLiteral("10 x 15"));
        QCOMPARE(riga.CartaDesc, QStringLiteral("Lucida"));
        QCOMPARE(riga.Qta, 2);
        QCOMPARE(riga.TipoRiga, 2);
        QCOMPARE(riga.Transformation.Type, crop ? 2 : 1);
        QCOMPARE(riga.Transformation.CropRect, crop ? photo.crop : QRectF(0, 0, 0, 0));
        QVERIFY(!riga.Inviata);
        QVERIFY(riga.WsFileId.isEmpty());
    }
}

// Tab goes over the page as it reads, from the top left to the bottom right: the folder side,
// then the prints with every button above them, then the bottom bar from "Annulla".
void TestPrintComposer::tabFollowsThePage()
{
    OrdiniLocal::OrdineLocal ordine = EngineFixture::order();
    // The order opens with one print, so that the print settings and every print button take focus
    // in the tab round.
    ordine.righeStampa << EngineFixture::printRow(m_fixture->photo(QStringLiteral("t.jpg"), QSize(600, 400)));
    Composer *composer = open(ordine);
    QTRY_COMPARE(prints(composer)->rowCount(), 1);
    // A current print makes the per-print controls enabled, and so reachable by Tab.
    child<QListView>(composer, "listViewFotoPrint")->setCurrentIndex(prints(composer)->index(0, 0));
    composer->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(composer));
    // The round starts from the path field, the top left of the page.
    child<QWidget>(composer, "lineEditCurrentPath")->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(Keyboard::focusName(), QStringLiteral("lineEditCurrentPath"));
    const QStringList expected{
        "lineEditCurrentPath", "toolButtonChangePath", "treeViewDirSelection", "lineEditFiltra", "toolButtonAddAll",
        "toolButtonFileSelectionChangeLayout", "thumbSizeSlider", "listViewFileSelection", "defaultCarta",
        "defaultFormato", "defaultQta", "defaultTransformationType", "toolButtonPhotoEditor",
        "toolButtonSelectedFilesCangeStampaSettings", "toolButtonSelectedFilesSelectAll", "toolButtonRemove",
        "toolButtonRemoveAll", "listViewFotoPrint", "stampaCarta", "stampaFormato", "stampaQta", "toolButtonClose",
        "toolButtonAvanti"};
    // The focus chain in full, from the path field round to Avanti; any widget added, removed or
    // reordered changes this list.
    QCOMPARE(Keyboard::tabRound(), expected);
}

// ---------------------------------------------------------------------------------------------
// Closing and saving

// What the composer shows of a photo when it is added, from the look its thumbnail job takes
// at the file: a JPEG that ends early is marked damaged or incomplete (its thumbnail as read,
// the print made as it reads), a print that needs its photo beyond the image library's limits
// (set low here) is marked with what to do; a sound photo has no mark. Each text in Italian,
// naming the photo, the library's words after it.
void TestPrintComposer::photosTheSendCannotTakeAsTheyAreAreMarked()
{
    // Lowers the image library's limits while this object lives; the expected text names them as
    // 4000 pixels wide and 4000 high.
    const TestImages::LoweredLimits limits;
    const QString dir = folder(QStringLiteral("marks"));
    const QString good = dir + QStringLiteral("/buona.jpg");
    const QString cut = dir + QStringLiteral("/tagliata.jpg");
    const QString strip = dir + QStringLiteral("/striscia.jpg");
    QVERIFY(TestImages::writeJpeg(good, TestImages::quadrants(QSize(2400, 1600))));
    const QByteArray jpeg = TestImages::jpegBytes(TestImages::photoLike(QSize(2400, 1800)));
    // Two thirds of a JPEG's bytes: the header and a part of the data.
    QVERIFY(TestImages::writeFile(cut, jpeg.left(jpeg.size() * 2 / 3)));
    // 6000 x 150 is wider than the lowered limit of 4000 pixels.
    QVERIFY(TestImages::writeJpeg(strip, TestImages::photoLike(QSize(6000, 150))));
    // A camera's photo, whose EXIF thumbnail ends with an end marker of its own, copied only
    // as far as its first 60,000 bytes.
    const QString cameraCut = dir + QStringLiteral("/interrotta.jpg");
    const QImage camera = TestImages::photoLike(QSize(2400, 1600), 5);
    // 60,000 bytes take in the EXIF thumbnail with its own end marker but cut the main data; the
    // photo must still be found incomplete.
    QVERIFY(TestImages::writeFile(cameraCut, TestImages::withExifThumbnail(TestImages::jpegBytes(camera), camera).left(60000)));

    Composer *composer = open();
    composer->resize(1000, 700);
    composer->setRootPath(dir);
    waitForFolder(composer, dir, 4);
    child<QToolButton>(composer, "toolButtonAddAll")->click();
    PrintModel *model = prints(composer);
    QCOMPARE(model->rowCount(), 4);
    // Each of the four photos must have been checked, and no thumbnail still loading, before the
    // marks are read.
    QTRY_VERIFY_WITH_TIMEOUT(PrintModel::photoChecks.size() == 4 && !model->isLoadingThumbs(), 60000);

    // The row of a file in the print list, or -1 when no row has that file.
    auto rowOf = [model](const QString &path) {
        const QList<OrdiniLocal::OrdineRigaStampaLocal> rows = model->stampe();
        for (int i = 0; i < rows.size(); ++i) {
            if (rows.at(i).FilePath == path)
                return i;
        }
        return -1;
    };
    auto errorsOf = [model, &rowOf](const QString &path) { return model->getErrorStrings(model->stampe().at(rowOf(path))); };
    QCOMPARE(errorsOf(good), QStringList());

    for (const QString &path : {cut, cameraCut}) {
        const QStringList damaged = errorsOf(path);
        QVERIFY2(damaged.size() == 1, qPrintable(damaged.join(QLatin1Char('\n'))));
        // The damaged mark carries the library's reason after motivo; only its beginning is
        // checked.
        QVERIFY2(damaged.first().startsWith(QStringLiteral("Immagine danneggiata o incompleta: verrà stampata così come "
                                                           "si legge, come la mostrano i visualizzatori di immagini "
                                                           "(motivo: Premature end of JPEG file")),
                 qPrintable(damaged.first()));
    }
    // Its thumbnail is the picture as read, not the placeholder.
    QVERIFY(!PrintModel::m_images.value(cut).isNull());
    const QModelIndex cutIndex = model->index(rowOf(cut), 0);
    // The mark is in the tooltip as a heading and in the accessible text.
    QVERIFY(model->data(cutIndex, Qt::ToolTipRole).toString().contains(QStringLiteral("<h4>Immagine danneggiata o incompleta")));
    QVERIFY(model->data(cutIndex, Qt::AccessibleTextRole).toString().contains(QStringLiteral("Immagine danneggiata o incompleta")));

    const QStringList oversized = errorsOf(strip);
    // The mark names the photo with native separators, its size, the size the print needs it read
    // at and the library's limits, and ends with the way round.
    const QString named = QStringLiteral("La foto ") + QDir::toNativeSeparators(strip)
                          + QStringLiteral(" (6000x150 pixel) non si può stampare così: per questa stampa va letta a 6000x150 "
                                           "pixel, oltre il limite della libreria delle immagini (4000 pixel di larghezza, 4000 "
                                           "di altezza). Fai doppio click sulla stampa e scegli «Adatta al formato»");
    QVERIFY2(std::any_of(oversized.begin(), oversized.end(), [&named](const QString &e) { return e.startsWith(named); }),
             qPrintable(oversized.join(QLatin1Char('\n'))));
    // The photo is also smaller than the print: that warning stays beside it.
    QVERIFY(oversized.first().startsWith(QStringLiteral("La stampa non è ottimale")));
    const QModelIndex stripIndex = model->index(rowOf(strip), 0);
    const QString tooltip = model->data(stripIndex, Qt::ToolTipRole).toString();
    QVERIFY2(tooltip.contains(QStringLiteral("«Adatta al formato»")), qPrintable(tooltip));

    QListView *view = child<QListView>(composer, "listViewFotoPrint");
    view->scrollTo(stripIndex);
    QTest::qWait(100);
    saveShot(composer, QStringLiteral("printcomposer-marked-photos"));
    // The tooltips as the mouse brings them up over each marked print.
    for (const auto &shot : {qMakePair(stripIndex, QStringLiteral("printcomposer-oversized-tooltip")),
                             qMakePair(cutIndex, QStringLiteral("printcomposer-damaged-tooltip"))}) {
        const QPoint at = view->visualRect(shot.first).center();
        QTest::mouseMove(view->viewport(), at);
        // The help event is sent directly to the viewport so that the tooltip shows for the
        // screenshot without waiting for the mouse to rest.
        QHelpEvent help(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(view->viewport(), &help);
        saveScreenShot(composer, shot.second);
    }
    // Hides the last tooltip so it does not stay over the window.
    QToolTip::hideText();

    // Fitted, as the mark advises, the print has no mark of the limits.
    OrdiniLocal::OrdineRigaStampaLocal fitted = model->stampe().at(rowOf(strip));
    // Type 1 with an empty rectangle is the fit mode, as added in addingInCropMode.
    fitted.Transformation.Type = 1;
    fitted.Transformation.CropRect = QRectF(0, 0, 0, 0);
    // After the edit, no mark about the limits remains.
    model->editStampa(fitted, stripIndex);
    for (const QString &error : errorsOf(strip))
        QVERIFY2(!error.contains(QStringLiteral("non si può stampare così")), qPrintable(error));
}

// The way round the image library's limits that the print's mark and the send advise: the photo
// editor opens the print of a strip the library can't open whole, «Adatta al formato» is chosen
// there, and the order goes to the laboratory once, with the strip fitted on white.
void TestPrintComposer::photoBeyondTheLimitsFittedInTheEditorIsSentOnce()
{
    QVERIFY2(m_fixture->startLab(), qPrintable(m_fixture->errorString()));
    const TestImages::LoweredLimits limits;
    const QString dir = folder(QStringLiteral("limits"));
    const QString strip = dir + QStringLiteral("/striscia.jpg");
    // One strip wider than the lowered limits, as in photosTheSendCannotTakeAsTheyAreAreMarked.
    QVERIFY(TestImages::writeJpeg(strip, TestImages::photoLike(QSize(6000, 150))));

    Composer *composer = open();
    composer->resize(1024, 768);
    composer->setRootPath(dir);
    waitForFolder(composer, dir, 1);
    child<QToolButton>(composer, "toolButtonAddAll")->click();
    PrintModel *model = prints(composer);
    QCOMPARE(model->rowCount(), 1);
    // Added in crop mode, type 2, as the composer starts.
    QCOMPARE(model->stampe().constFirst().Transformation.Type, 2);
    QTRY_VERIFY_WITH_TIMEOUT(PrintModel::photoChecks.size() == 1 && !model->isLoadingThumbs(), 60000);
    const QStringList marks = model->getErrorStrings(model->stampe().constFirst());
    QVERIFY2(marks.join(QLatin1Char('\n')).contains(QStringLiteral("Fai doppio click sulla stampa e scegli «Adatta al formato»")),
             qPrintable(marks.join(QLatin1Char('\n'))));

    bool pictureShown = false;
    // Starts true so that a callback that never ran fails the check below.
    bool saidMissing = true;
    bool fitAtHand = false;
    // Runs for the boxes the answerer sees, the photo editor among them: only an editor is
    // handled.
    m_answerer->answerWith([&](QWidget *box) {
        auto *editor = qobject_cast<ArticoloStampaFotograficaFotoEditor *>(box);
        if (!editor)
            return;
        editor->resize(1024, 768);
        QTest::qWait(50);
        saveShot(editor, QStringLiteral("photoeditor-beyond-the-limits"));
        // The editor must not say that the file is missing, and must show a picture.
        saidMissing = editor->findChild<QWidget *>(QStringLiteral("widgetWarningFileNotFound"))->isVisible();
        pictureShown = !editor->findChild<QLabel *>(QStringLiteral("Foto"))->pixmap(Qt::ReturnByValue).isNull();
        auto *fit = editor->findChild<QRadioButton *>(QStringLiteral("radioButtonAdatta"));
        // The fit choice must be both enabled and visible before it is clicked.
        fitAtHand = fit->isEnabled() && fit->isVisible();
        fit->click();
        saveShot(editor, QStringLiteral("photoeditor-beyond-the-limits-fitted"));
        // The strip is smaller than the print on its short side: the save asks first.
        if (editor->activeWarnings() != 0)
            m_answerer->answer(QMessageBox::Yes);
        // Clicked on the next pass of the editor's event loop, after this callback has returned.
        QTimer::singleShot(0, editor->findChild<QPushButton *>(QStringLiteral("pushButtonSave")), &QPushButton::click);
    });
    QListView *view = child<QListView>(composer, "listViewFotoPrint");
    view->setCurrentIndex(model->index(0, 0));
    child<QToolButton>(composer, "toolButtonPhotoEditor")->click();
    // All queued answers used up: the editor was shown and its save question, if any, answered.
    QTRY_COMPARE(m_answerer->pending(), 0);
    QVERIFY(!saidMissing);
    QVERIFY(pictureShown);
    QVERIFY(fitAtHand);
    // Saved from the editor, the print becomes type 1, fit.
    QTRY_COMPARE(model->stampe().constFirst().Transformation.Type, 1);
    QCOMPARE(m_answerer->unexpected(), 0);
    for (const QString &mark : model->getErrorStrings(model->stampe().constFirst()))
        QVERIFY2(!mark.contains(QStringLiteral("non si può stampare così")), qPrintable(mark));

    child<QToolButton>(composer, "toolButtonAvanti")->click();
    // The summary page needs an end customer for the send.
    composer->findChild<QLineEdit *>(QStringLiteral("clienteFinale"))->setText(QStringLiteral("Rossi"));
    QSignalSpy finished(composer, &QDialog::finished);
    QSignalSpy done(KorvexGlobals::ordineUpload, &OrdineUpload::finishedProcessingQueue);
    child<QToolButton>(composer, "toolButtonUpload")->click();
    QTRY_COMPARE(finished.count(), 1);
    // The dialog closes first; the queue's finishedProcessingQueue is waited for with a spy made
    // before the click.
    QVERIFY(done.wait(60000));

    // A sent order leaves no order file behind.
    QVERIFY(m_fixture->orderFiles().isEmpty());
    const EngineFixture::LabState lab = m_fixture->labState();
    QCOMPARE(lab.orders.size(), 1);
    QCOMPARE(m_fixture->checkNoDuplicateOrOrphan(), QString());
    const QList<QImage> sent = sentPrints(*m_fixture, lab.orders.constFirst());
    QCOMPARE(sent.size(), 1);
    // The whole strip fitted on white in a landscape 10 x 15.
    QCOMPARE(sent.constFirst().size(), QSize(1772, 1181));
    QVERIFY(TestImages::colourDistance(sent.constFirst().pixel(886, 40), qRgb(255, 255, 255)) < 12);
}

// The send stops before a cropped strip that the image library can't open whole; its text says
// which steps lead on. Taken as it says them, in the order manager with the real composer and
// photo editor, they end with the order at the laboratory once, the strip fitted on white.
void TestPrintComposer::theSendsAdviceLeadsToTheOrderSentOnce()
{
    QVERIFY2(m_fixture->startLab(), qPrintable(m_fixture->errorString()));
    const TestImages::LoweredLimits limits;
    // The opener is set back even if the test stops on a failed check, before cleanup does it.
    const auto restore = qScopeGuard([] { OrdineUploadDialog::setComposerOpener(2, nullptr); });
    OrdiniLocal::OrdineLocal ordine = EngineFixture::order();
    ordine.Utente = KorvexGlobals::utente->Getid();
    ordine.Attivo = true;
    ordine.ClienteFinale = QStringLiteral("Striscia");
    // Product 3, the seed 10 x 15, and type 2, crop.
    ordine.righeStampa << EngineFixture::printRow(m_fixture->photo(QStringLiteral("striscia.jpg"), QSize(6000, 150)), 3, 2);
    // A centred landscape crop of the strip: 150 * 1.5 = 225 wide, left edge (6000 - 225) / 2 =
    // 2887.5, so 2887.
    ordine.righeStampa.last().Transformation.CropRect = QRectF(2887, 0, 225, 150);
    // Saved as an active order, the state in which the queue sends it.
    QVERIFY(m_fixture->save(ordine));

    // The composer and the photo editor as the program opens them, driven as the text says.
    int opened = 0;
    // Replaces how the program opens the composer for an order of kind 2, so that the test can
    // drive it; it runs the composer modally on a copy of the saved order.
    OrdineUploadDialog::setComposerOpener(2, [&](const OrdiniLocal::OrdineLocal &saved, QWidget *parent) {
        ++opened;
        OrdiniLocal::OrdineLocal copy = saved;
        Composer composer(copy, parent);
        // The callback fires when the composer is shown as a box; it starts the steps on the
        // composer's next event loop pass.
        m_answerer->answerWith([this](QWidget *box) {
            auto *shown = qobject_cast<Composer *>(box);
            if (!shown)
                return;
            QTimer::singleShot(0, shown, [this, shown] {
                // "fai doppio click sulla stampa della foto striscia.jpg"
                auto *view = shown->findChild<QListView *>(QStringLiteral("listViewFotoPrint"));
                const QModelIndex print = view->model()->index(0, 0);
                view->setCurrentIndex(print);
                // Set before the double click so that it handles the photo editor that the double
                // click opens.
                m_answerer->answerWith([this](QWidget *editorBox) {
                    auto *editor = qobject_cast<ArticoloStampaFotograficaFotoEditor *>(editorBox);
                    if (!editor)
                        return;
                    // "scegli «Adatta al formato» ... e «Salva»"
                    editor->findChild<QRadioButton *>(QStringLiteral("radioButtonAdatta"))->click();
                    if (editor->activeWarnings() != 0)
                        m_answerer->answer(QMessageBox::Yes);
                    QTimer::singleShot(0, editor->findChild<QPushButton *>(QStringLiteral("pushButtonSave")),
                                       &QPushButton::click);
                });
                // The view's doubleClicked signal is emitted directly for the print, as the
                // composer would receive it from a user.
                QMetaObject::invokeMethod(view, "doubleClicked", Q_ARG(QModelIndex, print));
                // "infine scegli «Avanti» e «Salva e invia»"
                shown->findChild<QToolButton *>(QStringLiteral("toolButtonAvanti"))->click();
                shown->findChild<QToolButton *>(QStringLiteral("toolButtonUpload"))->click();
            });
        });
        // Blocks until the composer closes; so the opener, and the click on Modifica that calls
        // it, return only then.
        composer.exec();
    });

    auto window = std::make_unique<GestioneOrdini>();
    window->resize(1024, 768);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    // The Ok for the box in which the queue gives its advice about the strip.
    m_answerer->answer(QMessageBox::Ok);
    QVERIFY(queue->append(ordine));
    queue->startUpload();
    // The first box is the send's advice: it must name the step of cancelling the send on the
    // order, and nothing may have reached the laboratory.
    QVERIFY(m_answerer->waitForCount(1, 60000));
    const QString advice = m_answerer->last().text;
    QVERIFY2(advice.contains(QStringLiteral("scegli «Annulla Invio» sull'ordine")), qPrintable(advice));
    QCOMPARE(m_fixture->labState().orders.size(), 0);

    // "nella finestra della coda di invio scegli «Annulla Invio» sull'ordine"
    auto *queuePage = window->findChild<OrdineUploadDialog *>();
    OrdineUploadItemWidget *card = nullptr;
    // The queue page shows a card for the order once it is queued.
    QTRY_VERIFY((card = queuePage->findChild<OrdineUploadItemWidget *>()) != nullptr);
    auto *cancel = card->findChild<QToolButton *>(QStringLiteral("toolButtonAnnulla"));
    QVERIFY(cancel->isVisible());
    QCOMPARE(cancel->toolTip(), QStringLiteral("Annulla Invio"));
    // In the queue, the card offers cancelling the send but not editing.
    QVERIFY(!card->findChild<QToolButton *>(QStringLiteral("toolButtonEdit"))->isVisible());
    // The Yes confirms the cancel.
    m_answerer->answer(QMessageBox::Yes);
    cancel->click();
    QTRY_COMPARE(queue->queueSize(), 0);

    // "l'ordine resta salvato nella pagina "Da Inviare" di "I tuoi ordini"; in quella pagina scegli
    // «Modifica» sull'ordine"
    auto *pages = child<QListWidget>(window.get(), "listWidget");
    // Page 1 of the window's list is the Da Inviare page.
    QCOMPARE(pages->item(1)->text(), QStringLiteral("Da Inviare"));
    pages->setCurrentRow(1);
    OrdineUploadItemWidget *saved = nullptr;
    // The cards of the page, not those of the queue page beside it.
    QTRY_VERIFY((saved = [&]() -> OrdineUploadItemWidget * {
        for (auto *c : window->findChildren<OrdineUploadItemWidget *>()) {
            if (!queuePage->isAncestorOf(c) && c->Ordine().ClienteFinale == QStringLiteral("Striscia"))
                return c;
        }
        return nullptr;
    }()) != nullptr);
    // Cancelled from the queue, the order is saved again as not active.
    QVERIFY(!saved->Ordine().Attivo);
    auto *edit = saved->findChild<QToolButton *>(QStringLiteral("toolButtonEdit"));
    QTRY_VERIFY(edit->isVisible());
    QCOMPARE(edit->toolTip(), QStringLiteral("Modifica"));
    edit->click();
    // The opener ran once, synchronously inside the click.
    QCOMPARE(opened, 1);

    // The composer's upload sends the order; the test waits for the one order at the laboratory
    // and an idle queue.
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture->labState().orders.size() == 1 && !queue->processingUploads(), 60000);
    const EngineFixture::LabState lab = m_fixture->labState();
    QCOMPARE(lab.orders.constFirst().clienteFinale, QStringLiteral("Striscia"));
    const QList<QImage> sent = sentPrints(*m_fixture, lab.orders.constFirst());
    QCOMPARE(sent.size(), 1);
    // The strip arrives fitted in a landscape 10 x 15, as in
    // photoBeyondTheLimitsFittedInTheEditorIsSentOnce.
    QCOMPARE(sent.constFirst().size(), QSize(1772, 1181));
    QCOMPARE(m_answerer->unexpected(), 0);
}

void TestPrintComposer::closingQuestion_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("stillOpen");
    QTest::addColumn<bool>("fileWritten");
    // Each row gives the button pressed in the closing question, whether the composer stays open
    // and whether an order file is written.
    QTest::newRow("Annulla") << "Annulla" << true << false;
    QTest::newRow("Chiudi senza salvare") << "Chiudi senza salvare" << false << false;
    QTest::newRow("Salva e chiudi") << "Salva e chiudi" << false << true;
}

void TestPrintComposer::closingQuestion()
{
    QFETCH(QString, answer);
    QFETCH(bool, stillOpen);
    QFETCH(bool, fileWritten);
    const QString photo = m_fixture->photo(QStringLiteral("q.jpg"), QSize(600, 400));
    Composer *composer = open();
    // One print makes the order changed, so closing asks.
    composer->dropFromFileSystem({QFileInfo(photo)});
    QSignalSpy finished(composer, &QDialog::finished);
    m_answerer->answer(answer);
    child<QToolButton>(composer, "toolButtonClose")->click();
    QCOMPARE(m_answerer->count(), 1);
    const ModalAnswerer::Box box = m_answerer->last();
    QCOMPARE(box.title, QStringLiteral("Chiudi"));
    // Three buttons in this order, with Annulla as default and no escape button, so Escape does
    // not pick any answer.
    QCOMPARE(box.buttons, (QStringList{"Salva e chiudi", "Chiudi senza salvare", "Annulla"}));
    QCOMPARE(box.defaultButton, QStringLiteral("Annulla"));
    QVERIFY(!box.hasEscapeButton);
    if (stillOpen) {
        // Staying open is checked after a short wait, since closing would come from the event
        // loop.
        QTest::qWait(100);
        QVERIFY(composer->isVisible());
        QCOMPARE(finished.count(), 0);
    } else {
        QTRY_COMPARE(finished.count(), 1);
        // Both ways of closing finish the dialog with result 0.
        QCOMPARE(finished.at(0).at(0).toInt(), 0);
    }
    QCOMPARE(m_fixture->orderFiles().size(), fileWritten ? 1 : 0);
    if (fileWritten) {
        OrdiniLocal::OrdineLocal onDisk;
        QVERIFY(m_fixture->load(QFileInfo(m_fixture->orderFiles().constFirst()).completeBaseName(), onDisk));
        // Saved on closing, the order is written but not active, and it is not queued.
        QVERIFY(!onDisk.Attivo);
        QCOMPARE(onDisk.righeStampa.size(), 1);
    }
    QCOMPARE(KorvexGlobals::ordineUpload->items().size(), 0);
}

// A photo deleted while the composer is open: "Avanti" does not go on, and the page then shows
// the missing file as opening the order does (the print marked and repainted without its
// thumbnail, the commands for missing files at hand), which can then be dealt with.
void TestPrintComposer::avantiWithADeletedFile()
{
    const QString photo = m_fixture->photo(QStringLiteral("gone.jpg"), QSize(600, 400));
    // The third argument gives this photo different content from the first one.
    const QString kept = m_fixture->photo(QStringLiteral("kept.jpg"), QSize(600, 400), 2);
    Composer *composer = open();
    composer->dropFromFileSystem({QFileInfo(photo), QFileInfo(kept)});
    PrintModel *model = prints(composer);
    QCOMPARE(model->rowCount(), 2);
    // Both thumbnails must be in the print model's static cache before one file is removed.
    QTRY_VERIFY_WITH_TIMEOUT(PrintModel::m_images.contains(photo) && PrintModel::m_images.contains(kept)
                                 && !model->isLoadingThumbs(),
                             60000);
    // The first row holding the photo's path, or -1 when there is none.
    const int gone = model->filePath2righeStampaIndex(photo).value(0, -1);
    QVERIFY(gone >= 0);
    const QModelIndex goneRow = model->index(gone, 0);
    // Two rows, so the other row is 1 - gone.
    const QModelIndex keptRow = model->index(1 - gone, 0);
    const QImage before = model->data(goneRow, Qt::DecorationRole).value<QIcon>().pixmap(PrintModel::thumbsSize).toImage();
    auto *removeInvalid = child<QToolButton>(composer, "toolButtonRemoveInvalid");
    auto *replace = child<QToolButton>(composer, "toolButtonSelectedFilesChange");
    QVERIFY(!removeInvalid->isVisible());
    QVERIFY(!replace->isVisible());

    QVERIFY(QFile::remove(photo));
    // Spied from here on: only repaints caused by Avanti are recorded.
    QSignalSpy repainted(model, &QAbstractItemModel::dataChanged);
    m_answerer->answer(QMessageBox::Ok);
    child<QToolButton>(composer, "toolButtonAvanti")->click();
    QCOMPARE(m_answerer->count(), 1);
    QCOMPARE(m_answerer->last().title, QStringLiteral("Impossibile continuare"));
    // Avanti stays on page 0 after the Impossibile continuare box.
    QCOMPARE(child<QStackedWidget>(composer, "pages")->currentIndex(), 0);

    // The print is marked, and its row is painted again: the placeholder and the sign in place
    // of the photo; the other print stays as it was.
    const auto rowRepainted = [&repainted](const QModelIndex &row) {
        for (const QList<QVariant> &args : qAsConst(repainted)) {
            const QModelIndex first = args.at(0).toModelIndex();
            const QModelIndex last = args.at(1).toModelIndex();
            if (first.row() <= row.row() && row.row() <= last.row())
                return true;
        }
        return false;
    };
    QVERIFY(rowRepainted(goneRow));
    QVERIFY(!rowRepainted(keptRow));
    QVERIFY2(model->data(goneRow, Qt::AccessibleTextRole).toString().contains(QStringLiteral("Il file non esiste")),
             qPrintable(model->data(goneRow, Qt::AccessibleTextRole).toString()));
    QVERIFY(!model->data(keptRow, Qt::AccessibleTextRole).toString().contains(QStringLiteral("Il file non esiste")));
    // The removed photo's thumbnail leaves the cache, the kept one stays.
    QVERIFY(!PrintModel::m_images.contains(photo));
    QVERIFY(PrintModel::m_images.contains(kept));
    // The icon drawn for the row now differs from the thumbnail it had before.
    QVERIFY(model->data(goneRow, Qt::DecorationRole).value<QIcon>().pixmap(PrintModel::thumbsSize).toImage() != before);
    // The commands for missing files, as when the order is opened.
    QVERIFY(removeInvalid->isVisible());
    QVERIFY(replace->isVisible());
    QVERIFY(child<QAction>(composer, "actionRemoveInvalid")->isVisible());
    child<QListView>(composer, "listViewFotoPrint")->selectionModel()->select(goneRow, QItemSelectionModel::ClearAndSelect);
    // With the missing print selected, the replace command is enabled.
    QVERIFY(replace->isEnabled());

    // The prints of missing files go in one step; then "Avanti" goes on.
    m_answerer->answer(QMessageBox::Yes);
    removeInvalid->click();
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(model->stampe().first().FilePath, kept);
    QVERIFY(!removeInvalid->isVisible());
    child<QToolButton>(composer, "toolButtonAvanti")->click();
    QCOMPARE(child<QStackedWidget>(composer, "pages")->currentIndex(), 1);
    // Two boxes in all: the refusal and the removal question.
    QCOMPARE(m_answerer->count(), 2);
    QCOMPARE(m_answerer->unexpected(), 0);
}

void TestPrintComposer::saveWithoutUser()
{
    m_fixture->logout();
    const QString photo = m_fixture->photo(QStringLiteral("nouser.jpg"), QSize(600, 400));
    Composer *composer = open();
    composer->dropFromFileSystem({QFileInfo(photo)});
    child<QToolButton>(composer, "toolButtonAvanti")->click();
    QCOMPARE(child<QStackedWidget>(composer, "pages")->currentIndex(), 1);
    // Without a user the upload button is disabled on the summary page.
    QVERIFY(!child<QToolButton>(composer, "toolButtonUpload")->isEnabled());
    QSignalSpy finished(composer, &QDialog::finished);
    // The Yes answers the box raised by saving.
    m_answerer->answer(QMessageBox::Yes);
    child<QToolButton>(composer, "toolButtonSalva")->click();
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Accepted));
    QCOMPARE(m_fixture->orderFiles().size(), 1);
    OrdiniLocal::OrdineLocal onDisk;
    QVERIFY(m_fixture->load(QFileInfo(m_fixture->orderFiles().constFirst()).completeBaseName(), onDisk));
    // Saved without a user: user 0, shipping 0, not active, priority -1, and a Uuid in QUuid's
    // braced form.
    QCOMPARE(onDisk.Utente, 0);
    QCOMPARE(onDisk.Spedizione, 0.0);
    QVERIFY(!onDisk.Attivo);
    QCOMPARE(onDisk.Priorita, -1);
    QVERIFY(onDisk.Uuid.startsWith(QLatin1Char('{')));
    QCOMPARE(KorvexGlobals::ordineUpload->items().size(), 0);
}

void TestPrintComposer::savedFields()
{
    QVERIFY2(m_fixture->startLab(), qPrintable(m_fixture->errorString()));
    const QString a = m_fixture->photo(QStringLiteral("s1.jpg"), QSize(600, 400), 1);
    const QString b = m_fixture->photo(QStringLiteral("s2.jpg"), QSize(600, 400), 2);
    OrdiniLocal::OrdineLocal ordine = EngineFixture::order();
    // A file row next to the print rows, to check that it is kept on saving.
    ordine.righeFile << EngineFixture::fileRow(m_fixture->bytesFile(QStringLiteral("f.bin"), 1000));
    ordine.righeStampa << EngineFixture::printRow(a);
    // Three days back, so that keeping the creation date is told apart from writing the time of
    // the save.
    ordine.Data = QDateTime::currentDateTime().addDays(-3);
    // A shipping value that the save must replace with the customer's own.
    ordine.Spedizione = 99;
    QVERIFY(m_fixture->save(ordine));
    const QDateTime created = ordine.Data;

    Composer *composer = open(ordine);
    QTRY_COMPARE(prints(composer)->rowCount(), 1);
    composer->dropFromFileSystem({QFileInfo(b)});
    child<QToolButton>(composer, "toolButtonAvanti")->click();
    QLineEdit *cliente = composer->findChild<QLineEdit *>(QStringLiteral("clienteFinale"));
    QVERIFY(cliente);
    // Angle brackets in the end customer must be saved literally.
    cliente->setText(QStringLiteral("Rossi <sposi>"));
    QSignalSpy finished(composer, &QDialog::finished);
    child<QToolButton>(composer, "toolButtonUpload")->click();
    QTRY_COMPARE(finished.count(), 1);
    // Saving and queueing raise no box.
    QCOMPARE(m_answerer->count(), 0);

    QCOMPARE(m_fixture->orderFiles().size(), 1);
    OrdiniLocal::OrdineLocal onDisk;
    QVERIFY(m_fixture->load(ordine.Uuid, onDisk));
    QCOMPARE(onDisk.Uuid, ordine.Uuid);
    // Compared to the second, the precision the order file keeps.
    QCOMPARE(onDisk.Data.toSecsSinceEpoch(), created.toSecsSinceEpoch());
    QCOMPARE(onDisk.Utente, m_fixture->customer()->Getid());
    QCOMPARE(onDisk.Spedizione, double(m_fixture->customer()->spedizione));
    QCOMPARE(onDisk.ClienteFinale, QStringLiteral("Rossi <sposi>"));
    QVERIFY(onDisk.Attivo);
    QCOMPARE(onDisk.righeFile.size(), 1);
    QCOMPARE(onDisk.righeFile.constFirst().FilePath, ordine.righeFile.constFirst().FilePath);
    QCOMPARE(onDisk.righeStampa.size(), 2);
    // The photo added in the composer comes after the one the order had.
    QCOMPARE(onDisk.righeStampa.at(1).FilePath, b);
    // An upload queues the order once.
    QCOMPARE(KorvexGlobals::ordineUpload->items().size(), 1);
}

void TestPrintComposer::uploadState_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("kept");
    // Each row changes one field of a print already sent (Inviata, WsFileId 77); only the
    // unchanged row keeps the sent state on saving.
    QTest::newRow("unchanged") << "none" << true;
    QTest::newRow("other file") << "path" << false;
    QTest::newRow("file grown") << "size" << false;
    QTest::newRow("other product") << "product" << false;
    QTest::newRow("other crop") << "crop" << false;
}

void TestPrintComposer::uploadState()
{
    QFETCH(QString, change);
    QFETCH(bool, kept);
    const QString photo = m_fixture->photo(QStringLiteral("u.jpg"), QSize(600, 400));
    OrdiniLocal::OrdineLocal ordine = EngineFixture::order();
    OrdiniLocal::OrdineRigaStampaLocal riga = EngineFixture::printRow(photo, 3, 2);
    riga.Transformation.CropRect = QRectF(10, 0, 267, 400);
    riga.WsFileId = QStringLiteral("77");
    riga.Inviata = true;
    OrdiniLocal::OrdineRigaStampaLocal edited = riga;
    if (change == QLatin1String("path")) {
        edited.FilePath = m_fixture->photo(QStringLiteral("u2.jpg"), QSize(600, 400), 5);
        // The other file has the same size, so only the path differs.
        edited.FileSize = riga.FileSize;
    } else if (change == QLatin1String("size")) {
        // The row as the list holds it after the file changed under it.
        edited.FileSize += 1;
    } else if (change == QLatin1String("product")) {
        // Product 4 in place of 3.
        edited.IdStampa = 4;
    } else if (change == QLatin1String("crop")) {
        edited.Transformation.CropRect = QRectF(0, 0, 267, 400);
    }
    ordine.righeStampa << riga;
    QVERIFY(m_fixture->save(ordine));

    // The list shows the edited row: the order opens on it.
    OrdiniLocal::OrdineLocal opened = ordine;
    // The composer is opened on the edited row, while the order file still holds the original one.
    opened.righeStampa = {edited};
    Composer *composer = open(opened);
    QTRY_COMPARE(prints(composer)->rowCount(), 1);
    QSignalSpy finished(composer, &QDialog::finished);
    // Salva e chiudi for the closing question raised by reject.
    m_answerer->answer(QStringLiteral("Salva e chiudi"));
    composer->reject();
    QTRY_COMPARE(finished.count(), 1);
    OrdiniLocal::OrdineLocal onDisk;
    QVERIFY(m_fixture->load(ordine.Uuid, onDisk));
    QCOMPARE(onDisk.righeStampa.size(), 1);
    QCOMPARE(onDisk.righeStampa.constFirst().Inviata, kept);
    // A changed print loses its sent state and its file id, so it is sent again.
    QCOMPARE(onDisk.righeStampa.constFirst().WsFileId, kept ? QStringLiteral("77") : QString());
}

void TestPrintComposer::failedWrite()
{
    const QString photo = m_fixture->photo(QStringLiteral("f.jpg"), QSize(600, 400));
    OrdiniLocal::OrdineLocal ordine = EngineFixture::order();
    ordine.righeStampa << EngineFixture::printRow(photo);
    ordine.Attivo = false;
    QVERIFY(m_fixture->save(ordine));
    // The order's file path; its bytes before the failed save are kept for the comparison below.
    const QString path = KorvexGlobals::ordersQueuePath() + QLatin1Char('/') + m_fixture->orderFiles().constFirst();
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    Composer *composer = open(ordine);
    QTRY_COMPARE(prints(composer)->rowCount(), 1);
    // Thirty more prints make the order's file grow beyond the size limit set below.
    for (int i = 0; i < 30; ++i)
        composer->dropFromFileSystem({QFileInfo(photo)});
    child<QToolButton>(composer, "toolButtonAvanti")->click();
    QSignalSpy finished(composer, &QDialog::finished);
    // The order names its end customer: the one box is the failure.
    QVERIFY(!ordine.ClienteFinale.isEmpty());
    m_answerer->answer(QMessageBox::Ok);
    {
        // The write limit is set to the old file's size plus 100 bytes while the scope lasts; the
        // larger order cannot be written in full.
        FileSizeLimit limit(before.size() + 100);
        QVERIFY(limit.ok());
        child<QToolButton>(composer, "toolButtonSalva")->click();
        // Waits for the error box raised by Salva.
        QVERIFY(m_answerer->waitForCount(1));
    }
    QCOMPARE(m_answerer->last().title, QStringLiteral("Errore"));
    // The error names the queue folder and says the file could not be written.
    QVERIFY2(m_answerer->last().text.contains(QDir::toNativeSeparators(KorvexGlobals::ordersQueuePath())),
             qPrintable(m_answerer->last().text));
    QVERIFY2(m_answerer->last().text.contains(QStringLiteral("Impossibile scrivere il file")),
             qPrintable(m_answerer->last().text));
    QVERIFY(composer->isVisible());
    QCOMPARE(finished.count(), 0);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // A failed write leaves the old file exactly as it was, and nothing is queued.
    QCOMPARE(file.readAll(), before);
    QCOMPARE(KorvexGlobals::ordineUpload->items().size(), 0);

    // Still unsaved: closing asks.
    m_answerer->answer(QStringLiteral("Chiudi senza salvare"));
    composer->reject();
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(m_answerer->last().title, QStringLiteral("Chiudi"));
}

void TestPrintComposer::saveWhileTheQueueSendsIt()
{
    QVERIFY2(m_fixture->startLab(), qPrintable(m_fixture->errorString()));
    OrdiniLocal::OrdineLocal ordine = EngineFixture::order();
    for (int i = 0; i < 3; ++i)
        ordine.righeStampa << EngineFixture::printRow(m_fixture->photo(QStringLiteral("w%1.jpg").arg(i), QSize(1600, 1200), i + 1));
    ordine.Attivo = true;
    QVERIFY(m_fixture->save(ordine));
    // The laboratory holds the file records: the order cannot be sent before the save.
    QVERIFY(m_fixture->lab().holdAnswer(QStringLiteral("inserisciFile"), -1));
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    queue->startUpload();
    // The composer is opened only once the queue is sending the order.
    QTRY_VERIFY_WITH_TIMEOUT(queue->isSending(ordine.Uuid), 60000);

    Composer *composer = open(ordine);
    QTRY_COMPARE(prints(composer)->rowCount(), 3);
    const QString extra = m_fixture->photo(QStringLiteral("w-extra.jpg"), QSize(800, 600), 9);
    composer->dropFromFileSystem({QFileInfo(extra)});
    QSignalSpy finished(composer, &QDialog::finished);
    m_answerer->answer(QStringLiteral("Salva e chiudi"));
    // Closing with Salva e chiudi while the queue is sending: the save must stop the send.
    composer->reject();
    // The save asked the worker to stop: the record it waits for may come now.
    QVERIFY(m_fixture->lab().resetKnobs());
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
    OrdiniLocal::OrdineLocal onDisk;
    QVERIFY(m_fixture->load(ordine.Uuid, onDisk));
    QCOMPARE(onDisk.righeStampa.size(), 4);
    QCOMPARE(onDisk.righeStampa.at(3).FilePath, extra);
    // Saved with the extra print and as not active.
    QVERIFY(!onDisk.Attivo);
    // Read again after a while, the file must still have four prints: the stopped worker must not
    // write over the save.
    QTest::qWait(300);
    QVERIFY(m_fixture->load(ordine.Uuid, onDisk));
    QCOMPARE(onDisk.righeStampa.size(), 4);
}

void TestPrintComposer::orderGoneMeanwhile_data()
{
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QString>("title");
    // Each row removes the order's file by a different way while the composer is open, and gives
    // the title of the box the save then shows.
    QTest::newRow("sent by the queue") << true << QStringLiteral("Ordine inviato");
    QTest::newRow("removed in the queue window") << false << QStringLiteral("Ordine eliminato");
}

// The order's file went while the composer was open: the queue sent the order, or the
// customer removed it. The save tells which and writes nothing.
void TestPrintComposer::orderGoneMeanwhile()
{
    QFETCH(bool, sent);
    QFETCH(QString, title);
    if (sent)
        QVERIFY2(m_fixture->startLab(), qPrintable(m_fixture->errorString()));
    OrdiniLocal::OrdineLocal ordine = EngineFixture::order();
    ordine.righeStampa << EngineFixture::printRow(m_fixture->photo(QStringLiteral("m.jpg"), QSize(600, 400)));
    QVERIFY(m_fixture->save(ordine));
    Composer *composer = open(ordine);
    QTRY_COMPARE(prints(composer)->rowCount(), 1);
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    if (sent) {
        QSignalSpy sentQueue(queue, &OrdineUpload::finishedProcessingQueue);
        queue->startUpload();
        // The queue sends the order and removes its file; the test waits until the queue is idle
        // too.
        QVERIFY(sentQueue.wait(60000));
        QTRY_VERIFY(!queue->processingUploads());
    } else {
        QVERIFY(queue->append(ordine));
        // Removed from the queue, file and all.
        QVERIFY(queue->removeItem(ordine.Uuid, true));
    }
    QVERIFY(m_fixture->orderFiles().isEmpty());
    QSignalSpy finished(composer, &QDialog::finished);
    // Salva e chiudi for the closing question, then Ok for the box saying what became of the
    // order.
    m_answerer->answer(QStringLiteral("Salva e chiudi"));
    m_answerer->answer(QMessageBox::Ok);
    composer->reject();
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(m_answerer->count(), 2);
    QCOMPARE(m_answerer->last().title, title);
    // No order file is written again.
    QVERIFY(m_fixture->orderFiles().isEmpty());
}

void TestPrintComposer::addAllAndSendReachesTheLaboratory()
{
    QVERIFY2(m_fixture->startLab(), qPrintable(m_fixture->errorString()));
    const QString dir = folder(QStringLiteral("send"));
    QVERIFY(TestImages::writeJpeg(dir + QStringLiteral("/land.jpg"), TestImages::quadrants(QSize(2400, 1200))));
    QVERIFY(TestImages::writeJpeg(dir + QStringLiteral("/port.jpg"), TestImages::quadrants(QSize(1200, 2000))));
    // 1181 x 1772 is the exact pixel size of the 10 x 15, so this photo needs no crop.
    QVERIFY(TestImages::writeJpeg(dir + QStringLiteral("/even.jpg"), TestImages::quadrants(QSize(1181, 1772))));

    Composer *composer = open();
    composer->setRootPath(dir);
    waitForFolder(composer, dir, 3);
    child<QToolButton>(composer, "toolButtonAddAll")->click();
    QCOMPARE(prints(composer)->rowCount(), 3);
    child<QToolButton>(composer, "toolButtonAvanti")->click();
    composer->findChild<QLineEdit *>(QStringLiteral("clienteFinale"))->setText(QStringLiteral("Bianchi"));
    QTest::qWait(50);
    // Shot of the summary with the end customer filled in.
    saveShot(composer, QStringLiteral("printcomposer-summary"));
    QSignalSpy finished(composer, &QDialog::finished);
    QSignalSpy done(KorvexGlobals::ordineUpload, &OrdineUpload::finishedProcessingQueue);
    child<QToolButton>(composer, "toolButtonUpload")->click();
    QTRY_COMPARE(finished.count(), 1);
    QVERIFY(done.wait(60000));

    QVERIFY(m_fixture->orderFiles().isEmpty());
    const EngineFixture::LabState lab = m_fixture->labState();
    QCOMPARE(lab.orders.size(), 1);
    QCOMPARE(lab.orders.constFirst().clienteFinale, QStringLiteral("Bianchi"));
    QCOMPARE(m_fixture->checkNoDuplicateOrOrphan(), QString());
    int printRows = 0;
    for (const EngineFixture::LabRow &row : lab.orders.constFirst().rows) {
        // Only print rows are checked.
        if (row.tipoRiga != 2)
            continue;
        ++printRows;
        QCOMPARE(row.codiceArticolo, QStringLiteral("ST1015L"));
        const QImage sent(m_fixture->ftpLocalPath(row.idFile));
        QVERIFY2(!sent.isNull(), qPrintable(row.idFile));
        // 10 x 15 at its pixel size, turned to the photo.
        const QSize size = sent.size();
        // The print size is the 10 x 15 in pixels, in either orientation, turned to match the
        // photo.
        QVERIFY2(size == QSize(1181, 1772) || size == QSize(1772, 1181), qPrintable(QStringLiteral("%1x%2").arg(size.width()).arg(size.height())));
        // Centred crop of four quadrants: the four colours meet in the middle.
        const int w = size.width(), h = size.height();
        // A centred crop keeps the middle of the photo, where the four quadrants meet, so each
        // quarter point of the sent image must be close to its quadrant's colour, within 40.
        QVERIFY(TestImages::colourDistance(sent.pixel(w / 4, h / 4), TestImages::quadrantColour(0).rgb()) < 40);
        QVERIFY(TestImages::colourDistance(sent.pixel(3 * w / 4, h / 4), TestImages::quadrantColour(1).rgb()) < 40);
        QVERIFY(TestImages::colourDistance(sent.pixel(3 * w / 4, 3 * h / 4), TestImages::quadrantColour(2).rgb()) < 40);
        QVERIFY(TestImages::colourDistance(sent.pixel(w / 4, 3 * h / 4), TestImages::quadrantColour(3).rgb()) < 40);
    }
    // Three print rows, one for each photo.
    QCOMPARE(printRows, 3);
}

void TestPrintComposer::addReadableAndCutPhotos(Composer *composer, const QString &name, int good, int cut)
{
    const QString dir = folder(name);
    QList<QFileInfo> photos;
    for (int i = 1; i <= good; ++i) {
        // Zero-padded names sort as numbered: buona-01 to buona-NN, then tagliata-01 and on.
        photos << QFileInfo(dir + QStringLiteral("/buona-%1.jpg").arg(i, 2, 10, QLatin1Char('0')));
        QVERIFY(TestImages::writeJpeg(photos.last().filePath(), TestImages::quadrants(QSize(2400, 1600))));
    }
    QByteArray png;
    QBuffer buffer(&png);
    // The PNG is built in memory once and then written cut in half for each cut photo.
    QVERIFY(buffer.open(QIODevice::WriteOnly) && TestImages::photoLike(QSize(600, 400)).save(&buffer, "PNG"));
    for (int i = 1; i <= cut; ++i) {
        photos << QFileInfo(dir + QStringLiteral("/tagliata-%1.png").arg(i, 2, 10, QLatin1Char('0')));
        QVERIFY(TestImages::writeFile(photos.last().filePath(), png.left(png.size() / 2)));
    }
    // Dropped as a list of files, in the order of the names.
    composer->dropFromFileSystem(photos);
    PrintModel *model = prints(composer);
    QCOMPARE(model->rowCount(), good + cut);
    // Waits until each photo has been checked and no thumbnail is still loading, so that the marks
    // are final.
    QTRY_VERIFY_WITH_TIMEOUT(PrintModel::photoChecks.size() == good + cut && !model->isLoadingThumbs(), 60000);
}

// Going on with prints whose photos cannot be read (a PNG cut in half) asks first, at «Avanti» and
// at «Salva e invia», in one box that names them all by their number in the order and their
// photo: remove them and go on, keep them (on to the summary; saved without being sent), or go
// back. Without other prints there is nothing to go on with once they are removed: that is not
// offered.
void TestPrintComposer::unsendablePrintsAskFirst_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<int>("good");
    QTest::addColumn<int>("cut");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("buttons");
    // The buttons at Avanti and at Salva e invia; with no readable print the remove button is not
    // offered.
    const QStringList avanti{QStringLiteral("Rimuovi e continua"), QStringLiteral("Continua"), QStringLiteral("Annulla")};
    const QStringList send{QStringLiteral("Rimuovi e invia"), QStringLiteral("Salva senza inviare"),
                           QStringLiteral("Annulla")};
    QTest::newRow("Avanti, Annulla") << "Avanti" << 2 << 1 << "Annulla" << avanti;
    QTest::newRow("Avanti, Continua") << "Avanti" << 2 << 1 << "Continua" << avanti;
    QTest::newRow("Avanti, Rimuovi e continua") << "Avanti" << 2 << 2 << "Rimuovi e continua" << avanti;
    // Thirty cut photos and one readable: the box must list them all.
    QTest::newRow("Avanti, 30 of them") << "Avanti" << 1 << 30 << "Rimuovi e continua" << avanti;
    QTest::newRow("Avanti, every print") << "Avanti" << 0 << 2 << "Continua"
                                         << QStringList{QStringLiteral("Continua"), QStringLiteral("Annulla")};
    QTest::newRow("Salva e invia, Annulla") << "Salva e invia" << 1 << 1 << "Annulla" << send;
    QTest::newRow("Salva e invia, Salva senza inviare") << "Salva e invia" << 1 << 2 << "Salva senza inviare" << send;
    QTest::newRow("Salva e invia, Rimuovi e invia") << "Salva e invia" << 2 << 30 << "Rimuovi e invia" << send;
    QTest::newRow("Salva e invia, every print") << "Salva e invia" << 0 << 1 << "Salva senza inviare"
                                                << QStringList{QStringLiteral("Salva senza inviare"),
                                                               QStringLiteral("Annulla")};
}

void TestPrintComposer::unsendablePrintsAskFirst()
{
    QFETCH(QString, step);
    QFETCH(int, good);
    QFETCH(int, cut);
    QFETCH(QString, answer);
    QFETCH(QStringList, buttons);
    // «Salva e invia» is there for a customer logged in at the laboratory.
    if (step == QLatin1String("Salva e invia"))
        QVERIFY2(m_fixture->startLab(), qPrintable(m_fixture->errorString()));
    Composer *composer = open();
    composer->resize(1024, 700);
    addReadableAndCutPhotos(composer, QStringLiteral("illeggibili"), good, cut);
    PrintModel *model = prints(composer);

    // Each photo cut short is marked as not to be sent, and nothing else: its size, which only
    // its header gave, is no matter for a photo that cannot be printed.
    QStringList expected;
    // The number in the order of the first unreadable print, 1-based, which the singular heading
    // names.
    int firstNumber = 0;
    const QList<OrdiniLocal::OrdineRigaStampaLocal> rows = model->stampe();
    for (int i = 0; i < rows.size(); ++i) {
        const QString path = rows.at(i).FilePath;
        const QStringList marks = model->getErrorStrings(rows.at(i));
        // Readable photos have no mark at all.
        if (!path.endsWith(QLatin1String(".png"))) {
            QCOMPARE(marks, QStringList());
            continue;
        }
        const QString reason = QStringLiteral("La foto %1 non si può leggere. (motivo: i dati dell'immagine sono "
                                              "danneggiati o incompleti)")
                                   .arg(QDir::toNativeSeparators(path));
        QCOMPARE(marks, QStringList{reason + QStringLiteral(" La stampa non si potrà inviare: sostituisci la foto o "
                                                            "rimuovi la stampa.")});
        // Each line of the box names the print's number, the photo's file name and the reason.
        expected << QStringLiteral("Stampa n°%1: %2: %3").arg(i + 1).arg(QFileInfo(path).fileName(), reason);
        if (firstNumber == 0)
            firstNumber = i + 1;
    }
    // One line for each cut photo.
    QCOMPARE(expected.size(), cut);

    // The screenshot name is the data tag with spaces as dashes and commas removed, then the width
    // of the primary screen.
    const QString shot = QStringLiteral("printcomposer-unsendable-%1-%2")
                             .arg(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'))
                                      .remove(QLatin1Char(',')))
                             .arg(QGuiApplication::primaryScreen()->size().width());
    // Installs a callback that takes a screenshot of the box and then clicks the button with the
    // given text.
    const auto press = [this, shot](const QString &text) {
        m_answerer->answerWith([shot, text](QWidget *box) {
            saveScreenShot(box, shot);
            for (QPushButton *button : box->findChildren<QPushButton *>()) {
                if (button->text() == text) {
                    button->click();
                    return;
                }
            }
        });
    };
    auto *pages = child<QStackedWidget>(composer, "pages");
    if (step == QLatin1String("Salva e invia")) {
        // On to the summary, keeping them.
        m_answerer->answer(QStringLiteral("Continua"));
        child<QToolButton>(composer, "toolButtonAvanti")->click();
        QCOMPARE(pages->currentIndex(), 1);
        composer->findChild<QLineEdit *>(QStringLiteral("clienteFinale"))->setText(QStringLiteral("Rossi"));
    }
    // The count of boxes so far, so that the next one is known as the one raised by the step.
    const int asked = m_answerer->count();
    QSignalSpy finished(composer, &QDialog::finished);
    QSignalSpy done(KorvexGlobals::ordineUpload, &OrdineUpload::finishedProcessingQueue);
    press(answer);
    child<QToolButton>(composer, step == QLatin1String("Avanti") ? "toolButtonAvanti" : "toolButtonUpload")->click();
    QTRY_COMPARE(m_answerer->count(), asked + 1);
    const ModalAnswerer::Box box = m_answerer->last();
    // The box must be of class FileListBox, with a singular title and heading for one print and
    // plural ones for more.
    QCOMPARE(box.className, QStringLiteral("FileListBox"));
    QCOMPARE(box.title, cut == 1 ? QStringLiteral("Stampa che non si può inviare")
                                 : QStringLiteral("Stampe che non si possono inviare"));
    QVERIFY2(box.text.startsWith(QStringLiteral("<h3>")
                                 + (cut == 1 ? QStringLiteral("La stampa n°%1 non si potrà inviare.").arg(firstNumber)
                                             : QStringLiteral("%1 stampe non si potranno inviare.").arg(cut))),
             qPrintable(box.text));
    QCOMPARE(box.items, expected);
    QCOMPARE(box.buttons, buttons);
    QCOMPARE(box.defaultButton, QStringLiteral("Annulla"));

    if (step == QLatin1String("Avanti")) {
        const bool goesOn = answer != QLatin1String("Annulla");
        // Any answer but Annulla goes on to the summary.
        QTRY_COMPARE(pages->currentIndex(), goesOn ? 1 : 0);
        const bool removed = answer == QLatin1String("Rimuovi e continua");
        QCOMPARE(model->rowCount(), removed ? good : good + cut);
        const QList<OrdiniLocal::OrdineRigaStampaLocal> left = model->stampe();
        // After removing, no print left has a reason not to be sent; otherwise all the cut ones
        // remain.
        QCOMPARE(int(std::count_if(left.cbegin(), left.cend(),
                                   [model](const OrdiniLocal::OrdineRigaStampaLocal &riga) {
                                       return !model->unsendableReason(riga).isEmpty();
                                   })),
                 removed ? 0 : cut);
    } else if (answer == QLatin1String("Annulla")) {
        QCOMPARE(pages->currentIndex(), 1);
        QVERIFY(composer->isVisible());
        // Cancelling the send writes no file.
        QCOMPARE(m_fixture->orderFiles().size(), 0);
    } else if (answer == QLatin1String("Salva senza inviare")) {
        // In "Da Inviare", whole, not queued.
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(m_fixture->orderFiles().size(), 1);
        OrdiniLocal::OrdineLocal onDisk;
        QVERIFY(m_fixture->load(QFileInfo(m_fixture->orderFiles().constFirst()).completeBaseName(), onDisk));
        QCOMPARE(onDisk.righeStampa.size(), good + cut);
        // Saved whole, with the unreadable prints, not active and not queued.
        QVERIFY(!onDisk.Attivo);
        QCOMPARE(KorvexGlobals::ordineUpload->items().size(), 0);
    } else {
        // The others go to the laboratory, once.
        QTRY_COMPARE(finished.count(), 1);
        QVERIFY(done.wait(60000));
        QVERIFY(m_fixture->orderFiles().isEmpty());
        const EngineFixture::LabState lab = m_fixture->labState();
        QCOMPARE(lab.orders.size(), 1);
        // Only the readable prints reach the laboratory.
        QCOMPARE(sentPrints(*m_fixture, lab.orders.constFirst()).size(), good);
        QCOMPARE(m_fixture->checkNoDuplicateOrOrphan(), QString());
    }
    QCOMPARE(m_answerer->unexpected(), 0);
}

// An order saved with a print whose photo cannot be read, sent later (as "Invia" does from "Da
// Inviare"): the send stops at that print, and its advice says that the photo cannot be read and
// must be replaced, or the print removed; no setting of the print would help.
void TestPrintComposer::unsendablePrintSavedThenSentIsToldWhy()
{
    QVERIFY2(m_fixture->startLab(), qPrintable(m_fixture->errorString()));
    Composer *composer = open();
    addReadableAndCutPhotos(composer, QStringLiteral("salvata"), 1, 1);
    const QList<OrdiniLocal::OrdineRigaStampaLocal> rows = prints(composer)->stampe();
    // The number of the unreadable print in the order: 1 if the first row is the PNG, 2 otherwise.
    const int number = rows.constFirst().FilePath.endsWith(QLatin1String(".png")) ? 1 : 2;
    // Continua keeps the unreadable print at Avanti.
    m_answerer->answer(QStringLiteral("Continua"));
    child<QToolButton>(composer, "toolButtonAvanti")->click();
    composer->findChild<QLineEdit *>(QStringLiteral("clienteFinale"))->setText(QStringLiteral("Verdi"));
    QSignalSpy finished(composer, &QDialog::finished);
    // Salva senza inviare saves the order without sending it.
    m_answerer->answer(QStringLiteral("Salva senza inviare"));
    child<QToolButton>(composer, "toolButtonUpload")->click();
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(m_fixture->orderFiles().size(), 1);
    OrdiniLocal::OrdineLocal saved;
    QVERIFY(m_fixture->load(QFileInfo(m_fixture->orderFiles().constFirst()).completeBaseName(), saved));

    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    QSignalSpy failed(queue, &OrdineUpload::errorOccurred);
    // Made active, saved and queued, as a later send from Da Inviare would do.
    saved.Attivo = true;
    QVERIFY(m_fixture->save(saved));
    QVERIFY(queue->append(saved));
    queue->startUpload();
    // The send must stop with errorOccurred; its first argument is the advice.
    QVERIFY(failed.wait(60000));
    const QString advice = failed.constFirst().at(0).toString();
    const QString photo = QStringLiteral("tagliata-01.png");
    QVERIFY2(advice.startsWith(QStringLiteral("Impossibile preparare la stampa n°%1 dell'ordine").arg(number)),
             qPrintable(advice));
    QVERIFY2(advice.contains(QStringLiteral("La foto %1 non si può leggere: va sostituita con una leggibile, oppure "
                                            "la stampa va rimossa.").arg(photo)),
             qPrintable(advice));
    QVERIFY2(advice.contains(QStringLiteral("nella finestra che si apre fai doppio click sulla stampa della foto %1 e "
                                            "scegli «Seleziona una nuova immagine», oppure rimuovi la stampa;")
                                 .arg(photo)),
             qPrintable(advice));
    // The advice must not suggest a change of paper, format or fit.
    QVERIFY2(!advice.contains(QStringLiteral("carta, formato o adattamento")), qPrintable(advice));
    // The image library's reason in Italian, its own words only in the log.
    QVERIFY2(advice.contains(QStringLiteral("(motivo: i dati dell'immagine sono danneggiati o incompleti)")),
             qPrintable(advice));
    // The library's own English text must not appear in the advice.
    QVERIFY2(!advice.contains(QStringLiteral("No image was loaded")), qPrintable(advice));
    // Nothing reached the laboratory.
    QCOMPARE(m_fixture->labState().orders.size(), 0);
    QCOMPARE(m_answerer->unexpected(), 0);
}

QTEST_MAIN(TestPrintComposer)
#include "tst_printcomposer.moc"
