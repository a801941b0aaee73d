// The order file text: its layout, exact round trip, lenient reading of hand-edited files
// and the refusal of damaged ones.

#include <QLocale>
#include <QTest>
#include <QXmlStreamReader>

#include "korvex2exception.h"
#include "orderfixture.h"
#include "ordinefile.h"
#include "ordinilocal.h"

// Tests that drive OrdiniLocal::ToXML and FromXML against literal XML text, so each case pins down
// either the exact written layout or how a given input text is read back.
class TestOrderFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void writesTheDocumentLayout();
    void roundTripKeepsEveryField();
    void insertionMarkKeepsWhatWasSent();
    void refusedInsertionKeptBesideItsMark();
    void numbersRoundTripExactly_data();
    void numbersRoundTripExactly();
    void readsHandEditedFiles_data();
    void readsHandEditedFiles();
    void damagedTextIsReported_data();
    void damagedTextIsReported();
};

namespace {

// Builds a fresh OrdiniLocal only to call FromXML; a malformed text makes FromXML throw
// Korvex2Exception, as damagedTextIsReported relies on, so callers that expect success let that
// escape as a test failure.
OrdiniLocal::OrdineLocal parse(const QString &xml)
{
    OrdiniLocal store;
    return store.FromXML(xml);
}

// The body goes between the root tags as given, with no indentation; for example "<Note>n</Note>"
// becomes "<?xml version=\"1.0\"?>\n<Ordine>\n<Note>n</Note></Ordine>\n", which is the loose shape
// a hand-edited file might have.
QString orderDocument(const QString &body)
{
    return QStringLiteral("<?xml version=\"1.0\"?>\n<Ordine>\n") + body + QStringLiteral("</Ordine>\n");
}

} // namespace

// The default locale is process-wide, so every later case writes and reads numbers under Italian
// rules, where the decimal separator is a comma.
void TestOrderFile::initTestCase()
{
    // Numbers must not follow the user's locale: a decimal comma would not read back.
    QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy));
}

