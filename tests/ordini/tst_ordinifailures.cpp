/*
 * Checks how the orders client classes report web-service calls that go wrong, using the fixture's
 * test server. Each operation runs on fresh objects against one bad reply enqueued on m_server (a
 * fault, an HTML page, a wrong response element, an HTTP 500 page, an early close or a refused
 * port). The test then checks the exception class, code and message, and that the object's fields
 * kept their values. Further tests check how an order insert with no full answer is classed,
 * through noAnswer, notConnected and delivery. They also check calls bounded by limitCalls and a
 * stop flag against a server that never completes the connect, on one thread and on several.
 * setOrdini must point the client at the chosen server before each call.
 */
#include <QtTest>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "file.h"
#include "ordine.h"
#include "ordinerigafile.h"
#include "ordinerigastampa.h"
#include "ordinitestsupport.h"
#include "silentserver.h"

using namespace ordinitest;

namespace {

// What one failing call reported, and whether the object kept its data.
struct Outcome
{
    bool threw = false;
    bool ownClass = false; // thrown as the class's own exception
    // The code and message are copied from whichever of the two caught exception types was thrown.
    std::string code;
    std::string message;
    // Stays true unless the operation wrapper finds a field it set that no longer holds its value.
    bool unchanged = true;
};

// Handlers are tried in order, so an E is counted as the class's own exception before the
// Korvex2Exception handler is reached. Any other exception type escapes, and a call that throws
// nothing returns with threw false.
template <class E, class Call> Outcome expectThrow(Call call)
{
    Outcome outcome;
    try {
        call();
    } catch (const E &e) {
        outcome.threw = true;
        outcome.ownClass = true;
        outcome.code = e.code;
        outcome.message = e.message;
    } catch (const Korvex2Exception &e) {
        outcome.threw = true;
        outcome.code = e.code;
        outcome.message = e.message;
    }
    return outcome;
}

using Operation = std::function<Outcome()>;

// Row operations of one row class: the row starts with a guid that no failure may change.
template <class Row, class E> Operation rowOperation(bool (Row::*method)())
{
    // Every run builds a new parent order and row, so no operation sees another's state. Unchanged
    // means the guid and article code set here survived the failure.
    return [method]() {
        Ordine ordine(nullptr);
        ordine.Setguid("o-1");
        Row riga(&ordine);
        riga.Setguid("r-1");
        riga.codice_articolo = "A1";
        // Calls the member function through its pointer on this row; its bool result is discarded,
        // since only the exception counts.
        Outcome outcome = expectThrow<E>([&]() { (riga.*method)(); });
        outcome.unchanged = riga.Getguid() == "r-1" && riga.codice_articolo == "A1";
        return outcome;
    };
}

// The size 5000000000 is above 2^32 (4294967296), so it compares equal afterwards only if it was
// kept at full 64-bit width.
Operation fileOperation(const std::function<void(File &)> &call)
{
    return [call]() {
        File file;
        file.Setid("f-1");
        file.dimensione = 5000000000LL;
        file.nome_file = "a.jpg";
        Outcome outcome = expectThrow<File::FileException>([&]() { call(file); });
        outcome.unchanged = file.Getid() == "f-1" && file.dimensione == 5000000000LL
            && file.nome_file == "a.jpg";
        return outcome;
    };
}

Operation orderOperation(const std::function<void(Ordine &)> &call)
{
    return [call]() {
        Ordine ordine(nullptr);
        ordine.Setguid("o-1");
        ordine.stato = 3;
        ordine.note = "nota";
        // The chained assignment sets the field and the const copy to 1000 together, so the later
        // comparison uses the same value.
        const time_t changed = ordine.data_ultima_modifica = 1000;
        Outcome outcome = expectThrow<Ordine::OrdineException>([&]() { call(ordine); });
        outcome.unchanged = ordine.Getguid() == "o-1" && ordine.stato == 3 && ordine.note == "nota"
            && ordine.data_ultima_modifica == changed;
        return outcome;
    };
}

// One operation under test. run builds its own objects each time it is called, so a table row can
// be run again on its own.
struct OperationCase
{
    const char *name;
    Operation run;
    const char *unknownCode;  // the code of the unknown-error text
    bool endOfInputIsUnknown; // an exchange without an answer gives the unknown-error text
};

// The position in this list is the operation column of failedCall_data, so both functions must
// build the list in the same order. Only Ordine::modifica, Ordine::impostaStato and
// Ordine::listaEtichetteStatiOrdine report the unknown-error text when the exchange ends with no
// answer.
QList<OperationCase> operations()
{
    return {
        {"File::inserisci", fileOperation([](File &f) { f.inserisci(); }), "", false},
        {"File::modifica", fileOperation([](File &f) { f.modifica(); }), "", false},
        {"File::cancella", fileOperation([](File &f) { f.cancella(); }), "", false},
        {"File::listaSQL", fileOperation([](File &f) { f.listaSQL(0, 10, "", "", ""); }), "", false},
        {"File::init", fileOperation([](File &f) { f.init("f-2"); }), "", false},
        {"File::lista", fileOperation([](File &f) { f.lista({{"nome_file", "a%"}}); }), "", false},
        {"OrdineRiga::inserisci", rowOperation<OrdineRiga, OrdineRiga::OrdineRigaException>(&OrdineRiga::inserisci), "", false},
        {"OrdineRiga::modifica", rowOperation<OrdineRiga, OrdineRiga::OrdineRigaException>(&OrdineRiga::modifica), "", false},
        {"OrdineRiga::cancella", rowOperation<OrdineRiga, OrdineRiga::OrdineRigaException>(&OrdineRiga::cancella), "", false},
        {"OrdineRigaFile::inserisci", rowOperation<OrdineRigaFile, OrdineRigaFile::OrdineRigaFileException>(&OrdineRigaFile::inserisci), "", false},
        {"OrdineRigaFile::modifica", rowOperation<OrdineRigaFile, OrdineRigaFile::OrdineRigaFileException>(&OrdineRigaFile::modifica), "", false},
        {"OrdineRigaFile::cancella", rowOperation<OrdineRigaFile, OrdineRigaFile::OrdineRigaFileException>(&OrdineRigaFile::cancella), "", false},
        {"OrdineRigaStampa::inserisci", rowOperation<OrdineRigaStampa, OrdineRigaStampa::OrdineRigaStampaException>(&OrdineRigaStampa::inserisci), "", false},
        {"OrdineRigaStampa::modifica", rowOperation<OrdineRigaStampa, OrdineRigaStampa::OrdineRigaStampaException>(&OrdineRigaStampa::modifica), "", false},
        {"OrdineRigaStampa::cancella", rowOperation<OrdineRigaStampa, OrdineRigaStampa::OrdineRigaStampaException>(&OrdineRigaStampa::cancella), "", false},
        {"Ordine::inserisci", orderOperation([](Ordine &o) { o.inserisci(); }), "", false},
        {"Ordine::modifica", orderOperation([](Ordine &o) { o.modifica(); }), "GSOAP200", true},
        {"Ordine::cancella", orderOperation([](Ordine &o) { o.cancella(); }), "", false},
        {"Ordine::listaSQL", orderOperation([](Ordine &o) { o.listaSQL(0, 10, "", ""); }), "", false},
        {"Ordine::lista", orderOperation([](Ordine &o) { o.lista({{"note", "x"}}); }), "", false},
        {"Ordine::init", orderOperation([](Ordine &o) { o.init("o-2"); }), "", false},
        {"Ordine::listaIntestazioni", orderOperation([](Ordine &o) { o.listaIntestazioni("u", "", 0, 0, "", "", {}, 0, 0, ""); }), "", false},
        {"Ordine::impostaStato", orderOperation([](Ordine &o) { o.impostaStato(static_cast<Ordini::StatoOrdine>(8)); }), "GSOAP200", true},
        {"Ordine::listaEtichetteStatiOrdine", orderOperation([](Ordine &o) { o.listaEtichetteStatiOrdine(); }), "0000", true},
    };
}

enum class Failure { Fault, HtmlWith200, WrongWrapper, Http500, EarlyClose, RefusedPort };

// Where a stoppable call goes: a server that never completes the connect, the test server
// answering with a fault, a port nobody listens on.
enum class Peer { Silent, Answering, Refused };

} // namespace

