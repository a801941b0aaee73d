// The tables of sent orders and of their rows, and the details window of one sent order: what
// they show of the orders service's records, in which types and formats, and their removals
// against the laboratory simulator.

#include <QtTest>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTextDocument>
#include <QToolButton>

#include <memory>
#include <mutex>

#include "korvexglobals.h"
#include "labsimulator.h"
#include "modalanswerer.h"
#include "ordine.h"
#include "ordinedetails.h"
#include "ordinerigafile.h"
#include "ordinerigastampa.h"
#include "ordinetablemodel.h"
#include "ordini.h"
#include "righeordinetablemodel.h"
#include "utente.h"
#include "wssettingslock.h"

namespace {

// 2024-05-01T23:30:00Z: already 2 May east of Greenwich.
const time_t lateEvening = 1714606200;

std::unique_ptr<Ordine> order(int numero = 7, float totale = 12.5f)
{
    auto o = std::make_unique<Ordine>(nullptr);
    o->numero = numero;
    o->totale = totale;
    o->data = lateEvening;
    // One day after lateEvening, so the last-modification column is expected one calendar day
    // after the creation column (2 May and 3 May in datesInLocalTime).
    o->data_ultima_modifica = lateEvening + 86400;
    o->stato = 5;
    o->utente->username = "demo";
    return o;
}

// Saves a PNG of a window only when KORVEX_SCREENSHOT_DIR is set; with the variable unset or empty
// it does nothing, so the tests behave the same either way.
void screenshot(QWidget *window, const QString &name)
{
    const QString folder = qEnvironmentVariable("KORVEX_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    // Creates the folder and any missing parents first; the result of mkpath and of save is not
    // checked, so a failed screenshot never fails a test.
    QDir().mkpath(folder);
    window->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace

// Qt Test runs the slots in declaration order; each slot ending in _data supplies the rows for the
// slot of the same name, and init runs before every test function.
class TestOrdiniDetails : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void modelsUnderTester();
    void intestatario_data();
    void intestatario();
    void stateNames_data();
    void stateNames();
    void valuesKeepTheirTypes();
    void datesInLocalTime();
    void checkBoxes();
    void removeAllOfAnEmptyModel();
    void removeOrder_data();
    void removeOrder();

    void rowKinds_data();
    void rowKinds();
    void rowNumbers_data();
    void rowNumbers();
    void removeRow();

    void descriptionLines_data();
    void descriptionLines();
    void amountsAndState();
    void legendWithoutAState();
    void readOnlyTwice();
    void rowDoubleClicks_data();
    void rowDoubleClicks();
    void detailsActionWithoutClick();

private:
    // The demo customer's orders as the orders service lists them (owned by the caller).
    std::vector<Ordine *> listed();

    // Started once in initTestCase and kept for the whole run; tests that seed orders in it delete
    // them again, so each test starts with an empty service.
    std::unique_ptr<LabSimulator> sim;
};

void TestOrdiniDetails::initTestCase()
{
    Q_INIT_RESOURCE(application);
    // Far east of Greenwich, so that a date taken in UTC shows the wrong day.
    qputenv("TZ", "Pacific/Kiritimati");
    // The C library reads TZ only when tzset runs, so it must follow qputenv and come before any
    // date is converted.
    tzset();
    sim = std::make_unique<LabSimulator>();
    // A failure here ends the whole run and reports the simulator's own error text.
    QVERIFY2(sim->start(), qPrintable(sim->errorString()));
    // The settings below are written while holding korvexWsSettingsMutex, which stays locked until
    // the function returns; after this, Ordini calls go to the simulator with the demo
    // credentials.
    std::lock_guard<std::mutex> lock(korvexWsSettingsMutex());
    Ordini::WsEndpoint = sim->baseUrl().toStdString();
    Ordini::WsUsername = LabSimulator::DemoUser;
    Ordini::WsPassword = LabSimulator::DemoPassword;
    Ordini::WsOperatorAuth = false;
}

void TestOrdiniDetails::init()
{
    // Several tests set an Italian or English default locale, and one test fills the global status
    // map; both are reset here so those settings never carry into the next test.
    QLocale::setDefault(QLocale::c());
    // With the global map empty, the models and the window fall back to their own state names,
    // which the "default map" row and amountsAndState expect.
    KorvexGlobals::statusMap.clear();
    // Clears any false answer or fault a previous test injected into the simulator.
    QVERIFY(sim->resetKnobs());
}

void TestOrdiniDetails::cleanupTestCase()
{
    sim.reset();
}

std::vector<Ordine *> TestOrdiniDetails::listed()
{
    // The caller owns every returned pointer and must delete it, as removeOrder does.
    Ordine query(nullptr);
    return query.listaIntestazioni(LabSimulator::DemoUser, std::string(), 0, 0, std::string(), std::string(), {-1}, 0, 0,
                                   std::string());
}

// ---------------------------------------------------------------------------------------
// Sent orders table

void TestOrdiniDetails::modelsUnderTester()
{
    // The testers check the models' consistency at every change, so the calls below only need to
    // run: a reset with two orders, a checkbox toggle, removeAll, and another reset.
    auto a = order(1), b = order(2);
    b->utente->ragione_sociale = "Foto Rossi";
    OrdineTableModel orders;
    QAbstractItemModelTester ordersTester(&orders, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(orders.rowCount(), 0);
    QCOMPARE(orders.columnCount(), 8);
    QCOMPARE(orders.headerData(7, Qt::Horizontal).toString(), QStringLiteral("Totale \u20AC"));
    // Mixes an order that has a business name with one that has none.
    orders.SetVector({a.get(), b.get()});
    orders.selectionCheckboxEnabled(false);
    orders.removeAll();
    orders.SetVector({b.get()});

    // A file row next to a plain row, so the rows model is reset with rows of more than one kind.
    auto *file = new OrdineRigaFile(a.get());
    a->righe.push_back(file);
    a->righe.push_back(new OrdineRiga(a.get()));
    RigheOrdineTableModel rows;
    QAbstractItemModelTester rowsTester(&rows, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(rows.rowCount(), 0);
    QCOMPARE(rows.columnCount(), 5);
    rows.SetVector(a->righe);
    QCOMPARE(rows.rowCount(), 2);
    // Both models are flat tables: a valid index has no child rows and no child columns.
    QCOMPARE(rows.rowCount(rows.index(0, 0)), 0);
    QCOMPARE(orders.columnCount(orders.index(0, 0)), 0);
}

void TestOrdiniDetails::intestatario_data()
{
    // Column 3 shows the business name when it is not empty; otherwise it shows the first name, a
    // space and the last name.
    QTest::addColumn<QString>("ragioneSociale");
    QTest::addColumn<QString>("nome");
    QTest::addColumn<QString>("cognome");
    QTest::addColumn<QString>("shown");

    QTest::newRow("ragione sociale") << "Foto Rossi" << "Mario" << "Rossi" << "Foto Rossi";
    QTest::newRow("nome e cognome") << "" << "Mario" << "Rossi" << "Mario Rossi";
    // The names go through toStdString, which yields UTF-8, so the expected text matches only if
    // the model decodes the fields as UTF-8.
    QTest::newRow("accented") << "" << "Niccolò" << "Città" << "Niccolò Città";
    // With every name empty, the joining space is still there, so the cell holds a single space.
    QTest::newRow("nothing") << "" << "" << "" << " ";
}

void TestOrdiniDetails::intestatario()
{
    QFETCH(QString, ragioneSociale);
    QFETCH(QString, nome);
    QFETCH(QString, cognome);
    QFETCH(QString, shown);

    auto o = order();
    o->utente->ragione_sociale = ragioneSociale.toStdString();
    o->utente->nome = nome.toStdString();
    o->utente->cognome = cognome.toStdString();
    OrdineTableModel model;
    model.SetVector({o.get()});
    QCOMPARE(model.index(0, 3).data().toString(), shown);
}

void TestOrdiniDetails::stateNames_data()
{
    // An empty map keeps the model's own names; any other map is passed to setStatusMap.
    QTest::addColumn<QVariantMap>("map"); // empty: the model's own
    QTest::addColumn<int>("stato");
    QTest::addColumn<QString>("name");

    QTest::newRow("default map") << QVariantMap() << 8 << "In attesa di pagamento";
    QTest::newRow("missing number") << QVariantMap() << 12 << "";
    // Both names map to 7, and the expected result is the name that comes first in key order
    // ("Consegnato" before "Spedito").
    QTest::newRow("two names for one number") << QVariantMap{{"Spedito", 7}, {"Consegnato", 7}} << 7 << "Consegnato";
    // A map without 5 leaves state 5 with an empty name, so setStatusMap replaces the model's
    // defaults instead of adding to them.
    QTest::newRow("replaced, not merged") << QVariantMap{{"Pendente", 2}} << 5 << "";
    QTest::newRow("replaced map") << QVariantMap{{"Lavorazione", 5}} << 5 << "Lavorazione";
}

void TestOrdiniDetails::stateNames()
{
    QFETCH(QVariantMap, map);
    QFETCH(int, stato);
    QFETCH(QString, name);

    auto o = order();
    o->stato = stato;
    OrdineTableModel model;
    if (!map.isEmpty()) {
        // The QVariantMap from the test data becomes the QMap<QString,int> that setStatusMap
        // takes.
        QMap<QString, int> states;
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            states.insert(it.key(), it.value().toInt());
        model.setStatusMap(states);
    }
    model.SetVector({o.get()});
    QCOMPARE(model.index(0, 5).data().toString(), name);
}

void TestOrdiniDetails::valuesKeepTheirTypes()
{
    auto a = order(9, 12.345f), b = order(10, 1234.5f);
    OrdineTableModel model;
    model.SetVector({a.get(), b.get()});
    // Setting the locale after SetVector and then checking the types shows that the cells hold raw
    // values, not text formatted for a locale.
    QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy));
    QCOMPARE(model.index(0, 7).data().type(), QVariant::Double);
    // The total comes back rounded to two decimals: 12.345f gives 12.35, and 1234.5 keeps its
    // value.
    QCOMPARE(model.index(0, 7).data().toDouble(), 12.35);
    QCOMPARE(model.index(1, 7).data().toDouble(), 1234.5);
    QCOMPARE(model.index(0, 0).data().type(), QVariant::Int);
    QCOMPARE(model.index(0, 1).data().type(), QVariant::Date);
    QCOMPARE(model.index(0, 7).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
    QCOMPARE(model.index(0, 4).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignLeft | Qt::AlignVCenter));
    // A column past the last (8) or a row past the last (2) gives an invalid QVariant instead of
    // failing.
    QVERIFY(!model.index(0, 8).data().isValid());
    QVERIFY(!model.index(2, 0).data().isValid());
    // Vertical headers count from 1, so section 1 is labelled "2".
    QCOMPARE(model.headerData(1, Qt::Vertical).toString(), QStringLiteral("2"));
    QVERIFY(!model.headerData(8, Qt::Horizontal).isValid());
}

void TestOrdiniDetails::datesInLocalTime()
{
    auto o = order();
    OrdineTableModel model;
    model.SetVector({o.get()});
    // Under the Pacific/Kiritimati zone set in initTestCase, lateEvening falls on 2 May local
    // time, and the modification time one day later falls on 3 May.
    QCOMPARE(model.index(0, 1).data().toDate(), QDate(2024, 5, 2));
    QCOMPARE(model.index(0, 6).data().toDate(), QDate(2024, 5, 3));

    // 0 is an order without that date: an empty cell, not 1 January 1970
    o->data = 0;
    // The model is not reset after this change, yet the cells below see the new values, so it
    // reads the fields through the order pointer on each data() call.
    o->data_ultima_modifica = 0;
    QVERIFY(!model.index(0, 1).data().isValid());
    QVERIFY(!model.index(0, 6).data().isValid());
}

void TestOrdiniDetails::checkBoxes()
{
    auto a = order(1), b = order(2);
    OrdineTableModel model;
    model.SetVector({a.get(), b.get()});
    // Only column 0 carries the selection checkbox; setData on another column returns false and
    // checks nothing.
    QVERIFY(model.flags(model.index(0, 0)) & Qt::ItemIsUserCheckable);
    QVERIFY(model.setData(model.index(1, 0), Qt::Checked, Qt::CheckStateRole));
    // getCheckedIndexes reports row numbers, here only row 1.
    QCOMPARE(model.getCheckedIndexes(), QList<int>{1});
    QVERIFY(!model.setData(model.index(1, 2), Qt::Checked, Qt::CheckStateRole));

    // With the checkbox turned off, column 0 loses its check state, its checkable flag and its
    // ability to be set.
    model.selectionCheckboxEnabled(false);
    QVERIFY(!model.index(0, 0).data(Qt::CheckStateRole).isValid());
    QVERIFY(!model.setData(model.index(0, 0), Qt::Checked, Qt::CheckStateRole));
    QVERIFY(!(model.flags(model.index(0, 0)) & Qt::ItemIsUserCheckable));
}

void TestOrdiniDetails::removeAllOfAnEmptyModel()
{
    OrdineTableModel model;
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.removeAll();
    // Emptying a model that holds no orders emits no modelReset.
    QCOMPARE(reset.count(), 0);
}

void TestOrdiniDetails::removeOrder_data()
{
    // The knob chooses how the simulator answers cancellaOrdine: normally (""), with false
    // ("false"), or with a fault whose message is "Ordine in lavorazione" ("fault").
    QTest::addColumn<QString>("knob"); // "", "false", "fault"
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("removed");

    QTest::newRow("confirmed") << "" << 1 << true;
    QTest::newRow("the service says no") << "false" << 1 << false;
    QTest::newRow("a fault") << "fault" << 1 << false;
    // Asking for two rows at once removes nothing: no exception, no signals, and both orders stay
    // in the simulator.
    QTest::newRow("two rows at once") << "" << 2 << false;
}

void TestOrdiniDetails::removeOrder()
{
    QFETCH(QString, knob);
    QFETCH(int, count);
    QFETCH(bool, removed);

    // Distinct end-customer names let the test tell which order is left; the check below expects
    // the listing in seeding order, so row 0 is "Primo".
    const QString first = sim->seedOrder({{QStringLiteral("cliente_finale"), QStringLiteral("Primo")}});
    const QString second = sim->seedOrder({{QStringLiteral("cliente_finale"), QStringLiteral("Secondo")}});
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    std::vector<Ordine *> orders = listed();
    QCOMPARE(orders.size(), size_t(2));
    OrdineTableModel model;
    model.SetVector(orders);
    // The removal signals are expected once each only when the service confirms, and not at all
    // when it refuses or faults.
    QSignalSpy before(&model, &QAbstractItemModel::rowsAboutToBeRemoved);
    QSignalSpy after(&model, &QAbstractItemModel::rowsRemoved);
    if (knob == QLatin1String("false"))
        QVERIFY(sim->answerFalse(QStringLiteral("cancellaOrdine")));
    if (knob == QLatin1String("fault"))
        QVERIFY(sim->injectFault(QStringLiteral("cancellaOrdine"), QStringLiteral("Ordine in lavorazione")));

    // Starts false, so when removeRows throws, answer still matches the expected false.
    bool answer = false;
    bool threw = false;
    try {
        answer = model.removeRows(0, count);
    } catch (const Ordine::OrdineException &e) {
        threw = true;
        QCOMPARE(QString::fromStdString(e.message), QStringLiteral("Ordine in lavorazione"));
    }
    QCOMPARE(threw, knob == QLatin1String("fault"));
    QCOMPARE(answer, removed);
    QCOMPARE(model.rowCount(), removed ? 1 : 2);
    QCOMPARE(before.count(), removed ? 1 : 0);
    QCOMPARE(after.count(), removed ? 1 : 0);
    if (removed) {
        // rowsRemoved carries the parent, the first row and the last row; removing row 0 alone
        // gives 0 and 0.
        QCOMPARE(after.first().at(1).toInt(), 0);
        QCOMPARE(after.first().at(2).toInt(), 0);
        QCOMPARE(model.index(0, 4).data().toString(), QStringLiteral("Secondo"));
    }
    // The simulator's own count shows whether the service deleted the order, apart from what the
    // model reports.
    QCOMPARE(sim->counts().orders, removed ? 1 : 2);
    for (Ordine *o : orders)
        delete o;
    // "Secondo" is never removed and "Primo" remains unless the removal succeeded, so this leaves
    // the simulator empty in every row of the test.
    sim->deleteOrder(second);
    if (!removed)
        sim->deleteOrder(first);
}

// ---------------------------------------------------------------------------------------
// Rows table

void TestOrdiniDetails::rowKinds_data()
{
    // Kind 0 is a plain OrdineRiga, 1 an OrdineRigaFile and 2 an OrdineRigaStampa; column 1 shows
    // the kind's name.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("name");

    QTest::newRow("plain") << 0 << "Altro";
    QTest::newRow("file") << 1 << "File";
    QTest::newRow("print") << 2 << "Stampa";
}

void TestOrdiniDetails::rowKinds()
{
    QFETCH(int, kind);
    QFETCH(QString, name);

    auto o = order();
    OrdineRiga *riga = kind == 1 ? new OrdineRigaFile(o.get()) : kind == 2 ? new OrdineRigaStampa(o.get()) : new OrdineRiga(o.get());
    o->righe.push_back(riga);
    RigheOrdineTableModel model;
    model.SetVector(o->righe);
    QCOMPARE(model.index(0, 1).data().toString(), name);
    // tipoRiga maps a name back to its kind, and any unknown name gives 0, the same as a plain
    // row.
    QCOMPARE(model.tipoRiga(name), kind);
    QCOMPARE(model.tipoRiga(QStringLiteral("Sconosciuto")), 0);
}

void TestOrdiniDetails::rowNumbers_data()
{
    // Only the decimal separator depends on the locale: the price keeps four decimals, then a
    // space and the euro sign.
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("price");

    QTest::newRow("it_IT") << QLocale(QLocale::Italian, QLocale::Italy) << QStringLiteral("0,1500 \u20AC");
    QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates) << QStringLiteral("0.1500 \u20AC");
}

void TestOrdiniDetails::rowNumbers()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, price);

    // The default locale is set before the model is built, and the price text follows it.
    QLocale::setDefault(locale);
    auto o = order();
    auto *riga = new OrdineRiga(o.get());
    riga->prezzo = 0.15f;
    riga->quantita = 3;
    riga->codice_articolo = "ST10";
    riga->descrizione = "Stampa 10x15 lucida";
    o->righe.push_back(riga);
    RigheOrdineTableModel model;
    model.SetVector(o->righe);
    // 0.15f shows as "0,1500 €" in Italian and "0.1500 €" in US English.
    QCOMPARE(model.index(0, 4).data().toString(), price);
    QCOMPARE(model.index(0, 3).data().toString(), QStringLiteral("3"));
    QCOMPARE(model.index(0, 3).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
    QCOMPARE(model.index(0, 2).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignLeft | Qt::AlignVCenter));
    QCOMPARE(model.index(0, 2).data().toString(), QStringLiteral("Stampa 10x15 lucida"));
    // The rows table has five columns (0 to 4), so column 5 is invalid.
    QVERIFY(!model.index(0, 5).data().isValid());
}

