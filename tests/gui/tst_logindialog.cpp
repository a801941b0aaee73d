// The login dialog against the laboratory simulator: server names, the trial server,
// remembered credentials, failed attempts and what they tell, the wait for the laboratory.

#include <QApplication>
#include <QCheckBox>
#include <QCommandLinkButton>
#include <QFrame>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "anagrafica.h"
#include "guifixture.h"
#include "korvexglobals.h"
#include "labsimulator.h"
#include "logindialog.h"
#include "loginsupport.h"
#include "modalanswerer.h"
#include "resetpassworddialog.h"
#include "shots.h"
#include "signupdialog.h"
#include "silentnameserver.h"
#include "utente.h"
#include "windowlife.h"
#include "wssettingslock.h"

namespace {

QString closedServer()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return QStringLiteral("127.0.0.1:%1").arg(server.serverPort());
}

// The bare server name of an endpoint, as the login dialog's field shows it.
QString shortName(const QString &endpoint)
{
    return KorvexGlobals::endpointUrlPurged(endpoint);
}

int loginCalls(const LabSimulator &sim)
{
    return sim.status().value("calls").toObject().value("login").toInt();
}

// A login waits at most this long for the laboratory, and the dialog a moment more; the tests
// wait for its end with a margin for a busy machine.
int loginBoundMs()
{
    return (Utente::loginTimeoutSeconds() + 2) * 1000 + 30000;
}

// The time-out of every call, shortened for a test whose point is the login's own.
class ShortTimeout
{
public:
    explicit ShortTimeout(int seconds) : m_saved(qgetenv("KORVEX2_WS_TIMEOUT"))
    {
        qputenv("KORVEX2_WS_TIMEOUT", QByteArray::number(seconds));
    }
    ~ShortTimeout()
    {
        if (m_saved.isNull())
            qunsetenv("KORVEX2_WS_TIMEOUT");
        else
            qputenv("KORVEX2_WS_TIMEOUT", m_saved);
    }

private:
    QByteArray m_saved;
};

} // namespace

class TestLoginDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void serverNamesOfTheSameServer_data();
    void serverNamesOfTheSameServer();
    void anotherServerIsStoredWithDataVersionOne();
    void trialServerFillsTheDemoAccount();
    void opensOnTheFirstEmptyField_data();
    void opensOnTheFirstEmptyField();
    void emptyFieldsGoOnWithoutLogin();
    void rememberedCredentials_data();
    void rememberedCredentials();
    void failedLogin_data();
    void failedLogin();
    void waitsForTheLaboratory();
    void cancelledWhileWaiting_data();
    void cancelledWhileWaiting();
    void closedWhileWaiting();
    void pressesAfterTheEndChangeNothing_data();
    void pressesAfterTheEndChangeNothing();
    void endedUnderItsOwnBox();
    void validateLoginLeavesTheFormAlone();
    void linksOpenSignupAndReset();

private:
    void storeSettings(const QString &endpoint, int dataVersion, const QString &user, const QString &password)
    {
        fixture->storeSettings(endpoint, user, password, false, dataVersion);
    }
    QString storedSetting(const QString &key) const { return fixture->storedSetting(key); }
    // Fills the form, presses "Accedi" and waits for the attempt's end.
    void pressLogin(LoginDialog &dialog, const QString &user, const QString &password, const QString &server,
                    bool remember = false);
    void startLogin(LoginDialog &dialog, const QString &user, const QString &password, const QString &server,
                    bool remember = false);

    std::unique_ptr<GuiFixture> fixture;
    std::unique_ptr<LabSimulator> sim;
};

void TestLoginDialog::initTestCase()
{
    Q_INIT_RESOURCE(application);
    fixture = std::make_unique<GuiFixture>();
    sim = std::make_unique<LabSimulator>();
    QVERIFY2(sim->start(), qPrintable(sim->errorString()));
}

void TestLoginDialog::init()
{
    fixture->reset();
    storeSettings(sim->baseUrl(), 7, QString(), QString());
}

void TestLoginDialog::cleanup()
{
    // A call still held goes on, and the knobs of a failed test do not reach the next one.
    QVERIFY(sim->resetKnobs());
    LoginDialog::setLoginCall(nullptr);
    fixture->reset();
}

void TestLoginDialog::startLogin(LoginDialog &dialog, const QString &user, const QString &password,
                                 const QString &server, bool remember)
{
    GuiFixture::edit(&dialog, "lineEditUsername")->setText(user);
    GuiFixture::edit(&dialog, "lineEditPassword")->setText(password);
    GuiFixture::edit(&dialog, "lineEditServer")->setText(server);
    dialog.findChild<QCheckBox *>("checkBoxRicorda")->setChecked(remember);
    QTest::mouseClick(dialog.findChild<QPushButton *>("pushButtonLogin"), Qt::LeftButton);
}

