// The simulator checks each request against the services' wire form and refuses a wrong
// one with a SOAP fault that says what is wrong, without touching its state.

#include "labsimsoap.h"
#include "labsimulator.h"

#include <QTest>

using namespace labsimsoap;

// Test functions run in the order they are declared here and all share m_sim, so
// refusedRequestsChangeNothing must stay last: it reads the state left by every function before
// it.
class TestLabSimRequests : public QObject
{
    Q_OBJECT

private slots:
    // Starts the simulator once, before any test function; if it cannot start, the whole run stops
    // with the simulator's error text.
    void initTestCase();
    void wellFormedRequestsAreServed();
    void malformedRequestIsRefused_data();
    void malformedRequestIsRefused();
    void unknownPathIsNotFound();
    void refusedRequestsChangeNothing();

private:
    // The one simulator for the whole run. The customer change accepted in
    // wellFormedRequestsAreServed is still there when refusedRequestsChangeNothing reads it back.
    LabSimulator m_sim;
};

namespace {

// A login operation element with the demo credentials, without its envelope. The account: prefix
// relies on the declaration that envelope() writes; that declaration is the one
// wellFormedRequestsAreServed renames.
const QByteArray Login = "<account:login>" + loginRequest("demo", "demo") + "</account:login>";
// A header entry with valid demo credentials for the orders service. Rows that add it get past the
// credential check, so their fault comes from the body.
const QByteArray DemoHeader = authentication("ordini", "demo", "demo");

// Puts an arbitrary loginRequest payload inside the login element and an envelope with no header,
// so a row changes only the request element.
QByteArray loginWith(const QByteArray &request)
{
    return envelope("<account:login>" + request + "</account:login>");
}

// typeAttribute is pasted right after "<Utente", so it must start with a space. For example, "
// xsi:type=\"account:Utente\"" gives <Utente xsi:type="account:Utente">, and "" gives a bare
// <Utente>, which the simulator must refuse. The nome Mario sent here is what
// refusedRequestsChangeNothing checks later.
QByteArray customerRecord(const QByteArray &typeAttribute)
{
    return "<modificaUtenteRequest><Utente" + typeAttribute
        + "><id>1</id><username>demo</username><password>demo</password><autorizzazioni>0"
          "</autorizzazioni><stato_account>1</stato_account><codice_utente>C0001</codice_utente>"
          "<nome>Mario</nome><cognome>Rossi</cognome><ragione_sociale></ragione_sociale><cap></cap>"
          "<cf></cf><citta></citta><email></email><fax></fax><indirizzo></indirizzo><piva></piva>"
          "<provincia></provincia><tel_fisso></tel_fisso><tel_cell></tel_cell><notifiche>3</notifiche>"
          "<pagamento>1</pagamento><spedizione>0</spedizione></Utente></modificaUtenteRequest>";
}

// For example, ordiniBody("inserisciOrdine", x) gives
// <ordini:inserisciOrdine>x</ordini:inserisciOrdine>; the ordini: prefix is left for envelope() to
// declare.
QByteArray ordiniBody(const QByteArray &operation, const QByteArray &content)
{
    return "<ordini:" + operation + ">" + content + "</ordini:" + operation + ">";
}

} // namespace

void TestLabSimRequests::initTestCase()
{
    QVERIFY2(m_sim.start(), qPrintable(m_sim.errorString()));
}

