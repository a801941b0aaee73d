// The customer account: every operation on the wire and back.

#include <QtTest>

#include <QFile>
#include <QTcpServer>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <unistd.h>

#include "accountanswers.h"
#include "soaptestserver.h"
#include "utente.h"
#include "xmlassert.h"

using namespace accounttest;

using Terms = std::map<std::string, std::string>;
// Registers the map type so QTest data rows can carry it and QFETCH can read it back in
// listaFilters.
Q_DECLARE_METATYPE(Terms)
Q_DECLARE_METATYPE(SoapTestServer::Reply)

namespace {

// The child elements a customer record must have, in this order, in the insert and modify
// requests; childNames() is compared with this list, so a missing, extra or reordered element
// fails.
const QStringList customerElements = {
    "id",    "username", "password",  "autorizzazioni", "stato_account", "codice_utente",
    "nome",  "cognome",  "ragione_sociale", "cap",      "cf",            "citta",
    "email", "fax",      "indirizzo", "piva",           "provincia",     "tel_fisso",
    "tel_cell", "notifiche", "pagamento", "spedizione"};

// Gives every field a value other than its default, so each one can be seen on the wire. The texts
// with an apostrophe, "&" and "<" check XML escaping, and the Latin-1 accented letters check the
// encoding.
void fill(Utente &utente)
{
    // On a failed registration or insert the tests expect this 12 to be left untouched.
    utente.Setid(12);
    utente.username = "mrossi";
    utente.password = "segreta";
    utente.autorizzazioni = 3;
    utente.stato_account = 1;
    utente.codice_utente = "C12";
    utente.nome = "Nicol\xF2";      // ISO-8859-1 bytes, as the library holds them
    utente.cognome = "D'Amico & C";
    utente.ragione_sociale = "Foto <Rossi>";
    utente.cap = "47121";
    utente.cf = "RSSMRA80A01D704X";
    utente.citta = "Forl\xEC";
    utente.email = "m@example.invalid";
    utente.fax = "0543 1";
    utente.indirizzo = "Via Roma 1";
    utente.piva = "01234567890";
    utente.provincia = "FC";
    utente.tel_fisso = "0543 2";
    utente.tel_cell = "333 3";
    utente.notifiche = 5;
    utente.pagamento = 2;
    // 7.5 is exactly representable as a float, so the request text can be compared as "7.5" with
    // no rounding digits.
    utente.spedizione = 7.5f;
}

// The customer record as fill() made it, read back from a request element.
void verifyFilledRecord(const QDomElement &record)
{
    // text() yields the element's decoded content, so escaped characters are compared as the plain
    // letters fill() set.
    QCOMPARE(text(record, "id"), QStringLiteral("12"));
    QCOMPARE(text(record, "username"), QStringLiteral("mrossi"));
    QCOMPARE(text(record, "password"), QStringLiteral("segreta"));
    QCOMPARE(text(record, "autorizzazioni"), QStringLiteral("3"));
    QCOMPARE(text(record, "stato_account"), QStringLiteral("1"));
    QCOMPARE(text(record, "codice_utente"), QStringLiteral("C12"));
    // The library holds byte 0xF2; the request must decode to the same letter, so it was converted
    // from Latin-1 rather than copied as a raw byte.
    QCOMPARE(text(record, "nome"), QString::fromUtf8("Nicolò"));
    QCOMPARE(text(record, "cognome"), QStringLiteral("D'Amico & C"));
    QCOMPARE(text(record, "ragione_sociale"), QStringLiteral("Foto <Rossi>"));
    QCOMPARE(text(record, "citta"), QString::fromUtf8("Forlì"));
    QCOMPARE(text(record, "tel_cell"), QStringLiteral("333 3"));
    QCOMPARE(text(record, "notifiche"), QStringLiteral("5"));
    QCOMPARE(text(record, "pagamento"), QStringLiteral("2"));
    QCOMPARE(text(record, "spedizione"), QStringLiteral("7.5"));
}

// Values of customerFields(), as the library holds them.
void verifyCustomer(const Utente &utente, int id, const std::string &username)
{
    // Password and customer code depend on the arguments: for id 4 and "mrossi" they are
    // "pw-mrossi" and "C4". The other fields are the same for every record.
    QCOMPARE(utente.Getid(), id);
    QCOMPARE(utente.username, username);
    QCOMPARE(utente.password, "pw-" + username);
    QCOMPARE(utente.autorizzazioni, 5);
    QCOMPARE(utente.stato_account, 2);
    QCOMPARE(utente.codice_utente, "C" + std::to_string(id));
    QCOMPARE(utente.nome, std::string("Mario"));
    QCOMPARE(utente.cognome, std::string("Rossi"));
    QCOMPARE(utente.ragione_sociale, std::string("Foto Rossi"));
    QCOMPARE(utente.cap, std::string("47121"));
    QCOMPARE(utente.cf, std::string("RSSMRA80A01D704X"));
    QCOMPARE(utente.citta, std::string("Forl\xEC"));
    QCOMPARE(utente.email, std::string("m@example.invalid"));
    QCOMPARE(utente.fax, std::string("0543 1"));
    QCOMPARE(utente.indirizzo, std::string("Via Roma 1"));
    QCOMPARE(utente.piva, std::string("01234567890"));
    QCOMPARE(utente.provincia, std::string("FC"));
    QCOMPARE(utente.tel_fisso, std::string("0543 2"));
    QCOMPARE(utente.tel_cell, std::string("333 3"));
    QCOMPARE(utente.notifiche, 9);
    QCOMPARE(utente.pagamento, 3);
    QCOMPARE(utente.spedizione, 7.5f);
}

// Wraps the given entries in a listaUtenti answer; an empty list gives an answer with no entries.
QByteArray customersAnswer(const QList<QByteArray> &records)
{
    return listAnswer("listaUtenti", records);
}

// One list entry named "Utenti" and typed acc:Utente, the shape the library must recognise as a
// customer.
QByteArray customer(int id, const QByteArray &username)
{
    return record("Utenti", "acc:Utente", customerFields(id, username));
}

// Resident set size of this process: the second field of /proc/self/statm is resident pages,
// multiplied here by the page size. It returns -1 when the file cannot be opened, and 0 when the
// field is missing.
qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

} // namespace

