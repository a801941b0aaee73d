/*
 * Reads the local print catalogue (the stampe, formati and carte tables of an SQLite file) into
 * the order structures, and gives those structures their empty starting values. Each OrdiniLocal
 * picks its connection once, at construction, through initDb. On the application's thread it
 * shares KorvexGlobals::db, opening the default connection when that handle is unusable. Any other
 * thread gets a named connection of its own, kept in thread storage and removed when the thread
 * ends. Every query method first calls revalidateDb, then throws a Korvex2Exception with an empty
 * code on an id below 1 or a failed query; a lookup that matches no row returns the initialised
 * empty value instead.
 */
#include "ordinilocal.h"

#include <QCoreApplication>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QThreadStorage>
#include <QVariant>

#include "korvex2exception.h"
#include "korvexglobals.h"

namespace {

void throwEmptyCode(const QString &message)
{
    // The exception carries no code, only the message, converted to UTF-8.
    throw Korvex2Exception(std::string(), message.toUtf8().toStdString());
}

bool usable(const QSqlDatabase &database)
{
    // A handle counts as usable only when it is open and its last open attempt left no error.
    return database.isOpen() && !database.isOpenError();
}

// Numbering starts at 1 and only ever grows, so no two connections share a name, even after a
// finished thread's connection has been removed.
QAtomicInt nextConnectionNumber(1);

// A connection may only be used by the thread that made it. The shared connection belongs
// to the application's thread (the GUI thread); any other thread, such as the upload
// worker's, reads the catalogue through a connection of its own, closed and removed when
// the thread ends, on the file the thread named (setThreadCatalogueFile) or else on the
// file of the settings.
class ThreadConnection
{
public:
    // The first thread to ask gets "KORVEX2_DB_CONNECTION_THREAD_1", the next one "_2", and so on.
    ThreadConnection()
        : m_name(QStringLiteral("KORVEX2_DB_CONNECTION_THREAD_%1").arg(nextConnectionNumber.fetchAndAddRelaxed(1)))
    {
    }
    ~ThreadConnection()
    {
        // The connection is registered only once database() has been called, so a thread that
        // never read the catalogue has nothing to remove.
        if (!QSqlDatabase::contains(m_name))
            return;
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    Q_DISABLE_COPY(ThreadConnection)

    void setFile(const QString &path) { m_file = path; }

    // Adds the SQLite connection on first use. On later calls it reopens the connection when the
    // target file has changed or the connection is unusable. For example, after setFile("a.db"), a
    // connection open on the settings' file is closed, renamed to a.db and opened again.
    QSqlDatabase database()
    {
        // With no file named by the thread, this falls back to the settings' file, read anew at
        // each call.
        const QString file = m_file.isEmpty() ? KorvexGlobals::SqlDbHost : m_file;
        QSqlDatabase connection = QSqlDatabase::contains(m_name)
                                      ? QSqlDatabase::database(m_name, false)
                                      : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        if (connection.databaseName() != file || !usable(connection)) {
            connection.close();
            connection.setDatabaseName(file);
            // A failed open is not reported here. The handle stays unusable, so the next
            // revalidateDb goes through initDb and tries again, and any query run meanwhile fails
            // and throws.
            connection.open();
        }
        return connection;
    }

private:
    const QString m_name;
    QString m_file;
};

// QThreadStorage owns these pointers and deletes each one when its thread exits, which runs the
// destructor above on that thread.
QThreadStorage<ThreadConnection *> threadConnections;

// KorvexGlobals::db is the application thread's: only that thread reads or replaces it. Any
// other thread tells from the application object alone that it is not that thread: reading
// the handle while the GUI thread replaces it would be a race on its reference count.
bool onSharedConnectionThread()
{
    // With an application object, only its thread owns the shared connection, and this is decided
    // without touching KorvexGlobals::db.
    if (const QCoreApplication *application = QCoreApplication::instance())
        return application->thread() == QThread::currentThread();
    // No application: whichever thread opened the shared connection owns it.
    return !KorvexGlobals::db.isValid() || KorvexGlobals::db.driver()->thread() == QThread::currentThread();
}

ThreadConnection &threadConnection()
{
    // Each thread creates its connection object lazily, on first use.
    if (!threadConnections.hasLocalData())
        threadConnections.setLocalData(new ThreadConnection);
    return *threadConnections.localData();
}

// Reads by column position (0 to 5), so it relies on the column order of formati as returned by
// SELECT * or formati.*.
OrdiniLocal::FormatoLocal formatoFromRecord(const QSqlQuery &query)
{
    OrdiniLocal::FormatoLocal formato;
    formato.id = query.value(0).toInt();
    formato.colonna1 = query.value(1).toString();
    formato.colonna2 = query.value(2).toString();
    formato.colonna3 = query.value(3).toInt();
    formato.colonna4 = query.value(4).toInt();
    formato.colonna5 = query.value(5).toInt();
    return formato;
}

// Reads columns 0 to 2 by position, as with formatoFromRecord.
OrdiniLocal::CartaLocal cartaFromRecord(const QSqlQuery &query)
{
    OrdiniLocal::CartaLocal carta;
    carta.id = query.value(0).toInt();
    carta.colonna1 = query.value(1).toString();
    carta.colonna2 = query.value(2).toString();
    return carta;
}

QString driverText(const QSqlQuery &query)
{
    // The text starts with CRLF so it can be appended straight after a message. When the driver
    // gives no text, it adds nothing.
    const QString text = KorvexGlobals::sqlErrorText(query.lastError());
    return text.isEmpty() ? QString() : QStringLiteral("\r\n") + text;
}

} // namespace

OrdiniLocal::OrdiniLocal()
{
    // The connection is chosen here, for the thread that constructs the object. revalidateDb
    // replaces it later only when it is unusable or belongs to another thread.
    initDb();
}

OrdiniLocal::~OrdiniLocal() = default;

void OrdiniLocal::initOrdineLocal(OrdineLocal &ordine)
{
    ordine.Uuid.clear();
    ordine.Attivo = false;
    ordine.Utente = 0;
    ordine.WsId.clear();
    // Data and DataUltimaModifica are read from two separate clock calls, so they can differ
    // slightly.
    ordine.Data = QDateTime::currentDateTime();
    ordine.DataUltimaModifica = QDateTime::currentDateTime();
    ordine.Inviato = false;
    ordine.righeFile.clear();
    ordine.righeStampa.clear();
    ordine.Note.clear();
    ordine.ClienteFinale.clear();
    ordine.Priorita = -1;
    ordine.Spedizione = 0;
    ordine.InserimentoIniziato = QDateTime();
    ordine.InserimentoFileIds.clear();
    ordine.InserimentoInvio = InvioLocal();
    ordine.InserimentoRegistro.clear();
    // A zero Numero and a null InserimentoIniziato describe an order with no insertion begun and
    // no number from the laboratory.
    ordine.Numero = 0;
    ordine.NonRegistratoDetto.clear();
    ordine.AggiuntiA.clear();
    ordine.AggiuntiANumero = 0;
    ordine.AggiuntiAData = QDateTime();
    ordine.AggiuntiRegistro.clear();
}

void OrdiniLocal::initOrdineRigaStampaLocal(OrdineRigaStampaLocal &riga)
{
    riga.WsFileId.clear();
    riga.Codice.clear();
    riga.Descrizione.clear();
    riga.Prezzo = 0;
    riga.TipoRiga = 2;
    riga.FilePath.clear();
    riga.FileSize = 0;
    riga.IdStampa = 0;
    initStampaLocalTransformation(riga.Transformation);
    riga.FormatoDesc.clear();
    riga.CartaDesc.clear();
    riga.Qta = 1;
    riga.Inviata = false;
}

void OrdiniLocal::initStampaLocalTransformation(StampaLocalTransformation &transformation)
{
    transformation.Type = 0;
    transformation.CropRect = QRectF(0, 0, 0, 0);
}

// File rows take precedence: an order holding both kinds of row returns 1, and an empty order
// returns 0. The order is taken by value, so the caller's copy is untouched.
int OrdiniLocal::ordineType(OrdineLocal ordine)
{
    if (!ordine.righeFile.isEmpty())
        return 1;
    if (!ordine.righeStampa.isEmpty())
        return 2;
    return 0;
}

// The sum of Prezzo × Qta over the print rows, plus Spedizione only when that sum is positive.
// Rows at 0.5 × 10 and 1.2 × 5 give 11, and with Spedizione 3 the total is 14. An order of file
// rows only totals 0, with no shipping added.
double OrdiniLocal::ordineTotalPrice(OrdineLocal ordine)
{
    double total = 0;
    for (const OrdineRigaStampaLocal &riga : qAsConst(ordine.righeStampa))
        total += riga.Prezzo * static_cast<double>(riga.Qta);
    if (total > 0)
        total += ordine.Spedizione;
    return total;
}

void OrdiniLocal::initDb()
{
    // Other threads never read or replace the shared handle; they take the per-thread connection
    // instead.
    if (!onSharedConnectionThread()) {
        db = threadConnection().database();
        return;
    }
    if (usable(KorvexGlobals::db)) {
        db = KorvexGlobals::db;
        return;
    }
    // The default connection, reused when it is registered already: adding it again would
    // only replace it.
    const QString name = QLatin1String(QSqlDatabase::defaultConnection);
    // An existing default connection is fetched without opening it, then closed so that it reopens
    // on the current settings' file.
    QSqlDatabase connection;
    if (QSqlDatabase::contains(name))
        connection = QSqlDatabase::database(name, false);
    if (connection.isValid())
        connection.close();
    else
        connection = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    KorvexGlobals::db = connection;
    KorvexGlobals::db.setDatabaseName(KorvexGlobals::SqlDbHost);
    // The result of open() is not checked here; a failure shows up as a query error, which throws.
    KorvexGlobals::db.open();
    db = KorvexGlobals::db;
}

void OrdiniLocal::setThreadCatalogueFile(const QString &path)
{
    // On the application's thread this does nothing, since the shared connection always follows
    // the settings. On other threads the file takes effect at the next database() call, which
    // happens in initDb.
    if (!onSharedConnectionThread())
        threadConnection().setFile(path);
}

void OrdiniLocal::revalidateDb()
{
    // A handle on a closed connection, or made on another thread, is replaced.
    if (!usable(db) || db.driver()->thread() != QThread::currentThread())
        initDb();
}

OrdiniLocal::StampaLocal OrdiniLocal::StampaLocalFromDb(int idStampa)
{
    StampaLocal stampa;
    initStampaLocal(stampa);
    // The id is checked before any database access; a missing row, by contrast, leaves id 0 in the
    // returned value.
    if (idStampa < 1)
        throwEmptyCode(QObject::tr("E' necessario specificare un id valido per recuperare le informazioni "
                                   "della stampa richiesta"));
    revalidateDb();
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT * FROM stampe WHERE id = :IdStampa LIMIT 0,1"));
    query.bindValue(QStringLiteral(":IdStampa"), idStampa);
    if (!query.exec())
        throwEmptyCode(QObject::tr("Impossibile caricare le informazione della Stampa richiesta:\n")
                       + KorvexGlobals::sqlErrorText(query.lastError()));
    if (query.next()) {
        stampa.id = query.value(0).toInt();
        stampa.codice = query.value(1).toString();
        const int idFormato = query.value(2).toInt();
        const int idCarta = query.value(3).toInt();
        stampa.colonna4 = query.value(4).toString();
        stampa.descrizione = query.value(5).toString();
        stampa.prezzo = query.value(6).toDouble();
        // Releases this statement's result before the nested lookups run their own queries on the
        // same connection. A row whose formato or carta is 0 or NULL (toInt gives 0) makes those
        // lookups throw.
        query.finish();
        stampa.formato = FormatoLocalFromDb(idFormato);
        stampa.carta = CartaLocalFromDb(idCarta);
    }
    return stampa;
}

OrdiniLocal::FormatoLocal OrdiniLocal::FormatoLocalFromDb(int idFormato)
{
    FormatoLocal formato;
    initFormatoLocal(formato);
    if (idFormato < 1)
        throwEmptyCode(QObject::tr("E' necessario specificare un ID valido per recuperare le informazioni "
                                   "del formato richiesto"));
    revalidateDb();
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT * FROM formati WHERE id = :IdFormato LIMIT 0,1"));
    query.bindValue(QStringLiteral(":IdFormato"), idFormato);
    if (!query.exec())
        throwEmptyCode(QObject::tr("Impossibile caricare le informazione del Frmato richiesto:\n")
                       + KorvexGlobals::sqlErrorText(query.lastError()));
    if (query.next())
        formato = formatoFromRecord(query);
    return formato;
}

OrdiniLocal::CartaLocal OrdiniLocal::CartaLocalFromDb(int idCarta)
{
    CartaLocal carta;
    initCartaLocal(carta);
    if (idCarta < 1)
        throwEmptyCode(QObject::tr("E' necessario specificare un ID valido per recuperare le informazioni "
                                   "della carta richiesta"));
    revalidateDb();
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT * FROM carte WHERE id = :IdCarta LIMIT 0,1"));
    query.bindValue(QStringLiteral(":IdCarta"), idCarta);
    if (!query.exec())
        throwEmptyCode(QObject::tr("Impossibile caricare le informazione della carta richiesta:\n")
                       + KorvexGlobals::sqlErrorText(query.lastError()));
    if (query.next())
        carta = cartaFromRecord(query);
    return carta;
}

// Takes the first stampe row matching both ids and fills its format and paper through the same
// nested lookups as StampaLocalFromDb.
OrdiniLocal::StampaLocal OrdiniLocal::GetStampaByFormatoCarta(int idFormato, int idCarta)
{
    StampaLocal stampa;
    initStampaLocal(stampa);
    if (idFormato < 1 || idCarta < 1)
        throwEmptyCode(QObject::tr("E' necessario specificare un ID valido per il formato e la carta al fine "
                                   "di recuperare le informazioni della stampa richiesta"));
    revalidateDb();
    QSqlQuery query(db);
    query.prepare(QStringLiteral(
        "SELECT * FROM stampe WHERE formato = :IdFormato AND carta = :IdCarta LIMIT 0,1"));
    query.bindValue(QStringLiteral(":IdFormato"), idFormato);
    query.bindValue(QStringLiteral(":IdCarta"), idCarta);
    if (!query.exec())
        throwEmptyCode(QObject::tr("Impossibile caricare le informazione della stampa richiesta:\n")
                       + KorvexGlobals::sqlErrorText(query.lastError()));
    if (query.next()) {
        stampa.id = query.value(0).toInt();
        stampa.codice = query.value(1).toString();
        const int formatoRiga = query.value(2).toInt();
        const int cartaRiga = query.value(3).toInt();
        stampa.colonna4 = query.value(4).toString();
        stampa.descrizione = query.value(5).toString();
        stampa.prezzo = query.value(6).toDouble();
        query.finish();
        stampa.formato = FormatoLocalFromDb(formatoRiga);
        stampa.carta = CartaLocalFromDb(cartaRiga);
    }
    return stampa;
}

// Unlike the other lookups, a failed query gives false here rather than throwing.
bool OrdiniLocal::StampaLocalExistInDb(int idStampa)
{
    revalidateDb();
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT COUNT(*) FROM stampe WHERE id = :IdStampa"));
    query.bindValue(QStringLiteral(":IdStampa"), idStampa);
    if (!query.exec() || !query.next())
        return false;
    return query.value(0).toInt() > 0;
}

// Without DISTINCT, a carta appears once for each stampe row that pairs it with this format.
QList<OrdiniLocal::CartaLocal> OrdiniLocal::GetCarteByFormato(FormatoLocal formato)
{
    QList<CartaLocal> carte;
    revalidateDb();
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT carte.* FROM stampe INNER JOIN carte ON carte.id = stampe.carta "
                                 "WHERE stampe.formato = :idFormato ORDER BY carte.nome "));
    query.bindValue(QStringLiteral(":idFormato"), formato.id);
    if (!query.exec())
        throwEmptyCode(QObject::tr("Impossibile caricare le carte disponibili in base al formato "
                                   "specificato (id:%1)")
                           .arg(formato.id));
    while (query.next())
        carte.append(cartaFromRecord(query));
    return carte;
}