// Three request shapes the simulator must accept: the same login under two prefixes, a login
// carrying a header with the wrong password, and one customer change.
void TestLabSimRequests::wellFormedRequestsAreServed()
{
    // The prefixes are the sender's choice: only the namespaces count.
    QByteArray otherPrefix = envelope(Login);
    // QByteArray::replace changes every occurrence and returns the array, so the two calls chain.
    // The second call renames both the opening and the closing login tags, which keeps the XML
    // well-formed under the new prefix.
    otherPrefix.replace("xmlns:account=", "xmlns:acc=").replace("account:login", "acc:login");
    for (const QByteArray &xml : {envelope(Login), otherPrefix}) {
        // post() sends to the given script with the given SOAPAction; only the status and the
        // returned username are checked.
        const LabSimulator::HttpReply reply = post(m_sim, QStringLiteral("account.php"), AccountNs + "login", xml);
        QCOMPARE(reply.status, 200);
        QCOMPARE(text(reply.body, QStringLiteral("username")), QStringLiteral("demo"));
    }

    // A login is not stopped by a header with stale credentials.
    const LabSimulator::HttpReply stale = post(m_sim, QStringLiteral("account.php"), AccountNs + "login",
        envelope(Login, authentication("account", "demo", "vecchia")));
    QCOMPARE(stale.status, 200);

    // This is the one request in the run that changes state. It has the right xsi:type and valid
    // account credentials, and its effect is checked in refusedRequestsChangeNothing.
    const LabSimulator::HttpReply modified = post(m_sim, QStringLiteral("account.php"), AccountNs + "modificaUtente",
        envelope("<account:modificaUtente>" + customerRecord(" xsi:type=\"account:Utente\"")
                     + "</account:modificaUtente>",
                 authentication("account", "demo", "demo")));
    QCOMPARE(modified.status, 200);
    QCOMPARE(text(modified.body, QStringLiteral("modificaUtenteResponse")), QStringLiteral("true"));
}