void TestOrdiniDetails::removeRow()
{
    // Seeds an order with two rows, which init then loads from the service by id, rows included.
    const QString id = sim->seedOrder(
        {{QStringLiteral("rows"), QJsonArray{QJsonObject{{QStringLiteral("descrizione"), QStringLiteral("uno")}},
                                             QJsonObject{{QStringLiteral("descrizione"), QStringLiteral("due")}}}}});
    QVERIFY(!id.isEmpty());
    Ordine ordine(nullptr);
    QVERIFY(ordine.init(id.toStdString()));
    QCOMPARE(ordine.righe.size(), size_t(2));
    RigheOrdineTableModel model;
    model.SetVector(ordine.righe);
    QSignalSpy after(&model, &QAbstractItemModel::rowsRemoved);

    // A removal of more than one row is refused outright, as in the orders table.
    QVERIFY(!model.removeRows(0, 2));
    // The false answer covers only the next call: the removal of row 1 after it succeeds without a
    // knob reset.
    QVERIFY(sim->answerFalse(QStringLiteral("cancellaRigaOrdine")));
    QVERIFY(!model.removeRows(0, 1));
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(after.count(), 0);

    QVERIFY(model.removeRows(1, 1));
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(after.count(), 1);
    // Row 1 ("due") was removed, so the row left is "uno" and the simulator holds a single row.
    QCOMPARE(after.first().at(1).toInt(), 1);
    QCOMPARE(model.index(0, 2).data().toString(), QStringLiteral("uno"));
    QCOMPARE(sim->counts().rows, 1);
    sim->deleteOrder(id);
}

