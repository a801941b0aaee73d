/*
 * Checks, against a local SOAP test server, the XML that File, Ordine and the three order-row
 * classes send, and how they read the answers. A test queues a canned response with enqueueXml,
 * calls the object under test, then inspects the last recorded request. It does so through
 * requestOf and onlyChild, which fail the test when the transport, SOAPAction, namespace prefixes
 * or operation element differ from the shape every orders request must have. init runs before
 * every slot: it empties the server and points the service at it with a customer login, so no slot
 * sees another's queue or credentials. Listings come back as raw pointers that Owned frees at the
 * end of the slot.
 */
#include <QtTest>

#include <memory>
#include <string>
#include <vector>

#include "file.h"
#include "ordine.h"
#include "ordinerigafile.h"
#include "ordinerigastampa.h"
#include "ordinitestsupport.h"
#include "utente.h"
#include "xmlassert.h"

using namespace ordinitest;
using xmlassert::child;
using xmlassert::childNames;

namespace {

// Takes ownership of every pointer in a raw listing and deletes them all when it goes out of
// scope, keeping their order, so the tests index results as found[0], found[1] and so on.
template <class T> struct Owned
{
    std::vector<std::unique_ptr<T>> items;
    explicit Owned(const std::vector<T *> &raw)
    {
        for (T *item : raw)
            items.emplace_back(item);
    }
    std::size_t size() const { return items.size(); }
    // Index i must be below size(). The method is const yet yields a mutable reference, because a
    // const unique_ptr still points to a non-const object.
    T &operator[](std::size_t i) const { return *items[i]; }
};

// child yields a null element when the name is absent, and its text is empty. Comparing with
// QString() therefore cannot tell a missing element from an empty one; the childNames checks
// establish presence.
QString text(const QDomElement &parent, const QString &name)
{
    return child(parent, name).text();
}

// The request element of the last request, after the checks every orders request passes:
// path, SOAPAction, the seven prefixes of the namespace table in order, one body element
// named after the operation in the orders namespace, literal style.
QDomElement requestOf(const SoapTestServer &server, const QString &operation,
                      xmlassert::Message *keep = nullptr)
{
    // Only the most recent request is examined, so each call's answer must be checked before the
    // next call replaces it.
    const SoapTestServer::Request request = server.lastRequest();
    xmlassert::Message message(request.body);
    if (!message.isValid()) {
        QTest::qFail(qPrintable("request not readable: " + message.parseError()), __FILE__, __LINE__);
        return {};
    }
    // Transport checks: a POST to a path ending in /ordini.php, a SOAPAction made of the orders
    // namespace URI followed by the operation name, and an XML content type.
    bool ok = request.method == "POST" && request.path.endsWith("/ordini.php")
        && request.soapAction() == QByteArray(ordiniUri) + operation.toLatin1()
        && request.header("content-type").startsWith("text/xml");
    // The prefixes are collected in declaration order, so a reordered namespace table fails the
    // comparison below.
    QStringList prefixes;
    for (const auto &declaration : message.envelopeNamespaces())
        prefixes << declaration.first;
    // Literal style is checked textually: no encodingStyle attribute anywhere and no href
    // references, so every value must sit inline where it belongs.
    ok = ok
        && prefixes == QStringList({"SOAP-ENV", "SOAP-ENC", "xsi", "xsd", "account", "prodotti", "ordini"})
        && message.bodyElementCount() == 1 && message.operation().localName() == operation
        && message.operation().namespaceURI() == QLatin1String(ordiniUri)
        && !request.body.contains("encodingStyle") && !request.body.contains("href=");
    // qFail records the failure but the caller keeps running. The null element returned here then
    // makes onlyChild fail as well, instead of reading fields from nothing.
    if (!ok) {
        QTest::qFail(qPrintable(QStringLiteral("unexpected request for %1: %2 %3 %4")
                                    .arg(operation, QString::fromLatin1(request.path),
                                         QString::fromLatin1(request.soapAction()), prefixes.join(','))),
                     __FILE__, __LINE__);
        return {};
    }
    // Callers that need more than the operation element, such as the SOAP header, get the parsed
    // message copied out here.
    if (keep)
        *keep = message;
    return message.operation();
}

// The single unqualified child of an operation element.
QDomElement onlyChild(const QDomElement &operation, const QString &name)
{
    const QList<QDomElement> children = xmlassert::children(operation);
    // Fails on zero children, on more than one, on a different name, or on a child that carries
    // any namespace.
    if (children.size() != 1 || children.first().localName() != name
        || !children.first().namespaceURI().isEmpty()) {
        QTest::qFail(qPrintable("expected the one unqualified child " + name), __FILE__, __LINE__);
        return {};
    }
    return children.first();
}

bool allUnqualified(const QDomElement &element)
{
    // Only direct children are checked. Nested elements such as order rows need their own call.
    for (const QDomElement &c : xmlassert::children(element))
        if (!c.namespaceURI().isEmpty())
            return false;
    return true;
}

// Fields arrive in a different order from the request's. dimensione 6442450944 exceeds 2^32
// (4294967296), so reading it checks the 64-bit path. compresso is "1" while scaricato is "true",
// and both must read as true.
const QByteArray fileXml =
    "<id>f-7</id><dimensione>6442450944</dimensione><percorso>/2024/05</percorso>"
    "<scaricato>true</scaricato><nome_file>IMG_0001.jpg</nome_file>"
    "<nome_file_scaricato>00001.jpg</nome_file_scaricato><compresso>1</compresso>";

} // namespace

// Each private slot is a QtTest case. The *_data slots fill the columns that the slot of the same
// name fetches once per row.
class TestOrdiniWire : public QObject
{
    Q_OBJECT

private slots:
    // Run by QtTest before every test slot.
    void init();

    void fileInsertAndModify();
    void fileDeleteAndListing();
    void fileLookupById();
    void rowOperations_data();
    void rowOperations();
    void orderInsertAndModify();
    void orderDelete();
    void orderListing();
    void orderDates_data();
    void orderDates();
    void productChildrenQualified_data();
    void productChildrenQualified();
    void orderHeaders_data();
    void orderHeaders();
    void orderHeadersWithoutADate_data();
    void orderHeadersWithoutADate();
    void orderStates();
    void authenticationHeader_data();
    void authenticationHeader();
    void endpoint_data();
    void endpoint();
    void emptyIdIsAFailure();

private:
    // One server is shared by all slots; init resets it before each.
    SoapTestServer m_server;
};

void TestOrdiniWire::init()
{
    // Empties queued answers and recorded requests. endpoint relies on this when it expects a
    // request count of exactly 2.
    m_server.clear();
    // Default credentials: customer "negozio" with password "pw", so requests carry the
    // authentication header unless a slot changes them.
    setOrdini(baseUrlOf(m_server), "negozio", "pw");
}

