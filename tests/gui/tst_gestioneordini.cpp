// The order manager window against the laboratory simulator: saved orders read from real order
// files (ownership, date and keyword filters, send, edit, removal), the real upload queue, and
// the sent orders searched on the simulator's orders service, with their details.

#include <QtTest>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDateEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMutexLocker>
#include <QProgressBar>
#include <QPointer>
#include <QProgressDialog>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QSortFilterProxyModel>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTextDocumentFragment>
#include <QToolButton>
#include <QUuid>

#include <functional>
#include <memory>

#include "editedorderwriter.h"
#include "boxesshown.h"
#include "damagedrecord.h"
#include "enginefixture.h"
#include "filesizelimit.h"
#include "gestioneordini.h"
#include "filelistbox.h"
#include "heldrecord.h"
#include "ordineuploaddialog.h"
#include "korvexglobals.h"
#include "laboratorycheck.h"
#include "labsimulator.h"
#include "modalanswerer.h"
#include "ordinefile.h"
#include "ordini.h"
#include "ordinilocal.h"
#include "ordineupload.h"
#include "ordineuploaditemwidget.h"
#include "ordineuploadthread.h"
#include "sentorders.h"
#include "silentnameserver.h"
#include "silentserver.h"
#include "screenfit.h"
#include "shots.h"
#include "startup.h"
#include "threadnames.h"
#include "utente.h"
#include "windowlife.h"
#include "xhands.h"

namespace {

// A widget of the order manager's own pages (the embedded queue window has names of its own
// that are the same).
template <class T> T *child(QWidget *window, const char *name)
{
    for (T *widget : window->findChildren<T *>(QString::fromLatin1(name))) {
        bool queueWindow = false;
        for (QObject *o = widget->parent(); o && o != window; o = o->parent())
            queueWindow = queueWindow || o->inherits("OrdineUploadDialog") || o->inherits("OrdineUploadItemWidget");
        if (!queueWindow)
            return widget;
    }
    qFatal("no widget %s", name);
    return nullptr;
}

// A picture of the window, for the look at it, when KORVEX_SCREENSHOT_DIR names a folder.
void screenshot(QWidget *window, const QString &name)
{
    const QString folder = qEnvironmentVariable("KORVEX_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    window->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

QStringList cardNames(GestioneOrdini *window)
{
    auto *list = child<QListWidget>(window, "listWidgetOrdiniUpload");
    QStringList names;
    for (int i = 0; i < list->count(); ++i) {
        if (auto *card = qobject_cast<OrdineUploadItemWidget *>(list->itemWidget(list->item(i))))
            names << card->Ordine().ClienteFinale;
    }
    names.sort();
    return names;
}

OrdineUploadItemWidget *cardOf(GestioneOrdini *window, const QString &clienteFinale)
{
    auto *list = child<QListWidget>(window, "listWidgetOrdiniUpload");
    for (int i = 0; i < list->count(); ++i) {
        auto *card = qobject_cast<OrdineUploadItemWidget *>(list->itemWidget(list->item(i)));
        if (card && card->Ordine().ClienteFinale == clienteFinale)
            return card;
    }
    return nullptr;
}

QListWidgetItem *itemOf(GestioneOrdini *window, const QString &clienteFinale)
{
    auto *list = child<QListWidget>(window, "listWidgetOrdiniUpload");
    for (int i = 0; i < list->count(); ++i) {
        auto *card = qobject_cast<OrdineUploadItemWidget *>(list->itemWidget(list->item(i)));
        if (card && card->Ordine().ClienteFinale == clienteFinale)
            return list->item(i);
    }
    return nullptr;
}

// What a box about order files says: its text, then one line a file.
QString told(const ModalAnswerer::Box &box)
{
    return box.text + QLatin1Char('\n') + box.items.join(QLatin1Char('\n'));
}

QAbstractButton *buttonNamed(QWidget *box, const QString &text)
{
    for (QAbstractButton *b : box->findChildren<QAbstractButton *>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// The end customers of the cards of the queue page ("In coda"), in list order.
QStringList queueCardNames(GestioneOrdini *window)
{
    QStringList names;
    auto *queuePage = window->findChild<OrdineUploadDialog *>();
    for (OrdineUploadItemWidget *card : queuePage->findChildren<OrdineUploadItemWidget *>())
        names << card->Ordine().ClienteFinale;
    return names;
}

// Places the box on a screen of 1024x768 (its bar at the bottom): true when it lies within it
// with its buttons. A picture of it is taken under name.
bool fitsAt1024(FileListBox *box, const QString &name)
{
    const QRect screen(0, 0, 1024, 728);
    box->fitInto(screen);
    saveShot(box, name);
    const QPushButton *button = box->defaultButton();
    return screen.contains(box->geometry().marginsAdded(ScreenFit::assumedFrame)) && button
        && box->rect().contains(QRect(button->mapTo(box, QPoint()), button->size()));
}

// The threads of this process that ask the laboratory about a held file (the order manager
// names them).
int checkThreads()
{
    return threadsNamed("VerificaLab");
}

QStringList texts(const QJsonArray &values)
{
    QStringList list;
    for (const QJsonValue &v : values)
        list << QString::number(v.toInt());
    return list;
}

// Watches the saved-orders page as the customer sees it: the empty state never shows beside a
// count or beside cards, and a count shown is the number of cards listed. Checked at every
// change of the list and at every show, hide and paint of the page's texts.
class PageWatch : public QObject
{
public:
    explicit PageWatch(GestioneOrdini *window)
        : list(child<QListWidget>(window, "listWidgetOrdiniUpload"))
        , empty(child<QLabel>(window, "labelEmptyQueue"))
        , noResults(child<QLabel>(window, "labelNoResults"))
        , count(child<QLabel>(window, "labelOrdiniSalvatiCount"))
    {
        for (QLabel *label : {empty, noResults, count})
            label->installEventFilter(this);
        QAbstractItemModel *model = list->model();
        connect(model, &QAbstractItemModel::rowsInserted, this, [this] { check("rows inserted"); });
        connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { check("rows removed"); });
        connect(model, &QAbstractItemModel::modelReset, this, [this] { check("reset"); });
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show || event->type() == QEvent::Hide || event->type() == QEvent::Paint)
            check(qPrintable(watched->objectName() + QStringLiteral(" event %1").arg(int(event->type()))));
        return false;
    }

    void check(const char *when)
    {
        ++checks;
        const int cards = list->count();
        const QString counted = cards == 1 ? QStringLiteral("Trovato <b>1</b> ordine")
                                           : QStringLiteral("Trovati <b>%1</b> ordini").arg(cards);
        QStringList wrong;
        if ((empty->isVisible() || noResults->isVisible()) && count->isVisible())
            wrong << QStringLiteral("empty state beside \"%1\"").arg(count->text());
        if ((empty->isVisible() || noResults->isVisible()) && cards > 0)
            wrong << QStringLiteral("empty state beside %1 cards").arg(cards);
        if (count->isVisible() && count->text() != counted)
            wrong << QStringLiteral("\"%1\" beside %2 cards").arg(count->text()).arg(cards);
        if (!wrong.isEmpty() && faults.size() < 10)
            faults << QString::fromLatin1(when) + QStringLiteral(": ") + wrong.join(QStringLiteral(", "));
    }

    QListWidget *list;
    QLabel *empty;
    QLabel *noResults;
    QLabel *count;
    QStringList faults;
    int checks = 0;
};

} // namespace

class TestGestioneOrdini : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void savedOrdersOwnership_data();
    void savedOrdersOwnership();
    void withoutUserOnlySavedOrders();
    void emptyFolderAndCounts_data();
    void emptyFolderAndCounts();
    void dateFilter_data();
    void dateFilter();
    void keywordFilter_data();
    void keywordFilter();
    void damagedOrderFilesAreSkippedAndTold();
    void damagedOrderFilesToldOncePerPageLoad();

    void sendQueuesBehindAndArrives();
    void sendWhenTheWriteFails();
    void sendSelected();
    void unreadablePhotosAskedBeforeSending_data();
    void unreadablePhotosAskedBeforeSending();
    void photoLookEndsWithItsWindowOrItsStop();
    void copyOfASentOrderIsToldNotOffered();
    void orderRestoredUnderAnotherNameIsSentOnce();
    void manyHeldFilesToldInOneBoxThatFitsTheScreen();
    void missingFilesOfTwoOrdersSentTogether();
    void editInComposer_data();
    void editInComposer();
    void editWithoutRows();
    void remove_data();
    void remove();
    void removeSelected();
    void removeFromDetailsWindow();
    void removeManyPageAndCountTogether();
    void removeManyFileThatStaysIsTold_data();
    void removeManyFileThatStaysIsTold();
    void removeManyStopped();
    void dateEditPageAndCountTogether();
    void rightDoubleClickOnCardOpensNothing();

    void heldFilesListedAndDecided_data();
    void heldFilesListedAndDecided();
    void heldFilesToldOverTheQueuePageNameTheirPage();
    void heldDecisionTakesNoClickMadeMeanwhile_data();
    void heldDecisionTakesNoClickMadeMeanwhile();
    void closedDuringAHeldDecision_data();
    void closedDuringAHeldDecision();
    void heldDecisionBoxComesBeforeTheRunsError_data();
    void heldDecisionBoxComesBeforeTheRunsError();
    void heldFileGoneIsToldAsGone_data();
    void heldFileGoneIsToldAsGone();
    void heldFileCheckedWithTheLaboratory_data();
    void heldFileCheckedWithTheLaboratory();
    void olderSplitOffFileIsToldByItsNoteAndChecked_data();
    void olderSplitOffFileIsToldByItsNoteAndChecked();
    void heldFileSentEndsWithWhatCameOfIt_data();
    void heldFileSentEndsWithWhatCameOfIt();
    void sendSelectedAsksOnceForMarkedOrders_data();
    void sendSelectedAsksOnceForMarkedOrders();
    void markedOrderSaysSoAndIsSentAgainByChoice_data();
    void markedOrderSaysSoAndIsSentAgainByChoice();
    void markedOrderCancelledFromTheQueue();
    void laboratoryCheckAnswers_data();
    void laboratoryCheckAnswers();
    void heldCheckEndsWithTheWindowAndTheProgram_data();
    void heldCheckEndsWithTheWindowAndTheProgram();
    void heldCheckWindowClosedAtAnyMoment();
    void heldLinesReadAtAGlance_data();
    void heldLinesReadAtAGlance();
    void orderManagerFitsTheScreen_data();
    void orderManagerFitsTheScreen();
    void heldFilesOfDifferentDatesToldWithTheirAdviceOnce();

    void searchStates_data();
    void searchStates();
    void searchDatesAndEndCustomer();
    void searchListsAnOrderWithoutADate_data();
    void searchListsAnOrderWithoutADate();
    void searchFaultThenList();
    void searchRefusedPort();
    void pageSwitchEmptiesTheList();
    void detailsAfterSorting_data();
    void detailsAfterSorting();
    void detailsOfOtherButtonOrMissingOrder();

    void screenshots();
    void heldAndMarkedScreenshots();
    void heldSplitOffScreenshots();

private:
    GestioneOrdini *open();
    // A saved order of one file row, written to the orders folder.
    QString saveOrder(int utente, bool attivo, const QString &clienteFinale, const QString &note = QString(),
                      const QDateTime &data = QDateTime::currentDateTime());
    bool loadOrder(const QString &uuid, OrdiniLocal::OrdineLocal &ordine) const;
    void loginAs(int id);
    QString seed(const QDate &date, int stato, const QString &clienteFinale, double totale = 10);
    void search(GestioneOrdini *window);
    QJsonObject lastSearch() const;
    // Order files that cannot be read, in the orders folder: name -> content.
    QMap<QString, QByteArray> writeDamagedFiles(const QStringList &kinds);

private:
    // The record of the orders sent rebuilt from a damaged one: it cannot say for good which
    // orders went, and holds files under other names. Removed with removeRecord().
    void rebuildRecord();
    void removeRecord();
    // A file of a new order under another name than its own (a restored backup), with an
    // insertion mark naming markFileIds when given; its path.
    // data: the order's date, 10/12/2026 09:15:30 when not given.
    // name: "%1" stands for the order's Uuid; shape: what else the order carries.
    QString heldFile(const QString &name, const QString &clienteFinale, const QStringList &markFileIds = {},
                     OrdiniLocal::OrdineLocal *written = nullptr, bool attivo = false,
                     const QDateTime &data = QDateTime(),
                     const std::function<void(OrdiniLocal::OrdineLocal &)> &shape = {});
    // A saved order that bears an insertion mark (an earlier run lost the laboratory's answer).
    QString markedOrder(bool attivo, const QString &clienteFinale, const QDateTime &marked);
    // Sends one order through the queue and gives what the laboratory holds of it.
    EngineFixture::LabOrder sentThroughTheQueue(const QString &clienteFinale);
    // Rows added to the laboratory's order `first` after it went, as the program keeps them when
    // the record cannot say whether they went: a held file ("{uuid} - file aggiunti.kv2") of
    // `rows` files with that note, dated `data`; as the release before wrote it (its note
    // alone names the first order) when `older`. Its path.
    QString heldSplitOff(const EngineFixture::LabOrder &first, const QString &clienteFinale, const QString &note,
                         const QDateTime &data, bool older, int rows = 1);
    // The laboratory's copy of a split-off order, of one file, with that note, dated `data`
    // (now when not valid); its number there.
    int seedSplitOffCopy(const QString &note, const QString &clienteFinale, const QDateTime &data = QDateTime());
    // Opens the order manager on "Da Inviare", where `held` files are held (their box answered).
    void openOnHeldFiles(int held);
    // Whether this run is the one on a display of its own (see runOnDisplay()).
    static bool onDisplay();
    // Runs the test function and row now running again, in a copy of this program on an X
    // server of its own (the xcb platform, the presses made through the display); passes,
    // fails or skips as that run does.
    void runOnDisplay();
    void restart();

    std::unique_ptr<EngineFixture> fixture;
    std::unique_ptr<ModalAnswerer> answerer;
    GestioneOrdini *window = nullptr;
    int fileCounter = 0;
};

void TestGestioneOrdini::initTestCase()
{
    Q_INIT_RESOURCE(application);
    fixture = std::make_unique<EngineFixture>();
    QVERIFY2(fixture->isValid(), qPrintable(fixture->errorString()));
    QVERIFY2(fixture->startLab(), qPrintable(fixture->errorString()));
    KorvexGlobals::ordineUpload = new OrdineUpload;
}

void TestGestioneOrdini::cleanupTestCase()
{
    delete KorvexGlobals::ordineUpload;
    KorvexGlobals::ordineUpload = nullptr;
    fixture.reset();
}

void TestGestioneOrdini::init()
{
    KorvexGlobals::WsEndpoint = fixture->lab().baseUrl();
    QVERIFY(fixture->login());
    KorvexGlobals::statusMap.clear();
    QVERIFY(fixture->lab().resetKnobs());
    QVERIFY(fixture->lab().clearRequests());
    answerer = std::make_unique<ModalAnswerer>();
    answerer->ignoreDialogs(QStringLiteral("QProgressDialog"));
}

void TestGestioneOrdini::cleanup()
{
    // The answers and openers not used yet capture the finished test function's locals: they
    // go before anything below runs the event loop.
    if (answerer)
        answerer->forgetAnswers();
    OrdineUploadDialog::setComposerOpener(1, nullptr);
    delete window;
    window = nullptr;
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    queue->terminateUpload();
    QTRY_VERIFY_WITH_TIMEOUT(!queue->processingUploads(), 30000);
    queue->clearUploads();
    QDir(KorvexGlobals::ordersQueuePath()).removeRecursively();
    QCOMPARE(answerer->unexpected(), 0);
    answerer.reset();
    // The orders the laboratory holds go with each test.
    const EngineFixture::LabState state = fixture->labState();
    for (const EngineFixture::LabOrder &o : state.orders)
        fixture->lab().deleteOrder(o.id);
}

GestioneOrdini *TestGestioneOrdini::open()
{
    window = new GestioneOrdini;
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        qWarning("the order manager was not shown");
    return window;
}

QString TestGestioneOrdini::saveOrder(int utente, bool attivo, const QString &clienteFinale, const QString &note,
                                      const QDateTime &data)
{
    OrdiniLocal::OrdineLocal ordine = EngineFixture::order();
    ordine.Utente = utente;
    ordine.Attivo = attivo;
    ordine.ClienteFinale = clienteFinale;
    ordine.Note = note;
    ordine.Data = data;
    ++fileCounter;
    ordine.righeFile << EngineFixture::fileRow(
        fixture->bytesFile(QStringLiteral("file%1.bin").arg(fileCounter), 2000 + fileCounter));
    if (!fixture->save(ordine))
        return QString();
    return ordine.Uuid;
}

void TestGestioneOrdini::rebuildRecord()
{
    SentOrders::Entry entry;
    entry.uuid = QStringLiteral("{00000000-0000-4000-8000-0000000000e0}");
    QString error;
    QVERIFY2(SentOrders::add(entry, &error), qPrintable(error));
    QVERIFY2(markSentOrdersRebuilt(SentOrders::path(), &error), qPrintable(error));
    QVERIFY(!SentOrders::read().known());
}

void TestGestioneOrdini::removeRecord()
{
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")})
        QFile::remove(SentOrders::path() + suffix);
}

QString TestGestioneOrdini::heldFile(const QString &name, const QString &clienteFinale, const QStringList &markFileIds,
                                     OrdiniLocal::OrdineLocal *written, bool attivo, const QDateTime &data,
                                     const std::function<void(OrdiniLocal::OrdineLocal &)> &shape)
{
    OrdiniLocal::OrdineLocal ordine = EngineFixture::order();
    ordine.Utente = 1;
    ordine.Attivo = attivo;
    ordine.ClienteFinale = clienteFinale;
    ordine.Data = data.isValid() ? data : QDateTime(QDate(2026, 12, 10), QTime(9, 15, 30));
    ++fileCounter;
    ordine.righeFile << EngineFixture::fileRow(
        fixture->bytesFile(QStringLiteral("trattenuto%1.bin").arg(fileCounter), 3000 + fileCounter));
    if (!markFileIds.isEmpty()) {
        ordine.InserimentoIniziato = QDateTime(QDate(2026, 12, 10), QTime(9, 20));
        ordine.InserimentoFileIds = markFileIds;
    }
    if (shape)
        shape(ordine);
    if (!fixture->save(ordine))
        return QString();
    const QString path = KorvexGlobals::ordersQueuePath() + QLatin1Char('/')
        + (name.contains(QLatin1String("%1")) ? name.arg(ordine.Uuid) : name);
    if (!QFile::rename(OrdineFile::path(KorvexGlobals::ordersQueuePath(), ordine.Uuid), path))
        return QString();
    if (written)
        *written = ordine;
    return path;
}

QString TestGestioneOrdini::markedOrder(bool attivo, const QString &clienteFinale, const QDateTime &marked)
{
    const QString uuid = saveOrder(1, attivo, clienteFinale);
    OrdiniLocal::OrdineLocal ordine;
    if (uuid.isEmpty() || !loadOrder(uuid, ordine))
        return QString();
    // The file record of the lost insertion is one the laboratory never kept.
    ordine.InserimentoIniziato = marked;
    ordine.InserimentoFileIds = QStringList{QStringLiteral("F-mai-registrato")};
    return fixture->save(ordine) ? uuid : QString();
}

EngineFixture::LabOrder TestGestioneOrdini::sentThroughTheQueue(const QString &clienteFinale)
{
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    const QString uuid = saveOrder(1, true, clienteFinale);
    OrdiniLocal::OrdineLocal ordine;
    if (!loadOrder(uuid, ordine) || !queue->append(ordine))
        return EngineFixture::LabOrder();
    queue->startUpload();
    const auto arrived = [&] {
        for (const EngineFixture::LabOrder &o : fixture->labState().orders) {
            if (o.clienteFinale == clienteFinale)
                return o;
        }
        return EngineFixture::LabOrder();
    };
    if (!QTest::qWaitFor([&] { return !arrived().id.isEmpty() && !queue->processingUploads(); }, 60000))
        return EngineFixture::LabOrder();
    return arrived();
}

QString TestGestioneOrdini::heldSplitOff(const EngineFixture::LabOrder &first, const QString &clienteFinale,
                                        const QString &note, const QDateTime &data, bool older, int rows)
{
    OrdiniLocal::OrdineLocal ordine = EngineFixture::order();
    ordine.Uuid = OrdineUploadThread::addedRowsOrderUuid(QUuid::createUuid().toString(QUuid::WithBraces), first.id);
    ordine.Utente = 1;
    ordine.Attivo = false;
    ordine.ClienteFinale = clienteFinale;
    ordine.Note = note;
    ordine.Data = data;
    ordine.DataUltimaModifica = data;
    if (!older) {
        ordine.AggiuntiA = first.id;
        ordine.AggiuntiANumero = first.numero;
        ordine.AggiuntiAData = data.addSecs(-3600);
        // The token of a record long gone.
        ordine.AggiuntiRegistro = QUuid::createUuid().toString(QUuid::WithBraces);
    }
    ++fileCounter;
    for (int i = 0; i < rows; ++i)
        ordine.righeFile << EngineFixture::fileRow(
            fixture->bytesFile(QStringLiteral("IMG_2026_%1_%2.jpg").arg(fileCounter).arg(i, 3, 10, QLatin1Char('0')),
                               4000 + i));
    const QString path = KorvexGlobals::ordersQueuePath() + QLatin1Char('/') + ordine.Uuid
        + QStringLiteral(" - file aggiunti.kv2");
    if (!fixture->save(ordine) || !QFile::rename(OrdineFile::path(KorvexGlobals::ordersQueuePath(), ordine.Uuid), path))
        return QString();
    return path;
}

int TestGestioneOrdini::seedSplitOffCopy(const QString &note, const QString &clienteFinale, const QDateTime &data)
{
    QJsonObject copy{{"username", QLatin1String(LabSimulator::DemoUser)},
                     {"note", note},
                     {"cliente_finale", clienteFinale},
                     {"rows", QJsonArray{QJsonObject{{"tipo_riga", 1}, {"codice_articolo", "artfile"},
                                                     {"descrizione", "aggiunto"}, {"prezzo", 0},
                                                     {"nome_file", "aggiunto.bin"}, {"dimensione", 1000},
                                                     {"percorso", "ordini"}}}}};
    if (data.isValid())
        copy.insert("data", data.toSecsSinceEpoch());
    const QString id = fixture->lab().seedOrder(copy);
    for (const EngineFixture::LabOrder &order : fixture->labState().orders) {
        if (!id.isEmpty() && order.id == id)
            return order.numero;
    }
    qWarning("%s", qPrintable(fixture->lab().errorString()));
    return 0;
}

void TestGestioneOrdini::openOnHeldFiles(int held)
{
    answerer->answer(QMessageBox::Ok);
    open();
    child<QListWidget>(window, "listWidget")->setCurrentRow(1);
    QVERIFY(answerer->waitForCount(1));
    QCOMPARE(child<QListWidget>(window, "listWidgetHeld")->count(), held);
}

void TestGestioneOrdini::restart()
{
    delete window;
    window = nullptr;
    delete KorvexGlobals::ordineUpload;
    KorvexGlobals::ordineUpload = new OrdineUpload;
    open();
}

bool TestGestioneOrdini::onDisplay()
{
    return qEnvironmentVariableIsSet("KORVEX2_TEST_ON_DISPLAY")
        && QGuiApplication::platformName() == QLatin1String("xcb");
}

void TestGestioneOrdini::runOnDisplay()
{
    TestDisplay display;
    if (!display.start())
        QSKIP("no X server of the test's own can be started here (Xvfb)");
    const QString function = QString::fromLatin1(QTest::currentTestFunction());
    const QString row = QString::fromUtf8(QTest::currentDataTag());
    QProcess copy;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(display.environment());
    environment.insert(QStringLiteral("KORVEX2_TEST_ON_DISPLAY"), QStringLiteral("1"));
    copy.setProcessEnvironment(environment);
    copy.setProcessChannelMode(QProcess::MergedChannels);
    copy.start(QCoreApplication::applicationFilePath(), {function + QLatin1Char(':') + row});
    // Within Qt Test's own limit for this function, so that the copy and the display go with it.
    const bool ended = copy.waitForFinished(240000);
    if (!ended) {
        copy.kill();
        copy.waitForFinished(30000);
    }
    const QString output = QString::fromUtf8(copy.readAll());
    const QString result = QStringLiteral("TestGestioneOrdini::%1(%2)").arg(function, row);
    if (output.contains(QStringLiteral("SKIP   : ") + result))
        QSKIP(qPrintable(output.section(QStringLiteral("SKIP   : ") + result, 1).section(QLatin1Char('\n'), 0, 0)));
    // What the run said, its messages left out: its verdict, or how it ended.
    QStringList told;
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1String("QDEBUG")) && !line.startsWith(QLatin1String("QWARN")))
            told << line;
    }
    QVERIFY2(ended && copy.exitStatus() == QProcess::NormalExit && copy.exitCode() == 0
                 && output.contains(QStringLiteral("PASS   : ") + result),
             qPrintable(told.join(QLatin1Char('\n')).left(8000)));
}

bool TestGestioneOrdini::loadOrder(const QString &uuid, OrdiniLocal::OrdineLocal &ordine) const
{
    return fixture->load(uuid, ordine);
}

void TestGestioneOrdini::loginAs(int id)
{
    if (id < 0) {
        fixture->logout();
        return;
    }
    QVERIFY(fixture->login());
    KorvexGlobals::utente->Setid(id);
}

QString TestGestioneOrdini::seed(const QDate &date, int stato, const QString &clienteFinale, double totale)
{
    return fixture->lab().seedOrder({{QStringLiteral("data"), date.toString(QStringLiteral("yyyy-MM-dd 12:00"))},
                                     {QStringLiteral("stato"), stato},
                                     {QStringLiteral("cliente_finale"), clienteFinale},
                                     {QStringLiteral("totale"), totale}});
}

void TestGestioneOrdini::search(GestioneOrdini *w)
{
    child<QListWidget>(w, "listWidget")->setCurrentRow(2);
    child<QPushButton>(w, "pushButtonCerca")->click();
}

QJsonObject TestGestioneOrdini::lastSearch() const
{
    const QJsonArray calls = fixture->lab().requests(QStringLiteral("listaOrdiniIntestazione"));
    return calls.isEmpty() ? QJsonObject() : calls.last().toObject();
}

// ---------------------------------------------------------------------------------------
// Saved orders

void TestGestioneOrdini::savedOrdersOwnership_data()
{
    QTest::addColumn<int>("logged"); // -1: nobody
    QTest::addColumn<int>("utente");
    QTest::addColumn<bool>("attivo");
    QTest::addColumn<bool>("listed");

    QTest::newRow("nobody, user 0, saved") << -1 << 0 << false << true;
    QTest::newRow("nobody, user 0, queued") << -1 << 0 << true << true;
    QTest::newRow("nobody, user 7, saved") << -1 << 7 << false << false;
    QTest::newRow("nobody, user 9, queued") << -1 << 9 << true << false;
    QTest::newRow("7, user 0, saved") << 7 << 0 << false << true;
    QTest::newRow("7, user 0, queued") << 7 << 0 << true << false;
    QTest::newRow("7, user 7, saved") << 7 << 7 << false << true;
    QTest::newRow("7, user 7, queued") << 7 << 7 << true << false;
    QTest::newRow("7, user 9, saved") << 7 << 9 << false << false;
    QTest::newRow("7, user 9, queued") << 7 << 9 << true << false;
}

void TestGestioneOrdini::savedOrdersOwnership()
{
    QFETCH(int, logged);
    QFETCH(int, utente);
    QFETCH(bool, attivo);
    QFETCH(bool, listed);

    loginAs(logged);
    QVERIFY(!saveOrder(utente, attivo, QStringLiteral("Ordine")).isEmpty());
    open();
    child<QListWidget>(window, "listWidget")->setCurrentRow(1);
    QCOMPARE(cardNames(window), listed ? QStringList{QStringLiteral("Ordine")} : QStringList());
    auto *empty = child<QLabel>(window, "labelEmptyQueue");
    QCOMPARE(empty->isVisible(), !listed);
    if (QTest::currentDataTag() == QByteArray("nobody, user 7, saved")) {
        QTest::qWait(100);
        saveScreenShot(window, QStringLiteral("gestioneordini-dainviare-senza-accesso-%1x%2")
                                   .arg(QGuiApplication::primaryScreen()->size().width())
                                   .arg(QGuiApplication::primaryScreen()->size().height()));
    }
    // Nobody logged in, an order of an account is not "no orders": it shows once logged in.
    if (!listed) {
        const QString text = QTextDocumentFragment::fromHtml(empty->text()).toPlainText();
        QCOMPARE(text, logged < 0 ? QStringLiteral("Gli ordini salvati su questo computer compaiono qui dopo l'accesso "
                                                   "con il tuo account: chiudi questa finestra e premi \"Accedi\".")
                                  : QStringLiteral("Al momento non vi sono ordini salvati..."));
    }
}