// Each private slot is one test, and the _data slots feed rows to the test of the same name. All
// the tests share m_server, which records every request and answers from a queue of replies.
class TestUtente : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanupTestCase();

    void defaults();
    void notificationMask();
    void impostaNotifiche_data();
    void impostaNotifiche();

    void login_data();
    void login();
    void failedLoginSaysHowFarItGot_data();
    void failedLoginSaysHowFarItGot();
    void loginEndsWhenStopped();
    void passwordRecovery();
    void registraUtente_data();
    void registraUtente();
    void inserisci();
    void inserisciWithoutId();
    void inserisciKeepsIdWhenIncrementFails();
    void modifica();
    void cancellaAndEsiste();
    void customerCodes();

    void listaSQL();
    void listWithoutEntries_data();
    void listWithoutEntries();
    void listaFilters_data();
    void listaFilters();
    void initTakesTheExactUsername();
    void constructorByUsername();

    void assignmentCopiesDataOnly();
    void answersDoNotPileUp();

private:
    SoapTestServer m_server;
};

// Runs before every test function, so no queued reply or recorded request passes from one test to
// the next, and the library's settings point at this test server again.
void TestUtente::init()
{
    m_server.clear();
    setSettings(m_server.baseUrl());
}

// Clears the configured endpoint once every test has run.
void TestUtente::cleanupTestCase()
{
    setSettings(QString());
}

// 0x7FF has its eleven low bits set, so a new account starts with every notification enabled.
void TestUtente::defaults()
{
    const Utente utente;
    QCOMPARE(utente.Getid(), 0);
    QCOMPARE(utente.notifiche, 0x7FF);
    QCOMPARE(utente.pagamento, 1);
    QCOMPARE(utente.spedizione, 0.0f);
    QCOMPARE(utente.autorizzazioni, 0);
    QCOMPARE(utente.stato_account, 0);
    QVERIFY(utente.username.empty() && utente.password.empty() && utente.nome.empty()
            && utente.codice_utente.empty() && utente.tel_fisso.empty());
}

// Notifica values act as bit masks. Disabling InLavorazione takes 0x7FF to 0x7FD, so that value is
// 2. Notifica(3) includes the cleared bit and checks false until the bit is enabled again.
void TestUtente::notificationMask()
{
    Utente utente;
    QVERIFY(utente.disabilitaNotifica(Anagrafica::NotificaOrdineInLavorazione));
    QCOMPARE(utente.notifiche, 0x7FD);
    QVERIFY(!utente.controllaNotifica(Anagrafica::Notifica(3)));
    QVERIFY(utente.controllaNotifica(Anagrafica::NotificaOrdineRiepilogo));
    QVERIFY(utente.abilitaNotifica(Anagrafica::NotificaOrdineInLavorazione));
    QCOMPARE(utente.notifiche, 0x7FF);
    QVERIFY(utente.controllaNotifica(Anagrafica::Notifica(3)));

    // how the settings window saves the choices
    utente.notifiche = 0;
    utente.abilitaNotifica(Anagrafica::NotificaOrdineEvaso);
    utente.abilitaNotifica(Anagrafica::NotificaOrdineAnnullato);
    QCOMPARE(utente.notifiche, 12);
    QVERIFY(!utente.controllaNotifica(Anagrafica::NotificaOrdineRiepilogo));
}

// The "first eight of nine" row expects only the first eight values to count: 1|2|4|...|128 is
// 0xFF and the trailing 1024 is left out. A null array is refused and keeps the 0x7FF default,
// while an empty one is accepted and clears the mask.
void TestUtente::impostaNotifiche_data()
{
    QTest::addColumn<QList<int>>("values");
    QTest::addColumn<bool>("nullArray");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("mask");

    QTest::newRow("first eight of nine")
        << QList<int>({1, 2, 4, 8, 16, 32, 64, 128, 1024}) << false << true << 0xFF;
    QTest::newRow("two") << QList<int>({1, 8}) << false << true << 9;
    QTest::newRow("empty") << QList<int>() << false << true << 0;
    QTest::newRow("null") << QList<int>() << true << false << 0x7FF;
}