// Each row gives the script, SOAPAction, Content-Type and body to post, the exact faultcode
// expected, and a piece of text the faultstring must contain. The rows are grouped by the layer
// that refuses them.
void TestLabSimRequests::malformedRequestIsRefused_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QByteArray>("soapAction"); // "-": no SOAPAction header
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("says");

    const QString acc = QStringLiteral("account.php");
    const QString ord = QStringLiteral("ordini.php");
    const QByteArray xmlType = "text/xml; charset=utf-8";
    // A SOAPAction is the service namespace followed by the operation name.
    const QByteArray login = AccountNs + "login";
    // Most rows expect a Client fault. Only the SOAP 1.2 envelope row (VersionMismatch) and the
    // mustUnderstand row (MustUnderstand) expect another code.
    const QString client = QStringLiteral("SOAP-ENV:Client");

    // Transport: where and how the request is posted.
    QTest::newRow("operation posted to another service") << ord << login << xmlType << envelope(Login)
        << client << QStringLiteral("the operations of ordini.php are in http://ws.korvex2.example/ordini/");
    QTest::newRow("no SOAPAction") << acc << QByteArray("-") << xmlType << envelope(Login) << client
                                   << QStringLiteral("no SOAPAction header");
    // The header names esisteUtente but the body holds login, so the two must agree for the
    // request to pass.
    QTest::newRow("SOAPAction of another operation") << acc << AccountNs + "esisteUtente" << xmlType
        << envelope(Login) << client << QStringLiteral("whose SOAPAction is \"http://ws.korvex2.example/account/login\"");
    QTest::newRow("SOAPAction in another namespace") << acc << OrdiniNs + "login" << xmlType << envelope(Login)
        << client << QStringLiteral("the SOAPAction is \"http://ws.korvex2.example/ordini/login\"");
    // application/soap+xml is the SOAP 1.2 media type; a SOAP 1.1 endpoint takes text/xml.
    QTest::newRow("SOAP 1.2 content type") << acc << login << QByteArray("application/soap+xml")
        << envelope(Login) << client << QStringLiteral("SOAP 1.1 requests are text/xml");

    // Envelope and body.
    QTest::newRow("not XML") << acc << login << xmlType << QByteArray("<SOAP-ENV:Envelope") << client
                             << QStringLiteral("not well-formed XML");
    // Only the envelope namespace is swapped, for the SOAP 1.2 one, and the result is a
    // VersionMismatch fault rather than a Client fault.
    QTest::newRow("SOAP 1.2 envelope") << acc << login << xmlType
        << QByteArray(envelope(Login)).replace("http://schemas.xmlsoap.org/soap/envelope/",
                                               "http://www.w3.org/2003/05/soap-envelope")
        << QStringLiteral("SOAP-ENV:VersionMismatch") << QStringLiteral("SOAP 1.2");
    // Login + Login puts two operation elements side by side in one Body; exactly one is allowed.
    QTest::newRow("two operations in the body") << acc << login << xmlType << envelope(Login + Login)
        << client << QStringLiteral("the Body holds 2 elements");
    // The element has no prefix, and the expected text says no default namespace is in scope.
    QTest::newRow("operation in no namespace") << acc << login << xmlType
        << envelope("<login>" + loginRequest("demo", "demo") + "</login>") << client
        << QStringLiteral("is in the namespace (none)");
    // Here the SOAPAction and the element agree, but the service has no such operation.
    QTest::newRow("unknown operation") << acc << AccountNs + "accedi" << xmlType
        << envelope("<account:accedi/>") << client << QStringLiteral("account.php has no operation 'accedi'");
    // An encodingStyle attribute on the operation element is refused even though the payload is
    // otherwise unchanged.
    QTest::newRow("encoding style") << acc << login << xmlType
        << envelope(QByteArray(Login).replace("<account:login>",
               "<account:login SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"))
        << client << QStringLiteral("encodingStyle");
    QTest::newRow("nil request") << acc << login << xmlType
        << loginWith("<loginRequest xsi:nil=\"true\"/>") << client << QStringLiteral("is marked nil");

    // Elements: names, qualification, order, occurrence, values.
    QTest::newRow("qualified request child") << acc << login << xmlType
        << loginWith("<account:loginRequest><isOperator>false</isOperator><username>demo</username>"
                     "<password>demo</password></account:loginRequest>")
        << client << QStringLiteral("must be unqualified");
    QTest::newRow("qualified member") << acc << login << xmlType
        << loginWith("<loginRequest><isOperator>false</isOperator><account:username>demo</account:username>"
                     "<password>demo</password></loginRequest>")
        << client << QStringLiteral("<account:username> (line 3) must be unqualified");
    QTest::newRow("missing member") << acc << login << xmlType
        << loginWith("<loginRequest><isOperator>false</isOperator><username>demo</username></loginRequest>")
        << client << QStringLiteral("lacks the element <password>");
    QTest::newRow("members out of order") << acc << login << xmlType
        << loginWith("<loginRequest><isOperator>false</isOperator><password>demo</password>"
                     "<username>demo</username></loginRequest>")
        << client << QStringLiteral("comes out of order");
    QTest::newRow("unknown member") << acc << login << xmlType
        << loginWith("<loginRequest><isOperator>false</isOperator><username>demo</username>"
                     "<password>demo</password><email>x</email></loginRequest>")
        << client << QStringLiteral("<email> (line 3) is not an element of");
    QTest::newRow("repeated member") << acc << login << xmlType
        << loginWith("<loginRequest><isOperator>false</isOperator><username>demo</username>"
                     "<username>demo</username><password>demo</password></loginRequest>")
        << client << QStringLiteral("is repeated");
    // xsd:boolean takes only true, false, 1 or 0, so "no" is refused.
    QTest::newRow("malformed boolean") << acc << login << xmlType
        << loginWith("<loginRequest><isOperator>no</isOperator><username>demo</username>"
                     "<password>demo</password></loginRequest>")
        << client << QStringLiteral("holds 'no', which is not an xsd:boolean");
    // "7a" is not a whole number, so it fails as xsd:int.
    QTest::newRow("malformed int") << acc << AccountNs + "cancellaUtente" << xmlType
        << envelope("<account:cancellaUtente><cancellaUtenteRequest>7a</cancellaUtenteRequest>"
                    "</account:cancellaUtente>")
        << client << QStringLiteral("holds '7a', which is not an xsd:int");
    QTest::newRow("customer without xsi:type") << acc << AccountNs + "modificaUtente" << xmlType
        << envelope("<account:modificaUtente>" + customerRecord("") + "</account:modificaUtente>")
        << client << QStringLiteral("<Utente> (line 3) lacks xsi:type");
    // The type is present but names another type from the same namespace, so the check compares
    // the full qualified name, not just the presence of the attribute.
    QTest::newRow("customer typed as operator") << acc << AccountNs + "modificaUtente" << xmlType
        << envelope("<account:modificaUtente>" + customerRecord(" xsi:type=\"account:Operatore\"")
                    + "</account:modificaUtente>")
        << client << QStringLiteral("which is not {http://ws.korvex2.example/account/}Utente");
    // An href that points to a separate element is a SOAP-encoding multi-reference, which the
    // literal form does not allow.
    QTest::newRow("multi-reference") << acc << AccountNs + "modificaUtente" << xmlType
        << envelope("<account:modificaUtente><modificaUtenteRequest><Utente href=\"#_1\"/>"
                    "</modificaUtenteRequest></account:modificaUtente>")
        << client << QStringLiteral("multi-reference attribute 'href'");

    // Header and credentials.
    QTest::newRow("orders call without credentials") << ord << OrdiniNs + "listaStatiOrdine" << xmlType
        << envelope("<ordini:listaStatiOrdine/>") << client
        << QStringLiteral("Autenticazione richiesta: listaStatiOrdine");
    // The header is well placed but its password differs from "demo".
    QTest::newRow("wrong password") << ord << OrdiniNs + "listaStatiOrdine" << xmlType
        << envelope("<ordini:listaStatiOrdine/>", authentication("ordini", "demo", "sbagliata"))
        << client << QStringLiteral("Autenticazione fallita");
    // Valid credentials, but their header entry is in the account namespace while the call goes to
    // the orders service.
    QTest::newRow("credentials of another service") << ord << OrdiniNs + "listaStatiOrdine" << xmlType
        << envelope("<ordini:listaStatiOrdine/>", authentication("account", "demo", "demo"))
        << client << QStringLiteral("expects its Authentication entry in http://ws.korvex2.example/ordini/");
    QTest::newRow("qualified credentials") << ord << OrdiniNs + "listaStatiOrdine" << xmlType
        << envelope("<ordini:listaStatiOrdine/>",
                    "<ordini:Authentication><isOperator>false</isOperator><ordini:username>demo"
                    "</ordini:username><password>demo</password></ordini:Authentication>")
        << client << QStringLiteral("<ordini:username> (line 3) must be unqualified");
    // DemoHeader lets the credentials pass, so the refusal comes from the extra entry that is
    // marked mustUnderstand="1", and it carries the MustUnderstand code.
    QTest::newRow("header entry to be understood") << ord << OrdiniNs + "listaStatiOrdine" << xmlType
        << envelope("<ordini:listaStatiOrdine/>",
                    DemoHeader + "<ordini:Sessione SOAP-ENV:mustUnderstand=\"1\">x</ordini:Sessione>")
        << QStringLiteral("SOAP-ENV:MustUnderstand") << QStringLiteral("mustUnderstand");

    // Orders: row kinds, dates and what the records refer to.
    QTest::newRow("file row without its xsi:type") << ord << OrdiniNs + "inserisciOrdine" << xmlType
        << envelope(ordiniBody("inserisciOrdine",
                               orderWithFileRow(1, "F1").replace(" xsi:type=\"ordini:OrdineRigaFileRequest\"", "")),
                    DemoHeader)
        << client << QStringLiteral("<id_file> (line 4) is not an element of {http://ws.korvex2.example/ordini/}OrdineRigaRequest");
    // The replacement only bites if orderWithFileRow writes this exact timestamp; the new value is
    // not in xsd:dateTime form.
    QTest::newRow("malformed date") << ord << OrdiniNs + "inserisciOrdine" << xmlType
        << envelope(ordiniBody("inserisciOrdine",
                               orderWithFileRow(1, "F1").replace("2024-05-01T10:00:00Z", "01/05/2024 10:00")),
                    DemoHeader)
        << client << QStringLiteral("which is not an xsd:dateTime");
    // The order is for user 2 while the demo credentials are user 1's, so the refusal comes from a
    // check across records, not from the schema.
    QTest::newRow("order of another customer") << ord << OrdiniNs + "inserisciOrdine" << xmlType
        << envelope(ordiniBody("inserisciOrdine", orderWithFileRow(2, "F1")), DemoHeader)
        << client << QStringLiteral("intestato all'utente 2, ma la richiesta è dell'utente 1");
    // The row is well formed but points to a file record the simulator does not have.
    QTest::newRow("row of an unknown file") << ord << OrdiniNs + "inserisciOrdine" << xmlType
        << envelope(ordiniBody("inserisciOrdine", orderWithFileRow(1, "F424242")), DemoHeader)
        << client << QStringLiteral("indica il file F424242, che non esiste");
}