// These declarations let the enums and the Reply struct be used as QTest columns and read back
// with QFETCH.
Q_DECLARE_METATYPE(Failure)
Q_DECLARE_METATYPE(Peer)
Q_DECLARE_METATYPE(SoapTestServer::Reply)

class TestOrdiniFailures : public QObject
{
    Q_OBJECT

private slots:
    void failedCall_data();
    void failedCall();
    void recordCallWithoutAnAnswer_data();
    void recordCallWithoutAnAnswer();
    void stoppableCall_data();
    void stoppableCall();
    void stoppableCallsInManyThreads();

private:
    // Shared by every test function; each one clears it before enqueuing its own replies.
    SoapTestServer m_server;
};

// Six rows per operation: 24 operations times 6 failures gives 144 rows. A row name joins the
// operation and the failure, for example "Ordine::init refused port".
void TestOrdiniFailures::failedCall_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<QString>("code");     // "*" for the runtime's own failures
    QTest::addColumn<QString>("message");  // "*": any text but the unknown-error one

    const QList<OperationCase> cases = operations();
    for (int i = 0; i < cases.size(); ++i) {
        const OperationCase &op = cases[i];
        const QString unknownCode = QString::fromLatin1(op.unknownCode);
        const QString unknown = QString::fromUtf8(unknownError);
        // newRow returns a reference to a row that cannot be copied, so the lambda returns its
        // address and each line streams into the row in place through *row(...).
        auto row = [&](const char *failureName) {
            return &QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(QLatin1String(op.name), QLatin1String(failureName))));
        };
        *row("fault") << i << Failure::Fault << "SOAP-ENV:Server" << "Ordine bloccato";
        *row("html page with 200") << i << Failure::HtmlWith200 << unknownCode << unknown;
        *row("wrong wrapper") << i << Failure::WrongWrapper << "*" << "*";
        *row("HTTP 500 page") << i << Failure::Http500 << "*" << "*";
        // For the three operations marked endOfInputIsUnknown, the early close must give the
        // unknown-error text with that operation's own code; for the others it must give any other
        // text.
        if (op.endOfInputIsUnknown)
            *row("early close") << i << Failure::EarlyClose << unknownCode << unknown;
        else
            *row("early close") << i << Failure::EarlyClose << "*" << "*";
        *row("refused port") << i << Failure::RefusedPort << "*" << "*";
    }
}