void TestOrdiniWire::fileInsertAndModify()
{
    File file;
    file.dimensione = 5000000000LL; // above 32 bits
    file.percorso = "/2024/05";
    file.scaricato = false;
    file.nome_file = "Foto d'estate.jpg";
    // Declared empty but, as the assertions show, still sent.
    file.nome_file_scaricato = "";
    file.compresso = true;

    // The answer must be queued before the call, which reads it before returning.
    m_server.enqueueXml(response("inserisciFile", "f-100"));
    QVERIFY(file.inserisci());
    // The new id is taken from the answer's payload.
    QCOMPARE(file.Getid(), std::string("f-100"));

    QDomElement record = onlyChild(requestOf(m_server, "inserisciFile"), "inserisciFileRequest");
    QVERIFY(!record.isNull());
    // All seven elements go out in this fixed order, including the empty ones.
    QCOMPARE(childNames(record), QStringList({"id", "dimensione", "percorso", "scaricato", "nome_file",
                                              "nome_file_scaricato", "compresso"}));
    QVERIFY(allUnqualified(record));
    QCOMPARE(text(record, "id"), QString()); // a new record sends its empty id
    // 5000000000 is written whole, not cut to 32 bits.
    QCOMPARE(text(record, "dimensione"), QStringLiteral("5000000000"));
    // Booleans go out as the words true and false.
    QCOMPARE(text(record, "scaricato"), QStringLiteral("false"));
    QCOMPARE(text(record, "compresso"), QStringLiteral("true"));
    QCOMPARE(text(record, "nome_file"), QStringLiteral("Foto d'estate.jpg"));

    // modifica returns whatever boolean the service answers, and neither answer alters the id.
    for (const bool answer : {true, false}) {
        m_server.enqueueXml(response("modificaFile", answer ? "true" : "false"));
        QCOMPARE(file.modifica(), answer);
        record = onlyChild(requestOf(m_server, "modificaFile"), "modificaFileRequest");
        QCOMPARE(text(record, "id"), QStringLiteral("f-100"));
        QCOMPARE(text(record, "dimensione"), QStringLiteral("5000000000"));
    }
    QCOMPARE(file.Getid(), std::string("f-100"));
}

void TestOrdiniWire::fileDeleteAndListing()
{
    File file;
    file.Setid("f-1");
    // A numeric "1" answer counts as success.
    m_server.enqueueXml(response("cancellaFile", "1"));
    QVERIFY(file.cancella());
    // The delete request's element holds the bare id as its text, with no child elements.
    QCOMPARE(onlyChild(requestOf(m_server, "cancellaFile"), "cancellaFileRequest").text(), QStringLiteral("f-1"));
    QCOMPARE(file.Getid(), std::string("f-1"));

    // Files in two runs around an unknown element and a nil entry: all collected in order.
    m_server.enqueueXml(response("listaFile", "<Files>" + fileXml + "</Files><altro>x</altro>"
                                              "<Files xsi:nil=\"true\"/>"
                                              "<Files><nome_file>b.tif</nome_file><id>f-8</id></Files>"));
    // File::listaSQL takes offset, length, filter, order and guid, and sends them as given.
    Owned<File> found(file.listaSQL(5, 20, "nome_file LIKE 'a%'", "id DESC", ""));
    QDomElement selection = onlyChild(requestOf(m_server, "listaFile"), "listaFileRequest");
    // All five parameters are sent, including the empty guid.
    QCOMPARE(childNames(selection), QStringList({"offset", "length", "filter", "order", "guid"}));
    QCOMPARE(text(selection, "offset"), QStringLiteral("5"));
    QCOMPARE(text(selection, "length"), QStringLiteral("20"));
    QCOMPARE(text(selection, "filter"), QStringLiteral("nome_file LIKE 'a%'"));
    QCOMPARE(text(selection, "order"), QStringLiteral("id DESC"));
    // Four entries yield two files: the unknown altro element and the nil Files entry are skipped,
    // and reading continues past them.
    QCOMPARE(found.size(), std::size_t(2));
    QCOMPARE(found[0].Getid(), std::string("f-7"));
    QCOMPARE(found[0].dimensione, 6442450944LL);
    QCOMPARE(found[0].percorso, std::string("/2024/05"));
    QVERIFY(found[0].scaricato);
    QVERIFY(found[0].compresso);
    QCOMPARE(found[0].nome_file_scaricato, std::string("00001.jpg"));
    QCOMPARE(found[1].Getid(), std::string("f-8"));
    QCOMPARE(found[1].nome_file, std::string("b.tif"));
    // Fields missing from an entry keep their defaults: dimensione 0, scaricato false.
    QCOMPARE(found[1].dimensione, 0LL);
    QVERIFY(!found[1].scaricato);

    // An answer without its list is an empty result.
    m_server.enqueueXml(answer("<ordini:listaFileResponse/>"));
    // answer wraps a raw body with no payload inside the response element. The listing is then
    // empty rather than an error.
    QCOMPARE(file.listaSQL(0, 0, "", "", "").size(), std::size_t(0));

    // Filters by fields: keys in order, apostrophes doubled, nothing else sent.
    m_server.enqueueXml(response("listaFile", ""));
    // Two field filters, given with percorso first.
    QCOMPARE(file.lista({{"percorso", "/a"}, {"nome_file", "D'Amico%"}}).size(), std::size_t(0));
    selection = onlyChild(requestOf(m_server, "listaFile"), "listaFileRequest");
    // Worked example: the keys come out sorted, so nome_file precedes percorso. Each pair becomes
    // key LIKE 'value', the apostrophe in D'Amico% is doubled to D''Amico%, and the pairs are
    // joined with AND.
    QCOMPARE(text(selection, "filter"), QStringLiteral("nome_file LIKE 'D''Amico%' AND percorso LIKE '/a'"));
    // lista sets no paging: offset and length are both 0, and guid is empty.
    QCOMPARE(text(selection, "offset"), QStringLiteral("0"));
    QCOMPARE(text(selection, "length"), QStringLiteral("0"));
    QCOMPARE(text(selection, "guid"), QString());

    // The server's request count is recorded so the test can prove that neither bad filter reaches
    // it.
    const int before = m_server.requestCount();
    // A key that is not a plain field name is refused with an exception before anything is sent.
    QVERIFY_EXCEPTION_THROWN(file.lista({{"nome_file OR 1=1", "x"}}), File::FileException);
    // A value ending in a backslash is refused the same way.
    QVERIFY_EXCEPTION_THROWN(file.lista({{"nome_file", "x\\"}}), File::FileException);
    QCOMPARE(m_server.requestCount(), before);
}