void TestUtente::impostaNotifiche()
{
    QFETCH(QList<int>, values);
    QFETCH(bool, nullArray);
    QFETCH(bool, accepted);
    QFETCH(int, mask);

    // exactly as many entries as passed: AddressSanitizer sees a read past them
    std::unique_ptr<Anagrafica::Notifica[]> array(
        new Anagrafica::Notifica[std::max(1, values.size())]);
    // Exactly values.size() entries are written. For the empty row the one allocated entry stays
    // unwritten, so the pointer is non-null but the count is 0.
    for (int i = 0; i < values.size(); ++i)
        array[i] = Anagrafica::Notifica(values[i]);

    Utente utente;
    // Only the "null" row passes nullptr; every other row passes a real array together with its
    // real count.
    QCOMPARE(utente.impostaNotifiche(nullArray ? nullptr : array.get(), std::size_t(values.size())),
             accepted);
    QCOMPARE(utente.notifiche, mask);
}

// Only a record typed acc:Utente in the account namespace logs in. An operator record, an untyped
// or nil record, or no record at all fails with an empty code, since no SOAP fault came. A fault
// with HTTP 500 reports its own fault code.
void TestUtente::login_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("code");

    QTest::newRow("customer")
        << answer("login", record("loginResponse", "acc:Utente", customerFields(4, "mrossi")))
        << 200 << true << QString();
    QTest::newRow("operator")
        << answer("login", record("loginResponse", "acc:Operatore", operatorFields(4, "mrossi")))
        << 200 << false << QString();
    QTest::newRow("bare account")
        << answer("login", record("loginResponse", QByteArray(), customerFields(4, "mrossi")))
        << 200 << false << QString();
    // The type's local name is Utente, but its prefix is bound to another namespace URI, so the
    // type is matched by namespace and not by the text of the prefix.
    QTest::newRow("customer type of another namespace")
        << soapEnvelope("<acc:loginResponse>"
                        + record("loginResponse", "x:Utente", customerFields(4, "mrossi"))
                        + "</acc:loginResponse>",
                        QByteArray("xmlns:acc=\"") + accountUri + "\" xmlns:x=\"urn:other\"")
        << 200 << false << QString();
    QTest::newRow("nil") << answer("login", "<loginResponse xsi:nil=\"true\"/>") << 200 << false
                         << QString();
    QTest::newRow("no account") << answer("login", QByteArray()) << 200 << false << QString();
    QTest::newRow("fault") << soapFault("SOAP-ENV:Server", "Credenziali errate") << 500 << false
                           << "SOAP-ENV:Server";
}

void TestUtente::login()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, status);
    QFETCH(bool, success);
    QFETCH(QString, code);

    setSettings(m_server.baseUrl(), std::string(), std::string(), true);
    m_server.enqueueXml(reply, status);
    Utente utente;
    if (success) {
        // The "&" in the password checks that the request escapes it; the server side decodes it
        // back to "pw&1".
        QVERIFY(utente.login("mrossi", "pw&1"));
        verifyCustomer(utente, 4, "mrossi");
    } else {
        try {
            utente.login("mrossi", "pw&1");
            QFAIL("login succeeded");
        } catch (const Utente::UtenteException &e) {
            QCOMPARE(QString::fromStdString(e.code), code);
            QVERIFY(!e.message.empty());
        }
        // A failed login leaves the object as it was: no field of the rejected answer is copied
        // in.
        QVERIFY(utente.username.empty());
        QCOMPARE(utente.Getid(), 0);
    }

    const QDomElement operation = operationOf(m_server.lastRequest(), "login");
    const QDomElement request = xmlassert::child(operation, "loginRequest");
    // The customer login sends isOperator false, and the three children must come in this order.
    QCOMPARE(xmlassert::childNames(request), QStringList({"isOperator", "username", "password"}));
    QCOMPARE(text(request, "isOperator"), QStringLiteral("false"));
    QCOMPARE(text(request, "username"), QStringLiteral("mrossi"));
    QCOMPARE(text(request, "password"), QStringLiteral("pw&1"));
    QCOMPARE(m_server.lastRequest().soapAction(), QByteArray("http://ws.korvex2.example/account/login"));
}

// Lets the Delivery enum be a column type of the data rows below.
Q_DECLARE_METATYPE(Korvex2Exception::Delivery)