void TestOrdiniFailures::failedCall()
{
    QFETCH(int, operation);
    QFETCH(Failure, failure);
    QFETCH(QString, code);
    QFETCH(QString, message);

    m_server.clear();
    // Points the client at the test server with credentials, so the failure comes from the reply
    // and not from a missing login.
    setOrdini(baseUrlOf(m_server), "utente", "segreta");
    SoapTestServer::Reply reply;
    switch (failure) {
    case Failure::Fault:
        reply.status = 500;
        reply.body = soapFault("SOAP-ENV:Server", "Ordine bloccato");
        break;
    case Failure::HtmlWith200:
        reply.contentType = "text/html";
        reply.body = "<html><head><title>Manutenzione</title></head><body><p>Torniamo presto</p></body></html>";
        break;
    case Failure::WrongWrapper:
        // A valid SOAP answer, but its response element belongs to another operation, so the
        // client must reject the wrapper.
        reply.body = answer("<ordini:altraOperazioneResponse><x>1</x></ordini:altraOperazioneResponse>");
        break;
    case Failure::Http500:
        reply.status = 500;
        reply.contentType = "text/html";
        reply.body = "<html><body>Internal Server Error</body></html>";
        break;
    case Failure::EarlyClose:
        // The early-close reply, given a byte limit of zero.
        reply.closeAfterBytes = 0;
        break;
    case Failure::RefusedPort:
        // The client is pointed at a port where nothing listens. The reply is still enqueued
        // below, but no request reaches the server, so the request count check at the end is
        // skipped.
        setOrdini(refusedBaseUrl());
        break;
    }
    m_server.enqueue(reply);

    // Rebuilds the list to run the one entry this row names.
    const Outcome outcome = operations().at(operation).run();
    QVERIFY2(outcome.threw, "the call did not fail");
    QVERIFY2(outcome.ownClass, "not the class's own exception");
    // "*" stands for failures the client detects itself, which must all carry the Client code.
    if (code == QLatin1String("*")) {
        QCOMPARE(QString::fromStdString(outcome.code), QStringLiteral("SOAP-ENV:Client"));
    } else {
        QCOMPARE(QString::fromStdString(outcome.code), code);
    }
    if (message == QLatin1String("*")) {
        QVERIFY(!outcome.message.empty());
        // Any non-empty text passes except the unknown-error one, so each of these failures must
        // give a message that says something.
        QVERIFY(outcome.message != unknownError);
    } else {
        QCOMPARE(QString::fromStdString(outcome.message), message);
    }
    QVERIFY2(outcome.unchanged, "the object's data changed");
    if (failure != Failure::RefusedPort)
        QCOMPARE(m_server.requestCount(), 1);
}