// ---------------------------------------------------------------------------------------
// Details window

void TestOrdiniDetails::descriptionLines_data()
{
    // The summary label joins its lines with "\r\n": the date line only when the order has a date,
    // the row count always, and the end-customer line only when that name is not empty.
    QTest::addColumn<QString>("clienteFinale");
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("withDate");
    QTest::addColumn<QStringList>("lines");

    // lateEvening is 23:30 UTC, and Kiritimati's fourteen-hour offset makes it 13:30 on 2 May,
    // written in Italian because of the default locale set below.
    QTest::newRow("no end customer, no rows") << "" << 0 << true << QStringList{"Del 2 maggio 2024 alle 13:30", "0 file inviati"};
    QTest::newRow("end customer and rows")
        << "Rossi" << 2 << true << QStringList{"Del 2 maggio 2024 alle 13:30", "2 file inviati", "Cliente Finale: Rossi"};
    QTest::newRow("without a date") << "Rossi" << 1 << false << QStringList{"1 file inviati", "Cliente Finale: Rossi"};
}

void TestOrdiniDetails::descriptionLines()
{
    QFETCH(QString, clienteFinale);
    QFETCH(int, rows);
    QFETCH(bool, withDate);
    QFETCH(QStringList, lines);

    QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy));
    auto o = order();
    if (!withDate)
        o->data = 0;
    o->cliente_finale = clienteFinale.toStdString();
    o->note = "Consegna entro venerdì";
    for (int i = 0; i < rows; ++i)
        o->righe.push_back(new OrdineRiga(o.get()));
    OrdineDetails details(o.get());
    // The title and heading use the order number, 7 from order().
    QCOMPARE(details.windowTitle(), QStringLiteral("Dettaglio ordine n° 7"));
    QCOMPARE(details.findChild<QLabel *>(QStringLiteral("labelTitle"))->text(), QStringLiteral("Ordine n° 7"));
    QCOMPARE(details.findChild<QLabel *>(QStringLiteral("labelTopDescriptionRiepilogo"))->text(), lines.join(QStringLiteral("\r\n")));
    QCOMPARE(details.findChild<QLineEdit *>(QStringLiteral("clienteFinale"))->text(), clienteFinale);
    QCOMPARE(details.findChild<QPlainTextEdit *>(QStringLiteral("note"))->toPlainText(), QStringLiteral("Consegna entro venerdì"));
    QCOMPARE(details.findChild<QTableView *>(QStringLiteral("tableViewRighe"))->model()->rowCount(), rows);
}

