#include "ordineuploadthread.h"

#include <algorithm>
#include <exception>
#include <mutex>

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QHash>
#include <QMutexLocker>
#include <QScopeGuard>
#include <QUuid>

#include "file.h"
#include "ftpcourier.h"
#include "impostazione.h"
#include "korvex2.h"
#include "korvex2exception.h"
#include "korvexglobals.h"
#include "laboratorycheck.h"
#include "localclock.h"
#include "ordersfolder.h"
#include "ordine.h"
#include "ordinefile.h"
#include "ordini.h"
#include "ordinerigafile.h"
#include "ordinerigastampa.h"
#include "printimagerenderer.h"
#include "profilelock.h"
#include "sentorders.h"
#include "prodotti.h"
#include "stampa.h"
#include "utente.h"
#include "wssettingslock.h"

namespace {

using LaboratoryCheck::fileRecordOf;
using LaboratoryCheck::loadOrder;
using LaboratoryCheck::sameText;

constexpr int uploadAttempts = 5;
constexpr unsigned long firstRetryPauseMs = 500;
// Seconds the question for the number of an order just sent may take: a few (5; the
// environment variable KORVEX2_NUMBER_TIMEOUT changes it for the tests).
int numberCallTimeoutSeconds()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("KORVEX2_NUMBER_TIMEOUT", &ok);
    return ok && seconds > 0 ? seconds : 5;
}

// Where the customer who has checked that the laboratory does not hold a held order sends it:
// the order stays queued, so its sending is cancelled first ("Annulla" on its card), which
// moves it among the orders to send, where "Invia" lets the customer send it again.
QString wayOut()
{
    return QCoreApplication::translate("OrdineUploadThread",
                                       "Se hai verificato che il laboratorio non lo ha, annullane l'invio in \"I tuoi "
                                       "ordini\", pagina \"In coda\" (\"Annulla\" sull'ordine): l'ordine passa nella "
                                       "pagina \"Da Inviare\", dove potrai inviarlo di nuovo.");
}

// Seconds the FTP server has to answer and to take each block of data (30; the environment
// variable KORVEX2_FTP_TIMEOUT shortens it for the tests).
int ftpTimeoutSeconds()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("KORVEX2_FTP_TIMEOUT", &ok);
    return ok && seconds > 0 ? seconds : 30;
}

// Thrown inside the run when a stop was asked for; ends it with uploadStopped.
struct StopRequest
{
};

// Thrown when an unsent row's file has gone from the disk; ends the run with filesNotFound.
struct FilesMissing
{
};

// Thrown when the order's own file has gone before the laboratory holds the order: another
// program removed it (this one's queue stops a worker before it removes that worker's order
// file), most likely because it sent the order. Ends the run with the order skipped.
struct OrderFileRemoved
{
};

QString fromUtf8(const std::string &text)
{
    return QString::fromUtf8(text.data(), int(text.size()));
}

std::string toUtf8(const QString &text)
{
    return text.toUtf8().toStdString();
}

std::string prefixed(const QString &prefix, const std::string &message)
{
    return toUtf8(prefix + fromUtf8(message));
}

// The FTP client's words on a failed upload, with the file named as the customer knows it
// where they name it as the laboratory's server does (by its record's id).
QString ftpCause(const FtpCourierException &e, const QString &shownName)
{
    QString text = fromUtf8(e.message);
    const QString remote = fromUtf8(e.sentAs);
    const int at = remote.isEmpty() ? -1 : text.indexOf(remote);
    if (at >= 0)
        text.replace(at, remote.size(), shownName);
    return text;
}

// Why a call could not reach the laboratory, for the customer.
QString notConnectedCause(const Korvex2Exception &e)
{
    const auto tr = [](const char *text) { return QCoreApplication::translate("OrdineUploadThread", text); };
    switch (e.delivery) {
    case Korvex2Exception::Delivery::NameNotResolved:
        return tr("il nome del server non è stato trovato");
    case Korvex2Exception::Delivery::ConnectionRefused:
        return tr("il server ha rifiutato la connessione");
    case Korvex2Exception::Delivery::NotConnected:
        return tr("nessuna connessione entro %1 secondi").arg(e.timeoutSeconds);
    default:
        return tr("la connessione non è riuscita (motivo: %1)").arg(fromUtf8(e.message));
    }
}

QString unknownServiceError()
{
    // The libraries' own text for a service call that did not succeed.
    return QStringLiteral("Si è verificato un errore sconosciuto sul webservice");
}

} // namespace

OrdineUploadThread::OrdineUploadThread(OrdiniLocal::OrdineLocal &ordine, QObject *parent)
    : QThread(parent),
      ordineLocal(ordine),
      m_uuid(ordine.Uuid),
      m_endpoint(toUtf8(KorvexGlobals::WsEndpoint)),
      m_ordersFolder(KorvexGlobals::ordersQueuePath()),
      m_ftpBufferSize(KorvexGlobals::FTPBufferSize),
      m_jpegQuality(KorvexGlobals::JpegCompressionQuality),
      m_iccProfilePath(KorvexGlobals::iccColorProfileLocation),
      m_catalogueFile(KorvexGlobals::SqlDbHost),
      m_ftpTimeoutSeconds(ftpTimeoutSeconds())
{
    if (KorvexGlobals::utente) {
        m_utente = std::make_unique<Utente>();
        *m_utente = *KorvexGlobals::utente;
    }
    m_renderPool.setMaxThreadCount(1);
    m_renderPool.setExpiryTimeout(-1);
    qRegisterMetaType<QFileInfo>("QFileInfo");
    qRegisterMetaType<QList<QFileInfo>>("QList<QFileInfo>");
    qRegisterMetaType<UnsentChanges>("UnsentChanges");
}

OrdineUploadThread::~OrdineUploadThread()
{
    // The queue releases a worker only once its thread has ended.
    Q_ASSERT(!isRunning());
    dropFtpCourier();
}

QString OrdineUploadThread::uuid() const
{
    return m_uuid;
}

bool OrdineUploadThread::ordineInviato() const
{
    return m_ordineInviato.load();
}

QString OrdineUploadThread::addedRowsOrderUuid(const QString &uuid, const QString &wsId)
{
    static const QUuid addedRowsNamespace(QStringLiteral("{5b0e6f2c-8d1a-4f7e-9c3b-2a6d4e8f1c07}"));
    return QUuid::createUuidV5(addedRowsNamespace, uuid + QLatin1Char('/') + wsId).toString(QUuid::WithBraces);
}

void OrdineUploadThread::requestStop()
{
    {
        QMutexLocker pauseLock(&m_pauseMutex);
        m_stopRequested.store(true);
        m_pauseCondition.wakeAll();
    }
    QMutexLocker ftpLock(&m_ftpMutex);
    if (ftpCourier)
        ftpCourier->abort();
}

bool OrdineUploadThread::stopRequested() const
{
    return m_stopRequested.load();
}

bool OrdineUploadThread::mustStop() const
{
    return m_stopRequested.load() || ProfileLock::profileLost();
}

void OrdineUploadThread::waitForTheProfile() const
{
    // While the profile's lock goes unchecked (its folder does not answer), nothing more of the
    // send goes out or is written: the run waits here until the lock is found this copy's
    // again, and goes on, or another's, and stops; a stop asked for meanwhile ends it too.
    if (ProfileLock::standing() == ProfileLock::Standing::Unchecked)
        qDebug().noquote() << QStringLiteral("Ordine n: %1 - In attesa del profilo, la cui cartella non risponde")
                                  .arg(m_uuid);
    if (ProfileLock::waitWhileUnchecked([this] { return m_stopRequested.load(); }) != ProfileLock::Standing::Kept)
        throw StopRequest();
}

void OrdineUploadThread::throwIfStopRequested() const
{
    waitForTheProfile();
    if (mustStop())
        throw StopRequest();
}

qint64 OrdineUploadThread::calucaleTotalFilesSize()
{
    qint64 total = 0;
    for (const OrdiniLocal::OrdineRigaFileLocal &riga : qAsConst(ordineLocal.righeFile))
        total += QFileInfo(riga.FilePath).size();
    for (const OrdiniLocal::OrdineRigaStampaLocal &riga : qAsConst(ordineLocal.righeStampa))
        total += QFileInfo(riga.FilePath).size();
    return total;
}