void TestLoginDialog::pressLogin(LoginDialog &dialog, const QString &user, const QString &password,
                                 const QString &server, bool remember)
{
    startLogin(dialog, user, password, server, remember);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.isChecking(), loginBoundMs());
}

void TestLoginDialog::serverNamesOfTheSameServer_data()
{
    QTest::addColumn<QString>("server");
    const QString base = sim->baseUrl(); // "http://127.0.0.1:<port>/"
    QTest::newRow("short name") << shortName(base);
    QTest::newRow("address without slash") << base.chopped(1);
    QTest::newRow("whole address") << base;
}

void TestLoginDialog::serverNamesOfTheSameServer()
{
    QFETCH(QString, server);
    LoginDialog dialog;
    QCOMPARE(GuiFixture::edit(&dialog, "lineEditServer")->text(), shortName(sim->baseUrl()));
    QVERIFY(dialog.findChild<QCommandLinkButton *>("commandLinkButtonSignup")->isEnabled());
    dialog.show();
    QSignalSpy accepted(&dialog, &QDialog::accepted);

    pressLogin(dialog, "demo", "demo", server);

    QCOMPARE(accepted.count(), 1);
    QVERIFY(!dialog.isVisible());
    QVERIFY(KorvexGlobals::utente);
    QCOMPARE(KorvexGlobals::utente, dialog.getUtente());
    QCOMPARE(QString::fromStdString(KorvexGlobals::utente->username), QStringLiteral("demo"));
    // The same server: not a change, so the catalogue data version stays.
    QCOMPARE(KorvexGlobals::WsEndpoint, sim->baseUrl());
    QCOMPARE(KorvexGlobals::ServiceDataDbVersion, 7);
}

void TestLoginDialog::anotherServerIsStoredWithDataVersionOne()
{
    storeSettings(QStringLiteral("http://altro.kvx2.test/"), 7, QString(), QString());
    Utente *previous = new Utente;
    KorvexGlobals::utente = previous;

    LoginDialog dialog;
    QCOMPARE(GuiFixture::edit(&dialog, "lineEditServer")->text(), QStringLiteral("altro.kvx2.test"));
    dialog.show();
    pressLogin(dialog, "demo", "demo", sim->baseUrl());

    QVERIFY(KorvexGlobals::utente && KorvexGlobals::utente != previous);
    QCOMPARE(KorvexGlobals::WsEndpoint, sim->baseUrl());
    QCOMPARE(KorvexGlobals::ServiceDataDbVersion, 1);
    // Saved: the next start reads them back from the local database.
    KorvexGlobals::WsEndpoint.clear();
    KorvexGlobals::ServiceDataDbVersion = 0;
    KorvexGlobals().loadSettings();
    QCOMPARE(KorvexGlobals::WsEndpoint, sim->baseUrl());
    QCOMPARE(KorvexGlobals::ServiceDataDbVersion, 1);
}

void TestLoginDialog::trialServerFillsTheDemoAccount()
{
    KorvexGlobals::WsEndpoint = KorvexGlobals::WsEndpointDemo;
    LoginDialog dialog;
    auto *signup = dialog.findChild<QCommandLinkButton *>("commandLinkButtonSignup");
    auto *server = GuiFixture::edit(&dialog, "lineEditServer");
    QCOMPARE(server->text(), QStringLiteral("prova.kvx2.test"));
    QCOMPARE(GuiFixture::edit(&dialog, "lineEditUsername")->text(), QStringLiteral("prova"));
    QCOMPARE(GuiFixture::edit(&dialog, "lineEditPassword")->text(), QStringLiteral("tarn"));
    QVERIFY(!signup->isEnabled());
    // The placeholder names the trial server.
    QCOMPARE(server->placeholderText(), QStringLiteral("es.: ") + QUrl(KorvexGlobals::WsEndpointDemo).host());

    server->setText(shortName(sim->baseUrl()));
    QVERIFY(signup->isEnabled());
    server->setText(QStringLiteral("http://prova.kvx2.test"));
    QVERIFY(!signup->isEnabled());
    server->setText(QStringLiteral("prova"));
    QVERIFY(!signup->isEnabled());
}

void TestLoginDialog::opensOnTheFirstEmptyField_data()
{
    QTest::addColumn<bool>("trial");
    QTest::addColumn<QString>("focused");
    QTest::newRow("laboratory's server") << false << "lineEditUsername";
    // The trial account fills all three: Enter or Space logs in at once.
    QTest::newRow("trial server") << true << "pushButtonLogin";
}