void TestOrdiniWire::fileLookupById()
{
    // Old values are set so the failed lookup below can be shown to leave them untouched.
    File file;
    file.nome_file = "mio.jpg";
    file.Setid("vecchio");

    m_server.enqueueXml(response("listaFile", ""));
    // init returns false when the listing comes back empty.
    QVERIFY(!file.init("f-404"));
    QDomElement selection = onlyChild(requestOf(m_server, "listaFile"), "listaFileRequest");
    QCOMPARE(text(selection, "guid"), QStringLiteral("f-404"));
    QCOMPARE(text(selection, "offset"), QStringLiteral("0"));
    // A lookup by id asks for at most one record, starting at 0, with no filter.
    QCOMPARE(text(selection, "length"), QStringLiteral("1"));
    QCOMPARE(text(selection, "filter"), QString());
    QCOMPARE(file.Getid(), std::string("vecchio"));
    QCOMPARE(file.nome_file, std::string("mio.jpg"));

    m_server.enqueueXml(response("listaFile", "<Files>" + fileXml + "</Files>"));
    // On success, every field read from the entry overwrites the object, including its id.
    QVERIFY(file.init("f-7"));
    QCOMPARE(file.Getid(), std::string("f-7"));
    QCOMPARE(file.nome_file, std::string("IMG_0001.jpg"));
    QCOMPARE(file.dimensione, 6442450944LL);
}

void TestOrdiniWire::rowOperations_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("xsiType");
    QTest::addColumn<QStringList>("children");

    const QStringList base = {"id_ordine", "id", "codice_articolo", "descrizione", "prezzo", "quantita"};
    // The kind column equals GetTipoRiga. The plain row carries no xsi:type; the two subclasses
    // carry their request type.
    QTest::newRow("plain row") << 0 << QString() << base;
    QTest::newRow("file row") << 1 << "ordini:OrdineRigaFileRequest" << base + QStringList{"id_file"};
    QTest::newRow("print row") << 2 << "ordini:OrdineRigaStampaRequest"
                               << base + QStringList{"id_file", "id_stampa"};
}

void TestOrdiniWire::rowOperations()
{
    QFETCH(int, kind);
    QFETCH(QString, xsiType);
    QFETCH(QStringList, children);

    // An order without a customer; its guid is set by hand so id_ordine can be checked.
    Ordine ordine(nullptr);
    ordine.Setguid("o-55");
    std::unique_ptr<OrdineRiga> riga;
    if (kind == 2) {
        auto stampa = std::make_unique<OrdineRigaStampa>(&ordine);
        stampa->file.Setid("f-2");
        stampa->stampa.id = 314;
        riga = std::move(stampa);
    } else if (kind == 1) {
        auto file = std::make_unique<OrdineRigaFile>(&ordine);
        file->file.Setid("f-1");
        riga = std::move(file);
    } else {
        riga = std::make_unique<OrdineRiga>(&ordine);
    }
    // GetTipoRiga gives 0, 1 and 2 for the three classes.
    QCOMPARE(riga->GetTipoRiga(), kind);
    riga->codice_articolo = "STAMPA10x15";
    riga->descrizione = "Stampa \xE8 lucida"; // a Latin-1 byte
    // 0.1 has no exact float value, which makes the decimal text sent for it observable.
    riga->prezzo = 0.1f;
    riga->quantita = 12;

    m_server.enqueueXml(response("inserisciRigaOrdine", "r-9"));
    QVERIFY(riga->inserisci());
    QCOMPARE(riga->Getguid(), std::string("r-9"));

    // The row is wrapped twice: the operation's request element holds an OrdineRigaRequest
    // element.
    const QDomElement wrapper = onlyChild(requestOf(m_server, "inserisciRigaOrdine"), "inserisciRigaOrdineRequest");
    const QDomElement row = onlyChild(wrapper, "OrdineRigaRequest");
    QVERIFY(!row.isNull());
    // xsiType returns the attribute's text, including its prefix, and an empty string when there
    // is none.
    QCOMPARE(xmlassert::xsiType(row), xsiType);
    if (!xsiType.isEmpty()) {
        // The prefix in the xsi:type value must resolve, through the envelope's declarations, to
        // the orders namespace.
        xmlassert::Message message(m_server.lastRequest().body);
        QCOMPARE(message.uriOfQName(xsiType), QString::fromLatin1(ordiniUri));
    }
    QCOMPARE(childNames(row), children);
    QVERIFY(allUnqualified(row));
    QCOMPARE(text(row, "id_ordine"), QStringLiteral("o-55"));
    // A row not yet inserted sends its empty id.
    QCOMPARE(text(row, "id"), QString());
    // The byte 0xE8, read as Latin-1, arrives as U+00E8.
    QCOMPARE(text(row, "descrizione"), QStringLiteral("Stampa \u00E8 lucida"));
    // The float nearest to 0.1 is 0.100000001490116…, which nine significant digits render as
    // 0.100000001. That is enough digits to read back the same float.
    QCOMPARE(text(row, "prezzo"), QStringLiteral("0.100000001"));
    QCOMPARE(text(row, "quantita"), QStringLiteral("12"));
    if (kind == 1)
        QCOMPARE(text(row, "id_file"), QStringLiteral("f-1"));
    if (kind == 2) {
        QCOMPARE(text(row, "id_file"), QStringLiteral("f-2"));
        QCOMPARE(text(row, "id_stampa"), QStringLiteral("314"));
    }

    // modify: the row's id goes out; a false answer is returned as such, nothing changes
    m_server.enqueueXml(response("modificaRigaOrdine", "false"));
    // A false answer returns false; the id must still go out and stay set.
    QVERIFY(!riga->modifica());
    QCOMPARE(text(onlyChild(onlyChild(requestOf(m_server, "modificaRigaOrdine"), "modificaRigaOrdineRequest"),
                            "OrdineRigaRequest"), "id"),
             QStringLiteral("r-9"));
    QCOMPARE(riga->Getguid(), std::string("r-9"));

    m_server.enqueueXml(response("cancellaRigaOrdine", "true"));
    QVERIFY(riga->cancella());
    // Delete sends only the row's id as the element's text.
    QCOMPARE(onlyChild(requestOf(m_server, "cancellaRigaOrdine"), "cancellaRigaOrdineRequest").text(),
             QStringLiteral("r-9"));

    // a row that no order holds yet sends an empty order id
    riga->ordine = nullptr;
    m_server.enqueueXml(response("modificaRigaOrdine", "true"));
    QVERIFY(riga->modifica());
    QCOMPARE(text(onlyChild(onlyChild(requestOf(m_server, "modificaRigaOrdine"), "modificaRigaOrdineRequest"),
                            "OrdineRigaRequest"), "id_ordine"),
             QString());
}