QList<OrdiniLocal::FormatoLocal> OrdiniLocal::GetFormatiByCarta(CartaLocal carta)
{
    QList<FormatoLocal> formati;
    revalidateDb();
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT formati.* FROM stampe INNER JOIN formati ON formati.id = "
                                 "stampe.formato WHERE stampe.carta = :idCarta ORDER BY formati.nome "));
    query.bindValue(QStringLiteral(":idCarta"), carta.id);
    if (!query.exec())
        throwEmptyCode(QObject::tr("Impossibile caricare i formati disponibili in base alla carta "
                                   "specificata (id:%1)")
                           .arg(carta.id));
    while (query.next())
        formati.append(formatoFromRecord(query));
    return formati;
}

QList<OrdiniLocal::CartaLocal> OrdiniLocal::GetCarte()
{
    QList<CartaLocal> carte;
    revalidateDb();
    QSqlQuery query(db);
    // DISTINCT keeps each carta once, however many stampe rows use it.
    if (!query.exec(QStringLiteral("SELECT DISTINCT carte.* FROM stampe INNER JOIN carte ON carte.id = "
                                   "stampe.carta ORDER BY carte.nome ")))
        throwEmptyCode(QObject::tr("Impossibile caricare le carte disponibili%1").arg(driverText(query)));
    while (query.next())
        carte.append(cartaFromRecord(query));
    return carte;
}