QList<QFileInfo> OrdineUploadThread::missingFiles() const
{
    QList<QFileInfo> missing;
    for (const OrdiniLocal::OrdineRigaFileLocal &riga : ordineLocal.righeFile) {
        if (!QFileInfo::exists(riga.FilePath))
            missing.append(QFileInfo(riga.FilePath));
    }
    for (const OrdiniLocal::OrdineRigaStampaLocal &riga : ordineLocal.righeStampa) {
        if (!QFileInfo::exists(riga.FilePath))
            missing.append(QFileInfo(riga.FilePath));
    }
    return missing;
}

bool OrdineUploadThread::checkFiles()
{
    const QList<QFileInfo> missing = missingFiles();
    if (missing.isEmpty())
        return true;
    finish(Outcome::FilesMissing, QString(), missing);
    return false;
}

void OrdineUploadThread::finish(Outcome outcome, const QString &message,
                                const QList<QFileInfo> &files)
{
    if (m_outcome != Outcome::None)
        return;
    m_outcome = outcome;
    switch (outcome) {
    case Outcome::Sent:
    case Outcome::Skipped:
        m_ordineInviato.store(outcome == Outcome::Sent);
        emit orderTerminated();
        break;
    case Outcome::Error:
        qDebug().noquote() << tr("Ordine n: %1 - Errore: %2").arg(m_uuid, message);
        emit errorOccurred(message);
        break;
    case Outcome::FilesMissing:
        emit filesNotFound(m_uuid, files);
        break;
    case Outcome::Stopped:
        emit uploadStopped();
        break;
    case Outcome::None:
        break;
    }
}

void OrdineUploadThread::run()
{
    // The catalogue as it was named when the worker was made, whatever the settings say now.
    OrdiniLocal::setThreadCatalogueFile(m_catalogueFile);
    try {
        runOrder();
    } catch (const StopRequest &) {
        finish(Outcome::Stopped);
    } catch (const FilesMissing &) {
        finish(Outcome::FilesMissing, QString(), missingFiles());
    } catch (const OrderFileRemoved &) {
        qDebug().noquote() << tr("Ordine n: %1 - Saltato (%2)").arg(m_uuid, QStringLiteral("file dell'ordine rimosso"));
        finish(Outcome::Skipped);
    } catch (const Korvex2Exception &e) {
        finish(mustStop() ? Outcome::Stopped : Outcome::Error, fromUtf8(e.message));
    } catch (...) {
        finish(mustStop() ? Outcome::Stopped : Outcome::Error,
               tr("Errore imprevisto:\r\nImpossibile aggiungere l'articolo all'ordine."));
    }
    // A run that stopped without any report (it cannot, but the queue relies on one).
    finish(Outcome::Error, tr("Impossibile inviare l'ordine in seguito ad un errore sconosciuto."));
    dropNextRender();
    dropFtpCourier();
}

void OrdineUploadThread::throwIfOrderFileRemoved() const
{
    if (!QFileInfo::exists(OrdineFile::path(m_ordersFolder, m_uuid)))
        throw OrderFileRemoved();
}

void OrdineUploadThread::runOrder()
{
    // An order whose file has gone is nobody's to send any more.
    throwIfOrderFileRemoved();

    // 1. Every row's file must be there, also for an order that is then skipped.
    if (!checkFiles())
        return;

    // 2. Orders that are not this customer's to send.
    QString reason;
    if (!ordineLocal.Attivo)
        reason = QStringLiteral("Non attivo");
    else if (ordineLocal.Inviato)
        reason = QStringLiteral("Già inviato");
    else if (!m_utente)
        reason = QStringLiteral("Id utente non valido");
    else if (ordineLocal.Utente != 0 && ordineLocal.Utente != m_utente->Getid())
        reason = QStringLiteral("Id utente non valido");
    if (!reason.isEmpty()) {
        qDebug().noquote() << tr("Ordine n: %1 - Saltato (%2)").arg(m_uuid, reason);
        // An order sent by an earlier run counts as sent: its file may go.
        finish(ordineLocal.Inviato && ordineLocal.Attivo ? Outcome::Sent : Outcome::Skipped);
        return;
    }

    throwIfStopRequested();
    totalFilesSize.store(calucaleTotalFilesSize());
    // The first print to send is rendered while the run asks for the FTP server and registers
    // the first rows.
    renderNextStampa(-1);

    // 4. Connection settings of the libraries this run calls.
    {
        std::lock_guard<std::mutex> lock(korvexWsSettingsMutex());
        Ordini::WsEndpoint = m_endpoint;
        Ordini::WsOperatorAuth = false;
        Prodotti::WsEndpoint = m_endpoint;
        Prodotti::WsOperatorAuth = false;
        korvex2::WsEndpoint = m_endpoint;
        korvex2::WsOperatorAuth = false;
        Ordini::WsUsername = m_utente->username;
        Ordini::WsPassword = m_utente->password;
        Prodotti::WsUsername = m_utente->username;
        Prodotti::WsPassword = m_utente->password;
        korvex2::WsUsername = m_utente->username;
        korvex2::WsPassword = m_utente->password;
    }

    // An insertion of an earlier run that never heard the laboratory's answer: the order is
    // looked for there before anything is sent again.
    if (!ordineLocal.InserimentoIniziato.isNull() && recoverInsertion())
        return;
    throwIfStopRequested();

    // 5. The FTP server.
    try {
        Impostazione impostazione;
        const ImpostazioniServerFTPItem ftp = impostazione.ottieniImpostazioniServerFTP();
        ftpUsername = fromUtf8(ftp.username);
        ftpPassword = fromUtf8(ftp.password);
        ftpHost = fromUtf8(ftp.host);
        ftpPort = ftp.porta;
        ftpWorkingDir = fromUtf8(ftp.cartella);
        if (!ftpWorkingDir.endsWith(QLatin1Char('/')))
            ftpWorkingDir += QLatin1Char('/');
        // The overwrite flag (ftp.sovrascrivi) is not used: every upload goes under a file
        // record's id, where no file the program did not write can be.
    } catch (const Korvex2Exception &e) {
        throwIfStopRequested();
        QString text = tr("Impossibile ottenere le impostazioni del server FTP");
        if (!e.message.empty())
            text += QStringLiteral("\n\n") + fromUtf8(e.message);
        finish(Outcome::Error, text);
        return;
    }
    throwIfStopRequested();

    // 6. The order record, with its own copy of the customer.
    std::unique_ptr<Ordine> ordine = std::make_unique<Ordine>(nullptr);
    ordine->stato = 2;
    ordine->note = toUtf8(ordineLocal.Note);
    *ordine->utente = *m_utente;
    ordine->cliente_finale = toUtf8(ordineLocal.ClienteFinale);
    if (ordineLocal.Data.isValid())
        ordine->data = time_t(quint32(ordineLocal.Data.toSecsSinceEpoch()));
    if (ordineLocal.DataUltimaModifica.isValid())
        ordine->data_ultima_modifica = time_t(quint32(ordineLocal.DataUltimaModifica.toSecsSinceEpoch()));

    // 7. to 9. The FTP client and the rows.
    createFtpCourier();
    uploadOrdineRigaFile(ordine.get());
    uploadOrdineRigaStampa(ordine.get());

    // 10. Nothing to send.
    if (ordine->righe.empty()) {
        finish(Outcome::Error, tr("Impossibile inviare l'ordine in seguito ad un errore sconosciuto."));
        return;
    }

    throwIfStopRequested();
    // 11. The order record on the service.
    sendOrderRecord(ordine.get());
}