void TestGestioneOrdini::withoutUserOnlySavedOrders()
{
    loginAs(-1);
    open();
    auto *pages = child<QListWidget>(window, "listWidget");
    QCOMPARE(pages->currentRow(), 1);
    QCOMPARE(child<QStackedWidget>(window, "stackedWidget")->currentIndex(), 1);
    QCOMPARE(pages->item(0)->flags(), Qt::NoItemFlags);
    QCOMPARE(pages->item(2)->flags(), Qt::NoItemFlags);
    QVERIFY(pages->item(1)->flags() & Qt::ItemIsEnabled);
    QTest::mouseClick(pages->viewport(), Qt::LeftButton, {}, pages->visualItemRect(pages->item(2)).center());
    QCOMPARE(pages->currentRow(), 1);
    // No order file at all: nothing saved, nothing to log in for.
    QCOMPARE(QTextDocumentFragment::fromHtml(child<QLabel>(window, "labelEmptyQueue")->text()).toPlainText(),
             QStringLiteral("Al momento non vi sono ordini salvati..."));
}

void TestGestioneOrdini::emptyFolderAndCounts_data()
{
    QTest::addColumn<int>("orders");
    QTest::addColumn<QString>("count"); // empty: the label is hidden

    QTest::newRow("none") << 0 << QString();
    QTest::newRow("one") << 1 << QStringLiteral("Trovato <b>1</b> ordine");
    QTest::newRow("three") << 3 << QStringLiteral("Trovati <b>3</b> ordini");
}

void TestGestioneOrdini::emptyFolderAndCounts()
{
    QFETCH(int, orders);
    QFETCH(QString, count);

    QDir(KorvexGlobals::ordersQueuePath()).removeRecursively();
    for (int i = 0; i < orders; ++i)
        QVERIFY(!saveOrder(1, false, QStringLiteral("Cliente %1").arg(i)).isEmpty());
    open();
    child<QListWidget>(window, "listWidget")->setCurrentRow(1);
    auto *label = child<QLabel>(window, "labelOrdiniSalvatiCount");
    QCOMPARE(cardNames(window).size(), orders);
    QCOMPARE(child<QFrame>(window, "frame")->isVisible(), orders > 0);
    QCOMPARE(child<QLabel>(window, "labelEmptyQueue")->isVisible(), orders == 0);
    QVERIFY(!child<QLabel>(window, "labelNoResults")->isVisible());
    QCOMPARE(label->isVisible(), !count.isEmpty());
    if (!count.isEmpty())
        QCOMPARE(label->text(), count);
}

void TestGestioneOrdini::dateFilter_data()
{
    QTest::addColumn<QDate>("da");
    QTest::addColumn<QDate>("a");
    QTest::addColumn<QDate>("data");
    QTest::addColumn<bool>("listed");

    const QDate start(2024, 3, 1), end(2024, 3, 31);
    QTest::newRow("on the start") << start << end << start << true;
    QTest::newRow("on the end") << start << end << end << true;
    QTest::newRow("between") << start << end << QDate(2024, 3, 15) << true;
    QTest::newRow("the day before") << start << end << start.addDays(-1) << false;
    QTest::newRow("the day after") << start << end << end.addDays(1) << false;
    QTest::newRow("start after end") << end << start << QDate(2024, 3, 15) << false;
    QTest::newRow("start after end, on the start") << end << start << end << false;
}

void TestGestioneOrdini::dateFilter()
{
    QFETCH(QDate, da);
    QFETCH(QDate, a);
    QFETCH(QDate, data);
    QFETCH(bool, listed);

    QVERIFY(!saveOrder(1, false, QStringLiteral("Datato"), QString(), QDateTime(data, QTime(23, 30))).isEmpty());
    open();
    child<QListWidget>(window, "listWidget")->setCurrentRow(1);
    // Each date change reloads the page.
    child<QDateEdit>(window, "dateEditOrdiniSalvatiDa")->setDate(QDate(2000, 1, 1));
    child<QDateEdit>(window, "dateEditOrdiniSalvatiA")->setDate(a);
    child<QDateEdit>(window, "dateEditOrdiniSalvatiDa")->setDate(da);
    QCOMPARE(cardNames(window), listed ? QStringList{QStringLiteral("Datato")} : QStringList());
    QCOMPARE(child<QLabel>(window, "labelNoResults")->isVisible(), !listed);
    QVERIFY(!child<QLabel>(window, "labelEmptyQueue")->isVisible());
}

void TestGestioneOrdini::keywordFilter_data()
{
    QTest::addColumn<QString>("keywords");
    QTest::addColumn<QStringList>("listed");

    const QString rossi = QStringLiteral("Mario Rossi"), bianchi = QStringLiteral("Bianchi Luca"),
                  verdi = QStringLiteral("Verdi"), studio = QStringLiteral("Studio c++");
    QTest::newRow("one word, any case") << "rossi" << QStringList{rossi};
    QTest::newRow("either word") << "Rossi bianchi" << QStringList{bianchi, rossi};
    QTest::newRow("a double space") << "rossi  bianchi" << QStringList{bianchi, rossi};
    QTest::newRow("spaces only") << "   " << QStringList{bianchi, rossi, studio, verdi};
    QTest::newRow("plus signs") << "c++" << QStringList{studio};
    QTest::newRow("an open bracket") << "(roma" << QStringList{verdi};
    QTest::newRow("a word only in the note") << "CENTRO" << QStringList{verdi};
    QTest::newRow("no match") << "gialli" << QStringList();
}

void TestGestioneOrdini::keywordFilter()
{
    QFETCH(QString, keywords);
    QFETCH(QStringList, listed);

    QVERIFY(!saveOrder(1, false, QStringLiteral("Mario Rossi")).isEmpty());
    QVERIFY(!saveOrder(1, false, QStringLiteral("Bianchi Luca"), QStringLiteral("ritiro in sede")).isEmpty());
    QVERIFY(!saveOrder(1, false, QStringLiteral("Verdi"), QStringLiteral("consegna a (Roma centro)")).isEmpty());
    QVERIFY(!saveOrder(1, false, QStringLiteral("Studio c++")).isEmpty());
    open();
    child<QListWidget>(window, "listWidget")->setCurrentRow(1);
    auto *edit = child<QLineEdit>(window, "lineEditOrdiniSalvatiSearchKeywords");
    edit->setText(keywords);
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(cardNames(window), listed);
    QCOMPARE(child<QLabel>(window, "labelNoResults")->isVisible(), listed.isEmpty());
}

QMap<QString, QByteArray> TestGestioneOrdini::writeDamagedFiles(const QStringList &kinds)
{
    OrdiniLocal::OrdineLocal sample = EngineFixture::order();
    sample.Uuid = QStringLiteral("{00000000-0000-4000-8000-000000000000}");
    sample.righeFile << EngineFixture::fileRow(QStringLiteral("/nessuno/foto.jpg"));
    const QByteArray whole = OrdiniLocal().ToXML(sample).toUtf8();
    QByteArray junk;
    for (int i = 0; i < 700; ++i)
        junk.append(char(1 + (i * 73 + 41) % 255));

    QMap<QString, QByteArray> files;
    static int n = 0;
    for (const QString &kind : kinds) {
        const QString name = QStringLiteral("{00000000-0000-4000-8000-%1}.kv2").arg(++n, 12, 10, QLatin1Char('0'));
        QByteArray bytes;
        if (kind == QLatin1String("truncated"))
            bytes = whole.left(whole.size() / 2);
        else if (kind == QLatin1String("junk"))
            bytes = junk;
        QFile file(KorvexGlobals::ordersQueuePath() + QLatin1Char('/') + name);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qWarning("damaged file not written");
        files.insert(name, bytes);
    }
    return files;
}

void TestGestioneOrdini::damagedOrderFilesAreSkippedAndTold()
{
    // Without a customer the saved orders load as the window opens.
    loginAs(-1);
    QVERIFY(!saveOrder(0, false, QStringLiteral("Primo")).isEmpty());
    QVERIFY(!saveOrder(0, false, QStringLiteral("Secondo")).isEmpty());
    const QMap<QString, QByteArray> damaged =
        writeDamagedFiles({QStringLiteral("truncated"), QStringLiteral("empty"), QStringLiteral("junk")});

    answerer->answer(QMessageBox::Ok);
    open();
    QVERIFY(answerer->waitForCount(1));
    QCOMPARE(answerer->last().title, QStringLiteral("Ordini non leggibili"));
    QCOMPARE(answerer->last().icon, QMessageBox::Warning);
    for (const QString &name : damaged.keys())
        QVERIFY2(told(answerer->last()).contains(name), qPrintable(told(answerer->last())));
    QCOMPARE(cardNames(window), (QStringList{QStringLiteral("Primo"), QStringLiteral("Secondo")}));
    QCOMPARE(child<QLabel>(window, "labelOrdiniSalvatiCount")->text(), QStringLiteral("Trovati <b>2</b> ordini"));
    // The files are left as they were.
    for (auto it = damaged.cbegin(); it != damaged.cend(); ++it) {
        QFile file(KorvexGlobals::ordersQueuePath() + QLatin1Char('/') + it.key());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), it.value());
    }
}

void TestGestioneOrdini::damagedOrderFilesToldOncePerPageLoad()
{
    QVERIFY(!saveOrder(0, false, QStringLiteral("Buono")).isEmpty());
    const QString truncated = writeDamagedFiles({QStringLiteral("truncated")}).firstKey();
    open();
    auto *pages = child<QListWidget>(window, "listWidget");
    QCOMPARE(pages->currentRow(), 0);

    answerer->answer(QMessageBox::Ok);
    pages->setCurrentRow(1);
    QVERIFY(answerer->waitForCount(1));
    QVERIFY2(told(answerer->last()).contains(truncated), qPrintable(told(answerer->last())));
    QCOMPARE(cardNames(window), QStringList{QStringLiteral("Buono")});

    // The page reloads at every change of the queue: a file already told is not told again,
    // a new one is.
    emit KorvexGlobals::ordineUpload->queueChanged(0);
    const QString empty = writeDamagedFiles({QStringLiteral("empty"), QStringLiteral("junk")}).firstKey();
    answerer->answer(QMessageBox::Ok);
    emit KorvexGlobals::ordineUpload->queueChanged(0);
    QVERIFY(answerer->waitForCount(2));
    QVERIFY2(told(answerer->last()).contains(empty), qPrintable(told(answerer->last())));
    QVERIFY2(!told(answerer->last()).contains(truncated), qPrintable(told(answerer->last())));

    // Coming back to the page tells them all again, in one box.
    answerer->answer(QMessageBox::Ok);
    pages->setCurrentRow(0);
    pages->setCurrentRow(1);
    QVERIFY(answerer->waitForCount(3));
    QVERIFY2(told(answerer->last()).contains(empty), qPrintable(told(answerer->last())));
    QVERIFY2(told(answerer->last()).contains(truncated), qPrintable(told(answerer->last())));
    QCOMPARE(cardNames(window), QStringList{QStringLiteral("Buono")});
}

// ---------------------------------------------------------------------------------------
// Actions on saved orders

void TestGestioneOrdini::sendQueuesBehindAndArrives()
{
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    for (const QString &name : {QStringLiteral("Primo"), QStringLiteral("Secondo")}) {
        const QString uuid = saveOrder(1, true, name);
        OrdiniLocal::OrdineLocal queued;
        QVERIFY(loadOrder(uuid, queued));
        QVERIFY(queue->append(queued));
    }
    const QString uuid = saveOrder(1, false, QStringLiteral("Salvato"));
    // The worker's first call, held by the laboratory, keeps the queue as it is while it is
    // looked at.
    QVERIFY(fixture->lab().holdAnswer(QStringLiteral("ottieniImpostazioniServerFTP")));
    open();
    auto *pages = child<QListWidget>(window, "listWidget");
    pages->setCurrentRow(1);
    QCOMPARE(cardNames(window), QStringList{QStringLiteral("Salvato")});

    child<QToolButton>(cardOf(window, QStringLiteral("Salvato")), "toolButtonUpload")->click();
    QTRY_COMPARE(pages->currentRow(), 0);
    OrdiniLocal::OrdineLocal written;
    QVERIFY(loadOrder(uuid, written));
    QVERIFY(written.Attivo);
    QCOMPARE(written.Priorita, 2);
    QCOMPARE(queue->index(uuid), 2);
    QVERIFY(queue->processingUploads());
    QCOMPARE(answerer->count(), 0);
    pages->setCurrentRow(1);
    QVERIFY(cardNames(window).isEmpty());

    // All three reach the laboratory.
    QVERIFY(fixture->lab().resetKnobs());
    QTRY_VERIFY_WITH_TIMEOUT(!queue->processingUploads() && queue->queueSize() == 0, 60000);
    QStringList arrived;
    for (const EngineFixture::LabOrder &o : fixture->labState().orders)
        arrived << o.clienteFinale;
    arrived.sort();
    QCOMPARE(arrived, (QStringList{QStringLiteral("Primo"), QStringLiteral("Salvato"), QStringLiteral("Secondo")}));
}

void TestGestioneOrdini::sendWhenTheWriteFails()
{
    const QString uuid = saveOrder(1, false, QStringLiteral("Salvato"));
    open();
    auto *pages = child<QListWidget>(window, "listWidget");
    pages->setCurrentRow(1);
    answerer->answer(QMessageBox::Ok);
    {
        FileSizeLimit limit(64);
        QVERIFY(limit.ok());
        child<QToolButton>(cardOf(window, QStringLiteral("Salvato")), "toolButtonUpload")->click();
        QVERIFY(answerer->waitForCount(1));
    }
    QCOMPARE(answerer->last().icon, QMessageBox::Warning);
    QVERIFY2(answerer->last().text.contains(QStringLiteral("Impossibile scrivere il file")), qPrintable(answerer->last().text));
    QCOMPARE(KorvexGlobals::ordineUpload->queueSize(), 0);
    OrdiniLocal::OrdineLocal onDisk;
    QVERIFY(loadOrder(uuid, onDisk));
    QVERIFY(!onDisk.Attivo);
    QCOMPARE(pages->currentRow(), 1);
    QCOMPARE(cardNames(window), QStringList{QStringLiteral("Salvato")});
}

void TestGestioneOrdini::sendSelected()
{
    QVERIFY(!saveOrder(1, false, QStringLiteral("Uno")).isEmpty());
    QVERIFY(!saveOrder(1, false, QStringLiteral("Due")).isEmpty());
    const QString kept = saveOrder(1, false, QStringLiteral("Tre"));
    // The worker's first call, held by the laboratory, keeps the queue as it is while it is
    // looked at.
    QVERIFY(fixture->lab().holdAnswer(QStringLiteral("ottieniImpostazioniServerFTP")));
    open();
    auto *pages = child<QListWidget>(window, "listWidget");
    pages->setCurrentRow(1);
    auto *send = child<QToolButton>(window, "toolButtonUploadSelected");
    QVERIFY(!send->isEnabled());
    itemOf(window, QStringLiteral("Uno"))->setSelected(true);
    itemOf(window, QStringLiteral("Due"))->setSelected(true);
    QVERIFY(send->isEnabled());
    QVERIFY(child<QToolButton>(window, "toolButtonRemoveSelected")->isEnabled());
    send->click();
    QCOMPARE(pages->currentRow(), 0);
    QTRY_COMPARE(KorvexGlobals::ordineUpload->queueSize(), 2);
    pages->setCurrentRow(1);
    QCOMPARE(cardNames(window), QStringList{QStringLiteral("Tre")});
    OrdiniLocal::OrdineLocal rest;
    QVERIFY(loadOrder(kept, rest));
    QVERIFY(!rest.Attivo);
    QVERIFY(fixture->lab().resetKnobs());
    QTRY_VERIFY_WITH_TIMEOUT(!KorvexGlobals::ordineUpload->processingUploads(), 60000);
    QCOMPARE(fixture->labState().orders.size(), 2);
}

void TestGestioneOrdini::unreadablePhotosAskedBeforeSending_data()
{
    QTest::addColumn<bool>("selected"); // "Invia selezionati" beside an order that can be sent
    QTest::addColumn<QString>("answer");
    QTest::newRow("Invia, Rimuovi e invia") << false << "Rimuovi e invia";
    QTest::newRow("Invia, Annulla") << false << "Annulla";
    QTest::newRow("Invia selezionati, Rimuovi e invia") << true << "Rimuovi e invia";
    QTest::newRow("Invia selezionati, Annulla") << true << "Annulla";
}

// A saved order of five prints, two of whose photos cannot be read (a JPEG cut within its
// header, a text file under a JPEG's name), is asked about before it is queued, as the composer
// asks, in Italian, and nothing of it reaches the laboratory meanwhile: with «Rimuovi e invia»
// its three readable prints arrive once, the queue's card counting what is left as they go;
// with «Annulla» it stays as it was saved. An order beside it that can be sent goes either way.
void TestGestioneOrdini::unreadablePhotosAskedBeforeSending()
{
    QFETCH(bool, selected);
    QFETCH(QString, answer);
    const bool removed = answer == QLatin1String("Rimuovi e invia");
    OrdiniLocal::OrdineLocal ordine = EngineFixture::order();
    ordine.Utente = 1;
    ordine.Attivo = false;
    ordine.ClienteFinale = QStringLiteral("Stampe");
    const QString cut = fixture->filesFolder() + QStringLiteral("/tagliata.jpg");
    const QString text = fixture->filesFolder() + QStringLiteral("/appunti.jpg");
    {
        QFile whole(fixture->photo(QStringLiteral("intera.jpg"), QSize(1600, 1200), 40));
        QVERIFY(whole.open(QIODevice::ReadOnly));
        QFile file(cut);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(whole.read(20)) == 20);
        QFile notes(text);
        QVERIFY(notes.open(QIODevice::WriteOnly) && notes.write(QByteArray("da stampare venerdì\n").repeated(40)) > 0);
    }
    for (const QString &path : {fixture->photo(QStringLiteral("uno.jpg"), QSize(1600, 1200), 41), cut,
                                fixture->photo(QStringLiteral("due.jpg"), QSize(1200, 1600), 42), text,
                                fixture->photo(QStringLiteral("tre.jpg"), QSize(1600, 1200), 43)})
        ordine.righeStampa << EngineFixture::printRow(path);
    QVERIFY(fixture->save(ordine));
    const QString own = OrdineFile::path(KorvexGlobals::ordersQueuePath(), ordine.Uuid);
    const auto bytesOf = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray saved = bytesOf(own);
    if (selected)
        QVERIFY(!saveOrder(1, false, QStringLiteral("Leggibile")).isEmpty());
    // The worker's first call, held by the laboratory, keeps the queue as it is while its card
    // is looked at.
    QVERIFY(fixture->lab().holdAnswer(QStringLiteral("ottieniImpostazioniServerFTP")));
    open();
    auto *pages = child<QListWidget>(window, "listWidget");
    pages->setCurrentRow(1);

    bool queuedMeanwhile = true;
    const int filesBefore = fixture->lab().counts().fileRecords;
    int filesMeanwhile = -1;
    answerer->answerWith([&](QWidget *box) {
        saveShot(box, QStringLiteral("gestioneordini-foto-illeggibili"));
        queuedMeanwhile = KorvexGlobals::ordineUpload->index(ordine.Uuid) >= 0;
        filesMeanwhile = fixture->lab().counts().fileRecords;
        buttonNamed(box, answer)->click();
    });
    if (selected) {
        itemOf(window, QStringLiteral("Stampe"))->setSelected(true);
        itemOf(window, QStringLiteral("Leggibile"))->setSelected(true);
        child<QToolButton>(window, "toolButtonUploadSelected")->click();
    } else {
        child<QToolButton>(cardOf(window, QStringLiteral("Stampe")), "toolButtonUpload")->click();
    }
    QVERIFY(answerer->waitForCount(1, 60000));
    const ModalAnswerer::Box asked = answerer->last();
    QCOMPARE(asked.className, QStringLiteral("FileListBox"));
    QCOMPARE(asked.title, QStringLiteral("Stampe che non si possono inviare"));
    QVERIFY2(asked.text.contains(OrdineUploadItemWidget::orderName(ordine).toHtmlEscaped()), qPrintable(asked.text));
    QVERIFY2(asked.text.contains(QStringLiteral("scegli «Annulla», poi «Modifica» sull'ordine")), qPrintable(asked.text));
    const QString unreadable = QStringLiteral("Stampa n°%1: %2: La foto %3 non si può leggere. (motivo: %4)");
    QCOMPARE(asked.items,
             (QStringList{unreadable.arg(2).arg(QStringLiteral("tagliata.jpg"), QDir::toNativeSeparators(cut),
                                                QStringLiteral("il file è vuoto o troppo corto per contenere un'immagine")),
                          unreadable.arg(4).arg(QStringLiteral("appunti.jpg"), QDir::toNativeSeparators(text),
                                                QStringLiteral("il file non è un'immagine JPEG"))}));
    QCOMPARE(asked.buttons, (QStringList{QStringLiteral("Rimuovi e invia"), QStringLiteral("Annulla")}));
    QCOMPARE(asked.defaultButton, QStringLiteral("Annulla"));
    // Nothing of it was queued or reached the laboratory before the answer.
    QVERIFY(!queuedMeanwhile);
    QCOMPARE(filesMeanwhile, filesBefore);

    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    const auto queueCard = [this] {
        for (OrdineUploadItemWidget *card : window->findChild<OrdineUploadDialog *>()->findChildren<OrdineUploadItemWidget *>()) {
            if (card->Ordine().ClienteFinale == QLatin1String("Stampe"))
                return card->findChild<QLabel *>(QStringLiteral("labelDescription"))->text();
        }
        return QString();
    };
    if (removed && !selected) {
        // Queued with its three readable prints: its card counts them, as its details do, also
        // once the first has gone (the second held at the end of its upload).
        QTRY_COMPARE_WITH_TIMEOUT(pages->currentRow(), 0, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(queueCard().endsWith(QStringLiteral("File da inviare: 3")), 30000);
        QVERIFY(fixture->lab().holdFtpUploads(1, 1));
        QTRY_COMPARE_WITH_TIMEOUT(fixture->lab().heldCalls(QStringLiteral("ottieniImpostazioniServerFTP")), 1, 30000);
        QVERIFY(fixture->lab().releaseHeld(QStringLiteral("ottieniImpostazioniServerFTP")));
        QTRY_COMPARE_WITH_TIMEOUT(fixture->lab().heldFtpUploads(), 1, 60000);
        QCoreApplication::processEvents();
        QVERIFY2(queueCard().endsWith(QStringLiteral("File da inviare: 3")), qPrintable(queueCard()));
    }
    QStringList expected;
    if (selected)
        expected << QStringLiteral("Leggibile");
    if (removed)
        expected << QStringLiteral("Stampe");
    expected.sort();
    QVERIFY(fixture->lab().resetKnobs());
    QTRY_COMPARE_WITH_TIMEOUT(fixture->labState().orders.size(), expected.size(), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!queue->processingUploads() && queue->queueSize() == 0, 60000);
    QStringList arrived;
    for (const EngineFixture::LabOrder &o : fixture->labState().orders) {
        arrived << o.clienteFinale;
        QCOMPARE(o.rows.size(), o.clienteFinale == QLatin1String("Stampe") ? 3 : 1);
    }
    arrived.sort();
    QCOMPARE(arrived, expected);
    // Each file once.
    QCOMPARE(fixture->lab().counts().fileRecords - filesBefore, (removed ? 3 : 0) + (selected ? 1 : 0));
    // Not sent, it stays as it was saved, among the orders to send.
    if (!removed) {
        QCOMPARE(bytesOf(own), saved);
        pages->setCurrentRow(1);
        QTRY_COMPARE(cardNames(window), QStringList{QStringLiteral("Stampe")});
    }
    QCOMPARE(answerer->count(), 1);
}

// The look at a saved order's photos before it is sent ends with "Interrompi" and with its
// window, closed at any moment of it, over and over, two windows at once looking at the same
// photos: nothing of the order is queued or told, and nothing of the look outlives its window.
void TestGestioneOrdini::photoLookEndsWithItsWindowOrItsStop()
{
    OrdiniLocal::OrdineLocal ordine = EngineFixture::order();
    ordine.Utente = 1;
    ordine.Attivo = false;
    ordine.ClienteFinale = QStringLiteral("Molte foto");
    // Photos whose look decodes them whole (not JPEGs): the look lasts.
    for (int i = 0; i < 60; ++i) {
        const QString path = fixture->filesFolder() + QStringLiteral("/foto-%1.png").arg(i, 2, 10, QLatin1Char('0'));
        QImage picture(1200, 900, QImage::Format_RGB32);
        picture.fill(QColor::fromHsv(i * 6, 200, 200));
        QVERIFY(picture.save(path));
        ordine.righeStampa << EngineFixture::printRow(path);
    }
    QVERIFY(fixture->save(ordine));
    const QString own = OrdineFile::path(KorvexGlobals::ordersQueuePath(), ordine.Uuid);
    QFile ownFile(own);
    QVERIFY(ownFile.open(QIODevice::ReadOnly));
    const QByteArray saved = ownFile.readAll();
    ownFile.close();
    const auto sendFrom = [](GestioneOrdini *manager) {
        child<QListWidget>(manager, "listWidget")->setCurrentRow(1);
        child<QToolButton>(cardOf(manager, QStringLiteral("Molte foto")), "toolButtonUpload")->click();
    };

    QElapsedTimer bound;
    bound.start();
    int rounds = 0;
    for (int i = 0; i < 24 && bound.elapsed() < 120000; ++i, ++rounds) {
        std::unique_ptr<GestioneOrdini> other(new GestioneOrdini);
        other->show();
        open();
        sendFrom(window);
        sendFrom(other.get());
        if (i % 4 == 3) {
            // "Interrompi" once the look shows its progress: that window sends nothing.
            QProgressDialog *progress = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((progress = window->findChild<QProgressDialog *>(QStringLiteral("progressFoto")))
                                         && progress->isVisible(),
                                     30000);
            QCOMPARE(progress->labelText(), QStringLiteral("Controllo delle foto dell'ordine in corso..."));
            buttonNamed(progress, QStringLiteral("Interrompi"))->click();
            QTRY_VERIFY_WITH_TIMEOUT(!window->findChild<QProgressDialog *>(QStringLiteral("progressFoto")), 30000);
            QCOMPARE(cardNames(window), QStringList{QStringLiteral("Molte foto")});
        } else {
            // Closed before the look begins, while it reads, or as it ends.
            QTest::qWait(i % 8 * 15);
        }
        if (i % 2 == 0)
            other.reset();
        delete window;
        window = nullptr;
        other.reset();
        QCOMPARE(KorvexGlobals::ordineUpload->queueSize(), 0);
    }
    QVERIFY(rounds >= 8);
    QTRY_COMPARE_WITH_TIMEOUT(threadsNamed("ControlloFoto"), 0, 30000);
    QVERIFY(!GestioneOrdini::threadsLeftRunning());
    QVERIFY(ownFile.open(QIODevice::ReadOnly));
    QCOMPARE(ownFile.readAll(), saved);
    QCOMPARE(answerer->count(), 0);
}