void TestOrdiniWire::orderInsertAndModify()
{
    // The customer's id 77 becomes the order's id_utente.
    Utente cliente;
    cliente.Setid(77);
    Ordine ordine(&cliente);
    ordine.cliente_finale = "Studio Bianchi";
    // The parsed text equals the raw characters, so < and & must have been escaped on the way out.
    ordine.note = "Consegna <urgente> & fragile";
    ordine.numero = 12;
    ordine.data = 1335859200; // 2012-05-01T08:00:00Z
    ordine.spedizione = 4.5f;

    // Rows are added as print, file, plain, and the request must list them in that order.
    auto *stampa = new OrdineRigaStampa(&ordine);
    stampa->stampa.id = 9;
    ordine.righe.push_back(stampa);
    auto *file = new OrdineRigaFile(&ordine);
    file->file.Setid("f-3");
    ordine.righe.push_back(file);
    ordine.righe.push_back(new OrdineRiga(&ordine));

    m_server.enqueueXml(response("inserisciOrdine", "o-900"));
    QVERIFY(ordine.inserisci());
    QCOMPARE(ordine.Getguid(), std::string("o-900"));
    QCOMPARE(stampa->Getguid(), std::string()); // rows are registered on their own

    QDomElement request = onlyChild(onlyChild(requestOf(m_server, "inserisciOrdine"), "inserisciOrdineRequest"),
                                    "OrdineRequest");
    QVERIFY(!request.isNull());
    QCOMPARE(xmlassert::xsiType(request), QString());
    // Seven scalar fields precede one righe_ordine element per row. spedizione was set but is
    // absent, so it is not sent.
    QCOMPARE(childNames(request), QStringList({"id_utente", "id", "cliente_finale", "data", "note", "numero",
                                               "stato", "righe_ordine", "righe_ordine", "righe_ordine"}));
    QVERIFY(allUnqualified(request));
    QCOMPARE(text(request, "id_utente"), QStringLiteral("77"));
    QCOMPARE(text(request, "id"), QString());
    QCOMPARE(text(request, "data"), QStringLiteral("2012-05-01T08:00:00Z"));
    QCOMPARE(text(request, "note"), QStringLiteral("Consegna <urgente> & fragile"));
    // "1" is a new order's default stato, the same value orderStates starts from.
    QCOMPARE(text(request, "stato"), QStringLiteral("1"));
    // Skipping the seven scalar fields leaves the three row elements.
    const QList<QDomElement> rows = xmlassert::children(request).mid(7);
    QCOMPARE(xmlassert::xsiType(rows[0]), QStringLiteral("ordini:OrdineRigaStampaRequest"));
    QCOMPARE(text(rows[0], "id_stampa"), QStringLiteral("9"));
    QCOMPARE(xmlassert::xsiType(rows[1]), QStringLiteral("ordini:OrdineRigaFileRequest"));
    QCOMPARE(text(rows[1], "id_file"), QStringLiteral("f-3"));
    QCOMPARE(xmlassert::xsiType(rows[2]), QString());
    for (const QDomElement &row : rows) {
        QCOMPARE(text(row, "id_ordine"), QString()); // the order had no id yet when it was bound
        // Rows inside an order omit tipo_riga; their xsi:type alone tells the kinds apart.
        QVERIFY(child(row, "tipo_riga").isNull());
    }

    // modify sends the same request, now with the order's id; the answer is returned
    m_server.enqueueXml(response("modificaOrdine", "1"));
    // A numeric "1" answer reads as true.
    QVERIFY(ordine.modifica());
    request = onlyChild(onlyChild(requestOf(m_server, "modificaOrdine"), "modificaOrdineRequest"), "OrdineRequest");
    QCOMPARE(text(request, "id"), QStringLiteral("o-900"));
    // After insertion, the first row carries o-900, so rows take the order's id at the moment the
    // request is built.
    QCOMPARE(text(xmlassert::children(request).at(7), "id_ordine"), QStringLiteral("o-900"));

    // an answer without its child reads as false
    m_server.enqueueXml(answer("<ordini:modificaOrdineResponse/>"));
    QVERIFY(!ordine.modifica());
    QCOMPARE(ordine.Getguid(), std::string("o-900"));
}

void TestOrdiniWire::orderDelete()
{
    Ordine ordine(nullptr);
    m_server.enqueueXml(response("cancellaOrdine", "true"));
    QVERIFY(ordine.cancella()); // an empty id is sent as it is
    QCOMPARE(onlyChild(requestOf(m_server, "cancellaOrdine"), "cancellaOrdineRequest").text(), QString());

    ordine.Setguid("o-1");
    m_server.enqueueXml(response("cancellaOrdine", "false"));
    // The false answer is returned, and the id o-1 was still sent.
    QVERIFY(!ordine.cancella());
    QCOMPARE(onlyChild(requestOf(m_server, "cancellaOrdine"), "cancellaOrdineRequest").text(), QStringLiteral("o-1"));
}