Q_DECLARE_METATYPE(Korvex2Exception::Delivery)

void TestOrdiniFailures::recordCallWithoutAnAnswer_data()
{
    // noAnswer means the request reached the service but no full answer came back, so the order
    // may exist there without the program knowing.
    QTest::addColumn<SoapTestServer::Reply>("reply");
    QTest::addColumn<bool>("noAnswer"); // the service may have received the order and acted on it

    SoapTestServer::Reply empty; // a success status, nothing after it
    SoapTestServer::Reply closed;
    closed.closeAfterBytes = 0;
    SoapTestServer::Reply cut;
    cut.body = answer("<ordini:inserisciOrdineResponse><inserisciOrdineResponse>O-9</inserisciOrdineResponse>"
                      "</ordini:inserisciOrdineResponse>");
    // Only the first 60 bytes of the reply are sent, so the response carrying O-9 never arrives
    // whole.
    cut.closeAfterBytes = 60;
    SoapTestServer::Reply page;
    page.contentType = "text/html";
    page.body = "<html><body><p>Torniamo presto</p></body></html>";
    SoapTestServer::Reply fault;
    fault.status = 500;
    fault.body = soapFault("SOAP-ENV:Server", "Ordine bloccato");
    QTest::newRow("success with nothing in it") << empty << true;
    QTest::newRow("closed before the answer") << closed << true;
    QTest::newRow("answer cut short") << cut << true;
    // The laboratory answered, with an error.
    QTest::newRow("page in place of the answer") << page << false;
    QTest::newRow("fault") << fault << false;
}

// The order record's call reached the service: whether its answer came decides whether the
// order may be at the laboratory without the program knowing it.
void TestOrdiniFailures::recordCallWithoutAnAnswer()
{
    // Every row reaches the server, which the request count of 1 confirms. So notConnected must be
    // false, and delivery must not be a value for a request that never left.
    QFETCH(SoapTestServer::Reply, reply);
    QFETCH(bool, noAnswer);
    m_server.clear();
    setOrdini(baseUrlOf(m_server), "utente", "segreta");
    m_server.enqueue(reply);
    Ordine ordine(nullptr);
    bool threw = false;
    try {
        ordine.inserisci();
    } catch (const Ordine::OrdineException &e) {
        threw = true;
        QCOMPARE(e.noAnswer, noAnswer);
        QVERIFY(!e.notConnected);
        QVERIFY(e.delivery != Korvex2Exception::Delivery::NameNotResolved
                && e.delivery != Korvex2Exception::Delivery::ConnectionRefused
                && e.delivery != Korvex2Exception::Delivery::NotConnected);
        QVERIFY(!e.message.empty());
    }
    QVERIFY(threw);
    QCOMPARE(m_server.requestCount(), 1);
    // The guid stays empty even in the cut-short row, so no part of a response is applied to the
    // object.
    QVERIFY(ordine.Getguid().empty());
}

