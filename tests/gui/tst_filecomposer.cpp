// The file-sending composer on the real order store and upload queue, with the laboratory
// simulator behind the queue: saving in every way it can close, the upload state of rows
// that did not change, missing files and their replacement, the file browser, drops, and a
// whole order composed and sent. Also the simple file-sending dialog.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTableView>
#include <QScopeGuard>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <memory>

#include "articoloinviofilecomposer.h"
#include "articoloinviofilecomposertest.h"
#include "articoloinviofileitemmodel.h"
#include "enginefixture.h"
#include "filelistbox.h"
#include "filesizelimit.h"
#include "folderreads.h"
#include "keyboard.h"
#include "korvexglobals.h"
#include "labsimulator.h"
#include "messagecatcher.h"
#include "modalanswerer.h"
#include "ordinefile.h"
#include "ordinilocal.h"
#include "ordineupload.h"
#include "shots.h"
#include "utente.h"

// Drives the composer window in two ways: through real widgets found by object name, and through
// its private slots invoked by name with QMetaObject::invokeMethod. A ModalAnswerer answers each
// message box or file dialog the composer opens, with answers queued beforehand by answer or
// answerWith and consumed in the order the boxes appear. init gives every test function a fresh
// EngineFixture with the laboratory started and a fresh global upload queue, and cleanup tears
// them down in reverse, ending a running upload first. prepare builds an order as new, saved or
// queued, and open shows the composer on it. The checks then read the item model, the order file
// on disk, the queue and the laboratory's state, and the QList<int> metatype lets data rows carry
// lists of row numbers.
Q_DECLARE_METATYPE(QList<int>)

namespace {

// Looks a descendant up by object name; when none matches, a warning names it so a renamed widget
// shows in the log, and null is returned.
template <class T> T *child(QObject *parent, const char *name)
{
    T *found = parent->findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qWarning("no child %s", name);
    return found;
}

// Reads the whole file at once; a file that cannot be opened gives an empty array, so here a
// missing file and an empty file compare equal.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Hands a drag-and-drop event to an item view the way the toolkit does during a drag of its
// own (the headless platform ends every drag at once): through the view's viewport filter.
struct ViewportAccess : QAbstractItemView
{
    // viewportEvent is protected in QAbstractItemView; naming it through a derived struct yields a
    // member pointer that can then be applied to any view, so no ViewportAccess object is ever
    // made.
    static void deliver(QAbstractItemView *view, QEvent *event) { (view->*(&ViewportAccess::viewportEvent))(event); }
};

// Sends the event straight into the view's viewport handling, with no real drag and no platform
// involved, so acceptance depends only on what the view does with it.
void deliverToView(QAbstractItemView *view, QEvent *event)
{
    ViewportAccess::deliver(view, event);
}

// Bare file names in the order of the list given, so comparisons check both which files are listed
// and their sequence.
QStringList names(const QList<QFileInfo> &files)
{
    QStringList list;
    for (const QFileInfo &file : files)
        list << file.fileName();
    return list;
}

} // namespace

// Holds, per test function, the fixture, the answerer and at most one composer; m_seed alone lives
// across test functions because the object does.
class TestFileComposer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void formBindsEverySlotAndStartsOnTheFiles();
    void tabFollowsThePage();
    void doubleClicksAddOrReplaceOnlyWithTheLeftButton();

    void saveFlows_data();
    void saveFlows();
    void secondSaveRewritesTheSameFile();
    void orderGoneMeanwhileIsNotWrittenAgain_data();
    void orderGoneMeanwhileIsNotWrittenAgain();
    void failedWriteKeepsEverything_data();
    void failedWriteKeepsEverything();
    void uploadStateOfRows_data();
    void uploadStateOfRows();

    void missingFilesAlertAndAvanti();
    void cancelledFileDialogChangesNothing();
    void automaticReplacement_data();
    void automaticReplacement();
    void replacementAlreadyListed();
    void refusedReplacementAsksNothing();
    void removingTheLastFileDisablesCommands();
    void fileDeletedWhileOpenIsMissing();
    void selectedRowsGoInRuns_data();
    void selectedRowsGoInRuns();

    void browserFilter_data();
    void browserFilter();
    void addAllTwiceAddsEachOnce_data();
    void addAllTwiceAddsEachOnce();
    void folderChangeDropsTheFilter();
    void folderEnteredWhileTheFolderLeftIsListedShowsEveryFile();

    void dropsOnTheLists();

    void simpleDialog_data();
    void simpleDialog();

    void composedOrderIsSent();

private:
    // New is an order only initialised and never written; Saved is written to the store and not
    // active; Queued is written active and appended to the upload queue.
    enum class Kind { New, Saved, Queued };
    // The files count is used only for Saved and Queued; New orders always start with no rows.
    OrdiniLocal::OrdineLocal prepare(Kind kind, int files = 2);
    ArticoloInvioFileComposer *open(OrdiniLocal::OrdineLocal ordine);
    // Takes the first item model of that class under the composer, which the tests treat as the
    // one behind the files-to-send views.
    ArticoloInvioFileItemModel *filesModel() const { return m_composer->findChild<ArticoloInvioFileItemModel *>(); }
    // The browser list's model cast to QFileSystemModel; the cast gives null if the view holds any
    // other model.
    QFileSystemModel *browserModel() const
    {
        return qobject_cast<QFileSystemModel *>(child<QListView>(m_composer.get(), "listViewFileSelection")->model());
    }
    QStringList browserNames() const;
    // The path typed and confirmed; showFolder then waits for the folder's files.
    void enterFolder(const QString &path);
    // Returns true only once the browser shows as many rows as the folder has files and the path
    // line shows the folder's absolute path.
    bool showFolder(const QString &path);
    // Hands the paths to the composer as a drop from the file system would.
    void addFiles(const QStringList &paths);
    // Polls the composer's visibility for up to a minute; false means it was still shown then.
    bool waitClosed();
    QString folder(const QString &name) const;

    // Rebuilt by init for every test function and released last in cleanup, after everything that
    // uses its folders and laboratory.
    std::unique_ptr<EngineFixture> m_fixture;
    // Collects every box the composer opens; answers not used by the end of a test are dropped in
    // cleanup before the event loop runs again.
    std::unique_ptr<ModalAnswerer> m_answerer;
    // Owning the composer lets a test replace it with open or destroy it with reset; cleanup
    // always destroys it before the queue is deleted.
    std::unique_ptr<ArticoloInvioFileComposer> m_composer;
    // Never reset, so file names made by prepare stay distinct across all test functions of the
    // run.
    int m_seed = 0;
};

// Registering QList<QFileInfo> under its spelled name lets Q_ARG in addFiles find the type when
// the slot is invoked by name.
void TestFileComposer::initTestCase()
{
    Q_INIT_RESOURCE(application);
    qRegisterMetaType<QList<QFileInfo>>("QList<QFileInfo>");
}

// The fixture must be valid and its laboratory running before anything else; a failed QVERIFY
// returns here and leaves the rest unset.
void TestFileComposer::init()
{
    m_fixture = std::make_unique<EngineFixture>();
    QVERIFY2(m_fixture->isValid(), qPrintable(m_fixture->errorString()));
    QVERIFY2(m_fixture->startLab(), qPrintable(m_fixture->errorString()));
    // The composer reaches the queue through this global; it is created without a parent so
    // cleanup alone owns and deletes it.
    KorvexGlobals::ordineUpload = new OrdineUpload(nullptr);
    m_answerer = std::make_unique<ModalAnswerer>();
    // File dialogs are caught too, so the double-click tests can count them and read their class
    // name from the last box.
    m_answerer->watchDialogs(QStringLiteral("QFileDialog"));
}

void TestFileComposer::cleanup()
{
    // The answers and openers not used yet capture the finished test function's locals: they
    // go before anything below runs the event loop.
    if (m_answerer)
        m_answerer->forgetAnswers();
    // The zero file-number override is switched off even when the test that set it failed midway,
    // so it never reaches the next test function.
    FileIdentity::setFileNumbersZeroForTests(false);
    // The composer goes first, while the queue it may talk to still exists.
    m_composer.reset();
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    // A running upload is asked to end and its stopProcessingQueue awaited for up to 20 s, so the
    // queue is not deleted mid-work; a timed-out wait is not treated as a failure.
    if (queue && queue->processingUploads()) {
        QSignalSpy stopped(queue, &OrdineUpload::stopProcessingQueue);
        queue->terminateUpload();
        stopped.wait(20000);
    }
    delete queue;
    KorvexGlobals::ordineUpload = nullptr;
    // The answerer's count of unexpected boxes must be zero, so a box the test did not plan for
    // fails the test function here.
    QCOMPARE(m_answerer->unexpected(), 0);
    m_answerer.reset();
    m_fixture.reset();
}

// Makes the subfolder under the fixture's files folder and returns the joined path without
// normalising it, e.g. "vecchia" gives filesFolder + "/vecchia"; mkpath's result is ignored.
QString TestFileComposer::folder(const QString &name) const
{
    const QString path = m_fixture->filesFolder() + QLatin1Char('/') + name;
    QDir().mkpath(path);
    return path;
}

// Example: the third call in the run with Saved and two files gives seed 3, rows for "3-file
// 0.bin" and "3-file 1.bin", asked at 3000 and 3001 bytes with content arguments 30 and 31.
OrdiniLocal::OrdineLocal TestFileComposer::prepare(Kind kind, int files)
{
    ++m_seed;
    OrdiniLocal::OrdineLocal ordine = EngineFixture::order();
    if (kind == Kind::New) {
        // A new order is only initialised: nothing is written, it is not queued, and the files
        // count is ignored.
        OrdiniLocal().initOrdineLocal(ordine);
        return ordine;
    }
    for (int i = 0; i < files; ++i) {
        ordine.righeFile << EngineFixture::fileRow(
            m_fixture->bytesFile(QStringLiteral("%1-file %2.bin").arg(m_seed).arg(i), 3000 + i, m_seed * 10 + i));
    }
    // Only a queued order is written active; a saved one is on disk but inactive.
    ordine.Attivo = kind == Kind::Queued;
    // A failed write only warns; the later checks on disk or queue are what fail.
    if (!m_fixture->save(ordine))
        qWarning("order not saved");
    // Appended after the write, so the queue takes the order as it is on disk.
    if (kind == Kind::Queued)
        KorvexGlobals::ordineUpload->append(ordine);
    return ordine;
}