// Posts through m_sim.request rather than post(), so the row controls every header. It expects a
// SOAP 1.1 fault: HTTP 500, an XML body, the exact faultcode, and a faultstring that contains the
// expected text, with the actual faultstring shown if the check fails.
void TestLabSimRequests::malformedRequestIsRefused()
{
    QFETCH(QString, script);
    QFETCH(QByteArray, soapAction);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, xml);
    QFETCH(QString, code);
    QFETCH(QString, says);

    QMap<QByteArray, QByteArray> headers{{"Content-Type", contentType}};
    // SOAP 1.1 sends the SOAPAction value in double quotes; the "-" marker leaves the header out
    // entirely.
    if (soapAction != "-")
        headers.insert("SOAPAction", "\"" + soapAction + "\"");
    const LabSimulator::HttpReply reply = m_sim.request("POST", script, xml, headers);
    QCOMPARE(reply.status, 500);
    QVERIFY(reply.headers.value("content-type").startsWith("text/xml"));
    QCOMPARE(faultCode(reply.body), code);
    // This only checks that the text is contained, so the faultstring may add detail around the
    // expected phrase.
    QVERIFY2(faultString(reply.body).contains(says), qPrintable(faultString(reply.body)));
}

void TestLabSimRequests::unknownPathIsNotFound()
{
    // A request posted where no service is answers as the laboratory's web server does: a page
    // that says it is not there, not a SOAP fault.
    const QMap<QByteArray, QByteArray> headers{{"Content-Type", "text/xml; charset=utf-8"},
                                               {"SOAPAction", "\"" + AccountNs + "login\""}};
    // A misspelt script and the right script under another directory both count as unknown paths.
    for (const QString &script : {QStringLiteral("acount.php"), QStringLiteral("altro/account.php")}) {
        const LabSimulator::HttpReply reply = m_sim.request("POST", script, envelope(Login), headers);
        QCOMPARE(reply.status, 404);
        QVERIFY(reply.headers.value("content-type").startsWith("text/html"));
        // Checks for the word "Fault" to confirm the 404 page is not a SOAP fault dressed as HTML.
        QVERIFY(!reply.body.contains("Fault"));
    }
}

// Runs after every refused row. No orders, rows or file records may exist, since every
// inserisciOrdine above was refused, and the customer count must still be 2.
void TestLabSimRequests::refusedRequestsChangeNothing()
{
    const LabSimulator::Counts counts = m_sim.counts();
    QCOMPARE(counts.orders, 0);
    QCOMPARE(counts.rows, 0);
    QCOMPARE(counts.fileRecords, 0);
    QCOMPARE(counts.customers, 2);
    // The customer record that the one well-formed change wrote is intact.
    const LabSimulator::HttpReply login = account(m_sim, "login", loginRequest("demo", "demo"));
    QCOMPARE(text(login.body, QStringLiteral("nome")), QStringLiteral("Mario"));
}

QTEST_GUILESS_MAIN(TestLabSimRequests)
#include "tst_labsimrequests.moc"