void TestUtente::failedLoginSaysHowFarItGot_data()
{
    using Delivery = Korvex2Exception::Delivery;
    using Reply = SoapTestServer::Reply;
    QTest::addColumn<QString>("endpoint"); // empty: the test server
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<Delivery>("delivery");
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("number"); // the HTTP status, or the time-out that ran out

    // An HTML page instead of an envelope. With a 404 or 500 status it is reported as HttpError
    // with that status; with status 200 it is reported as BadAnswer.
    auto page = [](int status) {
        Reply reply;
        reply.status = status;
        reply.contentType = "text/html; charset=utf-8";
        reply.body = "<html><body><h1>Pagina non trovata</h1></body></html>";
        return reply;
    };
    Reply clientFault;
    clientFault.status = 500;
    clientFault.body = soapFault("SOAP-ENV:Client", "Login fallito: nome utente o password errati");
    Reply serverFault = clientFault;
    serverFault.body = soapFault("SOAP-ENV:Server", "archivio non disponibile");
    Reply silent;
    silent.silent = true;
    Reply closed;
    // Closes the connection after sending 0 bytes of the answer, so nothing comes back. The copies
    // below send 20 or 400 bytes first.
    closed.closeAfterBytes = 0;
    closed.body = answer("login", record("loginResponse", "acc:Utente", customerFields(4, "mrossi")));
    // After the status line, and inside the envelope.
    Reply headed = closed;
    headed.closeAfterBytes = 20;
    Reply cut = closed;
    cut.closeAfterBytes = 400;

    // The service answered: the fault as it came.
    QTest::newRow("fault of the request") << QString() << clientFault << Delivery::Answered << "SOAP-ENV:Client" << 0;
    QTest::newRow("fault of the service") << QString() << serverFault << Delivery::Answered << "SOAP-ENV:Server" << 0;
    // The server could not be reached.
    QTcpServer closedPort;
    QVERIFY(closedPort.listen(QHostAddress::LocalHost));
    const QString refused = QStringLiteral("http://127.0.0.1:%1/").arg(closedPort.serverPort());
    closedPort.close();
    QTest::newRow("port that refuses") << refused << Reply() << Delivery::ConnectionRefused << "SOAP-ENV:Client" << 0;
    // Names under the .invalid domain never resolve, so the lookup fails before any connection is
    // tried.
    QTest::newRow("name that does not resolve") << "http://laboratorio.invalid:8080/" << Reply()
                                                << Delivery::NameNotResolved << "SOAP-ENV:Client" << 0;
    // It took the request and did not answer in time, or closed the connection before its
    // answer was whole.
    QTest::newRow("no answer") << QString() << silent << Delivery::NoAnswer << "SOAP-ENV:Client" << 1;
    // For these rows the number is 0, since no time-out ran out; only the "no answer" row expects
    // the 1 second that the test sets.
    QTest::newRow("closed without an answer") << QString() << closed << Delivery::AnswerLost << "SOAP-ENV:Client" << 0;
    QTest::newRow("closed after the status") << QString() << headed << Delivery::AnswerLost << "SOAP-ENV:Client" << 0;
    QTest::newRow("answer cut short") << QString() << cut << Delivery::AnswerLost << "SOAP-ENV:Client" << 0;
    // The web server answered, not the service.
    QTest::newRow("page not found") << QString() << page(404) << Delivery::HttpError << "SOAP-ENV:Client" << 404;
    QTest::newRow("error page") << QString() << page(500) << Delivery::HttpError << "SOAP-ENV:Client" << 500;
    QTest::newRow("page in place of the answer") << QString() << page(200) << Delivery::BadAnswer
                                                 << "SOAP-ENV:Client" << 0;
}

void TestUtente::failedLoginSaysHowFarItGot()
{
    // number is compared with the HTTP status for HttpError rows and with the time-out for all
    // others.
    QFETCH(QString, endpoint);
    QFETCH(SoapTestServer::Reply, reply);
    QFETCH(Korvex2Exception::Delivery, delivery);
    QFETCH(QString, code);
    QFETCH(int, number);

    // A login waits 30 seconds at most, or the calls' shorter time-out.
    QCOMPARE(Utente::loginTimeoutSeconds(), qMin(30, qEnvironmentVariableIntValue("KORVEX2_WS_TIMEOUT") > 0
                                                         ? qEnvironmentVariableIntValue("KORVEX2_WS_TIMEOUT")
                                                         : 120));
    // Remembers the variable so it can be restored. isNull() tells an unset variable from one set
    // to an empty value, so the restore recreates the same state.
    const QByteArray saved = qgetenv("KORVEX2_WS_TIMEOUT");
    // Only the no-answer row shortens the calls to 1 second, so the wait lasts about a second
    // instead of the whole login time-out.
    if (delivery == Korvex2Exception::Delivery::NoAnswer)
        qputenv("KORVEX2_WS_TIMEOUT", "1");
    setSettings(endpoint.isEmpty() ? m_server.baseUrl() : endpoint);
    m_server.enqueue(reply);
    Utente utente;
    bool thrown = false;
    try {
        utente.login("mrossi", "pw");
    } catch (const Utente::UtenteException &e) {
        thrown = true;
        QVERIFY2(int(e.delivery) == int(delivery), e.message.c_str());
        QCOMPARE(QString::fromStdString(e.code), code);
        QVERIFY(!e.message.empty());
        // Connection and HTTP failures carry a timeoutSeconds of 0. The no-answer row carries 1,
        // the value the environment set.
        QCOMPARE(delivery == Korvex2Exception::Delivery::HttpError ? e.httpStatus : e.timeoutSeconds, number);
    }
    if (saved.isNull())
        qunsetenv("KORVEX2_WS_TIMEOUT");
    else
        qputenv("KORVEX2_WS_TIMEOUT", saved);
    // The variable is restored before this check, so a missing exception still leaves the
    // environment as it was.
    QVERIFY(thrown);
    QVERIFY(utente.username.empty());
}