void TestGestioneOrdini::copyOfASentOrderIsToldNotOffered()
{
    const QString uuid = saveOrder(1, false, QStringLiteral("Copiato"));
    const QString folder = KorvexGlobals::ordersQueuePath() + QLatin1Char('/');
    const QString copy = folder + uuid + QStringLiteral(" - Copia.kv2");
    QVERIFY(QFile::copy(folder + uuid + QStringLiteral(".kv2"), copy));
    QFile copyFile(copy);
    QVERIFY(copyFile.open(QIODevice::ReadOnly));
    const QByteArray copyBytes = copyFile.readAll();
    copyFile.close();
    open();
    auto *pages = child<QListWidget>(window, "listWidget");
    pages->setCurrentRow(1);
    // The copy of an order that has its file is not an order of its own.
    QCOMPARE(cardNames(window), QStringList{QStringLiteral("Copiato")});
    QCOMPARE(answerer->count(), 0);

    answerer->answer(QMessageBox::Ok);
    child<QToolButton>(cardOf(window, QStringLiteral("Copiato")), "toolButtonUpload")->click();
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    QTRY_VERIFY_WITH_TIMEOUT(fixture->labState().orders.size() == 1 && !queue->processingUploads()
                                 && queue->queueSize() == 0,
                             60000);
    // Once the order went, its copy is told as a copy of the order sent (it can be read), left
    // as it is, and not offered to send.
    QVERIFY(answerer->waitForCount(1));
    QCOMPARE(answerer->last().title, QStringLiteral("Copie di ordini già inviati"));
    QCOMPARE(answerer->last().icon, QMessageBox::Information);
    QVERIFY2(answerer->last().text.startsWith(QStringLiteral("<h3>Copie di ordini già inviati</h3>Un file della cartella ")),
             qPrintable(answerer->last().text));
    QVERIFY2(!told(answerer->last()).contains(QStringLiteral("Impossibile leggere")), qPrintable(told(answerer->last())));
    QCOMPARE(answerer->last().items.size(), 1);
    QVERIFY2(answerer->last().items.constFirst().startsWith(QFileInfo(copy).fileName() + QStringLiteral(": già inviato il ")),
             qPrintable(told(answerer->last())));
    // The list is loaded again at every change of the queue.
    QVERIFY(cardNames(window).isEmpty());
    QCOMPARE(fixture->orderFiles(), QStringList{QFileInfo(copy).fileName()});
    QVERIFY(copyFile.open(QIODevice::ReadOnly));
    QCOMPARE(copyFile.readAll(), copyBytes);
    QCOMPARE(fixture->lab().requests(QStringLiteral("inserisciOrdine")).size(), 1);
}

// Many saved orders under other names while the record cannot say whether they went: one box
// lists them all, each by its name with its own order, what they share said once, within the
// screen with its button.
void TestGestioneOrdini::manyHeldFilesToldInOneBoxThatFitsTheScreen()
{
    constexpr int files = 12;
    QStringList names;
    for (int i = 0; i < files; ++i) {
        const QString uuid = saveOrder(1, false, QStringLiteral("Studio %1").arg(i + 1));
        names << QStringLiteral("ripristinato %1.kv2").arg(i + 1, 2, 10, QLatin1Char('0'));
        QVERIFY(QFile::rename(KorvexGlobals::ordersQueuePath() + QLatin1Char('/') + uuid + QStringLiteral(".kv2"),
                              KorvexGlobals::ordersQueuePath() + QLatin1Char('/') + names.last()));
    }
    HeldRecord hold(SentOrders::path(), "EXCLUSIVE");
    QVERIFY(hold.isHeld());
    bool onScreen = false;
    int listed = 0;
    answerer->answerWith([&](QWidget *widget) {
        const QRect frame = widget->geometry().marginsAdded(ScreenFit::assumedFrame);
        onScreen = widget->screen()->availableGeometry().contains(frame);
        auto *box = qobject_cast<FileListBox *>(widget);
        listed = box ? box->fileList()->count() : -1;
        saveScreenShot(widget, QStringLiteral("gestioneordini-molti-ordini-trattenuti"));
        saveShot(widget, QStringLiteral("gestioneordini-molti-ordini-trattenuti-box"));
        widget->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    });
    open();
    child<QListWidget>(window, "listWidget")->setCurrentRow(1);
    QVERIFY(answerer->waitForCount(1));
    QTRY_VERIFY(!FileListBox::current());
    const ModalAnswerer::Box box = answerer->last();
    QCOMPARE(box.title, QStringLiteral("Ordini trattenuti"));
    QVERIFY(onScreen);
    QCOMPARE(listed, files);
    QCOMPARE(box.items.size(), files);
    for (int i = 0; i < files; ++i) {
        QVERIFY2(box.items.at(i).startsWith(names.at(i) + QStringLiteral(": ordine del ")), qPrintable(box.items.at(i)));
        QVERIFY2(box.items.at(i).contains(QStringLiteral("Studio %1,").arg(i + 1)), qPrintable(box.items.at(i)));
        QVERIFY2(!box.items.at(i).contains(QStringLiteral("non si può leggere")), qPrintable(box.items.at(i)));
    }
    QCOMPARE(box.text.count(QStringLiteral("non si può leggere")), 1);
    QVERIFY(cardNames(window).isEmpty());
    QCOMPARE(answerer->unexpected(), 0);
}

void TestGestioneOrdini::orderRestoredUnderAnotherNameIsSentOnce()
{
    const QString uuid = saveOrder(1, false, QStringLiteral("Ripristinato"));
    const QString own = KorvexGlobals::ordersQueuePath() + QLatin1Char('/') + uuid + QStringLiteral(".kv2");
    const QString restored = KorvexGlobals::ordersQueuePath() + QStringLiteral("/ripristinato E.kv2");
    QFile ownFile(own);
    QVERIFY(ownFile.open(QIODevice::ReadOnly));
    const QByteArray backup = ownFile.readAll();
    ownFile.close();
    open();
    auto *pages = child<QListWidget>(window, "listWidget");
    pages->setCurrentRow(1);
    QCOMPARE(cardNames(window), QStringList{QStringLiteral("Ripristinato")});
    // Under another name while the window lists it, as a backup put back in its place is.
    QVERIFY(QFile::rename(own, restored));

    itemOf(window, QStringLiteral("Ripristinato"))->setSelected(true);
    child<QToolButton>(window, "toolButtonUploadSelected")->click();
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    QTRY_VERIFY_WITH_TIMEOUT(fixture->labState().orders.size() == 1 && !queue->processingUploads(), 60000);
    QCOMPARE(answerer->count(), 0);
    QCOMPARE(fixture->orderFiles(), QStringList());

    // After a restart the same backup, restored again, is told as sent and not offered.
    delete window;
    window = nullptr;
    delete KorvexGlobals::ordineUpload;
    KorvexGlobals::ordineUpload = new OrdineUpload;
    QFile again(restored);
    QVERIFY(again.open(QIODevice::WriteOnly));
    QCOMPARE(again.write(backup), qint64(backup.size()));
    again.close();
    answerer->answer(QMessageBox::Ok);
    open();
    child<QListWidget>(window, "listWidget")->setCurrentRow(1);
    QVERIFY(answerer->waitForCount(1));
    QCOMPARE(answerer->last().title, QStringLiteral("Copie di ordini già inviati"));
    QVERIFY2(told(answerer->last()).contains(QStringLiteral("ripristinato E.kv2: già inviato il ")),
             qPrintable(told(answerer->last())));
    QVERIFY(cardNames(window).isEmpty());
    QCOMPARE(fixture->orderFiles(), QStringList{QFileInfo(restored).fileName()});
    QVERIFY(again.open(QIODevice::ReadOnly));
    QCOMPARE(again.readAll(), backup);
    again.close();
    QCOMPARE(fixture->lab().requests(QStringLiteral("inserisciOrdine")).size(), 1);

    // Told once: neither the page entered again nor the next start tells it again.
    pages = child<QListWidget>(window, "listWidget");
    pages->setCurrentRow(0);
    pages->setCurrentRow(1);
    delete window;
    window = nullptr;
    delete KorvexGlobals::ordineUpload;
    KorvexGlobals::ordineUpload = new OrdineUpload;
    open();
    child<QListWidget>(window, "listWidget")->setCurrentRow(1);
    // The load tells from a queued call.
    QCoreApplication::processEvents();
    QCOMPARE(answerer->count(), 1);
    QCOMPARE(answerer->unexpected(), 0);
    QVERIFY(cardNames(window).isEmpty());
    QCOMPARE(fixture->orderFiles(), QStringList{QFileInfo(restored).fileName()});

    // While another program holds the record, the window cannot know the file for a copy: it
    // holds it as it is, not offered, and says why under a heading of its own.
    {
        HeldRecord hold(SentOrders::path(), "EXCLUSIVE");
        QVERIFY(hold.isHeld());
        answerer->answerWith([](QWidget *box) {
            saveScreenShot(box, QStringLiteral("gestioneordini-ordini-trattenuti"));
            box->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        });
        child<QListWidget>(window, "listWidget")->setCurrentRow(0);
        child<QListWidget>(window, "listWidget")->setCurrentRow(1);
        QVERIFY(answerer->waitForCount(2));
        QCOMPARE(answerer->last().title, QStringLiteral("Ordini trattenuti"));
        QVERIFY2(told(answerer->last()).contains(QStringLiteral("ripristinato E.kv2: ordine del ")),
                 qPrintable(told(answerer->last())));
        QVERIFY2(told(answerer->last()).contains(QStringLiteral("Non si sa se il laboratorio l'ha già ricevuto")),
                 qPrintable(told(answerer->last())));
        QVERIFY(cardNames(window).isEmpty());
    }
    QCOMPARE(fixture->orderFiles(), QStringList{QFileInfo(restored).fileName()});
    QCOMPARE(fixture->lab().requests(QStringLiteral("inserisciOrdine")).size(), 1);
    QCOMPARE(answerer->unexpected(), 0);
}

// "Invia selezionati" on two orders whose files have gone: one box after the other, each naming
// its order. The first is cancelled; while the second's box is up the queue page shows the queue
// as it is; "Modifica Ordine" opens that order's composer over the order manager, and no box
// comes back while it is open; the file put back there, the order goes to the laboratory.
void TestGestioneOrdini::missingFilesOfTwoOrdersSentTogether()
{
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    const QDateTime primoData(QDate::currentDate(), QTime(9, 15, 7));
    const QDateTime secondoData(QDate::currentDate(), QTime(10, 30, 42));
    const QString primo = saveOrder(1, false, QStringLiteral("Primo"), QString(), primoData);
    const QString secondo = saveOrder(1, false, QStringLiteral("Secondo"), QString(), secondoData);
    QStringList missing;
    for (const QString &uuid : {primo, secondo}) {
        OrdiniLocal::OrdineLocal ordine;
        QVERIFY(loadOrder(uuid, ordine));
        missing << ordine.righeFile.first().FilePath;
        QVERIFY(QFile::rename(missing.last(), missing.last() + QStringLiteral(".da-parte")));
    }
    const auto names = [](const ModalAnswerer::Box &box, const QDateTime &data, const QString &cliente) {
        return box.text.contains(QStringLiteral("Ordine del ") + data.toString(QStringLiteral("dd/MM/yyyy - hh:mm:ss")))
            && box.text.contains(cliente);
    };

    QStringList opened;
    int boxesBeforeTheComposer = -1;
    int boxesOverTheComposer = -1;
    OrdineUploadDialog::setComposerOpener(1, [&](const OrdiniLocal::OrdineLocal &ordine, QWidget *parent) {
        opened << ordine.ClienteFinale;
        QVERIFY(parent && parent->window() == window);
        QVERIFY(window->isVisible());
        // A run asked for elsewhere while the composer is open meets the same missing file: the
        // composer answers for it, no box comes over it.
        boxesBeforeTheComposer = answerer->count();
        QSignalSpy reported(queue, &OrdineUpload::filesNotFound);
        queue->startUpload();
        QVERIFY(reported.wait(30000));
        QTRY_VERIFY_WITH_TIMEOUT(!queue->processingUploads(), 30000);
        boxesOverTheComposer = answerer->count();
        // The customer puts the file back and closes the composer.
        QVERIFY(QFile::rename(missing.at(1) + QStringLiteral(".da-parte"), missing.at(1)));
    });

    QStringList queueWhileTheSecondBoxIsUp;
    QString countWhileTheSecondBoxIsUp;
    answerer->answer(QStringLiteral("Annulla Invio"));
    answerer->answer(QMessageBox::Yes);
    answerer->answerWith([&](QWidget *w) {
        auto *box = qobject_cast<FileListBox *>(w);
        QVERIFY(box);
        auto *queuePage = window->findChild<OrdineUploadDialog *>();
        auto *count = queuePage->findChild<QLabel *>(QStringLiteral("labelOrdiniUploadCount"));
        // The cards follow the queue while the box is up.
        (void)QTest::qWaitFor([&] { return queueCardNames(window) == QStringList{QStringLiteral("Secondo")}; }, 10000);
        queueWhileTheSecondBoxIsUp = queueCardNames(window);
        countWhileTheSecondBoxIsUp = count->text();
        saveScreenShot(box, QStringLiteral("gestioneordini-file-mancanti"));
        if (QAbstractButton *modifica = buttonNamed(box, QStringLiteral("Modifica Ordine")))
            modifica->click();
    });

    open();
    auto *pages = child<QListWidget>(window, "listWidget");
    pages->setCurrentRow(1);
    itemOf(window, QStringLiteral("Primo"))->setSelected(true);
    itemOf(window, QStringLiteral("Secondo"))->setSelected(true);
    child<QToolButton>(window, "toolButtonUploadSelected")->click();
    QTRY_VERIFY_WITH_TIMEOUT(fixture->labState().orders.size() == 1 && !queue->processingUploads()
                                 && queue->queueSize() == 0,
                             60000);

    const QList<ModalAnswerer::Box> boxes = answerer->boxes();
    QCOMPARE(boxes.size(), 3);
    QCOMPARE(boxes.at(0).title, QStringLiteral("Errore invio ordine"));
    QVERIFY2(names(boxes.at(0), primoData, QStringLiteral("Primo")), qPrintable(boxes.at(0).text));
    QVERIFY2(!boxes.at(0).text.contains(QStringLiteral("Secondo")), qPrintable(boxes.at(0).text));
    QCOMPARE(boxes.at(1).title, QStringLiteral("Annulla invio ordine"));
    QCOMPARE(boxes.at(2).title, QStringLiteral("Errore invio ordine"));
    QVERIFY2(names(boxes.at(2), secondoData, QStringLiteral("Secondo")), qPrintable(boxes.at(2).text));
    QVERIFY2(!boxes.at(2).text.contains(QStringLiteral("Primo")), qPrintable(boxes.at(2).text));
    QCOMPARE(queueWhileTheSecondBoxIsUp, QStringList{QStringLiteral("Secondo")});
    QCOMPARE(countWhileTheSecondBoxIsUp, QStringLiteral("<b>1</b> Ordine in coda"));
    QCOMPARE(opened, QStringList{QStringLiteral("Secondo")});
    QCOMPARE(boxesOverTheComposer, boxesBeforeTheComposer);
    QCOMPARE(answerer->pending(), 0);

    // The first stays saved, not queued; the second reached the laboratory once.
    OrdiniLocal::OrdineLocal onDisk;
    QVERIFY(loadOrder(primo, onDisk));
    QVERIFY(!onDisk.Attivo);
    QVERIFY(!loadOrder(secondo, onDisk));
    QCOMPARE(fixture->labState().orders.constFirst().clienteFinale, QStringLiteral("Secondo"));
    QCOMPARE(fixture->lab().requests(QStringLiteral("inserisciOrdine")).size(), 1);
    QCOMPARE(pages->currentRow(), 0);
    QVERIFY(queueCardNames(window).isEmpty());
    pages->setCurrentRow(1);
    QCOMPARE(cardNames(window), QStringList{QStringLiteral("Primo")});
}

void TestGestioneOrdini::editInComposer_data()
{
    QTest::addColumn<bool>("logged");
    QTest::addColumn<bool>("attivo"); // of the saved order

    QTest::newRow("with a user") << true << false;
    // Without a user the queued orders of nobody are listed too: the card's copy is active.
    QTest::newRow("without a user") << false << true;
}

void TestGestioneOrdini::editInComposer()
{
    QFETCH(bool, logged);
    QFETCH(bool, attivo);

    if (!logged)
        loginAs(-1);
    const int utente = logged ? KorvexGlobals::utente->Getid() : 0;
    const QString uuid = saveOrder(utente, attivo, QStringLiteral("Prima"));
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    if (attivo) {
        OrdiniLocal::OrdineLocal queued;
        QVERIFY(loadOrder(uuid, queued));
        QVERIFY(queue->append(queued));
    }

    // A composer as the real ones behave: it writes and queues its result itself.
    int opened = 0;
    OrdineUploadDialog::setComposerOpener(1, [&](const OrdiniLocal::OrdineLocal &ordine, QWidget *parent) {
        ++opened;
        QVERIFY(parent);
        OrdiniLocal::OrdineLocal edited = ordine;
        edited.ClienteFinale = QStringLiteral("Dopo");
        edited.Attivo = true;
        EditedOrderWriter writer(queue);
        QSignalSpy done(&writer, &EditedOrderWriter::finished);
        QVERIFY(writer.write(edited, true));
        QVERIFY(done.wait(10000));
        QCOMPARE(done.first().first().value<EditedOrderWriter::Outcome>(), EditedOrderWriter::Saved);
    });
    open();
    child<QListWidget>(window, "listWidget")->setCurrentRow(1);
    child<QToolButton>(cardOf(window, QStringLiteral("Prima")), "toolButtonEdit")->click();
    QCOMPARE(opened, 1);

    OrdiniLocal::OrdineLocal onDisk;
    QVERIFY(loadOrder(uuid, onDisk));
    QCOMPARE(onDisk.ClienteFinale, QStringLiteral("Dopo"));
    QVERIFY(onDisk.Attivo);
    QCOMPARE(queue->index(uuid), 0);
    QCOMPARE(queue->ordineAtIndex(0).ClienteFinale, QStringLiteral("Dopo"));
    QCOMPARE(queue->queueSize(), 1);
    // Listed again only where the queued orders of nobody show.
    QCOMPARE(cardNames(window), logged ? QStringList() : QStringList{QStringLiteral("Dopo")});
}

void TestGestioneOrdini::editWithoutRows()
{
    OrdiniLocal::OrdineLocal empty = EngineFixture::order();
    empty.Utente = 1;
    empty.Attivo = false;
    empty.ClienteFinale = QStringLiteral("Vuoto");
    QVERIFY(fixture->save(empty));
    int opened = 0;
    OrdineUploadDialog::setComposerOpener(1, [&](const OrdiniLocal::OrdineLocal &, QWidget *) { ++opened; });
    open();
    child<QListWidget>(window, "listWidget")->setCurrentRow(1);
    answerer->answer(QMessageBox::Ok);
    child<QToolButton>(cardOf(window, QStringLiteral("Vuoto")), "toolButtonEdit")->click();
    QCOMPARE(answerer->count(), 1);
    QCOMPARE(answerer->last().title, QStringLiteral("Modifica Ordine"));
    QCOMPARE(answerer->last().text,
             QStringLiteral("Impossibile avviare la modifica dell'ordine. Tipologia di ordine sconosciuta"));
    QCOMPARE(opened, 0);
}

void TestGestioneOrdini::remove_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("removed");

    QTest::newRow("No") << int(QMessageBox::No) << false;
    QTest::newRow("Yes") << int(QMessageBox::Yes) << true;
}

void TestGestioneOrdini::remove()
{
    QFETCH(int, answer);
    QFETCH(bool, removed);

    const QString uuid = saveOrder(1, false, QStringLiteral("Da togliere"));
    // A copy of its file under another name goes with it: it would take the order's place.
    const QString copy = KorvexGlobals::ordersQueuePath() + QLatin1Char('/') + uuid + QStringLiteral(" - Copia.kv2");
    QVERIFY(QFile::copy(KorvexGlobals::ordersQueuePath() + QLatin1Char('/') + uuid + QStringLiteral(".kv2"), copy));
    open();
    child<QListWidget>(window, "listWidget")->setCurrentRow(1);
    answerer->answer(QMessageBox::StandardButton(answer));
    child<QToolButton>(cardOf(window, QStringLiteral("Da togliere")), "toolButtonRemove")->click();
    QCOMPARE(answerer->count(), 1);
    QCOMPARE(answerer->last().title, QStringLiteral("Rimuovi"));
    QCOMPARE(answerer->last().text, QStringLiteral("Sicuro di voler rimuovere questo ordine?"));
    QCOMPARE(answerer->last().defaultButton, QStringLiteral("No"));
    QTRY_COMPARE(cardNames(window).isEmpty(), removed);
    QCOMPARE(fixture->orderFileExists(uuid), !removed);
    QCOMPARE(QFileInfo::exists(copy), !removed);
}

void TestGestioneOrdini::removeSelected()
{
    const QString one = saveOrder(1, false, QStringLiteral("Uno"));
    const QString two = saveOrder(1, false, QStringLiteral("Due"));
    const QString three = saveOrder(1, false, QStringLiteral("Tre"));
    open();
    child<QListWidget>(window, "listWidget")->setCurrentRow(1);
    itemOf(window, QStringLiteral("Uno"))->setSelected(true);
    itemOf(window, QStringLiteral("Tre"))->setSelected(true);
    answerer->answer(QMessageBox::No);
    child<QToolButton>(window, "toolButtonRemoveSelected")->click();
    QCOMPARE(answerer->count(), 1);
    QCOMPARE(answerer->last().title, QStringLiteral("Rimuovi Selezionati"));
    QVERIFY(fixture->orderFileExists(one) && fixture->orderFileExists(three));

    answerer->answer(QMessageBox::Yes);
    child<QToolButton>(window, "toolButtonRemoveSelected")->click();
    QCOMPARE(answerer->count(), 2); // one question for all
    QCOMPARE(answerer->last().text, QStringLiteral("Sicuro di voler rimuovere 2 ordini selezionati?"));
    QTRY_COMPARE(cardNames(window), QStringList{QStringLiteral("Due")});
    QVERIFY(!fixture->orderFileExists(one));
    QVERIFY(!fixture->orderFileExists(three));
    QVERIFY(fixture->orderFileExists(two));
    QVERIFY(!child<QToolButton>(window, "toolButtonRemoveSelected")->isEnabled());

    // One order: the question says so.
    itemOf(window, QStringLiteral("Due"))->setSelected(true);
    answerer->answer(QMessageBox::Yes);
    child<QToolButton>(window, "toolButtonRemoveSelected")->click();
    QCOMPARE(answerer->last().text, QStringLiteral("Sicuro di voler rimuovere l'ordine selezionato?"));
    QTRY_VERIFY(cardNames(window).isEmpty());
    QVERIFY(!fixture->orderFileExists(two));
    QVERIFY(child<QLabel>(window, "labelEmptyQueue")->isVisible());
}

void TestGestioneOrdini::removeFromDetailsWindow()
{
    const QString uuid = saveOrder(1, false, QStringLiteral("Dettagliato"));
    open();
    child<QListWidget>(window, "listWidget")->setCurrentRow(1);
    QString detailsClass;
    answerer->answerWith([&](QWidget *box) {
        detailsClass = QString::fromLatin1(box->metaObject()->className());
        QTimer::singleShot(0, box->findChild<QToolButton *>(QStringLiteral("toolButtonRemove")), &QToolButton::click);
    });
    answerer->answer(QMessageBox::Yes);
    auto *list = child<QListWidget>(window, "listWidgetOrdiniUpload");
    QTRY_VERIFY(list->visualItemRect(list->item(0)).height() > 0);
    const QPoint at = list->visualItemRect(list->item(0)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    QTRY_COMPARE(answerer->count(), 2);
    QCOMPARE(detailsClass, QStringLiteral("OrdineLocalDetails"));
    QCOMPARE(answerer->last().text, QStringLiteral("Sicuro di voler rimuovere questo ordine?"));
    QTRY_VERIFY(cardNames(window).isEmpty());
    QVERIFY(!fixture->orderFileExists(uuid));
    // The card goes once its details window has returned.
    QTRY_VERIFY(!window->findChild<OrdineUploadItemWidget *>());
}

// 150 of 300 saved orders in one removal: one question that counts them, the page and its
// count together at every step, the files gone and the others listed.
void TestGestioneOrdini::removeManyPageAndCountTogether()
{
    QStringList gone, kept;
    for (int i = 0; i < 300; ++i) {
        const QString name = QStringLiteral("Cliente %1").arg(i, 3, 10, QLatin1Char('0'));
        QVERIFY(!saveOrder(1, false, name).isEmpty());
        (i % 2 ? kept : gone) << name;
    }
    open();
    PageWatch watch(window);
    child<QListWidget>(window, "listWidget")->setCurrentRow(1);
    QCOMPARE(cardNames(window).size(), 300);
    QStringList goneUuids;
    for (const QString &name : qAsConst(gone)) {
        itemOf(window, name)->setSelected(true);
        goneUuids << cardOf(window, name)->Ordine().Uuid;
    }
    answerer->answer(QMessageBox::Yes);
    child<QToolButton>(window, "toolButtonRemoveSelected")->click();
    QCOMPARE(answerer->count(), 1);
    QCOMPARE(answerer->last().title, QStringLiteral("Rimuovi Selezionati"));
    QCOMPARE(answerer->last().text, QStringLiteral("Sicuro di voler rimuovere 150 ordini selezionati?"));
    QCOMPARE(answerer->last().defaultButton, QStringLiteral("No"));
    QTRY_VERIFY_WITH_TIMEOUT(child<QWidget>(window, "page_2")->isEnabled() && cardNames(window) == kept, 120000);
    QCOMPARE(child<QLabel>(window, "labelOrdiniSalvatiCount")->text(), QStringLiteral("Trovati <b>150</b> ordini"));
    QVERIFY(child<QLabel>(window, "labelOrdiniSalvatiCount")->isVisible());
    for (const QString &uuid : qAsConst(goneUuids))
        QVERIFY2(!fixture->orderFileExists(uuid), qPrintable(uuid));
    QCOMPARE(fixture->orderFiles().size(), 150);
    QCOMPARE(answerer->count(), 1); // nothing else to say
    // The cards of the list read before the removal go: one reading of the page, not one per order.
    QTRY_COMPARE(child<QListWidget>(window, "listWidgetOrdiniUpload")->findChildren<OrdineUploadItemWidget *>().size(), 150);
    QVERIFY(watch.checks > 150);
    QVERIFY2(watch.faults.isEmpty(), qPrintable(watch.faults.join(QLatin1Char('\n'))));
}

// Files that cannot be removed (here folders that took the order files' names) are told in a
// list, each with its name and the reason, however many they are; the rest go.
void TestGestioneOrdini::removeManyFileThatStaysIsTold_data()
{
    QTest::addColumn<int>("staying");
    QTest::newRow("un file") << 1;
    QTest::newRow("30 file") << 30;
}

void TestGestioneOrdini::removeManyFileThatStaysIsTold()
{
    QFETCH(int, staying);
    const QString one = saveOrder(1, false, QStringLiteral("Uno"));
    const QString three = saveOrder(1, false, QStringLiteral("Tre"));
    // The orders that stay, each of its own date, saved newest first: the box lists them the
    // oldest first, by their dates and end customers.
    const QDateTime first(QDate(2026, 11, 2), QTime(9, 15, 30));
    QStringList kept;
    QStringList names;
    for (int i = staying - 1; i >= 0; --i) {
        const QDateTime data = first.addSecs(i * 3671);
        kept << saveOrder(1, false, QStringLiteral("Resta %1").arg(i), QString(), data);
        names.prepend(QStringLiteral("Ordine del %1, cliente finale: Resta %2")
                          .arg(data.toString(QStringLiteral("dd/MM/yyyy - hh:mm:ss")))
                          .arg(i));
    }
    QStringList paths;
    for (int i = kept.size() - 1; i >= 0; --i)
        paths << QDir::toNativeSeparators(OrdineFile::path(KorvexGlobals::ordersQueuePath(), kept.at(i)));
    open();
    child<QListWidget>(window, "listWidget")->setCurrentRow(1);
    auto *list = child<QListWidget>(window, "listWidgetOrdiniUpload");
    QCOMPARE(list->count(), staying + 2);
    for (int row = 0; row < list->count(); ++row)
        list->item(row)->setSelected(true);
    for (const QString &uuid : qAsConst(kept)) {
        const QString path = OrdineFile::path(KorvexGlobals::ordersQueuePath(), uuid);
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkpath(path + QStringLiteral("/dentro")));
    }
    answerer->answer(QMessageBox::Yes);
    bool fits = false;
    QStringList toolTips;
    answerer->answerWith([&fits, &toolTips, staying](QWidget *w) {
        auto *box = qobject_cast<FileListBox *>(w);
        fits = box && fitsAt1024(box, QStringLiteral("gestioneordini-rimozione-file-rimasti-%1").arg(staying));
        if (box) {
            for (int row = 0; row < box->fileList()->count(); ++row)
                toolTips << box->fileList()->item(row)->toolTip();
            box->defaultButton()->click();
        }
        else
            w->close();
    });
    child<QToolButton>(window, "toolButtonRemoveSelected")->click();
    QVERIFY(answerer->waitForCount(2, 30000));
    const ModalAnswerer::Box told = answerer->last();
    QCOMPARE(told.className, QStringLiteral("FileListBox"));
    QCOMPARE(told.title, QStringLiteral("Rimuovi"));
    QCOMPARE(told.icon, QMessageBox::Warning);
    const QString folder = QDir::toNativeSeparators(KorvexGlobals::ordersQueuePath());
    const QString said = staying == 1
        ? QStringLiteral("Impossibile eliminare un file: resta nella cartella %1.").arg(folder)
        : QStringLiteral("Impossibile eliminare %1 file: restano nella cartella %2.").arg(staying).arg(folder);
    QVERIFY2(told.text.contains(said.toHtmlEscaped()), qPrintable(told.text));
    QVERIFY(fits);
    // Each file by its order as the card named it, the oldest first, its file where the pointer
    // rests; the system's reason in Italian, said once for all when all share it.
    const QString reason = QStringLiteral("è una cartella");
    if (staying == 1) {
        QCOMPARE(told.items, QStringList{names.first() + QStringLiteral(": ") + reason});
    } else {
        QCOMPARE(told.items, names);
        QVERIFY2(told.text.contains(QStringLiteral("Per tutti: ") + reason), qPrintable(told.text));
    }
    QCOMPARE(toolTips, paths);
    for (const QString &uuid : qAsConst(kept))
        QVERIFY(QFileInfo(OrdineFile::path(KorvexGlobals::ordersQueuePath(), uuid)).isDir());
    QVERIFY(!QFileInfo::exists(OrdineFile::path(KorvexGlobals::ordersQueuePath(), one)));
    QVERIFY(!QFileInfo::exists(OrdineFile::path(KorvexGlobals::ordersQueuePath(), three)));
    QTRY_VERIFY(cardNames(window).isEmpty());
}