// One order with a single file row and a single print row is compared character for character, so
// any change of element order, indentation, CDATA use or number form breaks it.
void TestOrderFile::writesTheDocumentLayout()
{
    OrdiniLocal store;
    OrdiniLocal::OrdineLocal o;
    // initOrdineLocal supplies the defaults that the expected text shows for fields not set here,
    // such as Priorita -1 and Inviato 0.
    store.initOrdineLocal(o);
    o.Uuid = QStringLiteral("{00000000-0000-4000-8000-000000000001}");
    o.Attivo = true;
    o.Utente = 5;
    // The 678 milliseconds do not appear in the expected <Data> text, which stops at whole
    // seconds.
    o.Data = QDateTime(QDate(2023, 1, 2), QTime(3, 4, 5, 678));
    o.DataUltimaModifica = QDateTime();
    // A note containing "]]>" cannot sit in one CDATA section, so the expected text closes the
    // section after "]]" and opens a new one for ">b".
    o.Note = QStringLiteral("a]]>b");
    o.Spedizione = 12.5;
    OrdiniLocal::OrdineRigaFileLocal f;
    f.Codice = QStringLiteral("F");
    // The ampersand is written raw, because inside CDATA no escaping applies.
    f.FilePath = QStringLiteral("/a & b");
    // 5000000000 is larger than 2^32 (4294967296), so the size has to be stored and written as a
    // 64-bit number to come out unchanged.
    f.FileSize = 5000000000LL;
    o.righeFile.append(f);
    OrdiniLocal::OrdineRigaStampaLocal s;
    store.initOrdineRigaStampaLocal(s);
    s.Prezzo = 0.1;
    s.IdStampa = 3;
    s.Transformation.Type = 2;
    // The crop rectangle is written as x|y|width|height, giving "10.5|0|300|400.25" here.
    s.Transformation.CropRect = QRectF(10.5, 0, 300, 400.25);
    o.righeStampa.append(s);

    const QString expected = QStringLiteral(
        "<?xml version=\"1.0\"?>\n"
        "<Ordine>\n"
        "    <Uuid>{00000000-0000-4000-8000-000000000001}</Uuid>\n"
        "    <Attivo>1</Attivo>\n"
        "    <Utente>5</Utente>\n"
        "    <WsId><![CDATA[]]></WsId>\n"
        "    <Data><![CDATA[2023-01-02T03:04:05]]></Data>\n"
        "    <DataUltimaModifica><![CDATA[]]></DataUltimaModifica>\n"
        "    <Inviato>0</Inviato>\n"
        "    <Note><![CDATA[a]]]]><![CDATA[>b]]></Note>\n"
        "    <ClienteFinale><![CDATA[]]></ClienteFinale>\n"
        "    <Priorita>-1</Priorita>\n"
        "    <Spedizione>12.5</Spedizione>\n"
        "    <Righe>\n"
        "        <Riga TipoRiga=\"1\">\n"
        "            <WsFileId><![CDATA[]]></WsFileId>\n"
        "            <Codice><![CDATA[F]]></Codice>\n"
        "            <Descrizione><![CDATA[]]></Descrizione>\n"
        "            <FilePath><![CDATA[/a & b]]></FilePath>\n"
        "            <FileSize>5000000000</FileSize>\n"
        "            <Inviata>0</Inviata>\n"
        "        </Riga>\n"
        "        <Riga TipoRiga=\"2\">\n"
        "            <WsFileId><![CDATA[]]></WsFileId>\n"
        "            <Codice><![CDATA[]]></Codice>\n"
        "            <Descrizione><![CDATA[]]></Descrizione>\n"
        "            <Prezzo>0.1</Prezzo>\n"
        "            <FilePath><![CDATA[]]></FilePath>\n"
        "            <FileSize>0</FileSize>\n"
        "            <Inviata>0</Inviata>\n"
        "            <IdStampa>3</IdStampa>\n"
        "            <Transformation>\n"
        "                <Type>2</Type>\n"
        "                <CropRect>10.5|0|300|400.25</CropRect>\n"
        "            </Transformation>\n"
        "            <FormatoDesc><![CDATA[]]></FormatoDesc>\n"
        "            <CartaDesc><![CDATA[]]></CartaDesc>\n"
        "            <Qta>1</Qta>\n"
        "        </Riga>\n"
        "    </Righe>\n"
        "</Ordine>\n");
    // In the expected text, file rows (TipoRiga 1) come before print rows (TipoRiga 2). Fields the
    // print row did not set show initOrdineRigaStampaLocal's defaults, such as Qta 1.
    QCOMPARE(store.ToXML(o), expected);

    OrdiniLocal::OrdineLocal empty;
    store.initOrdineLocal(empty);
    // An order with no rows writes an empty <Righe/> element right before the closing root tag.
    QVERIFY(store.ToXML(empty).contains(QLatin1String("\n    <Righe/>\n</Ordine>\n")));
    // Reading that empty element back must give no rows of either kind.
    const OrdiniLocal::OrdineLocal back = parse(store.ToXML(empty));
    QVERIFY(back.righeFile.isEmpty());
    QVERIFY(back.righeStampa.isEmpty());
}

// orderfixture::differences returns text describing the fields that differ, and a non-empty result
// becomes the failure message.
void TestOrderFile::roundTripKeepsEveryField()
{
    OrdiniLocal store;
    const OrdiniLocal::OrdineLocal original = orderfixture::fullOrder();
    const OrdiniLocal::OrdineLocal back = store.FromXML(store.ToXML(original));
    const QString diff = orderfixture::differences(original, back);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));

    // A null date-time stays null; milliseconds are not kept.
    OrdiniLocal::OrdineLocal timed = original;
    timed.Data = QDateTime();
    // 07:08:09.999 reads back as 07:08:09, so the fraction is dropped, not rounded up to the next
    // second.
    timed.DataUltimaModifica = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 999));
    const OrdiniLocal::OrdineLocal timedBack = store.FromXML(store.ToXML(timed));
    QVERIFY(timedBack.Data.isNull());
    QCOMPARE(timedBack.DataUltimaModifica, QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)));

    // Carriage returns, alone or before a line feed, in plain and in CDATA texts: a reader
    // turns a written CR into a line feed unless it goes out as a reference.
    OrdiniLocal::OrdineLocal returns = original;
    // Uuid is written as plain element text, not CDATA, so this exercises a carriage return in
    // plain text.
    returns.Uuid = QStringLiteral("{0f8fad5b}\r");
    returns.Note = QStringLiteral("prima riga\r\nseconda\rterza\r\r");
    returns.ClienteFinale = QStringLiteral("\r");
    // This path mixes CR LF with "]]>", so the CDATA has to be split and the carriage return kept
    // in the same text.
    returns.righeFile[0].FilePath = QStringLiteral("C:/Foto\r\n]]>x.zip");
    returns.righeStampa[0].Descrizione = QStringLiteral("\r\n10x15");
    const QString returnsDiff = orderfixture::differences(returns, store.FromXML(store.ToXML(returns)));
    QVERIFY2(returnsDiff.isEmpty(), qPrintable(returnsDiff));

    // When the laboratory received the order, once it has: written only then.
    QVERIFY(!store.ToXML(original).contains(QStringLiteral("InviatoIl")));
    OrdiniLocal::OrdineLocal received = original;
    // InviatoIl is written only when it is set, so this value must survive its own round trip.
    received.InviatoIl = QDateTime(QDate(2024, 3, 1), QTime(19, 50, 7));
    QCOMPARE(store.FromXML(store.ToXML(received)).InviatoIl, received.InviatoIl);
}