void TestOrdiniDetails::amountsAndState()
{
    // The window formats amounts with the default locale: 1234.5 becomes "1.234,50€", with a
    // thousands separator, two decimals and no space before the euro sign, unlike the row prices.
    QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy));
    auto o = order(7, 1234.5f);
    o->spedizione = 5.0f;
    o->stato = 8;
    OrdineDetails details(o.get());
    QCOMPARE(details.findChild<QLabel *>(QStringLiteral("labelTotale"))->text(), QStringLiteral("1.234,50\u20AC"));
    QCOMPARE(details.findChild<QLabel *>(QStringLiteral("labelTotale2"))->text(), QStringLiteral("1.234,50\u20AC"));
    QCOMPARE(details.findChild<QLabel *>(QStringLiteral("labelSpedizione"))->text(), QStringLiteral("5,00\u20AC"));
    QCOMPARE(details.findChild<QLabel *>(QStringLiteral("labelStato"))->text(), QStringLiteral("In attesa di pagamento"));

    // The window reads the global status map when setOrdine runs, so a changed map shows only
    // after that call.
    KorvexGlobals::statusMap = {{QStringLiteral("Da pagare"), 8}};
    details.setOrdine(o.get());
    QCOMPARE(details.findChild<QLabel *>(QStringLiteral("labelStato"))->text(), QStringLiteral("Da pagare"));
    // A state missing from the global map leaves the label empty.
    o->stato = 3;
    details.setOrdine(o.get());
    QCOMPARE(details.findChild<QLabel *>(QStringLiteral("labelStato"))->text(), QString());
}