// A removal that lasts shows its progress; "Interrompi" stops it after the order it is on,
// each order removed whole or kept whole, and the customer is told how many went.
void TestGestioneOrdini::removeManyStopped()
{
    for (int i = 0; i < 300; ++i)
        QVERIFY(!saveOrder(1, false, QStringLiteral("Cliente %1").arg(i, 3, 10, QLatin1Char('0'))).isEmpty());
    open();
    child<QListWidget>(window, "listWidget")->setCurrentRow(1);
    auto *list = child<QListWidget>(window, "listWidgetOrdiniUpload");
    for (int row = 0; row < list->count(); row += 2)
        list->item(row)->setSelected(true);
    answerer->answerWith([](QWidget *box) {
        saveScreenShot(box, QStringLiteral("rimozione-domanda"));
        qobject_cast<QMessageBox *>(box)->button(QMessageBox::Yes)->click();
    });
    answerer->answer(QMessageBox::Ok);
    // The removal waits for the order files' lock after reading the folder: its progress shows.
    QMutexLocker hold(&OrdineFile::orderFileMutex());
    child<QToolButton>(window, "toolButtonRemoveSelected")->click();
    QCOMPARE(answerer->last().text, QStringLiteral("Sicuro di voler rimuovere 150 ordini selezionati?"));
    QProgressDialog *progress = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((progress = window->findChild<QProgressDialog *>()) && progress->isVisible(), 30000);
    QCOMPARE(progress->labelText(), QStringLiteral("Rimozione di 150 ordini in corso..."));
    QVERIFY(!child<QWidget>(window, "page_2")->isEnabled());
    // 150 other files read, then the wait for the lock before the first of the 150 orders.
    QTRY_COMPARE_WITH_TIMEOUT(progress->value(), 150, 60000);
    QCOMPARE(progress->maximum(), 300);
    saveScreenShot(progress, QStringLiteral("rimozione-progresso"));
    QAbstractButton *stop = nullptr;
    for (QAbstractButton *b : progress->findChildren<QAbstractButton *>())
        stop = b->text() == QStringLiteral("Interrompi") ? b : stop;
    QVERIFY(stop);
    stop->click();
    hold.unlock();
    QVERIFY(answerer->waitForCount(2, 30000));
    QCOMPARE(answerer->last().text,
             QStringLiteral("Rimozione interrotta: è stato rimosso 1 ordine su 150. Gli altri restano salvati."));
    QTRY_COMPARE(cardNames(window).size(), 299);
    QCOMPARE(fixture->orderFiles().size(), 299);
    QVERIFY(child<QWidget>(window, "page_2")->isEnabled());
    QVERIFY(!QApplication::overrideCursor());
}

// Editing the "da" date reads the page again at each change: never an empty page beside a
// count.
void TestGestioneOrdini::dateEditPageAndCountTogether()
{
    const QDate first(2024, 3, 1);
    for (int i = 0; i < 60; ++i) {
        QVERIFY(!saveOrder(1, false, QStringLiteral("Cliente %1").arg(i), QString(),
                           QDateTime(first.addDays(i % 30), QTime(12, 0)))
                     .isEmpty());
    }
    open();
    PageWatch watch(window);
    child<QListWidget>(window, "listWidget")->setCurrentRow(1);
    auto *da = child<QDateEdit>(window, "dateEditOrdiniSalvatiDa");
    da->setDate(first);
    QCOMPARE(cardNames(window).size(), 60);
    // As an Italian customer sees it, whatever the test's locale.
    da->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    da->setFocus();
    QTRY_VERIFY(da->hasFocus());
    // The day typed, then the year stepped up and down: each a new date.
    da->setSelectedSection(QDateTimeEdit::DaySection);
    QTest::keyClicks(da, QStringLiteral("15"));
    QCOMPARE(da->date(), QDate(2024, 3, 15));
    da->setCurrentSection(QDateTimeEdit::YearSection);
    QTest::keyClick(da, Qt::Key_Up);
    QTest::keyClick(da, Qt::Key_Down);
    QTest::keyClick(da, Qt::Key_Down);
    QTest::keyClick(da, Qt::Key_Up);
    const QDate chosen = da->date();
    QVERIFY(chosen != first);
    int listed = 0;
    for (int i = 0; i < 60; ++i)
        listed += first.addDays(i % 30) >= chosen ? 1 : 0;
    QTRY_COMPARE(cardNames(window).size(), listed);
    QCOMPARE(child<QLabel>(window, "labelNoResults")->isVisible(), listed == 0);
    QVERIFY(!child<QLabel>(window, "labelEmptyQueue")->isVisible());
    QVERIFY(watch.checks > 0);
    QVERIFY2(watch.faults.isEmpty(), qPrintable(watch.faults.join(QLatin1Char('\n'))));
}

void TestGestioneOrdini::rightDoubleClickOnCardOpensNothing()
{
    QVERIFY(!saveOrder(1, false, QStringLiteral("Dettagliato")).isEmpty());
    open();
    child<QListWidget>(window, "listWidget")->setCurrentRow(1);
    auto *list = child<QListWidget>(window, "listWidgetOrdiniUpload");
    QTRY_VERIFY(list->visualItemRect(list->item(0)).height() > 0);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    QTest::mouseDClick(list->viewport(), Qt::RightButton, {}, list->visualItemRect(list->item(0)).center());
    QTest::qWait(100);
    QCOMPARE(answerer->count(), 0);
    // The same with the left button opens the details.
    answerer->answerWith([](QWidget *box) { static_cast<QDialog *>(box)->reject(); });
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    QTRY_COMPARE(answerer->count(), 1);
    QCOMPARE(answerer->last().className, QStringLiteral("OrdineLocalDetails"));
}


// ---------------------------------------------------------------------------------------
// Held order files and orders the laboratory may hold

QListWidget *heldList(GestioneOrdini *window)
{
    return child<QListWidget>(window, "listWidgetHeld");
}

// A held line as the customer sees it: its text as the list paints it, with the view's font,
// elided at the width the view gives it (*room, when given).
QString shownLine(QListWidget *list, int row, int *room = nullptr)
{
    struct Painter : QStyledItemDelegate
    {
        QStyleOptionViewItem option(QListWidget *list, int row) const
        {
            QStyleOptionViewItem option;
            option.initFrom(list);
            option.widget = list;
            option.font = list->font();
            option.fontMetrics = QFontMetrics(option.font);
            option.textElideMode = list->textElideMode();
            option.rect = list->visualItemRect(list->item(row));
            initStyleOption(&option, list->model()->index(row, 0));
            return option;
        }
    };
    const QStyleOptionViewItem option = Painter().option(list, row);
    QStyle *style = list->style();
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
    const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &option, list).adjusted(margin, 0, -margin, 0);
    if (room)
        *room = text.width();
    return option.fontMetrics.elidedText(option.text, option.textElideMode, text.width());
}

// Runs the window's events until its held section and both lists keep their sizes: the layout
// its last change asked for is in place. False when it never settles.
bool settled(GestioneOrdini *window)
{
    QList<int> last;
    for (int round = 0, same = 0; round < 1000; ++round) {
        QCoreApplication::processEvents();
        auto *saved = child<QListWidget>(window, "listWidgetOrdiniUpload");
        const QList<int> now{child<QWidget>(window, "frameHeld")->height(), heldList(window)->height(),
                             heldList(window)->viewport()->width(), saved->height(),
                             child<QWidget>(window, "scrollAreaHeldDetails")->height()};
        same = now == last ? same + 1 : 0;
        if (same == 5)
            return true;
        last = now;
    }
    return false;
}

// A file under another name while the record cannot say whether its order went is listed on
// "Da Inviare" apart from the orders to send, with its reason, and decided there: deleted or
// sent after a question that says what it means. The program gives the file its order's name
// itself; no text asks for a rename. Whatever the decision, the page stays where the customer
// is, and a box says what came of it (for an order sent, where it is followed). A restart reads
// the folder again.
void TestGestioneOrdini::heldFilesListedAndDecided_data()
{
    QTest::addColumn<QString>("button");   // the decision's button
    QTest::addColumn<QString>("answer");   // the answer to its question
    QTest::addColumn<bool>("stays");       // the held file is still there
    QTest::addColumn<int>("sent");         // orders the laboratory received
    QTest::addColumn<bool>("queued");      // a file of a queued order (the queue's load tells it)

    QTest::newRow("elimina") << "pushButtonHeldRemove" << "Elimina" << false << 0 << false;
    QTest::newRow("non eliminare") << "pushButtonHeldRemove" << "Non eliminare" << true << 0 << false;
    QTest::newRow("invia") << "pushButtonHeldSend" << "Invia" << false << 1 << false;
    QTest::newRow("non inviare") << "pushButtonHeldSend" << "Non inviare" << true << 0 << false;
    QTest::newRow("in coda: elimina") << "pushButtonHeldRemove" << "Elimina" << false << 0 << true;
    QTest::newRow("in coda: invia") << "pushButtonHeldSend" << "Invia" << false << 1 << true;
}

void TestGestioneOrdini::heldFilesListedAndDecided()
{
    QFETCH(QString, button);
    QFETCH(QString, answer);
    QFETCH(bool, stays);
    QFETCH(int, sent);
    QFETCH(bool, queued);
    const auto record = qScopeGuard([this] { removeRecord(); });
    rebuildRecord();
    OrdiniLocal::OrdineLocal ordine;
    const QString held =
        heldFile(QStringLiteral("ordine ripristinato.kv2"), QStringLiteral("Studio Rossi"), {}, &ordine, queued);
    QVERIFY(!held.isEmpty());
    QVERIFY(!saveOrder(1, false, QStringLiteral("Salvato")).isEmpty());
    const int before = fixture->labState().orders.size();

    // The box of the page tells a saved held file once, pointing to where it is decided (a
    // queued one is told by the main window, at the queue's load).
    const int told = queued ? 0 : 1;
    if (!queued)
        answerer->answer(QMessageBox::Ok);
    open();
    child<QListWidget>(window, "listWidget")->setCurrentRow(1);
    if (!queued) {
        QVERIFY(answerer->waitForCount(1));
        QCOMPARE(answerer->last().title, QStringLiteral("Ordini trattenuti"));
        QVERIFY2(answerer->last().text.contains(QStringLiteral("fra gli &quot;Ordini trattenuti&quot; di questa pagina")),
                 qPrintable(answerer->last().text));
        QVERIFY2(!answerer->last().text.contains(QStringLiteral("rinomina")), qPrintable(answerer->last().text));
    }
    QCoreApplication::processEvents();
    QCOMPARE(answerer->count(), told);

    // Apart from the orders to send, with its reason.
    QCOMPARE(cardNames(window), QStringList{QStringLiteral("Salvato")});
    QVERIFY(child<QWidget>(window, "frameHeld")->isVisible());
    QCOMPARE(heldList(window)->count(), 1);
    const QString text = heldList(window)->item(0)->text() + QLatin1Char('\n')
        + child<QLabel>(window, "labelHeldReason")->text();
    QVERIFY(child<QLabel>(window, "labelHeldReason")->isVisible());
    for (const QString &part : {QStringLiteral("ordine ripristinato.kv2"), QStringLiteral("ordine del 10/12/2026 - 09:15:30"),
                                QStringLiteral("cliente finale: Studio Rossi"),
                                QStringLiteral("Non si sa se il laboratorio l'ha già ricevuto")})
        QVERIFY2(text.contains(part), qPrintable(part + QStringLiteral("\n") + text));
    QVERIFY2(!text.contains(QStringLiteral("rinomina")), qPrintable(text));
    // On the page where it is decided, no pointer to it.
    QVERIFY2(!text.contains(QStringLiteral("Da Inviare")), qPrintable(text));
    // Tab goes from the pages to the held files, their decisions, then the saved orders' filters.
    const QStringList road{QStringLiteral("listWidgetHeld"), QStringLiteral("pushButtonHeldCheck"),
                           QStringLiteral("pushButtonHeldSend"), QStringLiteral("pushButtonHeldRemove"),
                           QStringLiteral("dateEditOrdiniSalvatiDa")};
    QStringList taken;
    for (QWidget *w = child<QListWidget>(window, "listWidget")->nextInFocusChain();
         w && w != child<QListWidget>(window, "listWidget") && taken.size() < road.size(); w = w->nextInFocusChain()) {
        if (road.contains(w->objectName()) && !taken.contains(w->objectName()))
            taken << w->objectName();
    }
    QCOMPARE(taken, road);
    // Nothing in the file to ask the laboratory about: the check is not offered, and says why.
    auto *check = child<QPushButton>(window, "pushButtonHeldCheck");
    QVERIFY(!check->isEnabled());
    QVERIFY2(check->toolTip().contains(QStringLiteral("\"Inviati\"")), qPrintable(check->toolTip()));

    answerer->answer(answer);
    // A file deleted or sent: what came of it is said.
    const bool removed = button == QLatin1String("pushButtonHeldRemove") && !stays;
    const bool queuedNow = button == QLatin1String("pushButtonHeldSend") && !stays;
    if (removed || queuedNow) {
        answerer->answerWith([removed](QWidget *box) {
            saveShot(box, removed ? QStringLiteral("gestioneordini-eliminato-trattenuto")
                                  : QStringLiteral("gestioneordini-inviato-trattenuto"));
            static_cast<QMessageBox *>(box)->button(QMessageBox::Ok)->click();
        });
    }
    child<QPushButton>(window, qPrintable(button))->click();
    QVERIFY(answerer->waitForCount(told + (removed || queuedNow ? 2 : 1)));
    // No page moves under the customer's mouse.
    QCOMPARE(child<QListWidget>(window, "listWidget")->currentRow(), 1);
    QCOMPARE(child<QStackedWidget>(window, "stackedWidget")->currentIndex(), 1);
    const ModalAnswerer::Box asked = answerer->boxes().at(told);
    const QString question = asked.text;
    if (button == QLatin1String("pushButtonHeldSend")) {
        QCOMPARE(asked.title, QStringLiteral("Invia ordine trattenuto"));
        for (const QString &part : {QStringLiteral("cliente finale: Studio Rossi"), QStringLiteral("due volte"),
                                    QStringLiteral("\"Inviati\"")})
            QVERIFY2(question.contains(part), qPrintable(part + QStringLiteral("\n") + question));
        // The file's new name in the details.
        QVERIFY2(asked.detailedText.contains(ordine.Uuid + QStringLiteral(".kv2")), qPrintable(asked.detailedText));
        QCOMPARE(asked.defaultButton, QStringLiteral("Non inviare"));
    } else {
        QCOMPARE(asked.title, QStringLiteral("Elimina ordine trattenuto"));
        for (const QString &part : {QStringLiteral("ordine ripristinato.kv2"), QStringLiteral("non sarà più inviato"),
                                    QStringLiteral("non lo annulla"), QStringLiteral("\"Inviati\"")})
            QVERIFY2(question.contains(part), qPrintable(part + QStringLiteral("\n") + question));
        QCOMPARE(asked.defaultButton, QStringLiteral("Non eliminare"));
    }
    if (removed) {
        const ModalAnswerer::Box done = answerer->last();
        QCOMPARE(done.title, QStringLiteral("Elimina ordine trattenuto"));
        QCOMPARE(done.icon, QMessageBox::Information);
        QVERIFY2(done.text.startsWith(OrdineUploadItemWidget::orderName(ordine))
                     && done.text.contains(QStringLiteral("ordine ripristinato.kv2 è stato eliminato da questo computer"))
                     && done.text.contains(QStringLiteral("non sarà inviato")),
                 qPrintable(done.text));
    }
    if (queuedNow) {
        const ModalAnswerer::Box done = answerer->last();
        QCOMPARE(done.title, QStringLiteral("Invia ordine trattenuto"));
        QCOMPARE(done.icon, QMessageBox::Information);
        QVERIFY2(done.text.startsWith(OrdineUploadItemWidget::orderName(ordine))
                     && done.text.contains(QStringLiteral("in coda di invio"))
                     && done.text.contains(QStringLiteral("pagina \"In coda\" di \"I tuoi ordini\"")),
                 qPrintable(done.text));
        QVERIFY2(!done.text.contains(QStringLiteral(".kv2")), qPrintable(done.text));
        QCOMPARE(done.detailedText, QStringLiteral("Il file ordine ripristinato.kv2 ha preso il nome del suo ordine (%1.kv2).")
                                        .arg(ordine.Uuid));
    }

    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    if (sent > 0) {
        // Under its order's name, queued and sent once; its file goes once the order went.
        QTRY_VERIFY_WITH_TIMEOUT(fixture->labState().orders.size() == before + sent && !queue->processingUploads()
                                     && queue->queueSize() == 0,
                                 60000);
        QCOMPARE(child<QListWidget>(window, "listWidget")->currentRow(), 1);
        QVERIFY(SentOrders::find(ordine.Uuid));
    }
    QCOMPARE(QFileInfo::exists(held), stays);
    QCOMPARE(fixture->orderFiles().contains(ordine.Uuid + QStringLiteral(".kv2")), false);
    child<QListWidget>(window, "listWidget")->setCurrentRow(1);
    QCOMPARE(child<QWidget>(window, "frameHeld")->isVisible(), stays);
    QCOMPARE(cardNames(window), QStringList{QStringLiteral("Salvato")});

    // A restart reads the folder again: the file kept is still in sight, the one decided is
    // gone, and a Start sends nothing more.
    restart();
    child<QListWidget>(window, "listWidget")->setCurrentRow(1);
    QCoreApplication::processEvents();
    QCOMPARE(child<QWidget>(window, "frameHeld")->isVisible(), stays);
    QCOMPARE(heldList(window)->count(), stays ? 1 : 0);
    KorvexGlobals::ordineUpload->startUpload();
    QTRY_VERIFY_WITH_TIMEOUT(!KorvexGlobals::ordineUpload->processingUploads(), 60000);
    QCOMPARE(fixture->labState().orders.size(), before + sent);
    QCOMPARE(fixture->lab().requests(QStringLiteral("inserisciOrdine")).size(), sent);
    QCOMPARE(answerer->unexpected(), 0);
}

// A click on the held files' decisions made while «Invia...» on one of them runs (here taken
// in while the release reads the saved orders again, as a click made while the program was
// busy is) goes nowhere: neither on the file already queued, nor on the one selected once the
// list is read again. The order reaches the laboratory once; nothing is told as removed.
void TestGestioneOrdini::heldDecisionTakesNoClickMadeMeanwhile_data()
{
    QTest::addColumn<QString>("button"); // clicked while the release runs
    QTest::addColumn<QString>("answer"); // its question's answer, were it asked

    QTest::newRow("elimina") << "pushButtonHeldRemove" << "Elimina";
    QTest::newRow("invia") << "pushButtonHeldSend" << "Invia";
    QTest::newRow("verifica con il laboratorio") << "pushButtonHeldCheck" << QString();
}

void TestGestioneOrdini::heldDecisionTakesNoClickMadeMeanwhile()
{
    QFETCH(QString, button);
    QFETCH(QString, answer);
    const auto record = qScopeGuard([this] { removeRecord(); });
    rebuildRecord();
    // Both carry a mark to ask the laboratory about: every decision is offered on each.
    const QStringList mark{QStringLiteral("F-mai-registrato")};
    OrdiniLocal::OrdineLocal sent;
    const QString first = heldFile(QStringLiteral("ordine ripristinato.kv2"), QStringLiteral("Studio Rossi"), mark,
                                   &sent, false, QDateTime(QDate(2026, 12, 1), QTime(9, 0)));
    const QString other = heldFile(QStringLiteral("altro ripristinato.kv2"), QStringLiteral("Studio Bianchi"), mark,
                                   nullptr, false, QDateTime(QDate(2026, 12, 2), QTime(9, 0)));
    QVERIFY(!first.isEmpty() && !other.isEmpty());
    const int inserted = fixture->lab().requests(QStringLiteral("inserisciOrdine")).size();
    OrdineUpload *queue = KorvexGlobals::ordineUpload;

    // The click, posted as the queue starts sending the order: the window reads the saved orders
    // again right after, letting the events run.
    bool posted = false;
    QPointer<GestioneOrdini> shown;
    const QMetaObject::Connection busy = connect(queue, &OrdineUpload::startProcessingQueue, this, [&] {
        if (posted || !shown)
            return;
        posted = true;
        auto *target = child<QPushButton>(shown, qPrintable(button));
        const QPoint centre = target->rect().center();
        for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
            QCoreApplication::postEvent(target, new QMouseEvent(type, centre, target->mapToGlobal(centre), Qt::LeftButton,
                                                                type == QEvent::MouseButtonPress ? Qt::LeftButton
                                                                                                 : Qt::NoButton,
                                                                Qt::NoModifier));
    });
    const auto disconnectBusy = qScopeGuard([busy] { QObject::disconnect(busy); });
    openOnHeldFiles(2);
    shown = window;
    QCOMPARE(heldList(window)->currentRow(), 0);
    QVERIFY(child<QPushButton>(window, qPrintable(button))->isEnabled());

    answerer->answer(QStringLiteral("Invia"));
    // What a second decision would be answered, were it taken; else the box that tells where the
    // order sent is followed.
    answerer->answerWith([answer](QWidget *box) {
        if (QAbstractButton *second = answer.isEmpty() ? nullptr : buttonNamed(box, answer))
            second->click();
        else if (auto *message = qobject_cast<QMessageBox *>(box))
            message->button(QMessageBox::Ok)->click();
    });
    answerer->answer(QMessageBox::Ok);
    // The laboratory holds its searches meanwhile: a question of "Verifica" would wait there.
    QVERIFY(fixture->lab().holdAnswer(QStringLiteral("listaOrdiniIntestazione"), 2));
    child<QPushButton>(window, "pushButtonHeldSend")->click();
    QVERIFY(posted);
    QCOMPARE(checkThreads(), 0);
    QVERIFY(fixture->lab().releaseHeld());
    QVERIFY(fixture->lab().resetKnobs());
    QTRY_VERIFY_WITH_TIMEOUT(!queue->processingUploads() && queue->queueSize() == 0, 60000);
    QCoreApplication::processEvents();

    // One question asked, the send's, then what came of it; nothing more.
    QCOMPARE(answerer->count(), 3);
    QCOMPARE(answerer->boxes().at(1).title, QStringLiteral("Invia ordine trattenuto"));
    QCOMPARE(answerer->boxes().at(1).answer, QStringLiteral("Invia"));
    QCOMPARE(answerer->last().title, QStringLiteral("Invia ordine trattenuto"));
    QCOMPARE(answerer->last().icon, QMessageBox::Information);
    QVERIFY2(answerer->last().text.contains(QStringLiteral("in coda di invio")), qPrintable(answerer->last().text));
    for (const ModalAnswerer::Box &box : answerer->boxes())
        QVERIFY2(!box.text.contains(QStringLiteral("eliminato")), qPrintable(box.text));
    QCOMPARE(checkThreads(), 0);
    QCOMPARE(fixture->lab().requests(QStringLiteral("inserisciOrdine")).size(), inserted + 1);
    QVERIFY(SentOrders::find(sent.Uuid));
    // The other file is still held, and still offered.
    QVERIFY(QFileInfo::exists(other));
    child<QListWidget>(window, "listWidget")->setCurrentRow(1);
    QCOMPARE(heldList(window)->count(), 1);
    QTRY_VERIFY(child<QPushButton>(window, qPrintable(button))->isEnabled());
    answerer->forgetAnswers();
    QCOMPARE(answerer->unexpected(), 0);
}

void TestGestioneOrdini::closedDuringAHeldDecision_data()
{
    QTest::addColumn<QString>("button"); // the decision
    QTest::addColumn<QString>("answer"); // its question's answer, clicked in the box
    QTest::addColumn<QString>("close");  // «Chiudi» clicked, the title bar's close ("barra"), or Escape
    QTest::addColumn<QString>("when");   // what the close comes with
    QTest::addColumn<QString>("told");   // what the decision's outcome says

    // Made with the click that answers the question, the close reaches the window once the box
    // has closed, its loop still running (Escape would go to the box, which has the keyboard);
    // made as the box closes, it reaches the window while the lists are read again.
    const QList<QPair<QString, QString>> closes{{QStringLiteral("Chiudi"), QStringLiteral("con la risposta")},
                                                {QStringLiteral("barra"), QStringLiteral("con la risposta")},
                                                {QStringLiteral("Chiudi"), QStringLiteral("rilettura")},
                                                {QStringLiteral("Escape"), QStringLiteral("rilettura")}};
    for (const auto &close : closes) {
        QTest::addRow("elimina, %s, %s", qPrintable(close.first), qPrintable(close.second))
            << "pushButtonHeldRemove" << "Elimina" << close.first << close.second
            << "è stato eliminato da questo computer";
        QTest::addRow("invia, %s, %s", qPrintable(close.first), qPrintable(close.second))
            << "pushButtonHeldSend" << "Invia" << close.first << close.second << "L'ordine è in coda di invio";
    }
}

namespace {

// Runs an action once, as its widget hides.
class OnHide final : public QObject
{
public:
    OnHide(QWidget *widget, std::function<void()> action)
        : QObject(widget)
        , m_action(std::move(action))
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Hide && m_action && watched == parent()) {
            const std::function<void()> action = std::move(m_action);
            m_action = nullptr;
            action();
        }
        return false;
    }

private:
    std::function<void()> m_action;
};

// Where a customer clicks a widget: its middle, on the screen.
QPoint middle(const QWidget *widget)
{
    return widget->mapToGlobal(widget->rect().center());
}

} // namespace