// The mark of an insertion keeps what its order record sent, as sent: texts the service might
// give back otherwise (accents, markup, returns) read back the same. A mark written before
// it was kept reads as one without it.
void TestOrderFile::insertionMarkKeepsWhatWasSent()
{
    // The fixture order is reused so that all the ordinary fields are checked alongside the
    // insertion mark by the same differences call.
    OrdiniLocal store;
    OrdiniLocal::OrdineLocal marked = orderfixture::fullOrder();
    marked.InserimentoIniziato = QDateTime(QDate(2026, 12, 9), QTime(10, 11, 12));
    marked.InserimentoFileIds = QStringList{QStringLiteral("file-1"), QStringLiteral("stampa-9")};
    marked.InserimentoRegistro = QStringLiteral("{5f0c2a4e-93b1-4d7a-8e62-1c9b0d3f7a15}");
    marked.InserimentoInvio.Presente = true;
    // The text sent holds quotes, markup characters, "]]>", CR LF and a trailing CR, which
    // together cover each escaping path.
    marked.InserimentoInvio.Note = QStringLiteral("già \"così\" <&> ]]> fine\r\nriga\r");
    // A null ClienteFinale reads back comparing equal to an empty QString.
    marked.InserimentoInvio.ClienteFinale = QString();
    marked.InserimentoInvio.Data = QDateTime(QDate(2026, 12, 8), QTime(23, 59, 58));
    // There are two sent rows, and the second name holds quotes, angle brackets, a tab, an accent
    // and CR LF.
    marked.InserimentoInvio.Righe = {{QStringLiteral("file-1"), QStringLiteral("archivio & co.zip"), 1},
                                     {QStringLiteral("stampa-9"), QStringLiteral("\"IMG\" <1>\tà\r\n.JPG"), 12}};
    const OrdiniLocal::OrdineLocal back = store.FromXML(store.ToXML(marked));
    const QString diff = orderfixture::differences(marked, back);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
    QCOMPARE(back.InserimentoIniziato, marked.InserimentoIniziato);
    QCOMPARE(back.InserimentoFileIds, marked.InserimentoFileIds);
    QCOMPARE(back.InserimentoRegistro, marked.InserimentoRegistro);
    QVERIFY(back.InserimentoInvio.Presente);
    QCOMPARE(back.InserimentoInvio.Note, marked.InserimentoInvio.Note);
    QCOMPARE(back.InserimentoInvio.ClienteFinale, QString());
    QCOMPARE(back.InserimentoInvio.Data, marked.InserimentoInvio.Data);
    QCOMPARE(back.InserimentoInvio.Righe.size(), 2);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(back.InserimentoInvio.Righe.at(i).WsFileId, marked.InserimentoInvio.Righe.at(i).WsFileId);
        QCOMPARE(back.InserimentoInvio.Righe.at(i).Nome, marked.InserimentoInvio.Righe.at(i).Nome);
        QCOMPARE(back.InserimentoInvio.Righe.at(i).Qta, marked.InserimentoInvio.Righe.at(i).Qta);
    }
    // What was sent does not leak into the order's own note and end customer.
    QCOMPARE(back.Note, marked.Note);
    QCOMPARE(back.ClienteFinale, marked.ClienteFinale);

    // This is an older file with plain-text fields, two repeated InserimentoFileId elements
    // collected into one list, and no record of what was sent.
    const OrdiniLocal::OrdineLocal older = parse(orderDocument(
        QStringLiteral("<Note>n</Note><InserimentoIniziato>2026-12-09T10:11:12</InserimentoIniziato>"
                       "<InserimentoFileId>F1</InserimentoFileId><InserimentoFileId>F2</InserimentoFileId>")));
    QVERIFY(!older.InserimentoIniziato.isNull());
    QCOMPARE(older.InserimentoFileIds, (QStringList{"F1", "F2"}));
    // With no sent record in the file, Presente stays false and the sent rows, date and
    // InserimentoRegistro stay empty.
    QVERIFY(!older.InserimentoInvio.Presente);
    QVERIFY(older.InserimentoInvio.Righe.isEmpty());
    QVERIFY(!older.InserimentoInvio.Data.isValid());
    QVERIFY(older.InserimentoRegistro.isEmpty());
    // Since nothing was sent, writing this order again must not invent an InserimentoNote element.
    QVERIFY(!store.ToXML(older).contains(QStringLiteral("InserimentoNote")));
}

