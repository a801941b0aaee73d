// The main window: its look at start, articles and banner, the local database command,
// login and logout, the upload strip and its boxes, the payment page after a sent queue, order
// files that the queue cannot read or could not remove.

#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QPointer>
#include <QLineEdit>
#include <QSettings>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QTcpServer>
#include <QTimer>
#include <QCheckBox>
#include <QTest>
#include <QToolButton>

#include <memory>

#include "articoloinviofilecomposer.h"
#include "articolostampafotograficacomposer.h"
#include "articolowidget.h"
#include "gestioneordini.h"
#include "damagedrecord.h"
#include "filelistbox.h"
#include "guifixture.h"
#include "heldrecord.h"
#include "korvexglobals.h"
#include "labsimulator.h"
#include "logindialog.h"
#include "loginsupport.h"
#include "mainwindow.h"
#include "missingfilesbox.h"
#include "modalanswerer.h"
#include "ordineupload.h"
#include "ordineuploaddialog.h"
#include "ordineuploaditemwidget.h"
#include "ordinefile.h"
#include "paymentpage.h"
#include "screenfit.h"
#include "sentorders.h"
#include "shots.h"
#include "startup.h"
#include "undeletablequeue.h"
#include "utente.h"

// Takes the URLs that the program hands to the desktop.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls.append(url); }
};

namespace {

constexpr qint64 GiB = qint64(1) << 30;

QToolButton *button(QWidget *window, const char *name)
{
    return window->findChild<QToolButton *>(QString::fromLatin1(name));
}

// The laboratory's orders (id, number) whose rows name any of fileIds, read from its state.
QList<QPair<QString, int>> labOrdersNaming(const QJsonObject &status, const QStringList &fileIds)
{
    const QJsonObject data = status.value(QStringLiteral("data")).toObject();
    QSet<QString> orderIds;
    for (const QJsonValue &row : data.value(QStringLiteral("rows")).toArray()) {
        if (fileIds.contains(row.toObject().value(QStringLiteral("id_file")).toString()))
            orderIds.insert(row.toObject().value(QStringLiteral("id_ordine")).toString());
    }
    QList<QPair<QString, int>> orders;
    for (const QJsonValue &order : data.value(QStringLiteral("orders")).toArray()) {
        const QString id = order.toObject().value(QStringLiteral("id")).toString();
        if (orderIds.contains(id))
            orders.append({id, order.toObject().value(QStringLiteral("numero")).toInt()});
    }
    return orders;
}

QList<int> articleIds(QWidget *window)
{
    auto *list = window->findChild<QListWidget *>("listWidgetArticoli");
    QList<int> ids;
    for (int i = 0; i < list->count(); ++i)
        ids.append(static_cast<ArticoloWidget *>(list->itemWidget(list->item(i)))->id());
    return ids;
}

// Types the file name into the file dialog and accepts it, as the customer would.
void chooseFile(QFileDialog *dialog, const QString &path)
{
    dialog->findChild<QLineEdit *>("fileNameEdit")->setText(path);
    static_cast<QDialog *>(dialog)->accept();
}

// A local database of the main window's own tables, as a catalogue file may hold them.
void writeDatabase(const QString &path, const QList<QStringList> &articles, const QStringList &banners)
{
    QFile::remove(path);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "fixture");
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec("CREATE TABLE config (chiave TEXT, valore TEXT)"));
        QVERIFY(q.exec("INSERT INTO config VALUES ('wsendpoint', 'http://127.0.0.1:9/'), ('dbVersion', '3')"));
        QVERIFY(q.exec("CREATE TABLE articoli (id INT, immagine BLOB, titolo TEXT, descrizione TEXT, "
                       "abilitato BOOLEAN, posizione INT)"));
        for (const QStringList &a : articles) { // id, abilitato, posizione
            q.prepare("INSERT INTO articoli VALUES (?, ?, ?, 'descrizione', ?, ?)");
            q.addBindValue(a.at(0).toInt());
            q.addBindValue(QByteArray("not an image"), QSql::In | QSql::Binary);
            q.addBindValue(QStringLiteral("Articolo ") + a.at(0));
            q.addBindValue(a.at(1).toInt());
            q.addBindValue(a.at(2).toInt());
            QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        }
        QVERIFY(q.exec("CREATE TABLE layout (component TEXT, image BLOB, string TEXT)"));
        for (const QString &url : banners) {
            q.prepare("INSERT INTO layout VALUES ('banner', ?, ?)");
            QPixmap image(64, 8);
            image.fill(Qt::darkBlue);
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            q.addBindValue(bytes, QSql::In | QSql::Binary);
            q.addBindValue(url);
            QVERIFY(q.exec());
        }
        QVERIFY(q.exec("INSERT INTO layout VALUES ('altro', NULL, 'http://127.0.0.1/altro')"));
    }
    QSqlDatabase::removeDatabase("fixture");
}