void TestOrdiniDetails::legendWithoutAState()
{
    // The legend lists descriptions that the map does not fully name; the entry with no name shows
    // as a line that begins with the colon.
    KorvexGlobals::statusMap = {{QStringLiteral("Pendente"), 2}, {QStringLiteral("Ricevuto"), 3},
                                {QStringLiteral("In lavorazione"), 5}, {QStringLiteral("Evaso"), 7},
                                {QStringLiteral("In attesa di pagamento"), 8}};
    auto o = order();
    OrdineDetails details(o.get());
    auto *info = details.findChild<QToolButton *>(QStringLiteral("toolButtonOrderStatusInfo"));
    QTextDocument doc;
    // The tooltip is HTML; converting it to plain text lets the checks ignore markup.
    doc.setHtml(info->toolTip());
    const QString text = doc.toPlainText();
    QVERIFY2(text.contains(QStringLiteral("\n: L'ordine è in attesa di essere scaricato dagli operatori")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("Evaso: L'ordine è stato processato")));
    QVERIFY(text.contains(QStringLiteral("In attesa di pagamento: Ordine inviato e in attesa di pagamento")));
    // No "%" may remain, so every placeholder in the legend was filled.
    QVERIFY(!text.contains(QLatin1Char('%')));
    // A second setOrdine must give the same legend, not a repeated one.
    details.setOrdine(o.get());
    QTextDocument again;
    again.setHtml(info->toolTip());
    QCOMPARE(again.toPlainText(), text);
}