// An insertion the laboratory answered with an error says so beside its mark, and only there: a
// mark of a file written before that was kept keeps its meaning (an answer that may have been
// lost), and an order without a mark carries no refusal.
void TestOrderFile::refusedInsertionKeptBesideItsMark()
{
    OrdiniLocal store;
    OrdiniLocal::OrdineLocal refused = orderfixture::fullOrder();
    refused.InserimentoIniziato = QDateTime(QDate(2026, 12, 9), QTime(10, 11, 12));
    refused.InserimentoFileIds = QStringList{QStringLiteral("file-1")};
    refused.InserimentoInvio.Presente = true;
    refused.InserimentoInvio.Note = QStringLiteral("n");
    refused.InserimentoInvio.Rifiutato = true;
    const OrdiniLocal::OrdineLocal back = parse(store.ToXML(refused));
    // Rifiutato is set and the mark is present, so after the round trip the refusal shows through
    // OrdineFile::insertionRefused.
    QVERIFY(OrdineFile::insertionRefused(back));
    QCOMPARE(back.InserimentoIniziato, refused.InserimentoIniziato);
    QCOMPARE(back.InserimentoFileIds, refused.InserimentoFileIds);
    QCOMPARE(back.InserimentoInvio.Note, refused.InserimentoInvio.Note);

    // This file has a sent note but no refusal element, so Presente becomes true while
    // insertionRefused stays false.
    const OrdiniLocal::OrdineLocal older = parse(orderDocument(
        QStringLiteral("<InserimentoIniziato>2026-12-09T10:11:12</InserimentoIniziato>"
                       "<InserimentoFileId>F1</InserimentoFileId><InserimentoNote>n</InserimentoNote>")));
    QVERIFY(!older.InserimentoIniziato.isNull());
    QVERIFY(older.InserimentoInvio.Presente);
    QVERIFY(!OrdineFile::insertionRefused(older));

    // The copy still has Rifiutato set, yet without InserimentoIniziato the refusal is neither
    // written nor reported.
    OrdiniLocal::OrdineLocal unmarked = refused;
    unmarked.InserimentoIniziato = QDateTime();
    QVERIFY(!store.ToXML(unmarked).contains(QStringLiteral("InserimentoRifiutato")));
    QVERIFY(!OrdineFile::insertionRefused(unmarked));
}

// Each value is paired with its expected written text. The texts are the shortest ones that read
// back the same number, using a point and never a comma, and the exponent form has at least two
// digits, for example 1e-07 and 5e+09.
void TestOrderFile::numbersRoundTripExactly_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("written");
    QTest::newRow("12.5") << 12.5 << "12.5";
    QTest::newRow("0.1") << 0.1 << "0.1";
    QTest::newRow("1234567.8") << 1234567.8 << "1234567.8";
    // 1/3 needs sixteen significant digits to read back as the same double.
    QTest::newRow("one third") << 1.0 / 3.0 << "0.3333333333333333";
    QTest::newRow("tiny") << 1e-7 << "1e-07";
    QTest::newRow("large") << 5e9 << "5e+09";
    QTest::newRow("negative") << -2.75 << "-2.75";
    QTest::newRow("zero") << 0.0 << "0";
}