void OrdineUploadThread::sendOrderRecord(Ordine *ordine)
{
    // The last look before the laboratory takes the order.
    throwIfOrderFileRemoved();
    throwIfStopRequested();
    const QString prefix = tr("Impossibile inserire l'ordine:\r\n");
    // The laboratory's words, then what becomes of the order, as its card tells it: it stays
    // queued, and the next run looks for it first where the call that failed may have recorded it.
    const auto refused = [this, &prefix](const std::string &message, bool lookFirst) {
        return prefix + fromUtf8(message) + QStringLiteral("\r\n")
            + (lookFirst
                   ? tr("Il laboratorio ha risposto con un errore, ma potrebbe aver registrato l'ordine lo stesso: "
                        "l'ordine resta in coda e al prossimo avvio dell'invio il programma lo cerca prima fra i "
                        "tuoi ordini presso il laboratorio, e lo registra solo se non lo trova, senza inviare di "
                        "nuovo i file già inviati. Se non parte, annulla l'invio: in \"Da Inviare\" potrai scegliere "
                        "di inviarlo di nuovo.")
                   : tr("L'ordine resta in coda: al prossimo avvio dell'invio il programma riprova a registrarlo, "
                        "senza inviare di nuovo i file già inviati."));
    };
    // From the call that records the order on: the laboratory may have acted on it.
    bool recordCall = false;
    // The call inserts the order, under the mark of the insertion.
    bool inserting = false;
    try {
        bool accepted = false;
        // The mark of the insertion is on the disk before the call: a save that waited for the
        // folder is followed by no call once the lock has gone unchecked meanwhile.
        if (ordineLocal.WsId.isEmpty()) {
            noteInsertion(*ordine);
            waitForTheProfile();
            recordCall = inserting = true;
            accepted = ordine->inserisci();
        } else {
            // The service's copy only tells whether the order can still be changed; what is
            // sent is the order as it stands now, with this run's rows.
            Ordine remote(nullptr);
            if (loadOrder(remote, toUtf8(ordineLocal.WsId)) && remote.stato == 1) {
                ordine->Setguid(remote.Getguid());
                ordine->numero = remote.numero;
                waitForTheProfile();
                recordCall = true;
                accepted = ordine->modifica();
            } else {
                noteInsertion(*ordine);
                waitForTheProfile();
                recordCall = inserting = true;
                accepted = ordine->inserisci();
            }
        }
        if (!accepted || ordine->Getguid().empty())
            throw Ordine::OrdineException(std::string(), toUtf8(unknownServiceError()));
    } catch (const Ordine::OrdineException &e) {
        if (recordCall && e.notConnected) {
            // Nothing left this computer: the laboratory holds nothing of this call.
            if (inserting)
                forgetInsertion();
            finish(Outcome::Error,
                   tr("Impossibile contattare il laboratorio per registrare l'ordine: %1.\r\nLa registrazione "
                      "non è arrivata al laboratorio: l'ordine resta in coda e al prossimo avvio dell'invio sarà "
                      "registrato, senza inviare di nuovo i file già inviati.")
                       .arg(notConnectedCause(e)));
            return;
        }
        if (recordCall && e.noAnswer) {
            // Not a refusal: the answer never came. The mark of the insertion (or the order's id
            // at the laboratory) leads the next run to ask before anything goes out again.
            emit answerLost();
            finish(Outcome::Error,
                   tr("Il laboratorio non ha risposto alla registrazione dell'ordine (connessione "
                      "interrotta, tempo di attesa scaduto o risposta vuota).\r\nIl laboratorio potrebbe "
                      "aver ricevuto l'ordine: al prossimo avvio dell'invio il programma lo verificherà prima "
                      "di inviare di nuovo qualsiasi cosa."));
            return;
        }
        if (inserting)
            noteRefusal();
        finish(Outcome::Error, refused(e.message, inserting));
        return;
    } catch (const Korvex2Exception &e) {
        finish(Outcome::Error, refused(e.message, inserting));
        return;
    }

    // Recorded at once: the window in which the laboratory holds the order and the order file
    // does not say so is this one save. Should the process end before it, the mark of the
    // insertion leads the next run to the order.
    ordineLocal.Utente = m_utente->Getid();
    ordineLocal.WsId = fromUtf8(ordine->Getguid());
    ordineLocal.Numero = ordine->numero;
    ordineLocal.Inviato = true;
    ordineLocal.InviatoIl = inserting ? ordineLocal.InserimentoIniziato : LocalClock::now();
    OrdineFile::clearMark(ordineLocal);
    m_orderTouched = true;
    m_orderRecorded = true;
    try {
        saveProgress(true);
    } catch (const Korvex2Exception &e) {
        // The order is on the service: the queue removes its file all the same.
        qWarning().noquote() << fromUtf8(e.message);
    }
    qDebug().noquote() << tr("Ordine n: %1 - Inserito! WsID: %2").arg(m_uuid, ordineLocal.WsId);
    if (ordineLocal.Numero <= 0)
        learnOrderNumber();
    if (m_markNotFound)
        emit markedOrderSettled(false, ordineLocal.Numero);
    finishSent();
}

void OrdineUploadThread::finishSent()
{
    // The queue records the order as sent and removes its file once told: not while the lock
    // goes unchecked (the writes would be refused), nor once it is lost (the copy that holds the
    // profile records it).
    ProfileLock::waitWhileUnchecked([this] { return m_stopRequested.load(); });
    finish(Outcome::Sent);
}

void OrdineUploadThread::learnOrderNumber()
{
    // A stop asked for ends the run now: the order is named without its number. So does a lock
    // that goes unchecked: nothing more is asked of the laboratory meanwhile.
    if (m_stopRequested.load()
        || ProfileLock::waitWhileUnchecked([this] { return m_stopRequested.load(); }) != ProfileLock::Standing::Kept)
        return;
    try {
        Ordine remote(nullptr);
        // A question of its own: a few seconds at most, and a stop ends it at once. The number
        // is a courtesy; the order is sent whatever becomes of it.
        remote.limitCalls(numberCallTimeoutSeconds(), &m_stopRequested);
        // Only the laboratory's order of this id gives its number.
        if (!loadOrder(remote, toUtf8(ordineLocal.WsId)) || remote.numero <= 0)
            return;
        ordineLocal.Numero = remote.numero;
        saveProgress(false);
    } catch (const Korvex2Exception &e) {
        // The order is sent all the same: it is named without its number.
        qWarning().noquote() << tr("Ordine n: %1 - Numero del laboratorio non ottenuto: %2")
                                    .arg(m_uuid, fromUtf8(e.message));
    }
}

void OrdineUploadThread::noteRefusal()
{
    // The mark stays: the next run looks the order up before anything goes out again. A save
    // that fails leaves it as a mark whose answer may have been lost, as an older one reads.
    ordineLocal.InserimentoInvio.Rifiutato = true;
    try {
        saveProgress(false);
    } catch (const Korvex2Exception &e) {
        qWarning().noquote() << tr("Ordine n: %1 - Rifiuto del laboratorio non salvato: %2")
                                    .arg(m_uuid, fromUtf8(e.message));
    } catch (const OrderFileRemoved &) {
        // The order was removed meanwhile: nothing is left to mark.
    }
}

void OrdineUploadThread::forgetInsertion()
{
    // The next run sends the order at once, as one never begun: looking it up would find
    // nothing of this call. A mark an earlier run left was looked for by this run and not found.
    // A save that fails leaves the mark, and the next run looks the order up first.
    OrdineFile::clearMark(ordineLocal);
    m_orderTouched = true;
    try {
        saveProgress(false);
    } catch (const Korvex2Exception &e) {
        qWarning().noquote() << tr("Ordine n: %1 - Segno dell'invio non tolto: %2").arg(m_uuid, fromUtf8(e.message));
    } catch (const OrderFileRemoved &) {
        // The order was removed meanwhile: nothing is left to change.
    }
}

void OrdineUploadThread::noteInsertion(const Ordine &ordine)
{
    // The record of the orders sent is noted first: not while the lock goes unchecked.
    throwIfStopRequested();
    // Saved before the call: from the call on, the laboratory may hold the order whatever
    // becomes of this process. A save that fails (or an order file removed meanwhile) ends the
    // run before the call. The file records the record names find it again, whatever the
    // customer changes in the rows afterwards; what it sends is kept beside them, as sent, for
    // the next run to tell the customer which later changes did not reach the laboratory.
    QStringList fileIds;
    OrdiniLocal::InvioLocal invio;
    invio.Presente = true;
    // The date the record carries, as the laboratory files it.
    if (ordine.data > 0)
        invio.Data = QDateTime::fromSecsSinceEpoch(qint64(quint32(ordine.data)));
    invio.Note = ordineLocal.Note;
    invio.ClienteFinale = ordineLocal.ClienteFinale;
    for (const OrdineRiga *riga : ordine.righe) {
        if (const File *file = fileRecordOf(riga)) {
            fileIds << fromUtf8(file->Getid());
            OrdiniLocal::InvioLocal::Riga sent;
            sent.WsFileId = fileIds.last();
            sent.Nome = fromUtf8(file->nome_file);
            sent.Qta = riga->quantita;
            invio.Righe << sent;
        }
    }
    // The record as the insertion finds it: while it is the same, every order sent from now
    // on is in it.
    ordineLocal.InserimentoRegistro = SentOrders::token();
    ordineLocal.InserimentoIniziato = LocalClock::now();
    ordineLocal.InserimentoFileIds = fileIds;
    ordineLocal.InserimentoInvio = invio;
    m_orderTouched = true;
    saveProgress(true);
}