void TestUtente::loginEndsWhenStopped()
{
    // The server takes the request and never answers; only the stop can end the call before
    // its time-out.
    const QByteArray saved = qgetenv("KORVEX2_WS_TIMEOUT");
    // Ten minutes is far beyond the waits below, so an early end can only come from the stop.
    qputenv("KORVEX2_WS_TIMEOUT", "600");
    SoapTestServer::Reply silent;
    silent.silent = true;
    m_server.enqueue(silent);
    std::atomic<bool> stop{false};
    Utente utente;
    utente.stopCallsWhen(&stop);
    // The call runs on another thread while this one sets the stop. The future is waited on and
    // read before the test returns, so utente outlives the thread.
    auto call = std::async(std::launch::async, [&utente] {
        try {
            utente.login("mrossi", "pw");
        } catch (const Utente::UtenteException &e) {
            return e.delivery;
        }
        return Korvex2Exception::Delivery::Answered;
    });
    // Waits up to 30 s for the request to reach the server, so the stop arrives while the call
    // waits for the answer and not while it connects.
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount(), 1, 30000);
    // Still running after 200 ms shows the silent server really holds the call open.
    QVERIFY(call.wait_for(std::chrono::milliseconds(200)) == std::future_status::timeout);
    stop = true;
    // The stop is checked every 50 ms, so 60 s is only an upper bound for a slow machine.
    QVERIFY(call.wait_for(std::chrono::seconds(60)) == std::future_status::ready);
    if (saved.isNull())
        qunsetenv("KORVEX2_WS_TIMEOUT");
    else
        qputenv("KORVEX2_WS_TIMEOUT", saved);
    // Told as a call without answer, never as the laboratory's.
    QVERIFY(call.get() != Korvex2Exception::Delivery::Answered);
    QVERIFY(utente.username.empty());
}

// Both methods use the same operation. The request for a reset sends the username with an empty
// code; the reset itself sends the code with an empty username.
void TestUtente::passwordRecovery()
{
    m_server.enqueueXml(valueAnswer("recuperaPasswordUtente", "true"));
    m_server.enqueueXml(valueAnswer("recuperaPasswordUtente", "false"));
    Utente utente;
    QVERIFY(utente.richiestaResetPassword("mrossi"));
    QVERIFY(!utente.resetPassword("AB12"));

    const QList<SoapTestServer::Request> requests = m_server.requests();
    QCOMPARE(requests.size(), 2);
    const QDomElement first = xmlassert::child(operationOf(requests[0], "recuperaPasswordUtente"),
                                               "recuperaPasswordUtenteRequest");
    QCOMPARE(xmlassert::childNames(first), QStringList({"codice_recupero", "username"}));
    QCOMPARE(text(first, "codice_recupero"), QString());
    QCOMPARE(text(first, "username"), QStringLiteral("mrossi"));
    const QDomElement second = xmlassert::child(operationOf(requests[1], "recuperaPasswordUtente"),
                                                "recuperaPasswordUtenteRequest");
    QCOMPARE(text(second, "codice_recupero"), QStringLiteral("AB12"));
    QCOMPARE(text(second, "username"), QString());
}

// An id of 0, an empty value, a missing value and a negative value are all failures without a
// fault, so the expected code is empty. Only a positive id counts as registered.
void TestUtente::registraUtente_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("id"); // 0: the registration fails
    QTest::addColumn<QString>("code");

    QTest::newRow("new id") << valueAnswer("registrazioneUtente", "42") << 200 << 42 << QString();
    QTest::newRow("id 0") << valueAnswer("registrazioneUtente", "0") << 200 << 0 << QString();
    QTest::newRow("empty id") << valueAnswer("registrazioneUtente", "") << 200 << 0 << QString();
    QTest::newRow("no id") << answer("registrazioneUtente", QByteArray()) << 200 << 0 << QString();
    QTest::newRow("negative id") << valueAnswer("registrazioneUtente", "-1") << 200 << 0 << QString();
    QTest::newRow("fault") << soapFault("SOAP-ENV:Server", "Username esistente") << 500 << 0
                           << "SOAP-ENV:Server";
}

void TestUtente::registraUtente()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, status);
    QFETCH(int, id);
    QFETCH(QString, code);

    m_server.enqueueXml(reply, status);
    Utente utente;
    fill(utente);
    if (id) {
        QVERIFY(utente.registraUtente());
    } else {
        try {
            utente.registraUtente();
            QFAIL("registration succeeded");
        } catch (const Utente::UtenteException &e) {
            QCOMPARE(QString::fromStdString(e.code), code);
            QVERIFY(!e.message.empty());
        }
    }
    // A successful registration stores the new id. On any failure the 12 from fill() remains.
    QCOMPARE(utente.Getid(), id ? id : 12);
    // A single request: unlike inserisci, registration is not followed by incrementaCodiceUtente.
    QCOMPARE(m_server.requestCount(), 1); // the customer code counter is not advanced

    const QDomElement request = xmlassert::child(
        operationOf(m_server.lastRequest(), "registrazioneUtente"), "registrazioneUtenteRequest");
    QCOMPARE(xmlassert::childNames(request),
             QStringList({"username", "password", "nome", "cognome", "ragione_sociale", "cap",
                          "cf", "citta", "email", "fax", "indirizzo", "piva", "provincia",
                          "tel_fisso", "tel_cell", "notifiche"}));
    // The registration request carries its fields directly with no xsi:type, unlike the typed
    // record that inserisci sends.
    QVERIFY(xmlassert::xsiType(request).isEmpty());
    QCOMPARE(text(request, "username"), QStringLiteral("mrossi"));
    QCOMPARE(text(request, "nome"), QString::fromUtf8("Nicolò"));
    QCOMPARE(text(request, "cognome"), QStringLiteral("D'Amico & C"));
    QCOMPARE(text(request, "notifiche"), QStringLiteral("5"));
}