// The order manager, opened as the main window opens it, is closed by the customer's hands
// while a held file's decision runs, on a display of its own. A modal box of the window takes
// every click and key meant for the window behind it: a close reaches the window only once the
// box has gone. Made together with the click that answers the question, the program takes both
// at once, as it takes what piled up while it was busy; made as the box of the question closes,
// it is taken while the lists are read again. The decision ends whole and tells what came of it
// (the window closed, hidden and whole under the box of the outcome), and the window goes
// after, once.
void TestGestioneOrdini::closedDuringAHeldDecision()
{
    if (!onDisplay()) {
        runOnDisplay();
        return;
    }
    QFETCH(QString, button);
    QFETCH(QString, answer);
    QFETCH(QString, close);
    QFETCH(QString, when);
    QFETCH(QString, told);
    XHands hands(qEnvironmentVariable("DISPLAY"));
    if (!hands.isValid())
        QSKIP(qPrintable(hands.errorString()));
    const auto record = qScopeGuard([this] { removeRecord(); });
    rebuildRecord();
    OrdiniLocal::OrdineLocal sent;
    const QString held = heldFile(QStringLiteral("ordine ripristinato.kv2"), QStringLiteral("Studio Rossi"), {}, &sent,
                                  false, QDateTime(QDate(2026, 12, 1), QTime(9, 0)));
    QVERIFY(!held.isEmpty());
    // As the main window opens it, on "Da Inviare" (the box of the held files answered).
    answerer->answer(QMessageBox::Ok);
    window = new GestioneOrdini;
    window->setWindowFlags(Qt::Dialog | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    child<QListWidget>(window, "listWidget")->setCurrentRow(1);
    QVERIFY(answerer->waitForCount(1));
    QCOMPARE(heldList(window)->count(), 1);
    QPointer<GestioneOrdini> manager = window;
    QSignalSpy destroyed(manager.data(), &QObject::destroyed);
    QPushButton *decide = child<QPushButton>(manager, qPrintable(button));
    QVERIFY(decide->isEnabled());

    // The close. Escape goes where the pointer is once the box has left the screen: on the
    // window, where the box was.
    const auto closeByHand = [&] {
        if (close == QLatin1String("Chiudi")) {
            hands.click(middle(child<QPushButton>(manager, "pushButtonClose")));
        } else if (close == QLatin1String("Escape")) {
            syncWithDisplay();
            hands.press(Qt::Key_Escape);
        } else {
            hands.closeWindow(manager->winId());
        }
    };
    // Read by the program before it goes on.
    const auto pressesRead = [&](int presses) {
        QVERIFY(hands.sync());
        QVERIFY(waitForInputRead(presses));
    };
    // A box not on the screen is closed as it is, the test failed, lest the run stand still.
    const auto onScreen = [](QWidget *box) {
        if (QTest::qWaitForWindowExposed(box))
            return true;
        static_cast<QMessageBox *>(box)->reject();
        return false;
    };
    bool onTheWindow = false;
    answerer->answerWith([&](QWidget *box) {
        QVERIFY(onScreen(box));
        const QPoint answered = middle(buttonNamed(box, answer));
        const QPoint chiudi = middle(child<QPushButton>(manager, "pushButtonClose"));
        onTheWindow = manager->frameGeometry().contains(answered) && !box->frameGeometry().contains(chiudi);
        hands.click(answered);
        if (when == QLatin1String("con la risposta")) {
            closeByHand();
            pressesRead(2);
        } else {
            new OnHide(box, [&] {
                closeByHand();
                pressesRead(1);
            });
        }
    });
    // The outcome, its OK clicked.
    bool wholeUnderTheOutcome = false;
    answerer->answerWith([&](QWidget *box) {
        QVERIFY(onScreen(box));
        wholeUnderTheOutcome = manager && !manager->isVisible() && destroyed.isEmpty();
        hands.click(middle(static_cast<QMessageBox *>(box)->button(QMessageBox::Ok)));
    });
    // The click on the decision, taken by the loop the window was opened from.
    QEventLoop loop;
    connect(manager, &QObject::destroyed, &loop, &QEventLoop::quit);
    QTimer::singleShot(0, manager, [&] {
        WindowLife::deleteOnClose(manager);
        hands.click(middle(decide));
    });
    // Should a press go astray, the boxes still up are closed as they are and the test fails.
    QTimer::singleShot(120000, &loop, [&loop] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
                box->reject();
        }
        loop.quit();
    });
    loop.exec();
    // Gone, the window is no longer the cleanup's to delete.
    window = manager;
    QVERIFY(onTheWindow);
    QCOMPARE(destroyed.count(), 1);

    QCOMPARE(answerer->count(), 3);
    QVERIFY2(answerer->last().text.contains(told), qPrintable(answerer->last().text));
    QVERIFY(wholeUnderTheOutcome);
    QVERIFY(!QFileInfo::exists(held));
    if (answer == QLatin1String("Invia")) {
        OrdineUpload *queue = KorvexGlobals::ordineUpload;
        QTRY_VERIFY_WITH_TIMEOUT(!queue->processingUploads() && queue->queueSize() == 0, 60000);
        QVERIFY(SentOrders::find(sent.Uuid));
    }
    QCOMPARE(answerer->unexpected(), 0);
}

void TestGestioneOrdini::heldDecisionBoxComesBeforeTheRunsError_data()
{
    QTest::addColumn<QString>("answer"); // to the question
    QTest::addColumn<QString>("open");   // what the box open when the run fails says
    QTest::newRow("its question") << "Non eliminare" << "Eliminare da questo computer il file";
    QTest::newRow("what came of it") << "Elimina" << "è stato eliminato da questo computer";
}

// The run fails on the laboratory while a box of a held file's decision is open, its question
// or what came of it: the run's box opens once that box has closed, not over it.
void TestGestioneOrdini::heldDecisionBoxComesBeforeTheRunsError()
{
    QFETCH(QString, answer);
    QFETCH(QString, open);
    const auto record = qScopeGuard([this] { removeRecord(); });
    rebuildRecord();
    QVERIFY(!heldFile(QStringLiteral("ordine ripristinato.kv2"), QStringLiteral("Studio Rossi")).isEmpty());
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    OrdiniLocal::OrdineLocal queued;
    QVERIFY(loadOrder(saveOrder(1, true, QStringLiteral("In coda")), queued));
    QVERIFY(queue->append(queued));
    QVERIFY(fixture->lab().injectFault(QStringLiteral("inserisciFile"), QStringLiteral("Archivio file occupato")));
    openOnHeldFiles(1);

    const bool removed = answer == QLatin1String("Elimina");
    // While the box is up the run starts and fails: its box is queued by then.
    bool failed = false;
    int waitingMeanwhile = -1;
    QStringList shownMeanwhile;
    const auto runFails = [&] {
        QSignalSpy error(queue, &OrdineUpload::errorOccurred);
        queue->startUpload();
        failed = error.wait(60000)
            && QTest::qWaitFor([] { return FileListBox::current() || FileListBox::waiting() > 0; }, 10000);
        waitingMeanwhile = FileListBox::waiting();
        shownMeanwhile = boxesShown();
        saveScreenShot(window, QStringLiteral("gestione-decisione-errore-in-attesa-%1").arg(removed ? 1 : 0));
    };
    if (removed) {
        answerer->answer(answer);
        answerer->answerWith([&](QWidget *box) {
            runFails();
            static_cast<QMessageBox *>(box)->button(QMessageBox::Ok)->click();
        });
    } else {
        answerer->answerWith([&](QWidget *box) {
            runFails();
            if (QAbstractButton *keep = buttonNamed(box, answer))
                keep->click();
        });
    }
    QStringList shownWithTheError;
    answerer->answerWith([&](QWidget *box) {
        shownWithTheError = boxesShown();
        saveScreenShot(window, QStringLiteral("gestione-errore-dopo-decisione-%1").arg(removed ? 1 : 0));
        qobject_cast<FileListBox *>(box)->okButton()->click();
    });
    child<QPushButton>(window, "pushButtonHeldRemove")->click();
    const int told = removed ? 4 : 3;
    QVERIFY(answerer->waitForCount(told, 60000));
    QTRY_VERIFY(!FileListBox::current());

    QVERIFY(failed);
    QCOMPARE(waitingMeanwhile, 1);
    QCOMPARE(shownMeanwhile, QStringList{QStringLiteral("Elimina ordine trattenuto")});
    QCOMPARE(shownWithTheError, QStringList{QStringLiteral("Errore invio ordine")});
    const QList<ModalAnswerer::Box> boxes = answerer->boxes();
    QVERIFY2(boxes.at(told - 2).text.contains(open), qPrintable(boxes.at(told - 2).text));
    QCOMPARE(boxes.at(told - 1).title, QStringLiteral("Errore invio ordine"));
    QVERIFY2(boxes.at(told - 1).text.contains(QStringLiteral("Archivio file occupato")),
             qPrintable(boxes.at(told - 1).text));
    QCOMPARE(answerer->pending(), 0);
    QCOMPARE(answerer->unexpected(), 0);
    QCOMPARE(heldList(window)->count(), removed ? 0 : 1);
}

// A held file that is no longer there when its decision is taken (the queue gave it its
// order's name meanwhile, or the order went, or it was removed outside the program), whether
// before the click or while its question was open, is told as gone, with where its order is
// now where the program knows: never as deleted or sent. The list is read again.
void TestGestioneOrdini::heldFileGoneIsToldAsGone_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("asked");    // gone while its question was open (else before the click)
    QTest::addColumn<QString>("where"); // "in coda", "salvato", "inviato", "" (nowhere known)
    QTest::addColumn<QString>("told");  // where its order is, as told ("%1": its own file's name)
    QTest::addColumn<QString>("nothing");

    const QString removed = QStringLiteral("Non è stato eliminato nulla.");
    const QString sent = QStringLiteral("Non è stato inviato nulla.");
    QTest::newRow("elimina, prima, in coda")
        << "pushButtonHeldRemove" << false << "in coda" << "il suo ordine è in coda di invio, come %1" << removed;
    QTest::newRow("elimina, durante la domanda, in coda")
        << "pushButtonHeldRemove" << true << "in coda" << "il suo ordine è in coda di invio, come %1" << removed;
    QTest::newRow("elimina, durante la domanda, inviato")
        << "pushButtonHeldRemove" << true << "inviato" << "il suo ordine è stato inviato al laboratorio (ordine n° 7)"
        << removed;
    QTest::newRow("invia, durante la domanda, salvato")
        << "pushButtonHeldSend" << true << "salvato" << "il suo ordine è fra gli ordini salvati di questa pagina, come %1"
        << sent;
    QTest::newRow("invia, prima, altrove") << "pushButtonHeldSend" << false << "" << "non c'è più." << sent;
    QTest::newRow("verifica, prima, in coda")
        << "pushButtonHeldCheck" << false << "in coda" << "il suo ordine è in coda di invio, come %1"
        << "Il laboratorio non è stato interpellato.";
}

void TestGestioneOrdini::heldFileGoneIsToldAsGone()
{
    QFETCH(QString, button);
    QFETCH(bool, asked);
    QFETCH(QString, where);
    QFETCH(QString, told);
    QFETCH(QString, nothing);
    const auto record = qScopeGuard([this] { removeRecord(); });
    rebuildRecord();
    OrdiniLocal::OrdineLocal ordine;
    const QString held = heldFile(QStringLiteral("ordine ripristinato.kv2"), QStringLiteral("Studio Rossi"),
                                  {QStringLiteral("F-mai-registrato")}, &ordine, where == QLatin1String("in coda"));
    QVERIFY(!held.isEmpty());
    QVERIFY(!heldFile(QStringLiteral("altro ripristinato.kv2"), QStringLiteral("Studio Bianchi")).isEmpty());
    const QString own = OrdineFile::path(KorvexGlobals::ordersQueuePath(), ordine.Uuid);
    told = told.arg(QFileInfo(own).fileName());
    // What became of the file meanwhile, outside this window.
    const auto takeAway = [&] {
        if (where == QLatin1String("in coda") || where == QLatin1String("salvato"))
            return QFile::rename(held, own);
        SentOrders::Entry entry;
        entry.uuid = ordine.Uuid;
        entry.number = 7;
        return QFile::remove(held) && (where.isEmpty() || SentOrders::add(entry));
    };

    openOnHeldFiles(2);
    heldList(window)->setCurrentRow(heldList(window)->count() - 1);
    QVERIFY(heldList(window)->currentItem()->text().contains(QStringLiteral("Studio Rossi")));
    int boxes = answerer->count();
    if (asked) {
        answerer->answerWith([&](QWidget *box) {
            QVERIFY(takeAway());
            buttonNamed(box, button == QLatin1String("pushButtonHeldSend") ? QStringLiteral("Invia")
                                                                           : QStringLiteral("Elimina"))
                ->click();
        });
        ++boxes;
    } else {
        QVERIFY(takeAway());
    }
    answerer->answerWith([](QWidget *box) {
        saveShot(box, QStringLiteral("gestioneordini-trattenuto-non-c-e-piu-")
                          + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1String(", "), QLatin1String("-"))
                                .replace(QLatin1Char(' '), QLatin1Char('-')));
        static_cast<QMessageBox *>(box)->button(QMessageBox::Ok)->click();
    });
    child<QPushButton>(window, qPrintable(button))->click();
    QVERIFY(answerer->waitForCount(boxes + 1));
    const ModalAnswerer::Box box = answerer->last();
    QCOMPARE(box.icon, QMessageBox::Information);
    QVERIFY2(box.text.startsWith(OrdineUploadItemWidget::orderName(ordine)), qPrintable(box.text));
    for (const QString &part : {QStringLiteral("Il file ordine ripristinato.kv2 non c'è più"), told, nothing})
        QVERIFY2(box.text.contains(part), qPrintable(part + QStringLiteral("\n") + box.text));
    QVERIFY2(!box.text.contains(QStringLiteral("è stato eliminato da")), qPrintable(box.text));
    // The list as the folder is now; what took the file's place left as it is.
    QCOMPARE(heldList(window)->count(), 1);
    QCOMPARE(QFileInfo::exists(own), where == QLatin1String("in coda") || where == QLatin1String("salvato"));
    QCOMPARE(fixture->lab().requests(QStringLiteral("listaOrdiniIntestazione")).size(), 0);
    QCOMPARE(fixture->lab().requests(QStringLiteral("inserisciOrdine")).size(), 0);
    QVERIFY(child<QPushButton>(window, "pushButtonHeldRemove")->isEnabled());
    QCOMPARE(answerer->unexpected(), 0);
}

// The queue changes while the window shows its queue ("In coda"): the box about a held file
// the page finds then names the page where the file is, not "this page".
void TestGestioneOrdini::heldFilesToldOverTheQueuePageNameTheirPage()
{
    const auto record = qScopeGuard([this] { removeRecord(); });
    rebuildRecord();
    QVERIFY(!heldFile(QStringLiteral("ordine ripristinato.kv2"), QStringLiteral("Studio Rossi")).isEmpty());
    open();
    QCOMPARE(child<QListWidget>(window, "listWidget")->currentRow(), 0);
    answerer->answer(QMessageBox::Ok);
    emit KorvexGlobals::ordineUpload->queueChanged(0);
    QVERIFY(answerer->waitForCount(1));
    QCOMPARE(answerer->last().title, QStringLiteral("Ordini trattenuti"));
    QVERIFY2(answerer->last().text.contains(
                 QStringLiteral("fra gli &quot;Ordini trattenuti&quot; della pagina &quot;Da Inviare&quot;")),
             qPrintable(answerer->last().text));
    QVERIFY2(!answerer->last().text.contains(QStringLiteral("questa pagina")), qPrintable(answerer->last().text));
    QCOMPARE(answerer->unexpected(), 0);
}

// A held file that carries an insertion mark is asked about at the laboratory by the file
// records of the mark, off the GUI thread with a visible wait; the answer is told as it is.
void TestGestioneOrdini::heldFileCheckedWithTheLaboratory_data()
{
    QTest::addColumn<bool>("atLaboratory"); // the mark names a file record of an order there
    QTest::addColumn<QString>("told");

    QTest::newRow("trovato") << true << "Il laboratorio ha già quest'ordine: è l'ordine n° %1";
    QTest::newRow("non trovato") << false << "Nessun ordine ricevuto dal laboratorio dal 09/12/2026";
}

void TestGestioneOrdini::heldFileCheckedWithTheLaboratory()
{
    QFETCH(bool, atLaboratory);
    QFETCH(QString, told);
    const auto record = qScopeGuard([this] { removeRecord(); });
    QStringList fileIds{QStringLiteral("F-mai-registrato")};
    if (atLaboratory) {
        const EngineFixture::LabOrder there = sentThroughTheQueue(QStringLiteral("Al laboratorio"));
        QVERIFY(!there.id.isEmpty());
        QVERIFY(!there.rows.isEmpty());
        fileIds = QStringList{there.rows.first().idFile};
        told = told.arg(there.numero);
    }
    rebuildRecord();
    const QString held = heldFile(QStringLiteral("ordine ripristinato.kv2"), QStringLiteral("Studio Rossi"), fileIds);
    QVERIFY(!held.isEmpty());
    const int inserted = fixture->lab().requests(QStringLiteral("inserisciOrdine")).size();

    answerer->answer(QMessageBox::Ok);
    open();
    child<QListWidget>(window, "listWidget")->setCurrentRow(1);
    QVERIFY(answerer->waitForCount(1));
    QCOMPARE(heldList(window)->count(), 1);
    auto *check = child<QPushButton>(window, "pushButtonHeldCheck");
    auto *result = child<QLabel>(window, "labelHeldResult");
    auto *bar = child<QProgressBar>(window, "progressBarHeldCheck");
    QVERIFY(check->isEnabled());
    QVERIFY(!bar->isVisible());

    // While the laboratory has not answered, the window waits visibly and stays usable; no
    // decision on the file is offered meanwhile.
    QVERIFY(fixture->lab().holdAnswer(QStringLiteral("listaOrdiniIntestazione")));
    check->click();
    QVERIFY(bar->isVisible());
    QVERIFY2(result->text().contains(QStringLiteral("in corso")), qPrintable(result->text()));
    QVERIFY(!check->isEnabled());
    QVERIFY(!child<QPushButton>(window, "pushButtonHeldSend")->isEnabled());
    QVERIFY(!child<QPushButton>(window, "pushButtonHeldRemove")->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!fixture->lab().requests(QStringLiteral("listaOrdiniIntestazione")).isEmpty(), 30000);
    child<QLineEdit>(window, "lineEditOrdiniSalvatiSearchKeywords")->setText(QStringLiteral("vivo"));
    QCOMPARE(child<QLineEdit>(window, "lineEditOrdiniSalvatiSearchKeywords")->text(), QStringLiteral("vivo"));
    QVERIFY(fixture->lab().releaseHeld());

    QTRY_VERIFY_WITH_TIMEOUT(!bar->isVisible(), 30000);
    QVERIFY2(result->text().contains(told), qPrintable(told + QStringLiteral("\n") + result->text()));
    QVERIFY2(result->text().startsWith(QStringLiteral("ordine ripristinato.kv2: ")), qPrintable(result->text()));
    QVERIFY(check->isEnabled());
    QVERIFY(child<QPushButton>(window, "pushButtonHeldRemove")->isEnabled());
    // Asking sends nothing, and the file stays as it is.
    QCOMPARE(fixture->lab().requests(QStringLiteral("inserisciOrdine")).size(), inserted);
    QVERIFY(QFileInfo::exists(held));
    QCOMPARE(answerer->unexpected(), 0);
}

// The file of rows added to an order after its answer was lost, as an earlier version wrote it
// when the record could not say whether they had gone: only its note names the order they were
// added to, and its date is the run that wrote it, days after the one whose file the customer
// may have sent. Held, it is told with its note and the days that can hold it, and the
// laboratory is asked for it by its note: the first order's date asked once by its number, then
// the customer's orders from that day on, whether the laboratory has the copy or not, however
// many older orders the customer has there.
void TestGestioneOrdini::olderSplitOffFileIsToldByItsNoteAndChecked_data()
{
    QTest::addColumn<bool>("atLaboratory");
    QTest::newRow("al laboratorio") << true;
    QTest::newRow("non al laboratorio") << false;
}

void TestGestioneOrdini::olderSplitOffFileIsToldByItsNoteAndChecked()
{
    QFETCH(bool, atLaboratory);
    const auto record = qScopeGuard([this] { removeRecord(); });
    const QString cliente = QStringLiteral("Al laboratorio");
    const QDateTime now = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
    // The first order went ten days ago; the customer has many orders there from before it, and
    // a few since, none with a note.
    const QDateTime firstSent = now.addDays(-10);
    const QString firstId = fixture->lab().seedOrder(QJsonObject{{"username", QLatin1String(LabSimulator::DemoUser)},
                                                                 {"data", firstSent.toSecsSinceEpoch()},
                                                                 {"cliente_finale", cliente}});
    QVERIFY(!firstId.isEmpty());
    QStringList older;
    for (int i = 1; i <= 80; ++i) {
        older << fixture->lab().seedOrder(QJsonObject{{"username", QLatin1String(LabSimulator::DemoUser)},
                                                      {"data", firstSent.addDays(-1 - i).toSecsSinceEpoch()}});
        QVERIFY(!older.last().isEmpty());
    }
    for (int i = 1; i <= 3; ++i)
        QVERIFY(!fixture->lab()
                     .seedOrder(QJsonObject{{"username", QLatin1String(LabSimulator::DemoUser)},
                                            {"data", firstSent.addDays(2 * i).toSecsSinceEpoch()}})
                     .isEmpty());
    EngineFixture::LabOrder there;
    for (const EngineFixture::LabOrder &o : fixture->labState().orders)
        there = o.id == firstId ? o : there;
    QVERIFY(there.numero > 0);
    const QString note =
        QString::fromUtf8("File e stampe aggiunti all'ordine n° %1 dopo il suo invio - matrimonio").arg(there.numero);
    // Sent from the file an earlier run wrote, three days ago: the laboratory files it under
    // that run's date, before the file's own.
    const int copyNumber = atLaboratory ? seedSplitOffCopy(note, cliente, now.addDays(-3)) : 0;
    QVERIFY(!atLaboratory || copyNumber > 0);
    rebuildRecord();
    const QString held = heldSplitOff(there, cliente, note, now, true);
    QVERIFY(!held.isEmpty());
    {
        // As that version wrote it: nothing but the note names the first order.
        QFile file(held);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray xml = file.readAll();
        QVERIFY(!xml.contains("Aggiunti") && !xml.contains("Inserimento"));
    }

    openOnHeldFiles(1);
    const QString text = child<QLabel>(window, "labelHeldReason")->text();
    // Its note, and the days from the first order's on: the copy there is dated before the file.
    for (const QString &part : {QString::fromUtf8("note: «%1»").arg(note),
                                QString::fromUtf8("aggiunti all'ordine n° %1 dopo il suo invio").arg(there.numero),
                                QString::fromUtf8("dal giorno dell'ordine n° %1 in poi").arg(there.numero),
                                QStringLiteral("\"Verifica con il laboratorio\" lo cerca per te")})
        QVERIFY2(text.contains(part), qPrintable(part + QStringLiteral("\n") + text));
    QVERIFY2(!text.contains(QStringLiteral("dal giorno dell'ordine in poi")), qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("dal %1").arg(now.toString(QStringLiteral("dd/MM/yyyy")))), qPrintable(text));

    QVERIFY(fixture->lab().clearRequests());
    auto *check = child<QPushButton>(window, "pushButtonHeldCheck");
    auto *result = child<QLabel>(window, "labelHeldResult");
    QVERIFY(check->isEnabled());
    check->click();
    QTRY_VERIFY_WITH_TIMEOUT(check->isEnabled() && !child<QProgressBar>(window, "progressBarHeldCheck")->isVisible(),
                             30000);
    const QString told = atLaboratory
        ? QString::fromUtf8("Il laboratorio ha già quest'ordine: è l'ordine n° %1").arg(copyNumber)
        : QString::fromUtf8("Nessun ordine ricevuto dal laboratorio dal giorno dell'ordine n° %1 (%2) in poi ha la nota "
                            "di questo file («%3»)")
              .arg(QString::number(there.numero), firstSent.toString(QStringLiteral("dd/MM/yyyy")), note);
    QVERIFY2(result->text().contains(told), qPrintable(told + QStringLiteral("\n") + result->text()));

    // Asked: the first order by its number, once, then the orders from its day on (a day of
    // margin), of which only those are read in full; none older.
    const QJsonArray searches = fixture->lab().requests(QStringLiteral("listaOrdiniIntestazione"));
    QCOMPARE(searches.size(), 2);
    const QJsonObject byNumber = searches.at(0).toObject();
    QCOMPARE(byNumber.value(QStringLiteral("numeroDa")).toInt(), there.numero);
    QCOMPARE(byNumber.value(QStringLiteral("numeroA")).toInt(), there.numero);
    const QJsonObject fromThatDay = searches.at(1).toObject();
    QCOMPARE(fromThatDay.value(QStringLiteral("numeroDa")).toInt(), 0);
    QCOMPARE(fromThatDay.value(QStringLiteral("dataDa")).toString(),
             firstSent.date().addDays(-1).toString(QStringLiteral("yyyy-MM-dd")));
    const QJsonArray reads = fixture->lab().requests(QStringLiteral("listaOrdini"));
    QVERIFY2(reads.size() <= 4, qPrintable(QString::number(reads.size())));
    for (const QJsonValue &read : reads) {
        const QString filter = QString::fromUtf8(QJsonDocument(read.toObject()).toJson(QJsonDocument::Compact));
        for (const QString &id : qAsConst(older))
            QVERIFY2(!filter.contains(QStringLiteral("'%1'").arg(id)), qPrintable(filter));
        QVERIFY2(!filter.contains(QStringLiteral("'%1'").arg(firstId)), qPrintable(filter));
    }
    QCOMPARE(fixture->lab().requests(QStringLiteral("inserisciOrdine")).size(), 0);
    QVERIFY(QFileInfo::exists(held));
    QCOMPARE(answerer->unexpected(), 0);
}

// "Invia..." on a held file, of each kind, with the laboratory holding its order or not. The
// question names the order as its card does and says in one statement what the send will do:
// look for it first by the file records its mark names, or not look (and why), the file's name
// left to the details. What came of it is reported once the queue knows: found there (not sent
// again), or sent now with the laboratory's number.
void TestGestioneOrdini::heldFileSentEndsWithWhatCameOfIt_data()
{
    QTest::addColumn<QString>("kind");        // "copia segnata", "copia", "file aggiunti"
    QTest::addColumn<bool>("atLaboratory");   // the laboratory has the order already
    QTest::addColumn<QStringList>("says");    // what the question says
    QTest::addColumn<QStringList>("saysNot"); // what it must not say beside it

    const QStringList looks{QStringLiteral("lo cerca prima fra i tuoi ordini presso il laboratorio"),
                            QStringLiteral("lo invia solo se il laboratorio non lo ha")};
    const QStringList twice{QStringLiteral("lo avrà due volte"), QStringLiteral("pagina \"Inviati\"")};
    QTest::newRow("copia segnata, al laboratorio") << "copia segnata" << true << looks << twice;
    QTest::newRow("copia segnata, non al laboratorio") << "copia segnata" << false << looks << twice;
    // Its first sending met an error the laboratory answered: told as such, not as a lost answer.
    QTest::newRow("copia segnata rifiutata, non al laboratorio")
        << "copia rifiutata" << false
        << looks + QStringList{QStringLiteral("il laboratorio ha risposto con un errore"),
                               QStringLiteral("potrebbe averlo registrato lo stesso")}
        << twice + QStringList{QStringLiteral("non è arrivata")};
    QTest::newRow("copia senza segno")
        << "copia" << false << twice + QStringList{QStringLiteral("non può cercarlo fra gli ordini del laboratorio")}
        << QStringList{QStringLiteral("lo cerca prima"), QStringLiteral("Verifica con il laboratorio")};
    QTest::newRow("file aggiunti, al laboratorio")
        << "file aggiunti" << true
        << twice + QStringList{QStringLiteral("non lo cerca prima"), QStringLiteral("\"Verifica con il laboratorio\"")}
        << QStringList{QStringLiteral("lo cerca prima fra i tuoi ordini")};
    QTest::newRow("file aggiunti, non al laboratorio")
        << "file aggiunti" << false
        << twice + QStringList{QStringLiteral("non lo cerca prima"), QStringLiteral("\"Verifica con il laboratorio\"")}
        << QStringList{QStringLiteral("lo cerca prima fra i tuoi ordini")};
}