bool OrdineUploadThread::recoverInsertion()
{
    const QStringList marked = OrdineFile::insertionFileIds(ordineLocal);
    const QSet<QString> fileIds(marked.cbegin(), marked.cend());
    if (fileIds.isEmpty()) {
        // A mark that names no file record (left by an older version, its rows changed since):
        // the laboratory's copy cannot be told from other orders. Never inserted blind.
        finish(Outcome::Error,
               tr("Impossibile verificare se il laboratorio ha già ricevuto l'ordine: il file "
                  "dell'ordine non indica più quali file erano stati registrati.\r\nL'ordine resta "
                  "in coda e non sarà inviato: controlla fra gli ordini \"Inviati\" di \"I tuoi ordini\" "
                  "o chiedi al laboratorio se lo ha ricevuto.\r\n")
                   + wayOut());
        return true;
    }

    Ordine found(nullptr);
    Search search = Search::NotFound;
    try {
        throwIfStopRequested();
        search = findInsertedOrder(fileIds, ordineLocal.WsId, &found);
    } catch (const Korvex2Exception &e) {
        throwIfStopRequested();
        // Never inserted blind: the order waits for a run that can ask.
        finish(Outcome::Error, tr("Impossibile verificare se il laboratorio ha già ricevuto l'ordine:\r\n")
                                   + fromUtf8(e.message));
        return true;
    }
    if (search == Search::Undecidable) {
        // Named, for the customer to look it up: its number, its date, its end customer.
        const QString number = found.numero > 0 ? tr("n° %1").arg(found.numero) : fromUtf8(found.Getguid());
        qDebug().noquote() << tr("Ordine n: %1 - Trattenuto: l'ordine %2 del laboratorio, senza righe, potrebbe essere questo")
                                  .arg(m_uuid, number);
        // What was compared, and that alone: a mark without a copy of what was sent, the date.
        const QString compared = LaboratoryCheck::comparedText(ordineLocal, found);
        finish(Outcome::Error,
               tr("Impossibile verificare se il laboratorio ha già ricevuto l'ordine: fra i tuoi ordini "
                  "presso il laboratorio c'è %1, senza più file né stampe%2: potrebbe essere questo, "
                  "svuotato dal laboratorio.\r\n"
                  "L'ordine resta in coda e non sarà inviato: controlla fra gli ordini \"Inviati\" di \"I tuoi "
                  "ordini\" o chiedi al laboratorio se l'ordine %3 è questo.\r\n")
                   .arg(LaboratoryCheck::orderName(found),
                        compared.isEmpty() ? QString() : tr(", con %1 di questo").arg(compared), number)
                   + wayOut());
        return true;
    }
    if (search == Search::NotFound) {
        qDebug().noquote() << tr("Ordine n: %1 - Non ricevuto dal laboratorio, inserito di nuovo").arg(m_uuid);
        m_markNotFound = true;
        return false;
    }

    // The laboratory holds this order as the earlier run sent it, whatever its state there:
    // it is never inserted again, nor changed at the laboratory, and ends as sent. What the
    // customer added since is kept as a new order first: should that fail, the order stays
    // as it is, with its mark, for the next run.
    const QString wsId = fromUtf8(found.Getguid());
    const QString number = found.numero > 0 ? QString::number(found.numero) : wsId;
    QList<int> addedFiles;
    QList<int> addedStampe;
    UnsentChanges changes = differsFrom(found, &addedFiles, &addedStampe);
    changes.refused = OrdineFile::insertionRefused(ordineLocal);
    if (!changes.added.isEmpty()) {
        throwIfStopRequested();
        QString error;
        const QDateTime date = found.data > 0 ? QDateTime::fromSecsSinceEpoch(qint64(found.data)) : QDateTime();
        if (!saveAddedRows(wsId, found.numero, date, addedFiles, addedStampe, &changes, &error)) {
            finish(Outcome::Error,
                   tr("Il laboratorio ha già ricevuto l'ordine n° %1 com'era al primo invio, ma i file e le "
                      "stampe aggiunti in seguito non si possono salvare come nuovo ordine:\r\n%2\r\n"
                      "L'ordine resta in coda così com'è: al prossimo avvio dell'invio il programma "
                      "riproverà a salvarli.")
                       .arg(number, error));
            return true;
        }
        qDebug().noquote() << tr("Ordine n: %1 - Righe aggiunte dopo l'invio: %2")
                                  .arg(m_uuid, changes.newOrderUuid.isEmpty() ? changes.addedText : changes.newOrderUuid);
    }
    ordineLocal.Utente = m_utente->Getid();
    ordineLocal.WsId = wsId;
    ordineLocal.Numero = found.numero;
    ordineLocal.Inviato = true;
    // The laboratory took it when that earlier insertion began, not now.
    ordineLocal.InviatoIl = ordineLocal.InserimentoIniziato;
    OrdineFile::clearMark(ordineLocal);
    m_orderTouched = true;
    m_orderRecorded = true;
    try {
        saveProgress(true);
    } catch (const Korvex2Exception &e) {
        qWarning().noquote() << fromUtf8(e.message);
    }
    qDebug().noquote() << tr("Ordine n: %1 - Già ricevuto dal laboratorio! WsID: %2").arg(m_uuid, ordineLocal.WsId);
    if (!changes.isEmpty()) {
        qDebug().noquote() << tr("Ordine n: %1 - Modificato dopo l'invio: le modifiche non sono state inviate")
                                  .arg(m_uuid);
        emit changesNotSent(number, changes);
    } else {
        emit markedOrderSettled(true, found.numero);
    }
    finishSent();
    return true;
}

OrdineUploadThread::Search OrdineUploadThread::findInsertedOrder(const QSet<QString> &fileIds, const QString &except,
                                                                 Ordine *found) const
{
    // The same search as the order manager's check with the laboratory, stopped between orders.
    return LaboratoryCheck::findInserted(ordineLocal, m_utente->username, fileIds, except,
                                         [this] { throwIfStopRequested(); }, found);
}