// Replacing m_composer destroys any composer the test opened before; showing it is needed so
// waitClosed can poll visibility.
ArticoloInvioFileComposer *TestFileComposer::open(OrdiniLocal::OrdineLocal ordine)
{
    m_composer = std::make_unique<ArticoloInvioFileComposer>(ordine);
    m_composer->show();
    return m_composer.get();
}

// Invoking dropFromFileSystem by name on an object in this thread runs it at once, so the rows are
// added when this returns, the same way as files dropped from the browser.
void TestFileComposer::addFiles(const QStringList &paths)
{
    QList<QFileInfo> files;
    for (const QString &path : paths)
        files << QFileInfo(path);
    QMetaObject::invokeMethod(m_composer.get(), "dropFromFileSystem", Q_ARG(QList<QFileInfo>, files));
}

bool TestFileComposer::waitClosed()
{
    return QTest::qWaitFor([this] { return !m_composer->isVisible(); }, 60000);
}

// Lists only what the model has loaded under the view's root, that is the folder shown; sort is
// case-sensitive, so "ABC_maiuscolo.txt" comes before "abc.txt".
QStringList TestFileComposer::browserNames() const
{
    QFileSystemModel *model = browserModel();
    const QModelIndex root = child<QListView>(m_composer.get(), "listViewFileSelection")->rootIndex();
    QStringList list;
    for (int i = 0; i < model->rowCount(root); ++i)
        list << model->fileName(model->index(i, 0, root));
    list.sort();
    return list;
}

// Types the path and runs the change-path button's slot as a click would; it does not wait for the
// listing.
void TestFileComposer::enterFolder(const QString &path)
{
    child<QLineEdit>(m_composer.get(), "lineEditCurrentPath")->setText(path);
    QMetaObject::invokeMethod(m_composer.get(), "on_toolButtonChangePath_clicked");
}

// Example: the folder "tutti" with 16 files and the subfolder "dentro" gives expected 16. A filter
// left on the browser that hides files would keep the count from ever matching.
bool TestFileComposer::showFolder(const QString &path)
{
    enterFolder(path);
    QLineEdit *line = child<QLineEdit>(m_composer.get(), "lineEditCurrentPath");
    // Only files are counted, so folders inside the one shown never count towards the expected
    // total.
    const int expected = QDir(path).entryList(QDir::Files | QDir::NoDotAndDotDot).size();
    if (!QTest::qWaitFor([&] { return browserNames().size() == expected; }, 60000))
        return false;
    return line->text() == QDir(path).absolutePath();
}

// ---------------------------------------------------------------------------------------------

void TestFileComposer::formBindsEverySlotAndStartsOnTheFiles()
{
    // Catches the warnings connectSlotsByName prints for an on_… slot with no matching child or
    // signal; none may appear while the form is built.
    MessageCatcher catcher;
    open(prepare(Kind::New));
    QCOMPARE(catcher.matching(QStringLiteral("connectSlotsByName")), QStringList());
    QCOMPARE(m_composer->objectName(), QStringLiteral("ArticoloInvioFileComposer"));
    QCOMPARE(m_composer->windowTitle(), QStringLiteral("Invio File"));
    // Page 0 is the file selection; page 1 is the summary reached through "Avanti".
    QCOMPARE(child<QStackedWidget>(m_composer.get(), "pages")->currentIndex(), 0);
    QVERIFY(child<QFrame>(m_composer.get(), "frameDetails")->layout());
    // The summary buttons, the back button and both missing-file commands are hidden on a new
    // order with no rows.
    for (const char *hidden : {"toolButtonIndietro", "toolButtonSalva", "toolButtonUpload", "toolButtonRemoveInvalid",
                               "toolButtonSelectedFilesChange"})
        QVERIFY2(!child<QWidget>(m_composer.get(), hidden)->isVisible(), hidden);
    QVERIFY(!child<QWidget>(m_composer.get(), "toolButtonAvanti")->isEnabled());
    QVERIFY(!child<QWidget>(m_composer.get(), "tableViewFileSelection")->isVisible());
    QVERIFY(!child<QWidget>(m_composer.get(), "tableViewSelectedFiles")->isVisible());
    // The browser starts on the desktop, or the home folder where there is none.
    const QString shown = child<QLineEdit>(m_composer.get(), "lineEditCurrentPath")->text();
    QVERIFY2(QFileInfo(shown).isDir(), qPrintable(shown));
    // Every view and line edit of the form can be named by assistive tools.
    for (const char *name : {"lineEditCurrentPath", "lineEditFiltra", "treeViewDirSelection", "listViewFileSelection",
                             "tableViewFileSelection", "listViewSelectedFiles", "tableViewSelectedFiles"})
        QVERIFY2(!child<QWidget>(m_composer.get(), name)->accessibleName().isEmpty(), name);
}

// Tab goes over the page as it reads, from the top left to the bottom right: the browser's
// bar and views, the files to send with the buttons above them, the bottom bar from "Annulla".
void TestFileComposer::tabFollowsThePage()
{
    // A saved order with one row, so the files list has a row and its buttons are in the tab
    // chain.
    open(prepare(Kind::Saved, 1));
    QListView *files = child<QListView>(m_composer.get(), "listViewSelectedFiles");
    QTRY_COMPARE(files->model()->rowCount(), 1);
    // A current index is set on the one row before the tab round is taken.
    files->setCurrentIndex(files->model()->index(0, 0));
    m_composer->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_composer.get()));
    // Focus starts on the path line, so the tab round begins at the top left of the page.
    child<QWidget>(m_composer.get(), "lineEditCurrentPath")->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(Keyboard::focusName(), QStringLiteral("lineEditCurrentPath"));
    const QStringList expected{
        "lineEditCurrentPath", "toolButtonChangePath", "lineEditFiltra", "toolButtonSelectAll", "toolButtonAddAll",
        "toolButtonFileSelectionChangeLayout", "treeViewDirSelection", "listViewFileSelection",
        "toolButtonSelectedFilesSelectAll", "toolButtonRemove", "toolButtonRemoveAll",
        "toolButtonSelectedFilesChangeLayout", "listViewSelectedFiles", "toolButtonClose", "toolButtonAvanti"};
    // Hidden widgets take no focus, so the hidden table views and bottom-bar buttons are absent
    // from the expected chain, which ends at "Avanti".
    QCOMPARE(Keyboard::tabRound(), expected);
}

void TestFileComposer::doubleClicksAddOrReplaceOnlyWithTheLeftButton()
{
    // The saved order lists a file that is never created, so opening it raises the missing-files
    // alert answered with "Continua".
    const QString path = folder(QStringLiteral("doppio"));
    const QString file = m_fixture->bytesFile(QStringLiteral("doppio/clic.txt"), 10);
    OrdiniLocal::OrdineLocal ordine = EngineFixture::order();
    ordine.righeFile << EngineFixture::fileRow(path + QStringLiteral("/mancante.txt"));
    QVERIFY(m_fixture->save(ordine));
    m_answerer->answer(QStringLiteral("Continua"));
    open(ordine);
    // The alert comes from opening; waiting for it keeps its answer from being taken by a later
    // box.
    QVERIFY(m_answerer->waitForCount(1));
    QVERIFY(showFolder(path));

    auto *browser = child<QListView>(m_composer.get(), "listViewFileSelection");
    // A short wait lets the view lay out its items, so visualRect gives the entry's real place.
    QTest::qWait(100);
    const QModelIndex entry = browserModel()->index(file);
    browser->selectionModel()->select(entry, QItemSelectionModel::ClearAndSelect);
    const QPoint at = browser->visualRect(entry).center();
    // The only row is still the missing one, so a right-button double click added nothing.
    QTest::mouseDClick(browser->viewport(), Qt::RightButton, Qt::NoModifier, at);
    QCOMPARE(filesModel()->rowCount(), 1);
    // Where the toolkit reports a double click of another button, it is still not taken.
    const auto otherButtonDoubleClick = [](QAbstractItemView *view, const QPoint &pos, const QModelIndex &index) {
        QMouseEvent event(QEvent::MouseButtonDblClick, pos, view->viewport()->mapToGlobal(pos), Qt::RightButton,
                          Qt::RightButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &event);
        QMetaObject::invokeMethod(view, "doubleClicked", Q_ARG(QModelIndex, index));
    };
    otherButtonDoubleClick(browser, at, entry);
    QCOMPARE(filesModel()->rowCount(), 1);
    // The selection is set again because the earlier clicks may have moved it.
    browser->selectionModel()->select(entry, QItemSelectionModel::ClearAndSelect);
    QTest::mouseDClick(browser->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    // Only the left-button double click adds the file: the missing row plus the new one.
    QCOMPARE(filesModel()->rowCount(), 2);

    // A double click on the missing row opens the file dialog only with the left button.
    auto *list = child<QListView>(m_composer.get(), "listViewSelectedFiles");
    QTest::qWait(100);
    const QPoint row = list->visualRect(filesModel()->index(0, 0)).center();
    QTest::mouseDClick(list->viewport(), Qt::MiddleButton, Qt::NoModifier, row);
    otherButtonDoubleClick(list, row, filesModel()->index(0, 0));
    // The single box so far is the alert; neither the middle-button nor the simulated other-button
    // double click opened a file dialog.
    QCOMPARE(m_answerer->count(), 1);
    // The file dialog is rejected so nothing is replaced; only that it opened is checked.
    m_answerer->answerWith([](QWidget *box) {
        if (auto *dialog = qobject_cast<QFileDialog *>(box))
            dialog->reject();
    });
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, row);
    QCOMPARE(m_answerer->count(), 2);
    QCOMPARE(m_answerer->last().className, QStringLiteral("QFileDialog"));
}