void TestOrdiniWire::orderListing()
{
    // The order's fields arrive out of order, with totale placed between rows. The customer's
    // fields are in the account namespace and the print product's fields in the prodotti
    // namespace, including a nil carta. The list also holds rows of kind 7, a kind-2 row without
    // xsi:type, and a nil row.
    const QByteArray order =
        "<Ordini>"
        "<note>due righe</note><id>o-1</id><cliente_finale>Rossi</cliente_finale>"
        "<data>2012-05-01T10:00:00+02:00</data><numero>41</numero><stato>8</stato>"
        "<utente xsi:type=\"account:Utente\"><account:id>77</account:id><account:username>mrossi</account:username>"
        "<account:nome>Mario</account:nome><account:spedizione>4.5</account:spedizione></utente>"
        "<righe_ordine><id>r-0</id><codice_articolo>X</codice_articolo><tipo_riga>0</tipo_riga>"
        "<quantita>2</quantita><prezzo>1.5</prezzo></righe_ordine>"
        "<righe_ordine xsi:type=\"ordini:OrdineRigaFile\"><id>r-1</id><tipo_riga>1</tipo_riga>"
        "<file>" + fileXml + "</file></righe_ordine>"
        "<totale>99.5</totale>"
        "<righe_ordine xsi:type=\"ordini:OrdineRigaStampa\"><id>r-2</id><tipo_riga>2</tipo_riga>"
        "<file><id>f-9</id></file>"
        "<stampa><prodotti:id>314</prodotti:id><prodotti:codice_stampa>S10</prodotti:codice_stampa>"
        "<prodotti:nome>10x15 lucida</prodotti:nome><prodotti:archiviato>false</prodotti:archiviato>"
        "<prodotti:carta xsi:nil=\"true\"/>"
        "<prodotti:formato><prodotti:id>3</prodotti:id><prodotti:larghezza>1800</prodotti:larghezza></prodotti:formato>"
        "<prodotti:reparto><prodotti:canale_numero>07</prodotti:canale_numero></prodotti:reparto>"
        "<prodotti:prezzo>0.25</prodotti:prezzo></stampa></righe_ordine>"
        "<righe_ordine><id>r-7</id><tipo_riga>7</tipo_riga></righe_ordine>"
        "<righe_ordine><id>r-x</id><tipo_riga>2</tipo_riga></righe_ordine>"
        "<righe_ordine xsi:nil=\"true\"/>"
        "<data_ultima_modifica>2012-05-02T10:00:00Z</data_ultima_modifica><spedizione>4.5</spedizione>"
        "</Ordini>";
    // A nil Ordini entry, then an order whose customer is nil and which has no rows.
    m_server.enqueueXml(response("listaOrdini", order + "<Ordini xsi:nil=\"true\"/><Ordini><id>o-2</id><utente xsi:nil=\"true\"/></Ordini>"));

    Ordine query(nullptr);
    // Ordine::listaSQL takes four arguments, yet the guid element is still sent, empty.
    Owned<Ordine> found(query.listaSQL(10, 5, "stato = 8", "numero"));
    const QDomElement selection = onlyChild(requestOf(m_server, "listaOrdini"), "listaOrdiniRequest");
    QCOMPARE(childNames(selection), QStringList({"offset", "length", "filter", "order", "guid"}));
    QCOMPARE(text(selection, "offset"), QStringLiteral("10"));
    QCOMPARE(text(selection, "length"), QStringLiteral("5"));
    QCOMPARE(text(selection, "filter"), QStringLiteral("stato = 8"));
    QCOMPARE(text(selection, "order"), QStringLiteral("numero"));
    QCOMPARE(text(selection, "guid"), QString());

    // The nil entry is skipped, leaving two orders.
    QCOMPARE(found.size(), std::size_t(2));
    const Ordine &first = found[0];
    QCOMPARE(first.Getguid(), std::string("o-1"));
    QCOMPARE(first.cliente_finale, std::string("Rossi"));
    QCOMPARE(first.note, std::string("due righe"));
    QCOMPARE(first.numero, 41);
    QCOMPARE(first.stato, 8);
    // 10:00+02:00 is 08:00 UTC: the offset is subtracted.
    QCOMPARE(first.data, time_t(1335859200)); // 08:00 UTC
    // 2012-05-02T10:00Z is one day and two hours after 1335859200, i.e. 1335859200 + 86400 + 7200
    // = 1335952800.
    QCOMPARE(first.data_ultima_modifica, time_t(1335952800));
    // totale is read even though it sits between row elements.
    QCOMPARE(first.totale, 99.5f);
    QCOMPARE(first.spedizione, 4.5f);
    QCOMPARE(first.utente->Getid(), 77);
    QCOMPARE(first.utente->username, std::string("mrossi"));
    QCOMPARE(first.utente->nome, std::string("Mario"));

    // kinds 0, 1, 2 give rows; kind 7 and a kind that its xsi:type does not carry give none
    QCOMPARE(first.righe.size(), std::size_t(3));
    // Each row's back-pointer is the listed order itself, not the query object.
    for (OrdineRiga *riga : first.righe)
        QCOMPARE(riga->ordine, &first);
    QCOMPARE(first.righe[0]->GetTipoRiga(), 0);
    QCOMPARE(first.righe[0]->Getguid(), std::string("r-0"));
    QCOMPARE(first.righe[0]->quantita, 2);
    QCOMPARE(first.righe[0]->prezzo, 1.5f);
    QCOMPARE(first.righe[1]->GetTipoRiga(), 1);
    // GetTipoRiga was checked above, which allows this downcast to the file row class.
    const auto *fileRow = static_cast<const OrdineRigaFile *>(first.righe[1]);
    QCOMPARE(fileRow->file.Getid(), std::string("f-7"));
    QCOMPARE(fileRow->file.dimensione, 6442450944LL);
    QCOMPARE(first.righe[2]->GetTipoRiga(), 2);
    const auto *printRow = static_cast<const OrdineRigaStampa *>(first.righe[2]);
    QCOMPARE(printRow->file.Getid(), std::string("f-9"));
    QCOMPARE(printRow->stampa.Getid(), 314);
    QCOMPARE(printRow->stampa.codice_stampa, std::string("S10"));
    QCOMPARE(printRow->stampa.prezzo, 0.25f);
    // A nil carta leaves the optional empty, while formato, which is present, is filled.
    QVERIFY(!printRow->stampa.carta.has_value());
    QVERIFY(printRow->stampa.formato.has_value());
    QCOMPARE(printRow->stampa.formato->larghezza, 1800);
    // dpi is absent from the formato element and stays 0.
    QCOMPARE(printRow->stampa.formato->dpi, 0);
    // canale_numero is kept as text, with its leading zero.
    QCOMPARE(printRow->stampa.reparto->canale_numero, std::string("07"));

    // a nil customer leaves the default one; an order without rows has none
    QCOMPARE(found[1].Getguid(), std::string("o-2"));
    QVERIFY(found[1].utente != nullptr);
    // A nil customer still leaves a non-null utente, whose id is 0.
    QCOMPARE(found[1].utente->Getid(), 0);
    QVERIFY(found[1].righe.empty());
    // An order without a data element has data 0.
    QCOMPARE(found[1].data, time_t(0));
}