void TestOrdiniDetails::readOnlyTwice()
{
    auto o = order();
    OrdineDetails details(o.get());
    auto *cliente = details.findChild<QLineEdit *>(QStringLiteral("clienteFinale"));
    auto *note = details.findChild<QPlainTextEdit *>(QStringLiteral("note"));
    const QString clienteStyle = cliente->styleSheet(), noteStyle = note->styleSheet();
    // Calling setReadOnly(true) twice must add the grey background rule once, not twice.
    details.setReadOnly(true);
    details.setReadOnly(true);
    QCOMPARE(cliente->styleSheet().count(QStringLiteral("#clienteFinale { background-color: rgb(246,246,246); }")), 1);
    QCOMPARE(note->styleSheet().count(QStringLiteral("#note { background-color: rgb(246,246,246); }")), 1);
    QVERIFY(cliente->isReadOnly() && note->isReadOnly());
    // setReadOnly(false) restores each stylesheet exactly as it was and makes both fields editable
    // again.
    details.setReadOnly(false);
    QCOMPARE(cliente->styleSheet(), clienteStyle);
    QCOMPARE(note->styleSheet(), noteStyle);
    QVERIFY(!cliente->isReadOnly() && !note->isReadOnly());
}

void TestOrdiniDetails::rowDoubleClicks_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("button");
    // The class name of the modal window a double click opens; plain rows and right-button double
    // clicks open nothing.
    QTest::addColumn<QString>("opened"); // class of the window, empty: none

    QTest::newRow("file row") << 0 << int(Qt::LeftButton) << "RigheOrdineFileLocalDetails";
    QTest::newRow("print row") << 1 << int(Qt::LeftButton) << "RigheOrdineStampaLocalDetails";
    QTest::newRow("plain row") << 2 << int(Qt::LeftButton) << "";
    QTest::newRow("file row, right button") << 0 << int(Qt::RightButton) << "";
}