void TestGestioneOrdini::heldFileSentEndsWithWhatCameOfIt()
{
    QFETCH(QString, kind);
    QFETCH(bool, atLaboratory);
    QFETCH(QStringList, says);
    QFETCH(QStringList, saysNot);
    const auto record = qScopeGuard([this] { removeRecord(); });
    const QString cliente = QStringLiteral("Studio Rossi");
    OrdiniLocal::OrdineLocal ordine;
    QString held;
    int had = 0; // the laboratory's number of the order it has already
    if (kind == QLatin1String("copia segnata") && atLaboratory) {
        // The answer to its order was lost; its file, marked, then came back under another name.
        OrdineUpload *queue = KorvexGlobals::ordineUpload;
        const QString uuid = saveOrder(1, true, cliente);
        QVERIFY(loadOrder(uuid, ordine));
        QVERIFY(fixture->lab().control(
            QJsonObject{{"action", "dropAnswer"}, {"operation", "inserisciOrdine"}, {"after", true}}));
        QSignalSpy error(queue, &OrdineUpload::errorOccurred);
        QVERIFY(queue->append(ordine));
        queue->startUpload();
        QVERIFY(error.wait(60000));
        QTRY_VERIFY_WITH_TIMEOUT(!queue->processingUploads(), 60000);
        QCOMPARE(fixture->labState().orders.size(), 1);
        had = fixture->labState().orders.constFirst().numero;
        QVERIFY(had > 0);
        held = KorvexGlobals::ordersQueuePath() + QStringLiteral("/ordine ripristinato.kv2");
        QVERIFY(QFile::rename(OrdineFile::path(KorvexGlobals::ordersQueuePath(), uuid), held));
    } else if (kind == QLatin1String("copia segnata") || kind == QLatin1String("copia rifiutata")) {
        // Its mark names a file record the laboratory never kept.
        held = heldFile(QStringLiteral("ordine ripristinato.kv2"), cliente, {QStringLiteral("F-mai-registrato")},
                        &ordine, true, QDateTime(), [&kind](OrdiniLocal::OrdineLocal &o) {
                            o.InserimentoInvio.Rifiutato = kind == QLatin1String("copia rifiutata");
                        });
    } else if (kind == QLatin1String("copia")) {
        held = heldFile(QStringLiteral("%1 - Copia.kv2"), cliente, {}, &ordine, true);
    } else {
        // Rows added to order n° N after it went, kept apart; the laboratory may have received
        // them since as an order of their own, with its note. (Of a day long before the record's
        // rebuild, whatever this computer's date.)
        const QString first = seed(QDate(2025, 6, 10), 3, cliente);
        QVERIFY(!first.isEmpty());
        int firstNumber = 0;
        for (const EngineFixture::LabOrder &o : fixture->labState().orders)
            firstNumber = o.id == first ? o.numero : firstNumber;
        const QString note = QStringLiteral("File e stampe aggiunti all'ordine n° %1 dopo il suo invio").arg(firstNumber);
        const QDateTime data(QDate(2025, 6, 10), QTime(10, 30, 12));
        held = heldFile(QStringLiteral("%1 - file aggiunti.kv2"), cliente, {}, &ordine, false, data,
                        [&](OrdiniLocal::OrdineLocal &o) {
                            o.Note = note;
                            o.AggiuntiA = first;
                            o.AggiuntiANumero = firstNumber;
                            o.AggiuntiAData = QDateTime(QDate(2025, 6, 10), QTime(12, 0));
                        });
        if (atLaboratory) {
            const QString id = fixture->lab().seedOrder({{QStringLiteral("data"), QStringLiteral("2025-06-10 10:31")},
                                                         {QStringLiteral("cliente_finale"), cliente},
                                                         {QStringLiteral("note"), note}});
            QVERIFY(!id.isEmpty());
            for (const EngineFixture::LabOrder &o : fixture->labState().orders)
                had = o.id == id ? o.numero : had;
        }
    }
    QVERIFY(!held.isEmpty());
    const int orders = fixture->labState().orders.size();
    const int inserted = fixture->lab().requests(QStringLiteral("inserisciOrdine")).size();
    rebuildRecord();
    restart();

    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    QSignalSpy settled(queue, &OrdineUpload::markedOrderSettled);
    QSignalSpy released(queue, &OrdineUpload::releasedOrderSent);
    // A saved file is told by the page as it opens (a queued one, by the main window).
    const int boxes = ordine.Attivo ? 0 : 1;
    if (!ordine.Attivo)
        answerer->answer(QMessageBox::Ok);
    child<QListWidget>(window, "listWidget")->setCurrentRow(1);
    QVERIFY(answerer->waitForCount(boxes));
    QCOMPARE(heldList(window)->count(), 1);
    answerer->answerWith([](QWidget *box) {
        saveShot(box, QStringLiteral("gestioneordini-invia-trattenuto-")
                          + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1String(", "), QLatin1String("-"))
                                .replace(QLatin1Char(' '), QLatin1Char('-')));
        buttonNamed(box, QStringLiteral("Invia"))->click();
    });
    // Where the order is followed.
    answerer->answer(QMessageBox::Ok);
    child<QPushButton>(window, "pushButtonHeldSend")->click();
    QVERIFY(answerer->waitForCount(boxes + 2));
    QCOMPARE(answerer->last().title, QStringLiteral("Invia ordine trattenuto"));
    QCOMPARE(answerer->last().icon, QMessageBox::Information);
    const ModalAnswerer::Box question = answerer->boxes().at(boxes);
    QCOMPARE(question.title, QStringLiteral("Invia ordine trattenuto"));
    QCOMPARE(question.defaultButton, QStringLiteral("Non inviare"));
    // The order as its card names it; the file only in the details.
    QVERIFY2(question.text.startsWith(OrdineUploadItemWidget::orderName(ordine) + QStringLiteral("\n\n")),
             qPrintable(question.text));
    QVERIFY2(!question.text.contains(QFileInfo(held).fileName()) && !question.text.contains(QStringLiteral(".kv2")),
             qPrintable(question.text));
    QVERIFY2(question.detailedText.contains(QFileInfo(held).fileName())
                 && question.detailedText.contains(ordine.Uuid + QStringLiteral(".kv2")),
             qPrintable(question.detailedText));
    for (const QString &part : qAsConst(says))
        QVERIFY2(question.text.contains(part), qPrintable(part + QStringLiteral("\n") + question.text));
    for (const QString &part : qAsConst(saysNot))
        QVERIFY2(!question.text.contains(part), qPrintable(part + QStringLiteral("\n") + question.text));

    // What came of it, once, from the queue: found where the mark finds it, else sent now.
    QTRY_VERIFY_WITH_TIMEOUT(settled.count() + released.count() > 0 && !queue->processingUploads()
                                 && queue->queueSize() == 0,
                             60000);
    QCOMPARE(settled.count() + released.count(), 1);
    const bool marked = kind == QLatin1String("copia segnata") || kind == QLatin1String("copia rifiutata");
    const QSignalSpy &told = marked ? settled : released;
    QCOMPARE(told.count(), 1);
    QCOMPARE(told.at(0).at(0).toString(), ordine.Uuid);
    const bool found = marked && atLaboratory;
    if (marked)
        QCOMPARE(told.at(0).at(1).toBool(), found);
    const int number = told.at(0).at(marked ? 2 : 1).toInt();
    if (found) {
        QCOMPARE(number, had);
        QCOMPARE(fixture->labState().orders.size(), orders);
        QCOMPARE(fixture->lab().requests(QStringLiteral("inserisciOrdine")).size(), inserted);
    } else {
        // Sent now: its number is the new order's, never the one the laboratory had.
        QCOMPARE(fixture->labState().orders.size(), orders + 1);
        QVERIFY(number > 0);
        QVERIFY(number != had);
        const EngineFixture::LabOrder sent = fixture->labState().orders.constLast();
        QCOMPARE(sent.numero, number);
        QCOMPARE(sent.clienteFinale, cliente);
    }
    if (!marked)
        QVERIFY2(told.at(0).at(2).toString().contains(QStringLiteral("cliente finale: ") + cliente),
                 qPrintable(told.at(0).at(2).toString()));
    QVERIFY(fixture->orderFiles().isEmpty());
    QCOMPARE(answerer->unexpected(), 0);
}

// "Invia selezionati" with orders the laboratory may have among them: one question, which says
// so, how their sending ended (the answer lost, or an error the laboratory answered) and that
// the program looks for them first; the safe answer sends nothing.
void TestGestioneOrdini::sendSelectedAsksOnceForMarkedOrders_data()
{
    QTest::addColumn<int>("marked");  // of the three orders selected
    QTest::addColumn<int>("refused"); // of the marked ones, answered with an error
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("parts"); // what the question says

    QTest::newRow("two marked, sent") << 2 << 0 << "Invia"
                                      << QStringList{QStringLiteral("Il laboratorio potrebbe avere già 2 di questi ordini"),
                                                     QStringLiteral("la risposta del laboratorio non è arrivata."),
                                                     QStringLiteral("li cerca fra gli ordini del laboratorio"),
                                                     QStringLiteral("non invia quelli che trova")};
    QTest::newRow("two marked, not sent") << 2 << 0 << "Non inviare"
                                          << QStringList{QStringLiteral("Il laboratorio potrebbe avere già 2 di questi ordini")};
    QTest::newRow("one marked") << 1 << 0 << "Invia"
                                << QStringList{QStringLiteral("Il laboratorio potrebbe avere già uno di questi ordini, "
                                                              "l'ordine del "),
                                               QStringLiteral("cliente finale: Segnato 1"), QStringLiteral("12/12/2026 - 10:30"),
                                               QStringLiteral("la risposta del laboratorio non è arrivata."),
                                               QStringLiteral("lo cerca fra gli ordini del laboratorio")};
    QTest::newRow("one marked, refused")
        << 1 << 1 << "Invia"
        << QStringList{QStringLiteral("Il laboratorio potrebbe avere già uno di questi ordini, l'ordine del "),
                       QStringLiteral("il laboratorio ha risposto con un errore, ma potrebbe averlo registrato lo stesso."),
                       QStringLiteral("lo cerca fra gli ordini del laboratorio")};
    QTest::newRow("two marked, one refused")
        << 2 << 1 << "Invia"
        << QStringList{QStringLiteral("Il laboratorio potrebbe avere già 2 di questi ordini"),
                       QStringLiteral("per 1 la risposta del laboratorio non è arrivata, per 1 il laboratorio ha "
                                      "risposto con un errore."),
                       QStringLiteral("non invia quelli che trova")};
}

void TestGestioneOrdini::sendSelectedAsksOnceForMarkedOrders()
{
    QFETCH(int, marked);
    QFETCH(int, refused);
    QFETCH(QString, answer);
    QFETCH(QStringList, parts);
    QStringList names;
    for (int i = 0; i < 3; ++i) {
        const QString name = i < marked ? QStringLiteral("Segnato %1").arg(i + 1) : QStringLiteral("Libero %1").arg(i + 1);
        const QString uuid = i < marked ? markedOrder(false, name, QDateTime(QDate(2026, 12, 12), QTime(10, 30)))
                                        : saveOrder(1, false, name);
        QVERIFY(!uuid.isEmpty());
        if (i < refused) {
            // As a run leaves the file of an order whose record the laboratory answered with an error.
            OrdiniLocal::OrdineLocal ordine;
            QVERIFY(loadOrder(uuid, ordine));
            ordine.InserimentoInvio.Presente = true;
            ordine.InserimentoInvio.Rifiutato = true;
            QVERIFY(fixture->save(ordine));
        }
        names << name;
    }
    open();
    child<QListWidget>(window, "listWidget")->setCurrentRow(1);
    for (const QString &name : qAsConst(names))
        itemOf(window, name)->setSelected(true);
    // Looked at as the customer sees it, then answered.
    answerer->answerWith([answer](QWidget *box) {
        saveScreenShot(box, QStringLiteral("invia-selezionati-")
                                + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
        if (QAbstractButton *b = buttonNamed(static_cast<QMessageBox *>(box), answer))
            b->click();
    });
    child<QToolButton>(window, "toolButtonUploadSelected")->click();
    QVERIFY(answerer->waitForCount(1));
    QCOMPARE(answerer->last().title, QStringLiteral("Invia selezionati"));
    QCOMPARE(answerer->last().defaultButton, QStringLiteral("Non inviare"));
    for (const QString &part : qAsConst(parts))
        QVERIFY2(answerer->last().text.contains(part), qPrintable(part + QStringLiteral("\n") + answerer->last().text));

    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    const bool sent = answer == QLatin1String("Invia");
    if (sent) {
        // Each marked one is looked for first (the laboratory never kept its file record), then
        // all three go.
        QTRY_VERIFY_WITH_TIMEOUT(fixture->labState().orders.size() == 3 && !queue->processingUploads()
                                     && queue->queueSize() == 0,
                                 60000);
        QVERIFY(!fixture->lab().requests(QStringLiteral("listaOrdiniIntestazione")).isEmpty());
    } else {
        QCoreApplication::processEvents();
        QCOMPARE(queue->queueSize(), 0);
        QCOMPARE(cardNames(window).size(), 3);
    }
    QCOMPARE(fixture->labState().orders.size(), sent ? 3 : 0);
    // Asked once, whatever the number of orders.
    QCOMPARE(answerer->count(), 1);
    QCOMPARE(answerer->unexpected(), 0);
}

// An order that bears an insertion mark says so on its card and in its details; removing it
// says that the laboratory may have it and where to check; "Invia" offers the search first or,
// chosen and confirmed, sending it again without its mark. A mark whose call the laboratory
// answered with an error (the file as such a run leaves it, at a later start) is told as that
// error everywhere, never as a lost answer: the laboratory may have stored the order all the
// same, and the program looks for it before sending it again.
void TestGestioneOrdini::markedOrderSaysSoAndIsSentAgainByChoice_data()
{
    QTest::addColumn<bool>("refused");        // the laboratory answered the insertion with an error
    QTest::addColumn<QStringList>("answers"); // to the questions of "Invia"
    QTest::addColumn<bool>("searched");       // the laboratory was asked for the order first
    QTest::addColumn<int>("sent");            // orders the laboratory received
    QTest::addColumn<bool>("marked");         // the order file still bears the mark

    QTest::newRow("invia: cercato prima") << false << QStringList{QStringLiteral("Invia")} << true << 1 << false;
    QTest::newRow("invia di nuovo")
        << false << QStringList{QStringLiteral("Invia di nuovo"), QStringLiteral("Invia di nuovo")} << false << 1 << false;
    QTest::newRow("invia di nuovo, poi no")
        << false << QStringList{QStringLiteral("Invia di nuovo"), QStringLiteral("Non inviare")} << false << 0 << true;
    QTest::newRow("non inviare") << false << QStringList{QStringLiteral("Non inviare")} << false << 0 << true;
    QTest::newRow("rifiutato, invia: cercato prima") << true << QStringList{QStringLiteral("Invia")} << true << 1 << false;
    QTest::newRow("rifiutato, invia di nuovo")
        << true << QStringList{QStringLiteral("Invia di nuovo"), QStringLiteral("Invia di nuovo")} << false << 1 << false;
}

void TestGestioneOrdini::markedOrderSaysSoAndIsSentAgainByChoice()
{
    QFETCH(bool, refused);
    QFETCH(QStringList, answers);
    QFETCH(bool, searched);
    QFETCH(int, sent);
    QFETCH(bool, marked);
    const QString uuid = markedOrder(false, QStringLiteral("Segnato"), QDateTime(QDate(2026, 12, 12), QTime(10, 30)));
    QVERIFY(!uuid.isEmpty());
    if (refused) {
        OrdiniLocal::OrdineLocal ordine;
        QVERIFY(loadOrder(uuid, ordine));
        ordine.InserimentoInvio.Presente = true;
        ordine.InserimentoInvio.Rifiutato = true;
        QVERIFY(fixture->save(ordine));
    }
    open();
    child<QListWidget>(window, "listWidget")->setCurrentRow(1);
    OrdineUploadItemWidget *card = cardOf(window, QStringLiteral("Segnato"));
    QVERIFY(card);
    auto *mark = card->findChild<QLabel *>(QStringLiteral("labelMark"));
    QVERIFY(mark->isVisible());
    const QStringList told = refused
        ? QStringList{QStringLiteral("Il laboratorio ha risposto con un errore all'invio del 12/12/2026 - 10:30"),
                      QStringLiteral("potrebbe averlo registrato"), QStringLiteral("\"Inviati\""),
                      QStringLiteral("lo cerca prima fra i tuoi ordini"), QStringLiteral("inviarlo di nuovo")}
        : QStringList{QStringLiteral("Il laboratorio potrebbe averlo già"), QStringLiteral("12/12/2026 - 10:30"),
                      QStringLiteral("\"Inviati\""), QStringLiteral("inviarlo di nuovo")};
    for (const QString &part : told)
        QVERIFY2(mark->text().contains(part), qPrintable(part + QStringLiteral("\n") + mark->text()));
    QVERIFY2(mark->text().contains(QStringLiteral("risposta persa")) == !refused, qPrintable(mark->text()));
    // The card grew to show it whole.
    QVERIFY(mark->geometry().bottom() <= card->height());
    saveScreenShot(window, refused ? QStringLiteral("da-inviare-rifiutato") : QStringLiteral("da-inviare-risposta-persa"));

    // Its details say so too.
    QString detailsText;
    answerer->answerWith([&detailsText](QWidget *box) {
        auto *label = box->findChild<QLabel *>(QStringLiteral("labelMark"));
        detailsText = label && label->isVisible() ? label->text() : QString();
        box->close();
    });
    card->showDetails();
    QVERIFY(answerer->waitForCount(1));
    QCOMPARE(detailsText, mark->text());

    // Removing asks with what removing does not do, where the laboratory may have the order.
    answerer->answer(QMessageBox::No);
    child<QToolButton>(card, "toolButtonRemove")->click();
    QVERIFY(answerer->waitForCount(2));
    for (const QString &part : {refused ? QStringLiteral("il laboratorio ha risposto con un errore")
                                        : QStringLiteral("Il laboratorio potrebbe avere già quest'ordine"),
                                QStringLiteral("non lo annulla al laboratorio"), QStringLiteral("\"Inviati\""),
                                QStringLiteral("Sicuro di voler rimuovere questo ordine?")})
        QVERIFY2(answerer->last().text.contains(part), qPrintable(part + QStringLiteral("\n") + answerer->last().text));
    QVERIFY2(answerer->last().text.contains(QStringLiteral("risposta")) == !refused, qPrintable(answerer->last().text));
    QVERIFY(fixture->orderFiles().contains(uuid + QStringLiteral(".kv2")));

    for (const QString &answer : answers)
        answerer->answer(answer);
    card = cardOf(window, QStringLiteral("Segnato"));
    child<QToolButton>(card, "toolButtonUpload")->click();
    QVERIFY(answerer->waitForCount(2 + answers.size()));
    const QList<ModalAnswerer::Box> boxes = answerer->boxes();
    const ModalAnswerer::Box choice = boxes.at(2);
    QStringList choices = choice.buttons;
    choices.sort();
    QCOMPARE(choices, (QStringList{QStringLiteral("Invia"), QStringLiteral("Invia di nuovo"), QStringLiteral("Non inviare")}));
    QCOMPARE(choice.defaultButton, QStringLiteral("Invia"));
    QVERIFY2(choice.text.contains(QStringLiteral("Il laboratorio potrebbe avere già quest'ordine")) == !refused,
             qPrintable(choice.text));
    QVERIFY2(choice.text.contains(QStringLiteral("il laboratorio ha risposto con un errore")) == refused,
             qPrintable(choice.text));
    QVERIFY2(!choice.text.contains(QStringLiteral("risposta")) || !refused, qPrintable(choice.text));
    if (answers.size() > 1) {
        // Asked once more, saying what may happen.
        QVERIFY2(boxes.at(3).text.contains(QStringLiteral("due volte")), qPrintable(boxes.at(3).text));
        QCOMPARE(boxes.at(3).defaultButton, QStringLiteral("Non inviare"));
    }

    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    if (sent > 0)
        QTRY_VERIFY_WITH_TIMEOUT(fixture->labState().orders.size() == sent && !queue->processingUploads()
                                     && queue->queueSize() == 0,
                                 60000);
    else
        QCoreApplication::processEvents();
    QCOMPARE(fixture->labState().orders.size(), sent);
    QCOMPARE(!fixture->lab().requests(QStringLiteral("listaOrdiniIntestazione")).isEmpty(), searched);
    OrdiniLocal::OrdineLocal onDisk;
    if (sent == 0) {
        QVERIFY(loadOrder(uuid, onDisk));
        QCOMPARE(!onDisk.InserimentoIniziato.isNull(), marked);
        QVERIFY(!onDisk.Attivo);
    } else {
        QVERIFY(!fixture->orderFiles().contains(uuid + QStringLiteral(".kv2")));
    }
    QCOMPARE(answerer->unexpected(), 0);
}

// An order the laboratory may hold, in the queue: its card says so and where its way out is;
// cancelling says that the laboratory may have it already, and the order, mark and all, goes
// to "Da Inviare", where the choice to send it again is.
void TestGestioneOrdini::markedOrderCancelledFromTheQueue()
{
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    const QString uuid = markedOrder(true, QStringLiteral("In coda segnato"), QDateTime(QDate(2026, 12, 12), QTime(10, 30)));
    QVERIFY(!uuid.isEmpty());
    OrdiniLocal::OrdineLocal ordine;
    QVERIFY(loadOrder(uuid, ordine));
    QVERIFY(queue->append(ordine));
    open();
    QCOMPARE(child<QListWidget>(window, "listWidget")->currentRow(), 0);
    auto *queuePage = window->findChild<OrdineUploadDialog *>();
    OrdineUploadItemWidget *card = nullptr;
    QTRY_VERIFY((card = queuePage->findChild<OrdineUploadItemWidget *>()) != nullptr);
    auto *mark = card->findChild<QLabel *>(QStringLiteral("labelMark"));
    QVERIFY(mark->isVisible());
    for (const QString &part : {QStringLiteral("Il laboratorio potrebbe averlo già"), QStringLiteral("annulla l'invio"),
                                QStringLiteral("\"Da Inviare\""), QStringLiteral("inviarlo di nuovo")})
        QVERIFY2(mark->text().contains(part), qPrintable(part + QStringLiteral("\n") + mark->text()));

    // Deleting it asks with what deleting does not do.
    answerer->answer(QMessageBox::No);
    child<QToolButton>(card, "toolButtonRemove")->click();
    QVERIFY(answerer->waitForCount(1));
    for (const QString &part : {QStringLiteral("Il laboratorio potrebbe avere già quest'ordine"),
                                QStringLiteral("non lo annulla al laboratorio"), QStringLiteral("\"Inviati\"")})
        QVERIFY2(answerer->last().text.contains(part), qPrintable(part + QStringLiteral("\n") + answerer->last().text));
    QCOMPARE(queue->queueSize(), 1);

    answerer->answer(QMessageBox::Yes);
    child<QToolButton>(card, "toolButtonAnnulla")->click();
    QVERIFY(answerer->waitForCount(2));
    for (const QString &part : {QStringLiteral("Il laboratorio potrebbe avere già quest'ordine"),
                                QStringLiteral("non lo toglie al laboratorio"), QStringLiteral("\"Inviati\""),
                                QStringLiteral("\"Da Inviare\""), QStringLiteral("inviarlo di nuovo")})
        QVERIFY2(answerer->last().text.contains(part), qPrintable(part + QStringLiteral("\n") + answerer->last().text));
    QTRY_COMPARE(queue->queueSize(), 0);
    OrdiniLocal::OrdineLocal onDisk;
    QVERIFY(loadOrder(uuid, onDisk));
    QVERIFY(!onDisk.Attivo);
    QCOMPARE(onDisk.InserimentoIniziato, ordine.InserimentoIniziato);
    QCOMPARE(onDisk.InserimentoFileIds, ordine.InserimentoFileIds);

    child<QListWidget>(window, "listWidget")->setCurrentRow(1);
    OrdineUploadItemWidget *saved = cardOf(window, QStringLiteral("In coda segnato"));
    QVERIFY(saved);
    QVERIFY(saved->findChild<QLabel *>(QStringLiteral("labelMark"))->isVisible());
    QVERIFY(fixture->lab().requests(QStringLiteral("inserisciOrdine")).isEmpty());
    QCOMPARE(answerer->unexpected(), 0);
}

// What the laboratory is asked about a held file, by what the file carries, and the answer
// told as it is: the order of the laboratory's id, or one naming a file record of the mark,
// found with its number; none; nothing to ask; a laboratory that cannot be reached.
void TestGestioneOrdini::laboratoryCheckAnswers_data()
{
    // "id", "id perso", "segno", "segno perso" (its copy of what was sent with the date, ", senza
    // data" without it, ", senza copia" none), "aggiunti" (a split-off order, "aggiunti persi"
    // one the laboratory never received; ", versione precedente" as an earlier version wrote it,
    // known by its note alone and dated days after the copy the laboratory has), "niente"
    QTest::addColumn<QString>("carries");
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("told");
    // Beside it at the laboratory, an order of no file: "copia svuotata" (the header this order
    // sent, to the second), "altro vuoto" (another header).
    QTest::addColumn<QString>("beside");

    const int found = int(LaboratoryCheck::Outcome::Found);
    const int notFound = int(LaboratoryCheck::Outcome::NotFound);
    QTest::newRow("id del laboratorio") << "id" << true << found << "Il laboratorio ha già quest'ordine: è l'ordine n° " << QString();
    QTest::newRow("id che non c'è più") << "id perso" << true << notFound << "Il laboratorio non ha più l'ordine" << QString();
    QTest::newRow("segno trovato") << "segno" << true << found << "Il laboratorio ha già quest'ordine: è l'ordine n° " << QString();
    QTest::newRow("segno non trovato") << "segno perso" << true << notFound << "Nessun ordine ricevuto dal laboratorio" << QString();
    QTest::newRow("segno non trovato, copia svuotata accanto")
        << "segno perso" << true << notFound << "potrebbe essere quest'ordine svuotato" << "copia svuotata";
    QTest::newRow("segno non trovato, altro ordine vuoto accanto")
        << "segno perso" << true << notFound << "Nessun ordine ricevuto dal laboratorio" << "altro vuoto";
    // Told only what was compared: a copy without its date is compared by the order's own date,
    // a mark without a copy by the date alone.
    QTest::newRow("segno senza data, copia svuotata accanto")
        << "segno perso, senza data" << true << notFound
        << "senza più file né stampe, con la data, le note e il cliente finale di quest'ordine" << "copia svuotata";
    QTest::newRow("segno senza data, altro ordine vuoto accanto")
        << "segno perso, senza data" << true << notFound << "Nessun ordine ricevuto dal laboratorio" << "altro vuoto";
    // An order the laboratory lists with a date it cannot give is not compared by the date.
    QTest::newRow("segno non trovato, copia svuotata accanto con la data illeggibile")
        << "segno perso" << true << notFound
        << "senza più file né stampe, con le note e il cliente finale di quest'ordine:"
        << "copia svuotata, data illeggibile";
    QTest::newRow("segno senza copia, copia svuotata accanto")
        << "segno perso, senza copia" << true << notFound
        << "senza più file né stampe, con la data di quest'ordine:" << "copia svuotata";
    QTest::newRow("ordine a parte trovato")
        << "aggiunti" << true << found << "Il laboratorio ha già quest'ordine: è l'ordine n° " << QString();
    QTest::newRow("ordine a parte di una versione precedente trovato")
        << "aggiunti, versione precedente" << true << found << "Il laboratorio ha già quest'ordine: è l'ordine n° "
        << QString();
    QTest::newRow("ordine a parte di una versione precedente non trovato")
        << "aggiunti persi, versione precedente" << true << notFound
        << "in poi ha la nota di questo file («File e stampe aggiunti all'ordine n° " << QString();
    QTest::newRow("ordine a parte non trovato")
        << "aggiunti persi" << true << notFound << "ha la nota di questo file («File e stampe aggiunti all'ordine n° "
        << QString();
    QTest::newRow("niente da chiedere") << "niente" << true << int(LaboratoryCheck::Outcome::NothingToAsk)
                                        << "non porta nulla che si possa chiedere" << QString();
    QTest::newRow("laboratorio irraggiungibile") << "segno" << false << int(LaboratoryCheck::Outcome::Failed)
                                                 << "Impossibile chiedere al laboratorio: " << QString();
}

void TestGestioneOrdini::laboratoryCheckAnswers()
{
    QFETCH(QString, carries);
    QFETCH(bool, reachable);
    QFETCH(int, outcome);
    QFETCH(QString, told);
    QFETCH(QString, beside);
    const EngineFixture::LabOrder there = sentThroughTheQueue(QStringLiteral("Al laboratorio"));
    QVERIFY(!there.id.isEmpty());
    QVERIFY(!there.rows.isEmpty());

    OrdiniLocal::OrdineLocal ordine = EngineFixture::order();
    ordine.Data = QDateTime::currentDateTime();
    if (carries == QLatin1String("id"))
        ordine.WsId = there.id;
    else if (carries == QLatin1String("id perso"))
        ordine.WsId = QStringLiteral("O-mai-esistito");
    if (carries.startsWith(QLatin1String("segno"))) {
        ordine.InserimentoIniziato = QDateTime::currentDateTime();
        ordine.InserimentoFileIds = QStringList{carries == QLatin1String("segno") ? there.rows.first().idFile
                                                                                 : QStringLiteral("F-mai-registrato")};
    }
    if (!beside.isEmpty()) {
        // What the insertion sent, kept with its mark.
        ordine.Data = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
        ordine.InserimentoInvio.Presente = true;
        ordine.InserimentoInvio.Data = ordine.Data;
        ordine.InserimentoInvio.Note = QStringLiteral("Da controllare");
        ordine.InserimentoInvio.ClienteFinale = QStringLiteral("Studio Verdi");
        const bool copy = beside.startsWith(QLatin1String("copia svuotata"));
        QJsonObject empty{{"username", QLatin1String(LabSimulator::DemoUser)},
                          {"data", copy ? ordine.Data.toSecsSinceEpoch() : ordine.Data.toSecsSinceEpoch() - 60},
                          {"note", ordine.InserimentoInvio.Note},
                          {"cliente_finale", ordine.InserimentoInvio.ClienteFinale}};
        if (beside.endsWith(QLatin1String("data illeggibile")))
            empty.insert("wireDates", QJsonObject{{"data", "0000-00-00T00:00:00"}});
        QVERIFY2(!fixture->lab().seedOrder(empty).isEmpty(), qPrintable(fixture->lab().errorString()));
        // As the marks of earlier versions were written.
        if (carries.endsWith(QLatin1String("senza data")))
            ordine.InserimentoInvio.Data = QDateTime();
        else if (carries.endsWith(QLatin1String("senza copia")))
            ordine.InserimentoInvio = OrdiniLocal::InvioLocal();
    }
    int numero = there.numero;
    if (carries.startsWith(QLatin1String("aggiunti"))) {
        // Rows added to the order the laboratory has, saved apart: known by its note (and by the
        // first order they name, but in a file of an earlier version).
        const bool older = carries.endsWith(QLatin1String("versione precedente"));
        if (!older) {
            ordine.AggiuntiA = there.id;
            ordine.AggiuntiANumero = there.numero;
        }
        ordine.Note = QString::fromUtf8("File e stampe aggiunti all'ordine n° %1 dopo il suo invio - Da controllare")
                          .arg(there.numero);
        ordine.ClienteFinale = QStringLiteral("Al laboratorio");
        // Beside it, an order of this day with a note that only begins as its.
        QJsonObject other{{"username", QLatin1String(LabSimulator::DemoUser)},
                          {"note", QString::fromUtf8("File e stampe aggiunti all'ordine n° %1 dopo il suo invio")
                                       .arg(there.numero)}};
        QVERIFY2(!fixture->lab().seedOrder(other).isEmpty(), qPrintable(fixture->lab().errorString()));
        // As an earlier version wrote it: dated by the run that wrote the file, days after the
        // run whose file was sent (today, as the first order).
        if (older)
            ordine.Data = ordine.Data.addDays(3);
        if (!carries.startsWith(QLatin1String("aggiunti persi"))) {
            numero = seedSplitOffCopy(ordine.Note, ordine.ClienteFinale);
            QVERIFY(numero > 0 && numero != there.numero);
        }
    }
    QCOMPARE(LaboratoryCheck::canAsk(ordine), carries != QLatin1String("niente"));
    Ordini::WsEndpoint = reachable ? fixture->lab().baseUrl().toStdString() : std::string("http://laboratorio.invalid/");
    Ordini::WsUsername = KorvexGlobals::utente->username;
    Ordini::WsPassword = KorvexGlobals::utente->password;
    const int inserted = fixture->lab().requests(QStringLiteral("inserisciOrdine")).size();
    const LaboratoryCheck::Result result = LaboratoryCheck::ask(ordine, KorvexGlobals::utente->username);
    Ordini::WsEndpoint = fixture->lab().baseUrl().toStdString();
    QCOMPARE(int(result.outcome), outcome);
    QVERIFY2(result.text.contains(told), qPrintable(told + QStringLiteral("\n") + result.text));
    // Only an order that could be this one emptied is named as one.
    QCOMPARE(result.text.contains(QStringLiteral("svuotato")), beside.startsWith(QLatin1String("copia svuotata")));
    if (result.outcome == LaboratoryCheck::Outcome::Found) {
        QCOMPARE(result.numero, numero);
        QVERIFY2(result.text.contains(QStringLiteral("n° %1").arg(numero)), qPrintable(result.text));
        QVERIFY2(result.text.contains(QStringLiteral("cliente finale: Al laboratorio")), qPrintable(result.text));
    }
    QCOMPARE(fixture->lab().requests(QStringLiteral("inserisciOrdine")).size(), inserted);
}

// A question to the laboratory that has no answer yet ends with the window that asked it, and
// with the program that ends while the window is open, within the time the program's end has:
// no thread of it is left inside the call, which the laboratory still holds, nor inside a
// connect to an address that never answers, nor inside the lookup of a name that no name server
// answers.
void TestGestioneOrdini::heldCheckEndsWithTheWindowAndTheProgram_data()
{
    QTest::addColumn<bool>("quit"); // the program ends, the window still open
    // Where the question is: waiting for the held answer, connecting to an address that drops
    // the handshake, or looking up the laboratory's name.
    QTest::addColumn<QString>("stage");
    QTest::newRow("finestra chiusa") << false << "answer";
    QTest::newRow("programma chiuso") << true << "answer";
    QTest::newRow("finestra chiusa durante la connessione") << false << "connect";
    QTest::newRow("programma chiuso durante la connessione") << true << "connect";
    QTest::newRow("finestra chiusa durante la ricerca del nome") << false << "lookup";
    QTest::newRow("programma chiuso durante la ricerca del nome") << true << "lookup";
}

void TestGestioneOrdini::heldCheckEndsWithTheWindowAndTheProgram()
{
    QFETCH(bool, quit);
    QFETCH(QString, stage);
    SilentServer silent;
    QVERIFY2(silent.isValid(), qPrintable(silent.errorString()));
    SilentNameServer names;
    QVERIFY2(names.isValid(), qPrintable(names.errorString()));
    // The client would wait for the held answer, or the connect, far longer than the test.
    const QByteArray timeout = qgetenv("KORVEX2_WS_TIMEOUT");
    qputenv("KORVEX2_WS_TIMEOUT", "600");
    const auto restore = qScopeGuard([this, timeout] {
        if (timeout.isNull())
            qunsetenv("KORVEX2_WS_TIMEOUT");
        else
            qputenv("KORVEX2_WS_TIMEOUT", timeout);
        removeRecord();
    });
    rebuildRecord();
    const QString held = heldFile(QStringLiteral("ordine ripristinato.kv2"), QStringLiteral("Studio Rossi"),
                                  {QStringLiteral("F-mai-registrato")});
    QVERIFY(!held.isEmpty());
    answerer->answer(QMessageBox::Ok);
    open();
    child<QListWidget>(window, "listWidget")->setCurrentRow(1);
    QVERIFY(answerer->waitForCount(1));

    if (stage == QLatin1String("connect")) {
        KorvexGlobals::WsEndpoint = silent.baseUrl();
        child<QPushButton>(window, "pushButtonHeldCheck")->click();
        QTRY_COMPARE_WITH_TIMEOUT(silent.waitingConnects(), 1, 30000);
    } else if (stage == QLatin1String("lookup")) {
        KorvexGlobals::WsEndpoint = SilentNameServer::baseUrl();
        child<QPushButton>(window, "pushButtonHeldCheck")->click();
        QTRY_VERIFY_WITH_TIMEOUT(names.questions() > 0, 30000);
    } else {
        QVERIFY(fixture->lab().holdAnswer(QStringLiteral("listaOrdiniIntestazione")));
        child<QPushButton>(window, "pushButtonHeldCheck")->click();
        QTRY_COMPARE_WITH_TIMEOUT(fixture->lab().heldCalls(QStringLiteral("listaOrdiniIntestazione")), 1, 30000);
    }
    QCOMPARE(checkThreads(), 1);
    // Measured to fail, not to hang, should the window wait for the question to the end.
    QElapsedTimer ending;
    ending.start();
    if (quit) {
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        QCoreApplication::exec();
    } else {
        window->close();
        delete window;
        window = nullptr;
    }
    const qint64 ended = ending.elapsed();
    QVERIFY2(ended < Startup::endOfProgramWaitMs, qPrintable(QStringLiteral("%1 ms").arg(ended)));
    QTRY_COMPARE(checkThreads(), 0);
    QVERIFY(!GestioneOrdini::threadsLeftRunning());
    if (stage == QLatin1String("connect")) {
        // The connect was given up, not left waiting.
        QCOMPARE(silent.waitingConnects(), 0);
    } else if (stage == QLatin1String("answer")) {
        QCOMPARE(fixture->lab().heldCalls(QStringLiteral("listaOrdiniIntestazione")), 1);
        QVERIFY(fixture->lab().releaseHeld());
    }
    // Nothing was decided meanwhile: the file stays as it was.
    QVERIFY(QFileInfo::exists(held));
    QCOMPARE(answerer->unexpected(), 0);
}

// The window closed at any moment of a question to the laboratory, over and over: each time
// the question ends with it, and nothing of it outlives the window.
void TestGestioneOrdini::heldCheckWindowClosedAtAnyMoment()
{
    const auto record = qScopeGuard([this] { removeRecord(); });
    rebuildRecord();
    const QString held = heldFile(QStringLiteral("ordine ripristinato.kv2"), QStringLiteral("Studio Rossi"),
                                  {QStringLiteral("F-mai-registrato")});
    QVERIFY(!held.isEmpty());
    answerer->answer(QMessageBox::Ok);
    QElapsedTimer bound;
    bound.start();
    int asked = 0;
    for (int i = 0; i < 40 && bound.elapsed() < 60000; ++i) {
        open();
        child<QListWidget>(window, "listWidget")->setCurrentRow(1);
        if (i == 0)
            QVERIFY(answerer->waitForCount(1));
        auto *check = child<QPushButton>(window, "pushButtonHeldCheck");
        QTRY_VERIFY(check->isEnabled());
        check->click();
        // Closed before the question leaves, while it waits for the laboratory, or as it ends.
        QTest::qWait(i % 8 * 4);
        delete window;
        window = nullptr;
        ++asked;
    }
    QVERIFY(asked >= 8);
    QTRY_COMPARE(checkThreads(), 0);
    QVERIFY(QFileInfo::exists(held));
    QCOMPARE(answerer->unexpected(), 0);
}

// The held lines read at a glance in the window as it opens on a screen of 1024x768, 12 files
// listed by their orders' dates: each line the order's date to the minute and its end customer,
// whole where the list's width allows, cut where not (never the date, nor what tells the line
// from another); two copies of one order told apart ("copia 2"), two orders of one minute by
// their seconds; the file's name where the pointer rests and in the details. The section takes
// the room the saved orders leave it: with few of them, every line and the details of the file
// selected, whole and from the top; with many, its least, its list scrolling.
void TestGestioneOrdini::heldLinesReadAtAGlance_data()
{
    QTest::addColumn<int>("saved"); // saved orders on the page

    QTest::newRow("1024x768, nessun ordine salvato") << 0;
    QTest::newRow("1024x768, 2 ordini salvati") << 2;
    QTest::newRow("1024x768, 12 ordini salvati") << 12;
}

void TestGestioneOrdini::heldLinesReadAtAGlance()
{
    QFETCH(int, saved);
    const auto record = qScopeGuard([this] { removeRecord(); });
    rebuildRecord();
    // file name ("%1": the order's Uuid), end customer, date, the line that tells it
    struct Held
    {
        QString name;
        QString cliente;
        QDateTime data;
        QString line;
    };
    const QString parrocchia = QStringLiteral("Parrocchia San Giovanni Battista");
    const QString associazione = QStringLiteral("Associazione Sportiva Dilettantistica Castelnuovo di Sopra e di "
                                                "Sotto, sezione fotografia");
    const QList<Held> files{
        {QStringLiteral("ripristinato 1.kv2"), QStringLiteral("Neri"), QDateTime(QDate(2025, 11, 3), QTime(17, 5, 1)),
         QStringLiteral("03/11/2025 - 17:05, Neri")},
        {QStringLiteral("%1 - Copia.kv2"), parrocchia, QDateTime(QDate(2025, 12, 24), QTime(8, 0, 0)),
         QStringLiteral("24/12/2025 - 08:00 (copia 1), ") + parrocchia},
        // ("%1 - Copia (2).kv2": the same order's file, copied)
        {QString(), parrocchia, QDateTime(QDate(2025, 12, 24), QTime(8, 0, 0)),
         QStringLiteral("24/12/2025 - 08:00 (copia 2), ") + parrocchia},
        {QStringLiteral("ripristinato 2.kv2"), associazione, QDateTime(QDate(2026, 11, 28), QTime(9, 15, 30)),
         QStringLiteral("28/11/2026 - 09:15, ") + associazione},
        {QStringLiteral("ripristinato 3.kv2"), QStringLiteral("Bianchi"), QDateTime(QDate(2026, 12, 1), QTime(10, 0, 10)),
         QStringLiteral("01/12/2026 - 10:00:10, Bianchi")},
        {QStringLiteral("ripristinato 4.kv2"), QStringLiteral("Bianchi"), QDateTime(QDate(2026, 12, 1), QTime(10, 0, 50)),
         QStringLiteral("01/12/2026 - 10:00:50, Bianchi")},
        {QStringLiteral("ripristinato 5.kv2"), QString(), QDateTime(QDate(2026, 12, 2), QTime(11, 30, 0)),
         QStringLiteral("02/12/2026 - 11:30, senza cliente finale")},
        {QStringLiteral("ripristinato 6.kv2"), QStringLiteral("Foto Ottica Gialli"),
         QDateTime(QDate(2026, 12, 3), QTime(12, 0, 0)), QStringLiteral("03/12/2026 - 12:00, Foto Ottica Gialli")},
        {QStringLiteral("ripristinato 7.kv2"), QStringLiteral("Matrimonio Verdi - Neri"),
         QDateTime(QDate(2026, 12, 4), QTime(15, 45, 0)), QStringLiteral("04/12/2026 - 15:45, Matrimonio Verdi - Neri")},
        {QStringLiteral("ripristinato 8.kv2"), QStringLiteral("Anna"), QDateTime(QDate(2026, 12, 5), QTime(9, 0, 0)),
         QStringLiteral("05/12/2026 - 09:00, Anna")},
        {QStringLiteral("ripristinato 9.kv2"), QStringLiteral("Comune di Castelnuovo"),
         QDateTime(QDate(2026, 12, 6), QTime(9, 0, 0)), QStringLiteral("06/12/2026 - 09:00, Comune di Castelnuovo")},
        {QStringLiteral("ripristinato 10.kv2"), QStringLiteral("Ferri"), QDateTime(QDate(2026, 12, 7), QTime(9, 0, 0)),
         QStringLiteral("07/12/2026 - 09:00, Ferri")},
    };
    QStringList names; // in the list's order
    QString copied;
    for (const Held &held : files) {
        if (held.name.isEmpty()) {
            const QString copy = QString(copied).replace(QStringLiteral(" - Copia.kv2"), QStringLiteral(" - Copia (2).kv2"));
            QVERIFY(QFile::copy(copied, copy));
            names << QFileInfo(copy).fileName();
            continue;
        }
        const QString path = heldFile(held.name, held.cliente, {}, nullptr, false, held.data);
        QVERIFY(!path.isEmpty());
        names << QFileInfo(path).fileName();
        copied = path;
    }
    for (int i = 0; i < saved; ++i)
        QVERIFY(!saveOrder(1, false, QStringLiteral("Cliente salvato %1").arg(i + 1)).isEmpty());

    answerer->answer(QMessageBox::Ok);
    open();
    // As it opens on a screen of 1024x768.
    window->setGeometry(ScreenFit::fittedGeometry(window->geometry(), window->minimumSize(), ScreenFit::assumedFrame,
                                                  QRect(0, 0, 1024, 768)));
    child<QListWidget>(window, "listWidget")->setCurrentRow(1);
    QVERIFY(answerer->waitForCount(1));
    auto *frame = child<QWidget>(window, "frameHeld");
    QTRY_VERIFY(frame->isVisible());
    QVERIFY(settled(window));
    saveShot(window, QStringLiteral("gestioneordini-righe-trattenute-")
                         + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1String(", "), QLatin1String("-"))
                               .replace(QLatin1Char(' '), QLatin1Char('-')));

    QListWidget *list = heldList(window);
    QCOMPARE(list->count(), files.size());
    QStringList shown;
    for (int row = 0; row < list->count(); ++row) {
        int room = 0;
        const QString line = shownLine(list, row, &room);
        const QString &whole = files.at(row).line;
        shown << line;
        QVERIFY2(list->item(row)->toolTip().contains(names.at(row)), qPrintable(list->item(row)->toolTip()));
        if (line == whole)
            continue;
        // Cut only where the whole line is wider than the list, and only in the end customer: the
        // date and what tells the line apart come whole before it.
        QVERIFY2(list->fontMetrics().horizontalAdvance(whole) > room, qPrintable(line));
        QVERIFY2(line.endsWith(QStringLiteral("…")) && whole.startsWith(line.chopped(1))
                     && line.startsWith(whole.left(whole.indexOf(QStringLiteral(", ")) + 2)),
                 qPrintable(line));
    }
    // The longest end customer is cut.
    QVERIFY2(shown.at(3) != files.at(3).line, qPrintable(shown.at(3)));
    // No two lines read alike.
    QCOMPARE(QSet<QString>(shown.cbegin(), shown.cend()).size(), shown.size());

    // The details of the file selected: its order, why it is held, its file's name; read from
    // the top, never a blank pane.
    auto *scroll = child<QScrollArea>(window, "scrollAreaHeldDetails");
    auto *reason = child<QLabel>(window, "labelHeldReason");
    bool detailsWhole = true;
    for (int row : {1, 3}) {
        list->setCurrentRow(row);
        QVERIFY(settled(window));
        QVERIFY2(reason->text().contains(QStringLiteral("File: ") + names.at(row)), qPrintable(reason->text()));
        QCOMPARE(scroll->verticalScrollBar()->value(), 0);
        const QRect inView(reason->mapTo(scroll->viewport(), QPoint()), reason->size());
        QVERIFY2(inView.top() >= 0 && inView.top() <= reason->fontMetrics().height(),
                 qPrintable(QString::number(inView.top())));
        // Its first lines in sight, at least.
        QVERIFY2(scroll->viewport()->height() >= inView.top() + 2 * reason->fontMetrics().lineSpacing(),
                 qPrintable(QString::number(scroll->viewport()->height())));
        // Whole when it shows whole: no line hidden below the pane's edge.
        const bool whole = scroll->verticalScrollBar()->maximum() == 0;
        if (whole)
            QVERIFY2(inView.top() + reason->heightForWidth(reason->width()) <= scroll->viewport()->height(),
                     qPrintable(QStringLiteral("%1 + %2 > %3")
                                    .arg(inView.top())
                                    .arg(reason->heightForWidth(reason->width()))
                                    .arg(scroll->viewport()->height())));
        detailsWhole = detailsWhole && whole;
        // Scrolled to its end, the next file selected is read from the top again.
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    }

    // The room the saved orders leave: every held line and the details whole, or the saved
    // orders keep what they need and no more (their cards, or the text that there are none).
    // With many, the held files keep their least: their decisions and a few lines, which scroll.
    auto *cards = child<QListWidget>(window, "listWidgetOrdiniUpload");
    QWidget *savedPart = saved > 0 ? child<QWidget>(window, "frame") : child<QWidget>(window, "frameEmptyQueue");
    int need = 0;
    if (saved > 0) {
        const QMargins margins = savedPart->layout()->contentsMargins();
        need = margins.top() + margins.bottom() + 2 * cards->frameWidth();
        for (int row = 0; row < cards->count(); ++row)
            need += cards->visualItemRect(cards->item(row)).height();
    } else {
        need = savedPart->layout()->heightForWidth(savedPart->width());
    }
    need = std::max(need, savedPart->minimumSizeHint().height());
    if (saved < 12) {
        QVERIFY2((list->verticalScrollBar()->maximum() == 0 && detailsWhole) || savedPart->height() <= need,
                 qPrintable(QStringLiteral("%1 > %2").arg(savedPart->height()).arg(need)));
    } else {
        QVERIFY(list->verticalScrollBar()->maximum() > 0);
        QVERIFY(savedPart->height() >= need || cards->verticalScrollBar()->maximum() > 0);
        const int row = list->sizeHintForRow(0);
        QVERIFY2(list->viewport()->height() >= 3 * row && list->viewport()->height() <= 6 * row,
                 qPrintable(QString::number(list->viewport()->height())));
    }
    for (const char *decision : {"pushButtonHeldCheck", "pushButtonHeldSend", "pushButtonHeldRemove"}) {
        auto *button = child<QPushButton>(window, decision);
        QVERIFY(frame->rect().contains(QRect(button->mapTo(frame, QPoint()), button->size())));
    }
    QVERIFY(frame->rect().contains(list->geometry()));
    QCOMPARE(answerer->unexpected(), 0);
}