// The same value goes into the order total, a row price and all four crop rectangle parts, so one
// formatting routine is checked in three places.
void TestOrderFile::numbersRoundTripExactly()
{
    QFETCH(double, value);
    QFETCH(QString, written);
    OrdiniLocal store;
    OrdiniLocal::OrdineLocal o;
    store.initOrdineLocal(o);
    o.Spedizione = value;
    OrdiniLocal::OrdineRigaStampaLocal s;
    store.initOrdineRigaStampaLocal(s);
    s.Prezzo = value;
    s.Transformation.CropRect = QRectF(value, value, value, value);
    o.righeStampa.append(s);

    const QString xml = store.ToXML(o);
    QVERIFY2(xml.contains(QStringLiteral("<Spedizione>%1</Spedizione>").arg(written)), qPrintable(xml));
    QVERIFY(xml.contains(QStringLiteral("<Prezzo>%1</Prezzo>").arg(written)));
    // The %1 is repeated four times because every crop part holds the same value.
    QVERIFY(xml.contains(QStringLiteral("<CropRect>%1|%1|%1|%1</CropRect>").arg(written)));

    const OrdiniLocal::OrdineLocal back = store.FromXML(xml);
    QCOMPARE(back.Spedizione, value);
    // value(0) returns a default row if the row is missing, so a lost row fails the comparison
    // instead of crashing the test.
    QCOMPARE(back.righeStampa.value(0).Prezzo, value);
    const QRectF rect = back.righeStampa.value(0).Transformation.CropRect;
    QCOMPARE(rect.x(), value);
    QCOMPARE(rect.height(), value);
}

// Each row lists the input text and what must be read from it: Attivo, the number of file rows,
// the number of print rows, the note, and the crop rectangle of the last print row.
void TestOrderFile::readsHandEditedFiles_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<bool>("attivo");
    QTest::addColumn<int>("fileRows");
    QTest::addColumn<int>("printRows");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QRectF>("cropRect");

    const QString printRow = QStringLiteral(
        "<Riga TipoRiga=\"2\"><Transformation><Type>2</Type><CropRect>%1</CropRect></Transformation></Riga>");

    // Attivo 2 reads as true, while the non-numeric "yes" below reads as false.
    QTest::newRow("Attivo 2 reads true") << orderDocument(QStringLiteral("<Attivo>2</Attivo>")) << true << 0 << 0
                                         << QString() << QRectF();
    QTest::newRow("Attivo yes reads false")
        << orderDocument(QStringLiteral("<Attivo>yes</Attivo>")) << false << 0 << 0 << QString() << QRectF();
    // Only TipoRiga 1 and 2 make rows. The empty <Riga TipoRiga="1"/> still counts as a file row,
    // so this case gives one row of each kind.
    QTest::newRow("rows of kind 3 or without kind are dropped")
        << orderDocument(QStringLiteral("<Righe><Riga TipoRiga=\"3\"><Codice>in riga</Codice></Riga>"
                                        "<Riga><Codice>x</Codice></Riga><Riga TipoRiga=\"1\"/>%1</Righe>")
                             .arg(printRow.arg(QStringLiteral("1|2|3|4"))))
        << false << 1 << 1 << QString() << QRectF(1, 2, 3, 4);
    // Rows and fields are picked up wherever they sit inside Ordine, even outside Righe and inside
    // the unknown element Altro.
    QTest::newRow("rows and fields at any depth and order")
        << orderDocument(QStringLiteral("<Riga TipoRiga=\"2\"/><Altro><Note>n</Note><Attivo>1</Attivo>"
                                        "<Riga TipoRiga=\"1\"></Riga></Altro>"))
        << true << 1 << 1 << QStringLiteral("n") << QRectF();
    QTest::newRow("a field given twice: the last counts")
        << orderDocument(QStringLiteral("<Note>uno</Note><Note>due</Note>")) << false << 0 << 0
        << QStringLiteral("due") << QRectF();
    // Two CDATA sections and the plain text with an entity are joined into one value, "a]]>b & c".
    QTest::newRow("split CDATA and plain text read whole")
        << orderDocument(QStringLiteral("<Note><![CDATA[a]]]]><![CDATA[>b]]> &amp; c</Note>")) << false << 0 << 0
        << QStringLiteral("a]]>b & c") << QRectF();
    // A rectangle with three parts instead of four is read as QRectF(0, 0, 0, 0); it is not filled
    // in partly.
    QTest::newRow("three-part crop rectangle is empty")
        << orderDocument(QStringLiteral("<Righe>%1</Righe>").arg(printRow.arg(QStringLiteral("10.7|20.2|300"))))
        << false << 0 << 1 << QString() << QRectF(0, 0, 0, 0);
    QTest::newRow("crop rectangle keeps fractions")
        << orderDocument(QStringLiteral("<Righe>%1</Righe>").arg(printRow.arg(QStringLiteral("10.7|20.2|300|400.9"))))
        << false << 0 << 1 << QString() << QRectF(10.7, 20.2, 300, 400.9);
    // Without an Ordine root, the Attivo inside Altro is ignored, unlike the Altro nested inside
    // Ordine above, and every field keeps its default.
    QTest::newRow("no Ordine element: defaults")
        << QStringLiteral("<?xml version=\"1.0\"?><Altro><Attivo>1</Attivo></Altro>") << false << 0 << 0 << QString()
        << QRectF();
}