void TestOrdiniWire::orderDates_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<qint64>("seconds"); // 0: the order has no date

    // a real date reads to its second, in every form the laboratory may write it
    QTest::newRow("offset") << QByteArray("2012-05-01T10:00:00+02:00") << qint64(1335859200);
    // The fraction .75 is dropped; the reader keeps whole seconds.
    QTest::newRow("Z, fraction") << QByteArray("2012-05-01T08:00:00.75Z") << qint64(1335859200);
    // The basic format without separators gives the same instant.
    QTest::newRow("compact, offset without colon") << QByteArray("20120501T100000+0200") << qint64(1335859200);
    // 24:00 on 30 April is 1 May 00:00, eight hours before 1335859200: 1335830400.
    QTest::newRow("end of the day") << QByteArray("2012-04-30T24:00:00Z") << qint64(1335830400);
    QTest::newRow("29 February of a leap year") << QByteArray("2012-02-29T00:00:00Z") << qint64(1330473600);

    // the date databases write for one never set is no date
    QTest::newRow("zero date") << QByteArray("0000-00-00T00:00:00") << qint64(0);
    QTest::newRow("zero date, space") << QByteArray("0000-00-00 00:00:00") << qint64(0);
    QTest::newRow("zero date, no time") << QByteArray("0000-00-00") << qint64(0);

    // texts beyond a real date read as the runtime's reader has always read them: fields
    // out of range carry into the next ones, a year may be 0 or signed
    QTest::newRow("year 0") << QByteArray("0000-03-01T00:00:00Z") << qint64(-62162035200);
    QTest::newRow("signed year") << QByteArray("-0044-03-15T12:00:00Z") << qint64(-63549316800);
    // 23:59:60 on 30 June carries into 1 July 00:00.
    QTest::newRow("leap second") << QByteArray("2012-06-30T23:59:60Z") << qint64(1341100800);
    // 10:00:60 carries into 10:01:00: 1335830400 + 36060 = 1335866460.
    QTest::newRow("second 60") << QByteArray("2012-05-01T10:00:60Z") << qint64(1335866460);
    // Month 13 of 2012 carries into January 2013.
    QTest::newRow("month 13") << QByteArray("2012-13-01T10:00:00Z") << qint64(1357034400);
    // Day 0 of May is 30 April: 1335830400 − 86400 + 36000 = 1335780000.
    QTest::newRow("day 0") << QByteArray("2012-05-00T10:00:00Z") << qint64(1335780000);
    // 29 February 2013 carries into 1 March 2013, 10:00.
    QTest::newRow("29 February of another year") << QByteArray("2013-02-29T10:00:00Z") << qint64(1362132000);
    // Hour 25 on 1 May is 01:00 on 2 May: 1335830400 + 90000 = 1335920400.
    QTest::newRow("hour 25") << QByteArray("2012-05-01T25:00:00Z") << qint64(1335920400);
    // 24:00:01 on 1 May is 00:00:01 on 2 May: 1335830400 + 86400 + 1.
    QTest::newRow("24:00 and a second") << QByteArray("2012-05-01T24:00:01Z") << qint64(1335916801);
    // 10:00 minus 15 hours is 19:00 on 30 April: 1335830400 − 18000 = 1335812400.
    QTest::newRow("offset of 15 hours") << QByteArray("2012-05-01T10:00:00+15:00") << qint64(1335812400);
    // Counting back from January 2012, month 0 is December 2011 and month −5 is July 2011, so the
    // result is 2011-07-01T10:00Z.
    QTest::newRow("signed month") << QByteArray("2012--5-01T10:00:00Z") << qint64(1309514400);
    // Characters after Z are ignored, leaving 10:00Z, i.e. 1335866400.
    QTest::newRow("text after Z") << QByteArray("2012-05-01T10:00:00Zx") << qint64(1335866400);
    // fields beyond an unsigned long or an int are cut as the reader's conversions cut them
    QTest::newRow("hour of 4294967306") << QByteArray("2012-05-01T4294967306:00:00Z") << qint64(1335866400);
    QTest::newRow("year of 20 digits") << QByteArray("12345678901234567890-05-01T10:00:00Z") << qint64(-11054056935506400);
    QTest::newRow("compact date of 20 digits")
        << QByteArray("12345678901234567890Z") << qint64(32053114782028800);

    // where the reader would overflow an int or read past the end of the text, and texts it
    // never took, the order is listed without that date
    QTest::newRow("month 6442450944") << QByteArray("2012-6442450944") << qint64(0);
    QTest::newRow("year -2147483648") << QByteArray("-2147483648-01-01T00:00:00Z") << qint64(0);
    // Hour 2147483647, with the one-hour offset added, no longer fits an int.
    QTest::newRow("hour past INT_MAX with the offset") << QByteArray("2012-05-01T2147483647:00:00-01:00") << qint64(0);
    QTest::newRow("cut after the month") << QByteArray("2012-05") << qint64(0);
    QTest::newRow("cut after a separator") << QByteArray("2012-") << qint64(0);
    QTest::newRow("cut after the minutes") << QByteArray("2012-05-01T10:20") << qint64(0);
    // Unlike text after Z, anything after a numeric offset makes the date unreadable.
    QTest::newRow("text after the offset") << QByteArray("2012-05-01T10:00:00+02:00x") << qint64(0);
    QTest::newRow("not a date") << QByteArray("ieri") << qint64(0);
    QTest::newRow("empty element") << QByteArray() << qint64(0);
}

// Either date of an order reads alone: the other date, the rest of the order and the
// orders after it are read whatever it holds.
void TestOrdiniWire::orderDates()
{
    QFETCH(QByteArray, data);
    QFETCH(qint64, seconds);

    // The second date, 2024-05-02T08:00:00Z, reads as 1714636800.
    const QByteArray other("2024-05-02T08:00:00Z");
    const qint64 otherSeconds = 1714636800;
    // The tested text appears as o-1's data and as o-2's modification date, so both fields and
    // both positions in the list are covered.
    m_server.enqueueXml(response("listaOrdini",
                                 "<Ordini><id>o-1</id><data>" + data + "</data><numero>7</numero>"
                                 "<data_ultima_modifica>" + other + "</data_ultima_modifica></Ordini>"
                                 "<Ordini><id>o-2</id><data>" + other + "</data>"
                                 "<data_ultima_modifica>" + data + "</data_ultima_modifica></Ordini>"));
    Ordine query(nullptr);
    Owned<Ordine> found(query.listaSQL(0, 2, "", ""));
    QCOMPARE(found.size(), std::size_t(2));
    QCOMPARE(found[0].Getguid(), std::string("o-1"));
    QCOMPARE(qint64(found[0].data), seconds);
    // numero, which follows the tested date, is still read.
    QCOMPARE(found[0].numero, 7);
    QCOMPARE(qint64(found[0].data_ultima_modifica), otherSeconds);
    QCOMPARE(found[1].Getguid(), std::string("o-2"));
    QCOMPARE(qint64(found[1].data), otherSeconds);
    QCOMPARE(qint64(found[1].data_ultima_modifica), seconds);
}

void TestOrdiniWire::productChildrenQualified_data()
{
    QTest::addColumn<QByteArray>("stampa");
    QTest::addColumn<int>("id");
    QTest::newRow("prodotti prefix") << QByteArray("<stampa><prodotti:id>5</prodotti:id></stampa>") << 5;
    // Children are matched by namespace URI, not by prefix, so p: and a default namespace on the
    // same URI both give id 5.
    QTest::newRow("another prefix, same namespace")
        << QByteArray("<stampa xmlns:p=\"http://ws.korvex2.example/prodotti/\"><p:id>5</p:id></stampa>") << 5;
    QTest::newRow("default namespace") << QByteArray("<stampa><id xmlns=\"http://ws.korvex2.example/prodotti/\">5</id></stampa>") << 5;
    // An unqualified id is not read as the product's id, which stays 0.
    QTest::newRow("no namespace: not taken") << QByteArray("<stampa><id>5</id></stampa>") << 0;
}