QList<OrdiniLocal::FormatoLocal> OrdiniLocal::GetFormati()
{
    QList<FormatoLocal> formati;
    revalidateDb();
    QSqlQuery query(db);
    // Sorts by printed height, then width, in centimetres: pixels ÷ dpi × 2.54. For example,
    // altezza 1800 at 300 dpi gives 15.24. Multiplying by 2.54 first makes the arithmetic real, so
    // integer columns are not truncated.
    if (!query.exec(QStringLiteral(
            "SELECT DISTINCT formati.* FROM stampe INNER JOIN formati ON formati.id = stampe.formato "
            "ORDER BY (formati.altezza * 2.54 / formati.dpi), (formati.larghezza * 2.54 / formati.dpi)")))
        throwEmptyCode(QObject::tr("Impossibile caricare i formati disponibili%1").arg(driverText(query)));
    while (query.next())
        formati.append(formatoFromRecord(query));
    return formati;
}

void OrdiniLocal::initStampaLocal(StampaLocal &stampa)
{
    // Id 0 marks "no record", matching what the lookups return when no row is found.
    stampa.id = 0;
    stampa.codice.clear();
    initFormatoLocal(stampa.formato);
    initCartaLocal(stampa.carta);
    stampa.colonna4.clear();
    stampa.descrizione.clear();
    stampa.prezzo = 0;
}

void OrdiniLocal::initFormatoLocal(FormatoLocal &formato)
{
    formato.id = 0;
    formato.colonna1.clear();
    formato.colonna2.clear();
    formato.colonna3 = 0;
    formato.colonna4 = 0;
    formato.colonna5 = 0;
}

void OrdiniLocal::initCartaLocal(CartaLocal &carta)
{
    carta.id = 0;
    carta.colonna1.clear();
    carta.colonna2.clear();
}