void TestOrdiniDetails::rowDoubleClicks()
{
    QFETCH(int, row);
    QFETCH(int, button);
    QFETCH(QString, opened);

    auto o = order();
    o->cliente_finale = "Studio Bianchi";
    o->note = "Stampe per la mostra";
    auto *file = new OrdineRigaFile(o.get());
    file->codice_articolo = "FILE";
    file->descrizione = "Invio file";
    file->file.nome_file = "catalogo.pdf";
    file->file.dimensione = 5000000;
    auto *print = new OrdineRigaStampa(o.get());
    print->codice_articolo = "ST10";
    print->descrizione = "Stampa 10x15 lucida";
    print->quantita = 4;
    print->prezzo = 0.15f;
    print->file.nome_file = "mare.jpg";
    o->righe = {file, print, new OrdineRiga(o.get())};
    OrdineDetails details(o.get());
    details.setReadOnly(true);
    // The window must be shown and exposed so that visualRect gives real coordinates and the mouse
    // events reach the viewport.
    details.show();
    QVERIFY(QTest::qWaitForWindowExposed(&details));
    // Each modal window that appears goes to the callback, which records its class, may save a
    // screenshot, and rejects it so the test can go on.
    ModalAnswerer answerer;
    QString seen;
    answerer.answerWith([&](QWidget *box) {
        seen = QString::fromLatin1(box->metaObject()->className());
        screenshot(box, QStringLiteral("riga-") + seen);
        static_cast<QDialog *>(box)->reject();
    });
    auto *table = details.findChild<QTableView *>(QStringLiteral("tableViewRighe"));
    const QRect cell = table->visualRect(table->model()->index(row, 0));
    // A left click selects the row first; the double click with the chosen button follows on the
    // same cell.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(table->viewport(), Qt::MouseButton(button), {}, cell.center());
    if (opened.isEmpty())
        QTest::qWait(150); // nothing opens
    else
        QVERIFY(answerer.waitForCount(1));
    QCOMPARE(seen, opened);
    QCOMPARE(answerer.count(), opened.isEmpty() ? 0 : 1);
    // Only the left double click on the file row saves the screenshot of the whole window, so it
    // is taken once per run.
    if (row == 0 && button == Qt::LeftButton)
        screenshot(&details, QStringLiteral("ordinedetails-righe"));
}