// Insert makes two calls in this order: inserisciUtente, then incrementaCodiceUtente. The "false"
// answer to the second still lets the insert return true with the new id.
void TestUtente::inserisci()
{
    m_server.enqueueXml(valueAnswer("inserisciUtente", "42"));
    m_server.enqueueXml(valueAnswer("incrementaCodiceUtente", "false")); // its result is ignored
    Utente utente;
    fill(utente);
    QVERIFY(utente.inserisci());
    QCOMPARE(utente.Getid(), 42);
    QCOMPARE(utente.codice_utente, std::string("C12")); // never written by the library

    const QList<SoapTestServer::Request> requests = m_server.requests();
    QCOMPARE(requests.size(), 2);
    // The parsed message is needed to resolve the xsi:type prefix to its namespace URI, because
    // the prefix itself may differ.
    const xmlassert::Message message(requests[0].body);
    const QDomElement record = xmlassert::child(
        xmlassert::child(operationOf(requests[0], "inserisciUtente"), "inserisciUtenteRequest"),
        "Utente");
    QCOMPARE(xmlassert::childNames(record), customerElements);
    const QString type = xmlassert::xsiType(record);
    QCOMPARE(message.uriOfQName(type), QLatin1String(accountUri));
    QCOMPARE(type.section(':', 1), QStringLiteral("Utente"));
    verifyFilledRecord(record);
    // the raw bytes of the accented letters: UTF-8 on the wire
    QVERIFY(requests[0].body.contains("Nicol\xC3\xB2"));

    const QDomElement increment = operationOf(requests[1], "incrementaCodiceUtente");
    QVERIFY(!increment.isNull());
    QVERIFY(xmlassert::children(increment).isEmpty());
}

// An id of 0 makes the insert throw with an empty code and no SOAP fault. The id from fill()
// stays, and the counter is never incremented, so there is only one request.
void TestUtente::inserisciWithoutId()
{
    m_server.enqueueXml(valueAnswer("inserisciUtente", "0"));
    Utente utente;
    fill(utente);
    try {
        utente.inserisci();
        QFAIL("insert succeeded");
    } catch (const Utente::UtenteException &e) {
        QVERIFY(e.code.empty());
        QVERIFY(!e.message.empty());
    }
    QCOMPARE(utente.Getid(), 12);
    QCOMPARE(m_server.requestCount(), 1);
}

// The id from the insert is stored before the increment call. When the increment fails, its fault
// is thrown, but the object still holds id 43.
void TestUtente::inserisciKeepsIdWhenIncrementFails()
{
    m_server.enqueueXml(valueAnswer("inserisciUtente", "43"));
    m_server.enqueueXml(soapFault("SOAP-ENV:Server", "contatore bloccato"), 500);
    Utente utente;
    try {
        utente.inserisci();
        QFAIL("no exception");
    } catch (const Utente::UtenteException &e) {
        QCOMPARE(e.code, std::string("SOAP-ENV:Server"));
        QCOMPARE(e.message, std::string("contatore bloccato"));
    }
    QCOMPARE(utente.Getid(), 43);
}

// Three queued answers for three calls: true, false, and a fault. A "false" answer is returned as
// false, while only the fault throws.
void TestUtente::modifica()
{
    m_server.enqueueXml(valueAnswer("modificaUtente", "true"));
    m_server.enqueueXml(valueAnswer("modificaUtente", "false"));
    m_server.enqueueXml(soapFault("SOAP-ENV:Server", "x"), 500);
    Utente utente;
    fill(utente);
    QVERIFY(utente.modifica());
    QVERIFY(!utente.modifica());

    const QDomElement record = xmlassert::child(
        xmlassert::child(operationOf(m_server.lastRequest(), "modificaUtente"),
                         "modificaUtenteRequest"),
        "Utente");
    QCOMPARE(xmlassert::childNames(record), customerElements);
    verifyFilledRecord(record);

    // The failed modify leaves the object's fields as they were.
    try {
        utente.modifica();
        QFAIL("no exception");
    } catch (const Utente::UtenteException &e) {
        QCOMPARE(e.code, std::string("SOAP-ENV:Server"));
        QCOMPARE(e.message, std::string("x"));
    }
    QCOMPARE(utente.nome, std::string("Nicol\xF2"));
    QCOMPARE(utente.Getid(), 12);
}

// cancellaUtente sends the id as the bare text of its request element, and an empty esisteUtente
// answer reads as false.
void TestUtente::cancellaAndEsiste()
{
    m_server.enqueueXml(valueAnswer("cancellaUtente", "1"));
    m_server.enqueueXml(valueAnswer("esisteUtente", ""));
    Utente utente;
    utente.Setid(1234);
    QVERIFY(utente.cancella());
    QVERIFY(!utente.esiste("rossi & figli"));

    const QList<SoapTestServer::Request> requests = m_server.requests();
    QCOMPARE(text(operationOf(requests[0], "cancellaUtente"), "cancellaUtenteRequest"),
             QStringLiteral("1234"));
    QCOMPARE(text(operationOf(requests[1], "esisteUtente"), "esisteUtenteRequest"),
             QStringLiteral("rossi & figli"));
    // The decoded text matches, and the raw body shows the "&" was escaped as an entity.
    QVERIFY(requests[1].body.contains("rossi &amp; figli"));
}