void TestLoginDialog::opensOnTheFirstEmptyField()
{
    QFETCH(bool, trial);
    QFETCH(QString, focused);
    if (trial)
        KorvexGlobals::WsEndpoint = KorvexGlobals::WsEndpointDemo;
    LoginDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QVERIFY(QApplication::focusWidget());
    QCOMPARE(QApplication::focusWidget()->objectName(), focused);
}

void TestLoginDialog::emptyFieldsGoOnWithoutLogin()
{
    storeSettings(sim->baseUrl(), 7, QStringLiteral("demo"), QStringLiteral("demo"));
    const int calls = loginCalls(*sim);
    LoginDialog dialog;
    dialog.show();
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    ModalAnswerer answerer;
    answerer.answer(QMessageBox::Ok);

    pressLogin(dialog, QString(), QString(), shortName(sim->baseUrl()));

    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().title, QStringLiteral("Accesso senza autenticazione"));
    QCOMPARE(answerer.last().text,
             QString::fromUtf8("Accedendo al programma senza effettuare il login non potrai inviare ordini al "
                               "laboratorio o visualizzare lo stato degli ordini già inviati."));
    QCOMPARE(answerer.last().icon, QMessageBox::Warning);
    QCOMPARE(rejected.count(), 1);
    QCOMPARE(loginCalls(*sim), calls);
    QVERIFY(!KorvexGlobals::utente);
    QCOMPARE(storedSetting("WsUsername"), QStringLiteral("demo"));
    QCOMPARE(storedSetting("WsPassword"), QStringLiteral("demo"));
}

void TestLoginDialog::rememberedCredentials_data()
{
    QTest::addColumn<bool>("remember");
    QTest::newRow("remember") << true;
    QTest::newRow("do not remember") << false;
}

void TestLoginDialog::rememberedCredentials()
{
    QFETCH(bool, remember);
    storeSettings(sim->baseUrl(), 7, QStringLiteral("vecchio"), QStringLiteral("vecchia"));
    LoginDialog dialog;
    dialog.show();
    pressLogin(dialog, QStringLiteral("paga"), QStringLiteral("paga"), shortName(sim->baseUrl()), remember);

    QVERIFY(KorvexGlobals::utente);
    QCOMPARE(KorvexGlobals::utente->pagamento, 2);
    QCOMPARE(storedSetting("WsUsername"), remember ? QStringLiteral("paga") : QString());
    QCOMPARE(storedSetting("WsPassword"), remember ? QStringLiteral("paga") : QString());
    QCOMPARE(KorvexGlobals::WsUsername, remember ? QStringLiteral("paga") : QString());
}

void TestLoginDialog::failedLogin_data()
{
    QTest::addColumn<QString>("server");     // empty: the simulator
    QTest::addColumn<QString>("password");   // "!": the login throws what the library never does
    QTest::addColumn<QJsonObject>("knob");   // the simulator's, on the login call
    QTest::addColumn<int>("timeout");        // the calls' time-out for the attempt (0: as set)
    QTest::addColumn<QString>("message");    // %1: the server's name
    QTest::addColumn<bool>("refused");       // told as the laboratory's refusal, the fields framed
    QTest::addColumn<bool>("erased");        // the remembered credentials erased

    const QString wrong = QStringLiteral("Username o password errati !");
    auto knob = [](const char *action) {
        return QJsonObject{{QStringLiteral("action"), QString::fromLatin1(action)},
                           {QStringLiteral("operation"), QStringLiteral("login")}};
    };
    auto fault = [&knob](const char *code, const char *words) {
        QJsonObject answer = knob("fault");
        answer.insert(QStringLiteral("code"), QString::fromLatin1(code));
        answer.insert(QStringLiteral("string"), QString::fromUtf8(words));
        return answer;
    };
    // The laboratory's answers: its refusal, in its words when it gives them. A refusal of the
    // request erases the remembered credentials; one of the service's own keeps them.
    QTest::newRow("wrong password") << QString() << "sbagliata" << QJsonObject() << 0
                                    << "Login fallito: nome utente o password errati" << true << true;
    QTest::newRow("no customer in the answer") << QString() << "demo" << knob("false") << 0 << wrong << true << true;
    QTest::newRow("Client fault without words") << QString() << "demo" << fault("SOAP-ENV:Client", "") << 0 << wrong
                                                << true << true;
    QTest::newRow("Server fault with a refusal text")
        << QString() << "demo" << fault("SOAP-ENV:Server", "Utente o password non validi") << 0
        << "Utente o password non validi" << true << false;
    const char *const archive = "Login non eseguito: l'archivio dei clienti non è al momento disponibile, riprovare "
                                "più tardi o contattare il laboratorio";
    QTest::newRow("Server fault of the service") << QString() << "demo" << fault("SOAP-ENV:Server", archive) << 0
                                                 << QString::fromUtf8(archive) << true << false;
    // The server could not be reached, or did not answer: the credentials were not judged.
    QTest::newRow("port that refuses") << closedServer() << "demo" << QJsonObject() << 0
                                       << "Impossibile contattare il server %1: connessione rifiutata." << false
                                       << false;
    QTest::newRow("name that does not resolve") << "laboratorio.invalid:8080" << "demo" << QJsonObject() << 0
                                                << "Impossibile contattare il server %1: nome non trovato." << false
                                                << false;
    QTest::newRow("server that never answers") << QString() << "demo" << knob("hold") << 2
                                               << "Nessuna risposta dal server %1 entro 2 secondi." << false << false;
    QJsonObject dropped = knob("dropAnswer");
    dropped.insert(QStringLiteral("after"), false);
    QTest::newRow("answer lost") << QString() << "demo" << dropped << 0
                                 << "Connessione interrotta dal server %1 prima della risposta." << false << false;
    QTest::newRow("wrong path") << "/altro" << "demo" << QJsonObject() << 0
                                << "Servizio di accesso non trovato sul server %1 (errore HTTP 404): controlla il "
                                   "nome del server."
                                << false << false;
    QJsonObject unavailable = knob("httpError");
    unavailable.insert(QStringLiteral("status"), 503);
    QTest::newRow("server error page") << QString() << "demo" << unavailable << 0
                                       << "Errore del server %1 (errore HTTP 503): riprova più tardi." << false
                                       << false;
    QJsonObject page = knob("httpError");
    page.insert(QStringLiteral("status"), 200);
    QTest::newRow("page in place of the answer") << QString() << "demo" << page << 0
                                                 << "Risposta non valida dal server %1." << false << false;
    // Nothing says what the laboratory answered, if anything.
    QTest::newRow("unclassified exception") << QString() << "!" << QJsonObject() << 0
                                            << "Impossibile validare il login in seguito ad un errore sconosciuto."
                                            << false << false;
}