void TestFileComposer::saveFlows_data()
{
    // The action is a button text, "question: " plus the answer to the closing box, or "Annulla
    // empty".
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<bool>("written");   // the order file holds what the composer showed
    QTest::addColumn<bool>("attivo");
    QTest::addColumn<bool>("queued");
    QTest::addColumn<bool>("started");
    QTest::addColumn<bool>("closed");

    // Each action runs on each of the three kinds of order.
    const struct {
        const char *name;
        Kind kind;
    } kinds[] = {{"new", Kind::New}, {"saved", Kind::Saved}, {"queued", Kind::Queued}};
    for (const auto &k : kinds) {
        const bool queuedBefore = k.kind == Kind::Queued;
        // Builds row names like "Salva e invia, queued, logged out" and the expected columns in
        // declaration order.
        auto row = [&](const char *action, bool loggedIn, bool written, bool attivo, bool queued, bool started, bool closed) {
            QTest::addRow("%s, %s%s", action, k.name, loggedIn ? "" : ", logged out")
                << QString::fromLatin1(action) << int(k.kind) << loggedIn << written << attivo << queued << started << closed;
        };
        row("Salva e chiudi", true, true, false, false, false, true);
        // Logged in, "Salva e invia" writes the order active, queues it and starts the queue.
        row("Salva e invia", true, true, true, true, true, true);
        // Logged out, "Salva e invia" still writes the order, as inactive, unqueued and unstarted,
        // the same as "Salva e chiudi".
        row("Salva e invia", false, true, false, false, false, true);
        row("question: Salva e chiudi", true, true, false, false, false, true);
        // Closing without saving leaves the order as it was: only an order queued before stays
        // queued and active.
        row("question: Chiudi senza salvare", true, false, queuedBefore, queuedBefore, false, true);
        // "Annulla" in the closing box keeps the window open and the order as it was.
        row("question: Annulla", true, false, queuedBefore, queuedBefore, false, false);
    }
    // A new order with no rows and no changes to files closes without a question and writes
    // nothing.
    QTest::newRow("Annulla on a new empty order") << "Annulla empty" << int(Kind::New) << true << false << false << false
                                                  << false << true;
}

void TestFileComposer::saveFlows()
{
    QFETCH(QString, action);
    QFETCH(int, kind);
    QFETCH(bool, loggedIn);
    QFETCH(bool, written);
    QFETCH(bool, attivo);
    QFETCH(bool, queued);
    QFETCH(bool, started);
    QFETCH(bool, closed);

    OrdiniLocal::OrdineLocal ordine = prepare(Kind(kind));
    // An empty Uuid means no order file exists yet, so there is nothing to compare against
    // afterwards.
    const QString before = ordine.Uuid.isEmpty() ? QString() : OrdineFile::path(KorvexGlobals::ordersQueuePath(), ordine.Uuid);
    const QByteArray bytesBefore = before.isEmpty() ? QByteArray() : fileBytes(before);
    // Logging out before the composer opens lets its upload button reflect the logged-out state.
    if (!loggedIn)
        m_fixture->logout();
    // The worker's first call is held by the laboratory, so that the order file can be read
    // before it is sent; let go at the end.
    QVERIFY(m_fixture->lab().holdAnswer(QStringLiteral("ottieniImpostazioniServerFTP")));
    // The guard lets the held call go on any exit from the function, including a failed check.
    const auto release = qScopeGuard([this] { m_fixture->lab().resetKnobs(); });

    open(ordine);
    // A name with an accented letter, 1200 bytes, content varied by the seed.
    const QString added = m_fixture->bytesFile(QStringLiteral("%1-aggiunto è.txt").arg(m_seed), 1200, m_seed);
    if (action != QLatin1String("Annulla empty"))
        addFiles({added});
    // Saved and queued orders start with 2 rows, so 3 are expected; a new order gives 0 + 1 = 1;
    // "Annulla empty" adds nothing, so 0.
    QTRY_COMPARE(filesModel()->rowCount(), action == QLatin1String("Annulla empty") ? 0 : ordine.righeFile.size() + 1);
    child<QLineEdit>(m_composer.get(), "clienteFinale")->setText(QStringLiteral("Cliente Finale"));
    child<QPlainTextEdit>(m_composer.get(), "note")->setPlainText(QStringLiteral("Nota nuova"));
    // Created after the order was queued and the composer opened, so only a start caused by the
    // action is counted.
    QSignalSpy startSpy(KorvexGlobals::ordineUpload, &OrdineUpload::startProcessingQueue);

    if (action == QLatin1String("Salva e chiudi") || action == QLatin1String("Salva e invia")) {
        QMetaObject::invokeMethod(m_composer.get(), "on_toolButtonAvanti_clicked");
        QCOMPARE(child<QStackedWidget>(m_composer.get(), "pages")->currentIndex(), 1);
        QToolButton *button = child<QToolButton>(m_composer.get(), action == QLatin1String("Salva e chiudi") ? "toolButtonSalva" : "toolButtonUpload");
        // "Salva" is always enabled; "Upload" only when logged in.
        QCOMPARE(button->isEnabled(), action == QLatin1String("Salva e chiudi") || loggedIn);
        // A disabled button still saves as "Salva e chiudi" when triggered from the program.
        QMetaObject::invokeMethod(m_composer.get(), action == QLatin1String("Salva e chiudi") ? "on_toolButtonSalva_clicked"
                                                                                            : "on_toolButtonUpload_clicked");
    } else if (action.startsWith(QLatin1String("question: "))) {
        // mid(10) drops the 10 characters of "question: ", leaving the button text to press.
        m_answerer->answer(action.mid(10));
        // reject is what Esc or the window's close button leads to.
        m_composer->reject();
        QVERIFY(m_answerer->waitForCount(1));
        const ModalAnswerer::Box box = m_answerer->last();
        QCOMPARE(box.title, QStringLiteral("Chiudi"));
        QCOMPARE(box.buttons, QStringList({"Salva e chiudi", "Chiudi senza salvare", "Annulla"}));
        QCOMPARE(box.defaultButton, QStringLiteral("Annulla"));
        // No escape button, so Esc in the closing box picks none of the three answers.
        QVERIFY(!box.hasEscapeButton);
    } else {
        m_composer->reject();
    }

    // When the window must stay, a short wait gives a wrong close the time to happen before
    // visibility is checked.
    if (closed)
        QVERIFY(waitClosed());
    else
        QTest::qWait(100);
    QCOMPARE(m_composer->isVisible(), !closed);
    if (action == QLatin1String("Annulla empty") || action.startsWith(QLatin1String("question")))
        QCOMPARE(m_answerer->count(), action == QLatin1String("Annulla empty") ? 0 : 1);

    // The composer is only hidden, not destroyed, so its order can still be read after it closes.
    const QString uuid = m_composer->getOrdine().Uuid;
    if (written) {
        QVERIFY(!uuid.isEmpty());
        // A saved order keeps its Uuid when written again; a new one gets one on its first write.
        if (!ordine.Uuid.isEmpty())
            QCOMPARE(uuid, ordine.Uuid);
        OrdiniLocal::OrdineLocal onDisk;
        QVERIFY(m_fixture->load(uuid, onDisk));
        QCOMPARE(onDisk.Attivo, attivo);
        QCOMPARE(onDisk.righeFile.size(), ordine.righeFile.size() + 1);
        // The added file is the last row, described as "Invio File" followed by its name.
        QCOMPARE(onDisk.righeFile.last().FilePath, added);
        QCOMPARE(onDisk.righeFile.last().Descrizione, QStringLiteral("Invio File %1").arg(QFileInfo(added).fileName()));
        QCOMPARE(onDisk.ClienteFinale, QStringLiteral("Cliente Finale"));
        QCOMPARE(onDisk.Note, QStringLiteral("Nota nuova"));
        QCOMPARE(onDisk.Priorita, -1);
        // The user id is taken when logged in; logged out, the order carries 0.
        QCOMPARE(onDisk.Utente, loggedIn ? KorvexGlobals::utente->Getid() : 0);
    } else if (before.isEmpty()) {
        // A new order closed without writing leaves the store empty.
        QCOMPARE(m_fixture->orderFiles(), QStringList());
    } else {
        // An existing order not written must keep its file byte for byte.
        QCOMPARE(fileBytes(before), bytesBefore);
    }
    // When nothing was written the composer's order may have no Uuid, so the queue is searched
    // under the prepared one.
    const QString queueUuid = uuid.isEmpty() ? ordine.Uuid : uuid;
    QCOMPARE(KorvexGlobals::ordineUpload->index(queueUuid) >= 0, queued);
    QCOMPARE(startSpy.count() > 0, started);
}

void TestFileComposer::secondSaveRewritesTheSameFile()
{
    open(prepare(Kind::New));
    addFiles({m_fixture->bytesFile(QStringLiteral("uno.txt"), 10)});
    // refreshOrdine brings the form into the order before saveOrdine writes it.
    m_composer->refreshOrdine();
    QVERIFY(m_composer->saveOrdine(false));
    // saveOrdine(false) returning true means the write was started; the Uuid and the file appear
    // later, hence the polling.
    QTRY_VERIFY(!m_composer->getOrdine().Uuid.isEmpty());
    const QString uuid = m_composer->getOrdine().Uuid;
    QTRY_COMPARE(m_fixture->orderFiles().size(), 1);
    addFiles({m_fixture->bytesFile(QStringLiteral("due.txt"), 20)});
    m_composer->refreshOrdine();
    // The second write is started while the first may not have finished.
    QVERIFY(m_composer->saveOrdine(false));
    // Refused while the first is under way.
    QVERIFY(!m_composer->saveOrdine(false));
    OrdiniLocal::OrdineLocal onDisk;
    // Waits until the file under the first Uuid holds both rows.
    QTRY_VERIFY(m_fixture->load(uuid, onDisk) && onDisk.righeFile.size() == 2);
    // Still one order file: the second save rewrote it instead of making another.
    QCOMPARE(m_fixture->orderFiles().size(), 1);
    QCOMPARE(m_composer->getOrdine().Uuid, uuid);
}

void TestFileComposer::orderGoneMeanwhileIsNotWrittenAgain_data()
{
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QString>("title");
    QTest::newRow("sent by the queue") << true << QString::fromUtf8("Ordine già inviato");
    QTest::newRow("removed in the queue window") << false << QStringLiteral("Ordine eliminato");
}