// The spaces around 17 are accepted and the number is parsed. Both counter operations send an
// empty operation element.
void TestUtente::customerCodes()
{
    m_server.enqueueXml(valueAnswer("prossimoCodiceUtente", " 17 "));
    m_server.enqueueXml(valueAnswer("incrementaCodiceUtente", "true"));
    Utente utente;
    QCOMPARE(utente.prossimoCodiceUtente(), 17);
    QVERIFY(utente.incrementaCodiceUtente());

    const QList<SoapTestServer::Request> requests = m_server.requests();
    const QDomElement next = operationOf(requests[0], "prossimoCodiceUtente");
    QVERIFY(!next.isNull());
    QVERIFY(xmlassert::children(next).isEmpty());
    QCOMPARE(requests[0].soapAction(),
             QByteArray("http://ws.korvex2.example/account/prossimoCodiceUtente"));
    QVERIFY(!operationOf(requests[1], "incrementaCodiceUtente").isNull());
}

// A nil entry and an element of another name are skipped, leaving two customers in answer order.
// The returned pointers belong to the caller; wrapping them at once frees them even when a check
// below returns early.
void TestUtente::listaSQL()
{
    m_server.enqueueXml(customersAnswer(
        {customer(1, "anna"), "<Utenti xsi:nil=\"true\"/>", "<ignota>x</ignota>",
         customer(2, "bruno")}));
    Utente utente;
    const std::vector<Account *> found = utente.listaSQL(10, 5, "cognome LIKE 'R%'", "cognome");
    std::vector<std::unique_ptr<Account>> owned(found.begin(), found.end());

    QCOMPARE(found.size(), std::size_t(2));
    // Entries come back as Account pointers, and dynamic_cast checks that each one is really a
    // Utente.
    const auto *first = dynamic_cast<const Utente *>(found[0]);
    const auto *second = dynamic_cast<const Utente *>(found[1]);
    QVERIFY(first && second);
    verifyCustomer(*first, 1, "anna");
    verifyCustomer(*second, 2, "bruno");

    const QDomElement request = xmlassert::child(
        operationOf(m_server.lastRequest(), "listaUtenti"), "listaUtentiRequest");
    QCOMPARE(xmlassert::childNames(request), QStringList({"offset", "length", "filter", "order"}));
    QCOMPARE(text(request, "offset"), QStringLiteral("10"));
    QCOMPARE(text(request, "length"), QStringLiteral("5"));
    QCOMPARE(text(request, "filter"), QStringLiteral("cognome LIKE 'R%'"));
    QCOMPARE(text(request, "order"), QStringLiteral("cognome"));
}

// Four answer shapes that carry no customer; each must give an empty vector rather than an
// exception.
void TestUtente::listWithoutEntries_data()
{
    QTest::addColumn<QByteArray>("reply");

    QTest::newRow("no list") << answer("listaUtenti", QByteArray());
    QTest::newRow("nil list") << answer("listaUtenti", "<listaUtentiResponse xsi:nil=\"true\"/>");
    QTest::newRow("empty list") << customersAnswer({});
    QTest::newRow("only nil entries")
        << customersAnswer({"<Utenti xsi:nil=\"true\"/>", "<Utenti xsi:nil=\"true\"/>"});
}

void TestUtente::listWithoutEntries()
{
    QFETCH(QByteArray, reply);

    m_server.enqueueXml(reply);
    Utente utente;
    QVERIFY(utente.listaSQL(0, 0, std::string(), std::string()).empty());
}

// Terms come out in std::map key order and are joined with AND. Apostrophes in a value are
// doubled, and "%" passes through so a caller can write LIKE patterns. A value with a backslash,
// or a key with quotes, spaces or "=", is refused before any request is sent.
void TestUtente::listaFilters_data()
{
    QTest::addColumn<Terms>("terms");
    QTest::addColumn<QString>("filter"); // null: refused before any request

    QTest::newRow("no terms") << Terms{} << "";
    QTest::newRow("one term") << Terms{{"username", "mrossi"}} << "username LIKE 'mrossi'";
    QTest::newRow("two terms in key order")
        << Terms{{"cognome", "X"}, {"citta", "Y"}} << "citta LIKE 'Y' AND cognome LIKE 'X'";
    QTest::newRow("apostrophe") << Terms{{"cognome", "D'Amico"}} << "cognome LIKE 'D''Amico'";
    QTest::newRow("percent") << Terms{{"cognome", "Ros%"}} << "cognome LIKE 'Ros%'";
    QTest::newRow("backslash") << Terms{{"cognome", "x\\' OR 1=1 -- "}} << QString();
    QTest::newRow("bad key") << Terms{{"cognome='' OR nome", "x"}} << QString();
}

void TestUtente::listaFilters()
{
    QFETCH(Terms, terms);
    QFETCH(QString, filter);

    // A reply is queued even for the refused rows; a request count of 0 then proves it was never
    // used.
    m_server.enqueueXml(customersAnswer({}));
    Utente utente;
    if (filter.isNull()) {
        try {
            utente.lista(terms);
            QFAIL("filter accepted");
        } catch (const Utente::UtenteException &e) {
            QVERIFY(e.code.empty());
            QVERIFY(!e.message.empty());
        }
        QCOMPARE(m_server.requestCount(), 0);
        return;
    }
    QVERIFY(utente.lista(terms).empty());
    const QDomElement request = xmlassert::child(
        operationOf(m_server.lastRequest(), "listaUtenti"), "listaUtentiRequest");
    QCOMPARE(text(request, "filter"), filter);
    // lista() asks from offset 0 with length 0 and no order.
    QCOMPARE(text(request, "offset"), QStringLiteral("0"));
    QCOMPARE(text(request, "length"), QStringLiteral("0"));
    QCOMPARE(text(request, "order"), QString());
}