// Gives a queued order its place in the sending order (0 first).
void setSendingPlace(const QString &uuid, int place)
{
    OrdiniLocal store;
    QFile file(KorvexGlobals::ordersQueuePath() + QLatin1Char('/') + uuid + QStringLiteral(".kv2"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    OrdiniLocal::OrdineLocal ordine = store.FromXML(QString::fromUtf8(file.readAll()));
    file.close();
    QCOMPARE(ordine.Uuid, uuid);
    ordine.Priorita = place;
    QVERIFY(store.SaveXML(ordine));
}

// Clicks OK on a box: a message box, or a box of the program's own (FileListBox).
void clickOk(QWidget *box)
{
    if (auto *message = qobject_cast<QMessageBox *>(box))
        message->button(QMessageBox::Ok)->click();
    else
        box->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
}

// How many boxes are up: message boxes and boxes of the program's own.
int boxesUp()
{
    int up = 0;
    for (QWidget *top : QApplication::topLevelWidgets())
        up += top->isVisible() && (qobject_cast<FileListBox *>(top) || qobject_cast<QMessageBox *>(top));
    return up;
}

// Answers a message box with OK, after its picture (named after its title) when pictures are
// asked for.
ModalAnswerer::Action okWithShot()
{
    return [](QWidget *box) {
        const QString name = box->windowTitle().replace(QLatin1Char(' '), QLatin1Char('-'));
        // Two boxes may be up at once: the box alone too.
        saveScreenShot(box, name);
        saveShot(box, name + QStringLiteral("-box"));
        clickOk(box);
    };
}

// The record of the orders sent as a rebuild from a damaged one leaves it, one order in it: it
// cannot say for good which of the others went. False, with *error, when it was not written.
bool rebuiltRecord(QString *error)
{
    SentOrders::Entry entry;
    entry.uuid = QStringLiteral("{00000000-0000-4000-8000-0000000000d0}");
    return SentOrders::add(entry, error) && markSentOrdersRebuilt(SentOrders::path(), error);
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startsHiddenBehindTheLoginDialog();
    void articlesAndBanner();
    void createsALocalDatabase();
    void refusesTheProgramsOwnDatabase();
    void silentLoginWithRememberedCredentials();
    void rememberedUserWithoutPasswordAsksForLogin();
    void startupLoginThatFailsFillsTheDialog_data();
    void startupLoginThatFailsFillsTheDialog();
    void startupLoginWaitShowsAndCancels_data();
    void startupLoginWaitShowsAndCancels();
    void loginThroughTheDialog();
    void logoutAsksAndForgets();
    void uploadStripFollowsTheQueue();
    void uploadErrorShowsTheMessageAsText_data();
    void uploadErrorShowsTheMessageAsText();
    void missingFilesBox();
    void missingFilesBoxGoesWithItsOrder_data();
    void missingFilesBoxGoesWithItsOrder();
    void changesNotSentAreToldOncePerOrder();
    void outcomesOfTheQueueAreTold_data();
    void outcomesOfTheQueueAreTold();
    void boxesOfARunOneAtATime();
    void sendErrorWaitsForTheOutcomeOfALookup();
    void boxesOfTheSendWaitForTheBoxShown_data();
    void boxesOfTheSendWaitForTheBoxShown();
    void outcomesOfTheLookupAreTrueToTheLaboratory_data();
    void outcomesOfTheLookupAreTrueToTheLaboratory();
    void changesNotSentNameWhatDidNotReachTheLaboratory_data();
    void changesNotSentNameWhatDidNotReachTheLaboratory();
    void paymentPageAfterTheQueueWasSent_data();
    void paymentPageAfterTheQueueWasSent();
    void paymentPageUrlIsEncoded();
    void paymentPageThatCannotOpenIsShownAsText();
    void queueWindowSendsThreeOrders();
    void cancellingTheLastOrderOpensNoPaymentPage();
    void logoutWhileSendingStopsTheWorker();
    void doubleClickOnLoginOpensOneDialog();
    void photoPrintArticleOpensItsComposer();
    void queueWindowEditsInTheComposerOfTheOrdersKind_data();
    void queueWindowEditsInTheComposerOfTheOrdersKind();
    // The order manager.
    void ordersButtonOpensTheOrderManager();
    void stopShowsTheStripStoppingUntilTheWorkerEnds();
    void noPaymentPageForARunThatSentNothing();
    void paymentPageForARunThatRestartedItself();
    void paymentPageForAnOrderWhoseAnswerWasLost();
    void paymentPageAfterOrdersWithMissingFilesWereCancelled_data();
    void paymentPageAfterOrdersWithMissingFilesWereCancelled();
    void unreadableQueuedOrdersToldOncePerFile();
    void sentOrderWhoseFileStaysToldOnce();
    void copiesOfSentOrdersAndHeldFilesToldUnderTheirOwnHeadings();
    void sentOrderTheRecordCannotTakeToldOnce();
    void heldFilesToldOnceAcrossRestartsAndAgainWhenChanged();
    void heldFilesOfDifferentDatesShareTheirAdviceOnce();
    void heldOrderSentFromTheOrderManagerToldOnceSent();
    void damagedRecordThatCannotBeReplacedToldOnceInARun();
    void rebuiltRecordToldFirstThenItsFilesOneBoxAtATime();

private:
    // Builds the main window; its login request then runs. answer handles the login dialog
    // when one shows (null: none may show).
    MainWindow *open(const std::function<void(LoginDialog *)> &answer = nullptr);
    void waitForLogin();
    void closeWindow();
    // Starts the queue from the strip; its run ends with the error box, answered, and the queue
    // stops. False when it does not.
    bool startQueueToItsError();

    std::unique_ptr<GuiFixture> fixture;
    std::unique_ptr<LabSimulator> sim;
    std::unique_ptr<ModalAnswerer> answerer;
    std::unique_ptr<UrlCatcher> urls;
    MainWindow *window = nullptr;
};

void TestMainWindow::initTestCase()
{
    Q_INIT_RESOURCE(application);
    fixture = std::make_unique<GuiFixture>();
    sim = std::make_unique<LabSimulator>();
    QVERIFY2(sim->start(), qPrintable(sim->errorString()));
    urls = std::make_unique<UrlCatcher>();
    QDesktopServices::setUrlHandler("http", urls.get(), "open");
}

void TestMainWindow::init()
{
    fixture->reset();
    QVERIFY(sim->resetKnobs());
    fixture->storeSettings(sim->baseUrl());
    urls->urls.clear();
    answerer = std::make_unique<ModalAnswerer>();
    answerer->watchDialogs("LoginDialog");
}

void TestMainWindow::cleanup()
{
    // The answers and openers not used yet capture the finished test function's locals: they
    // go before anything below runs the event loop.
    if (answerer)
        answerer->forgetAnswers();
    closeWindow();
    answerer.reset();
    fixture->reset();
}

void TestMainWindow::closeWindow()
{
    if (!window)
        return;
    window->close();
    Startup::shutdownUploadQueue();
    delete window;
    window = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (qobject_cast<LoginDialog *>(w))
            delete w;
    }
}

MainWindow *TestMainWindow::open(const std::function<void(LoginDialog *)> &answer)
{
    if (answer)
        answerer->answerWith([answer](QWidget *box) { answer(static_cast<LoginDialog *>(box)); });
    leaveTheLoginWait(*answerer);
    window = new MainWindow;
    window->show();
    waitForLogin();
    return window;
}

void TestMainWindow::waitForLogin()
{
    // The login request runs from a timer after construction: a silent login, or the dialog
    // (answered, or counted as unexpected). Done once either has happened.
    const int boxes = answerer->count();
    QTRY_VERIFY_WITH_TIMEOUT((KorvexGlobals::utente || answerer->count() > boxes) && window->isVisible()
                                 && answerer->pending() == 0,
                             60000);
}

bool TestMainWindow::startQueueToItsError()
{
    const int boxes = answerer->count();
    answerer->answer(QMessageBox::Ok);
    QTest::mouseClick(button(window, "toolButtonUploadsStart"), Qt::LeftButton);
    if (!answerer->waitForCount(boxes + 1, 60000) || answerer->last().title != QStringLiteral("Errore invio ordine"))
        return false;
    return QTest::qWaitFor([] { return !KorvexGlobals::ordineUpload->processingUploads() && !FileListBox::current(); },
                           60000);
}

void TestMainWindow::startsHiddenBehindTheLoginDialog()
{
    bool mainHidden = false;
    open([&](LoginDialog *dialog) {
        mainHidden = window->isHidden();
        dialog->reject();
    });
    QCOMPARE(answerer->count(), 1);
    QVERIFY(mainHidden);
    QVERIFY(window->isVisible());
    QVERIFY(!KorvexGlobals::utente);

    QCOMPARE(window->windowTitle(), QStringLiteral("Korvex2"));
    QVERIFY(button(window, "toolButtonLogin")->isVisible());
    QVERIFY(button(window, "toolButtonLogout")->isHidden());
    QCOMPARE(button(window, "toolButtonLogout")->text(), QStringLiteral("Username"));
    QVERIFY(button(window, "toolButtonCreaDb")->isHidden());
    QVERIFY(window->findChild<QWidget *>("widgetUploading")->isHidden());
    QCOMPARE(window->height(), 430);
    QCOMPARE(window->width(), 640);
    QVERIFY(window->findChild<QPushButton *>("pushButtonBanner")->text().isEmpty());
    // The seed catalogue's two articles, photo prints first.
    QCOMPARE(articleIds(window), (QList<int>{1, 2}));
    // Nobody logged in: the start button does nothing.
    QTest::mouseClick(button(window, "toolButtonUploadsStart"), Qt::LeftButton);
    QVERIFY(!KorvexGlobals::ordineUpload->processingUploads());
}

void TestMainWindow::articlesAndBanner()
{
    const QString path = fixture->home() + QStringLiteral("/catalogo.s3db");
    writeDatabase(path, {{"3", "1", "0"}, {"1", "1", "2"}, {"2", "1", "1"}},
                  {QStringLiteral("http://127.0.0.1/primo"), QStringLiteral("http://127.0.0.1/secondo")});
    {
        QSettings settings(fixture->settingsFile(), QSettings::IniFormat);
        settings.setValue("SqlDbHost", path);
    }
    KorvexGlobals::db.close();
    open([](LoginDialog *dialog) { dialog->reject(); });

    // Only ids 1 and 2, by position; id 3 is never shown.
    QCOMPARE(articleIds(window), (QList<int>{2, 1}));
    window->loadArticoli();
    QCOMPARE(articleIds(window), (QList<int>{2, 1}));
    // A screen reader reads each entry by its title and description.
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(window->findChild<QListWidget *>("listWidgetArticoli"));
    QVERIFY(list && list->childCount() >= 2);
    for (int i = 0; i < 2; ++i) {
        const QString id = QString::number(articleIds(window).at(i));
        QCOMPARE(list->child(i)->text(QAccessible::Name), QStringLiteral("Articolo ") + id);
        QCOMPARE(list->child(i)->text(QAccessible::Description), QStringLiteral("descrizione"));
    }
    // The banner opens the last banner row's link.
    QTest::mouseClick(window->findChild<QPushButton *>("pushButtonBanner"), Qt::LeftButton);
    QCOMPARE(urls->urls, QList<QUrl>{QUrl("http://127.0.0.1/secondo")});

    // A missing database file leaves the list as it was.
    QFile::remove(path);
    window->loadArticoli();
    QCOMPARE(articleIds(window), (QList<int>{2, 1}));
    closeWindow();

    // A disabled article is not listed; without a banner row the banner opens nothing.
    writeDatabase(path, {{"1", "1", "1"}, {"2", "0", "2"}}, {});
    urls->urls.clear();
    answerer = std::make_unique<ModalAnswerer>();
    answerer->watchDialogs("LoginDialog");
    open([](LoginDialog *dialog) { dialog->reject(); });
    QCOMPARE(articleIds(window), QList<int>{1});
    QTest::mouseClick(window->findChild<QPushButton *>("pushButtonBanner"), Qt::LeftButton);
    QVERIFY(urls->urls.isEmpty());
}

void TestMainWindow::createsALocalDatabase()
{
    open([](LoginDialog *dialog) { dialog->reject(); });
    // A file of that name goes; the catalogue's own default connection is left alone.
    const QString path = fixture->home() + QStringLiteral("/nuovo.s3db");
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("vecchio contenuto");
    old.close();
    const QString other = fixture->home() + QStringLiteral("/altro.s3db");
    QSqlDatabase defaultDb = QSqlDatabase::addDatabase("QSQLITE");
    defaultDb.setDatabaseName(other);
    QVERIFY(defaultDb.open());
    const QString programDb = KorvexGlobals::db.databaseName();

    answerer->answerWith([&](QWidget *box) {
        auto *dialog = qobject_cast<QFileDialog *>(box);
        QVERIFY(dialog);
        chooseFile(dialog, path);
    });
    answerer->answer(QMessageBox::Yes); // replace the existing file
    answerer->answerWith([](QWidget *box) { static_cast<QDialog *>(box)->reject(); }); // the login asked again
    QVERIFY(QMetaObject::invokeMethod(window, "on_toolButtonCreaDb_clicked"));
    QTRY_COMPARE(answerer->count(), 4);
    QCOMPARE(answerer->boxes().at(1).title, QStringLiteral("Salva Database"));
    QCOMPARE(answerer->boxes().at(3).className, QStringLiteral("LoginDialog"));
    QCOMPARE(answerer->unexpected(), 0);

    QVERIFY(defaultDb.isOpen());
    QCOMPARE(QSqlDatabase::database().databaseName(), other);
    QVERIFY(KorvexGlobals::db.isOpen());
    QCOMPARE(KorvexGlobals::db.databaseName(), programDb);
    defaultDb.close();
    defaultDb = QSqlDatabase();
    QSqlDatabase::removeDatabase(QSqlDatabase::defaultConnection);

    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "check");
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QStringList tables = db.tables();
        tables.sort();
        QCOMPARE(tables, (QStringList{"articoli", "config"}));
        QSqlQuery q(db);
        QVERIFY(q.exec("SELECT chiave, valore FROM config ORDER BY chiave"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("dbVersion"));
        QCOMPARE(q.value(1).toString(), QStringLiteral("1"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("wsendpoint"));
        QVERIFY(q.value(1).toString().startsWith("http://"));
        QVERIFY(q.value(1).toString().endsWith("/korvex2ws/"));
        QVERIFY(!q.next());
        QVERIFY(q.exec("SELECT id, immagine, titolo, abilitato, posizione FROM articoli ORDER BY id"));
        for (int id : {1, 2}) {
            QVERIFY(q.next());
            QCOMPARE(q.value(0).toInt(), id);
            QVERIFY(q.value(1).toByteArray().startsWith("\x89PNG"));
            QCOMPARE(q.value(2).toString(), id == 1 ? QStringLiteral("Stampa fotografica") : QStringLiteral("Invio File"));
            QCOMPARE(q.value(3).toString(), QStringLiteral("1"));
        }
        QVERIFY(!q.next());
    }
    QSqlDatabase::removeDatabase("check");
    // The window lists the new file's articles.
    QCOMPARE(articleIds(window), (QList<int>{1, 2}));
}

void TestMainWindow::refusesTheProgramsOwnDatabase()
{
    open([](LoginDialog *dialog) { dialog->reject(); });
    const QString own = KorvexGlobals::SqlDbHost;
    const qint64 size = QFileInfo(own).size();
    answerer->answerWith([&](QWidget *box) {
        auto *dialog = qobject_cast<QFileDialog *>(box);
        chooseFile(dialog, own);
    });
    answerer->answer(QMessageBox::Yes); // replace the existing file
    answerer->answer(QMessageBox::Ok);
    QVERIFY(QMetaObject::invokeMethod(window, "on_toolButtonCreaDb_clicked"));
    QTRY_COMPARE(answerer->count(), 4);
    QCOMPARE(answerer->unexpected(), 0);
    QCOMPARE(answerer->last().title, QStringLiteral("Errore"));
    QCOMPARE(QFileInfo(own).size(), size);
    QVERIFY(KorvexGlobals::db.isOpen());
    QCOMPARE(articleIds(window), (QList<int>{1, 2}));
}

void TestMainWindow::silentLoginWithRememberedCredentials()
{
    fixture->storeSettings(sim->baseUrl(), "demo", "demo");
    open();
    QCOMPARE(answerer->count(), 0);
    QVERIFY(KorvexGlobals::utente);
    QVERIFY(button(window, "toolButtonLogin")->isHidden());
    QVERIFY(button(window, "toolButtonLogout")->isVisible());
    QCOMPARE(button(window, "toolButtonLogout")->text(), QStringLiteral("demo"));
    QVERIFY(window->findChild<QWidget *>("widgetUploading")->isHidden());
}

void TestMainWindow::rememberedUserWithoutPasswordAsksForLogin()
{
    fixture->storeSettings(sim->baseUrl(), "demo", QString());
    open([](LoginDialog *dialog) { dialog->reject(); });
    QCOMPARE(answerer->count(), 1);
    QCOMPARE(answerer->last().className, QStringLiteral("LoginDialog"));
    QVERIFY(!KorvexGlobals::utente);
}

void TestMainWindow::startupLoginThatFailsFillsTheDialog_data()
{
    QTest::addColumn<bool>("held"); // the laboratory keeps the call; otherwise nothing takes it
    QTest::addColumn<QString>("message");
    QTest::newRow("port that refuses") << false << "Impossibile contattare il server %1: connessione rifiutata.";
    QTest::newRow("server that never answers") << true << "Nessuna risposta dal server %1 entro 3 secondi.";
}

void TestMainWindow::startupLoginThatFailsFillsTheDialog()
{
    QFETCH(bool, held);
    QFETCH(QString, message);
    QString endpoint = sim->baseUrl();
    if (held) {
        QVERIFY(sim->holdAnswer(QStringLiteral("login")));
    } else {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        endpoint = QStringLiteral("http://127.0.0.1:%1/").arg(closed.serverPort());
    }
    fixture->storeSettings(endpoint, "demo", "demo");
    const QByteArray timeout = qgetenv("KORVEX2_WS_TIMEOUT");
    qputenv("KORVEX2_WS_TIMEOUT", "3");
    auto restore = qScopeGuard([&timeout] { qputenv("KORVEX2_WS_TIMEOUT", timeout); });
    answerer->answerWith([](QWidget *) {}); // left open, for the customer

    window = new MainWindow;
    window->show();
    if (held) {
        // The laboratory keeps the login: the program waits for it with its window answering.
        QTRY_COMPARE_WITH_TIMEOUT(sim->heldCalls(QStringLiteral("login")), 1, 30000);
        QVERIFY(loginDialog() && loginDialog()->isChecking());
        bool ticked = false;
        QTimer::singleShot(0, window, [&] { ticked = true; });
        QTRY_VERIFY(ticked);
    }

    // The dialog opens with what was tried, and why it failed.
    QTRY_VERIFY_WITH_TIMEOUT(loginDialog() && loginDialog()->isVisible() && !loginDialog()->isChecking(), 60000);
    LoginDialog *dialog = loginDialog();
    QVERIFY(window->isHidden());
    QVERIFY(!KorvexGlobals::utente);
    QCOMPARE(GuiFixture::edit(dialog, "lineEditUsername")->text(), QStringLiteral("demo"));
    QCOMPARE(GuiFixture::edit(dialog, "lineEditPassword")->text(), QStringLiteral("demo"));
    QCOMPARE(GuiFixture::edit(dialog, "lineEditServer")->text(), KorvexGlobals::endpointUrlPurged(endpoint));
    QVERIFY(dialog->findChild<QCheckBox *>("checkBoxRicorda")->isChecked());
    QCOMPARE(dialog->focusWidget(), static_cast<QWidget *>(GuiFixture::edit(dialog, "lineEditUsername")));
    auto *error = dialog->findChild<QLabel *>("labelLoginError");
    QVERIFY(error->isVisible());
    QCOMPARE(error->text(), message.arg(KorvexGlobals::endpointUrlPurged(endpoint)));
    QTRY_VERIFY(error->height() >= error->heightForWidth(error->width()));
    QVERIFY(GuiFixture::edit(dialog, "lineEditUsername")->styleSheet().isEmpty());
    saveShot(dialog, QStringLiteral("startup-login-%1")
                         .arg(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'))));
    // Not judged by the laboratory: still remembered.
    QCOMPARE(fixture->storedSetting("WsUsername"), QStringLiteral("demo"));
    QCOMPARE(fixture->storedSetting("WsPassword"), QStringLiteral("demo"));

    // The laboratory back, the next login works.
    QVERIFY(sim->resetKnobs());
    GuiFixture::edit(dialog, "lineEditServer")->setText(KorvexGlobals::endpointUrlPurged(sim->baseUrl()));
    QTest::mouseClick(dialog->findChild<QPushButton *>("pushButtonLogin"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(KorvexGlobals::utente && window->isVisible(), 60000);
    QCOMPARE(button(window, "toolButtonLogout")->text(), QStringLiteral("demo"));
    QCOMPARE(KorvexGlobals::WsEndpoint, sim->baseUrl());
    QCOMPARE(fixture->storedSetting("WsUsername"), QStringLiteral("demo"));
    QCOMPARE(answerer->count(), 1);
    QCOMPARE(answerer->unexpected(), 0);
}

void TestMainWindow::startupLoginWaitShowsAndCancels_data()
{
    QTest::addColumn<bool>("cancel"); // the customer gives the wait up; otherwise the laboratory answers
    QTest::newRow("laboratory answers") << false;
    QTest::newRow("customer cancels") << true;
}

void TestMainWindow::startupLoginWaitShowsAndCancels()
{
    QFETCH(bool, cancel);
    fixture->storeSettings(sim->baseUrl(), "demo", "demo");
    QVERIFY(sim->holdAnswer(QStringLiteral("login")));
    answerer->answerWith([](QWidget *) {}); // left open

    window = new MainWindow;
    window->show();
    QTRY_COMPARE_WITH_TIMEOUT(sim->heldCalls(QStringLiteral("login")), 1, 30000);
    // The laboratory is slow: the dialog says that it waits, in the main window's place.
    QTRY_VERIFY(loginDialog() && loginDialog()->isVisible());
    QPointer<LoginDialog> dialog = loginDialog();
    QVERIFY(dialog->isChecking());
    QVERIFY(window->isHidden());
    QCOMPARE(dialog->findChild<QLabel *>("labelLoginError")->text(),
             QStringLiteral("Verifica delle credenziali sul server %1 in corso...")
                 .arg(KorvexGlobals::endpointUrlPurged(sim->baseUrl())));
    QVERIFY(!dialog->findChild<QPushButton *>("pushButtonLogin")->isEnabled());
    QCOMPARE(GuiFixture::edit(dialog, "lineEditUsername")->text(), QStringLiteral("demo"));
    saveShot(dialog, QStringLiteral("startup-login-waiting"));
    // A press of the main window's login button meanwhile opens nothing more.
    QMetaObject::invokeMethod(window, "loginRequest");
    QCOMPARE(answerer->count(), 1);

    if (cancel)
        QTest::keyClick(dialog, Qt::Key_Escape);
    QVERIFY(sim->releaseHeld(QStringLiteral("login")));
    QTRY_VERIFY_WITH_TIMEOUT(!dialog && window->isVisible(), 60000);
    if (cancel) {
        // The answer, once its thread has had the moment it needs to end, changes nothing:
        // nobody logged in, the remembered credentials kept for the next start.
        QTRY_COMPARE_WITH_TIMEOUT(sim->heldCalls(QStringLiteral("login")), 0, 30000);
        QTest::qWait(500);
        QVERIFY(!KorvexGlobals::utente);
        QVERIFY(button(window, "toolButtonLogin")->isVisible());
    } else {
        QVERIFY(KorvexGlobals::utente);
        QCOMPARE(button(window, "toolButtonLogout")->text(), QStringLiteral("demo"));
    }
    QCOMPARE(fixture->storedSetting("WsUsername"), QStringLiteral("demo"));
    QCOMPARE(fixture->storedSetting("WsPassword"), QStringLiteral("demo"));
    QCOMPARE(answerer->count(), 1);
    QCOMPARE(answerer->unexpected(), 0);
}

void TestMainWindow::loginThroughTheDialog()
{
    open([](LoginDialog *dialog) {
        GuiFixture::edit(dialog, "lineEditUsername")->setText("demo");
        GuiFixture::edit(dialog, "lineEditPassword")->setText("demo");
        QTest::mouseClick(dialog->findChild<QPushButton *>("pushButtonLogin"), Qt::LeftButton);
    });
    QTRY_VERIFY(KorvexGlobals::utente);
    QTRY_VERIFY(button(window, "toolButtonLogout")->isVisible());
    QCOMPARE(button(window, "toolButtonLogout")->text(), QStringLiteral("demo"));
    QVERIFY(button(window, "toolButtonLogin")->isHidden());
}

void TestMainWindow::logoutAsksAndForgets()
{
    fixture->storeSettings(sim->baseUrl(), "demo", "demo");
    open();
    Utente *logged = KorvexGlobals::utente;
    QVERIFY(logged);

    answerer->answer(QMessageBox::No);
    QTest::mouseClick(button(window, "toolButtonLogout"), Qt::LeftButton);
    QCOMPARE(answerer->last().title, QStringLiteral("Disconnetti"));
    QCOMPARE(answerer->last().defaultButton, QStringLiteral("&No").remove('&'));
    QCOMPARE(KorvexGlobals::utente, logged);
    QCOMPARE(fixture->storedSetting("WsUsername"), QStringLiteral("demo"));

    answerer->answer(QMessageBox::Yes);
    QTest::mouseClick(button(window, "toolButtonLogout"), Qt::LeftButton);
    QVERIFY(!KorvexGlobals::utente);
    QCOMPARE(fixture->storedSetting("WsUsername"), QString());
    QCOMPARE(fixture->storedSetting("WsPassword"), QString());
    QVERIFY(button(window, "toolButtonLogout")->isHidden());
    QCOMPARE(button(window, "toolButtonLogout")->text(), QStringLiteral("Username"));
    QVERIFY(button(window, "toolButtonLogin")->isVisible());
    QCOMPARE(answerer->unexpected(), 0);
}

void TestMainWindow::uploadStripFollowsTheQueue()
{
    open([](LoginDialog *dialog) { dialog->reject(); });
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    auto *strip = window->findChild<QWidget *>("widgetUploading");
    auto *bar = window->findChild<QProgressBar *>("progressBarUploads");
    auto *label = window->findChild<QLabel *>("ProgressLabelUploads");

    emit queue->startProcessingQueue();
    QVERIFY(strip->isVisible());
    QCOMPARE(window->height(), 460);
    QCOMPARE(bar->maximum(), 0); // busy
    emit queue->queueChanged(3);
    QCOMPARE(label->text(), QStringLiteral("Invio ordine (3 in coda) "));

    // Byte counts above 2 GiB scale to the bar's range.
    emit queue->CurrentOrderGlobalFileProgress(3 * GiB, 6 * GiB);
    QCOMPARE(bar->value() - bar->minimum(), (bar->maximum() - bar->minimum()) / 2);
    QCOMPARE(bar->text(), QStringLiteral("50%"));
    emit queue->CurrentOrderGlobalFileProgress(7 * GiB, 6 * GiB);
    QCOMPARE(bar->text(), QStringLiteral("100%"));
    emit queue->CurrentOrderGlobalFileProgress(5 * GiB - 1, 5 * GiB);
    QCOMPARE(bar->text(), QStringLiteral("99%"));

    emit queue->orderTerminated(2);
    QCOMPARE(label->text(), QStringLiteral("Invio ordine (2 in coda) "));

    // The stop button while idle changes only the buttons and the strip.
    QTest::mouseClick(button(window, "toolButtonUploadsStop"), Qt::LeftButton);
    QVERIFY(strip->isVisible());
    QCOMPARE(bar->maximum(), 100);
    QVERIFY(button(window, "toolButtonUploadsStart")->isVisible());
    QVERIFY(button(window, "toolButtonUploadsStop")->isHidden());

    emit queue->finishedProcessingQueue();
    QVERIFY(strip->isHidden());
    QCOMPARE(window->height(), 430);
    QCOMPARE(label->text(), QStringLiteral("Invio ordine"));
    // No run was started by a logged-in customer: no payment page.
    QVERIFY(urls->urls.isEmpty());
}

void TestMainWindow::uploadErrorShowsTheMessageAsText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("file name and fault") << QStringLiteral("Impossibile inviare <foto&1>.jpg\nFault: a < b")
                                         << QStringLiteral("Impossibile inviare &lt;foto&amp;1&gt;.jpg<br>Fault: a &lt; b");
    QTest::newRow("empty") << QString() << QString();
    // An order held after a lost answer: the order that could be it named, and where the way
    // out is.
    QTest::newRow("held after a lost answer")
        << QString::fromUtf8("Impossibile verificare se il laboratorio ha già ricevuto l'ordine: fra i tuoi ordini presso "
                             "il laboratorio c'è l'ordine n° 4 del 12/12/2026 - 10:30:42, cliente finale: Sposi Bianchi, "
                             "senza più file né stampe, con la data, le note e il cliente finale di questo: potrebbe "
                             "essere questo, svuotato dal laboratorio.\r\nL'ordine resta in coda e non sarà inviato: "
                             "controlla fra gli ordini \"Inviati\" di \"I tuoi ordini\" o chiedi al laboratorio se "
                             "l'ordine n° 4 è questo.\r\nSe hai verificato che il laboratorio non lo ha, annullane "
                             "l'invio in \"I tuoi ordini\", pagina \"In coda\" (\"Annulla\" sull'ordine): "
                             "l'ordine passa nella pagina \"Da Inviare\", dove potrai inviarlo di nuovo.")
        << QString::fromUtf8("Impossibile verificare se il laboratorio ha già ricevuto l'ordine: fra i tuoi ordini presso "
                             "il laboratorio c'è l'ordine n° 4 del 12/12/2026 - 10:30:42, cliente finale: Sposi Bianchi, "
                             "senza più file né stampe, con la data, le note e il cliente finale di questo: potrebbe "
                             "essere questo, svuotato dal laboratorio.<br>L'ordine resta in coda e non sarà inviato: "
                             "controlla fra gli ordini &quot;Inviati&quot; di &quot;I tuoi ordini&quot; o chiedi al "
                             "laboratorio se l'ordine n° 4 è questo.<br>Se hai verificato che il laboratorio non lo "
                             "ha, annullane l'invio in &quot;I tuoi ordini&quot;, pagina &quot;In coda&quot; "
                             "(&quot;Annulla&quot; sull'ordine): l'ordine passa nella pagina &quot;Da Inviare&quot;, "
                             "dove potrai inviarlo di nuovo.");
    // A fault as long as a server's error page: the box stays within the screen.
    QStringList lines;
    for (int i = 1; i <= 60; ++i)
        lines << QStringLiteral("Riga %1 della risposta del server: servizio non disponibile, riprovare più tardi").arg(i);
    QTest::newRow("long fault") << lines.join(QLatin1Char('\n')) << lines.join(QStringLiteral("<br>"));
}

void TestMainWindow::uploadErrorShowsTheMessageAsText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    open([](LoginDialog *dialog) { dialog->reject(); });
    QSignalSpy stopped(KorvexGlobals::ordineUpload, &OrdineUpload::stopProcessingQueue);
    answerer->answerWith([](QWidget *box) {
        saveScreenShot(box, QStringLiteral("upload-error-") + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
        clickOk(box);
    });
    emit KorvexGlobals::ordineUpload->errorOccurred(message);
    QVERIFY(answerer->waitForCount(2));
    QTRY_VERIFY(!FileListBox::current());
    QCOMPARE(answerer->last().className, QStringLiteral("FileListBox"));
    QCOMPARE(answerer->last().title, QStringLiteral("Errore invio ordine"));
    QCOMPARE(answerer->last().icon, QMessageBox::Critical);
    QCOMPARE(answerer->last().text,
             QString::fromUtf8("<h3>Si è verificato un errore in fase di invio degli ordini</h3>") + shown);
    QCOMPARE(stopped.count(), 1);
}

// The queue found an order at the laboratory as first sent after a lost answer: the customer
// is told, with the laboratory's number, that the later changes were not sent; once an order.
void TestMainWindow::changesNotSentAreToldOncePerOrder()
{
    open([](LoginDialog *dialog) { dialog->reject(); });
    const int before = answerer->count();
    answerer->answer(QMessageBox::Ok);
    answerer->answer(QMessageBox::Ok);
    UnsentChanges changes;
    changes.quantities << UnsentChanges::Quantity{QStringLiteral("mare.jpg"), 1, 3};
    emit KorvexGlobals::ordineUpload->changesNotSent(QStringLiteral("{primo}"), QStringLiteral("1001"), changes);
    emit KorvexGlobals::ordineUpload->changesNotSent(QStringLiteral("{primo}"), QStringLiteral("1001"), changes);
    emit KorvexGlobals::ordineUpload->changesNotSent(QStringLiteral("{secondo}"), QStringLiteral("1002"), changes);
    QVERIFY(answerer->waitForCount(before + 2));
    // The second box may open over the first: in either order, one for each order.
    QStringList told;
    for (int i = before; i < answerer->count(); ++i) {
        const ModalAnswerer::Box box = answerer->boxes().at(i);
        QCOMPARE(box.title, QStringLiteral("Ordine inviato"));
        QCOMPARE(box.icon, QMessageBox::Information);
        QVERIFY2(box.text.contains(QStringLiteral("non è stato inviato di nuovo")), qPrintable(box.text));
        const QRegularExpressionMatch number =
            QRegularExpression(QString::fromUtf8("ordine n° (\\d+)")).match(box.text);
        QVERIFY2(number.hasMatch(), qPrintable(box.text));
        told << number.captured(1);
    }
    told.sort();
    QCOMPARE(told, (QStringList{"1001", "1002"}));
    QCOMPARE(answerer->unexpected(), 0);
}

void TestMainWindow::outcomesOfTheQueueAreTold_data()
{
    // What the customer did, and what came of it at the laboratory.
    QTest::addColumn<QString>("road");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("parts"); // what the box says (%1: the laboratory's number of the order)
    QTest::addColumn<bool>("numbered");     // the box names the laboratory's number

    // Removed while the laboratory recorded it: the worker asked to stop learns no number.
    QTest::newRow("sent before its removal")
        << "removed while recorded" << "Ordine inviato"
        << QStringList{QStringLiteral("<h3>L'ordine era già stato inviato al laboratorio</h3>"),
                       QStringLiteral("non è stato annullato né eliminato"), QStringLiteral("contatta il laboratorio")}
        << false;
    QTest::newRow("held, sent as the customer chose")
        << "released" << "Ordine inviato"
        << QStringList{QString::fromUtf8("<h3>L'ordine è stato inviato: n° %1</h3>"),
                       QStringLiteral("che avevi scelto di inviare fra gli \"Ordini trattenuti\""),
                       QStringLiteral("\"Inviati\"")}
        << true;
    // The question for the number fails: the order went all the same.
    QTest::newRow("held, sent as the customer chose, its number not learned")
        << "released, no number" << "Ordine inviato"
        << QStringList{QString::fromUtf8("<h3>L'ordine è stato inviato</h3>"),
                       QStringLiteral("che avevi scelto di inviare fra gli \"Ordini trattenuti\"")}
        << false;
}

// What came of an order the customer removed while the laboratory recorded it, or chose to send
// from the held files, through the queue against the laboratory: one box each, naming the order
// as the customer made it, and its number where the program learned it, the laboratory's own.
// (An order looked up after its first sending: outcomesOfTheLookupAreTrueToTheLaboratory.)
void TestMainWindow::outcomesOfTheQueueAreTold()
{
    QFETCH(QString, road);
    QFETCH(QString, title);
    QFETCH(QStringList, parts);
    QFETCH(bool, numbered);
    const bool released = road.startsWith(QLatin1String("released"));
    fixture->storeSettings(sim->baseUrl(), "demo", "demo");
    const QString folder = KorvexGlobals::ordersQueuePath();
    QDir().mkpath(folder);
    QString error;
    // Files under another name are held for good by a rebuilt record.
    if (released)
        QVERIFY2(rebuiltRecord(&error), qPrintable(error));
    const QString uuid = GuiFixture::queueFileOrder({fixture->bytesFile(QStringLiteral("esito.pdf"), 20000)});
    const int ordersBefore = sim->counts().orders;
    OrdiniLocal store;
    OrdiniLocal::OrdineLocal ordine;
    QVERIFY(OrdineFile::read(OrdineFile::path(folder, uuid), store, ordine));
    ordine.ClienteFinale = QStringLiteral("Sposi <Bianchi>");
    QVERIFY(store.SaveXML(ordine, folder));
    const QString held = folder + QLatin1Char('/') + uuid + QStringLiteral(" - Copia.kv2");
    if (released) {
        QVERIFY(QFile::rename(OrdineFile::path(folder, uuid), held));
        answerer->answer(QMessageBox::Ok);
    } else {
        QVERIFY(sim->holdAnswer(QStringLiteral("inserisciOrdine"), 1, 0, true));
    }
    open();
    QVERIFY(KorvexGlobals::utente);
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    if (released) {
        QVERIFY(answerer->waitForCount(1));
        QCOMPARE(answerer->last().title, QStringLiteral("Ordini trattenuti"));
        if (road.endsWith(QLatin1String("no number")))
            QVERIFY(sim->injectFault(QStringLiteral("listaOrdini"), QStringLiteral("Elenco non disponibile"), -1));
        // As the order manager sends it.
        QVERIFY2(queue->releaseHeld(held, &error), qPrintable(error));
        queue->startUpload();
    } else {
        QTest::mouseClick(button(window, "toolButtonUploadsStart"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(sim->heldCalls(QStringLiteral("inserisciOrdine")), 1, 60000);
        // As the windows remove it.
        QVERIFY(queue->removeItem(uuid, true));
        QVERIFY(sim->releaseHeld());
    }
    const int before = answerer->count();
    answerer->answerWith([](QWidget *box) {
        saveScreenShot(box, QStringLiteral("esito-")
                                + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
        clickOk(box);
    });
    QVERIFY(answerer->waitForCount(before + 1, 60000));
    QTRY_VERIFY_WITH_TIMEOUT(!queue->processingUploads() && !FileListBox::current(), 60000);

    // The laboratory holds the order once; it counts as sent, and its files are gone.
    const QJsonArray orders = sim->status().value("data").toObject().value("orders").toArray();
    QCOMPARE(orders.size(), ordersBefore + 1);
    const int number = orders.last().toObject().value("numero").toInt();
    QVERIFY(number > 0);
    QVERIFY(queue->wasSent(uuid));
    QVERIFY(!QFile::exists(OrdineFile::path(folder, uuid)));
    QVERIFY(!QFile::exists(held));

    const ModalAnswerer::Box box = answerer->last();
    QCOMPARE(box.title, title);
    QCOMPARE(box.icon, QMessageBox::Information);
    for (const QString &part : qAsConst(parts)) {
        const QString text = part.contains(QLatin1String("%1")) ? part.arg(number) : part;
        QVERIFY2(box.text.contains(text), qPrintable(text + QStringLiteral("\n") + box.text));
    }
    // Named as the customer made it, its end customer as text.
    QVERIFY2(box.text.contains(QStringLiteral("ordine del %1, cliente finale: Sposi &lt;Bianchi&gt;")
                                   .arg(ordine.Data.toString(QStringLiteral("dd/MM/yyyy - hh:mm:ss")))),
             qPrintable(box.text));
    QCOMPARE(box.text.contains(QString::fromUtf8("n°")), numbered);
    QCOMPARE(answerer->unexpected(), 0);
}

// The order is looked up after its answer was lost, and found: what came of it is told, and
// only once that box has closed, the copy of the order left in the folder, which the record now
// holds as sent, with the time the laboratory took it (when its first sending began), not the
// time this computer learned it.
void TestMainWindow::boxesOfARunOneAtATime()
{
    fixture->storeSettings(sim->baseUrl(), "demo", "demo");
    const QString folder = KorvexGlobals::ordersQueuePath();
    const QString uuid = GuiFixture::queueFileOrder({fixture->bytesFile(QStringLiteral("una volta.pdf"), 20000)});
    const int ordersBefore = sim->counts().orders;
    QVERIFY(sim->control(QJsonObject{{"action", "dropAnswer"}, {"operation", "inserisciOrdine"}, {"after", true}}));
    open();
    QVERIFY(KorvexGlobals::utente);
    QVERIFY(startQueueToItsError());
    // The first sending began minutes before the lookup.
    OrdiniLocal store;
    OrdiniLocal::OrdineLocal marked;
    QVERIFY(OrdineFile::read(OrdineFile::path(folder, uuid), store, marked));
    QVERIFY(!marked.InserimentoIniziato.isNull());
    marked.InserimentoIniziato = QDateTime(QDate::currentDate().addDays(-1), QTime(19, 50));
    QVERIFY(store.SaveXML(marked, folder));
    // The customer kept a copy of the order file.
    const QString copy = folder + QLatin1Char('/') + uuid + QStringLiteral(" - Copia.kv2");
    QVERIFY(QFile::copy(OrdineFile::path(folder, uuid), copy));

    const int before = answerer->count();
    bool aloneWhileOpen = false;
    answerer->answerWith([&aloneWhileOpen](QWidget *box) {
        // The next box waits for this one.
        aloneWhileOpen = QTest::qWaitFor([] { return FileListBox::waiting() == 1; }, 30000)
            && FileListBox::current() == box;
        for (QWidget *other : QApplication::topLevelWidgets()) {
            if (other != box && other->isVisible() && (qobject_cast<QDialog *>(other)))
                aloneWhileOpen = false;
        }
        saveScreenShot(box, QStringLiteral("esito-prima-delle-copie"));
        clickOk(box);
    });
    answerer->answerWith(okWithShot());
    QTest::mouseClick(button(window, "toolButtonUploadsStart"), Qt::LeftButton);
    QVERIFY(answerer->waitForCount(before + 2, 60000));
    QTRY_VERIFY_WITH_TIMEOUT(!KorvexGlobals::ordineUpload->processingUploads() && !FileListBox::current(), 60000);
    QVERIFY(aloneWhileOpen);
    const QList<ModalAnswerer::Box> boxes = answerer->boxes();
    const QJsonArray orders = sim->status().value("data").toObject().value("orders").toArray();
    QCOMPARE(orders.size(), ordersBefore + 1);
    const int number = orders.last().toObject().value("numero").toInt();
    QCOMPARE(boxes.at(before).title, QStringLiteral("Ordine già ricevuto"));
    QVERIFY2(boxes.at(before).text.contains(QString::fromUtf8("Il laboratorio aveva già ricevuto l'ordine n° %1").arg(number)),
             qPrintable(boxes.at(before).text));
    QCOMPARE(boxes.at(before + 1).title, QStringLiteral("Copie di ordini già inviati"));
    QCOMPARE(boxes.at(before + 1).items,
             QStringList{QStringLiteral("%1: già inviato il %2 alle 19:50 (ordine n° %3 del laboratorio)")
                             .arg(QFileInfo(copy).fileName(),
                                  marked.InserimentoIniziato.toString(QStringLiteral("dd/MM/yyyy")))
                             .arg(number)});
    QCOMPARE(answerer->unexpected(), 0);
}

// The run looks up an order whose answer was lost and finds it at the laboratory; the next
// order's insertion fails meanwhile: the error is told once the box of what came of the first
// has closed, never over it.
void TestMainWindow::sendErrorWaitsForTheOutcomeOfALookup()
{
    fixture->storeSettings(sim->baseUrl(), "demo", "demo");
    const QString looked = GuiFixture::queueFileOrder({fixture->bytesFile(QStringLiteral("cercato.pdf"), 20000)});
    const QString refused = GuiFixture::queueFileOrder({fixture->bytesFile(QStringLiteral("rifiutato.pdf"), 20000)});
    setSendingPlace(looked, 0);
    setSendingPlace(refused, 1);
    const int inserted = sim->requests(QStringLiteral("inserisciOrdine")).size();
    QVERIFY(sim->control(QJsonObject{{"action", "dropAnswer"}, {"operation", "inserisciOrdine"}, {"after", true}}));
    open();
    QVERIFY(KorvexGlobals::utente);
    QVERIFY(startQueueToItsError());
    QVERIFY(sim->injectFault(QStringLiteral("inserisciOrdine"), QStringLiteral("Archivio ordini occupato")));

    const int before = answerer->count();
    bool errorWaited = false;
    answerer->answerWith([&errorWaited](QWidget *box) {
        errorWaited = QTest::qWaitFor([] { return FileListBox::waiting() == 1; }, 60000)
            && FileListBox::current() == box && boxesUp() == 1;
        clickOk(box);
    });
    int upWithError = -1;
    answerer->answerWith([&upWithError](QWidget *box) {
        upWithError = FileListBox::current() == box ? boxesUp() : -1;
        saveScreenShot(box, QStringLiteral("errore-dopo-la-ricerca"));
        clickOk(box);
    });
    QTest::mouseClick(button(window, "toolButtonUploadsStart"), Qt::LeftButton);
    QVERIFY(answerer->waitForCount(before + 2, 60000));
    QTRY_VERIFY_WITH_TIMEOUT(!KorvexGlobals::ordineUpload->processingUploads() && !FileListBox::current(), 60000);

    const QList<ModalAnswerer::Box> boxes = answerer->boxes();
    QCOMPARE(boxes.at(before).title, QStringLiteral("Ordine già ricevuto"));
    QCOMPARE(boxes.at(before + 1).title, QStringLiteral("Errore invio ordine"));
    QCOMPARE(boxes.at(before + 1).icon, QMessageBox::Critical);
    QVERIFY2(boxes.at(before + 1).text.contains(QStringLiteral("Archivio ordini occupato")),
             qPrintable(boxes.at(before + 1).text));
    QVERIFY(errorWaited);
    QCOMPARE(upWithError, 1);
    // The first order went once; the second stays queued.
    QCOMPARE(sim->requests(QStringLiteral("inserisciOrdine")).size(), inserted + 2);
    QVERIFY(KorvexGlobals::ordineUpload->wasSent(looked));
    QVERIFY(KorvexGlobals::ordineUpload->index(refused) >= 0);
    QCOMPARE(answerer->unexpected(), 0);
}

void TestMainWindow::boxesOfTheSendWaitForTheBoxShown_data()
{
    // The box shown, and the one the queue asks for while it is up: an error of the send, what
    // came of an order after a lookup, copies of sent orders, missing files.
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("asked");
    QTest::newRow("outcome while the error shows") << "error" << "outcome";
    QTest::newRow("copies while the error shows") << "error" << "copies";
    QTest::newRow("error while copies show") << "copies" << "error";
    QTest::newRow("missing files while copies show") << "copies" << "missing";
    QTest::newRow("copies while missing files show") << "missing" << "copies";
    QTest::newRow("error while missing files show") << "missing" << "error";
}

// Whichever comes first, the boxes the main window raises about the send open one at a time:
// the one asked for while another is up waits for it to close, and then shows alone.
void TestMainWindow::boxesOfTheSendWaitForTheBoxShown()
{
    QFETCH(QString, shown);
    QFETCH(QString, asked);
    open([](LoginDialog *dialog) { dialog->reject(); });
    QDir().mkpath(KorvexGlobals::ordersQueuePath());
    const QString copy = KorvexGlobals::ordersQueuePath() + QStringLiteral("/copia.kv2");
    const QMap<QString, QString> titles{{"error", "Errore invio ordine"},
                                        {"outcome", "Ordine già ricevuto"},
                                        {"copies", "Copie di ordini già inviati"},
                                        {"missing", "Errore invio ordine"}};
    const auto ask = [&copy](const QString &box) {
        OrdineUpload *queue = KorvexGlobals::ordineUpload;
        if (box == QLatin1String("error"))
            emit queue->errorOccurred(QStringLiteral("Impossibile inviare l'ordine"));
        else if (box == QLatin1String("outcome"))
            emit queue->markedOrderSettled(QStringLiteral("{cercato}"), true, 12, QStringLiteral("ordine del 01/02/2026"), false);
        else if (box == QLatin1String("copies"))
            emit queue->sentOrderCopies({{copy, QStringLiteral("già inviato")}});
        else
            emit queue->filesNotFound(QStringLiteral("{mancante}"), {QFileInfo(QStringLiteral("/nessuno.jpg"))});
    };
    // The missing files' box is closed as "Chiudi": no queue window follows.
    const auto answer = [](QWidget *box) {
        for (QAbstractButton *button : box->findChildren<QAbstractButton *>()) {
            if (button->text() == QLatin1String("Chiudi")) {
                button->click();
                return;
            }
        }
        clickOk(box);
    };
    const int before = answerer->count();
    bool askedWaited = false;
    answerer->answerWith([&](QWidget *box) {
        ask(asked);
        askedWaited = QTest::qWaitFor([] { return FileListBox::waiting() == 1; }, 30000)
            && FileListBox::current() == box && boxesUp() == 1;
        answer(box);
    });
    int upWithAsked = -1;
    answerer->answerWith([&](QWidget *box) {
        upWithAsked = FileListBox::current() == box ? boxesUp() : -1;
        answer(box);
    });
    ask(shown);
    QVERIFY(answerer->waitForCount(before + 2));
    QTRY_VERIFY(!FileListBox::current() && FileListBox::waiting() == 0);

    const QList<ModalAnswerer::Box> boxes = answerer->boxes();
    QCOMPARE(boxes.at(before).title, titles.value(shown));
    QCOMPARE(boxes.at(before + 1).title, titles.value(asked));
    QVERIFY(askedWaited);
    QCOMPARE(upWithAsked, 1);
    QVERIFY(window->findChildren<OrdineUploadDialog *>().isEmpty());
    QCOMPARE(answerer->unexpected(), 0);
}

void TestMainWindow::outcomesOfTheLookupAreTrueToTheLaboratory_data()
{
    // How the order record's call of the first run ended: without an answer, or with an error
    // the laboratory answered; and what the laboratory holds of the order at the next run.
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("atLaboratory");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("told");    // what the box says (%1: the laboratory's number of the order)
    QTest::addColumn<QStringList>("notTold"); // what it must not say
    const QString lost = QStringLiteral("era andata persa");
    const QString error = QStringLiteral("il laboratorio aveva risposto con un errore");
    QTest::newRow("kept by the laboratory")
        << false << "kept" << "Ordine già ricevuto"
        << QStringList{QString::fromUtf8("Il laboratorio aveva già ricevuto l'ordine n° %1"), lost,
                       QStringLiteral("lo ha trovato: non lo ha inviato di nuovo")}
        << QStringList{QStringLiteral("inviato ora"), error};
    // The laboratory had it, and its staff deleted it: nothing says it never received it.
    QTest::newRow("deleted by its staff")
        << false << "deleted" << "Ordine inviato"
        << QStringList{QString::fromUtf8("L'ordine è stato inviato: n° %1"), lost,
                       QStringLiteral("fra i tuoi ordini presso il laboratorio, dove non c'era, e lo ha inviato ora")}
        << QStringList{QStringLiteral("non lo aveva ricevuto"), QStringLiteral("trovato"), error};
    QTest::newRow("never stored")
        << false << "never stored" << "Ordine inviato"
        << QStringList{QString::fromUtf8("L'ordine è stato inviato: n° %1"), lost, QStringLiteral("dove non c'era")}
        << QStringList{QStringLiteral("non lo aveva ricevuto"), QStringLiteral("trovato"), error};
    QTest::newRow("a row removed by its staff")
        << false << "row removed" << "Ordine inviato"
        << QStringList{QString::fromUtf8("Il laboratorio ha già ricevuto l'ordine n° %1"), lost,
                       QStringLiteral("Il laboratorio non ha più <b>primo.pdf</b>")}
        << QStringList{QStringLiteral("inviato ora"), QStringLiteral("secondo.pdf"), QStringLiteral("con un errore")};
    // The laboratory answered with an error: the order is looked up all the same, and no box
    // speaks of an answer lost.
    QTest::newRow("refused")
        << true << "never stored" << "Ordine inviato"
        << QStringList{QString::fromUtf8("L'ordine è stato inviato: n° %1"), error,
                       QStringLiteral("fra i tuoi ordini presso il laboratorio, dove non c'era, e lo ha inviato ora")}
        << QStringList{QStringLiteral("persa"), QStringLiteral("trovato")};
    // Stored before its error: the order file as such a run leaves it, written by the test.
    QTest::newRow("refused, stored all the same")
        << true << "kept" << "Ordine già ricevuto"
        << QStringList{QString::fromUtf8("Il laboratorio aveva già ricevuto l'ordine n° %1"), error,
                       QStringLiteral("lo ha trovato: non lo ha inviato di nuovo")}
        << QStringList{QStringLiteral("persa"), QStringLiteral("inviato ora")};
    QTest::newRow("refused, stored, a row removed by its staff")
        << true << "row removed" << "Ordine inviato"
        << QStringList{QString::fromUtf8("Il laboratorio ha già ricevuto l'ordine n° %1"),
                       QStringLiteral("Al primo invio dell'ordine il laboratorio aveva risposto con un errore, ma lo aveva "
                                      "ricevuto"),
                       QStringLiteral("Il laboratorio non ha più <b>primo.pdf</b>")}
        << QStringList{QStringLiteral("persa"), QStringLiteral("inviato ora")};
}

// The order record's answer is lost, or is an error, the laboratory's staff may act on their
// copy, and the next run of the queue, through the main window, looks the order up and tells
// what came of it: each box true to what the laboratory holds then, with that order's number,
// and to how the first call ended.
void TestMainWindow::outcomesOfTheLookupAreTrueToTheLaboratory()
{
    QFETCH(bool, refused);
    QFETCH(QString, atLaboratory);
    QFETCH(QString, title);
    QFETCH(QStringList, told);
    QFETCH(QStringList, notTold);
    fixture->storeSettings(sim->baseUrl(), "demo", "demo");
    const QString uuid = GuiFixture::queueFileOrder({fixture->bytesFile("primo.pdf", 20000),
                                                     fixture->bytesFile("secondo.pdf", 20000)});
    QVERIFY(sim->clearRequests());
    const bool stored = atLaboratory != QLatin1String("never stored");
    if (refused && !stored)
        QVERIFY(sim->control(QJsonObject{{"action", "fault"}, {"operation", "inserisciOrdine"}}));
    else
        QVERIFY(sim->control(QJsonObject{{"action", "dropAnswer"}, {"operation", "inserisciOrdine"}, {"after", stored}}));
    open();
    QVERIFY(KorvexGlobals::utente);
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    QVERIFY(startQueueToItsError());
    const QString orderFile = OrdineFile::path(KorvexGlobals::ordersQueuePath(), uuid);
    OrdiniLocal::OrdineLocal onDisk;
    OrdiniLocal store;
    QVERIFY(OrdineFile::read(orderFile, store, onDisk));
    QCOMPARE(OrdineFile::insertionRefused(onDisk), refused && !stored);
    if (refused && stored) {
        // A laboratory that stored the order and then answered with an error leaves the file so.
        onDisk.InserimentoInvio.Rifiutato = true;
        QVERIFY(store.SaveXML(onDisk, KorvexGlobals::ordersQueuePath()));
    }
    const QStringList fileIds = onDisk.InserimentoFileIds;
    QCOMPARE(fileIds.size(), 2);
    QList<QPair<QString, int>> held = labOrdersNaming(sim->status(), fileIds);
    QCOMPARE(held.size(), atLaboratory == QLatin1String("never stored") ? 0 : 1);

    // The laboratory's staff act on their copy.
    if (atLaboratory == QLatin1String("deleted"))
        QVERIFY(sim->deleteOrder(held.constFirst().first));
    const QString primo = onDisk.righeFile.at(0).WsFileId;
    if (atLaboratory == QLatin1String("row removed"))
        QVERIFY(sim->control(QJsonObject{{"action", "editOrderRows"},
                                         {"id", held.constFirst().first},
                                         {"remove", QJsonArray{primo}}}));

    QSignalSpy finished(queue, &OrdineUpload::finishedProcessingQueue);
    answerer->answerWith([](QWidget *box) {
        saveScreenShot(box, QStringLiteral("esito-della-ricerca-")
                                + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
        clickOk(box);
    });
    QTest::mouseClick(button(window, "toolButtonUploadsStart"), Qt::LeftButton);
    QVERIFY(finished.wait(60000));
    QVERIFY(answerer->waitForCount(2, 60000));
    QTRY_VERIFY_WITH_TIMEOUT(!queue->processingUploads() && !FileListBox::current(), 60000);

    // What the laboratory holds now: the order once, sent again only where it was not there.
    const bool sentAgain = atLaboratory == QLatin1String("deleted") || atLaboratory == QLatin1String("never stored");
    const QList<QPair<QString, int>> now = labOrdersNaming(sim->status(), fileIds);
    QCOMPARE(now.size(), 1);
    QCOMPARE(now.constFirst().first == (held.isEmpty() ? QString() : held.constFirst().first), !sentAgain);
    QCOMPARE(sim->requests(QStringLiteral("inserisciOrdine")).size(), sentAgain ? 2 : 1);
    QVERIFY(!QFile::exists(orderFile));

    const ModalAnswerer::Box box = answerer->last();
    QCOMPARE(box.title, title);
    QCOMPARE(box.icon, QMessageBox::Information);
    for (const QString &part : qAsConst(told)) {
        const QString text = part.contains(QLatin1String("%1")) ? part.arg(now.constFirst().second) : part;
        QVERIFY2(box.text.contains(text), qPrintable(text + QStringLiteral("\n") + box.text));
    }
    for (const QString &part : qAsConst(notTold))
        QVERIFY2(!box.text.contains(part), qPrintable(part + QStringLiteral("\n") + box.text));
    // Named as the customer made it.
    QVERIFY2(box.text.contains(onDisk.Data.toString(QStringLiteral("dd/MM/yyyy - hh:mm:ss")))
                 || atLaboratory == QLatin1String("row removed"),
             qPrintable(box.text));
    QCOMPARE(answerer->unexpected(), 0);
}

void TestMainWindow::changesNotSentNameWhatDidNotReachTheLaboratory_data()
{
    QTest::addColumn<UnsentChanges>("changes");
    QTest::addColumn<QStringList>("told"); // pieces of the box's text, in this order
    UnsentChanges added;
    added.added << QStringLiteral("sposi <1>.jpg") << QStringLiteral("listino.pdf");
    added.newOrderUuid = QStringLiteral("{nuovo}");
    added.newOrderNote = QString::fromUtf8("File e stampe aggiunti all'ordine n° 1003 dopo il suo invio - matrimonio");
    QTest::newRow("rows added")
        << added
        << QStringList{QString::fromUtf8("File e stampe aggiunti dopo l'invio: <b>sposi &lt;1&gt;.jpg</b>, "
                                         "<b>listino.pdf</b>"),
                       QString::fromUtf8("salvati in un nuovo ordine, fra gli ordini «Da Inviare», con la nota "
                                         "«File e stampe aggiunti all'ordine n° 1003 dopo il suo invio - "
                                         "matrimonio»")};
    UnsentChanges maybeSent = added;
    maybeSent.newOrderUuid.clear();
    maybeSent.addedState = UnsentChanges::Added::Held;
    maybeSent.addedText = QStringLiteral("{nuovo} - file aggiunti.kv2");
    maybeSent.newOrderDate = QDateTime(QDate(2026, 12, 9), QTime(17, 38, 5));
    // Where to look: from the held order's own date on, by the note that names the first order.
    QTest::newRow("rows added that may have gone already")
        << maybeSent
        << QStringList{QStringLiteral("aggiunti dopo l'invio: <b>sposi"),
                       QStringLiteral("Potrebbero essere già arrivati al laboratorio come ordine a parte"),
                       QStringLiteral("<b>{nuovo} - file aggiunti.kv2</b>, che resta trattenuto e non sarà inviato"),
                       QString::fromUtf8("dal 09/12/2026 in poi, un ordine con la nota «File e stampe aggiunti "
                                         "all'ordine n° 1003 dopo il suo invio - matrimonio»")};
    // The record could not be read when the rows were found: they go, as a saved order, once it
    // can say they did not go already.
    UnsentChanges untilReadable = maybeSent;
    untilReadable.addedState = UnsentChanges::Added::HeldUntilReadable;
    QTest::newRow("rows added while the record could not be read")
        << untilReadable
        << QStringList{QStringLiteral("aggiunti dopo l'invio: <b>sposi"),
                       QStringLiteral("Il registro degli ordini inviati ora non si può leggere"),
                       QStringLiteral("<b>{nuovo} - file aggiunti.kv2</b>, trattenuto finché il registro non si potrà "
                                      "leggere"),
                       QString::fromUtf8("diventeranno un nuovo ordine fra gli ordini «Da Inviare», con la nota «File "
                                         "e stampe aggiunti all'ordine n° 1003 dopo il suo invio - matrimonio»"),
                       QStringLiteral("quando invierai quell'ordine")};
    UnsentChanges alreadySent = maybeSent;
    alreadySent.addedState = UnsentChanges::Added::AlreadySent;
    alreadySent.addedText = QString::fromUtf8("già inviato il 11/12/2026 alle 17:38 (ordine n° 3 del laboratorio)");
    QTest::newRow("rows added that went already")
        << alreadySent
        << QStringList{QStringLiteral("aggiunti dopo l'invio: <b>sposi"),
                       QString::fromUtf8("in un ordine a parte, già inviato il 11/12/2026 alle 17:38 (ordine n° 3 "
                                         "del laboratorio): non sono stati salvati di nuovo")};
    UnsentChanges removed;
    removed.removed << QStringLiteral("mare.jpg");
    QTest::newRow("a row removed") << removed
                                   << QStringList{QStringLiteral("File e stampe tolti dopo l'invio: <b>mare.jpg</b>"),
                                                  QStringLiteral("ancora nell'ordine presso il laboratorio"),
                                                  QStringLiteral("contatta il laboratorio")};
    // The laboratory's staff removed a print: told whatever the customer did to its copies.
    UnsentChanges labRemoved;
    labRemoved.labRemoved << QStringLiteral("mare.jpg");
    QTest::newRow("a row removed by the laboratory")
        << labRemoved
        << QStringList{QString::fromUtf8("Il laboratorio non ha più <b>mare.jpg</b>"),
                       QStringLiteral("non saranno stampati"), QStringLiteral("Nel tuo ordine ci sono ancora")};
    UnsentChanges quantity;
    quantity.quantities << UnsentChanges::Quantity{QStringLiteral("mare.jpg"), 2, 3, 2};
    QTest::newRow("a quantity the customer changed")
        << quantity
        << QStringList{QStringLiteral("Copie di <b>mare.jpg</b>: il laboratorio ne ha 2, nel tuo ordine sono 3."),
                       QString::fromUtf8("Sono state inviate 2 copie: il numero è cambiato nel tuo ordine dopo "
                                         "l'invio.")};
    UnsentChanges labQuantity;
    labQuantity.quantities << UnsentChanges::Quantity{QStringLiteral("mare.jpg"), 5, 1, 1};
    QTest::newRow("a quantity the laboratory changed")
        << labQuantity
        << QStringList{QStringLiteral("Copie di <b>mare.jpg</b>: il laboratorio ne ha 5, nel tuo ordine sono 1."),
                       QStringLiteral("Il laboratorio ha cambiato il numero dopo averlo ricevuto (ne erano state "
                                      "inviate 1).")};
    // An order file of an older version: what was sent is not known, nor who changed it.
    UnsentChanges olderQuantity;
    olderQuantity.quantities << UnsentChanges::Quantity{QStringLiteral("mare.jpg"), 5, 1, 0};
    QTest::newRow("a quantity that differs, an older order file")
        << olderQuantity
        << QStringList{QStringLiteral("Copie di <b>mare.jpg</b>: il laboratorio ne ha 5, nel tuo ordine sono 1.</li>")};
    UnsentChanges texts;
    texts.noteChanged = true;
    texts.noteSent = QStringLiteral("risposta persa");
    texts.note = QStringLiteral("URGENTE: stampa opaca");
    texts.clienteFinaleChanged = true;
    texts.clienteFinale = QStringLiteral("Sposi Bianchi - spedire a Torino");
    texts.clienteFinaleChangedByLab = true;
    QTest::newRow("note and end customer")
        << texts
        << QStringList{QString::fromUtf8("Note: il laboratorio ha «risposta persa», il tuo ordine «URGENTE: stampa "
                                         "opaca».</li>"),
                       QString::fromUtf8("Cliente finale: il laboratorio ha nessuno, il tuo ordine «Sposi Bianchi - "
                                         "spedire a Torino». Il laboratorio lo ha cambiato dopo averlo ricevuto.")};
    UnsentChanges every = added;
    every.removed = removed.removed;
    every.labRemoved = labRemoved.labRemoved;
    every.quantities = quantity.quantities;
    every.noteChanged = true;
    every.noteSent = texts.noteSent;
    every.note = texts.note;
    QTest::newRow("every kind")
        << every
        << QStringList{QStringLiteral("aggiunti"), QStringLiteral("tolti dopo l'invio"), QString::fromUtf8("non ha più"),
                       QStringLiteral("Copie di"), QStringLiteral("nel tuo ordine dopo"), QStringLiteral("Note:")};
}

// The box names each change that did not reach the laboratory, as the customer made it; a row
// removed is told as still at the laboratory, rows added as kept in a new order to send.
void TestMainWindow::changesNotSentNameWhatDidNotReachTheLaboratory()
{
    QFETCH(UnsentChanges, changes);
    QFETCH(QStringList, told);
    open([](LoginDialog *dialog) { dialog->reject(); });
    const int before = answerer->count();
    answerer->answerWith([](QWidget *box) {
        saveScreenShot(box, QStringLiteral("changes-not-sent-") + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
        clickOk(box);
    });
    emit KorvexGlobals::ordineUpload->changesNotSent(QStringLiteral("{ordine}"), QStringLiteral("1003"), changes);
    QVERIFY(answerer->waitForCount(before + 1));
    QTRY_VERIFY(!FileListBox::current());
    const QString text = answerer->last().text;
    QVERIFY2(text.startsWith(QString::fromUtf8("<h3>Il laboratorio ha già ricevuto l'ordine n° 1003</h3>")),
             qPrintable(text));
    int at = 0;
    for (const QString &piece : told) {
        const int found = text.indexOf(piece, at);
        QVERIFY2(found >= 0, qPrintable(piece + QStringLiteral("\n in \n") + text));
        at = found + piece.size();
    }
    // Only what changed is named, and no advice that hides what the laboratory still holds.
    const QStringList kinds{QStringLiteral("aggiunti"), QStringLiteral("tolti dopo l'invio"), QString::fromUtf8("non ha più"),
                            QStringLiteral("Copie di"), QStringLiteral("Note:"), QStringLiteral("Cliente finale:"),
                            QStringLiteral("ha cambiato il numero"), QStringLiteral("nel tuo ordine dopo"),
                            QStringLiteral("le ha cambiate"), QStringLiteral("lo ha cambiato")};
    for (const QString &kind : kinds)
        QCOMPARE(text.contains(kind), told.join(QLatin1Char(' ')).contains(kind));
    // Nothing said of the laboratory's copy that its staff may have made untrue.
    QVERIFY2(!text.contains(QString::fromUtf8("così com'era")), qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("crea un nuovo ordine")), qPrintable(text));
    QCOMPARE(answerer->unexpected(), 0);
}

void TestMainWindow::missingFilesBox()
{
    open([](LoginDialog *dialog) { dialog->reject(); });
    answerer->answer(QStringLiteral("Finestra Dettagli"));
    // Then the queue window opens, modal, and is closed again.
    answerer->answerWith([](QWidget *w) { w->close(); });
    emit KorvexGlobals::ordineUpload->filesNotFound(QStringLiteral("{uuid}"), {QFileInfo("/nessuno.jpg")});
    QVERIFY(answerer->waitForCount(3));
    QTRY_VERIFY(window->findChildren<OrdineUploadDialog *>().isEmpty());
    QCOMPARE(answerer->last().className, QStringLiteral("OrdineUploadDialog"));
    QCOMPARE(answerer->last().title, QStringLiteral("Invio Ordini"));
    const ModalAnswerer::Box box = answerer->boxes().at(1);
    QCOMPARE(box.className, QStringLiteral("FileListBox"));
    QCOMPARE(box.title, QStringLiteral("Errore invio ordine"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.text, QString::fromUtf8("<h3>Si è verificato un errore in fase di invio degli ordini</h3>"
                                         "<p>Uno o più file non sono stati trovati</p>"));
    QCOMPARE(box.buttons, (QStringList{"Finestra Dettagli", "Chiudi"}));
    QCOMPARE(box.defaultButton, QStringLiteral("Finestra Dettagli"));
    // Nobody is logged in: the restarted queue has nothing to send. Once the window is closed
    // the details button opens it again.
    QVERIFY(!KorvexGlobals::ordineUpload->processingUploads());
    QCOMPARE(answerer->unexpected(), 0);
    answerer->answerWith([](QWidget *w) { w->close(); });
    QTest::mouseClick(button(window, "toolButtonUploadsDetails"), Qt::LeftButton);
    QCOMPARE(answerer->count(), 4);
    QCOMPARE(answerer->last().className, QStringLiteral("OrdineUploadDialog"));

    // "Chiudi", or Escape, leaves the queue stopped and opens nothing.
    for (const bool escape : {false, true}) {
        const int before = answerer->count();
        if (escape)
            answerer->answerWith([](QWidget *w) { QTest::keyClick(w, Qt::Key_Escape); });
        else
            answerer->answer(QStringLiteral("Chiudi"));
        emit KorvexGlobals::ordineUpload->filesNotFound(QStringLiteral("{uuid}"), {QFileInfo("/nessuno.jpg")});
        QVERIFY(answerer->waitForCount(before + 1));
        QTRY_VERIFY(!FileListBox::current());
        QTest::qWait(100);
        QCOMPARE(answerer->count(), before + 1);
        QCOMPARE(answerer->last().className, QStringLiteral("FileListBox"));
        QVERIFY(window->findChildren<OrdineUploadDialog *>().isEmpty());
    }
    QCOMPARE(answerer->unexpected(), 0);
}

void TestMainWindow::missingFilesBoxGoesWithItsOrder_data()
{
    QTest::addColumn<bool>("waiting"); // the box waits behind another one when its order leaves
    QTest::newRow("shown") << false;
    QTest::newRow("waiting its turn") << true;
}

// The box of an order's missing files, shown or waiting its turn, asks once for its order, and
// once the order has left the queue it has nothing left to ask: it goes by itself, unseen when
// it was waiting, and opens no queue window.
void TestMainWindow::missingFilesBoxGoesWithItsOrder()
{
    QFETCH(bool, waiting);
    fixture->storeSettings(sim->baseUrl(), "demo", "demo");
    open();
    QVERIFY(KorvexGlobals::utente);
    // Queued after the login's start, and not sent.
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    QTRY_VERIFY(!queue->processingUploads());
    const QString uuid = GuiFixture::queueFileOrder({fixture->bytesFile(QStringLiteral("manca.pdf"), 2000)});
    queue->loadQueue();
    QVERIFY(queue->index(uuid) >= 0);
    const auto reportMissing = [queue, &uuid] {
        emit queue->filesNotFound(uuid, {QFileInfo(QStringLiteral("/nessuno.jpg"))});
    };
    const int before = answerer->count();
    bool askedOnce = false;
    bool gone = false;
    // The order leaves the queue while its box is up, or waits behind the box of copies.
    const ModalAnswerer::Action leave = [&](QWidget *box) {
        if (waiting)
            reportMissing();
        reportMissing();
        askedOnce = FileListBox::waiting() == (waiting ? 1 : 0);
        QVERIFY(queue->removeItem(uuid, true));
        gone = QTest::qWaitFor([] { return FileListBox::waiting() == 0; }, 30000);
        if (waiting)
            clickOk(box);
        else
            gone = gone && QTest::qWaitFor([box] { return !box->isVisible(); }, 30000);
    };
    answerer->answerWith(leave);
    if (waiting)
        emit queue->sentOrderCopies({{KorvexGlobals::ordersQueuePath() + QStringLiteral("/copia.kv2"),
                                      QStringLiteral("già inviato")}});
    else
        reportMissing();
    QVERIFY(answerer->waitForCount(before + 1));
    QTRY_VERIFY(!FileListBox::current());
    QTest::qWait(100);

    QCOMPARE(answerer->count(), before + 1);
    QCOMPARE(answerer->last().title,
             waiting ? QStringLiteral("Copie di ordini già inviati") : QStringLiteral("Errore invio ordine"));
    QVERIFY(askedOnce);
    QVERIFY(gone);
    QVERIFY(window->findChildren<OrdineUploadDialog *>().isEmpty());
    QVERIFY(!MissingFilesBox::isOpen(uuid));
    QCOMPARE(answerer->unexpected(), 0);
}

void TestMainWindow::paymentPageAfterTheQueueWasSent_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("knob"); // fault of the header query
    QTest::addColumn<bool>("page");
    QTest::newRow("pays online") << "paga" << QString() << true;
    QTest::newRow("pays on delivery") << "demo" << QString() << false;
    QTest::newRow("header query fails") << "paga" << "fault" << false;
}

void TestMainWindow::paymentPageAfterTheQueueWasSent()
{
    QFETCH(QString, user);
    QFETCH(QString, knob);
    QFETCH(bool, page);
    fixture->storeSettings(sim->baseUrl(), user, user);
    // An order of the day that awaits payment from an earlier run: the page names the last.
    GuiFixture::queueFileOrder({fixture->bytesFile("primo.pdf", 20000)});
    open();
    QVERIFY(KorvexGlobals::utente);
    QSignalSpy finished(KorvexGlobals::ordineUpload, &OrdineUpload::finishedProcessingQueue);
    QTest::mouseClick(button(window, "toolButtonUploadsStart"), Qt::LeftButton);
    QVERIFY(finished.wait(30000));
    GuiFixture::queueFileOrder({fixture->bytesFile("secondo.pdf", 30000), fixture->bytesFile("terzo.pdf", 1000)});
    urls->urls.clear();
    if (!knob.isEmpty())
        QVERIFY(sim->injectFault("listaOrdiniIntestazione", "Servizio non disponibile"));
    QTest::mouseClick(button(window, "toolButtonUploadsStart"), Qt::LeftButton);
    QVERIFY(finished.wait(30000));

    QVERIFY(window->findChild<QWidget *>("widgetUploading")->isHidden());
    const QJsonArray orders = sim->status().value("data").toObject().value("orders").toArray();
    QVERIFY(orders.size() >= 2);
    if (!page) {
        QVERIFY(urls->urls.isEmpty());
    } else {
        const QJsonObject last = orders.last().toObject();
        QCOMPARE(last.value("stato").toInt(), 8);
        QCOMPARE(urls->urls, QList<QUrl>{QUrl(sim->baseUrl() + "paypal.php?id=" + last.value("id").toString())});
    }
    // The end of the queue without a new start (logout) opens no page again.
    urls->urls.clear();
    answerer->answer(QMessageBox::Yes);
    QTest::mouseClick(button(window, "toolButtonLogout"), Qt::LeftButton);
    QVERIFY(urls->urls.isEmpty());
    QCOMPARE(answerer->unexpected(), 0);
}

void TestMainWindow::paymentPageUrlIsEncoded()
{
    QCOMPARE(PaymentPage::forOrder("http://127.0.0.1:8080/", QString::fromUtf8("O 1&x=2/è#")).toString(QUrl::FullyEncoded),
             QStringLiteral("http://127.0.0.1:8080/paypal.php?id=O%201%26x%3D2%2F%C3%A8%23"));
}

// No program on the desktop takes the payment page: the customer is told, with the page's
// address as text to copy into a browser.
void TestMainWindow::paymentPageThatCannotOpenIsShownAsText()
{
    fixture->storeSettings(sim->baseUrl(), "paga", "paga");
    GuiFixture::queueFileOrder({fixture->bytesFile("dapagare.pdf", 20000)});
    open();
    QVERIFY(KorvexGlobals::utente);
    QDesktopServices::unsetUrlHandler("http");
    const auto restore = qScopeGuard([this] { QDesktopServices::setUrlHandler("http", urls.get(), "open"); });
    Qt::TextInteractionFlags flags;
    bool queued = false;
    answerer->answerWith([&flags, &queued](QWidget *box) {
        if (auto *text = box->findChild<QLabel *>(QStringLiteral("labelText")))
            flags = text->textInteractionFlags();
        // One at a time with the other boxes of the run.
        queued = FileListBox::current() == box;
        saveShot(box, QStringLiteral("payment-page-not-opened"));
        clickOk(box);
    });
    QSignalSpy finished(KorvexGlobals::ordineUpload, &OrdineUpload::finishedProcessingQueue);
    QTest::mouseClick(button(window, "toolButtonUploadsStart"), Qt::LeftButton);
    QVERIFY(finished.wait(30000));
    QTRY_COMPARE(answerer->count(), 1);
    QTRY_VERIFY(!FileListBox::current());
    QVERIFY(queued);

    const QJsonArray orders = sim->status().value("data").toObject().value("orders").toArray();
    const QString address = sim->baseUrl() + "paypal.php?id=" + orders.last().toObject().value("id").toString();
    const ModalAnswerer::Box box = answerer->last();
    QCOMPARE(box.title, QStringLiteral("Pagamento ordine"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QVERIFY2(box.text.contains(QStringLiteral("<b>") + address.toHtmlEscaped() + QStringLiteral("</b>")),
             qPrintable(box.text));
    QVERIFY(flags & Qt::TextSelectableByMouse);
    QVERIFY(flags & Qt::TextSelectableByKeyboard);
    QVERIFY(urls->urls.isEmpty());
    QCOMPARE(answerer->unexpected(), 0);
}

void TestMainWindow::queueWindowSendsThreeOrders()
{
    fixture->storeSettings(sim->baseUrl(), "demo", "demo");
    for (const char *name : {"uno.bin", "due.bin", "tre.bin"})
        GuiFixture::queueFileOrder({fixture->bytesFile(name, 400000)});
    const int before = sim->counts().orders;
    open();
    QVERIFY(KorvexGlobals::utente);

    // The customer opens the queue window and starts the queue there; the window closes once
    // the queue has been sent.
    int cards = 0;
    int largestProgress = 0;
    answerer->answerWith([&](QWidget *w) {
        cards = w->findChildren<OrdineUploadItemWidget *>().size();
        auto *bar = w->findChild<QProgressBar *>("progressBarOrdine");
        connect(bar, &QProgressBar::valueChanged, bar, [&, bar](int value) {
            if (bar->maximum() > 0)
                largestProgress = qMax(largestProgress, value * 100 / bar->maximum());
        });
        QTest::mouseClick(w->findChild<QToolButton *>("toolButtonStart"), Qt::LeftButton);
    });
    QTest::mouseClick(button(window, "toolButtonUploadsDetails"), Qt::LeftButton);
    QCOMPARE(answerer->count(), 1);
    QCOMPARE(answerer->last().className, QStringLiteral("OrdineUploadDialog"));
    QCOMPARE(cards, 3);
    QVERIFY(largestProgress > 0);
    QCOMPARE(sim->counts().orders, before + 3);
    QCOMPARE(KorvexGlobals::ordineUpload->queueSize(), 0);
    // The window is gone; the main window reports upload errors again.
    QVERIFY(window->findChildren<OrdineUploadDialog *>().isEmpty());
    answerer->answer(QMessageBox::Ok);
    emit KorvexGlobals::ordineUpload->errorOccurred(QStringLiteral("dopo"));
    QVERIFY(answerer->waitForCount(2));
    QCOMPARE(answerer->last().title, QStringLiteral("Errore invio ordine"));
    QCOMPARE(answerer->unexpected(), 0);
}

void TestMainWindow::cancellingTheLastOrderOpensNoPaymentPage()
{
    // The customer pays online and has an order of today awaiting payment.
    fixture->storeSettings(sim->baseUrl(), "paga", "paga");
    GuiFixture::queueFileOrder({fixture->bytesFile("pagato.pdf", 20000)});
    open();
    QVERIFY(KorvexGlobals::utente);
    QSignalSpy finished(KorvexGlobals::ordineUpload, &OrdineUpload::finishedProcessingQueue);
    QTest::mouseClick(button(window, "toolButtonUploadsStart"), Qt::LeftButton);
    QVERIFY(finished.wait(30000));
    QCOMPARE(urls->urls.size(), 1);
    urls->urls.clear();

    // The next order is cancelled in the queue window while it is being sent: the queue ends
    // without sending anything, and no payment page opens.
    const QString uuid = GuiFixture::queueFileOrder({fixture->bytesFile("annullato.pdf", 20000)});
    // The laboratory holds the order's file record until the cancel has been answered.
    QVERIFY(sim->holdAnswer("inserisciFile"));
    answerer->answerWith([this](QWidget *w) {
        QTest::mouseClick(w->findChild<QToolButton *>("toolButtonStart"), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([this] { return sim->heldCalls() == 1; }, 60000));
        auto *card = w->findChild<OrdineUploadItemWidget *>();
        QVERIFY(card);
        QTest::mouseClick(card->findChild<QToolButton *>("toolButtonAnnulla"), Qt::LeftButton);
        QVERIFY(sim->releaseHeld());
    });
    answerer->answer(QMessageBox::Yes);
    finished.clear();
    QTest::mouseClick(button(window, "toolButtonUploadsDetails"), Qt::LeftButton);
    QCOMPARE(answerer->count(), 2);
    QCOMPARE(answerer->last().title, QStringLiteral("Annulla invio ordine"));
    QVERIFY(finished.count() > 0 || finished.wait(60000));
    QTRY_VERIFY_WITH_TIMEOUT(!KorvexGlobals::ordineUpload->processingUploads(), 60000);
    QTest::qWait(200);
    QVERIFY(urls->urls.isEmpty());
    QVERIFY(QFile::exists(KorvexGlobals::ordersQueuePath() + "/" + uuid + ".kv2"));
    QCOMPARE(answerer->unexpected(), 0);
}

void TestMainWindow::logoutWhileSendingStopsTheWorker()
{
    fixture->storeSettings(sim->baseUrl(), "demo", "demo");
    const QString uuid = GuiFixture::queueFileOrder({fixture->bytesFile("grande.bin", 200000)});
    // The worker is inside a service call, held by the laboratory, when the customer logs
    // out; the call is let go once the logout has stopped the queue, and the logout waits
    // for the worker's end.
    QVERIFY(sim->holdAnswer("inserisciFile"));
    const int orders = sim->counts().orders;
    open();
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    QTest::mouseClick(button(window, "toolButtonUploadsStart"), Qt::LeftButton);
    QVERIFY(queue->processingUploads());
    QTRY_COMPARE_WITH_TIMEOUT(sim->heldCalls(), 1, 60000);
    connect(queue, &OrdineUpload::finishedProcessingQueue, this, [this] { QVERIFY(sim->releaseHeld()); });

    answerer->answer(QMessageBox::Yes);
    QTest::mouseClick(button(window, "toolButtonLogout"), Qt::LeftButton);
    QCOMPARE(sim->heldCalls(), 0);
    // The worker's thread has ended before the customer went.
    QVERIFY(!queue->processingUploads());
    QVERIFY(!KorvexGlobals::utente);
    QCOMPARE(queue->queueSize(), 0);
    // Nothing is left to send: the strip goes, also once the worker has reported its stop.
    QTest::qWait(100);
    QVERIFY(window->findChild<QWidget *>("widgetUploading")->isHidden());
    QCOMPARE(window->height(), 430);
    QCOMPARE(fixture->storedSetting("WsUsername"), QString());
    // The order stays for the next login, not sent.
    QVERIFY(QFile::exists(KorvexGlobals::ordersQueuePath() + "/" + uuid + ".kv2"));
    QCOMPARE(sim->counts().orders, orders);
}

void TestMainWindow::doubleClickOnLoginOpensOneDialog()
{
    open([](LoginDialog *dialog) { dialog->reject(); });
    // Two clicks that wait in the event queue, as a quick double click leaves them.
    QToolButton *login = button(window, "toolButtonLogin");
    const QPoint at = login->rect().center();
    for (int i = 0; i < 2; ++i) {
        QCoreApplication::postEvent(login, new QMouseEvent(QEvent::MouseButtonPress, at, login->mapToGlobal(at),
                                                           Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(login, new QMouseEvent(QEvent::MouseButtonRelease, at, login->mapToGlobal(at),
                                                           Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
    }
    answerer->answerWith([](QWidget *) {}); // left open
    QTRY_COMPARE(answerer->count(), 2);
    QTest::qWait(300);
    QCOMPARE(answerer->count(), 2);
    QCOMPARE(answerer->unexpected(), 0);
    int shown = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        shown += qobject_cast<LoginDialog *>(w) && w->isVisible();
    QCOMPARE(shown, 1);
}

// The photo print article opens its composer on a new order, modeless, with the main
// window hidden until the composer closes.
void TestMainWindow::photoPrintArticleOpensItsComposer()
{
    fixture->storeSettings(sim->baseUrl(), "demo", "demo");
    open();
    const int row = articleIds(window).indexOf(1);
    QVERIFY(row >= 0);
    auto *list = window->findChild<QListWidget *>("listWidgetArticoli");
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      list->visualItemRect(list->item(row)).center());
    QPointer<ArticoloStampaFotograficaComposer> composer;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *c = qobject_cast<ArticoloStampaFotograficaComposer *>(w))
            composer = c;
    }
    QVERIFY(composer);
    QVERIFY(composer->isVisible());
    QVERIFY(!composer->isModal());
    QVERIFY(composer->testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(!window->isVisible());
    QVERIFY(list->selectedItems().isEmpty());
    QVERIFY(composer->getOrdine().Uuid.isEmpty());
    QVERIFY(composer->getOrdine().righeStampa.isEmpty());
    composer->done(QDialog::Accepted);
    QTRY_VERIFY(!composer);
}

void TestMainWindow::ordersButtonOpensTheOrderManager()
{
    fixture->storeSettings(sim->baseUrl(), "demo", "demo");
    QVERIFY(!sim->seedOrder({{QStringLiteral("cliente_finale"), QStringLiteral("Già inviato")}}).isEmpty());
    // A saved order of the demo customer, not queued.
    const QString uuid = GuiFixture::queueFileOrder({fixture->bytesFile(QStringLiteral("listino.pdf"), 3000)});
    {
        OrdiniLocal store;
        QFile file(KorvexGlobals::ordersQueuePath() + QLatin1Char('/') + uuid + QStringLiteral(".kv2"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        OrdiniLocal::OrdineLocal ordine = store.FromXML(QString::fromUtf8(file.readAll()));
        ordine.Attivo = false;
        ordine.Utente = 1;
        ordine.ClienteFinale = QStringLiteral("Da spedire");
        QVERIFY(store.SaveXML(ordine));
    }
    open();
    QVERIFY(KorvexGlobals::utente);

    QTest::mouseClick(button(window, "toolButtonOrdini"), Qt::LeftButton);
    GestioneOrdini *manager = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        manager = manager ? manager : qobject_cast<GestioneOrdini *>(w);
    QVERIFY(manager);
    QPointer<GestioneOrdini> alive(manager);
    QVERIFY(manager->isVisible());
    QVERIFY(window->isHidden());
    QVERIFY(manager->testAttribute(Qt::WA_DeleteOnClose));
    // While it shows the queue, the main window opens no queue window of its own.
    QMetaObject::invokeMethod(window, "on_toolButtonUploadsDetails_clicked");
    QCOMPARE(answerer->count(), 0);

    // Sent orders listed from the laboratory.
    auto *pages = manager->findChild<QListWidget *>(QStringLiteral("listWidget"));
    pages->setCurrentRow(2);
    manager->findChild<QPushButton *>(QStringLiteral("pushButtonCerca"))->click();
    auto *table = manager->findChild<QTableView *>(QStringLiteral("tableViewOrdiniInviati"));
    QStringList listed;
    for (int row = 0; row < table->model()->rowCount(); ++row)
        listed << table->model()->index(row, 4).data().toString();
    QVERIFY2(listed.contains(QStringLiteral("Già inviato")), qPrintable(listed.join(',')));
    const int before = sim->counts().orders;

    // A saved order sent from "Da Inviare" reaches the laboratory.
    pages->setCurrentRow(1);
    manager->inviaOrdine(uuid);
    QTRY_COMPARE(pages->currentRow(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(sim->counts().orders, before + 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!KorvexGlobals::ordineUpload->processingUploads(), 30000);

    manager->close();
    QTRY_VERIFY(!alive);
    QVERIFY(window->isVisible());
}

void TestMainWindow::queueWindowEditsInTheComposerOfTheOrdersKind_data()
{
    QTest::addColumn<bool>("prints");
    QTest::newRow("file order") << false;
    QTest::newRow("print order") << true;
}

// Once the main window is up, "Modifica" of the queue window opens the order, as its file
// holds it, in the composer of its kind.
void TestMainWindow::queueWindowEditsInTheComposerOfTheOrdersKind()
{
    QFETCH(bool, prints);
    fixture->storeSettings(sim->baseUrl(), "demo", "demo");
    open();
    QString uuid = GuiFixture::queueFileOrder({fixture->bytesFile(QStringLiteral("listino.pdf"), 3000)});
    if (prints) {
        OrdiniLocal store;
        QFile file(KorvexGlobals::ordersQueuePath() + QLatin1Char('/') + uuid + QStringLiteral(".kv2"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        OrdiniLocal::OrdineLocal ordine = store.FromXML(QString::fromUtf8(file.readAll()));
        file.close();
        const QString photo = fixture->dataFolder() + QStringLiteral("/foto.jpg");
        QImage image(600, 400, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        QVERIFY(image.save(photo, "JPG"));
        OrdiniLocal::OrdineRigaStampaLocal riga;
        store.initOrdineRigaStampaLocal(riga);
        riga.IdStampa = 3;
        riga.FilePath = photo;
        riga.FileSize = QFileInfo(photo).size();
        riga.Transformation.Type = 1;
        ordine.righeFile.clear();
        ordine.righeStampa = {riga};
        QVERIFY(store.SaveXML(ordine));
    }
    QVERIFY(OrdineUploadDialog::hasComposer(1));
    QVERIFY(OrdineUploadDialog::hasComposer(2));

    KorvexGlobals::ordineUpload->loadQueue();
    OrdineUploadDialog queueWindow;
    queueWindow.setAutoClose(false);
    queueWindow.show();
    QString shownUuid;
    int shownRows = -1;
    answerer->answerWith([&](QWidget *w) {
        if (auto *c = qobject_cast<ArticoloStampaFotograficaComposer *>(w)) {
            shownUuid = c->getOrdine().Uuid;
            shownRows = c->getOrdine().righeStampa.size();
        } else if (auto *f = qobject_cast<ArticoloInvioFileComposer *>(w)) {
            shownUuid = f->getOrdine().Uuid;
            shownRows = f->getOrdine().righeFile.size();
        }
        static_cast<QDialog *>(w)->done(QDialog::Accepted);
    });
    QVERIFY(queueWindow.modificaOrdine(uuid));
    QCOMPARE(answerer->count(), 1);
    QCOMPARE(answerer->last().className,
             prints ? QStringLiteral("ArticoloStampaFotograficaComposer") : QStringLiteral("ArticoloInvioFileComposer"));
    QCOMPARE(shownUuid, uuid);
    QCOMPARE(shownRows, 1);
    QCOMPARE(answerer->unexpected(), 0);
}

void TestMainWindow::stopShowsTheStripStoppingUntilTheWorkerEnds()
{
    fixture->storeSettings(sim->baseUrl(), "demo", "demo");
    for (const char *name : {"primo.bin", "secondo.bin"})
        GuiFixture::queueFileOrder({fixture->bytesFile(name, 200000)});
    // The worker is inside a service call, which the laboratory holds, when the customer
    // stops the queue.
    QVERIFY(sim->holdAnswer("inserisciFile"));
    open();
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    QToolButton *start = button(window, "toolButtonUploadsStart");
    QToolButton *stop = button(window, "toolButtonUploadsStop");
    auto *label = window->findChild<QLabel *>("ProgressLabelUploads");
    const QString stopTip = stop->toolTip();
    QSignalSpy stopped(queue, &OrdineUpload::stopProcessingQueue);

    QTest::mouseClick(start, Qt::LeftButton);
    QVERIFY(stop->isVisible() && stop->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(sim->heldCalls(), 1, 60000);
    QTest::mouseClick(stop, Qt::LeftButton);
    // At once, while the worker ends: Stop no longer usable, and the strip says why.
    QVERIFY(queue->isStopping());
    QVERIFY(stop->isVisible());
    QVERIFY(!stop->isEnabled());
    QVERIFY(stop->toolTip() != stopTip);
    QVERIFY(start->isHidden());
    QCOMPARE(label->text(), QStringLiteral("Sospensione in corso..."));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    saveShot(window, QStringLiteral("mainwindow-stopping"));
    // The worker still waits for the laboratory: let its call go.
    QCOMPARE(stopped.count(), 0);
    QVERIFY(sim->releaseHeld());

    // Once it has ended, Start is back and starts the queue again.
    QVERIFY(stopped.count() > 0 || stopped.wait(30000));
    QVERIFY(!queue->processingUploads());
    QVERIFY(start->isVisible() && start->isEnabled());
    QVERIFY(stop->isHidden());
    QCOMPARE(stop->toolTip(), stopTip);
    QVERIFY(queue->queueSize() >= 1);
    QCOMPARE(label->text(), QStringLiteral("Invio ordine (%1 in coda) ").arg(queue->queueSize()));
    QSignalSpy started(queue, &OrdineUpload::startProcessingQueue);
    QTest::mouseClick(start, Qt::LeftButton);
    QCOMPARE(started.count(), 1);
    QVERIFY(stop->isVisible() && stop->isEnabled());
    QCOMPARE(answerer->unexpected(), 0);
}

void TestMainWindow::noPaymentPageForARunThatSentNothing()
{
    // The customer pays online.
    fixture->storeSettings(sim->baseUrl(), "paga", "paga");
    GuiFixture::queueFileOrder({fixture->bytesFile("uno.pdf", 20000)});
    GuiFixture::queueFileOrder({fixture->bytesFile("due.pdf", 20000)});
    // A run sends the first order and stops on the second, whose file record fails.
    QVERIFY(sim->injectFault("inserisciFile", "Servizio non disponibile", 1, 1));
    const int before = sim->counts().orders;
    open();
    QVERIFY(KorvexGlobals::utente);
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    QVERIFY(startQueueToItsError());
    QCOMPARE(sim->counts().orders, before + 1);
    QCOMPARE(queue->queueSize(), 1);

    // A later run ends without sending anything: its only order is cancelled in the queue
    // window while the worker waits for the laboratory, which holds the call until then.
    QVERIFY(sim->holdAnswer("inserisciFile"));
    QSignalSpy finished(queue, &OrdineUpload::finishedProcessingQueue);
    answerer->answerWith([this](QWidget *w) {
        QTest::mouseClick(w->findChild<QToolButton *>("toolButtonStart"), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([this] { return sim->heldCalls() == 1; }, 60000));
        auto *card = w->findChild<OrdineUploadItemWidget *>();
        QVERIFY(card);
        QTest::mouseClick(card->findChild<QToolButton *>("toolButtonAnnulla"), Qt::LeftButton);
        QVERIFY(sim->releaseHeld());
    });
    answerer->answer(QMessageBox::Yes);
    QTest::mouseClick(button(window, "toolButtonUploadsDetails"), Qt::LeftButton);
    QCOMPARE(answerer->count(), 3);
    QCOMPARE(answerer->last().title, QStringLiteral("Annulla invio ordine"));
    QVERIFY(finished.count() > 0 || finished.wait(20000));
    QVERIFY(urls->urls.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!queue->processingUploads(), 30000);
    QCOMPARE(sim->counts().orders, before + 1);
    QCOMPARE(answerer->unexpected(), 0);
}

void TestMainWindow::paymentPageForARunThatRestartedItself()
{
    // The customer pays online. The run sends the first order; the second is removed while it
    // is being sent, so that the queue restarts itself on the third, which is cancelled too.
    fixture->storeSettings(sim->baseUrl(), "paga", "paga");
    for (const char *name : {"uno.pdf", "due.pdf", "tre.pdf"})
        GuiFixture::queueFileOrder({fixture->bytesFile(name, 20000)});
    QVERIFY(sim->holdAnswer("inserisciFile", 2, 1));
    const int before = sim->counts().orders;
    open();
    QVERIFY(KorvexGlobals::utente);
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    QSignalSpy finished(queue, &OrdineUpload::finishedProcessingQueue);
    QSignalSpy terminated(queue, &OrdineUpload::orderTerminated);
    QTest::mouseClick(button(window, "toolButtonUploadsStart"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(terminated.count() == 1 && sim->heldCalls() == 1, 60000);
    const QString removed = queue->currentUuid();
    QVERIFY(!removed.isEmpty());
    QVERIFY(queue->removeItem(removed, true));
    QVERIFY(sim->releaseHeld());
    QTRY_VERIFY_WITH_TIMEOUT(!queue->currentUuid().isEmpty() && queue->currentUuid() != removed
                                 && !queue->isStopping() && sim->heldCalls() == 1,
                             60000);
    QVERIFY(urls->urls.isEmpty());
    QVERIFY(queue->removeItem(queue->currentUuid(), true));

    // The run ends: it sent the first order, and the page of the day's last order opens.
    QVERIFY(finished.count() > 0 || finished.wait(60000));
    QVERIFY(sim->releaseHeld());
    QTRY_VERIFY_WITH_TIMEOUT(!queue->processingUploads(), 60000);
    QCOMPARE(sim->counts().orders, before + 1);
    const QJsonArray orders = sim->status().value("data").toObject().value("orders").toArray();
    QCOMPARE(urls->urls, QList<QUrl>{QUrl(sim->baseUrl() + "paypal.php?id=" + orders.last().toObject().value("id").toString())});
    QCOMPARE(answerer->unexpected(), 0);
}

void TestMainWindow::paymentPageForAnOrderWhoseAnswerWasLost()
{
    // The customer pays online. The laboratory stores the order, but the connection closes
    // before its answer: the run ends with an error.
    fixture->storeSettings(sim->baseUrl(), "paga", "paga");
    const QString uuid = GuiFixture::queueFileOrder({fixture->bytesFile("persa.pdf", 20000)});
    const QString orderFile = KorvexGlobals::ordersQueuePath() + QLatin1Char('/') + uuid + QStringLiteral(".kv2");
    QVERIFY(sim->control(QJsonObject{{"action", "dropAnswer"}, {"operation", "inserisciOrdine"}}));
    const int before = sim->counts().orders;
    open();
    QVERIFY(KorvexGlobals::utente);
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    QVERIFY(startQueueToItsError());
    QCOMPARE(sim->counts().orders, before + 1);
    QVERIFY(QFile::exists(orderFile));
    QVERIFY(urls->urls.isEmpty());

    // The next run finds the order at the laboratory: sent, once, told so with its number, and
    // its page opens.
    QSignalSpy finished(queue, &OrdineUpload::finishedProcessingQueue);
    answerer->answer(QMessageBox::Ok);
    QTest::mouseClick(button(window, "toolButtonUploadsStart"), Qt::LeftButton);
    QVERIFY(finished.wait(30000));
    QTRY_VERIFY_WITH_TIMEOUT(!queue->processingUploads(), 30000);
    QVERIFY(!QFile::exists(orderFile));
    QCOMPARE(sim->counts().orders, before + 1);
    const QJsonArray orders = sim->status().value("data").toObject().value("orders").toArray();
    const QJsonObject last = orders.last().toObject();
    QCOMPARE(last.value("stato").toInt(), 8);
    QVERIFY(answerer->waitForCount(2, 30000));
    QCOMPARE(answerer->last().title, QStringLiteral("Ordine già ricevuto"));
    QVERIFY2(answerer->last().text.contains(
                 QString::fromUtf8("Il laboratorio aveva già ricevuto l'ordine n° %1").arg(last.value("numero").toInt())),
             qPrintable(answerer->last().text));
    QCOMPARE(urls->urls, QList<QUrl>{QUrl(sim->baseUrl() + "paypal.php?id=" + last.value("id").toString())});
    QCOMPARE(answerer->unexpected(), 0);
}

void TestMainWindow::paymentPageAfterOrdersWithMissingFilesWereCancelled_data()
{
    QTest::addColumn<int>("missing"); // queued orders after the sent one whose file has gone
    QTest::addColumn<int>("later");   // orders queued after those, whose files are there
    QTest::newRow("one order") << 1 << 0;
    QTest::newRow("two orders") << 2 << 0;
    QTest::newRow("one order, then one sent") << 1 << 1;
}

// The customer pays online. The run sends the first order; each later one lost its file after
// it was queued. The main window's box opens the queue window, where each of them is told once
// and cancelled in turn. The queue restarts itself after the box and after each cancel: the
// same run sends the orders queued after them, no box is left, and the payment page opens
// once.
void TestMainWindow::paymentPageAfterOrdersWithMissingFilesWereCancelled()
{
    QFETCH(int, missing);
    QFETCH(int, later);
    fixture->storeSettings(sim->baseUrl(), "paga", "paga");
    const QString sent = GuiFixture::queueFileOrder({fixture->bytesFile("inviato.pdf", 20000)});
    QStringList uuids{sent};
    for (int i = 0; i < missing; ++i) {
        const QString file = fixture->bytesFile(QStringLiteral("spostato%1.pdf").arg(i), 20000);
        uuids << GuiFixture::queueFileOrder({file});
        QVERIFY(QFile::remove(file));
    }
    QStringList sentLater;
    for (int i = 0; i < later; ++i)
        sentLater << GuiFixture::queueFileOrder({fixture->bytesFile(QStringLiteral("dopo%1.pdf").arg(i), 20000)});
    uuids << sentLater;
    for (int i = 0; i < uuids.size(); ++i)
        setSendingPlace(uuids.at(i), i);
    const int before = sim->counts().orders;
    QVERIFY(sim->clearRequests());
    open();
    QVERIFY(KorvexGlobals::utente);
    OrdineUpload *queue = KorvexGlobals::ordineUpload;

    // The customer's answers: "Finestra Dettagli" in the main window's box, "Annulla Invio" in
    // the queue window's, then Yes. The queue window itself stays up (it may come up after its
    // first box) and closes by itself once the queue has ended.
    const ModalAnswerer::Action respond = [](QWidget *w) {
        auto *box = qobject_cast<QDialog *>(w);
        if (!box || !(qobject_cast<QMessageBox *>(w) || qobject_cast<FileListBox *>(w)))
            return;
        auto *message = qobject_cast<QMessageBox *>(w);
        QAbstractButton *choice = message ? message->button(QMessageBox::Yes) : nullptr;
        for (QAbstractButton *b : box->findChildren<QAbstractButton *>()) {
            if (b->text() == QLatin1String("Finestra Dettagli") || b->text() == QLatin1String("Annulla Invio"))
                choice = b;
        }
        if (choice)
            choice->click();
        else
            box->reject();
    };
    for (int i = 0; i < 2 + 2 * missing; ++i)
        answerer->answerWith(respond);
    auto messageBoxes = [this] {
        QList<ModalAnswerer::Box> found;
        for (const ModalAnswerer::Box &box : answerer->boxes()) {
            if (box.className == QLatin1String("QMessageBox") || box.className == QLatin1String("FileListBox"))
                found << box;
        }
        return found;
    };
    QTest::mouseClick(button(window, "toolButtonUploadsStart"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(messageBoxes().size() == 1 + 2 * missing
                                 && window->findChildren<OrdineUploadDialog *>().isEmpty()
                                 && !queue->processingUploads(),
                             60000);

    const QList<ModalAnswerer::Box> boxes = messageBoxes();
    QCOMPARE(boxes.at(0).title, QStringLiteral("Errore invio ordine"));
    QVERIFY(boxes.at(0).buttons.contains(QStringLiteral("Finestra Dettagli")));
    for (int i = 0; i < missing; ++i) {
        QCOMPARE(boxes.at(1 + 2 * i).title, QStringLiteral("Errore invio ordine"));
        QVERIFY(boxes.at(1 + 2 * i).buttons.contains(QStringLiteral("Annulla Invio")));
        QCOMPARE(boxes.at(2 + 2 * i).title, QStringLiteral("Annulla invio ordine"));
    }
    QCOMPARE(answerer->unexpected(), 0);
    for (QWidget *w : QApplication::topLevelWidgets())
        QVERIFY2(!((qobject_cast<QMessageBox *>(w) || qobject_cast<FileListBox *>(w)) && w->isVisible()), "a box is left open");
    // The first order and the later ones reached the laboratory once each; the others nothing
    // of theirs, and their files stay, out of the queue.
    QCOMPARE(sim->counts().orders, before + 1 + later);
    QCOMPARE(sim->requests("inserisciOrdine").size(), 1 + later);
    QCOMPARE(sim->requests("inserisciFile").size(), 1 + later);
    for (const QString &uuid : QStringList{sent} + sentLater)
        QVERIFY(!QFile::exists(KorvexGlobals::ordersQueuePath() + "/" + uuid + ".kv2"));
    for (int i = 1; i <= missing; ++i)
        QVERIFY(QFile::exists(KorvexGlobals::ordersQueuePath() + "/" + uuids.at(i) + ".kv2"));
    QCOMPARE(queue->queueSize(), 0);
    const QJsonArray orders = sim->status().value("data").toObject().value("orders").toArray();
    QCOMPARE(urls->urls, QList<QUrl>{QUrl(sim->baseUrl() + "paypal.php?id=" + orders.last().toObject().value("id").toString())});
}

void TestMainWindow::unreadableQueuedOrdersToldOncePerFile()
{
    fixture->storeSettings(sim->baseUrl(), "demo", "demo");
    const QString folder = KorvexGlobals::ordersQueuePath() + QLatin1Char('/');
    QDir().mkpath(folder);
    auto writeFile = [](const QString &path, const QByteArray &bytes) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    const QString cut = folder + QStringLiteral("{00000000-0000-4000-8000-00000000000a}.kv2");
    const QByteArray cutBytes("<?xml version=\"1.0\"?>\n<Ordine>\n    <Uuid>x</Uuid>\n    <Attivo>1</Attivo>\n    <Ri");
    writeFile(cut, cutBytes);

    // The queue is loaded at the login.
    answerer->answer(QMessageBox::Ok);
    open();
    QCOMPARE(answerer->count(), 1);
    QCOMPARE(answerer->last().title, QStringLiteral("Ordini non leggibili"));
    QCOMPARE(answerer->last().icon, QMessageBox::Warning);
    // The folder once, above the list; each file in the list by its name, with its reason.
    QVERIFY2(answerer->last().text.contains(QDir::toNativeSeparators(folder.chopped(1)).toHtmlEscaped()),
             qPrintable(answerer->last().text));
    QCOMPARE(answerer->last().items.size(), 1);
    QVERIFY2(answerer->last().items.constFirst().startsWith(QFileInfo(cut).fileName() + QStringLiteral(": ")),
             qPrintable(answerer->last().items.constFirst()));

    // Every start reads the folder again: only a file not yet told is told.
    const QString empty = folder + QStringLiteral("{00000000-0000-4000-8000-00000000000b}.kv2");
    writeFile(empty, QByteArray());
    answerer->answer(QMessageBox::Ok);
    QTest::mouseClick(button(window, "toolButtonUploadsStart"), Qt::LeftButton);
    QVERIFY(answerer->waitForCount(2));
    QCOMPARE(answerer->last().items.size(), 1);
    QVERIFY2(answerer->last().items.constFirst().startsWith(QFileInfo(empty).fileName() + QStringLiteral(": ")),
             qPrintable(answerer->last().items.constFirst()));
    // The files are kept as they were.
    QFile kept(cut);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), cutBytes);
    QVERIFY(QFileInfo::exists(empty));
    QCOMPARE(answerer->unexpected(), 0);
}

void TestMainWindow::sentOrderWhoseFileStaysToldOnce()
{
    fixture->storeSettings(sim->baseUrl(), "demo", "demo");
    const QString uuid = GuiFixture::queueFileOrder({fixture->bytesFile("inviato.pdf", 20000)});
    const QString path = KorvexGlobals::ordersQueuePath() + QLatin1Char('/') + uuid + QStringLiteral(".kv2");
    // The queue cannot remove that order's file, as when the file is immutable.
    auto *queue = new UndeletableQueue;
    queue->kept.insert(uuid);
    KorvexGlobals::ordineUpload = queue;
    const int before = sim->counts().orders;
    open();
    QCOMPARE(KorvexGlobals::ordineUpload, queue);
    QSignalSpy finished(queue, &OrdineUpload::finishedProcessingQueue);

    answerer->answer(QMessageBox::Ok);
    QTest::mouseClick(button(window, "toolButtonUploadsStart"), Qt::LeftButton);
    QVERIFY(answerer->waitForCount(1, 30000));
    QCOMPARE(answerer->last().title, QStringLiteral("Ordine inviato"));
    QVERIFY2(answerer->last().text.contains(path.toHtmlEscaped()), qPrintable(answerer->last().text));
    QVERIFY2(answerer->last().text.contains(QStringLiteral("Operazione non permessa")), qPrintable(answerer->last().text));
    QVERIFY(finished.count() > 0 || finished.wait(30000));
    QTRY_VERIFY(!queue->processingUploads());
    QCOMPARE(sim->counts().orders, before + 1);
    QVERIFY(QFileInfo::exists(path));
    QVERIFY(window->findChild<QWidget *>("widgetUploading")->isHidden());

    // A new run meets the file again in its load: the order is not sent again, nor told again.
    QTest::mouseClick(button(window, "toolButtonUploadsStart"), Qt::LeftButton);
    QVERIFY(!queue->processingUploads());
    QCoreApplication::processEvents();
    QCOMPARE(answerer->count(), 1);
    QCOMPARE(sim->counts().orders, before + 1);
    QCOMPARE(answerer->unexpected(), 0);
}

namespace {

// An order file of uuid, active and nobody's, under the name given in the orders folder.
QString orderFileNamed(const QString &uuid, const QString &name)
{
    OrdiniLocal store;
    OrdiniLocal::OrdineLocal ordine;
    store.initOrdineLocal(ordine);
    ordine.Uuid = uuid;
    ordine.Attivo = true;
    ordine.Note = QStringLiteral("copia");
    const QString folder = KorvexGlobals::ordersQueuePath();
    if (!store.SaveXML(ordine, folder))
        return QString();
    const QString path = folder + QLatin1Char('/') + name;
    return QFile::rename(OrdineFile::path(folder, uuid), path) ? path : QString();
}

} // namespace

void TestMainWindow::copiesOfSentOrdersAndHeldFilesToldUnderTheirOwnHeadings()
{
    fixture->storeSettings(sim->baseUrl(), "demo", "demo");
    QDir().mkpath(KorvexGlobals::ordersQueuePath());
    const QString sentUuid = QStringLiteral("{00000000-0000-4000-8000-0000000000c1}");
    SentOrders::Entry entry;
    entry.uuid = sentUuid;
    entry.wsId = QStringLiteral("O77");
    entry.number = 7;
    // Sent on a day before this one, as the record keeps it.
    entry.sentAt = QDateTime(QDate::currentDate().addDays(-2), QTime(19, 50));
    entry.timeOfSend = true;
    QString error;
    QVERIFY2(SentOrders::add(entry, &error), qPrintable(error));
    const QString copy = orderFileNamed(sentUuid, sentUuid + QStringLiteral(" - Copia.kv2"));
    QVERIFY(!copy.isEmpty());

    // The load at the login tells the copy as what it is: readable, and of an order sent.
    answerer->answer(QMessageBox::Ok);
    open();
    QVERIFY(answerer->waitForCount(1));
    QCOMPARE(answerer->last().title, QStringLiteral("Copie di ordini già inviati"));
    QCOMPARE(answerer->last().icon, QMessageBox::Information);
    QVERIFY2(answerer->last().text.contains(QStringLiteral("<h3>Copie di ordini già inviati</h3>")), qPrintable(answerer->last().text));
    QCOMPARE(answerer->last().items.size(), 1);
    QVERIFY2(answerer->last().items.constFirst().startsWith(
                 QFileInfo(copy).fileName()
                 + QStringLiteral(": già inviato il %1 alle 19:50").arg(entry.sentAt.toString(QStringLiteral("dd/MM/yyyy")))),
             qPrintable(answerer->last().items.constFirst()));
    QVERIFY2(answerer->last().items.constFirst().endsWith(QStringLiteral("(ordine n° 7 del laboratorio)")),
             qPrintable(answerer->last().items.constFirst()));
    QVERIFY2(!answerer->last().items.constFirst().contains(QStringLiteral("O77")), qPrintable(answerer->last().items.constFirst()));
    QVERIFY2(!answerer->last().text.contains(QStringLiteral("Impossibile leggere")), qPrintable(answerer->last().text));

    // Once per file: not at the next Start, nor after a restart of the program.
    QTest::mouseClick(button(window, "toolButtonUploadsStart"), Qt::LeftButton);
    QCoreApplication::processEvents();
    QCOMPARE(answerer->count(), 1);
    closeWindow();
    open();
    QCoreApplication::processEvents();
    QCOMPARE(answerer->count(), 1);

    // While another program holds the record, no file under another name goes, the copy
    // included: they are held and told, with the reason, under a heading of their own.
    const QString other = orderFileNamed(QStringLiteral("{00000000-0000-4000-8000-0000000000c2}"),
                                         QStringLiteral("ordine ripristinato.kv2"));
    QVERIFY(!other.isEmpty());
    {
        HeldRecord hold(SentOrders::path(), "EXCLUSIVE");
        QVERIFY(hold.isHeld());
        answerer->answer(QMessageBox::Ok);
        QTest::mouseClick(button(window, "toolButtonUploadsStart"), Qt::LeftButton);
        QVERIFY(answerer->waitForCount(2));
        QCOMPARE(answerer->last().title, QStringLiteral("Ordini trattenuti"));
        QCOMPARE(answerer->last().icon, QMessageBox::Warning);
        // Said once for both, above the list: why they are held.
        const QString list = answerer->last().items.join(QLatin1Char('\n'));
        QCOMPARE(answerer->last().items.size(), 2);
        QVERIFY2(list.contains(QFileInfo(copy).fileName()), qPrintable(list));
        QVERIFY2(list.contains(QFileInfo(other).fileName()), qPrintable(list));
        QVERIFY2(answerer->last().text.contains(QStringLiteral("non si può leggere")), qPrintable(answerer->last().text));
        QVERIFY2(!list.contains(QStringLiteral("non si può leggere")), qPrintable(list));
        QTest::mouseClick(button(window, "toolButtonUploadsStart"), Qt::LeftButton);
        QCoreApplication::processEvents();
        QCOMPARE(answerer->count(), 2);
        QVERIFY(!KorvexGlobals::ordineUpload->processingUploads());
    }
    QVERIFY(QFileInfo::exists(copy));
    QVERIFY(QFileInfo::exists(other));
    QCOMPARE(answerer->unexpected(), 0);
}

void TestMainWindow::sentOrderTheRecordCannotTakeToldOnce()
{
    fixture->storeSettings(sim->baseUrl(), "demo", "demo");
    const QString uuid = GuiFixture::queueFileOrder({fixture->bytesFile("occupato.pdf", 20000)});
    const QString path = KorvexGlobals::ordersQueuePath() + QLatin1Char('/') + uuid + QStringLiteral(".kv2");
    QVERIFY(SentOrders::read().known());
    const int before = sim->counts().orders;
    open();
    QSignalSpy finished(KorvexGlobals::ordineUpload, &OrdineUpload::finishedProcessingQueue);
    {
        // Another program writes the record, and keeps it.
        HeldRecord hold(SentOrders::path(), "IMMEDIATE");
        QVERIFY(hold.isHeld());

        answerer->answerWith(okWithShot());
        QTest::mouseClick(button(window, "toolButtonUploadsStart"), Qt::LeftButton);
        QVERIFY(answerer->waitForCount(1, 30000));
        QCOMPARE(answerer->last().title, QStringLiteral("Ordine inviato"));
        QVERIFY2(answerer->last().text.contains(QStringLiteral("non si può registrare fra gli ordini inviati")),
                 qPrintable(answerer->last().text));
        QVERIFY2(answerer->last().text.contains(path.toHtmlEscaped()), qPrintable(answerer->last().text));
        // The order by the laboratory's number, the system's reason set apart after the sentence.
        QVERIFY2(answerer->last().text.contains(QStringLiteral("L'ordine n° %1 è stato ricevuto").arg(
                     sim->status()
                                                                       .value(QStringLiteral("data"))
                                                                       .toObject()
                                                                       .value(QStringLiteral("orders"))
                                                                       .toArray()
                                                                       .last()
                                                                       .toObject()
                                                                       .value(QStringLiteral("numero"))
                                                                       .toInt())),
                 qPrintable(answerer->last().text));
        QVERIFY2(answerer->last().text.contains(QStringLiteral("non si può scrivere (motivo: database is locked)")),
                 qPrintable(answerer->last().text));
        QVERIFY(finished.count() > 0 || finished.wait(30000));
        QTRY_VERIFY(!KorvexGlobals::ordineUpload->processingUploads());
        QCOMPARE(sim->counts().orders, before + 1);
        QVERIFY(QFileInfo::exists(path));

        // The next Start tries the record again, sends nothing and tells nothing more; nor does
        // a restart of the program while the record is still held.
        QTest::mouseClick(button(window, "toolButtonUploadsStart"), Qt::LeftButton);
        QVERIFY(!KorvexGlobals::ordineUpload->processingUploads());
        QCoreApplication::processEvents();
        QCOMPARE(answerer->count(), 1);
        QVERIFY(QFileInfo::exists(path));
        closeWindow();
        open();
        QTest::mouseClick(button(window, "toolButtonUploadsStart"), Qt::LeftButton);
        QVERIFY(!KorvexGlobals::ordineUpload->processingUploads());
        QCoreApplication::processEvents();
        QCOMPARE(answerer->count(), 1);
        QVERIFY(QFileInfo::exists(path));
    }

    // The first Start that can write it records the order and removes its file.
    QTest::mouseClick(button(window, "toolButtonUploadsStart"), Qt::LeftButton);
    QCoreApplication::processEvents();
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(SentOrders::find(uuid));
    QCOMPARE(sim->counts().orders, before + 1);
    QCOMPARE(answerer->count(), 1);
    QCOMPARE(answerer->unexpected(), 0);
}

namespace {

// An order file under another name than its order's, as a restored backup is.
QString restoredOrder(const QString &uuid, const QString &name, const QString &customer, const QStringList &files,
                      const QString &wsId = QString(), int number = 0, const QDateTime &data = QDateTime())
{
    OrdiniLocal store;
    OrdiniLocal::OrdineLocal ordine;
    store.initOrdineLocal(ordine);
    ordine.Uuid = uuid;
    ordine.Attivo = true;
    ordine.Data = data.isValid() ? data : QDateTime(QDate(2026, 12, 10), QTime(9, 15, 30));
    ordine.ClienteFinale = customer;
    ordine.WsId = wsId;
    ordine.Numero = number;
    ordine.Inviato = !wsId.isEmpty();
    for (const QString &file : files) {
        OrdiniLocal::OrdineRigaFileLocal riga;
        riga.FilePath = QStringLiteral("/home/cliente/Immagini/") + file;
        riga.FileSize = 1000;
        ordine.righeFile << riga;
    }
    const QString folder = KorvexGlobals::ordersQueuePath();
    if (!store.SaveXML(ordine, folder))
        return QString();
    const QString path = folder + QLatin1Char('/') + name;
    QFile::remove(path);
    return QFile::rename(OrdineFile::path(folder, uuid), path) ? path : QString();
}

} // namespace

// A record rebuilt from a damaged one cannot say for good which orders went: the files it
// holds back are told once, with what the customer needs to check them, and not at every
// start; a file whose state changed is told again.
void TestMainWindow::heldFilesToldOnceAcrossRestartsAndAgainWhenChanged()
{
    fixture->storeSettings(sim->baseUrl(), "demo", "demo");
    QDir().mkpath(KorvexGlobals::ordersQueuePath());
    QString error;
    QVERIFY2(rebuiltRecord(&error), qPrintable(error));
    const QString heldUuid = QStringLiteral("{00000000-0000-4000-8000-0000000000d1}");
    const QStringList photos{QStringLiteral("mare.jpg"), QStringLiteral("monti.jpg"), QStringLiteral("lago.jpg"),
                             QStringLiteral("neve.jpg")};
    const QString held = restoredOrder(heldUuid, QStringLiteral("ordine ripristinato.kv2"),
                                       QStringLiteral("Studio Rossi"), photos);
    // A copy made after its order went carries the laboratory's id: a copy, whatever the record.
    const QString sentCopy = restoredOrder(QStringLiteral("{00000000-0000-4000-8000-0000000000d2}"),
                                           QStringLiteral("copia di un ordine inviato.kv2"),
                                           QStringLiteral("Foto Verdi"), {QStringLiteral("ritratto.jpg")},
                                           QStringLiteral("O1003"), 3);
    QVERIFY(!held.isEmpty());
    QVERIFY(!sentCopy.isEmpty());
    const int before = sim->counts().orders;

    answerer->answerWith(okWithShot());
    answerer->answerWith(okWithShot());
    open();
    QVERIFY(answerer->waitForCount(2));
    // Both come from the same load: the one on top is answered first.
    const auto titled = [this](const QString &title) {
        for (const ModalAnswerer::Box &box : answerer->boxes()) {
            if (box.title == title)
                return box;
        }
        return ModalAnswerer::Box();
    };
    const ModalAnswerer::Box copies = titled(QStringLiteral("Copie di ordini già inviati"));
    QCOMPARE(copies.items, QStringList{QFileInfo(sentCopy).fileName()
                                       + QStringLiteral(": già ricevuto dal laboratorio (ordine n° 3)")});
    QVERIFY2(copies.text.contains(QStringLiteral("Puoi eliminarli")), qPrintable(copies.text));
    const ModalAnswerer::Box box = titled(QStringLiteral("Ordini trattenuti"));
    QCOMPARE(box.items.size(), 1);
    // Each file with what tells its order apart, where to look for it, that a copy may go, and
    // where it is decided (no rename by hand): after the check.
    const QString text = box.text + box.items.constFirst();
    for (const QString &part : {QFileInfo(held).fileName(), QStringLiteral("ordine del 10/12/2026 - 09:15:30"),
                                QStringLiteral("cliente finale: Studio Rossi"),
                                QStringLiteral("4 righe (mare.jpg, monti.jpg, lago.jpg e altre 1)"),
                                QStringLiteral("dal giorno dell'ordine in poi"), QStringLiteral("eliminarlo"),
                                QStringLiteral("pagina \"Da Inviare\", fra gli \"Ordini trattenuti\"")})
        QVERIFY2(text.contains(part), qPrintable(part + QStringLiteral("\n") + text));
    QVERIFY2(!text.contains(QStringLiteral("rinomina")), qPrintable(text));
    const int check = text.indexOf(QStringLiteral("Inviati"));
    QVERIFY(check > 0);
    QVERIFY2(check < text.indexOf(QStringLiteral("Ordini trattenuti\"")), qPrintable(text));
    const QString item = box.items.constFirst();
    QVERIFY2(item.indexOf(QStringLiteral("Inviati")) >= 0
                 && item.indexOf(QStringLiteral("Inviati"))
                        < item.indexOf(QStringLiteral("\"Da Inviare\", fra gli \"Ordini trattenuti\"")),
             qPrintable(text));

    // Not at the next Start, nor after a restart of the program.
    QTest::mouseClick(button(window, "toolButtonUploadsStart"), Qt::LeftButton);
    QCoreApplication::processEvents();
    QCOMPARE(answerer->count(), 2);
    closeWindow();
    open();
    QCoreApplication::processEvents();
    QCOMPARE(answerer->count(), 2);

    // The file changed: it is told again, once, as it is now.
    QVERIFY(!restoredOrder(heldUuid, QStringLiteral("ordine ripristinato.kv2"), QStringLiteral("Studio Bianchi"),
                           photos.mid(0, 1))
                 .isEmpty());
    answerer->answer(QMessageBox::Ok);
    QTest::mouseClick(button(window, "toolButtonUploadsStart"), Qt::LeftButton);
    QVERIFY(answerer->waitForCount(3));
    QCOMPARE(answerer->last().title, QStringLiteral("Ordini trattenuti"));
    QVERIFY2(answerer->last().items.join(QLatin1Char('\n')).contains(QStringLiteral("cliente finale: Studio Bianchi, 1 riga (mare.jpg)")),
             qPrintable(answerer->last().items.join(QLatin1Char('\n'))));
    closeWindow();
    open();
    QCoreApplication::processEvents();
    QCOMPARE(answerer->count(), 3);

    QCOMPARE(sim->counts().orders, before);
    QVERIFY(QFileInfo::exists(held));
    QVERIFY(QFileInfo::exists(sentCopy));
    QCOMPARE(answerer->unexpected(), 0);
}

// Held files of orders of different dates in one box: what each is told alike (why it is held,
// what to do) is said once, each file keeps its own order and date, and they come in the order
// the order manager lists them, by their orders' dates.
void TestMainWindow::heldFilesOfDifferentDatesShareTheirAdviceOnce()
{
    fixture->storeSettings(sim->baseUrl(), "demo", "demo");
    QDir().mkpath(KorvexGlobals::ordersQueuePath());
    QString error;
    QVERIFY2(rebuiltRecord(&error), qPrintable(error));
    constexpr int files = 3;
    QStringList dates;
    for (int i = 0; i < files; ++i) {
        const QDateTime data(QDate(2026, 12, 1 + 3 * i), QTime(9, i));
        dates << data.toString(QStringLiteral("dd/MM/yyyy - hh:mm:ss"));
        // Their names in another order than their dates.
        QVERIFY(!restoredOrder(QStringLiteral("{00000000-0000-4000-8000-0000000000e%1}").arg(i),
                               QStringLiteral("ripristinato %1.kv2").arg(files - i), QStringLiteral("Studio %1").arg(i),
                               {QStringLiteral("foto%1.jpg").arg(i)}, QString(), 0, data)
                     .isEmpty());
    }

    answerer->answer(QMessageBox::Ok);
    open();
    QVERIFY(answerer->waitForCount(1));
    QTRY_VERIFY(!FileListBox::current());
    const ModalAnswerer::Box box = answerer->last();
    QCOMPARE(box.title, QStringLiteral("Ordini trattenuti"));
    QCOMPARE(box.items.size(), files);
    const QString advice = QStringLiteral("Cercalo prima fra gli ordini del laboratorio dal giorno dell'ordine in poi");
    QCOMPARE(box.text.count(advice), 1);
    QCOMPARE(box.text.count(QStringLiteral("Non si sa se il laboratorio l'ha già ricevuto")), 1);
    // As the order manager lists them: by their orders' dates.
    for (int i = 0; i < files; ++i) {
        const QString &item = box.items.at(i);
        QVERIFY2(item.startsWith(QStringLiteral("ripristinato %1.kv2: ordine del %2, cliente finale: Studio %3,")
                                     .arg(files - i)
                                     .arg(dates.at(i))
                                     .arg(i)),
                 qPrintable(item));
        QVERIFY2(!item.contains(advice), qPrintable(item));
    }
    QCOMPARE(answerer->unexpected(), 0);
}

// "Invia..." on a held copy in the order manager, which the customer then closes: once the
// laboratory has the order, the main window says it was sent, with its number there.
void TestMainWindow::heldOrderSentFromTheOrderManagerToldOnceSent()
{
    fixture->storeSettings(sim->baseUrl(), "demo", "demo");
    QDir().mkpath(KorvexGlobals::ordersQueuePath());
    QString error;
    QVERIFY2(rebuiltRecord(&error), qPrintable(error));
    const QString uuid = GuiFixture::queueFileOrder({fixture->bytesFile(QStringLiteral("listino.pdf"), 3000)});
    const QString folder = KorvexGlobals::ordersQueuePath();
    QVERIFY(QFile::rename(OrdineFile::path(folder, uuid), folder + QLatin1Char('/') + uuid + QStringLiteral(" - Copia.kv2")));
    const int before = sim->counts().orders;
    // The queue's load after the login holds it, and says so.
    answerer->answer(QMessageBox::Ok);
    open();
    QVERIFY(KorvexGlobals::utente);
    QVERIFY(answerer->waitForCount(1));
    QCOMPARE(answerer->last().title, QStringLiteral("Ordini trattenuti"));

    QTest::mouseClick(button(window, "toolButtonOrdini"), Qt::LeftButton);
    GestioneOrdini *manager = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        manager = manager ? manager : qobject_cast<GestioneOrdini *>(w);
    QVERIFY(manager);
    QPointer<GestioneOrdini> alive(manager);
    manager->findChild<QListWidget *>(QStringLiteral("listWidget"))->setCurrentRow(1);
    QCOMPARE(manager->findChild<QListWidget *>(QStringLiteral("listWidgetHeld"))->count(), 1);
    answerer->answer(QStringLiteral("Invia"));
    answerer->answer(QMessageBox::Ok);
    answerer->answer(QMessageBox::Ok);
    manager->findChild<QPushButton *>(QStringLiteral("pushButtonHeldSend"))->click();
    // The question, then where the order is followed (the laboratory may have the order, and
    // its box be up, by then).
    QVERIFY(answerer->waitForCount(3));
    QCOMPARE(answerer->boxes().at(1).title, QStringLiteral("Invia ordine trattenuto"));
    const auto boxTitled = [this](const QString &title) {
        for (const ModalAnswerer::Box &box : answerer->boxes()) {
            if (box.title == title && box.icon == QMessageBox::Information)
                return box;
        }
        return ModalAnswerer::Box();
    };
    const ModalAnswerer::Box followed = boxTitled(QStringLiteral("Invia ordine trattenuto"));
    QVERIFY2(followed.text.contains(QStringLiteral("pagina \"In coda\"")), qPrintable(followed.text));
    manager->close();
    QTRY_VERIFY(!alive);

    QVERIFY(answerer->waitForCount(4, 60000));
    QTRY_VERIFY_WITH_TIMEOUT(!KorvexGlobals::ordineUpload->processingUploads(), 60000);
    QCOMPARE(sim->counts().orders, before + 1);
    const QJsonArray orders = sim->status().value("data").toObject().value("orders").toArray();
    const int number = orders.last().toObject().value("numero").toInt();
    const ModalAnswerer::Box sent = boxTitled(QStringLiteral("Ordine inviato"));
    QVERIFY2(sent.text.contains(QString::fromUtf8("L'ordine è stato inviato: n° %1").arg(number))
                 && sent.text.contains(QStringLiteral("\"Ordini trattenuti\"")),
             qPrintable(sent.text));
    QVERIFY(!QFileInfo::exists(folder + QLatin1Char('/') + uuid + QStringLiteral(" - Copia.kv2")));
    QCOMPARE(answerer->unexpected(), 0);
}

// The record is damaged and cannot be replaced (a folder stands where its new file would be
// written): every use in the run meets the damage, the customer is told once.
void TestMainWindow::damagedRecordThatCannotBeReplacedToldOnceInARun()
{
    fixture->storeSettings(sim->baseUrl(), "demo", "demo");
    SentOrders::Entry earlier;
    earlier.uuid = QStringLiteral("{00000000-0000-4000-8000-0000000000f1}");
    QString error;
    QVERIFY2(SentOrders::add(earlier, &error), qPrintable(error));
    QVERIFY(damageSentOrdersIndex(SentOrders::path()));
    const QString blocked = SentOrders::path() + QStringLiteral(".nuovo");
    QVERIFY(QDir().mkpath(blocked + QStringLiteral("/occupato")));
    const QString uuid = GuiFixture::queueFileOrder({fixture->bytesFile("danneggiato.pdf", 20000)});
    const int before = sim->counts().orders;

    answerer->answerWith(okWithShot());
    open();
    QVERIFY(answerer->waitForCount(1));
    QCOMPARE(answerer->last().title, QStringLiteral("Registro degli ordini inviati"));
    QVERIFY2(answerer->last().text.contains(QStringLiteral("non si può leggere (motivo: ")), qPrintable(answerer->last().text));
    QVERIFY2(answerer->last().text.contains(QStringLiteral("e non si può sostituire (motivo: ")), qPrintable(answerer->last().text));

    // The order goes; the record cannot take it, which is told; the damage is not told again,
    // nor at the next Start.
    QSignalSpy finished(KorvexGlobals::ordineUpload, &OrdineUpload::finishedProcessingQueue);
    answerer->answerWith(okWithShot());
    QTest::mouseClick(button(window, "toolButtonUploadsStart"), Qt::LeftButton);
    QVERIFY(answerer->waitForCount(2, 30000));
    QCOMPARE(answerer->last().title, QStringLiteral("Ordine inviato"));
    QVERIFY(finished.count() > 0 || finished.wait(30000));
    QTRY_VERIFY(!KorvexGlobals::ordineUpload->processingUploads());
    QTest::mouseClick(button(window, "toolButtonUploadsStart"), Qt::LeftButton);
    QCoreApplication::processEvents();
    QCOMPARE(answerer->count(), 2);
    QCOMPARE(sim->counts().orders, before + 1);
    QVERIFY(QFileInfo::exists(KorvexGlobals::ordersQueuePath() + QLatin1Char('/') + uuid + QStringLiteral(".kv2")));
    QCOMPARE(answerer->unexpected(), 0);
}

// The record of the orders sent was written over: what became of it is told first, alone,
// under its heading, with the orders it kept in words and its files by name; then the copies
// and the held files that follow from it, one box at a time, each within the screen with
// every file in its list.
void TestMainWindow::rebuiltRecordToldFirstThenItsFilesOneBoxAtATime()
{
    fixture->storeSettings(sim->baseUrl(), "demo", "demo");
    QDir().mkpath(KorvexGlobals::ordersQueuePath());
    SentOrders::Entry earlier;
    earlier.uuid = QStringLiteral("{00000000-0000-4000-8000-0000000000e0}");
    QString error;
    QVERIFY2(SentOrders::add(earlier, &error), qPrintable(error));
    {
        QFile record(SentOrders::path());
        QVERIFY(record.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(record.write("questo non è un registro\n") > 0);
    }
    constexpr int heldFiles = 10;
    QStringList held;
    for (int i = 0; i < heldFiles; ++i) {
        held << restoredOrder(QStringLiteral("{00000000-0000-4000-8000-0000000001%1}").arg(i, 2, 10, QLatin1Char('0')),
                              QStringLiteral("ordine ripristinato %1.kv2").arg(i + 1),
                              QStringLiteral("Studio %1").arg(i + 1),
                              {QStringLiteral("mare.jpg"), QStringLiteral("monti.jpg")});
        QVERIFY(!held.last().isEmpty());
    }
    // Copies made after their orders went carry the laboratory's id and number.
    QStringList copies;
    for (int i = 0; i < heldFiles; ++i) {
        copies << restoredOrder(QStringLiteral("{00000000-0000-4000-8000-0000000002%1}").arg(i, 2, 10, QLatin1Char('0')),
                                QStringLiteral("copia di un ordine inviato %1.kv2").arg(i + 1),
                                QStringLiteral("Foto Verdi"), {QStringLiteral("ritratto.jpg")},
                                QStringLiteral("O20%1").arg(i, 2, 10, QLatin1Char('0')), 20 + i);
        QVERIFY(!copies.last().isEmpty());
    }
    // And files that cannot be read at all.
    QStringList unreadable;
    for (int i = 0; i < heldFiles; ++i) {
        unreadable << KorvexGlobals::ordersQueuePath() + QStringLiteral("/{00000000-0000-4000-8000-0000000003%1}.kv2")
                                                              .arg(i, 2, 10, QLatin1Char('0'));
        QFile file(unreadable.last());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<?xml version=\"1.0\"?>\n<Ordine>\n    <Uuid>x</Uuid>\n    <Ri");
    }
    const int before = sim->counts().orders;

    // Each box as it is answered: how many boxes were up with it, whether it lay within the
    // screen, how many files its list held.
    struct Seen
    {
        QString title;
        int up = 0;
        bool onScreen = false;
        int files = 0;
    };
    QList<Seen> seen;
    const ModalAnswerer::Action look = [&seen](QWidget *widget) {
        Seen one;
        one.title = widget->windowTitle();
        for (QWidget *top : QApplication::topLevelWidgets())
            one.up += top->isVisible() && (qobject_cast<FileListBox *>(top) || qobject_cast<QMessageBox *>(top));
        const QRect frame = widget->geometry().marginsAdded(ScreenFit::assumedFrame);
        one.onScreen = widget->screen()->availableGeometry().contains(frame);
        auto *box = qobject_cast<FileListBox *>(widget);
        one.files = box ? box->fileList()->count() : -1;
        seen << one;
        const QString name = widget->windowTitle().replace(QLatin1Char(' '), QLatin1Char('-'));
        saveScreenShot(widget, QStringLiteral("ricostruito-") + name);
        saveShot(widget, QStringLiteral("ricostruito-") + name + QStringLiteral("-box"));
        widget->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    };
    for (int i = 0; i < 4; ++i)
        answerer->answerWith(look);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("registro degli ordini inviati non leggibile")));
    open();
    QVERIFY(answerer->waitForCount(4));
    QTRY_VERIFY(!FileListBox::current());

    QCOMPARE(seen.size(), 4);
    QCOMPARE(seen.at(0).title, QStringLiteral("Registro degli ordini inviati"));
    QCOMPARE(seen.at(1).title, QStringLiteral("Copie di ordini già inviati"));
    QCOMPARE(seen.at(2).title, QStringLiteral("Ordini trattenuti"));
    QCOMPARE(seen.at(3).title, QStringLiteral("Ordini non leggibili"));
    for (const Seen &one : qAsConst(seen)) {
        QVERIFY2(one.up == 1, qPrintable(QStringLiteral("%1: %2 boxes up").arg(one.title).arg(one.up)));
        QVERIFY2(one.onScreen, qPrintable(one.title));
    }
    QCOMPARE(seen.at(1).files, heldFiles);
    QCOMPARE(seen.at(2).files, heldFiles);
    QCOMPARE(seen.at(3).files, heldFiles);

    // The record's box: its heading, its files by name, the orders it kept in words.
    const ModalAnswerer::Box record = answerer->boxes().at(0);
    QCOMPARE(record.icon, QMessageBox::Warning);
    QVERIFY2(record.text.startsWith(QStringLiteral("<h3>Il registro degli ordini inviati è stato ricostruito</h3>")),
             qPrintable(record.text));
    QVERIFY2(record.text.contains(QStringLiteral("ancora leggere: nessun ordine.")), qPrintable(record.text));
    QVERIFY2(!record.text.contains(QStringLiteral("(0)")), qPrintable(record.text));
    QVERIFY2(record.text.contains(QStringLiteral("<b>sent_orders.s3db</b>")), qPrintable(record.text));
    QVERIFY2(record.text.contains(QStringLiteral("<b>sent_orders.s3db.danneggiato-")), qPrintable(record.text));
    QVERIFY2(!record.text.contains(QDir::toNativeSeparators(KorvexGlobals::appDataPath)), qPrintable(record.text));
    QVERIFY(record.items.isEmpty());

    // The copy by the laboratory's number; the held files each with its own order, what they
    // share said once above them.
    QStringList copiesTold;
    for (int i = 0; i < heldFiles; ++i)
        copiesTold << QFileInfo(copies.at(i)).fileName()
                + QStringLiteral(": già ricevuto dal laboratorio (ordine n° %1)").arg(20 + i);
    copiesTold.sort();
    QStringList items = answerer->boxes().at(1).items;
    items.sort();
    QCOMPARE(items, copiesTold);
    const ModalAnswerer::Box box = answerer->boxes().at(2);
    QCOMPARE(box.items.size(), heldFiles);
    for (int i = 0; i < heldFiles; ++i) {
        const QString line = box.items.at(i);
        QVERIFY2(line.contains(QStringLiteral("cliente finale: Studio ")), qPrintable(line));
        QVERIFY2(!line.contains(QStringLiteral("ricostruito")), qPrintable(line));
    }
    QCOMPARE(box.text.count(QStringLiteral("ricostruito")), 1);

    QCOMPARE(sim->counts().orders, before);
    QCOMPARE(answerer->unexpected(), 0);
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