void TestFileComposer::orderGoneMeanwhileIsNotWrittenAgain()
{
    QFETCH(bool, sent);
    QFETCH(QString, title);
    // A queued order with one row, so the queue has something to send.
    OrdiniLocal::OrdineLocal ordine = prepare(Kind::Queued, 1);
    open(ordine);
    // While the customer edits it, the queue sends the order, or the customer removes it in
    // the queue window: either way its file goes.
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    if (sent) {
        QSignalSpy finished(queue, &OrdineUpload::finishedProcessingQueue);
        // The queue sends the order to the laboratory and removes its file once finished.
        queue->startUpload();
        QVERIFY(finished.wait(30000));
        // finishedProcessingQueue can come before the queue leaves its processing state, so that
        // is polled too.
        QTRY_VERIFY(!queue->processingUploads());
    } else {
        QVERIFY(queue->removeItem(ordine.Uuid, true));
    }
    QVERIFY(!m_fixture->orderFileExists(ordine.Uuid));
    // "Avanti" goes to the summary and "Salva" then tries to write an order whose file is gone;
    // the Ok answer is queued before the box appears.
    QMetaObject::invokeMethod(m_composer.get(), "on_toolButtonAvanti_clicked");
    m_answerer->answer(QMessageBox::Ok);
    QMetaObject::invokeMethod(m_composer.get(), "on_toolButtonSalva_clicked");
    QVERIFY(m_answerer->waitForCount(1));
    // The box only informs and its title tells the two cases apart.
    QCOMPARE(m_answerer->last().icon, QMessageBox::Information);
    QCOMPARE(m_answerer->last().title, title);
    QVERIFY(waitClosed());
    // Nothing is written again and the order does not come back into the queue.
    QCOMPARE(m_fixture->orderFiles(), QStringList());
    QCOMPARE(KorvexGlobals::ordineUpload->index(ordine.Uuid), -1);
}

void TestFileComposer::failedWriteKeepsEverything_data()
{
    QTest::addColumn<bool>("controlCharacter");
    QTest::addColumn<QStringList>("reason");
    // The system's reason, in Italian (the file-size limit stands for a full disk here).
    QTest::newRow("disk full") << false
                               << QStringList{"Impossibile scrivere il file",
                                              ": il file supera la dimensione massima consentita"};
    QTest::newRow("note the store refuses") << true << QStringList{"caratteri di controllo"};
}

void TestFileComposer::failedWriteKeepsEverything()
{
    QFETCH(bool, controlCharacter);
    QFETCH(QStringList, reason);

    // A queued order with 3 rows; its file's bytes are kept to show later that a failed write
    // leaves them as they were.
    OrdiniLocal::OrdineLocal ordine = prepare(Kind::Queued, 3);
    const QString path = OrdineFile::path(KorvexGlobals::ordersQueuePath(), ordine.Uuid);
    const QByteArray bytesBefore = fileBytes(path);
    open(ordine);
    addFiles({m_fixture->bytesFile(QStringLiteral("in più.txt"), 500)});
    // The note carries a control character between two words, which the store refuses to write.
    if (controlCharacter)
        child<QPlainTextEdit>(m_composer.get(), "note")->setPlainText(QStringLiteral("nota\x01rotta"));
    QMetaObject::invokeMethod(m_composer.get(), "on_toolButtonAvanti_clicked");
    m_answerer->answer(QMessageBox::Ok);
    {
        std::unique_ptr<FileSizeLimit> limit;
        if (!controlCharacter) {
            limit = std::make_unique<FileSizeLimit>(64);
            QVERIFY(limit->ok());
        }
        QMetaObject::invokeMethod(m_composer.get(), "on_toolButtonSalva_clicked");
        QVERIFY(m_answerer->waitForCount(1));
    }
    const ModalAnswerer::Box box = m_answerer->last();
    QCOMPARE(box.icon, QMessageBox::Warning);
    for (const QString &part : reason)
        QVERIFY2(box.text.contains(part), qPrintable(box.text));
    // A failed write keeps the window open with everything typed.
    QVERIFY(m_composer->isVisible());
    QCOMPARE(fileBytes(path), bytesBefore);
    QVERIFY(KorvexGlobals::ordineUpload->index(ordine.Uuid) >= 0);
    // The queue keeps the 3-row order it had; the row added in the composer did not reach it.
    QCOMPARE(KorvexGlobals::ordineUpload->ordineAtIndex(KorvexGlobals::ordineUpload->index(ordine.Uuid)).righeFile.size(), 3);

    // Still not saved: closing asks.
    m_answerer->answer(QStringLiteral("Chiudi senza salvare"));
    m_composer->reject();
    QVERIFY(waitClosed());
    QCOMPARE(m_answerer->last().title, QStringLiteral("Chiudi"));
}

void TestFileComposer::uploadStateOfRows_data()
{
    // The change made after opening, the upload id every resulting row must have, and whether each
    // must still count as sent.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("wsFileId");
    QTest::addColumn<bool>("inviata");
    // An unchanged file keeps the id and the sent state of its old row.
    QTest::newRow("unchanged file") << "none" << "F-2" << true;
    QTest::newRow("size changed") << "grow" << "" << false;
    QTest::newRow("new file") << "new" << "" << false;
    // Two old rows for one path, "F-2" sent and "F-3" not: both resulting rows come out as "F-3"
    // and not sent.
    QTest::newRow("two old rows, one path") << "twice" << "F-3" << false;
}

void TestFileComposer::uploadStateOfRows()
{
    QFETCH(QString, change);
    QFETCH(QString, wsFileId);
    QFETCH(bool, inviata);

    // One file of 4000 bytes, referred to by every row of the case.
    const QString path = m_fixture->bytesFile(QStringLiteral("stato.bin"), 4000);
    OrdiniLocal::OrdineLocal ordine = EngineFixture::order();
    OrdiniLocal::OrdineRigaFileLocal riga = EngineFixture::fileRow(path);
    // The old row says the file was already uploaded under "F-2".
    riga.WsFileId = QStringLiteral("F-2");
    riga.Inviata = true;
    // In the "new" case the order starts with no rows and the file is added in the composer, so no
    // old upload state applies.
    if (change != QLatin1String("new"))
        ordine.righeFile << riga;
    if (change == QLatin1String("twice")) {
        riga.WsFileId = QStringLiteral("F-3");
        riga.Inviata = false;
        ordine.righeFile << riga;
    }
    open(ordine);
    // Four bytes appended after opening take the file from 4000 to 4004 bytes, no longer the size
    // of the old row, so its id is cleared and it is no longer sent.
    if (change == QLatin1String("grow")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        file.write("more");
    }
    if (change == QLatin1String("new"))
        addFiles({path});
    QTRY_VERIFY(filesModel()->rowCount() >= 1);
    // formToOrdine rebuilds the order's rows from the list, taking the upload state from old rows
    // where the path matches.
    m_composer->formToOrdine();
    const OrdiniLocal::OrdineLocal &result = m_composer->getOrdine();
    QCOMPARE(result.righeFile.size(), change == QLatin1String("twice") ? 2 : 1);
    for (const OrdiniLocal::OrdineRigaFileLocal &row : result.righeFile) {
        QCOMPARE(row.WsFileId, wsFileId);
        QCOMPARE(row.Inviata, inviata);
        // Every row carries the file's current size, so after growing it is 4004.
        QCOMPARE(row.FileSize, QFileInfo(path).size());
        QCOMPARE(row.Codice, QStringLiteral("artfile"));
        QCOMPARE(row.TipoRiga, 1);
    }
    // The rebuilt order is active, not sent and at priority -1 whatever the case.
    QCOMPARE(result.Priorita, -1);
    QVERIFY(!result.Inviato);
    QVERIFY(result.Attivo);
}

// ---------------------------------------------------------------------------------------------

void TestFileComposer::missingFilesAlertAndAvanti()
{
    OrdiniLocal::OrdineLocal ordine = prepare(Kind::Saved, 2);
    // The first of the two files is deleted before opening, so the order has one missing row.
    QVERIFY(QFile::remove(ordine.righeFile.first().FilePath));
    m_answerer->answer(QStringLiteral("Continua"));
    open(ordine);
    QVERIFY(m_answerer->waitForCount(1));
    ModalAnswerer::Box alert = m_answerer->last();
    QCOMPARE(alert.title, QStringLiteral("File non trovati"));
    // The alert offers to go on, to drop the missing rows, or to close; "Continua" is the default.
    QCOMPARE(alert.buttons, QStringList({"Continua", "Rimuovi file non trovati", "Chiudi"}));
    QCOMPARE(alert.defaultButton, QStringLiteral("Continua"));
    // Going on leaves the missing row and shows the command that removes missing files.
    QTRY_VERIFY(child<QToolButton>(m_composer.get(), "toolButtonRemoveInvalid")->isVisible());

    // Ok is queued for the box "Avanti" raises, since a missing row keeps the page from moving on.
    m_answerer->answer(QMessageBox::Ok);
    QMetaObject::invokeMethod(m_composer.get(), "on_toolButtonAvanti_clicked");
    QCOMPARE(m_answerer->last().title, QStringLiteral("Impossibile continuare"));
    QCOMPARE(child<QStackedWidget>(m_composer.get(), "pages")->currentIndex(), 0);

    // "Rimuovi file non trovati" asks first; No keeps the row.
    m_answerer->answer(QMessageBox::No);
    QMetaObject::invokeMethod(m_composer.get(), "on_toolButtonRemoveInvalid_clicked");
    QCOMPARE(filesModel()->rowCount(), 2);
    m_answerer->answer(QMessageBox::Yes);
    QMetaObject::invokeMethod(m_composer.get(), "on_toolButtonRemoveInvalid_clicked");
    QCOMPARE(filesModel()->rowCount(), 1);
    // With no missing row left the command hides and "Avanti" reaches the summary.
    QTRY_VERIFY(!child<QToolButton>(m_composer.get(), "toolButtonRemoveInvalid")->isVisible());
    QMetaObject::invokeMethod(m_composer.get(), "on_toolButtonAvanti_clicked");
    QCOMPARE(child<QStackedWidget>(m_composer.get(), "pages")->currentIndex(), 1);

    // An order without missing files opens without the alert; "Chiudi" of the alert closes at once.
    m_composer.reset();
    OrdiniLocal::OrdineLocal other = prepare(Kind::Saved, 1);
    QVERIFY(QFile::remove(other.righeFile.first().FilePath));
    m_answerer->answer(QStringLiteral("Chiudi"));
    open(other);
    QVERIFY(waitClosed());
    // Five boxes in all: the first alert, "Impossibile continuare", the two questions answered No
    // and Yes, and the second order's alert answered "Chiudi".
    QCOMPARE(m_answerer->count(), 5);
}