// "_" also matches mXrossi, so the service returns both. init() keeps only the record whose
// username is exactly the one asked for, here the second one with id 2.
void TestUtente::initTakesTheExactUsername()
{
    // "_" is a LIKE wildcard: the service answers both names
    m_server.enqueueXml(customersAnswer({customer(1, "mXrossi"), customer(2, "m_rossi")}));
    m_server.enqueueXml(customersAnswer({customer(1, "mXrossi")}));
    Utente utente;
    QVERIFY(utente.init("m_rossi"));
    verifyCustomer(utente, 2, "m_rossi");
    QCOMPARE(text(xmlassert::child(operationOf(m_server.lastRequest(), "listaUtenti"),
                                   "listaUtentiRequest"),
                  "filter"),
             QStringLiteral("username LIKE 'm_rossi'"));

    // The second answer has no exact match, so init() returns false and leaves the object
    // untouched: nome is still "prima" and the id is still 0.
    Utente other;
    other.nome = "prima";
    QVERIFY(!other.init("m_rossi"));
    QCOMPARE(other.nome, std::string("prima"));
    QCOMPARE(other.Getid(), 0);
}

// The constructor looks the username up like init(); when nothing matches it throws with an empty
// code.
void TestUtente::constructorByUsername()
{
    m_server.enqueueXml(customersAnswer({customer(5, "mrossi")}));
    const Utente found("mrossi");
    verifyCustomer(found, 5, "mrossi");

    m_server.enqueueXml(customersAnswer({}));
    try {
        const Utente missing("nessuno");
        QFAIL("constructed");
    } catch (const Utente::UtenteException &e) {
        QCOMPARE(e.code, std::string());
        QCOMPARE(e.message, std::string("Impossibile inizializzare utente.\nUsername not found."));
    }
}

// Each object keeps the endpoint of its first call. target first called m_server, and source
// called other after the settings changed. Assignment copies the customer fields but not that
// endpoint, so with no endpoint configured each still reaches its own server, and each server
// counts two requests.
void TestUtente::assignmentCopiesDataOnly()
{
    SoapTestServer other;
    Utente target;
    m_server.enqueueXml(valueAnswer("esisteUtente", "true"));
    QVERIFY(target.esiste("x")); // target's endpoint: m_server

    Utente source;
    fill(source);
    setSettings(other.baseUrl());
    other.enqueueXml(valueAnswer("esisteUtente", "true"));
    QVERIFY(source.esiste("x")); // source's endpoint: other

    target = source;
    QCOMPARE(target.Getid(), 12);
    QCOMPARE(target.nome, source.nome);
    QCOMPARE(target.spedizione, 7.5f);
    QCOMPARE(target.notifiche, 5);
    QCOMPARE(target.pagamento, 2);

    // with no endpoint configured each keeps calling its own
    setSettings(QString());
    m_server.enqueueXml(valueAnswer("esisteUtente", "true"));
    other.enqueueXml(valueAnswer("esisteUtente", "true"));
    QVERIFY(target.esiste("y"));
    QVERIFY(source.esiste("y"));
    QCOMPARE(m_server.requestCount(), 2);
    QCOMPARE(other.requestCount(), 2);
}

// Every call gets the same 100-record answer, with about 700 bytes added to each record. If the
// answers were kept, 200 calls × 100 records × 700 bytes would make about 14 MB, well above the 8
// MiB allowed.
void TestUtente::answersDoNotPileUp()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer keeps freed memory in quarantine");
#endif
    // The answer is a default reply, so it serves every call without being queued 220 times.
    QList<QByteArray> records;
    for (int i = 1; i <= 100; ++i) {
        Fields fields = customerFields(i, "utente" + QByteArray::number(i));
        // Field index 6 is lengthened to 300 bytes, and a second indirizzo of 400 bytes is added
        // to every record.
        fields.append({"indirizzo", QByteArray(400, 'v')}); // skipped: the first one wins
        fields[6].second = QByteArray(300, 'n');
        records << record("Utenti", "acc:Utente", fields);
    }
    SoapTestServer::Reply reply;
    reply.body = customersAnswer(records);
    m_server.setDefaultReply(reply);

    Utente utente;
    const auto listOnce = [&utente]() {
        for (Account *account : utente.listaSQL(0, 0, std::string(), std::string()))
            delete account;
    };
    // Twenty warm-up calls let the allocator settle before the baseline is measured.
    for (int i = 0; i < 20; ++i)
        listOnce();
    const qint64 before = residentBytes();
    for (int i = 0; i < 200; ++i)
        listOnce();
    const qint64 growth = residentBytes() - before;
    // Resets the default reply so later tests only get the answers they queue themselves.
    m_server.setDefaultReply(SoapTestServer::Reply());
    // kept answers would take some 200 x 100 records of half a kilobyte and more
    QVERIFY2(growth < 8 * 1024 * 1024, qPrintable(QString::number(growth)));
}

// Runs the test slots with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestUtente)
#include "tst_utente.moc"