// Each row names the peer, whether the stop is raised during the connect, the call's bound in
// seconds, and the code, flags and delivery the exception must carry.
void TestOrdiniFailures::stoppableCall_data()
{
    using Delivery = Korvex2Exception::Delivery;
    QTest::addColumn<Peer>("peer");
    QTest::addColumn<bool>("stopWhileConnecting");
    QTest::addColumn<int>("seconds");   // the call's bound; 0: the usual time-outs
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("noAnswer");
    QTest::addColumn<bool>("notConnected"); // the request never left
    QTest::addColumn<Delivery>("delivery");

    // The usual connect time-out is far longer than the test waits for the stop.
    QTest::newRow("fermata mentre si connette")
        << Peer::Silent << true << 0 << "SOAP-ENV:Client" << true << true << Delivery::NotConnected;
    // Nothing stops this call. With a 2-second bound against a server that never completes the
    // handshake, the call ends by its time-out, and timeoutSeconds must come back as 2.
    QTest::newRow("tempo di connessione scaduto")
        << Peer::Silent << false << 2 << "SOAP-ENV:Client" << true << true << Delivery::NotConnected;
    // The connect succeeds and the service answers with a fault, so the call got an answer
    // (noAnswer false) and the code is Server.
    QTest::newRow("risposta con un errore del servizio")
        << Peer::Answering << false << 0 << "SOAP-ENV:Server" << false << false << Delivery::Answered;
    QTest::newRow("porta rifiutata")
        << Peer::Refused << false << 0 << "SOAP-ENV:Client" << true << true << Delivery::ConnectionRefused;
}

// Runs init on its own thread with limitCalls(seconds, &stop). The silent server is created for
// every row, so the final waitingConnects check also covers the peers that never used it.
void TestOrdiniFailures::stoppableCall()
{
    QFETCH(Peer, peer);
    QFETCH(bool, stopWhileConnecting);
    QFETCH(int, seconds);
    QFETCH(QString, code);
    QFETCH(bool, noAnswer);
    QFETCH(bool, notConnected);
    QFETCH(Korvex2Exception::Delivery, delivery);

    SilentServer silent;
    QVERIFY2(silent.isValid(), qPrintable(silent.errorString()));
    m_server.clear();
    switch (peer) {
    case Peer::Silent:
        setOrdini(silent.baseUrl().toStdString());
        break;
    case Peer::Answering: {
        setOrdini(baseUrlOf(m_server), "utente", "segreta");
        SoapTestServer::Reply reply;
        reply.status = 500;
        reply.body = soapFault("SOAP-ENV:Server", "Ordine bloccato");
        m_server.enqueue(reply);
        break;
    }
    case Peer::Refused:
        setOrdini(refusedBaseUrl());
        break;
    }

    // stop, ended, threw and failure are shared with the call's thread. threw and failure are
    // written before the atomic store to ended, so they can be read once ended is seen true.
    std::atomic<bool> stop{false};
    std::atomic<bool> ended{false};
    bool threw = false;
    // A placeholder with two empty strings; the thread overwrites it with the caught exception.
    Ordine::OrdineException failure{std::string(), std::string()};
    std::thread call([&] {
        Ordine ordine(nullptr);
        ordine.limitCalls(seconds, &stop);
        try {
            ordine.init("o-2");
        } catch (const Ordine::OrdineException &e) {
            threw = true;
            failure = e;
        }
        ended = true;
    });
    // If a QVERIFY or QCOMPARE returns early, this still raises the stop and joins the thread, so
    // the thread never outlives the locals it captured by reference.
    const auto join = qScopeGuard([&] {
        stop = true;
        call.join();
    });

    if (stopWhileConnecting) {
        // The call waits for the handshake the server never gives, until the stop. (One bound by
        // its time-out may end before a busy machine lets the test look: what it reports says
        // that it waited, and how long.)
        QTRY_COMPARE_WITH_TIMEOUT(silent.waitingConnects(), 1, 10000);
        // The connect is pending and the call has not ended yet, so the end that follows can only
        // come from the stop.
        QVERIFY(!ended);
    }
    if (stopWhileConnecting)
        stop = true;
    // A hang guard far below the usual time-outs.
    QTRY_VERIFY_WITH_TIMEOUT(ended, 30000);
    QVERIFY2(threw, "the call did not fail");
    QCOMPARE(QString::fromStdString(failure.code), code);
    QVERIFY(!failure.message.empty());
    QCOMPARE(failure.noAnswer, noAnswer);
    QCOMPARE(failure.notConnected, notConnected);
    // QVERIFY2 is used rather than QCOMPARE so that, on a mismatch, the exception's own message is
    // shown.
    QVERIFY2(failure.delivery == delivery, failure.message.c_str());
    // Only the time-out row is checked: there the reported bound must equal the seconds the call
    // was given.
    if (delivery == Korvex2Exception::Delivery::NotConnected && !stopWhileConnecting)
        QCOMPARE(failure.timeoutSeconds, seconds);
    // The connect given up left no socket behind.
    QCOMPARE(silent.waitingConnects(), 0);
    // Only the answering peer ever reaches the test server, and it receives exactly one request.
    QCOMPARE(m_server.requestCount(), peer == Peer::Answering ? 1 : 0);
}