void TestFileComposer::cancelledFileDialogChangesNothing()
{
    OrdiniLocal::OrdineLocal ordine = prepare(Kind::Saved, 1);
    const QString missing = ordine.righeFile.first().FilePath;
    QVERIFY(QFile::remove(missing));
    m_answerer->answer(QStringLiteral("Continua"));
    open(ordine);
    QVERIFY(m_answerer->waitForCount(1));
    QString startFolder;
    // Records where the dialog opens, then rejects it so the row is left alone.
    m_answerer->answerWith([&startFolder](QWidget *box) {
        auto *dialog = qobject_cast<QFileDialog *>(box);
        if (dialog) {
            startFolder = dialog->directory().absolutePath();
            dialog->reject();
        }
    });
    auto *list = child<QListView>(m_composer.get(), "listViewSelectedFiles");
    // Calls the double-click slot directly with the missing row's index.
    QMetaObject::invokeMethod(m_composer.get(), "on_listViewSelectedFiles_doubleClicked",
                              Q_ARG(QModelIndex, filesModel()->index(0, 0)));
    QCOMPARE(m_answerer->count(), 2);
    // The dialog opens in the folder where the missing file used to be.
    QCOMPARE(startFolder, QFileInfo(missing).absolutePath());
    // A cancelled dialog leaves the row missing and at its old path.
    QCOMPARE(filesModel()->invalidFilesList().size(), 1);
    QCOMPARE(filesModel()->fileList().first().absoluteFilePath(), missing);
    Q_UNUSED(list)
}

void TestFileComposer::automaticReplacement_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<QStringList>("stillMissing");
    // Yes also replaces b.txt and d.txt, found under the same names in the new folder; c.txt is
    // not there, and altrove.txt was in another old folder, so both stay missing.
    QTest::newRow("yes") << int(QMessageBox::Yes) << QStringList({"c.txt", "altrove.txt"});
    // No replaces only a.txt; the other four rows stay missing.
    QTest::newRow("no") << int(QMessageBox::No) << QStringList({"b.txt", "c.txt", "d.txt", "altrove.txt"});
}