void TestOrdiniWire::productChildrenQualified()
{
    QFETCH(QByteArray, stampa);
    QFETCH(int, id);

    // tipo_riga 2 together with the OrdineRigaStampa xsi:type keeps the row, unlike the kind-2 row
    // without a type in orderListing.
    m_server.enqueueXml(response("listaOrdini", "<Ordini><id>o-1</id><righe_ordine xsi:type=\"ordini:OrdineRigaStampa\">"
                                                "<tipo_riga>2</tipo_riga>" + stampa + "</righe_ordine></Ordini>"));
    Ordine query(nullptr);
    Owned<Ordine> found(query.listaSQL(0, 1, "", ""));
    QCOMPARE(found.size(), std::size_t(1));
    QCOMPARE(found[0].righe.size(), std::size_t(1));
    QCOMPARE(static_cast<const OrdineRigaStampa *>(found[0].righe[0])->stampa.Getid(), id);
}

void TestOrdiniWire::orderHeaders_data()
{
    QTest::addColumn<QList<int>>("stati");
    QTest::newRow("no states") << QList<int>();
    QTest::newRow("three states") << QList<int>({3, 5, 8});
}

void TestOrdiniWire::orderHeaders()
{
    QFETCH(QList<int>, stati);

    m_server.enqueueXml(response("listaOrdiniIntestazione",
                                 "<Ordini><id>o-5</id><numero>5</numero></Ordini><Ordini><id>o-6</id></Ordini>"));
    Ordine query(nullptr);
    // Arguments: username, cliente, numeroDa 10, numeroA 20, dataDa, dataA, the states, limiteDa
    // 1, limiteA 50, and endUser "Verdi" last.
    Owned<Ordine> found(query.listaIntestazioni("mrossi", "Bianchi", 10, 20, "2024-05-01", "2024-05-31",
                                                std::vector<int>(stati.begin(), stati.end()), 1, 50, "Verdi"));
    QCOMPARE(found.size(), std::size_t(2));
    QCOMPARE(found[0].Getguid(), std::string("o-5"));
    QCOMPARE(found[0].numero, 5);
    QCOMPARE(found[1].Getguid(), std::string("o-6"));

    const QDomElement selection =
        onlyChild(requestOf(m_server, "listaOrdiniIntestazione"), "listaOrdiniIntestazioneRequest");
    // endUser is sent third, although it is the last argument.
    QStringList expected = {"username", "cliente", "endUser", "numeroDa", "numeroA", "dataDa", "dataA"};
    // One stati element per state; none at all when the list is empty.
    for (int i = 0; i < stati.size(); ++i)
        expected << "stati";
    expected << "limiteDa" << "limiteA";
    QCOMPARE(childNames(selection), expected);
    QVERIFY(allUnqualified(selection));
    QStringList values;
    for (const QDomElement &c : xmlassert::children(selection))
        values << c.text();
    QStringList expectedValues = {"mrossi", "Bianchi", "Verdi", "10", "20", "2024-05-01", "2024-05-31"};
    for (int state : stati)
        expectedValues << QString::number(state);
    expectedValues << "1" << "50";
    QCOMPARE(values, expectedValues);
}

// The listing the order manager and the search for an order whose answer was lost both
// make: an order without a readable date is listed without it, never instead of the list.
void TestOrdiniWire::orderHeadersWithoutADate_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("zero date") << QByteArray("0000-00-00T00:00:00");
    QTest::newRow("text the reader refuses") << QByteArray("2012-6442450944");
}

void TestOrdiniWire::orderHeadersWithoutADate()
{
    QFETCH(QByteArray, data);

    // numero is built from the id after "o-", so "o-5" gives 5, which tells the orders apart in
    // the checks.
    const auto order = [](const QByteArray &id, const QByteArray &date, const QByteArray &modified) {
        return "<Ordini><id>" + id + "</id><data>" + date + "</data><numero>" + id.mid(2) + "</numero>"
               "<data_ultima_modifica>" + modified + "</data_ultima_modifica></Ordini>";
    };
    // o-6 carries the tested text as its modification date, o-7 as its order date.
    m_server.enqueueXml(response("listaOrdiniIntestazione",
                                 order("o-5", "2024-05-02T08:00:00Z", "2024-05-02T08:00:00Z")
                                     + order("o-6", "2024-05-03T08:00:00Z", data)
                                     + order("o-7", data, "2024-05-04T08:00:00Z")));
    Ordine query(nullptr);
    Owned<Ordine> found(query.listaIntestazioni("", "", 0, 0, "2024-05-01", "2024-05-31", {}, 0, 50, ""));
    QCOMPARE(found.size(), std::size_t(3));
    // 2024-05-03T08:00Z is 1714636800 + 86400 = 1714723200, and 2024-05-04 adds another 86400.
    const std::vector<std::pair<qint64, qint64>> dates = {
        {1714636800, 1714636800}, {1714723200, 0}, {0, 1714809600}};
    for (std::size_t i = 0; i < found.size(); ++i) {
        // numero 5, 6, 7 shows all three orders were read, in order.
        QCOMPARE(found[i].numero, int(5 + i));
        QCOMPARE(qint64(found[i].data), dates[i].first);
        QCOMPARE(qint64(found[i].data_ultima_modifica), dates[i].second);
    }

    // only the dates: a number that is no number still fails the call, naming its element
    m_server.enqueueXml(response("listaOrdiniIntestazione",
                                 order("o-5", data, data) + "<Ordini><id>o-6</id><numero>sette</numero></Ordini>"));
    // An exception of any other type is not caught here and fails the slot on its own.
    try {
        Owned<Ordine> refused(query.listaIntestazioni("", "", 0, 0, "2024-05-01", "2024-05-31", {}, 0, 50, ""));
        QFAIL("a malformed number was read");
    } catch (const Ordine::OrdineException &e) {
        QVERIFY2(QString::fromStdString(e.message).contains("'numero'"), e.message.c_str());
    }
}