UnsentChanges OrdineUploadThread::differsFrom(const Ordine &atLaboratory, QList<int> *addedFiles,
                                              QList<int> *addedStampe) const
{
    // What the insertion sent. A mark that did not keep it: the rows it named, their names and
    // quantities not known (0), the laboratory's copy alone tells what it holds.
    const OrdiniLocal::InvioLocal &kept = ordineLocal.InserimentoInvio;
    QList<OrdiniLocal::InvioLocal::Riga> sentRighe = kept.Righe;
    if (!kept.Presente) {
        for (const QString &id : OrdineFile::insertionFileIds(ordineLocal)) {
            OrdiniLocal::InvioLocal::Riga riga;
            riga.WsFileId = id;
            riga.Qta = 0;
            sentRighe << riga;
        }
    }

    // The rows the laboratory holds now, with their names and quantities.
    QHash<QString, int> atLab;
    QHash<QString, QString> labNames;
    for (const OrdineRiga *riga : atLaboratory.righe) {
        if (const File *file = fileRecordOf(riga)) {
            atLab.insert(fromUtf8(file->Getid()), riga->quantita);
            labNames.insert(fromUtf8(file->Getid()), fromUtf8(file->nome_file));
        }
    }

    UnsentChanges changes;
    QHash<QString, int> sentRows;
    for (int i = 0; i < sentRighe.size(); ++i)
        sentRows.insert(sentRighe.at(i).WsFileId, i);
    QSet<QString> seen;
    // A local row is one the insertion sent when it was sent under one of its file records.
    // Each difference between it and the laboratory's row is told once, whoever made it.
    auto compare = [&](const QString &wsFileId, bool inviata, int quantita, const QString &path) {
        const QString name = QFileInfo(path).fileName();
        const auto it = sentRows.constFind(wsFileId);
        if (!inviata || wsFileId.isEmpty() || it == sentRows.cend() || seen.contains(wsFileId)) {
            changes.added << name;
            return false;
        }
        seen.insert(wsFileId);
        const auto there = atLab.constFind(wsFileId);
        if (there == atLab.cend()) {
            // Sent, still in the order, and no longer at the laboratory: its staff removed it.
            changes.labRemoved << name;
            return true;
        }
        if (there.value() != quantita)
            changes.quantities << UnsentChanges::Quantity{name, there.value(), quantita, sentRighe.at(it.value()).Qta};
        return true;
    };
    for (int i = 0; i < ordineLocal.righeFile.size(); ++i) {
        const OrdiniLocal::OrdineRigaFileLocal &riga = ordineLocal.righeFile.at(i);
        if (!compare(riga.WsFileId, riga.Inviata, 1, riga.FilePath))
            addedFiles->append(i);
    }
    for (int i = 0; i < ordineLocal.righeStampa.size(); ++i) {
        const OrdiniLocal::OrdineRigaStampaLocal &riga = ordineLocal.righeStampa.at(i);
        if (!compare(riga.WsFileId, riga.Inviata, riga.Qta, riga.FilePath))
            addedStampe->append(i);
    }
    // Rows the customer removed: told where the laboratory still holds them (removed on both
    // sides, there is no difference left).
    for (const OrdiniLocal::InvioLocal::Riga &riga : qAsConst(sentRighe)) {
        if (seen.contains(riga.WsFileId) || !atLab.contains(riga.WsFileId))
            continue;
        seen.insert(riga.WsFileId);
        QString name = riga.Nome.isEmpty() ? labNames.value(riga.WsFileId) : riga.Nome;
        changes.removed << (name.isEmpty() ? riga.WsFileId : name);
    }
    // The note and the end customer: the order's against the laboratory's now; what was sent,
    // where kept, says whether the laboratory changed its own.
    const QString labNote = fromUtf8(atLaboratory.note);
    const QString labClienteFinale = fromUtf8(atLaboratory.cliente_finale);
    changes.noteChanged = !sameText(ordineLocal.Note, labNote);
    changes.noteSent = labNote;
    changes.note = ordineLocal.Note;
    changes.noteChangedByLab = changes.noteChanged && kept.Presente && !sameText(kept.Note, labNote);
    changes.clienteFinaleChanged = !sameText(ordineLocal.ClienteFinale, labClienteFinale);
    changes.clienteFinaleSent = labClienteFinale;
    changes.clienteFinale = ordineLocal.ClienteFinale;
    changes.clienteFinaleChangedByLab =
        changes.clienteFinaleChanged && kept.Presente && !sameText(kept.ClienteFinale, labClienteFinale);
    return changes;
}

bool OrdineUploadThread::saveAddedRows(const QString &wsId, int number, const QDateTime &date,
                                       const QList<int> &addedFiles, const QList<int> &addedStampe,
                                       UnsentChanges *changes, QString *error) const
{
    // One Uuid for the rows added to this order before the laboratory's order wsId: a run
    // that saved them and then could not record the order as sent saves them no second time.
    OrdiniLocal::OrdineLocal added = ordineLocal;
    added.Uuid = addedRowsOrderUuid(m_uuid, wsId);
    // Saved, not sent: the customer sends it from the orders to send.
    added.Attivo = false;
    added.Inviato = false;
    added.WsId.clear();
    added.Utente = m_utente->Getid();
    added.Priorita = -1;
    // One date whatever the number of runs that find the order: the time its insertion began,
    // to the second (as the order file keeps it). The rows cannot have gone before then.
    const QDateTime begun = ordineLocal.InserimentoIniziato.isValid() ? ordineLocal.InserimentoIniziato
                                                                      : QDateTime::currentDateTime();
    added.Data = QDateTime::fromSecsSinceEpoch(begun.toSecsSinceEpoch());
    added.DataUltimaModifica = QDateTime::currentDateTime();
    added.AggiuntiA = wsId;
    added.AggiuntiANumero = number;
    added.AggiuntiAData = date;
    // What the first order's insertion noted of the record: every load of the new order
    // decides by it, as this run does.
    added.AggiuntiRegistro = ordineLocal.InserimentoRegistro;
    OrdineFile::clearMark(added);
    added.Numero = 0;
    added.InviatoIl = QDateTime();
    added.NonRegistratoDetto.clear();
    // Its note says what it is; the customer's own note follows.
    added.Note = OrdersFolder::splitOffNote(number, ordineLocal.Note);
    added.righeFile.clear();
    added.righeStampa.clear();
    for (int i : addedFiles) {
        OrdiniLocal::OrdineRigaFileLocal riga = ordineLocal.righeFile.at(i);
        riga.WsFileId.clear();
        riga.Inviata = false;
        added.righeFile << riga;
    }
    for (int i : addedStampe) {
        OrdiniLocal::OrdineRigaStampaLocal riga = ordineLocal.righeStampa.at(i);
        riga.WsFileId.clear();
        riga.Inviata = false;
        added.righeStampa << riga;
    }
    changes->newOrderNote = added.Note;
    changes->newOrderDate = added.Data;

    QMutexLocker lock(&OrdineFile::orderFileMutex());
    const QString own = OrdineFile::path(m_ordersFolder, added.Uuid);
    // Saved by an earlier run and not sent since: kept as it is, the customer may have changed it.
    if (QFileInfo(own).isFile()) {
        changes->addedState = UnsentChanges::Added::Saved;
        changes->newOrderUuid = added.Uuid;
        return true;
    }
    // Gone from the folder: perhaps sent. The record of the orders sent tells, by the rule every
    // load of the new order follows; where it cannot (busy, or rebuilt since the first order's
    // insertion began), the rows are never saved as an order that a plain send sends.
    const SentOrders::Record record = SentOrders::read();
    if (!record.reset.isEmpty())
        qWarning().noquote() << record.reset;
    SentOrders::Entry entry;
    const SentOrders::Status status = OrdersFolder::status(added, record, &entry);
    if (status == SentOrders::Status::Sent) {
        changes->addedState = UnsentChanges::Added::AlreadySent;
        changes->addedText = SentOrders::sentText(entry);
        return true;
    }
    // Held, it is written at once under a name other than its own, which the queue holds while
    // the record cannot say whether its order went, over the file an earlier run held (a file
    // of an earlier version takes what this one carries); never under its own name, which a
    // plain send sends, not even for a moment.
    const QString heldName = added.Uuid + tr(" - file aggiunti.kv2");
    const QString held = QDir(m_ordersFolder).absoluteFilePath(heldName);
    const bool holding = status == SentOrders::Status::Unknown;
    OrdiniLocal store;
    if (!store.SaveXML(added, m_ordersFolder, error, holding ? heldName : QString()))
        return false;
    const QString kept = holding ? held : own;
    if (!holding && QFileInfo(held).isFile() && !QFile::remove(held)) {
        // The order has its own file now: the one left is met as a copy, never sent.
        qWarning().noquote() << QStringLiteral("%1: non eliminato, l'ordine ha ora il suo file").arg(heldName);
    }
    const QString syncError = OrdineFile::syncFolder(m_ordersFolder);
    if (!syncError.isEmpty()) {
        *error = tr("Impossibile salvare sul disco il file dell'ordine: %1").arg(syncError);
        return false;
    }
    if (status == SentOrders::Status::Unknown) {
        // A record that cannot be read now will say, once it can; a rebuilt one, or one that is
        // not the record the first order's insertion found, cannot say for good.
        changes->addedState = record.known() || record.rebuilt ? UnsentChanges::Added::Held
                                                               : UnsentChanges::Added::HeldUntilReadable;
        changes->addedText = QFileInfo(kept).fileName();
        return true;
    }
    changes->addedState = UnsentChanges::Added::Saved;
    changes->newOrderUuid = added.Uuid;
    return true;
}

void OrdineUploadThread::uploadOrdineRigaFile(Ordine *ordine)
{
    uploadRows(ordine, RowKind::File);
}