// Calls of several threads at once, each with its own stop, all connecting: each stop ends its
// own call only, round after round.
void TestOrdiniFailures::stoppableCallsInManyThreads()
{
    // Every thread connects to a server that never completes the handshake, so each call can end
    // only through its own stop.
    SilentServer silent;
    QVERIFY2(silent.isValid(), qPrintable(silent.errorString()));
    setOrdini(silent.baseUrl().toStdString());
    constexpr int threads = 6;
    for (int round = 0; round < 5; ++round) {
        // Atomics in an array start uninitialised before C++20, which is why each flag is set to
        // false in the loop before its thread starts.
        std::atomic<bool> stops[threads];
        std::atomic<int> failed{0};
        std::atomic<int> ended{0};
        std::vector<std::thread> calls;
        for (int i = 0; i < threads; ++i) {
            stops[i] = false;
            // i is captured by value so that each thread keeps its own index into stops;
            // everything else is shared by reference.
            calls.emplace_back([&, i] {
                Ordine ordine(nullptr);
                // A bound of 0 leaves the usual time-outs, which are far longer than the test
                // waits, so only the stop ends the call.
                ordine.limitCalls(0, &stops[i]);
                try {
                    ordine.listaSQL(0, 10, "", "");
                } catch (const Ordine::OrdineException &e) {
                    // A call is counted as failed only if it ended as one that got no answer.
                    if (e.noAnswer)
                        ++failed;
                }
                ++ended;
            });
        }
        // Raises every stop and joins every thread on any early return, so no thread outlives
        // stops, failed or ended.
        const auto join = qScopeGuard([&] {
            for (std::atomic<bool> &stop : stops)
                stop = true;
            for (std::thread &call : calls)
                call.join();
        });
        // All six connects must be pending before any stop is raised, so that each stop surely
        // lands during a connect.
        QTRY_COMPARE_WITH_TIMEOUT(silent.waitingConnects(), threads, 20000);
        // One stop ends one call; the others keep waiting for the handshake.
        stops[round % threads] = true;
        QTRY_COMPARE_WITH_TIMEOUT(ended.load(), 1, 10000);
        // Exactly one call ended, so the other five connects must still be pending: 6 - 1 = 5.
        QCOMPARE(silent.waitingConnects(), threads - 1);
        for (std::atomic<bool> &stop : stops)
            stop = true;
        QTRY_COMPARE_WITH_TIMEOUT(ended.load(), threads, 10000);
        // All six calls must end as ones that got no answer, and none may leave a connect behind.
        QCOMPARE(failed.load(), threads);
        QCOMPARE(silent.waitingConnects(), 0);
    }
}

QTEST_GUILESS_MAIN(TestOrdiniFailures)
#include "tst_ordinifailures.moc"