void TestOrdiniWire::orderStates()
{
    Ordine ordine(nullptr);
    ordine.Setguid("o-3");
    // A known old value, so an update of the modification date can be detected.
    ordine.data_ultima_modifica = 1000;

    // false: the service refused, nothing changes
    m_server.enqueueXml(response("impostaStatoOrdine", "false"));
    QVERIFY(!ordine.impostaStato(static_cast<Ordini::StatoOrdine>(8)));
    QDomElement request = onlyChild(requestOf(m_server, "impostaStatoOrdine"), "impostaStatoOrdineRequest");
    QCOMPARE(childNames(request), QStringList({"IdOrdine", "Stato"}));
    QCOMPARE(text(request, "IdOrdine"), QStringLiteral("o-3"));
    QCOMPARE(text(request, "Stato"), QStringLiteral("8"));
    // On refusal, stato keeps its default of 1.
    QCOMPARE(ordine.stato, 1);
    QCOMPARE(ordine.data_ultima_modifica, time_t(1000));

    // The time is taken before the call; on success data_ultima_modifica is set from the clock, so
    // it is at least this value.
    const time_t before = std::time(nullptr);
    m_server.enqueueXml(response("impostaStatoOrdine", "true"));
    QVERIFY(ordine.impostaStato(static_cast<Ordini::StatoOrdine>(8)));
    QCOMPARE(ordine.stato, 8);
    QVERIFY(ordine.data_ultima_modifica >= before);

    // A nil entry is skipped, and children may come in any order. Of the two labels in the last
    // entry, only the first is kept.
    m_server.enqueueXml(response("listaStatiOrdine",
                                 "<statiOrdine><stato>1</stato><label>Nuovo</label></statiOrdine>"
                                 "<statiOrdine xsi:nil=\"true\"/>"
                                 "<statiOrdine><label>In attesa di pagamento</label><label>x</label><stato>8</stato></statiOrdine>"));
    const std::vector<Ordine::StatoOrdineLabel> labels = ordine.listaEtichetteStatiOrdine();
    // listaStatiOrdine takes no parameters, so the operation element has no children.
    const QDomElement empty = requestOf(m_server, "listaStatiOrdine");
    QVERIFY(!empty.isNull());
    QVERIFY(!empty.hasChildNodes());
    QCOMPARE(labels.size(), std::size_t(2));
    QCOMPARE(labels[0].stato, 1);
    QCOMPARE(labels[0].label, std::string("Nuovo"));
    QCOMPARE(labels[1].stato, 8);
    QCOMPARE(labels[1].label, std::string("In attesa di pagamento"));
}

void TestOrdiniWire::authenticationHeader_data()
{
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("operatorAuth");
    QTest::addColumn<bool>("sent");

    // The header is sent only when both user name and password are non-empty; isOperator follows
    // the third column.
    QTest::newRow("customer") << "negozio" << "pw" << false << true;
    QTest::newRow("operator") << "banco" << "pw2" << true << true;
    QTest::newRow("no password") << "negozio" << "" << false << false;
    QTest::newRow("no user name") << "" << "pw" << true << false;
}

void TestOrdiniWire::authenticationHeader()
{
    QFETCH(QString, username);
    QFETCH(QString, password);
    QFETCH(bool, operatorAuth);
    QFETCH(bool, sent);

    File file;
    // a call with credentials first: clearing them must not leave the header behind
    m_server.enqueueXml(response("modificaFile", "true"));
    QVERIFY(file.modifica());
    setOrdini(baseUrlOf(m_server), username.toStdString(), password.toStdString(), operatorAuth);
    m_server.enqueueXml(response("modificaFile", "true"));
    QVERIFY(file.modifica());

    // An empty placeholder; requestOf overwrites it through keep.
    xmlassert::Message message(QByteArray{});
    QVERIFY(!requestOf(m_server, "modificaFile", &message).isNull());
    if (!sent) {
        // Without credentials, the SOAP header is absent entirely, not merely empty.
        QVERIFY(message.header().isNull());
        return;
    }
    // Authentication is qualified by the orders namespace, while its three children are
    // unqualified.
    const QDomElement authentication = child(message.header(), ordiniUri, "Authentication");
    QVERIFY(!authentication.isNull());
    // Exactly one element is in the header.
    QCOMPARE(xmlassert::children(message.header()).size(), 1);
    QCOMPARE(childNames(authentication), QStringList({"isOperator", "username", "password"}));
    QVERIFY(allUnqualified(authentication));
    QCOMPARE(text(authentication, "isOperator"), operatorAuth ? QStringLiteral("true") : QStringLiteral("false"));
    QCOMPARE(text(authentication, "username"), username);
    QCOMPARE(text(authentication, "password"), password);
}

void TestOrdiniWire::endpoint_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QByteArray>("path");
    QTest::newRow("base ending in /") << "" << QByteArray("/ordini.php");
    QTest::newRow("base without /") << "ws" << QByteArray("/ws/ordini.php");
    QTest::newRow("folder ending in /") << "ws/" << QByteArray("/ws/ordini.php");
}

void TestOrdiniWire::endpoint()
{
    QFETCH(QString, suffix);
    QFETCH(QByteArray, path);

    // baseUrlOf ends in '/', as the first row checks, so the suffix is appended directly.
    std::string base = baseUrlOf(m_server) + suffix.toStdString();
    if (suffix.isEmpty())
        QVERIFY(base.back() == '/');
    else if (!suffix.endsWith('/'))
        QVERIFY(base.back() != '/');
    setOrdini(base);
    Ordine ordine(nullptr);
    m_server.enqueueXml(response("cancellaOrdine", "true"));
    QVERIFY(ordine.cancella());
    // "ws" gains a slash before ordini.php, and "ws/" gives the same path.
    QCOMPARE(m_server.lastRequest().path, path);

    // an empty base address keeps the address that the object built last
    setOrdini("");
    m_server.enqueueXml(response("cancellaOrdine", "true"));
    QVERIFY(ordine.cancella());
    QCOMPARE(m_server.lastRequest().path, path);
    // init emptied the server, so exactly the two deletes were recorded.
    QCOMPARE(m_server.requestCount(), 2);
}

void TestOrdiniWire::emptyIdIsAFailure()
{
    const std::string unknown = unknownError;

    File file;
    file.Setid("f-old");
    // An empty id in an insert answer is an error, not a success.
    m_server.enqueueXml(response("inserisciFile", ""));
    try {
        file.inserisci();
        QFAIL("an empty file id was accepted");
    } catch (const File::FileException &e) {
        // The exception has an empty code and the unknownError text as its message.
        QCOMPARE(e.code, std::string());
        QCOMPARE(e.message, unknown);
    }
    // The failed insert leaves the previous id in place.
    QCOMPARE(file.Getid(), std::string("f-old"));

    Ordine ordine(nullptr);
    OrdineRigaFile riga(&ordine);
    m_server.enqueueXml(response("inserisciRigaOrdine", ""));
    try {
        riga.inserisci();
        QFAIL("an empty row id was accepted");
    } catch (const OrdineRigaFile::OrdineRigaFileException &e) {
        QCOMPARE(e.code, std::string());
        QCOMPARE(e.message, unknown);
    }
    // The row keeps its empty guid.
    QCOMPARE(riga.Getguid(), std::string());

    ordine.Setguid("o-old");
    // For insertion, an answer without its child is an error too, unlike modificaOrdine.
    m_server.enqueueXml(answer("<ordini:inserisciOrdineResponse/>"));
    try {
        ordine.inserisci();
        QFAIL("an empty order id was accepted");
    } catch (const Ordine::OrdineException &e) {
        QCOMPARE(e.code, std::string());
        QCOMPARE(e.message, unknown);
    }
    // The order keeps o-old.
    QCOMPARE(ordine.Getguid(), std::string("o-old"));
}

// Builds main with a QCoreApplication, with no GUI, and runs every test slot.
QTEST_GUILESS_MAIN(TestOrdiniWire)
#include "tst_ordiniwire.moc"