void TestFileComposer::automaticReplacement()
{
    QFETCH(int, answer);
    QFETCH(QStringList, stillMissing);

    // Only the new folder gets files; the order's rows point into the old folder and into another
    // one.
    const QString oldFolder = folder(QStringLiteral("vecchia"));
    const QString otherFolder = folder(QStringLiteral("altra"));
    const QString newFolder = folder(QStringLiteral("nuova cartella"));
    OrdiniLocal::OrdineLocal ordine = EngineFixture::order();
    for (const char *name : {"a.txt", "b.txt", "c.txt", "d.txt"})
        ordine.righeFile << EngineFixture::fileRow(oldFolder + QLatin1Char('/') + QLatin1String(name));
    ordine.righeFile << EngineFixture::fileRow(otherFolder + QStringLiteral("/altrove.txt"));
    // altrove.txt exists in the new folder too, yet its row came from another folder.
    for (const char *name : {"a.txt", "b.txt", "d.txt", "altrove.txt"}) {
        QFile file(newFolder + QLatin1Char('/') + QLatin1String(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(name);
    }
    QVERIFY(m_fixture->save(ordine));

    m_answerer->answer(QStringLiteral("Continua"));
    open(ordine);
    QVERIFY(m_answerer->waitForCount(1));
    m_answerer->answer(QMessageBox::StandardButton(answer));
    // Replaces the first row, a.txt, with the file of that name in the new folder; the
    // automatic-replacement question follows from it.
    QVERIFY(m_composer->changeFile(filesModel()->index(0, 0), newFolder + QStringLiteral("/a.txt"), true));
    QCOMPARE(m_answerer->count(), 2);
    QCOMPARE(m_answerer->last().title, QStringLiteral("Sostituzione automatica"));
    // The default button must be Yes, compared with the mnemonic ampersand taken out of "&Yes".
    QCOMPARE(m_answerer->last().defaultButton, QStringLiteral("&Yes").remove(QLatin1Char('&')));
    QCOMPARE(names(filesModel()->invalidFilesList()), stillMissing);
    // The replaced row keeps its place in the list with the new path.
    QCOMPARE(filesModel()->fileList().first().absoluteFilePath(), newFolder + QStringLiteral("/a.txt"));
    // The row from the other folder stays in its old folder in either case.
    QCOMPARE(filesModel()->fileList().last().absolutePath(), otherFolder);
}

void TestFileComposer::replacementAlreadyListed()
{
    const QString kept = m_fixture->bytesFile(QStringLiteral("archivio.tar.gz"), 100);
    const QString gone = m_fixture->bytesFile(QStringLiteral("perso.txt"), 100);
    OrdiniLocal::OrdineLocal ordine = EngineFixture::order();
    ordine.righeFile << EngineFixture::fileRow(kept) << EngineFixture::fileRow(gone);
    QVERIFY(m_fixture->save(ordine));
    QVERIFY(QFile::remove(gone));
    m_answerer->answer(QStringLiteral("Continua"));
    open(ordine);
    QVERIFY(m_answerer->waitForCount(1));
    m_answerer->answer(QMessageBox::Ok);
    // The missing row may not be replaced with a file the list already holds; the call returns
    // false after the box.
    QVERIFY(!m_composer->changeFile(filesModel()->index(1, 0), kept, true));
    QCOMPARE(m_answerer->last().title, QStringLiteral("File esistente"));
    // The message names the file by its base name up to the first dot, so "archivio.tar.gz"
    // appears as 'archivio'.
    QCOMPARE(m_answerer->last().text,
             QStringLiteral("Il file <b>'archivio'</b> è già presente nella lista di file da inviare, selezionane uno diverso"));
    QCOMPARE(names(filesModel()->invalidFilesList()), QStringList({"perso.txt"}));
    // Nor through a link that leads to the listed file.
    const QString link = QFileInfo(kept).absolutePath() + QStringLiteral("/collegamento.gz");
    // A symbolic link with another name and suffix that points at the listed file.
    QVERIFY(QFile::link(kept, link));
    m_answerer->answer(QMessageBox::Ok);
    // Refused too: the file is recognised through the link, not by its name.
    QVERIFY(!m_composer->changeFile(filesModel()->index(1, 0), link, true));
    QCOMPARE(m_answerer->last().title, QStringLiteral("File esistente"));
    QCOMPARE(names(filesModel()->invalidFilesList()), QStringList({"perso.txt"}));
    // A present row is not replaced at all.
    QVERIFY(!m_composer->changeFile(filesModel()->index(0, 0), gone, true));
}

void TestFileComposer::refusedReplacementAsksNothing()
{
    const QString oldFolder = folder(QStringLiteral("prima"));
    const QString newFolder = folder(QStringLiteral("dopo"));
    OrdiniLocal::OrdineLocal ordine = EngineFixture::order();
    ordine.righeFile << EngineFixture::fileRow(oldFolder + QStringLiteral("/x.txt"))
                     << EngineFixture::fileRow(oldFolder + QStringLiteral("/y.txt"));
    // The "replacement" x.txt in the new folder is a directory, while y.txt is an empty file.
    QVERIFY(QDir().mkpath(newFolder + QStringLiteral("/x.txt")));
    QFile y(newFolder + QStringLiteral("/y.txt"));
    QVERIFY(y.open(QIODevice::WriteOnly));
    y.close();
    QVERIFY(m_fixture->save(ordine));
    m_answerer->answer(QStringLiteral("Continua"));
    open(ordine);
    QVERIFY(m_answerer->waitForCount(1));
    // The replacement names a folder: the row stays missing, and nothing further is asked.
    QVERIFY(!m_composer->changeFile(filesModel()->index(0, 0), newFolder + QStringLiteral("/x.txt"), true));
    // Only the opening alert was shown: a refused replacement asks no automatic-replacement
    // question, although y.txt would match.
    QCOMPARE(m_answerer->count(), 1);
    QCOMPARE(filesModel()->invalidFilesList().size(), 2);
}

void TestFileComposer::removingTheLastFileDisablesCommands()
{
    open(prepare(Kind::New));
    // A 2048-byte file, shown below as "2 KB".
    addFiles({m_fixture->bytesFile(QStringLiteral("solo.txt"), 2048)});
    auto *avanti = child<QToolButton>(m_composer.get(), "toolButtonAvanti");
    QTRY_VERIFY(avanti->isEnabled());
    QCOMPARE(child<QLabel>(m_composer.get(), "labelSelectedFiles")->text(), QStringLiteral("File da inviare (1)"));
    QCOMPARE(child<QLabel>(m_composer.get(), "labelDimTotale")->text(), QStringLiteral("Dimensione totale: 2 KB"));

    auto *list = child<QListView>(m_composer.get(), "listViewSelectedFiles");
    list->selectAll();
    // With every row selected the remove command is enabled.
    QVERIFY(child<QToolButton>(m_composer.get(), "toolButtonRemove")->isEnabled());
    m_answerer->answer(QMessageBox::Yes);
    // The Delete key asks the same question as the button.
    QTest::keyClick(list, Qt::Key_Delete);
    QCOMPARE(m_answerer->last().title, QStringLiteral("Elimina File"));
    // All rows went after Yes, leaving the list empty.
    QCOMPARE(filesModel()->rowCount(), 0);
    // With no rows every command that needs one is disabled.
    QTRY_VERIFY(!avanti->isEnabled());
    QVERIFY(!child<QToolButton>(m_composer.get(), "toolButtonRemoveAll")->isEnabled());
    QVERIFY(!child<QToolButton>(m_composer.get(), "toolButtonSelectedFilesSelectAll")->isEnabled());
    QVERIFY(!child<QToolButton>(m_composer.get(), "toolButtonRemove")->isEnabled());
    QCOMPARE(child<QLabel>(m_composer.get(), "labelSelectedFiles")->text(), QStringLiteral("File da inviare (0)"));
}

// The list has read the file (added from the browser, counted, painted) when it goes from the
// disk: every part of the composer then treats it as missing, as its row shows it.
void TestFileComposer::fileDeletedWhileOpenIsMissing()
{
    // Two files of 1000 and 3000 bytes in a folder of their own.
    const QString dir = folder(QStringLiteral("sparisce"));
    const QString a = m_fixture->bytesFile(QStringLiteral("sparisce/a.txt"), 1000);
    const QString b = m_fixture->bytesFile(QStringLiteral("sparisce/b.txt"), 3000);
    open(prepare(Kind::New));
    QVERIFY(showFolder(dir));
    // Clicking "add all" adds both files of the folder shown.
    child<QToolButton>(m_composer.get(), "toolButtonAddAll")->click();
    auto *count = child<QLabel>(m_composer.get(), "labelSelectedFiles");
    auto *size = child<QLabel>(m_composer.get(), "labelDimTotale");
    QTRY_COMPARE(count->text(), QStringLiteral("File da inviare (2)"));
    // 1000 + 3000 = 4000 bytes, and 4000 / 1024 = 3.90625, shown rounded as "3.91 KB".
    QCOMPARE(size->text(), QStringLiteral("Dimensione totale: 3.91 KB"));
    QVERIFY(filesModel()->invalidFilesList().isEmpty());
    auto *list = child<QListView>(m_composer.get(), "listViewSelectedFiles");
    QTest::qWait(50);
    // Painting the list makes the rows be read for display before the file goes.
    list->grab();

    // Only one of the two files is deleted from disk; its row stays.
    QVERIFY(QFile::remove(b));
    QModelIndex row;
    // Finds the deleted file's row by name, since the list's order is not assumed here.
    const QList<QFileInfo> listed = filesModel()->fileList();
    for (int i = 0; i < listed.size(); ++i) {
        if (listed.at(i).fileName() == QLatin1String("b.txt"))
            row = filesModel()->index(i, 0);
    }
    QVERIFY(row.isValid());
    QCOMPARE(names(filesModel()->invalidFilesList()), QStringList{"b.txt"});
    quint64 total = 0;
    int invalid = 0;
    // The total counts present files only, 1000 bytes, and one row is counted as missing.
    filesModel()->status(&total, &invalid);
    QCOMPARE(total, quint64(1000));
    QCOMPARE(invalid, 1);
    // The size column of the missing row shows "0 byte".
    QCOMPARE(filesModel()->data(filesModel()->index(row.row(), 2)).toString(), QStringLiteral("0 byte"));

    // Picking the broken row brings the commands for missing files.
    list->selectionModel()->select(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    auto *removeInvalid = child<QToolButton>(m_composer.get(), "toolButtonRemoveInvalid");
    auto *replace = child<QToolButton>(m_composer.get(), "toolButtonSelectedFilesChange");
    // Selecting the missing row shows both the remove-missing and the replace commands, and
    // replace is enabled.
    QTRY_VERIFY(removeInvalid->isVisible());
    QVERIFY(replace->isVisible());
    QVERIFY(replace->isEnabled());
    // The total now reads 1000 bytes, shown in bytes as it is under 1024.
    QCOMPARE(size->text(), QStringLiteral("Dimensione totale: 1000 byte"));
    m_composer->resize(1100, 720);
    QTest::qWait(100);
    saveShot(m_composer.get(), QStringLiteral("filecomposer-deleted-file"));

    // A double click offers a replacement.
    m_answerer->answerWith([](QWidget *box) {
        if (auto *dialog = qobject_cast<QFileDialog *>(box))
            dialog->reject();
    });
    QMetaObject::invokeMethod(m_composer.get(), "on_listViewSelectedFiles_doubleClicked", Q_ARG(QModelIndex, row));
    QCOMPARE(m_answerer->count(), 1);
    QCOMPARE(m_answerer->last().className, QStringLiteral("QFileDialog"));

    // "Avanti" does not go on to the summary.
    m_answerer->answer(QMessageBox::Ok);
    // Ok is queued for the "Impossibile continuare" box.
    QMetaObject::invokeMethod(m_composer.get(), "on_toolButtonAvanti_clicked");
    QCOMPARE(m_answerer->count(), 2);
    QCOMPARE(m_answerer->last().title, QStringLiteral("Impossibile continuare"));
    QCOMPARE(child<QStackedWidget>(m_composer.get(), "pages")->currentIndex(), 0);

    // Once the missing file is removed the order holds the file that is there, at its size.
    m_answerer->answer(QMessageBox::Yes);
    removeInvalid->click();
    QCOMPARE(names(filesModel()->fileList()), QStringList{"a.txt"});
    QMetaObject::invokeMethod(m_composer.get(), "on_toolButtonAvanti_clicked");
    QCOMPARE(child<QStackedWidget>(m_composer.get(), "pages")->currentIndex(), 1);
    QCOMPARE(m_composer->getOrdine().righeFile.size(), 1);
    QCOMPARE(m_composer->getOrdine().righeFile.first().FilePath, a);
    // The order's one row holds the remaining file at its 1000 bytes.
    QCOMPARE(m_composer->getOrdine().righeFile.first().FileSize, qint64(1000));
}

void TestFileComposer::selectedRowsGoInRuns_data()
{
    QTest::addColumn<QString>("view");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<QList<int>>("left");
    QTest::addColumn<int>("removals");
    // Rows 1-2, 4 and 6-8 are three runs of neighbours, so three removals.
    QTest::newRow("icons, button, three runs") << "icons" << "button" << QList<int>{1, 2, 4, 6, 7, 8}
                                               << QList<int>{0, 3, 5, 9} << 3;
    // Rows 0 and 9 are not neighbours, two removals; the selection order does not matter.
    QTest::newRow("details, Delete key, both ends") << "details" << "delete" << QList<int>{9, 0}
                                                    << QList<int>{1, 2, 3, 4, 5, 6, 7, 8} << 2;
    // All ten rows are one run; a drag back onto the browser removes them without a question.
    QTest::newRow("icons, drag onto the browser, all") << "icons" << "drag" << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}
                                                       << QList<int>{} << 1;
    // A single row is a single removal.
    QTest::newRow("details, button, one") << "details" << "button" << QList<int>{5} << QList<int>{0, 1, 2, 3, 4, 6, 7, 8, 9}
                                          << 1;
}

// The selected rows leave the list one run of neighbours at a time, not one by one.
void TestFileComposer::selectedRowsGoInRuns()
{
    QFETCH(QString, view);
    QFETCH(QString, how);
    QFETCH(QList<int>, selected);
    QFETCH(QList<int>, left);
    QFETCH(int, removals);
    open(prepare(Kind::New));
    // The folder is made before the files inside it.
    folder(QStringLiteral("serie"));
    QStringList paths;
    // Ten files named f0.txt to f9.txt, sized 10 to 19 bytes.
    for (int i = 0; i < 10; ++i)
        paths << m_fixture->bytesFile(QStringLiteral("serie/f%1.txt").arg(i), 10 + i);
    addFiles(paths);
    QTRY_COMPARE(filesModel()->rowCount(), 10);
    if (view == QLatin1String("details"))
        QMetaObject::invokeMethod(m_composer.get(), "selectedFilesSetListModeLayout");
    auto *shown = view == QLatin1String("details")
                      ? static_cast<QAbstractItemView *>(child<QTableView>(m_composer.get(), "tableViewSelectedFiles"))
                      : static_cast<QAbstractItemView *>(child<QListView>(m_composer.get(), "listViewSelectedFiles"));
    QVERIFY(shown->isVisible());
    // Rows selects whole rows, so a table row counts once although every column of it is selected.
    for (int row : selected)
        shown->selectionModel()->select(filesModel()->index(row, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // rowsRemoved is emitted once per call that removes a block, so its count gives the number of
    // runs.
    QSignalSpy removed(filesModel(), &QAbstractItemModel::rowsRemoved);
    if (how == QLatin1String("button")) {
        m_answerer->answer(QMessageBox::Yes);
        child<QToolButton>(m_composer.get(), "toolButtonRemove")->click();
    } else if (how == QLatin1String("delete")) {
        m_answerer->answer(QMessageBox::Yes);
        QTest::keyClick(shown, Qt::Key_Delete);
    } else {
        // Invoking the slot stands for the drop of the selected rows onto the browser; no question
        // is asked.
        QMetaObject::invokeMethod(m_composer.get(), "dropFromSelectedFiles");
    }
    // The button and the Delete key each ask one question; the drag asks none.
    QCOMPARE(m_answerer->count(), how == QLatin1String("drag") ? 0 : 1);
    QStringList expected;
    for (int i : left)
        expected << QStringLiteral("f%1.txt").arg(i);
    QCOMPARE(names(filesModel()->fileList()), expected);
    QCOMPARE(removed.count(), removals);
    // The label follows the remaining count, e.g. four rows left for the first case.
    QTRY_COMPARE(child<QLabel>(m_composer.get(), "labelSelectedFiles")->text(),
                 QStringLiteral("File da inviare (%1)").arg(left.size()));
}

// ---------------------------------------------------------------------------------------------

void TestFileComposer::browserFilter_data()
{
    // The text typed into the filter line, and the names the browser shows afterwards, sorted as
    // browserNames sorts them.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("shown");
    const QStringList all({"ABC_maiuscolo.txt", "abc.txt", "abcd", "altro.txt", "xabcx.dat", "zzabc"});
    const QStringList abc({"ABC_maiuscolo.txt", "abc.txt", "abcd", "xabcx.dat", "zzabc"});
    // Plain text matches anywhere in the name and ignores case, so "ABC_maiuscolo.txt",
    // "xabcx.dat" and "zzabc" are shown too.
    QTest::newRow("abc") << "abc" << abc;
    // A star before or after the text matches the same as the text alone.
    QTest::newRow("*abc") << "*abc" << abc;
    QTest::newRow("abc*") << "abc*" << abc;
    QTest::newRow("*") << "*" << all;
    // An empty filter, a single star and the grey hint text all show every file.
    QTest::newRow("empty") << "" << all;
    QTest::newRow("the hint") << "Filtra file ..." << all;
    // A pattern with a star and a suffix matches the suffix, again regardless of case.
    QTest::newRow("*.txt") << "*.txt" << QStringList({"ABC_maiuscolo.txt", "abc.txt", "altro.txt"});
}

void TestFileComposer::browserFilter()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, shown);
    const QString path = folder(QStringLiteral("filtro"));
    // Empty files are enough: only their names matter.
    for (const char *name : {"ABC_maiuscolo.txt", "abc.txt", "abcd", "altro.txt", "xabcx.dat", "zzabc"}) {
        QFile file(path + QLatin1Char('/') + QLatin1String(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // A folder whose name contains "abc" appears in no expected list, so folders are never listed
    // among the files.
    QVERIFY(QDir().mkpath(path + QStringLiteral("/sottocartella abc")));
    open(prepare(Kind::New));
    QVERIFY(showFolder(path));
    auto *filtra = child<QLineEdit>(m_composer.get(), "lineEditFiltra");
    // Unfocused, the filter line shows its hint in grey italics.
    QCOMPARE(filtra->text(), QStringLiteral("Filtra file ..."));
    QVERIFY(filtra->font().italic());
    QCOMPARE(filtra->palette().color(QPalette::Text), QColor(125, 145, 145));
    // Focus by mouse clears the hint and its style before anything is typed.
    filtra->setFocus(Qt::MouseFocusReason);
    QTRY_COMPARE(filtra->text(), QString());
    QVERIFY(!filtra->font().italic());
    filtra->setText(typed);
    QTRY_COMPARE(browserNames(), shown);
}

// Two names that differ in case only are two files on this file system: both are added. A
// second "add all" leaves every file out, and says so in one box that names them.
// Alike on a file system that gives 0 as every file's number (some network and FUSE mounts):
// its files are told apart by the paths it resolves.
void TestFileComposer::addAllTwiceAddsEachOnce_data()
{
    QTest::addColumn<bool>("numbersZero");
    QTest::newRow("files with numbers") << false;
    QTest::newRow("files without numbers") << true;
}

void TestFileComposer::addAllTwiceAddsEachOnce()
{
    QFETCH(bool, numbersZero);
    // Reset in cleanup, so a failing check cannot leave the override on.
    FileIdentity::setFileNumbersZeroForTests(numbersZero);
    const QString path = folder(QStringLiteral("tutti"));
    qint64 total = 0;
    // Two names differing only in case, plus fourteen more, sixteen files in all.
    QStringList names{QStringLiteral("Case.dat"), QStringLiteral("case.dat")};
    for (int i = 0; i < 14; ++i)
        names << QStringLiteral("f%1.bin").arg(i, 2, 10, QLatin1Char('0'));
    for (int i = 0; i < names.size(); ++i)
        total += QFileInfo(m_fixture->bytesFile(QStringLiteral("tutti/") + names.at(i), 1000 * (i + 1))).size();
    // A subfolder that add all must skip, so 16 rows are expected, not 17.
    QVERIFY(QDir().mkpath(path + QStringLiteral("/dentro")));
    open(prepare(Kind::New));
    QVERIFY(showFolder(path));
    // Adds every file of the folder shown, with no box when all are new.
    QMetaObject::invokeMethod(m_composer.get(), "on_toolButtonAddAll_clicked");
    QCOMPARE(filesModel()->rowCount(), 16);
    QCOMPARE(filesModel()->totalFilesSize(), quint64(total));
    QTRY_COMPARE(child<QLabel>(m_composer.get(), "labelSelectedFiles")->text(), QStringLiteral("File da inviare (16)"));
    QCOMPARE(m_answerer->count(), 0);

    // The box that lists the files left out is captured as a screenshot and closed with its OK
    // button.
    m_answerer->answerWith([](QWidget *box) {
        saveScreenShot(box, QStringLiteral("filecomposer-files-not-added"));
        qobject_cast<FileListBox *>(box)->okButton()->click();
    });
    // The second "add all" goes through the menu action and must add none of the sixteen.
    QMetaObject::invokeMethod(m_composer.get(), "on_actionFileSelectionAppendAll_triggered");
    QVERIFY(m_answerer->waitForCount(1));
    QCOMPARE(filesModel()->rowCount(), 16);
    const ModalAnswerer::Box box = m_answerer->last();
    QCOMPARE(box.title, QStringLiteral("File non aggiunti"));
    QVERIFY2(box.text.contains(QStringLiteral("16 file non sono stati aggiunti alla lista")), qPrintable(box.text));
    // Each named, in the browser's order, in a list that scrolls; the reason they share said once.
    QCOMPARE(box.items.size(), 16);
    QVERIFY2(box.text.contains(QStringLiteral("è già nella lista")), qPrintable(box.text));
    for (const QString &name : {QStringLiteral("Case.dat"), QStringLiteral("case.dat")})
        QVERIFY2(box.items.contains(name), qPrintable(box.items.join('\n')));
    // The browser's selection was cleared: "Aggiungi selezionati" has nothing to add.
    QVERIFY(!child<QToolButton>(m_composer.get(), "toolButtonAddSelected")->isEnabled());

    // The details view adds the same, once per file although it selects every column.
    m_answerer->answer(QMessageBox::Yes);
    // Yes answers the question asked before every row goes.
    QMetaObject::invokeMethod(m_composer.get(), "on_toolButtonRemoveAll_clicked");
    QCOMPARE(filesModel()->rowCount(), 0);
    // Switches the browser to its table view, where a selected file spans several columns.
    QMetaObject::invokeMethod(m_composer.get(), "fileSelectionSwitchLayout");
    QVERIFY(child<QTableView>(m_composer.get(), "tableViewFileSelection")->isVisible());
    QMetaObject::invokeMethod(m_composer.get(), "on_toolButtonAddAll_clicked");
    QCOMPARE(filesModel()->rowCount(), 16);
    // Lets any box queued by the add all appear; the count must stay at two, the files-left-out
    // box and the remove-all question.
    QCoreApplication::processEvents();
    QCOMPARE(m_answerer->count(), 2);
}

void TestFileComposer::folderChangeDropsTheFilter()
{
    const QString first = folder(QStringLiteral("uno"));
    const QString second = folder(QStringLiteral("due"));
    // Each folder holds one .txt and one .dat file.
    for (const QString &f : {first + "/a.txt", first + "/b.dat", second + "/c.txt", second + "/d.dat"}) {
        QFile file(f);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    open(prepare(Kind::New));
    QVERIFY(showFolder(first));
    auto *filtra = child<QLineEdit>(m_composer.get(), "lineEditFiltra");
    filtra->setFocus(Qt::MouseFocusReason);
    // Typing "txt" in the first folder leaves only a.txt.
    filtra->setText(QStringLiteral("txt"));
    QTRY_COMPARE(browserNames(), QStringList({"a.txt"}));
    // showFolder succeeds only because the folder change drops the filter; with "txt" still
    // applied, d.dat would never be listed.
    QVERIFY(showFolder(second));
    QCOMPARE(browserNames(), QStringList({"c.txt", "d.dat"}));
    // The hint and its italics come back on the filter line.
    QCOMPARE(filtra->text(), QStringLiteral("Filtra file ..."));
    QVERIFY(filtra->font().italic());

    // A path that is not a folder is reported and changes nothing.
    m_answerer->answer(QMessageBox::Ok);
    // A file's path, not a folder's, confirmed with Return instead of the button.
    child<QLineEdit>(m_composer.get(), "lineEditCurrentPath")->setText(second + QStringLiteral("/c.txt"));
    QMetaObject::invokeMethod(m_composer.get(), "on_lineEditCurrentPath_returnPressed");
    QCOMPARE(m_answerer->last().title, QStringLiteral("Esplora risorse"));
    QCOMPARE(m_answerer->last().text, QStringLiteral("Impossibile trovare '%1', verificare che il percorso sia corretto e riprovare.")
                                          .arg(second + QStringLiteral("/c.txt")));
    // The browser still shows the second folder as before.
    QCOMPARE(browserNames(), QStringList({"c.txt", "d.dat"}));
}

// A folder entered from the folder shown, once the listing of the folder left has been read
// from the disk but before the window has taken it in, and changed in between (files copied
// into it): the browser shows the folder entered with all its files, and one copied later too.
void TestFileComposer::folderEnteredWhileTheFolderLeftIsListedShowsEveryFile()
{
    open(prepare(Kind::New));
    // Ten rounds, each in folders of its own, because the order of the listing and the copies
    // varies with timing.
    for (int round = 0; round < 10; ++round) {
        const QString parent = folder(QStringLiteral("consegna-%1").arg(round));
        const QString dir = parent + QStringLiteral("/copiati");
        // The subfolder exists, still empty, when the parent folder is entered.
        QVERIFY(QDir().mkpath(dir) && setFolderTimeBack(dir));
        FolderReads reads(parent);
        QVERIFY(reads.isValid());
        enterFolder(parent);
        // Waits until the parent folder's listing has been read, then copies four files into the
        // subfolder before entering it.
        QVERIFY(reads.waitForRead(60000));
        const auto copy = [&dir](int i) {
            QFile file(dir + QStringLiteral("/file-%1.pdf").arg(i));
            return file.open(QIODevice::WriteOnly) && file.write("%PDF-1.4\n") > 0;
        };
        for (int i = 1; i <= 4; ++i)
            QVERIFY(copy(i));
        // showFolder counts the four files on disk and waits until the browser lists them all.
        QVERIFY(showFolder(dir));
        // A fifth file copied after the folder is shown must appear too.
        QVERIFY(copy(5));
        QTRY_COMPARE_WITH_TIMEOUT(browserNames().size(), 5, 60000);
    }
}

// ---------------------------------------------------------------------------------------------

void TestFileComposer::dropsOnTheLists()
{
    // An accented, mixed-case name for the file already listed.
    const QString listed = m_fixture->bytesFile(QStringLiteral("Già Listato.txt"), 10);
    const QString one = m_fixture->bytesFile(QStringLiteral("primo file.txt"), 10);
    const QString two = m_fixture->bytesFile(QStringLiteral("secondo.txt"), 10);
    OrdiniLocal::OrdineLocal ordine = EngineFixture::order();
    ordine.righeFile << EngineFixture::fileRow(listed);
    open(ordine);
    QTRY_COMPARE(filesModel()->rowCount(), 1);

    // From the file manager: a folder, two files and a listed file in other letter case.
    auto *list = child<QListView>(m_composer.get(), "listViewSelectedFiles");
    QMimeData urls;
    // A folder, two files with "secondo" before "primo", and the listed file's name in different
    // letter case.
    urls.setUrls({QUrl::fromLocalFile(m_fixture->filesFolder()), QUrl::fromLocalFile(two), QUrl::fromLocalFile(one),
                  QUrl::fromLocalFile(QFileInfo(listed).absolutePath() + QStringLiteral("/già listato.TXT"))});
    // The event starts ignored, so acceptance comes only from the view.
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &urls, Qt::LeftButton, Qt::NoModifier);
    drop.ignore();
    deliverToView(list, &drop);
    QVERIFY(drop.isAccepted());
    // Only the two new files are added, in the order they were dropped; the folder and the case
    // variant of the listed file are left out.
    QCOMPARE(names(filesModel()->fileList()), QStringList({"Già Listato.txt", "secondo.txt", "primo file.txt"}));

    // Rows dragged back onto the browser are removed without a question.
    list->selectionModel()->select(filesModel()->index(1, 0), QItemSelectionModel::ClearAndSelect);
    QMimeData remove;
    // The "REMOVE_FILES" operation marks a drag that comes from the files to send.
    remove.setProperty("Operation", QStringLiteral("REMOVE_FILES"));
    QDropEvent back(QPointF(10, 10), Qt::MoveAction, &remove, Qt::LeftButton, Qt::NoModifier);
    back.ignore();
    deliverToView(child<QListView>(m_composer.get(), "listViewFileSelection"), &back);
    QVERIFY(back.isAccepted());
    // Only the selected second row, secondo.txt, went.
    QCOMPARE(names(filesModel()->fileList()), QStringList({"Già Listato.txt", "primo file.txt"}));
    QCOMPARE(m_answerer->count(), 0);

    // A drag of the stand-alone table is taken by no view.
    QMimeData other;
    // Data marked with the "DROP_DATA" operation.
    other.setProperty("Operation", QStringLiteral("DROP_DATA"));
    for (const char *name : {"listViewSelectedFiles", "tableViewSelectedFiles", "listViewFileSelection", "tableViewFileSelection"}) {
        QDropEvent refused(QPointF(10, 10), Qt::MoveAction, &other, Qt::LeftButton, Qt::NoModifier);
        refused.ignore();
        deliverToView(child<QAbstractItemView>(m_composer.get(), name), &refused);
        // Every one of the four views refuses it.
        QVERIFY2(!refused.isAccepted(), name);
    }
    QCOMPARE(filesModel()->rowCount(), 2);
}

// ---------------------------------------------------------------------------------------------

void TestFileComposer::simpleDialog_data()
{
    QTest::addColumn<QString>("situation");
    QTest::newRow("saved and queued") << "ok";
    QTest::newRow("failed save") << "full";
    QTest::newRow("listed file deleted") << "deleted";
    QTest::newRow("no rows") << "empty";
}

void TestFileComposer::simpleDialog()
{
    QFETCH(QString, situation);
    // The simple dialog is built and owned here, separate from the composer and from cleanup.
    ArticoloInvioFileComposerTest dialog;
    dialog.show();
    auto *list = child<QListWidget>(&dialog, "listWidget");
    const QString a = m_fixture->bytesFile(QStringLiteral("semplice uno.bin"), 100);
    const QString b = m_fixture->bytesFile(QStringLiteral("semplice due.bin"), 200);
    // With "empty" the list holds no path at all.
    if (situation != QLatin1String("empty"))
        list->addItems({a, b});
    if (situation == QLatin1String("ok"))
        saveShot(&dialog, QStringLiteral("simplefiledialog"));
    // The second file is deleted before sending, so the dialog finds one listed file missing.
    if (situation == QLatin1String("deleted"))
        QVERIFY(QFile::remove(b));

    // The worker's first call is held by the laboratory, so that the queue can be read before
    // the order is sent; let go at the end.
    QVERIFY(m_fixture->lab().holdAnswer(QStringLiteral("ottieniImpostazioniServerFTP")));
    const auto release = qScopeGuard([this] { m_fixture->lab().resetKnobs(); });
    std::unique_ptr<FileSizeLimit> limit;
    // The missing-files warning comes first, so its Ok is queued before the Yes to sending.
    if (situation == QLatin1String("deleted"))
        m_answerer->answer(QMessageBox::Ok);
    if (situation == QLatin1String("empty")) {
        m_answerer->answer(QMessageBox::Ok);
    } else {
        m_answerer->answer(QMessageBox::Yes);
        if (situation == QLatin1String("full")) {
            // Lifts the limit before pressing Ok in the failure box, so nothing written later
            // meets it.
            m_answerer->answerWith([&limit](QWidget *box) {
                limit.reset();
                qobject_cast<QMessageBox *>(box)->button(QMessageBox::Ok)->click();
            });
            limit = std::make_unique<FileSizeLimit>(64);
            QVERIFY(limit->ok());
        }
    }
    QMetaObject::invokeMethod(&dialog, "on_sendOrder_clicked");
    // Lifts the limit in case no box came to do it.
    limit.reset();

    const QStringList files = m_fixture->orderFiles();
    if (situation == QLatin1String("ok") || situation == QLatin1String("deleted")) {
        QVERIFY(!dialog.isVisible());
        QCOMPARE(files.size(), 1);
        OrdiniLocal::OrdineLocal onDisk;
        // The order file's base name is the order's Uuid, which load takes as its key.
        QVERIFY(m_fixture->load(QFileInfo(files.first()).completeBaseName(), onDisk));
        // With the second file deleted only the first row is written.
        QCOMPARE(onDisk.righeFile.size(), situation == QLatin1String("ok") ? 2 : 1);
        QCOMPARE(onDisk.righeFile.first().FilePath, a);
        QCOMPARE(onDisk.righeFile.first().Descrizione, QStringLiteral("Invio File"));
        QVERIFY(onDisk.Attivo);
        // The written order is also the one entry in the queue.
        QCOMPARE(KorvexGlobals::ordineUpload->queueSize(), 1);
        if (situation == QLatin1String("deleted")) {
            QCOMPARE(m_answerer->boxes().first().icon, QMessageBox::Warning);
            QCOMPARE(m_answerer->boxes().first().title, QStringLiteral("File non trovati"));
            // The warning lists the missing file's path with native separators.
            QCOMPARE(m_answerer->boxes().first().items, QStringList{QDir::toNativeSeparators(b)});
        }
    } else {
        QVERIFY(dialog.isVisible());
        QCOMPARE(files, QStringList());
        // A failed or empty send writes no file and leaves the queue empty.
        QCOMPARE(KorvexGlobals::ordineUpload->queueSize(), 0);
        QCOMPARE(m_answerer->last().icon, QMessageBox::Warning);
        if (situation == QLatin1String("full"))
            QVERIFY2(m_answerer->last().text.contains(QStringLiteral("Impossibile scrivere il file")),
                     qPrintable(m_answerer->last().text));
    }
}

// ---------------------------------------------------------------------------------------------

void TestFileComposer::composedOrderIsSent()
{
    const QString path = folder(QStringLiteral("da inviare"));
    QStringList created;
    // A 150000-byte picture, a text file with accents in its name, and an empty file, all in the
    // folder to be shown.
    created << m_fixture->bytesFile(QStringLiteral("da inviare/foto della festa.jpg"), 150000, 7)
            << m_fixture->bytesFile(QStringLiteral("da inviare/perché così.txt"), 4000, 8);
    {
        QFile empty(path + QStringLiteral("/vuoto.dat"));
        QVERIFY(empty.open(QIODevice::WriteOnly));
        created << QFileInfo(empty).absoluteFilePath();
    }
    // An order saved earlier whose file has moved since.
    const QString moved = m_fixture->bytesFile(QStringLiteral("spostato è.bin"), 2500, 9);
    OrdiniLocal::OrdineLocal ordine = EngineFixture::order();
    // The saved row points at "prima", where the file never was, so the order opens with it
    // missing.
    ordine.righeFile << EngineFixture::fileRow(folder(QStringLiteral("prima")) + QStringLiteral("/spostato è.bin"));
    QVERIFY(m_fixture->save(ordine));

    m_answerer->answer(QStringLiteral("Continua"));
    open(ordine);
    QVERIFY(m_answerer->waitForCount(1));
    QVERIFY(showFolder(path));
    QTest::qWait(200);
    saveShot(m_composer.get(), QStringLiteral("filecomposer-missing"));
    // Replaces the missing row with the file where it is now; the call must succeed.
    QVERIFY(m_composer->changeFile(filesModel()->index(0, 0), moved, true));
    QMetaObject::invokeMethod(m_composer.get(), "on_toolButtonAddAll_clicked");
    // Four rows: the replaced one and the three files of the folder.
    QCOMPARE(filesModel()->rowCount(), 4);
    QTest::qWait(200);
    saveShot(m_composer.get(), QStringLiteral("filecomposer-files"));
    // Both lists switched to their tables for the details screenshot.
    QMetaObject::invokeMethod(m_composer.get(), "fileSelectionSwitchLayout");
    QMetaObject::invokeMethod(m_composer.get(), "selectedFilesSwitchLayout");
    QTest::qWait(200);
    saveShot(m_composer.get(), QStringLiteral("filecomposer-details"));
    QMetaObject::invokeMethod(m_composer.get(), "on_toolButtonAvanti_clicked");
    QCOMPARE(child<QStackedWidget>(m_composer.get(), "pages")->currentIndex(), 1);
    QTest::qWait(200);
    saveShot(m_composer.get(), QStringLiteral("filecomposer-summary"));

    QSignalSpy finished(KorvexGlobals::ordineUpload, &OrdineUpload::finishedProcessingQueue);
    // Saving and sending closes the window; the queue then sends the order to the laboratory.
    QMetaObject::invokeMethod(m_composer.get(), "on_toolButtonUpload_clicked");
    QVERIFY(waitClosed());
    QVERIFY(finished.wait(60000));
    // The order file goes once the order is sent.
    QTRY_VERIFY_WITH_TIMEOUT(!m_fixture->orderFileExists(ordine.Uuid), 60000);

    const EngineFixture::LabState lab = m_fixture->labState();
    QCOMPARE(lab.orders.size(), 1);
    QCOMPARE(lab.orders.first().rows.size(), 4);
    QCOMPARE(lab.orders.first().clienteFinale, ordine.ClienteFinale);
    // Four files reached the laboratory, one per row.
    QCOMPARE(lab.files.size(), 4);
    QStringList expected = created;
    expected << moved;
    // Each local file must be found exactly once by name, at its size and with the bytes the
    // laboratory stored.
    for (const QString &local : expected) {
        int found = 0;
        for (const EngineFixture::LabFile &file : lab.files) {
            if (file.nomeFile != QFileInfo(local).fileName())
                continue;
            ++found;
            QCOMPARE(file.dimensione, QFileInfo(local).size());
            QCOMPARE(fileBytes(m_fixture->ftpLocalPath(file.id)), fileBytes(local));
        }
        QVERIFY2(found == 1, qPrintable(local));
    }
    // An empty string means the laboratory holds no duplicate and no orphaned file.
    QCOMPARE(m_fixture->checkNoDuplicateOrOrphan(), QString());
}

// Builds a main that creates the application object the widget tests need and runs every slot of
// the test class.
QTEST_MAIN(TestFileComposer)
#include "tst_filecomposer.moc"