void TestOrderFile::readsHandEditedFiles()
{
    QFETCH(QString, xml);
    QFETCH(bool, attivo);
    QFETCH(int, fileRows);
    QFETCH(int, printRows);
    QFETCH(QString, note);
    QFETCH(QRectF, cropRect);

    const OrdiniLocal::OrdineLocal o = parse(xml);
    QCOMPARE(o.Attivo, attivo);
    QCOMPARE(o.righeFile.size(), fileRows);
    QCOMPARE(o.righeStampa.size(), printRows);
    QCOMPARE(o.Note, note);
    // Priorita appears in none of the inputs, so each case checks that its default of -1 survives
    // reading.
    QCOMPARE(o.Priorita, -1);
    // The rectangle is checked only when a print row exists, and only on the last print row.
    if (printRows > 0) {
        const QRectF r = o.righeStampa.constLast().Transformation.CropRect;
        QCOMPARE(r.x(), cropRect.x());
        QCOMPARE(r.y(), cropRect.y());
        QCOMPARE(r.width(), cropRect.width());
        QCOMPARE(r.height(), cropRect.height());
    }
}

// Each row holds a text that QXmlStreamReader itself rejects. Most are cut from a full written
// order, so the damage lies at a realistic point.
void TestOrderFile::damagedTextIsReported_data()
{
    QTest::addColumn<QString>("xml");

    OrdiniLocal store;
    const QString whole = store.ToXML(orderfixture::fullOrder());
    // The first <Prezzo> is inside the first print row, since file rows carry no price, so cutting
    // there stops partway through a row.
    const int insideFirstPrintRow = whole.indexOf(QLatin1String("<Prezzo>"));
    QVERIFY(insideFirstPrintRow > 0);

    QTest::newRow("empty file") << QString();
    // Keeping everything up to and including the first line feed leaves only the XML declaration.
    QTest::newRow("cut after the declaration") << whole.left(whole.indexOf(QLatin1Char('\n')) + 1);
    QTest::newRow("cut inside a print row") << whole.left(insideFirstPrintRow);
    QTest::newRow("cut before the closing tag") << whole.left(whole.lastIndexOf(QLatin1String("</Ordine>")));
    // The file ends with "</Ordine>\n", ten characters, so dropping the last four leaves the
    // document ending in "</Ordi".
    QTest::newRow("cut inside the closing tag") << whole.left(whole.size() - 4);
    QTest::newRow("half of it") << whole.left(whole.size() / 2);
    QTest::newRow("mismatched tag") << orderDocument(QStringLiteral("<Note>x</Nota>"));
    // A complete document followed by a second root element is also refused.
    QTest::newRow("text after the root") << whole + QStringLiteral("<Ordine/>");
    QTest::newRow("not XML") << QStringLiteral("PK\x03\x04 not an order file");
}

// First a reference reader confirms that the text is really malformed. Then FromXML must throw
// rather than return a partial order, with an empty code and the reader's own error string as its
// message.
void TestOrderFile::damagedTextIsReported()
{
    QFETCH(QString, xml);

    QXmlStreamReader reference(xml);
    while (!reference.atEnd())
        reference.readNext();
    QVERIFY(reference.hasError());

    OrdiniLocal store;
    try {
        store.FromXML(xml);
        // Reaching this line means FromXML accepted damaged text, so the test fails here.
        QFAIL("a damaged order was returned");
    } catch (const Korvex2Exception &e) {
        QVERIFY(e.code.empty());
        QCOMPARE(QString::fromStdString(e.message), reference.errorString());
    }
}

// The test runs with a QCoreApplication only, since no widgets are involved.
QTEST_GUILESS_MAIN(TestOrderFile)
#include "tst_orderfile.moc"