void TestOrdiniDetails::detailsActionWithoutClick()
{
    auto o = order();
    o->righe.push_back(new OrdineRigaFile(o.get()));
    OrdineDetails details(o.get());
    details.show();
    auto *table = details.findChild<QTableView *>(QStringLiteral("tableViewRighe"));
    // The row becomes current from code, without any click, before the action is triggered.
    table->setCurrentIndex(table->model()->index(0, 0));
    ModalAnswerer answerer;
    QString seen;
    answerer.answerWith([&](QWidget *box) {
        seen = QString::fromLatin1(box->metaObject()->className());
        static_cast<QDialog *>(box)->reject();
    });
    // actionDettagli is among the table's actions, and triggering it opens the details window of
    // the current row.
    QVERIFY(table->actions().contains(details.findChild<QAction *>(QStringLiteral("actionDettagli"))));
    details.findChild<QAction *>(QStringLiteral("actionDettagli"))->trigger();
    // QTRY_COMPARE polls until the answerer has seen the window or the timeout runs out.
    QTRY_COMPARE(answerer.count(), 1);
    QCOMPARE(seen, QStringLiteral("RigheOrdineFileLocalDetails"));
}

// Builds the application object that the widget tests need and runs every slot in declaration
// order.
QTEST_MAIN(TestOrdiniDetails)
#include "tst_ordinidetails.moc"