void TestLoginDialog::failedLogin()
{
    QFETCH(QString, server);
    QFETCH(QString, password);
    QFETCH(QJsonObject, knob);
    QFETCH(int, timeout);
    QFETCH(QString, message);
    QFETCH(bool, refused);
    QFETCH(bool, erased);
    // The stored server is another one, so that the attempt changes endpoint and version.
    storeSettings(QStringLiteral("http://altro.kvx2.test/"), 7, QStringLiteral("demo"), QStringLiteral("demo"));
    Utente *previous = new Utente;
    previous->username = "chi_era";
    KorvexGlobals::utente = previous;
    if (!knob.isEmpty())
        QVERIFY(sim->control(knob));
    if (server.isEmpty())
        server = sim->baseUrl();
    else if (server.startsWith(QLatin1Char('/')))
        server = sim->baseUrl() + server.mid(1);
    const QUrl url(KorvexGlobals::endpointUrlCompleted(KorvexGlobals::endpointUrlPurged(server)));
    message = message.arg(QStringLiteral("%1:%2").arg(url.host()).arg(url.port()));
    if (password == QLatin1String("!")) {
        LoginDialog::setLoginCall([](const std::string &, const std::string &, const std::string &,
                                         const std::atomic<bool> *)
                                      -> std::unique_ptr<Utente> { throw std::runtime_error("guasto"); });
    }

    LoginDialog dialog;
    dialog.show();
    QSignalSpy finished(&dialog, &QDialog::finished);
    QSignalSpy failed(&dialog, &LoginDialog::attemptFailed);
    {
        std::unique_ptr<ShortTimeout> shortTimeout(timeout > 0 ? new ShortTimeout(timeout) : nullptr);
        pressLogin(dialog, QStringLiteral("demo"), password, server, true);
    }
    LoginDialog::setLoginCall(nullptr);

    QCOMPARE(finished.count(), 0);
    QCOMPARE(failed.count(), 1);
    QVERIFY(dialog.isVisible());
    auto *error = dialog.findChild<QLabel *>("labelLoginError");
    QVERIFY(error->isVisible());
    QCOMPARE(error->text(), message);
    // The whole message is in the window: the height grows with its lines.
    QVERIFY(dialog.height() >= 288);
    QTRY_VERIFY2(error->height() >= error->heightForWidth(error->width()),
                 qPrintable(QStringLiteral("%1 < %2").arg(error->height()).arg(error->heightForWidth(error->width()))));
    QCOMPARE(GuiFixture::edit(&dialog, "lineEditUsername")->styleSheet().contains("rgb(211, 0, 0)"), refused);
    QCOMPARE(GuiFixture::edit(&dialog, "lineEditPassword")->styleSheet().contains("rgb(211, 0, 0)"), refused);
    QVERIFY(dialog.findChild<QFrame *>("frameLogin")->isEnabled());
    QVERIFY(dialog.findChild<QPushButton *>("pushButtonLogin")->isEnabled());
    QVERIFY(dialog.findChild<QCommandLinkButton *>("commandLinkButtonSignup")->isEnabled());
    QCOMPARE(dialog.focusWidget(), static_cast<QWidget *>(GuiFixture::edit(&dialog, "lineEditUsername")));
    saveShot(&dialog, QStringLiteral("login-%1").arg(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'))));

    // Nothing changed hands: the customer logged in before stays, endpoint and data
    // version are those stored.
    QCOMPARE(KorvexGlobals::utente, previous);
    QVERIFY(!dialog.getUtente());
    QCOMPARE(KorvexGlobals::WsEndpoint, QStringLiteral("http://altro.kvx2.test/"));
    QCOMPARE(KorvexGlobals::ServiceDataDbVersion, 7);
    // The laboratory refused them: they go. Otherwise they stay for the next start.
    QCOMPARE(storedSetting("WsUsername"), erased ? QString() : QStringLiteral("demo"));
    QCOMPARE(storedSetting("WsPassword"), erased ? QString() : QStringLiteral("demo"));
    QCOMPARE(KorvexGlobals::WsUsername, erased ? QString() : QStringLiteral("demo"));

    // The dialog is usable again: the next attempt clears the message and logs in.
    pressLogin(dialog, QStringLiteral("demo"), QStringLiteral("demo"), sim->baseUrl());
    QCOMPARE(finished.count(), 1);
    QVERIFY(error->isHidden());
    QVERIFY(GuiFixture::edit(&dialog, "lineEditUsername")->styleSheet().isEmpty());
    QCOMPARE(QString::fromStdString(KorvexGlobals::utente->username), QStringLiteral("demo"));
}

void TestLoginDialog::waitsForTheLaboratory()
{
    storeSettings(sim->baseUrl(), 7, QString(), QString());
    QVERIFY(sim->holdAnswer(QStringLiteral("login")));
    LoginDialog dialog;
    dialog.show();
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    startLogin(dialog, QStringLiteral("demo"), QStringLiteral("demo"), sim->baseUrl(), true);

    // The laboratory holds the call: the dialog says that it waits, its form disabled, and its
    // window goes on answering.
    QTRY_COMPARE_WITH_TIMEOUT(sim->heldCalls(QStringLiteral("login")), 1, 30000);
    QVERIFY(dialog.isChecking());
    auto *message = dialog.findChild<QLabel *>("labelLoginError");
    QVERIFY(message->isVisible());
    QCOMPARE(message->text(), QStringLiteral("Verifica delle credenziali sul server %1 in corso...")
                                  .arg(KorvexGlobals::endpointUrlPurged(sim->baseUrl())));
    QVERIFY(!dialog.findChild<QFrame *>("frameLogin")->isEnabled());
    QVERIFY(!dialog.findChild<QPushButton *>("pushButtonLogin")->isEnabled());
    QVERIFY(!dialog.findChild<QCommandLinkButton *>("commandLinkButton")->isEnabled());
    QVERIFY(!dialog.findChild<QCommandLinkButton *>("commandLinkButtonSignup")->isEnabled());
    QCOMPARE(dialog.cursor().shape(), Qt::WaitCursor);
    bool ticked = false;
    QTimer::singleShot(0, &dialog, [&] { ticked = true; });
    QTRY_VERIFY(ticked);
    saveShot(&dialog, QStringLiteral("login-waiting"));
    // A second press meanwhile asks nothing more.
    QTest::keyClick(&dialog, Qt::Key_Return);
    QCOMPARE(accepted.count(), 0);

    QVERIFY(sim->releaseHeld(QStringLiteral("login")));
    QTRY_COMPARE_WITH_TIMEOUT(accepted.count(), 1, loginBoundMs());
    QVERIFY(!dialog.isChecking());
    QVERIFY(KorvexGlobals::utente);
    QCOMPARE(QString::fromStdString(KorvexGlobals::utente->username), QStringLiteral("demo"));
    QCOMPARE(storedSetting("WsUsername"), QStringLiteral("demo"));
    QCOMPARE(dialog.cursor().shape(), Qt::ArrowCursor);
}

void TestLoginDialog::cancelledWhileWaiting_data()
{
    QTest::addColumn<QString>("wait");
    // The laboratory holds the login; the same, with a call that takes the answer whatever the
    // stop says, so that it arrives once "Annulla" has been pressed; a name server that never
    // answers the lookup of the server's name.
    QTest::newRow("laboratory holds the login") << "held";
    QTest::newRow("answer after Annulla") << "answer after";
    QTest::newRow("name never resolved") << "lookup";
}

// "Annulla" while the credentials are checked: the attempt stops, the dialog stays as the
// customer filled it and usable at once; an answer after that changes nothing. The customer then
// logged in keeps making calls of his own, which read nothing of the attempt.
void TestLoginDialog::cancelledWhileWaiting()
{
    QFETCH(QString, wait);
    SilentNameServer names;
    QVERIFY2(names.isValid(), qPrintable(names.errorString()));
    storeSettings(sim->baseUrl(), 7, QStringLiteral("demo"), QStringLiteral("demo"));
    const QString server = shortName(wait == QLatin1String("lookup")
                                         ? SilentNameServer::baseUrl(quint16(QUrl(sim->baseUrl()).port()))
                                         : sim->baseUrl());
    if (wait == QLatin1String("answer after")) {
        LoginDialog::setLoginCall([](const std::string &endpoint, const std::string &username,
                                     const std::string &password, const std::atomic<bool> *) {
            {
                std::lock_guard<std::mutex> lock(korvexWsSettingsMutex());
                Anagrafica::WsEndpoint = endpoint;
            }
            auto utente = std::make_unique<Utente>();
            return utente->login(username, password) ? std::move(utente) : nullptr;
        });
    }
    if (wait != QLatin1String("lookup"))
        QVERIFY(sim->holdAnswer(QStringLiteral("login")));
    LoginDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    auto *cancel = dialog.findChild<QPushButton *>("pushButtonAnnulla");
    QVERIFY(cancel->isHidden());
    startLogin(dialog, QStringLiteral("paga"), QStringLiteral("paga"), server, true);
    if (wait == QLatin1String("lookup"))
        QTRY_VERIFY_WITH_TIMEOUT(names.questions() > 0, 30000);
    else
        QTRY_COMPARE_WITH_TIMEOUT(sim->heldCalls(QStringLiteral("login")), 1, 30000);

    // The wait offers "Annulla" in the place of "Accedi", where the keyboard is, named for a
    // screen reader.
    QVERIFY(dialog.isChecking());
    QVERIFY(dialog.findChild<QPushButton *>("pushButtonLogin")->isHidden());
    QVERIFY(cancel->isVisible());
    QVERIFY(cancel->isEnabled());
    QCOMPARE(cancel->text(), QStringLiteral("Annulla"));
    QCOMPARE(cancel->accessibleName(), QStringLiteral("Annulla la verifica delle credenziali"));
    QCOMPARE(dialog.focusWidget(), static_cast<QWidget *>(cancel));
    saveScreenShot(&dialog,
                   QStringLiteral("login-waiting-%1").arg(QString(wait).replace(QLatin1Char(' '), QLatin1Char('-'))));
    QTest::keyClick(cancel, Qt::Key_Space);

    // Stopped at once, the dialog left as it was filled.
    QVERIFY(!dialog.isChecking());
    QVERIFY(dialog.isVisible());
    QVERIFY(cancel->isHidden());
    QVERIFY(dialog.findChild<QPushButton *>("pushButtonLogin")->isVisible());
    QVERIFY(dialog.findChild<QPushButton *>("pushButtonLogin")->isEnabled());
    QVERIFY(dialog.findChild<QFrame *>("frameLogin")->isEnabled());
    QVERIFY(dialog.findChild<QCommandLinkButton *>("commandLinkButton")->isEnabled());
    QVERIFY(dialog.findChild<QLabel *>("labelLoginError")->isHidden());
    QCOMPARE(GuiFixture::edit(&dialog, "lineEditUsername")->text(), QStringLiteral("paga"));
    QCOMPARE(GuiFixture::edit(&dialog, "lineEditPassword")->text(), QStringLiteral("paga"));
    QCOMPARE(GuiFixture::edit(&dialog, "lineEditServer")->text(), server);
    QVERIFY(dialog.findChild<QCheckBox *>("checkBoxRicorda")->isChecked());
    QCOMPARE(dialog.cursor().shape(), Qt::ArrowCursor);
    if (wait == QLatin1String("answer after")) {
        // The laboratory answers the login given up: the answer reaches the dialog, which drops it.
        QVERIFY(sim->releaseHeld(QStringLiteral("login")));
        QTRY_COMPARE_WITH_TIMEOUT(loginThreads(), 0, loginBoundMs());
    } else {
        // The call ended with its stop, the laboratory (or the name server) still silent.
        QTRY_COMPARE_WITH_TIMEOUT(loginThreads(), 0, 30000);
        if (wait == QLatin1String("held")) {
            QCOMPARE(sim->heldCalls(QStringLiteral("login")), 1);
            QVERIFY(sim->releaseHeld(QStringLiteral("login")));
        }
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(accepted.count(), 0);
    QCOMPARE(rejected.count(), 0);
    QVERIFY(!KorvexGlobals::utente);
    QCOMPARE(storedSetting("WsUsername"), QStringLiteral("demo"));

    // Usable as it is: "Accedi" again, at the laboratory.
    LoginDialog::setLoginCall(nullptr);
    GuiFixture::edit(&dialog, "lineEditServer")->setText(shortName(sim->baseUrl()));
    QTest::mouseClick(dialog.findChild<QPushButton *>("pushButtonLogin"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(accepted.count(), 1, loginBoundMs());
    QCOMPARE(QString::fromStdString(KorvexGlobals::utente->username), QStringLiteral("paga"));
    QCOMPARE(storedSetting("WsUsername"), QStringLiteral("paga"));
    // Once the attempt is gone, the customer's own calls read none of its stop.
    QTRY_COMPARE(loginThreads(), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(KorvexGlobals::utente->esiste("paga"));
}

void TestLoginDialog::closedWhileWaiting()
{
    storeSettings(sim->baseUrl(), 7, QStringLiteral("demo"), QStringLiteral("demo"));
    QVERIFY(sim->holdAnswer(QStringLiteral("login")));
    auto *dialog = new LoginDialog;
    WindowLife::deleteOnClose(dialog);
    dialog->show();
    QSignalSpy accepted(dialog, &QDialog::accepted);
    QSignalSpy rejected(dialog, &QDialog::rejected);
    QSignalSpy destroyed(dialog, &QObject::destroyed);
    startLogin(*dialog, QStringLiteral("paga"), QStringLiteral("paga"), sim->baseUrl(), true);
    QTRY_COMPARE_WITH_TIMEOUT(sim->heldCalls(QStringLiteral("login")), 1, 30000);

    // The customer goes on without logging in: the call given up ends, the laboratory still
    // holding it, and its answer afterwards finds nobody.
    QTest::keyClick(dialog, Qt::Key_Escape);
    QCOMPARE(rejected.count(), 1);
    QTRY_COMPARE(destroyed.count(), 1);
    QTRY_COMPARE(loginThreads(), 0);
    QCOMPARE(sim->heldCalls(QStringLiteral("login")), 1);
    QVERIFY(sim->releaseHeld(QStringLiteral("login")));
    QTRY_COMPARE_WITH_TIMEOUT(sim->heldCalls(QStringLiteral("login")), 0, 30000);
    // The answer, once its thread has had the moment it needs to end, changes nothing: nobody
    // logged in, the remembered credentials as they were.
    QTest::qWait(500);
    QCOMPARE(accepted.count(), 0);
    QVERIFY(!KorvexGlobals::utente);
    QCOMPARE(storedSetting("WsUsername"), QStringLiteral("demo"));
    QCOMPARE(storedSetting("WsPassword"), QStringLiteral("demo"));
}

void TestLoginDialog::pressesAfterTheEndChangeNothing_data()
{
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<bool>("emptied");
    QTest::newRow("logged in") << true << false;
    QTest::newRow("logged in, form emptied") << true << true;
    QTest::newRow("given up, form emptied") << false << true;
}

void TestLoginDialog::pressesAfterTheEndChangeNothing()
{
    QFETCH(bool, succeeds);
    QFETCH(bool, emptied);
    storeSettings(sim->baseUrl(), 7, QString(), QString());
    QVERIFY(sim->holdAnswer(QStringLiteral("login")));
    const int calls = loginCalls(*sim);
    auto *dialog = new LoginDialog;
    WindowLife::deleteOnClose(dialog);
    dialog->show();
    QSignalSpy accepted(dialog, &QDialog::accepted);
    QSignalSpy rejected(dialog, &QDialog::rejected);
    QSignalSpy destroyed(dialog, &QObject::destroyed);
    ModalAnswerer answerer;
    auto *accedi = dialog->findChild<QPushButton *>("pushButtonLogin");
    startLogin(*dialog, QStringLiteral("demo"), QStringLiteral("demo"), sim->baseUrl(), false);
    QTRY_COMPARE_WITH_TIMEOUT(sim->heldCalls(QStringLiteral("login")), 1, 30000);

    // Enter pressed again during the wait: the login goes on.
    for (QWidget *target : {static_cast<QWidget *>(dialog), dialog->focusWidget()}) {
        QTest::keyClick(target, Qt::Key_Return);
        QTest::keyClick(target, Qt::Key_Enter);
    }
    QVERIFY(dialog->isChecking());
    QCOMPARE(rejected.count(), 0);

    // As it ends, presses queued behind its end reach the dialog: as in the program, where the
    // main window lets the events run once the login is taken.
    const auto pressAgain = [dialog, accedi, emptied] {
        if (emptied) {
            for (QLineEdit *field : dialog->findChildren<QLineEdit *>())
                field->clear();
        }
        QTest::keyClick(dialog, Qt::Key_Return);
        accedi->click();
        QCoreApplication::processEvents();
    };
    connect(dialog, &QDialog::finished, this, pressAgain);
    if (succeeds)
        QVERIFY(sim->releaseHeld(QStringLiteral("login")));
    else
        QTest::keyClick(dialog, Qt::Key_Escape);
    QTRY_COMPARE_WITH_TIMEOUT(accepted.count() + rejected.count(), 1, loginBoundMs());
    QTRY_COMPARE(destroyed.count(), 1);
    if (!succeeds) {
        QVERIFY(sim->releaseHeld(QStringLiteral("login")));
        QTRY_COMPARE(loginThreads(), 0);
    }
    // One end, the one that happened; no box about a login without an account, no new login.
    QCOMPARE(accepted.count(), succeeds ? 1 : 0);
    QCOMPARE(rejected.count(), succeeds ? 0 : 1);
    QCOMPARE(answerer.count(), 0);
    QCOMPARE(loginCalls(*sim), calls + 1);
    QCOMPARE(bool(KorvexGlobals::utente), succeeds);
}

void TestLoginDialog::endedUnderItsOwnBox()
{
    // The dialog, deleted once closed as the program opens it, is closed while a box of its own
    // is up (its deferred deletion taken inside the box's loop): it goes once the box has.
    storeSettings(sim->baseUrl(), 7, QString(), QString());
    auto *dialog = new LoginDialog;
    WindowLife::deleteOnClose(dialog);
    dialog->show();
    QSignalSpy rejected(dialog, &QDialog::rejected);
    QSignalSpy destroyed(dialog, &QObject::destroyed);
    ModalAnswerer answerer;
    bool aliveUnderTheBox = false;
    answerer.answerWith([&](QWidget *box) {
        dialog->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        aliveUnderTheBox = destroyed.isEmpty() && box->isVisible();
        static_cast<QMessageBox *>(box)->button(QMessageBox::Ok)->click();
    });
    QTest::mouseClick(dialog->findChild<QPushButton *>("pushButtonLogin"), Qt::LeftButton);
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().title, QStringLiteral("Accesso senza autenticazione"));
    QVERIFY(aliveUnderTheBox);
    QTRY_COMPARE(destroyed.count(), 1);
    // Closed once: the box's end adds nothing.
    QCOMPARE(rejected.count(), 1);
}

void TestLoginDialog::validateLoginLeavesTheFormAlone()
{
    LoginDialog dialog;
    const QString server = GuiFixture::edit(&dialog, "lineEditServer")->text();
    QVERIFY(dialog.validateLogin(QStringLiteral("demo"), QStringLiteral("demo")));
    std::unique_ptr<Utente> utente(dialog.getUtente());
    QVERIFY(utente);
    QCOMPARE(utente->Getid(), 1);
    QVERIFY(!KorvexGlobals::utente);

    bool thrown = false;
    try {
        dialog.validateLogin(QStringLiteral("demo"), QStringLiteral("no"));
    } catch (const Utente::UtenteException &e) {
        thrown = true;
        QVERIFY(!e.message.empty());
    }
    QVERIFY(thrown);
    QVERIFY(!dialog.getUtente());
    QCOMPARE(GuiFixture::edit(&dialog, "lineEditServer")->text(), server);
    QVERIFY(dialog.findChild<QLabel *>("labelLoginError")->isHidden());
}

void TestLoginDialog::linksOpenSignupAndReset()
{
    LoginDialog dialog;
    dialog.show();
    GuiFixture::edit(&dialog, "lineEditServer")->setText(QStringLiteral("laboratorio"));
    ModalAnswerer answerer;
    answerer.ignore(&dialog);
    QString endpointField;
    answerer.answerWith([&](QWidget *box) {
        endpointField = GuiFixture::edit(box, "endpoint")->text();
        static_cast<QDialog *>(box)->reject();
    });
    answerer.answerWith([](QWidget *box) { static_cast<QDialog *>(box)->reject(); });
    QTest::mouseClick(dialog.findChild<QCommandLinkButton *>("commandLinkButtonSignup"), Qt::LeftButton);
    QTest::mouseClick(dialog.findChild<QCommandLinkButton *>("commandLinkButton"), Qt::LeftButton);

    QCOMPARE(answerer.count(), 2);
    QCOMPARE(answerer.boxes().at(0).className, QStringLiteral("SignupDialog"));
    QCOMPARE(endpointField, QStringLiteral("laboratorio")); // passed on as typed
    QCOMPARE(answerer.boxes().at(1).className, QStringLiteral("ResetPasswordDialog"));
    QVERIFY(dialog.isVisible());
}

QTEST_MAIN(TestLoginDialog)
#include "tst_logindialog.moc"