void OrdineUploadThread::uploadOrdineRigaStampa(Ordine *ordine)
{
    uploadRows(ordine, RowKind::Stampa);
}

namespace {

// The file record id into record: true when found. A service that answers with another record
// (it ignored the filter) is a failure, never taken for this one: nothing is stored naming it.
bool loadFileRecord(File &record, const QString &id)
{
    if (!record.init(toUtf8(id)))
        return false;
    if (fromUtf8(record.Getid()) != id)
        throw File::FileException(std::string(), "il laboratorio ha risposto con i dati di un altro file");
    return true;
}

// The print product id into prodotto, as Stampa::init; another product in the answer is a
// failure, as for file records.
bool loadProduct(Stampa &prodotto, int id)
{
    const bool available = prodotto.init(id);
    // A product not found loads nothing.
    if ((available || prodotto.id != 0) && prodotto.id != id)
        throw Stampa::StampaException(std::string(), "il laboratorio ha risposto con i dati di un altro prodotto");
    return available;
}

} // namespace

void OrdineUploadThread::uploadRows(Ordine *ordine, RowKind kind)
{
    const bool stampa = kind == RowKind::Stampa;
    const int rowCount = stampa ? ordineLocal.righeStampa.size() : ordineLocal.righeFile.size();
    if (rowCount == 0)
        return;
    const int total = ordineLocal.righeFile.size() + ordineLocal.righeStampa.size();

    for (int i = 0; i < rowCount; ++i) {
        throwIfStopRequested();

        // The row as it stands; rows are written back only through setRowState.
        const QString filePath = stampa ? ordineLocal.righeStampa.at(i).FilePath
                                        : ordineLocal.righeFile.at(i).FilePath;
        const QString wsFileId = stampa ? ordineLocal.righeStampa.at(i).WsFileId
                                        : ordineLocal.righeFile.at(i).WsFileId;
        const bool inviata = stampa ? ordineLocal.righeStampa.at(i).Inviata
                                    : ordineLocal.righeFile.at(i).Inviata;
        const OrdiniLocal::OrdineRigaStampaLocal rigaStampa =
            stampa ? ordineLocal.righeStampa.at(i) : OrdiniLocal::OrdineRigaStampaLocal();
        auto setRowState = [&](const QString &id, bool sent) {
            if (stampa) {
                ordineLocal.righeStampa[i].WsFileId = id;
                ordineLocal.righeStampa[i].Inviata = sent;
                m_touchedStampaRows.insert(i);
            } else {
                ordineLocal.righeFile[i].WsFileId = id;
                ordineLocal.righeFile[i].Inviata = sent;
                m_touchedFileRows.insert(i);
            }
        };
        const QString unavailable =
            tr("L'articolo n°%1 associato all'ordine non è disponibile. Si prega di aggiornare il "
               "database dei prodotti.")
                .arg(rigaStampa.Codice);
        const QString position = QString::number(i + 1);

        const QFileInfo fileInfo(filePath);
        emit currentProcessingFileChanged(fileInfo);

        // A row sent by an earlier run whose file record the service still has: rebuilt as an
        // order row, not uploaded again.
        if (inviata) {
            File sent;
            bool found = false;
            try {
                found = loadFileRecord(sent, wsFileId);
            } catch (const Korvex2Exception &e) {
                throw File::FileException(
                    e.code, prefixed(tr("Impossibile ritrovare le informazioni sul file %1 nel database:\r\n")
                                         .arg(fileInfo.fileName()),
                                     e.message));
            }
            if (found) {
                sentFilesSize += QFileInfo(filePath).size();
                if (stampa) {
                    auto riga = std::make_unique<OrdineRigaStampa>(ordine);
                    riga->codice_articolo = toUtf8(rigaStampa.Codice);
                    riga->descrizione = toUtf8(rigaStampa.Descrizione);
                    riga->prezzo = float(rigaStampa.Prezzo);
                    riga->quantita = rigaStampa.Qta;
                    riga->file = sent;
                    throwIfStopRequested();
                    if (!loadProduct(riga->stampa, rigaStampa.IdStampa))
                        throw Stampa::StampaException(std::string(), toUtf8(unavailable));
                    ordine->righe.push_back(riga.release());
                } else {
                    auto riga = std::make_unique<OrdineRigaFile>(ordine);
                    riga->codice_articolo = "artfile";
                    riga->descrizione = toUtf8(tr("Invio File %1").arg(fileInfo.fileName()));
                    riga->prezzo = 0;
                    riga->quantita = 1;
                    riga->file = sent;
                    ordine->righe.push_back(riga.release());
                }
                emit fileTerminated(i + 1, total);
                continue;
            }
        }

        // The print product: from the catalogue service, then from the local catalogue,
        // which gives the format the photograph is rendered to.
        Stampa prodotto;
        OrdiniLocal::FormatoLocal formato;
        if (stampa) {
            throwIfStopRequested();
            if (!loadProduct(prodotto, rigaStampa.IdStampa))
                throw Stampa::StampaException(std::string(), toUtf8(unavailable));
            OrdiniLocal catalogue;
            const OrdiniLocal::StampaLocal locale = catalogue.StampaLocalFromDb(rigaStampa.IdStampa);
            if (locale.id < 1 || locale.formato.colonna3 <= 0 || locale.formato.colonna4 <= 0)
                throw Stampa::StampaException(std::string(), toUtf8(unavailable));
            formato = locale.formato;
        }
        throwIfStopRequested();

        // An unsent row needs its file: the order is not sent without it.
        if (!QFileInfo::exists(filePath))
            throw FilesMissing();
        const qint64 fileSize = QFileInfo(filePath).size();
        const std::string fileName = toUtf8(fileInfo.fileName());

        // The file record: the row's own when the service still has it for this same file,
        // else a new one, recorded in the order file before anything is uploaded under it.
        File record;
        try {
            bool reusable = false;
            if (!wsFileId.isEmpty() && loadFileRecord(record, wsFileId))
                reusable = record.dimensione == fileSize && record.nome_file == fileName;
            if (!reusable) {
                throwIfStopRequested();
                File fresh;
                fresh = record;
                fresh.Setid(std::string());
                fresh.dimensione = fileSize;
                fresh.nome_file = fileName;
                if (!fresh.inserisci() || fresh.Getid().empty())
                    throw File::FileException(std::string(), toUtf8(unknownServiceError()));
                record = fresh;
            }
        } catch (const Korvex2Exception &e) {
            throw File::FileException(
                e.code, prefixed(tr("Impossibile aggiungere le informazioni sul file nel database:\r\n"),
                                 e.message));
        }
        if (record.Getid() == toUtf8(wsFileId)) {
            qDebug().noquote() << tr("Ordine n: %1::Articolo %2 - Modificato riferimento al file nel database")
                                      .arg(m_uuid, position);
        } else {
            setRowState(fromUtf8(record.Getid()), false);
            saveProgress();
            qDebug().noquote() << tr("Ordine n: %1::Articolo %2 - Inserito riferimento al file nel database")
                                      .arg(m_uuid, position);
        }
        throwIfStopRequested();

        // The upload, under the record's id.
        const std::string remoteName = toUtf8(ftpWorkingDir + fromUtf8(record.Getid()));
        try {
            if (stampa) {
                const QString rendered = renderStampa(i, rigaStampa, formato);
                const auto removeRendered = qScopeGuard([&rendered] { QFile::remove(rendered); });
                try {
                    QString print = rigaStampa.Descrizione;
                    if (print.isEmpty())
                        print = QStringLiteral("%1 %2").arg(rigaStampa.FormatoDesc, rigaStampa.CartaDesc).trimmed();
                    uploadFileWithRetry(KorvexGlobals::sanitizedFilePath(rendered), remoteName, true,
                                        fileInfo.fileName(),
                                        tr("della stampa n°%1 (%2, foto %3)").arg(position, print, fileInfo.fileName()));
                } catch (const FtpCourierException &e) {
                    if (e.kind != FtpCourierException::Kind::NotReplaced)
                        throw;
                    throw FtpCourierException(
                        e.code,
                        prefixed(tr("Il server FTP del laboratorio conserva una copia precedente di questa stampa "
                                    "e non permette di sostituirla: la stampa non è stata inviata.\r\n"),
                                 e.message),
                        e.kind);
                }
            } else {
                try {
                    uploadFileWithRetry(KorvexGlobals::sanitizedFilePath(filePath), remoteName, false,
                                        fileInfo.fileName(), tr("del file %1").arg(fileInfo.fileName()));
                } catch (const OrdineRigaFile::OrdineRigaFileException &e) {
                    throw OrdineRigaFile::OrdineRigaFileException(
                        e.code, prefixed(tr("Impossibile aggiungere l'articolo all'ordine:\r\n"), e.message));
                }
            }
        } catch (const Korvex2Exception &) {
            // A file that went from the disk while it was read is a missing file.
            if (!QFileInfo::exists(filePath))
                throw FilesMissing();
            throw;
        }
        sentFilesSize += fileSize;
        qDebug().noquote() << tr("Ordine n: %1::Articolo %2 - Inviato file sul server FTP").arg(m_uuid, position);

        // The order row, then the row marked sent in the order file.
        if (stampa) {
            auto riga = std::make_unique<OrdineRigaStampa>(ordine);
            riga->codice_articolo = toUtf8(rigaStampa.Codice);
            riga->descrizione = toUtf8(rigaStampa.Descrizione);
            riga->prezzo = float(rigaStampa.Prezzo);
            riga->quantita = rigaStampa.Qta;
            riga->file = record;
            riga->stampa = prodotto;
            ordine->righe.push_back(riga.release());
        } else {
            auto riga = std::make_unique<OrdineRigaFile>(ordine);
            riga->codice_articolo = "artfile";
            riga->descrizione = toUtf8(tr("Invio File %1").arg(fileInfo.fileName()));
            riga->prezzo = 0;
            riga->quantita = 1;
            riga->file = record;
            ordine->righe.push_back(riga.release());
        }
        setRowState(fromUtf8(record.Getid()), true);
        saveProgress();
        qDebug().noquote() << tr("Ordine n: %1::Articolo %2 Articolo aggiunto correttamente all'ordine")
                                  .arg(m_uuid, position);
        emit fileTerminated(i + 1, total);
    }
}