// What the customer sees of "Da Inviare" that does not fit as it should: the window past the
// screen's free area or grown beyond the size it was given, a list that shows part of a line
// (the held files' list, or the saved orders' cards where they scroll), the held details cut
// in the middle of a line. Empty when all is well.
QStringList fitFaults(GestioneOrdini *window, const QRect &available, int height)
{
    QStringList faults;
    const QRect framed = window->geometry().marginsAdded(ScreenFit::assumedFrame);
    if (!available.contains(framed) || window->height() > height)
        faults << QStringLiteral("window %1,%2 %3x%4 (given %5)")
                      .arg(framed.x()).arg(framed.y()).arg(framed.width()).arg(framed.height()).arg(height);
    QListWidget *held = heldList(window);
    const int row = held->visualItemRect(held->item(0)).height();
    if (held->verticalScrollBar()->maximum() > 0 && held->viewport()->height() % row != 0)
        faults << QStringLiteral("held list %1 px, rows of %2").arg(held->viewport()->height()).arg(row);
    auto *cards = child<QListWidget>(window, "listWidgetOrdiniUpload");
    if (cards->isVisible() && cards->verticalScrollBar()->maximum() > 0) {
        int whole = 0;
        for (int i = 0; i < cards->count() && whole < cards->viewport()->height(); ++i)
            whole += cards->visualItemRect(cards->item(i)).height();
        if (whole != cards->viewport()->height())
            faults << QStringLiteral("saved orders %1 px, cards end at %2").arg(cards->viewport()->height()).arg(whole);
    }
    // Each label of the details shows whole lines where the pane's edge meets it.
    auto *details = child<QScrollArea>(window, "scrollAreaHeldDetails");
    const int bottom = details->viewport()->height();
    for (const char *name : {"labelHeldResult", "labelHeldReason"}) {
        auto *label = child<QLabel>(window, name);
        if (!label->isVisible())
            continue;
        const int top = label->mapTo(details->viewport(), QPoint()).y();
        const int lines = std::max(1, (label->height() + label->fontMetrics().lineSpacing() / 2)
                                          / label->fontMetrics().lineSpacing());
        // (Its lines are as tall as the font's, to a fraction of a pixel.)
        const int cut = bottom - top;
        const double line = double(label->height()) / lines;
        if (cut > 0 && cut < label->height() && std::abs(cut - std::round(cut / line) * line) >= 1)
            faults << QStringLiteral("%1 cut %2 px into %3 lines of %4 px").arg(QLatin1String(name)).arg(cut)
                          .arg(lines).arg(label->height());
        if (top < 0 || (top >= bottom && label == child<QLabel>(window, "labelHeldReason")))
            faults << QStringLiteral("%1 out of sight at %2").arg(QLatin1String(name)).arg(top);
    }
    // The decisions and the lists inside their frames.
    auto *frame = child<QWidget>(window, "frameHeld");
    for (QWidget *part : {static_cast<QWidget *>(held), static_cast<QWidget *>(details),
                          static_cast<QWidget *>(child<QPushButton>(window, "pushButtonHeldRemove"))}) {
        if (!frame->rect().contains(QRect(part->mapTo(frame, QPoint()), part->size())))
            faults << part->objectName() + QStringLiteral(" outside the held files' section");
    }
    return faults;
}

// The order manager on a screen of 1024x768 and of 1366x768 (a panel of 40 at the bottom), 12
// held files of three rows each, one of an end customer of 52 characters, and 0, 1, 4 or 12
// saved orders: as it opens, with the longest details selected, and after a held file was
// decided and the lists read again, the window stays within the screen's free area at the size
// it was given, each list shows whole lines and the held details whole lines.
void TestGestioneOrdini::orderManagerFitsTheScreen_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<int>("saved");
    for (const QRect &screen : {QRect(0, 0, 1024, 728), QRect(0, 0, 1366, 728)}) {
        for (int saved : {0, 1, 4, 12})
            QTest::addRow("%dx768, %d salvati", screen.width(), saved) << screen << saved;
    }
}

void TestGestioneOrdini::orderManagerFitsTheScreen()
{
    QFETCH(QRect, available);
    QFETCH(int, saved);
    const auto record = qScopeGuard([this] { removeRecord(); });
    rebuildRecord();
    const QString longest = QStringLiteral("Associazione Fotografica Dilettantistica Castelnuovo");
    QCOMPARE(longest.size(), 52);
    for (int i = 0; i < 12; ++i) {
        const QString path = heldFile(QStringLiteral("ripristinato %1.kv2").arg(i, 2, 10, QLatin1Char('0')),
                                      i == 4 ? longest : QStringLiteral("Studio %1").arg(i), {}, nullptr, false,
                                      QDateTime(QDate(2026, 11, 1).addDays(i), QTime(9, 15, 30)),
                                      [this](OrdiniLocal::OrdineLocal &ordine) {
                                          for (int r = 0; r < 2; ++r)
                                              ordine.righeFile << EngineFixture::fileRow(fixture->bytesFile(
                                                  QStringLiteral("matrimonio_%1.jpg").arg(++fileCounter), 100));
                                      });
        QVERIFY(!path.isEmpty());
    }
    for (int i = 0; i < saved; ++i)
        QVERIFY(!saveOrder(1, false, QStringLiteral("Cliente salvato %1").arg(i + 1)).isEmpty());

    answerer->answer(QMessageBox::Ok);
    open();
    // As the program's fitter places it on that screen.
    window->setGeometry(ScreenFit::fittedGeometry(window->geometry(), window->minimumSize(), ScreenFit::assumedFrame,
                                                  available));
    const int height = window->height();
    child<QListWidget>(window, "listWidget")->setCurrentRow(1);
    QVERIFY(answerer->waitForCount(1));
    QTRY_VERIFY(child<QWidget>(window, "frameHeld")->isVisible());
    QVERIFY(settled(window));
    const QString shot = QStringLiteral("gestioneordini-adatta-") + QString::fromLatin1(QTest::currentDataTag())
                             .replace(QLatin1String(", "), QLatin1String("-")).replace(QLatin1Char(' '), QLatin1Char('-'));
    saveShot(window, shot);
    QStringList faults = fitFaults(window, available, height);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));

    // The file of the longest end customer, whose details are the longest.
    heldList(window)->setCurrentRow(4);
    QVERIFY(settled(window));
    faults = fitFaults(window, available, height);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));

    // A file deleted: the lists read again.
    answerer->answer(QStringLiteral("Elimina"));
    answerer->answer(QMessageBox::Ok);
    child<QPushButton>(window, "pushButtonHeldRemove")->click();
    QVERIFY(answerer->waitForCount(3));
    QCOMPARE(heldList(window)->count(), 11);
    QVERIFY(settled(window));
    saveShot(window, shot + QStringLiteral("-dopo"));
    // On a screen of that size (under Xvfb), the window as it lies there.
    if (window->screen()->size().width() == available.width())
        saveScreenShot(window, shot + QStringLiteral("-schermo"));
    faults = fitFaults(window, available, height);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    QCOMPARE(cardNames(window).size(), saved);
    QCOMPARE(answerer->unexpected(), 0);
}

// Held files of different dates in one box, 30 of them: what every file is told alike (why it
// is held, what to do) is said once, each file keeps its own order and date, and the box lies
// within a screen of 1024x768. On "Da Inviare" it sends nowhere else.
void TestGestioneOrdini::heldFilesOfDifferentDatesToldWithTheirAdviceOnce()
{
    const auto record = qScopeGuard([this] { removeRecord(); });
    rebuildRecord();
    constexpr int files = 30;
    for (int i = 0; i < files; ++i) {
        QVERIFY(!heldFile(QStringLiteral("ripristinato %1.kv2").arg(i, 2, 10, QLatin1Char('0')),
                          QStringLiteral("Studio %1").arg(i), {}, nullptr, false,
                          QDateTime(QDate(2026, 10, 1).addDays(i), QTime(9, 0)))
                     .isEmpty());
    }
    bool fits = false;
    answerer->answerWith([&fits](QWidget *w) {
        auto *box = qobject_cast<FileListBox *>(w);
        fits = box && fitsAt1024(box, QStringLiteral("gestioneordini-trattenuti-date-diverse"));
        if (box)
            box->defaultButton()->click();
        else
            w->close();
    });
    open();
    child<QListWidget>(window, "listWidget")->setCurrentRow(1);
    QVERIFY(answerer->waitForCount(1));
    QTRY_VERIFY(!FileListBox::current());
    const ModalAnswerer::Box box = answerer->last();
    QCOMPARE(box.title, QStringLiteral("Ordini trattenuti"));
    QVERIFY(fits);
    QCOMPARE(box.items.size(), files);
    const QString advice = QStringLiteral("Cercalo prima fra gli ordini del laboratorio dal giorno dell'ordine in poi");
    const QString why = QStringLiteral("Non si sa se il laboratorio l'ha già ricevuto");
    QCOMPARE(box.text.count(advice), 1);
    QCOMPARE(box.text.count(why), 1);
    // Where to look is said once, not again in other words.
    QCOMPARE(box.text.count(QStringLiteral("Inviati")), 1);
    for (int i = 0; i < files; ++i) {
        const QString &item = box.items.at(i);
        QVERIFY2(item.startsWith(QStringLiteral("ripristinato %1.kv2: ordine del %2, cliente finale: Studio %3,")
                                     .arg(i, 2, 10, QLatin1Char('0'))
                                     .arg(QDateTime(QDate(2026, 10, 1).addDays(i), QTime(9, 0))
                                              .toString(QStringLiteral("dd/MM/yyyy - hh:mm:ss")))
                                     .arg(i)),
                 qPrintable(item));
        QVERIFY2(!item.contains(advice) && !item.contains(why), qPrintable(item));
    }
    QVERIFY2(!told(box).contains(QStringLiteral("pagina &quot;Da Inviare&quot;"))
                 && !told(box).contains(QStringLiteral("pagina \"Da Inviare\"")),
             qPrintable(told(box)));
    QCOMPARE(answerer->unexpected(), 0);
}