void OrdineUploadThread::uploadFileWithRetry(std::string localPath, std::string remoteName, bool renderedNow,
                                             const QString &shownName, const QString &failedSubject)
{
    // The remote name is the row's file record id, which the laboratory gave to this row: a
    // file under it is this program's own, from an earlier attempt or run, never one to keep
    // from being overwritten. The courier goes on from what the server holds of it when that
    // is this same file: always for a file of the customer's, the same at every run; for a
    // print rendered in this run only once a transfer of this rendering has begun at byte 0
    // on the name (an earlier run's rendering may differ in its bytes, after a change of the
    // JPEG quality or of the colour profile). Until then the server's file is replaced.
    const qint64 localSize = QFileInfo(QString::fromStdString(localPath)).size();
    bool serverHoldsThisFile = !renderedNow;
    QString lastCause;
    bool storageFault = false;
    m_fileReached = 0;
    // A retry told for this row ends with the row, however it ends.
    const auto endRetry = qScopeGuard([this] { endRetryStatus(); });
    for (int attempt = 1; attempt <= uploadAttempts; ++attempt) {
        throwIfStopRequested();
        if (attempt > 1) {
            // The customer sees that the program tries again, and why, until data moves again:
            // until the server takes bytes past what it took in the earlier attempts. What the
            // FTP client tells is what the server took, not what the buffers of the line hold:
            // a file they take whole is not past anything while the server has none of it.
            m_retryEndsPast = m_fileReached;
            emit retryStatus(tr("Nuovo tentativo %1 di %2: %3").arg(attempt).arg(uploadAttempts).arg(lastCause));
            pauseBeforeAttempt(attempt);
            // Each new attempt talks to the server over a fresh connection.
            createFtpCourier();
        }
        bool sentFromStart = false;
        try {
            const std::int64_t from = ftpCourier->uploadFile(localPath, remoteName, serverHoldsThisFile, &sentFromStart);
            serverHoldsThisFile = serverHoldsThisFile || sentFromStart;
            if (from > 0)
                qDebug().noquote() << QStringLiteral("FTP: went on from byte %1 of %2").arg(from).arg(localSize);
        } catch (const FtpCourierException &e) {
            serverHoldsThisFile = serverHoldsThisFile || sentFromStart;
            throwIfStopRequested();
            // A refusal in the server's words (a quota, a permission) is not tried again.
            if (!e.transient()) {
                if (e.sentAs.empty())
                    throw;
                throw FtpCourierException(e.code, toUtf8(ftpCause(e, shownName)), e.kind);
            }
            lastCause = ftpCause(e, shownName);
            storageFault = e.kind == FtpCourierException::Kind::ServerBusy;
            // The log keeps the client's own words, which name the laboratory's record.
            qDebug().noquote() << QStringLiteral("FTP: attempt %1 failed: %2").arg(attempt).arg(fromUtf8(e.message));
            continue;
        }
        // The size the server reports is the judge of the upload.
        qint64 remoteSize = -1;
        throwIfStopRequested();
        try {
            remoteSize = ftpCourier->sizeFile(remoteName);
        } catch (const FtpCourierException &e) {
            throwIfStopRequested();
            if (!e.transient() && e.kind != FtpCourierException::Kind::NotFound)
                throw;
        }
        if (remoteSize == localSize)
            return;
        lastCause = remoteSize < 0 ? tr("Il file non risulta sul server FTP dopo l'invio")
                                   : tr("Il server FTP ha salvato %1 byte su %2").arg(remoteSize).arg(localSize);
        storageFault = false;
        qDebug().noquote() << QStringLiteral("FTP: attempt %1 stored %2 of %3 bytes")
                                  .arg(attempt)
                                  .arg(remoteSize)
                                  .arg(localSize);
    }
    // A server that kept failing to store the file (a full disk) is left without what it kept
    // of it, where it allows that; after lost connections it stays, for the next run to go on
    // from.
    if (storageFault && ftpCourier) {
        throwIfStopRequested();
        try {
            ftpCourier->deleteFile(remoteName);
        } catch (const FtpCourierException &e) {
            throwIfStopRequested();
            qDebug().noquote() << QStringLiteral("FTP: partial file not removed: %1").arg(fromUtf8(e.message));
        }
    }
    throw OrdineRigaFile::OrdineRigaFileException(
        std::string(), toUtf8(tr("L'invio %1 è fallito dopo %2 tentativi, riprovare a inviare l'ordine.\r\n"
                                 "Ultimo errore: %3")
                                  .arg(failedSubject, QString::number(uploadAttempts), lastCause)));
}

void OrdineUploadThread::pauseBeforeAttempt(int attempt)
{
    const unsigned long pause = firstRetryPauseMs << std::min(attempt - 2, 8);
    QMutexLocker lock(&m_pauseMutex);
    if (!m_stopRequested.load())
        m_pauseCondition.wait(&m_pauseMutex, pause);
    lock.unlock();
    throwIfStopRequested();
}

void OrdineUploadThread::noteFileReached(qint64 fileSize, qint64 bytesSent)
{
    m_fileReached = std::max(m_fileReached, bytesSent);
    if (m_retryEndsPast >= 0 && (bytesSent > m_retryEndsPast || bytesSent >= fileSize))
        endRetryStatus();
}

void OrdineUploadThread::endRetryStatus()
{
    if (m_retryEndsPast < 0)
        return;
    m_retryEndsPast = -1;
    emit retryStatus(QString());
}

void OrdineUploadThread::createFtpCourier()
{
    dropFtpCourier();
    auto *courier = new FtpCourier(toUtf8(ftpHost), ftpPort, toUtf8(ftpUsername), toUtf8(ftpPassword));
    connect(courier, &FtpCourier::onFileProgress, this, &OrdineUploadThread::onFtpFileProgress);
    // Seen where the courier sends (the worker's thread), in step with its failures.
    connect(courier, &FtpCourier::onFileProgress, this, &OrdineUploadThread::noteFileReached, Qt::DirectConnection);
    courier->setWorkingDir(toUtf8(ftpWorkingDir));
    if (m_ftpBufferSize >= 0)
        courier->setTransferBufferSize(m_ftpBufferSize);
    courier->setTimeout(m_ftpTimeoutSeconds);
    QMutexLocker lock(&m_ftpMutex);
    ftpCourier = courier;
    if (m_stopRequested.load())
        courier->abort();
}

void OrdineUploadThread::dropFtpCourier()
{
    FtpCourier *courier = nullptr;
    {
        QMutexLocker lock(&m_ftpMutex);
        std::swap(courier, ftpCourier);
    }
    if (courier) {
        disconnect(courier, nullptr, this, nullptr);
        delete courier;
    }
}

void OrdineUploadThread::saveProgress(bool lasting)
{
    // Nothing is written into the profile while its lock goes unchecked; once it is lost, the
    // run stops unwritten. A stop asked for alone does not keep what the laboratory has taken
    // from being written down.
    waitForTheProfile();
    QMutexLocker lock(&OrdineFile::orderFileMutex());
    OrdiniLocal store;
    const QString filePath = OrdineFile::path(m_ordersFolder, m_uuid);
    OrdiniLocal::OrdineLocal onDisk;
    QString error;
    if (OrdineFile::read(filePath, store, onDisk, &error)) {
        // Only what this run owns changes: others may have written the file since it started
        // (a new priority, the order made inactive).
        auto mergeRows = [](auto &diskRows, const auto &ownRows, const QSet<int> &touched) {
            for (int i : touched) {
                const auto &own = ownRows.at(i);
                int target = -1;
                if (i < diskRows.size() && diskRows.at(i).FilePath == own.FilePath) {
                    target = i;
                } else {
                    for (int j = 0; j < diskRows.size() && target < 0; ++j) {
                        if (diskRows.at(j).FilePath == own.FilePath)
                            target = j;
                    }
                }
                if (target >= 0) {
                    diskRows[target].WsFileId = own.WsFileId;
                    diskRows[target].Inviata = own.Inviata;
                }
            }
        };
        mergeRows(onDisk.righeFile, ordineLocal.righeFile, m_touchedFileRows);
        mergeRows(onDisk.righeStampa, ordineLocal.righeStampa, m_touchedStampaRows);
        if (m_orderTouched) {
            onDisk.Utente = ordineLocal.Utente;
            onDisk.WsId = ordineLocal.WsId;
            onDisk.Numero = ordineLocal.Numero;
            onDisk.Inviato = ordineLocal.Inviato;
            onDisk.InviatoIl = ordineLocal.InviatoIl;
            onDisk.InserimentoIniziato = ordineLocal.InserimentoIniziato;
            onDisk.InserimentoFileIds = ordineLocal.InserimentoFileIds;
            onDisk.InserimentoInvio = ordineLocal.InserimentoInvio;
            onDisk.InserimentoRegistro = ordineLocal.InserimentoRegistro;
        }
    } else if (!QFileInfo::exists(filePath)) {
        // The order was deleted meanwhile: it is not brought back. Unless the laboratory holds
        // it already, the run ends here.
        qDebug().noquote() << QStringLiteral("Ordine n: %1 - file dell'ordine rimosso, non salvato").arg(m_uuid);
        if (!m_orderRecorded)
            throw OrderFileRemoved();
        return;
    } else {
        qWarning().noquote() << QStringLiteral("Ordine n: %1 - file dell'ordine illeggibile (%2), riscritto")
                                    .arg(m_uuid, error);
        onDisk = ordineLocal;
    }
    onDisk.Uuid = m_uuid;
    if (!store.SaveXML(onDisk, m_ordersFolder))
        throw Korvex2Exception(std::string(), toUtf8(tr("Impossibile salvare il file dell'ordine.")));
    if (!lasting)
        return;
    const QString syncError = OrdineFile::syncFolder(m_ordersFolder);
    if (!syncError.isEmpty())
        throw Korvex2Exception(std::string(),
                               toUtf8(tr("Impossibile salvare sul disco il file dell'ordine: %1").arg(syncError)));
}

void OrdineUploadThread::onFtpFileProgress(qint64 fileSize, qint64 bytesTransferred)
{
    const qint64 fileTotal = std::max<qint64>(fileSize, 0);
    const qint64 fileSent = std::clamp<qint64>(bytesTransferred, 0, fileTotal);
    emit fileProgress(fileSent, fileTotal);
    const qint64 orderTotal = totalFilesSize.load();
    const qint64 orderSent = std::clamp<qint64>(sentFilesSize.load() + fileSent, 0, orderTotal);
    emit globalFileProgress(orderSent, orderTotal);
}

OrdineUploadThread::RenderResult OrdineUploadThread::renderInto(const PrintImageRenderer::Job &job)
{
    RenderResult result;
    try {
        result.path = PrintImageRenderer::renderToFile(job);
    } catch (const Korvex2Exception &e) {
        result.failed = true;
        result.code = e.code;
        result.message = e.message;
    } catch (...) {
        result.failed = true;
        result.message = toUtf8(tr("Errore imprevisto:\r\nImpossibile aggiungere l'articolo all'ordine."));
    }
    return result;
}

PrintImageRenderer::Job OrdineUploadThread::renderJob(const OrdiniLocal::OrdineRigaStampaLocal &riga,
                                                      const OrdiniLocal::FormatoLocal &formato) const
{
    PrintImageRenderer::Job job;
    job.imagePath = riga.FilePath;
    job.transformationType = riga.Transformation.Type;
    job.cropRect = riga.Transformation.CropRect;
    job.formatSize = QSize(formato.colonna3, formato.colonna4);
    job.dpi = formato.colonna5;
    job.iccProfilePath = m_iccProfilePath;
    job.jpegQuality = m_jpegQuality;
    return job;
}

std::future<OrdineUploadThread::RenderResult> OrdineUploadThread::queueRender(const PrintImageRenderer::Job &job)
{
    auto task = std::make_shared<std::packaged_task<RenderResult()>>([job] { return renderInto(job); });
    std::future<RenderResult> result = task->get_future();
    m_renderPool.start([task] { (*task)(); });
    return result;
}

QString OrdineUploadThread::renderStampa(int row, const OrdiniLocal::OrdineRigaStampaLocal &riga,
                                         const OrdiniLocal::FormatoLocal &formato)
{
    std::future<RenderResult> rendering;
    if (m_nextRenderRow == row) {
        m_nextRenderRow = -1;
        rendering = std::move(m_nextRender);
    } else {
        // Also on the rendering thread: the image library keeps its worker threads per
        // calling thread, and one caller keeps them warm.
        rendering = queueRender(renderJob(riga, formato));
    }
    // The rendering thread goes from this print to the next without waiting for this row.
    renderNextStampa(row);
    const RenderResult result = rendering.get();
    if (result.failed) {
        // Which print and photograph, and what to do, before the renderer's reason.
        throw Korvex2Exception(result.code,
                               toUtf8(PrintImageRenderer::sendFailureText(row + 1, renderJob(riga, formato), riga,
                                                                          fromUtf8(result.message))));
    }
    return result.path;
}

void OrdineUploadThread::renderNextStampa(int after)
{
    // While a row goes over the network, the next print to send is rendered on another
    // thread; only one rendering is queued ahead.
    if (m_nextRenderRow >= 0)
        return;
    for (int j = after + 1; j < ordineLocal.righeStampa.size(); ++j) {
        const OrdiniLocal::OrdineRigaStampaLocal &riga = ordineLocal.righeStampa.at(j);
        if (riga.Inviata)
            continue;
        if (!QFileInfo::exists(riga.FilePath))
            return;
        OrdiniLocal catalogue;
        OrdiniLocal::StampaLocal locale;
        try {
            locale = catalogue.StampaLocalFromDb(riga.IdStampa);
        } catch (const Korvex2Exception &) {
            return; // reported when the row's turn comes
        }
        if (locale.id < 1 || locale.formato.colonna3 <= 0 || locale.formato.colonna4 <= 0)
            return;
        m_nextRender = queueRender(renderJob(riga, locale.formato));
        m_nextRenderRow = j;
        return;
    }
}

void OrdineUploadThread::dropNextRender()
{
    if (m_nextRenderRow < 0)
        return;
    m_nextRenderRow = -1;
    const RenderResult result = m_nextRender.get();
    if (!result.path.isEmpty())
        QFile::remove(result.path);
}