// ---------------------------------------------------------------------------------------
// Sent orders

void TestGestioneOrdini::searchStates_data()
{
    QTest::addColumn<QString>("state"); // text of the combo's item; empty: "(Tutti)"
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QStringList>("listed");

    // The combo in label order without "Non Inviato": Annullato 4, Evaso 7, In Coda 6,
    // In attesa di pagamento 8, In lavorazione 5, Pendente 2, Ricevuto 3.
    QTest::newRow("(Tutti)") << QString() << QStringList{"-1", "4", "7", "6", "8", "5", "2", "3"}
                             << QStringList{"Evaso", "In lavorazione", "Pendente"};
    QTest::newRow("one state") << QStringLiteral("In lavorazione") << QStringList{"5"} << QStringList{"In lavorazione"};
    QTest::newRow("a state of no order") << QStringLiteral("Annullato") << QStringList{"4"} << QStringList();
}

void TestGestioneOrdini::searchStates()
{
    QFETCH(QString, state);
    QFETCH(QStringList, sent);
    QFETCH(QStringList, listed);

    const QDate today = QDate::currentDate();
    QVERIFY(!seed(today, 2, QStringLiteral("Pendente")).isEmpty());
    QVERIFY(!seed(today, 5, QStringLiteral("In lavorazione")).isEmpty());
    QVERIFY(!seed(today, 7, QStringLiteral("Evaso")).isEmpty());
    open();
    auto *combo = child<QComboBox>(window, "comboBoxStato");
    QCOMPARE(combo->itemText(0), QStringLiteral("(Tutti)"));
    if (!state.isEmpty())
        combo->setCurrentText(state);
    QCOMPARE(fixture->lab().requests(QStringLiteral("listaOrdiniIntestazione")).size(), 0); // no search yet
    search(window);

    const QJsonObject request = lastSearch();
    QCOMPARE(texts(request.value(QStringLiteral("stati")).toArray()), sent);
    QCOMPARE(request.value(QStringLiteral("username")).toString(), QStringLiteral("demo"));
    auto *table = child<QTableView>(window, "tableViewOrdiniInviati");
    QStringList shown;
    for (int r = 0; r < table->model()->rowCount(); ++r)
        shown << table->model()->index(r, 4).data().toString();
    shown.sort();
    QCOMPARE(shown, listed);
    QCOMPARE(child<QFrame>(window, "frameOrdiniInviati")->isVisible(), !listed.isEmpty());
    QCOMPARE(child<QFrame>(window, "frameEmptyQueue_2")->isVisible(), listed.isEmpty());
    QVERIFY(!child<QFrame>(window, "frameLoading")->isVisible());
    if (listed.size() == 1)
        QCOMPARE(child<QLabel>(window, "labelOrdiniTrovati")->text(), QStringLiteral("Trovato <b>1</b> ordine"));
    else if (!listed.isEmpty())
        QCOMPARE(child<QLabel>(window, "labelOrdiniTrovati")->text(), QStringLiteral("Trovati <b>%1</b> ordini").arg(listed.size()));
}

void TestGestioneOrdini::searchDatesAndEndCustomer()
{
    QVERIFY(!seed(QDate(2026, 1, 10), 2, QStringLiteral("Città di Castello")).isEmpty());
    QVERIFY(!seed(QDate(2026, 1, 11), 2, QStringLiteral("Roma")).isEmpty());
    QVERIFY(!seed(QDate(2026, 2, 10), 2, QStringLiteral("Città fuori periodo")).isEmpty());
    open();
    child<QDateEdit>(window, "dateEditOrdiniInviatiDa")->setDate(QDate(2026, 1, 1));
    child<QDateEdit>(window, "dateEditOrdiniInviatiA")->setDate(QDate(2026, 1, 31));
    auto *keywords = child<QLineEdit>(window, "lineEditOrdiniInviatiSearchKeywords");
    keywords->setText(QStringLiteral("Città"));
    child<QListWidget>(window, "listWidget")->setCurrentRow(2);
    QTest::keyClick(keywords, Qt::Key_Return);

    QJsonObject request = lastSearch();
    QCOMPARE(request.value(QStringLiteral("dataDa")).toString(), QStringLiteral("2026-01-01"));
    QCOMPARE(request.value(QStringLiteral("dataA")).toString(), QStringLiteral("2026-01-31"));
    QCOMPARE(request.value(QStringLiteral("endUser")).toString(), QStringLiteral("Città"));
    QCOMPARE(request.value(QStringLiteral("cliente")).toString(), QString());
    auto *table = child<QTableView>(window, "tableViewOrdiniInviati");
    QCOMPARE(table->model()->rowCount(), 1);
    QCOMPARE(table->model()->index(0, 4).data().toString(), QStringLiteral("Città di Castello"));

    // Reversed dates go out as they are; changing them searches nothing by itself.
    child<QDateEdit>(window, "dateEditOrdiniInviatiDa")->setDate(QDate(2026, 3, 5));
    child<QDateEdit>(window, "dateEditOrdiniInviatiA")->setDate(QDate(2026, 2, 1));
    child<QComboBox>(window, "comboBoxStato")->setCurrentIndex(2);
    QCOMPARE(fixture->lab().requests(QStringLiteral("listaOrdiniIntestazione")).size(), 1);
    child<QPushButton>(window, "pushButtonCerca")->click();
    request = lastSearch();
    QCOMPARE(request.value(QStringLiteral("dataDa")).toString(), QStringLiteral("2026-03-05"));
    QCOMPARE(request.value(QStringLiteral("dataA")).toString(), QStringLiteral("2026-02-01"));
    QCOMPARE(table->model()->rowCount(), 0);
    QVERIFY(child<QFrame>(window, "frameEmptyQueue_2")->isVisible());
}

// The laboratory answers one order with the zero date its database writes for a date never
// set, or with a date the program cannot read: every order is listed, that one with an empty
// cell for that date.
void TestGestioneOrdini::searchListsAnOrderWithoutADate_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    const QString zero = QStringLiteral("0000-00-00T00:00:00");
    QTest::newRow("date of the order") << QStringLiteral("data") << 1 << zero;
    QTest::newRow("date of the last change") << QStringLiteral("data_ultima_modifica") << 6 << zero;
    QTest::newRow("unreadable date of the last change")
        << QStringLiteral("data_ultima_modifica") << 6 << QStringLiteral("2012-05");
}

void TestGestioneOrdini::searchListsAnOrderWithoutADate()
{
    QFETCH(QString, field);
    QFETCH(int, column);
    QFETCH(QString, text);

    const QDate today = QDate::currentDate();
    QVERIFY(!seed(today, 2, QStringLiteral("Prima")).isEmpty());
    QVERIFY(!fixture->lab()
                 .seedOrder({{QStringLiteral("data"), today.toString(QStringLiteral("yyyy-MM-dd 12:00"))},
                             {QStringLiteral("cliente_finale"), QStringLiteral("Senza data")},
                             {QStringLiteral("wireDates"), QJsonObject{{field, text}}}})
                 .isEmpty());
    QVERIFY(!seed(today, 2, QStringLiteral("Ultima")).isEmpty());
    open();
    search(window);

    QCOMPARE(answerer->count(), 0);
    QVERIFY(child<QFrame>(window, "frameOrdiniInviati")->isVisible());
    QCOMPARE(child<QLabel>(window, "labelOrdiniTrovati")->text(), QStringLiteral("Trovati <b>3</b> ordini"));
    const QAbstractItemModel *model = child<QTableView>(window, "tableViewOrdiniInviati")->model();
    QCOMPARE(model->rowCount(), 3);
    QStringList shown;
    for (int r = 0; r < model->rowCount(); ++r) {
        const QString clienteFinale = model->index(r, 4).data().toString();
        shown << clienteFinale;
        const bool withoutDate = clienteFinale == QStringLiteral("Senza data");
        for (int c : {1, 6}) {
            const QVariant date = model->index(r, c).data();
            if (withoutDate && c == column) {
                QVERIFY2(!date.isValid(), qPrintable(date.toString()));
            } else {
                QCOMPARE(date.toDate(), today);
            }
        }
    }
    shown.sort();
    QCOMPARE(shown, QStringList({QStringLiteral("Prima"), QStringLiteral("Senza data"), QStringLiteral("Ultima")}));
    QTest::qWait(100);
    screenshot(window, QStringLiteral("gestioneordini-senzadata-") + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
}

void TestGestioneOrdini::searchFaultThenList()
{
    QVERIFY(!seed(QDate::currentDate(), 2, QStringLiteral("Rossi")).isEmpty());
    QVERIFY(fixture->lab().injectFault(QStringLiteral("listaOrdiniIntestazione"), QStringLiteral("Archivio non disponibile")));
    open();
    answerer->answer(QMessageBox::Ok);
    search(window);
    QCOMPARE(answerer->count(), 1);
    QCOMPARE(answerer->last().title, QStringLiteral("Errore"));
    QCOMPARE(answerer->last().text, QStringLiteral("Impossibile ottenere la lista degli ordini!\r\n\r\nArchivio non disponibile"));
    QVERIFY(child<QFrame>(window, "frameEmptyQueue_2")->isVisible());
    QVERIFY(!child<QFrame>(window, "frameOrdiniInviati")->isVisible());
    QVERIFY(!child<QFrame>(window, "frameLoading")->isVisible());
    QVERIFY(!QApplication::overrideCursor());

    child<QPushButton>(window, "pushButtonCerca")->click();
    QCOMPARE(answerer->count(), 1);
    QCOMPARE(child<QTableView>(window, "tableViewOrdiniInviati")->model()->rowCount(), 1);
    QVERIFY(child<QFrame>(window, "frameOrdiniInviati")->isVisible());
}

void TestGestioneOrdini::searchRefusedPort()
{
    open();
    // A port nobody listens on: set right before the call, from the program's endpoint.
    KorvexGlobals::WsEndpoint = QStringLiteral("http://127.0.0.1:9/");
    answerer->answer(QMessageBox::Ok);
    // Refused at once, not after the tests' 60 s time-out: a bound a busy machine stays well
    // under.
    QElapsedTimer timer;
    timer.start();
    search(window);
    QVERIFY2(timer.elapsed() < 30000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(answerer->count(), 1);
    QVERIFY(answerer->last().text.startsWith(QStringLiteral("Impossibile ottenere la lista degli ordini!")));
    QVERIFY(child<QFrame>(window, "frameEmptyQueue_2")->isVisible());
}

void TestGestioneOrdini::pageSwitchEmptiesTheList()
{
    QVERIFY(!seed(QDate::currentDate(), 2, QStringLiteral("Rossi")).isEmpty());
    open();
    search(window);
    auto *table = child<QTableView>(window, "tableViewOrdiniInviati");
    QCOMPARE(table->model()->rowCount(), 1);
    auto *pages = child<QListWidget>(window, "listWidget");
    pages->setCurrentRow(1);
    pages->setCurrentRow(2);
    QCOMPARE(table->model()->rowCount(), 0);
    QVERIFY(child<QFrame>(window, "frameWaithForUser")->isVisible());
    QVERIFY(!child<QFrame>(window, "frameOrdiniInviati")->isVisible());
    QVERIFY(!child<QLabel>(window, "labelOrdiniTrovati")->isVisible());
}

void TestGestioneOrdini::detailsAfterSorting_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("order");
    QTest::addColumn<QString>("first"); // end customer of the first row

    // Totals 9.5, 120, 30; dates 3, 1, 2 days ago: as texts both would sort otherwise.
    QTest::newRow("Totale, descending") << 7 << int(Qt::DescendingOrder) << "Cento";
    QTest::newRow("Totale, ascending") << 7 << int(Qt::AscendingOrder) << "Nove";
    QTest::newRow("Data, ascending") << 1 << int(Qt::AscendingOrder) << "Nove";
    QTest::newRow("Data, descending") << 1 << int(Qt::DescendingOrder) << "Cento";
}

void TestGestioneOrdini::detailsAfterSorting()
{
    QFETCH(int, column);
    QFETCH(int, order);
    QFETCH(QString, first);

    const QDate today = QDate::currentDate();
    QMap<QString, int> numbers;
    for (const auto &o : {std::make_tuple("Nove", 3, 9.5), std::make_tuple("Cento", 0, 120.0),
                          std::make_tuple("Trenta", 1, 30.0)}) {
        const QString name = QString::fromLatin1(std::get<0>(o));
        QVERIFY(!seed(today.addDays(-std::get<1>(o)), 3, name, std::get<2>(o)).isEmpty());
    }
    const QJsonArray orders = fixture->lab().status().value(QStringLiteral("data")).toObject().value(QStringLiteral("orders")).toArray();
    for (const QJsonValue &v : orders)
        numbers[v.toObject().value(QStringLiteral("cliente_finale")).toString()] = v.toObject().value(QStringLiteral("numero")).toInt();

    open();
    child<QDateEdit>(window, "dateEditOrdiniInviatiDa")->setDate(today.addDays(-5));
    search(window);
    auto *table = child<QTableView>(window, "tableViewOrdiniInviati");
    QCOMPARE(table->model()->rowCount(), 3);
    table->sortByColumn(column, Qt::SortOrder(order));
    QCOMPARE(table->model()->index(0, 4).data().toString(), first);

    QString title;
    int rows = -1;
    answerer->answerWith([&](QWidget *box) {
        title = box->windowTitle();
        rows = box->findChild<QTableView *>(QStringLiteral("tableViewRighe"))->model()->rowCount();
        screenshot(box, QStringLiteral("ordinedetails"));
        static_cast<QDialog *>(box)->reject();
    });
    const QRect cell = table->visualRect(table->model()->index(0, 0));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    QTRY_COMPARE(answerer->count(), 1);
    QCOMPARE(title, QStringLiteral("Dettaglio ordine n° %1").arg(numbers.value(first)));
    QCOMPARE(rows, 0);
    QVERIFY(table->hasFocus() || !window->isActiveWindow());
}

void TestGestioneOrdini::detailsOfOtherButtonOrMissingOrder()
{
    const QString id = fixture->lab().seedOrder(
        {{QStringLiteral("stato"), 2},
         {QStringLiteral("cliente_finale"), QStringLiteral("Rossi")},
         {QStringLiteral("rows"), QJsonArray{QJsonObject{{QStringLiteral("tipo_riga"), 1},
                                                         {QStringLiteral("nome_file"), QStringLiteral("a.pdf")},
                                                         {QStringLiteral("dimensione"), 1234}}}}});
    QVERIFY(!id.isEmpty());
    open();
    search(window);
    auto *table = child<QTableView>(window, "tableViewOrdiniInviati");
    const QRect cell = table->visualRect(table->model()->index(0, 0));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());

    QTest::mouseDClick(table->viewport(), Qt::RightButton, {}, cell.center());
    QTest::qWait(100);
    QCOMPARE(answerer->count(), 0);

    // From the context menu, with its rows loaded.
    int rows = -1;
    answerer->answerWith([&](QWidget *box) {
        rows = box->findChild<QTableView *>(QStringLiteral("tableViewRighe"))->model()->rowCount();
        static_cast<QDialog *>(box)->reject();
    });
    window->findChild<QAction *>(QStringLiteral("actionOrdiniInviatiDettaglio"))->trigger();
    QTRY_COMPARE(answerer->count(), 1);
    QCOMPARE(rows, 1);

    QVERIFY(fixture->lab().deleteOrder(id));
    answerer->answer(QMessageBox::Ok);
    window->findChild<QAction *>(QStringLiteral("actionOrdiniInviatiDettaglio"))->trigger();
    QTRY_COMPARE(answerer->count(), 2);
    QCOMPARE(answerer->last().className, QStringLiteral("QMessageBox"));
    QCOMPARE(answerer->last().title, QStringLiteral("I Tuoi Ordini"));
    QVERIFY2(answerer->last().text.contains(QStringLiteral("non è stato trovato")), qPrintable(answerer->last().text));

    // A fault of the service while loading.
    QVERIFY(fixture->lab().injectFault(QStringLiteral("listaOrdini"), QStringLiteral("Servizio sospeso")));
    answerer->answer(QMessageBox::Ok);
    window->findChild<QAction *>(QStringLiteral("actionOrdiniInviatiDettaglio"))->trigger();
    QTRY_COMPARE(answerer->count(), 3);
    QCOMPARE(answerer->last().text, QStringLiteral("Impossibile caricare le informazioni dell'ordine:\r\nServizio sospeso"));
    QVERIFY(!QApplication::overrideCursor());
}

void TestGestioneOrdini::screenshots()
{
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    const QString queued = saveOrder(1, true, QStringLiteral("In coda"));
    OrdiniLocal::OrdineLocal q;
    QVERIFY(loadOrder(queued, q));
    QVERIFY(queue->append(q));
    QVERIFY(!saveOrder(1, false, QStringLiteral("Mario Rossi"), QStringLiteral("Consegna in sede")).isEmpty());
    QVERIFY(!saveOrder(1, false, QStringLiteral("Studio Bianchi")).isEmpty());
    QVERIFY(!seed(QDate::currentDate(), 5, QStringLiteral("Foto Verdi"), 42.5).isEmpty());
    QVERIFY(!seed(QDate::currentDate(), 7, QStringLiteral("Città di Castello"), 12.345).isEmpty());
    open();
    auto *pages = child<QListWidget>(window, "listWidget");
    QCOMPARE(pages->currentRow(), 0);
    QTest::qWait(100);
    screenshot(window, QStringLiteral("gestioneordini-coda"));
    pages->setCurrentRow(1);
    QCOMPARE(cardNames(window).size(), 2);
    QTest::qWait(100);
    screenshot(window, QStringLiteral("gestioneordini-dainviare"));
    pages->setCurrentRow(2);
    QTest::qWait(100);
    screenshot(window, QStringLiteral("gestioneordini-cerca"));
    child<QPushButton>(window, "pushButtonCerca")->click();
    QCOMPARE(child<QTableView>(window, "tableViewOrdiniInviati")->model()->rowCount(), 2);
    QTest::qWait(100);
    screenshot(window, QStringLiteral("gestioneordini-inviati"));
}

// The longest lists a customer can have on "Da Inviare": ten held files, some with a mark to
// ask the laboratory about, and many saved orders, some the laboratory may hold; the questions
// of their decisions, the details of a marked order and its card in the queue.
// The held files of rows split off an order as the customer sees them: one this version wrote
// and one of the release before, each selected, the older one asked about.
void TestGestioneOrdini::heldSplitOffScreenshots()
{
    const auto record = qScopeGuard([this] { removeRecord(); });
    const QString size = QStringLiteral("%1x%2").arg(QGuiApplication::primaryScreen()->size().width())
                             .arg(QGuiApplication::primaryScreen()->size().height());
    const QString shot = QStringLiteral("gestioneordini-%1-") + size;
    const QString cliente = QStringLiteral("Studio Fotografico Rossi & Figli");
    const EngineFixture::LabOrder there = sentThroughTheQueue(cliente);
    QVERIFY(!there.id.isEmpty());
    rebuildRecord();
    const QString note = QString::fromUtf8("File e stampe aggiunti all'ordine n° %1 dopo il suo invio - Album del "
                                           "matrimonio Verdi - Neri, consegna entro venerdì")
                             .arg(there.numero);
    for (const bool older : {false, true}) {
        QVERIFY(!heldSplitOff(there, cliente, note, QDateTime(QDate(2026, 12, older ? 13 : 10), QTime(9, 15, 30)),
                              older, 5)
                     .isEmpty());
    }
    openOnHeldFiles(2);
    for (int row = 0; row < 2; ++row) {
        heldList(window)->setCurrentRow(row);
        const bool older = child<QLabel>(window, "labelHeldReason")->text().contains(QStringLiteral("dal giorno dell'ordine"));
        QTest::qWait(100);
        const QString name = older ? QStringLiteral("aggiunti-precedente") : QStringLiteral("aggiunti");
        saveScreenShot(window, shot.arg(name));
        // What the pane scrolls over, whole.
        saveShot(child<QLabel>(window, "labelHeldReason"), shot.arg(name + QStringLiteral("-testo")));
        if (older) {
            child<QPushButton>(window, "pushButtonHeldCheck")->click();
            QTRY_VERIFY_WITH_TIMEOUT(!child<QProgressBar>(window, "progressBarHeldCheck")->isVisible(), 30000);
            QTest::qWait(100);
            saveScreenShot(window, shot.arg(name + QStringLiteral("-verifica")));
            saveShot(child<QLabel>(window, "labelHeldResult"), shot.arg(name + QStringLiteral("-verifica-testo")));
        }
    }
    QCOMPARE(answerer->unexpected(), 0);
}

void TestGestioneOrdini::heldAndMarkedScreenshots()
{
    const auto record = qScopeGuard([this] { removeRecord(); });
    const QString size = QStringLiteral("%1x%2").arg(QGuiApplication::primaryScreen()->size().width())
                             .arg(QGuiApplication::primaryScreen()->size().height());
    const QString shot = QStringLiteral("gestioneordini-%1-") + size;
    const QStringList clienti{QStringLiteral("Studio Fotografico Rossi & Figli"), QStringLiteral("Bianchi"),
                              QStringLiteral("Matrimonio Verdi - Neri"), QStringLiteral("Scuola Primaria Dante Alighieri"),
                              QStringLiteral("Comune di Castelnuovo"), QStringLiteral("Foto Ottica Gialli"),
                              QStringLiteral("Associazione Sportiva Dilettantistica"), QStringLiteral("Anna"),
                              QStringLiteral("Parrocchia San Giovanni Battista"), QStringLiteral("Ferri")};
    rebuildRecord();
    constexpr int heldFiles = 14;
    QString copied;
    for (int i = 0; i < heldFiles - 1; ++i) {
        const QString path = heldFile(QStringLiteral("%1 - Copia.kv2"), clienti.at(i % clienti.size()),
                                      i % 3 == 0 ? QStringList{QStringLiteral("F-mai-registrato")} : QStringList(),
                                      nullptr, false,
                                      QDateTime(QDate(2026, 12, 10).addDays(-((i * 5) % heldFiles)), QTime(9, 15, 30)));
        QVERIFY(!path.isEmpty());
        if (i == 8)
            copied = path;
    }
    // Two copies of one order, its end customer a long one.
    QVERIFY(QFile::copy(copied, QString(copied).replace(QStringLiteral(" - Copia.kv2"), QStringLiteral(" - Copia (2).kv2"))));
    for (int i = 0; i < 12; ++i) {
        const QString cliente = QStringLiteral("Cliente salvato %1").arg(i + 1);
        if (i % 4 == 1)
            QVERIFY(!markedOrder(false, cliente, QDateTime(QDate(2026, 12, 12), QTime(10, 30))).isEmpty());
        else
            QVERIFY(!saveOrder(1, false, cliente).isEmpty());
    }
    const QString queuedUuid = markedOrder(true, QStringLiteral("In coda segnato"), QDateTime(QDate(2026, 12, 12), QTime(10, 30)));
    OrdiniLocal::OrdineLocal queued;
    QVERIFY(loadOrder(queuedUuid, queued));
    QVERIFY(KorvexGlobals::ordineUpload->append(queued));

    open();
    QTest::qWait(100);
    saveScreenShot(window, shot.arg(QStringLiteral("coda-segnato")));
    auto *queuePage = window->findChild<OrdineUploadDialog *>();
    OrdineUploadItemWidget *queueCard = queuePage->findChild<OrdineUploadItemWidget *>();
    QVERIFY(queueCard);
    answerer->answerWith([shot](QWidget *box) {
        saveScreenShot(box, shot.arg(QStringLiteral("annulla-segnato")));
        box->close();
    });
    child<QToolButton>(queueCard, "toolButtonAnnulla")->click();
    QVERIFY(answerer->waitForCount(1));

    answerer->answerWith([shot](QWidget *box) {
        saveScreenShot(box, shot.arg(QStringLiteral("box-trattenuti")));
        box->close();
    });
    child<QListWidget>(window, "listWidget")->setCurrentRow(1);
    QVERIFY(answerer->waitForCount(2));
    QCOMPARE(heldList(window)->count(), heldFiles);
    QCOMPARE(cardNames(window).size(), 12);
    QTest::qWait(100);
    saveScreenShot(window, shot.arg(QStringLiteral("dainviare-trattenuti")));

    // A file with a mark, asked about.
    for (int row = 0; row < heldList(window)->count() && !child<QPushButton>(window, "pushButtonHeldCheck")->isEnabled(); ++row)
        heldList(window)->setCurrentRow(row);
    QVERIFY(child<QPushButton>(window, "pushButtonHeldCheck")->isEnabled());
    child<QPushButton>(window, "pushButtonHeldCheck")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!child<QProgressBar>(window, "progressBarHeldCheck")->isVisible(), 30000);
    QTest::qWait(100);
    saveScreenShot(window, shot.arg(QStringLiteral("dainviare-verifica")));

    const auto shotThen = [shot](const QString &name, const QString &button) {
        return [shot, name, button](QWidget *box) {
            saveScreenShot(box, shot.arg(name));
            if (QAbstractButton *b = buttonNamed(static_cast<QMessageBox *>(box), button))
                b->click();
            else
                box->close();
        };
    };
    answerer->answerWith(shotThen(QStringLiteral("invia-trattenuto"), QStringLiteral("Non inviare")));
    child<QPushButton>(window, "pushButtonHeldSend")->click();
    QVERIFY(answerer->waitForCount(3));
    answerer->answerWith(shotThen(QStringLiteral("elimina-trattenuto"), QStringLiteral("Non eliminare")));
    child<QPushButton>(window, "pushButtonHeldRemove")->click();
    QVERIFY(answerer->waitForCount(4));

    OrdineUploadItemWidget *marked = cardOf(window, QStringLiteral("Cliente salvato 2"));
    QVERIFY(marked);
    auto *list = child<QListWidget>(window, "listWidgetOrdiniUpload");
    list->scrollToItem(itemOf(window, QStringLiteral("Cliente salvato 2")));
    QTest::qWait(100);
    saveScreenShot(window, shot.arg(QStringLiteral("dainviare-segnato")));
    answerer->answerWith([shot](QWidget *box) {
        QTest::qWait(50);
        saveScreenShot(box, shot.arg(QStringLiteral("dettagli-segnato")));
        box->close();
    });
    marked->showDetails();
    QVERIFY(answerer->waitForCount(5));
    answerer->answerWith(shotThen(QStringLiteral("invia-segnato"), QStringLiteral("Invia di nuovo")));
    answerer->answerWith(shotThen(QStringLiteral("invia-di-nuovo"), QStringLiteral("Non inviare")));
    child<QToolButton>(marked, "toolButtonUpload")->click();
    QVERIFY(answerer->waitForCount(7));
    answerer->answerWith(shotThen(QStringLiteral("rimuovi-segnato"), QStringLiteral("No")));
    child<QToolButton>(cardOf(window, QStringLiteral("Cliente salvato 2")), "toolButtonRemove")->click();
    QVERIFY(answerer->waitForCount(8));
    QCOMPARE(fixture->lab().requests(QStringLiteral("inserisciOrdine")).size(), 0);

    // A held file sent: the box says where the order is followed, the page stays as it was.
    heldList(window)->setCurrentRow(0);
    answerer->answer(QStringLiteral("Invia"));
    answerer->answerWith(shotThen(QStringLiteral("inviato-trattenuto"), QStringLiteral("OK")));
    child<QPushButton>(window, "pushButtonHeldSend")->click();
    QVERIFY(answerer->waitForCount(10));
    QCOMPARE(child<QListWidget>(window, "listWidget")->currentRow(), 1);
    QCOMPARE(heldList(window)->count(), heldFiles - 1);
    QTest::qWait(100);
    saveScreenShot(window, shot.arg(QStringLiteral("dainviare-dopo-invio-trattenuto")));
}

QTEST_MAIN(TestGestioneOrdini)
#include "tst_gestioneordini.moc"
