#include "ordineupload.h"

#include <algorithm>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QTimer>

#include "korvexglobals.h"
#include "ordinefile.h"
#include "ordersfolder.h"
#include "ordineuploadthread.h"
#include "profilelock.h"
#include "utente.h"

namespace {

// The mark of an insertion that the order file of uuid bears now (null: none, or no such file).
// The order's own file as it is now, in *onDisk; false when it cannot be read.
bool readOnDisk(const QString &uuid, OrdiniLocal::OrdineLocal *onDisk)
{
    QMutexLocker lock(&OrdineFile::orderFileMutex());
    OrdiniLocal store;
    return OrdineFile::read(OrdineFile::path(KorvexGlobals::ordersQueuePath(), uuid), store, *onDisk)
           && onDisk->Uuid == uuid;
}

QDateTime markOnDisk(const QString &uuid, OrdiniLocal::OrdineLocal *onDisk)
{
    return readOnDisk(uuid, onDisk) ? onDisk->InserimentoIniziato : QDateTime();
}

// What the record keeps of an order its file says was sent: the laboratory's id and number,
// and when it went where the file says, otherwise when it is recorded.
SentOrders::Entry sentEntry(const OrdiniLocal::OrdineLocal &ordine)
{
    SentOrders::Entry entry;
    entry.uuid = ordine.Uuid;
    entry.wsId = ordine.WsId;
    entry.number = ordine.Numero;
    entry.timeOfSend = ordine.InviatoIl.isValid();
    entry.sentAt = entry.timeOfSend ? ordine.InviatoIl : QDateTime::currentDateTime();
    return entry;
}

} // namespace

OrdineUpload::OrdineUpload(QObject *parent)
    : QObject(parent),
      progressTimer(new QTimer(this))
{
    connect(progressTimer, &QTimer::timeout, this, &OrdineUpload::emitProgress);
    progressTimer->setInterval(1000);
    qRegisterMetaType<QMap<QString, QString>>();
    qRegisterMetaType<UnsentChanges>("UnsentChanges");
}

OrdineUpload::~OrdineUpload()
{
    progressTimer->stop();
    if (worker) {
        disconnect(worker, nullptr, this, nullptr);
        worker->requestStop();
        // At the end of the program a worker gets a short while to reach a safe point; one
        // still in a service call then is left to the process's end, never freed running.
        if (worker->wait(2000))
            delete worker;
        worker = nullptr;
    }
    emit stopProcessingQueue();
    qDebug().noquote() << QStringLiteral("Upload file terminato");
}

QString OrdineUpload::describeAsMade(OrdiniLocal::OrdineLocal ordine)
{
    OrdineFile::clearMark(ordine);
    ordine.WsId.clear();
    return OrdersFolder::describe(ordine);
}

bool OrdineUpload::sortOrdineLocalByCreationTime(OrdiniLocal::OrdineLocal a, OrdiniLocal::OrdineLocal b)
{
    return a.Data < b.Data;
}

bool OrdineUpload::sortOrdineLocalByPriority(OrdiniLocal::OrdineLocal a, OrdiniLocal::OrdineLocal b)
{
    if (a.Priorita < 0)
        return b.Priorita >= 0;
    return b.Priorita >= 0 && a.Priorita < b.Priorita;
}

void OrdineUpload::loadQueue()
{
    // The orders folder and the record are the copy's that holds the profile now, or may be
    // being taken by another while the lock goes unchecked: a load would tell of files it could
    // not settle.
    if (ProfileLock::standing() != ProfileLock::Standing::Kept)
        return;
    queue.clear();
    const QDir folder(KorvexGlobals::ordersQueuePath());
    if (folder.exists() && KorvexGlobals::utente) {
        const int userId = KorvexGlobals::utente->Getid();
        const QStringList names = folder.entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                                                   QDir::Name | QDir::IgnoreCase);
        SentOrders::Record sent = sentOrders();
        OrdiniLocal store;
        QMap<QString, QString> unreadable;
        QMap<QString, QString> held;
        QMap<QString, QDateTime> heldDates; // the held files' orders' dates, which list them
        QMap<QString, QString> copies;     // files of orders sent, with the text that tells them
        QMap<QString, QString> copyOrders; // the same files, with their order's Uuid
        QList<QPair<QString, QString>> copiesMet; // copies of an order with its own file: path, Uuid
        for (const QString &name : names) {
            if (!name.endsWith(QStringLiteral(".kv2")))
                continue;
            OrdiniLocal::OrdineLocal ordine;
            QString error;
            const QString path = folder.absoluteFilePath(name);
            if (!OrdineFile::read(path, store, ordine, &error)) {
                // A damaged order is never sent; its file stays where it is. (No error: the
                // file went after the listing.)
                if (!error.isEmpty()) {
                    qWarning().noquote() << QStringLiteral("%1: %2").arg(name, error);
                    unreadable.insert(path, error);
                }
                continue;
            }
            if (!ordine.Attivo || (ordine.Utente != 0 && ordine.Utente != userId))
                continue;
            if (!ordine.Uuid.isEmpty() && m_skippedThisRun.contains(ordine.Uuid))
                continue;
            // Removed while its worker ends: the file goes once the worker has ended.
            const auto removed = std::find_if(m_deleteAfterWorker.cbegin(), m_deleteAfterWorker.cend(),
                                              [&](const OrdiniLocal::OrdineLocal &o) { return o.Uuid == ordine.Uuid; });
            if (!ordine.Uuid.isEmpty() && removed != m_deleteAfterWorker.cend())
                continue;
            // A file under another name takes its order's name; a copy, a file of an order
            // sent before, or one that may be (the record cannot say), stays where it is and is
            // not queued.
            const bool busy = m_sentUuids.contains(ordine.Uuid) || isSending(ordine.Uuid);
            const OrdersFolder::Met met = OrdersFolder::meet(path, ordine, sent, busy);
            if (met.kind != OrdersFolder::Kind::Own) {
                if (met.kind == OrdersFolder::Kind::Copy)
                    copiesMet.append({path, ordine.Uuid});
                if (!met.reason.isEmpty()) {
                    qWarning().noquote() << QStringLiteral("%1: %2").arg(name, met.reason);
                    if (met.kind == OrdersFolder::Kind::Sent) {
                        copies.insert(path, met.reason);
                        copyOrders.insert(path, ordine.Uuid);
                    } else if (met.kind == OrdersFolder::Kind::Held) {
                        held.insert(path, met.reason);
                        heldDates.insert(path, ordine.Data);
                    } else {
                        unreadable.insert(path, met.reason);
                    }
                }
                continue;
            }
            // Left by a run that sent the order: recorded and removed, never sent again. (The
            // order being sent stays the worker's until it has ended.)
            if (OrdersFolder::leftBySend(met.path, ordine) && !isSending(ordine.Uuid)) {
                SentOrders::Entry recorded;
                // Recorded now: the files of the order met after its own are copies of an
                // order sent, whatever the record said when the load began.
                if (settleSentFile(met.path, ordine, &recorded) && !sent.entries.contains(recorded.uuid))
                    sent.entries.insert(recorded.uuid, recorded);
                continue;
            }
            // A file renamed in place after the listing is met twice.
            if (index(ordine.Uuid) >= 0)
                continue;
            queue.append(ordine);
        }
        std::stable_sort(queue.begin(), queue.end(),
                         [](const OrdiniLocal::OrdineLocal &a, const OrdiniLocal::OrdineLocal &b) {
                             if (sortOrdineLocalByPriority(a, b))
                                 return true;
                             if (sortOrdineLocalByPriority(b, a))
                                 return false;
                             return sortOrdineLocalByCreationTime(a, b);
                         });
        for (const auto &met : qAsConst(copiesMet)) {
            const auto recorded = sent.entries.constFind(met.second);
            if (recorded != sent.entries.cend()) {
                copies.insert(met.first, SentOrders::sentText(recorded.value()));
                copyOrders.insert(met.first, met.second);
            }
        }
        // A record that cannot be read cannot keep what was told either: the window then tells
        // the files once in a run.
        const bool toldKept = sent.rebuilt || sent.known();
        if (!copies.isEmpty()) {
            // Told once, ever: they stay in the folder, and every load meets them.
            QMap<QString, QString> untold = toldKept ? QMap<QString, QString>() : copies;
            for (const QString &path : toldKept ? SentOrders::takeUntold(copyOrders) : QStringList())
                untold.insert(path, copies.value(path));
            if (!untold.isEmpty())
                emit sentOrderCopies(untold);
        }
        if (!held.isEmpty()) {
            // Told once per file and what is told of it, also across restarts, where the record
            // can keep that.
            QMap<QString, QString> untold = held;
            if (toldKept) {
                untold.clear();
                for (const QString &path : SentOrders::takeUntold(held, SentOrders::Told::Held))
                    untold.insert(path, held.value(path));
            }
            if (!untold.isEmpty()) {
                QStringList listed = untold.keys();
                std::stable_sort(listed.begin(), listed.end(), [&heldDates](const QString &a, const QString &b) {
                    return OrdersFolder::heldBefore(heldDates.value(a), a, heldDates.value(b), b);
                });
                emit heldOrderFiles(untold, listed);
            }
        }
        if (!unreadable.isEmpty())
            emit unreadableOrderFiles(unreadable);
    }
    keepCurrentOrderAtHead();
}

void OrdineUpload::keepCurrentOrderAtHead()
{
    // While a worker sends an order, that order is entry 0, whatever a reload found.
    if (!worker || m_stopping || m_currentUuid.isEmpty())
        return;
    const int at = index(m_currentUuid);
    if (at > 0)
        queue.move(at, 0);
    else if (at < 0)
        queue.prepend(m_current);
}

bool OrdineUpload::append(OrdiniLocal::OrdineLocal ordine)
{
    if (!ordine.Attivo)
        return false;
    const int at = index(ordine.Uuid);
    if (at < 0) {
        queue.append(ordine);
    } else if (worker && !m_stopping && ordine.Uuid == m_currentUuid) {
        // The order being sent has changed: its worker stops, and the run goes on from the
        // order files once it has.
        terminateUpload();
        queue[at] = ordine;
        restartUpload();
    } else {
        queue[at] = ordine;
    }
    emit queueChanged(queue.size());
    return true;
}

bool OrdineUpload::releaseHeld(const QString &path, QString *error)
{
    QString uuid;
    if (!OrdersFolder::release(path, aggiornaPrioritaCodaDownload(), error, &uuid))
        return false;
    m_released.insert(uuid);
    return true;
}

void OrdineUpload::startUpload()
{
    // A new run, unless one is going on; one asked for while the worker ends begins once it
    // has ended.
    if (!worker || m_stopping)
        m_newRunPending = true;
    startNext();
}

void OrdineUpload::restartUpload()
{
    startNext();
}

void OrdineUpload::startNext()
{
    // The copy that holds the profile now sends its orders; while the lock goes unchecked,
    // nothing starts until it is found this copy's again.
    const ProfileLock::Standing standing = ProfileLock::standing();
    if (standing == ProfileLock::Standing::Lost)
        return;
    if (standing == ProfileLock::Standing::Unchecked) {
        m_startWhenChecked = true;
        return;
    }
    if (!worker && m_newRunPending) {
        // What earlier runs skipped or sent is forgotten.
        m_newRunPending = false;
        m_skippedThisRun.clear();
        m_sentThisRun = false;
    }
    loadQueue();
    if (worker) {
        if (m_stopping)
            m_startPending = true;
        return;
    }
    if (queue.isEmpty())
        return;

    progressTimer->start();
    running = true;
    m_current = queue.first();
    m_currentUuid = m_current.Uuid;
    m_currentStartMark = m_current.InserimentoIniziato;
    m_currentStartRefused = OrdineFile::insertionRefused(m_current);
    m_currentAnswerLost = false;
    worker = new OrdineUploadThread(m_current);
    connect(worker, &OrdineUploadThread::filesNotFound, this, &OrdineUpload::onFilesNotFound);
    connect(worker, &OrdineUploadThread::errorOccurred, this, &OrdineUpload::onErrorOccurred);
    connect(worker, &OrdineUploadThread::fileTerminated, this, &OrdineUpload::onFileTerminated);
    connect(worker, &OrdineUploadThread::changesNotSent, this,
            [this, uuid = m_currentUuid](const QString &number, const UnsentChanges &changes) {
                m_released.remove(uuid);
                // Once the profile is lost, what became of the order is the new holder's to tell.
                if (ProfileLock::profileLost())
                    return;
                emit changesNotSent(uuid, number, changes);
            });
    connect(worker, &OrdineUploadThread::answerLost, this, [this, uuid = m_currentUuid] {
        if (!ProfileLock::profileLost())
            takeLostAnswer(uuid);
    });
    connect(worker, &OrdineUploadThread::markedOrderSettled, this,
            [this, uuid = m_currentUuid, ordine = m_current](bool found, int number) {
                m_released.remove(uuid);
                // A removal asked for meanwhile tells the order as sent once the worker ends.
                if (m_removedWhileSending.contains(uuid) || ProfileLock::profileLost())
                    return;
                emit markedOrderSettled(uuid, found, number, describeAsMade(ordine),
                                        OrdineFile::insertionRefused(ordine));
            });
    connect(worker, &OrdineUploadThread::orderTerminated, this, &OrdineUpload::onOrderTerminated);
    connect(worker, &QThread::finished, this, &OrdineUpload::stopUpload);
    connect(worker, &OrdineUploadThread::fileProgress, this, &OrdineUpload::onCurrentOrderFileProgress);
    connect(worker, &OrdineUploadThread::globalFileProgress, this,
            &OrdineUpload::onCurrentOrderGlobalFileProgress);
    connect(worker, &OrdineUploadThread::currentProcessingFileChanged, this,
            &OrdineUpload::onCurrentProcessingFileChanged);
    connect(worker, &OrdineUploadThread::retryStatus, this, &OrdineUpload::onRetryStatus);
    worker->start();
    emit startProcessingQueue();
    qDebug().noquote() << QStringLiteral("Upload file iniziato");
}

void OrdineUpload::profileChecked()
{
    if (!m_startWhenChecked)
        return;
    m_startWhenChecked = false;
    startNext();
}

void OrdineUpload::resetProgress()
{
    orderBytesSent = 0;
    fileBytesSent = 0;
    orderBytesTotal = 0;
    fileBytesTotal = 0;
    m_currentFile = QFileInfo();
    setRetryText(QString());
}

void OrdineUpload::setRetryText(const QString &text)
{
    if (text == m_retryText)
        return;
    m_retryText = text;
    emit retryTextChanged(m_retryText);
}

QString OrdineUpload::retryText() const
{
    return m_retryText;
}

QFileInfo OrdineUpload::currentProcessingFile() const
{
    return m_currentFile;
}

void OrdineUpload::onRetryStatus(QString text)
{
    if (m_stopping)
        return;
    setRetryText(text);
}

void OrdineUpload::stopUpload()
{
    if (!worker)
        return;
    if (sender() ? sender() != worker : !worker->isFinished())
        return;
    OrdineUploadThread *ended = worker;
    disconnect(ended, nullptr, this, nullptr);
    // finished() came from the thread's last steps: this wait ends at once.
    ended->wait();
    ended->deleteLater();
    const QString endedUuid = m_currentUuid;
    const bool markChanged = !ProfileLock::profileLost() && settleMark(endedUuid);
    worker = nullptr;
    running = false;
    m_currentUuid.clear();
    progressTimer->stop();
    resetProgress();

    // Orders removed while their worker could still write their files: written inactive
    // then, they go now, the same removal as any other.
    const QList<OrdiniLocal::OrdineLocal> removedOrders = m_deleteAfterWorker;
    m_deleteAfterWorker.clear();
    for (const OrdiniLocal::OrdineLocal &ordine : removedOrders) {
        const OrdersFolder::Removal removal = OrdersFolder::removeOrders(KorvexGlobals::ordersQueuePath(), {ordine.Uuid});
        if (!removal.failures.isEmpty())
            emit orderNotRemoved(ordine.Uuid, removal.failures.firstKey(), removal.failures.first());
    }
    m_removedWhileSending.clear();
    qDebug().noquote() << QStringLiteral("Upload file fermato");
    if (markChanged)
        emit insertionMarkChanged(endedUuid);

    if (m_stopping) {
        m_stopping = false;
        emit stopProcessingQueue();
        qDebug().noquote() << QStringLiteral("Upload file terminato");
    }
    const AfterWorker after = m_afterWorker;
    m_afterWorker = AfterWorker::Nothing;
    if (m_startPending) {
        m_startPending = false;
        startNext();
    } else if (after != AfterWorker::Nothing) {
        // The order files say what is left: orders queued since the last one ended, while its
        // worker was still ending, go out too.
        startNext();
        if (!worker)
            emit finishedProcessingQueue();
    }
}

void OrdineUpload::terminateUpload()
{
    progressTimer->stop();
    resetProgress();
    m_startPending = false;
    m_afterWorker = AfterWorker::Nothing;
    if (worker) {
        // Counts as stopped once the worker's thread has ended (stopUpload).
        if (!m_stopping) {
            m_stopping = true;
            worker->requestStop();
        }
        return;
    }
    running = false;
    emit stopProcessingQueue();
    qDebug().noquote() << QStringLiteral("Upload file terminato");
}

bool OrdineUpload::stopWorker(QDeadlineTimer deadline)
{
    if (!worker)
        return true;
    worker->requestStop();
    return worker->wait(deadline);
}

void OrdineUpload::clearUploads()
{
    if (worker)
        terminateUpload();
    queue.clear();
    emit finishedProcessingQueue();
    qDebug().noquote() << QStringLiteral("Coda di invio terminata");
}

bool OrdineUpload::removeItem(QString Uuid, bool deleteFile)
{
    if (deleteFile) {
        const Withdrawal::Outcome outcome = withdraw(Uuid, Withdraw::Remove).outcome;
        return outcome == Withdrawal::Outcome::Done || outcome == Withdrawal::Outcome::Kept;
    }
    const int at = firstIndex(Uuid);
    if (at < 0)
        return false;
    takeOut(at, false);
    return true;
}

OrdineUpload::Withdrawal OrdineUpload::withdraw(const QString &uuid, Withdraw how)
{
    Withdrawal result;
    const int at = firstIndex(uuid);
    if (uuid.isEmpty() || at < 0)
        return result;
    const QString folder = KorvexGlobals::ordersQueuePath();
    const QString own = OrdineFile::path(folder, uuid);
    const auto stayed = [&result](const OrdersFolder::Removal &removal) {
        if (removal.failures.isEmpty())
            return false;
        result.path = removal.failures.firstKey();
        result.reason = removal.failures.first();
        return true;
    };
    // Kept whole under its own name, and never sent: inactive, out of the queue.
    const auto keep = [&](Withdrawal::Outcome outcome) {
        if (!OrdineFile::makeInactive(own, uuid, &result.writeError)) {
            result.outcome = Withdrawal::Outcome::KeptQueued;
            return result;
        }
        result.writeError.clear();
        result.outcome = outcome;
        takeOut(at, false);
        return result;
    };

    // The copies first: a copy left active could take the order's name, and go, once the
    // order's own file is gone.
    const bool copyStayed = stayed(OrdersFolder::removeOrders(folder, {uuid}, {}, OrdersFolder::OwnFile::Keep));
    if (how == Withdraw::Cancel) {
        // The order's own file, kept inactive, is what keeps a copy that stayed from being sent.
        return keep(Withdrawal::Outcome::Done);
    }
    if (copyStayed)
        return keep(Withdrawal::Outcome::Kept);
    if (worker && uuid == m_currentUuid) {
        // Its worker may still write the order file until its thread ends: it goes then. Inactive
        // meanwhile, it is not sent should the program end first.
        QString error;
        if (!OrdineFile::makeInactive(own, uuid, &error))
            qWarning().noquote() << QStringLiteral("Ordine n: %1 - %2").arg(uuid, error);
        takeOut(at, true);
        result.outcome = Withdrawal::Outcome::Done;
        return result;
    }
    if (stayed(OrdersFolder::removeOrders(folder, {uuid})))
        return keep(Withdrawal::Outcome::Kept);
    takeOut(at, false);
    result.outcome = Withdrawal::Outcome::Done;
    return result;
}

void OrdineUpload::takeOut(int at, bool removeAfterWorker)
{
    const OrdiniLocal::OrdineLocal removed = queue.takeAt(at);
    if (worker && removed.Uuid == m_currentUuid) {
        // The laboratory may take the order before the worker reaches a point where it stops.
        m_removedWhileSending.insert(removed.Uuid, removed);
        // Its worker may still write the order file until its thread ends.
        const bool restart = !m_stopping;
        terminateUpload();
        if (removeAfterWorker)
            m_deleteAfterWorker.append(removed);
        if (restart)
            restartUpload();
    }

    if (!queue.isEmpty())
        emit queueChanged(queue.size());
    else
        emit finishedProcessingQueue();
}

QList<OrdiniLocal::OrdineLocal> OrdineUpload::items() const
{
    return queue;
}

int OrdineUpload::firstIndex(const QString &uuid) const
{
    for (int i = 0; i < queue.size(); ++i) {
        if (queue.at(i).Uuid == uuid)
            return i;
    }
    return -1;
}

int OrdineUpload::index(QString Uuid) const
{
    for (int i = queue.size() - 1; i >= 0; --i) {
        if (queue.at(i).Uuid == Uuid)
            return i;
    }
    return -1;
}

int OrdineUpload::index(OrdiniLocal::OrdineLocal &ordine) const
{
    return index(ordine.Uuid);
}

OrdiniLocal::OrdineLocal OrdineUpload::ordineAtIndex(int i) const
{
    if (i >= 0 && i < queue.size())
        return queue.at(i);
    OrdiniLocal::OrdineLocal ordine;
    OrdiniLocal().initOrdineLocal(ordine);
    return ordine;
}

int OrdineUpload::queueSize() const
{
    return queue.size();
}

bool OrdineUpload::processingUploads() const
{
    return running;
}

int OrdineUpload::currentProcessingFileQueueSize() const
{
    if (!running)
        return 0;
    return m_current.righeFile.size() + m_current.righeStampa.size();
}

int OrdineUpload::aggiornaPrioritaCodaDownload()
{
    // Only Priorita changes, on each order file as it is on disk: the queue's copies predate
    // what the worker has recorded since (rows sent, the order id).
    QMutexLocker lock(&OrdineFile::orderFileMutex());
    const QString folder = KorvexGlobals::ordersQueuePath();
    OrdiniLocal store;
    for (int i = 0; i < queue.size(); ++i) {
        OrdiniLocal::OrdineLocal onDisk;
        if (!OrdineFile::read(OrdineFile::path(folder, queue.at(i).Uuid), store, onDisk))
            continue;
        onDisk.Priorita = i;
        store.SaveXML(onDisk, folder);
    }
    return queue.size();
}

bool OrdineUpload::deleteOrderFile(const OrdiniLocal::OrdineLocal &ordine, QString *error)
{
    QMutexLocker lock(&OrdineFile::orderFileMutex());
    QString reason;
    OrdiniLocal().DeleteXML(ordine, KorvexGlobals::ordersQueuePath(), &reason);
    if (error)
        *error = reason;
    return reason.isEmpty();
}

void OrdineUpload::onOrderTerminated()
{
    auto *ended = qobject_cast<OrdineUploadThread *>(sender());
    if (!ended)
        ended = worker;
    const QString uuid = ended ? ended->uuid() : QString();
    const bool sent = ended && ended->ordineInviato();
    if (ended && !sent)
        m_skippedThisRun.insert(uuid);

    OrdiniLocal::OrdineLocal taken;
    taken.Uuid = uuid;
    for (int i = 0; i < queue.size(); ++i) {
        if (!uuid.isEmpty() && queue.at(i).Uuid == uuid) {
            taken = queue.takeAt(i);
            break;
        }
    }
    const int left = queue.size();
    if (ProfileLock::profileLost()) {
        // The copy that holds the profile now records the order and tells the customer: it finds
        // the order's file as this run left it (an answer this copy could not write down, by the
        // mark of its insertion, and learns its number from the laboratory). Nothing more goes
        // out of this queue.
        qDebug().noquote() << QStringLiteral("Ordine n: %1 - Terminato dopo la perdita del profilo: non registrato")
                                  .arg(uuid);
        m_currentFile = QFileInfo();
        emit orderTerminated(left);
        emit queueChanged(left);
        return;
    }
    const bool removedWhileSending = m_removedWhileSending.contains(uuid);
    const OrdiniLocal::OrdineLocal removedCopy = m_removedWhileSending.take(uuid);
    bool recorded = true;
    int number = 0;
    QString recordError;
    if (sent) {
        m_sentThisRun = true;
        m_sentUuids.insert(uuid);
        recorded = recordSent(uuid, &number, &recordError);
    }
    m_currentFile = QFileInfo();
    emit orderTerminated(left);
    // A skipped order keeps its file; a sent one is gone from the queue for good.
    QString reason;
    if (sent && !recorded) {
        // Removed, its file would leave nothing that says the order went, and a copy of it
        // would go as a new order: it stays, marked sent, until a load can record it.
        m_skippedThisRun.insert(uuid);
        const QString path = OrdineFile::path(KorvexGlobals::ordersQueuePath(), uuid);
        if (markNotRecordedTold(path, uuid, recordError))
            emit sentOrderNotRecorded(uuid, path, number, recordError);
    } else if (sent && !deleteOrderFile(taken, &reason)) {
        // Its file would bring it back at every reload, and the worker would skip it as sent
        // again and again: it stays out of this run.
        m_skippedThisRun.insert(uuid);
        qWarning().noquote() << QStringLiteral("Ordine n: %1 - File non eliminato (%2)").arg(uuid, reason);
        emit orderFileNotRemoved(uuid, OrdineFile::path(KorvexGlobals::ordersQueuePath(), uuid), reason);
    }
    emit queueChanged(left);
    if (sent && removedWhileSending)
        emit sentBeforeRemoval(uuid, number, describeAsMade(removedCopy));
    // Released from the held files and sent without a mark to look for it by: the insertion
    // just made is what came of it.
    if (sent && m_released.remove(uuid) && !removedWhileSending)
        emit releasedOrderSent(uuid, number, describeAsMade(taken.Data.isValid() ? taken : m_current));

    AfterWorker after = AfterWorker::Nothing;
    if (!m_stopping)
        after = left > 0 ? AfterWorker::StartNext : AfterWorker::Finished;
    if (worker) {
        // The next order starts once this worker's thread has ended.
        m_afterWorker = after;
    } else if (after == AfterWorker::StartNext) {
        startNext();
    } else if (after == AfterWorker::Finished) {
        emit finishedProcessingQueue();
    }
}

void OrdineUpload::onFileTerminated(int current, int total)
{
    if (m_stopping)
        return;
    // The rows as the worker has recorded them in the order file: the queue's copies of the
    // order say what is left to send.
    OrdiniLocal::OrdineLocal onDisk;
    if (!m_currentUuid.isEmpty() && readOnDisk(m_currentUuid, &onDisk)) {
        const auto takeRows = [&onDisk](OrdiniLocal::OrdineLocal &ordine) {
            ordine.righeFile = onDisk.righeFile;
            ordine.righeStampa = onDisk.righeStampa;
        };
        takeRows(m_current);
        const int at = index(m_currentUuid);
        if (at >= 0)
            takeRows(queue[at]);
    }
    emit fileTerminated(current, total);
}

void OrdineUpload::onErrorOccurred(QString errmessage)
{
    if (m_stopping || ProfileLock::profileLost())
        return;
    emit errorOccurred(errmessage);
}

void OrdineUpload::onFilesNotFound(QString orderUuid, QList<QFileInfo> files)
{
    if (m_stopping || ProfileLock::profileLost())
        return;
    emit filesNotFound(orderUuid, files);
}

void OrdineUpload::onCurrentOrderFileProgress(qint64 byteTransferred, qint64 totalBytes)
{
    if (m_stopping)
        return;
    fileBytesSent = byteTransferred;
    fileBytesTotal = totalBytes;
    emit CurrentOrderCurrentFileProgress(byteTransferred, totalBytes);
}

void OrdineUpload::onCurrentOrderGlobalFileProgress(qint64 byteTransferred, qint64 totalBytes)
{
    if (m_stopping)
        return;
    orderBytesSent = byteTransferred;
    orderBytesTotal = totalBytes;
    emit CurrentOrderGlobalFileProgress(byteTransferred, totalBytes);
}

void OrdineUpload::emitProgress()
{
    if (!running || m_stopping)
        return;
    if (fileBytesSent > 0 && fileBytesTotal > 0)
        emit CurrentOrderCurrentFileProgress(fileBytesSent, fileBytesTotal);
    if (orderBytesSent > 0 && orderBytesTotal > 0)
        emit CurrentOrderGlobalFileProgress(orderBytesSent, orderBytesTotal);
}

void OrdineUpload::onCurrentProcessingFileChanged(QFileInfo file)
{
    if (m_stopping)
        return;
    // Kept for a window opened while the file goes.
    m_currentFile = file;
    emit currentProcessingFileChanged(file);
}

QString OrdineUpload::currentUuid() const
{
    return worker ? m_currentUuid : QString();
}

bool OrdineUpload::isSending(const QString &uuid) const
{
    return !uuid.isEmpty() && worker && m_currentUuid == uuid;
}

bool OrdineUpload::isStopping() const
{
    return worker && m_stopping;
}

bool OrdineUpload::orderSentThisRun() const
{
    return m_sentThisRun;
}

SentOrders::Status OrdineUpload::sentStatus(const QString &uuid, SentOrders::Entry *entry, QString *unknown)
{
    if (unknown)
        unknown->clear();
    if (uuid.isEmpty())
        return SentOrders::Status::NotSent;
    const SentOrders::Record record = sentOrders();
    SentOrders::Entry found;
    SentOrders::Status status = record.status(uuid, &found);
    if (status != SentOrders::Status::Sent && m_sentUuids.contains(uuid)) {
        status = SentOrders::Status::Sent;
        found = SentOrders::Entry();
        found.uuid = uuid;
    }
    if (entry)
        *entry = found;
    if (unknown && status == SentOrders::Status::Unknown)
        *unknown = record.unknown;
    return status;
}

bool OrdineUpload::wasSent(const QString &uuid, SentOrders::Entry *entry)
{
    return sentStatus(uuid, entry) == SentOrders::Status::Sent;
}

SentOrders::Record OrdineUpload::sentOrders()
{
    const SentOrders::Record record = SentOrders::read();
    if (!record.reset.isEmpty())
        emit sentRecordReset(record.reset);
    return record;
}

bool OrdineUpload::recordSent(const QString &uuid, int *number, QString *error)
{
    // Recorded before the order file goes: a crash in between leaves a file that the record
    // already names. The laboratory's id is the one the worker wrote into the order file.
    const QString path = OrdineFile::path(KorvexGlobals::ordersQueuePath(), uuid);
    OrdiniLocal store;
    OrdiniLocal::OrdineLocal onDisk;
    SentOrders::Entry entry;
    {
        QMutexLocker lock(&OrdineFile::orderFileMutex());
        if (OrdineFile::read(path, store, onDisk) && onDisk.Uuid == uuid)
            entry = sentEntry(onDisk);
    }
    // The file cannot say: the order is recorded by its Uuid, now.
    if (entry.uuid.isEmpty())
        entry.uuid = uuid;
    *number = entry.number;
    QString reset;
    const bool recorded = SentOrders::add(entry, error, &reset);
    if (!reset.isEmpty())
        emit sentRecordReset(reset);
    if (recorded)
        return true;
    qWarning().noquote() << QStringLiteral("Ordine n: %1 - Non registrato fra gli ordini inviati (%2): file tenuto")
                                .arg(uuid, *error);
    // The file kept must say that the order went, or the next run would send it again.
    QMutexLocker lock(&OrdineFile::orderFileMutex());
    if (OrdineFile::read(path, store, onDisk) && onDisk.Uuid == uuid && !(onDisk.Attivo && onDisk.Inviato)) {
        onDisk.Attivo = true;
        onDisk.Inviato = true;
        QString saveError;
        if (!store.SaveXML(onDisk, KorvexGlobals::ordersQueuePath(), &saveError))
            qWarning().noquote() << QStringLiteral("Ordine n: %1 - %2").arg(uuid, saveError);
    }
    return false;
}

bool OrdineUpload::settleSentFile(const QString &path, const OrdiniLocal::OrdineLocal &ordine,
                                  SentOrders::Entry *recordedEntry)
{
    const SentOrders::Entry entry = sentEntry(ordine);
    QString error;
    QString reset;
    const bool recorded = SentOrders::add(entry, &error, &reset);
    if (!reset.isEmpty())
        emit sentRecordReset(reset);
    if (!recorded) {
        // Tried once in this run; its file, and any copy of it, stays out of the rest of it.
        m_skippedThisRun.insert(ordine.Uuid);
        qWarning().noquote() << QStringLiteral("Ordine n: %1 - Non registrato fra gli ordini inviati (%2): file tenuto")
                                    .arg(ordine.Uuid, error);
        if (markNotRecordedTold(path, ordine.Uuid, error))
            emit sentOrderNotRecorded(ordine.Uuid, path, ordine.Numero, error);
        return false;
    }
    qDebug().noquote() << QStringLiteral("Ordine n: %1 - Registrato fra gli ordini inviati").arg(ordine.Uuid);
    *recordedEntry = entry;
    QString reason;
    if (!deleteOrderFile(ordine, &reason)) {
        m_skippedThisRun.insert(ordine.Uuid);
        qWarning().noquote() << QStringLiteral("Ordine n: %1 - File non eliminato (%2)").arg(ordine.Uuid, reason);
        emit orderFileNotRemoved(ordine.Uuid, path, reason);
    }
    return true;
}

bool OrdineUpload::markNotRecordedTold(const QString &path, const QString &uuid, const QString &reason)
{
    // The record cannot keep what it was told of a file it cannot take: the kept file does.
    QMutexLocker lock(&OrdineFile::orderFileMutex());
    OrdiniLocal store;
    OrdiniLocal::OrdineLocal onDisk;
    if (!OrdineFile::read(path, store, onDisk) || onDisk.Uuid != uuid)
        return true;
    if (onDisk.NonRegistratoDetto == reason)
        return false;
    onDisk.NonRegistratoDetto = reason;
    QString error;
    if (!store.SaveXML(onDisk, QFileInfo(path).absolutePath(), &error))
        qWarning().noquote() << QStringLiteral("Ordine n: %1 - %2").arg(uuid, error);
    return true;
}

void OrdineUpload::takeLostAnswer(const QString &uuid)
{
    if (uuid == m_currentUuid)
        m_currentAnswerLost = true;
    m_marksNotLost.remove(uuid);
    OrdiniLocal::OrdineLocal onDisk;
    if (markOnDisk(uuid, &onDisk).isNull())
        return;
    const auto mark = [&onDisk](OrdiniLocal::OrdineLocal &ordine) {
        ordine.InserimentoIniziato = onDisk.InserimentoIniziato;
        ordine.InserimentoFileIds = onDisk.InserimentoFileIds;
        ordine.InserimentoInvio = onDisk.InserimentoInvio;
        ordine.InserimentoRegistro = onDisk.InserimentoRegistro;
    };
    if (m_currentUuid == uuid)
        mark(m_current);
    const int at = index(uuid);
    if (at >= 0)
        mark(queue[at]);
    // Also for an order cancelled while its call went on: it is told among the orders to send.
    emit answerLost(uuid);
}

bool OrdineUpload::settleMark(const QString &uuid)
{
    if (uuid.isEmpty() || m_currentAnswerLost)
        return false;
    OrdiniLocal::OrdineLocal onDisk;
    const QDateTime mark = markOnDisk(uuid, &onDisk);
    if (onDisk.Uuid != uuid)
        return false;
    // A mark the worker wrote (not the one the order bore when it began) whose call was answered.
    if (!mark.isNull() && mark != m_currentStartMark)
        m_marksNotLost.insert(uuid, mark);
    // The queue's copy takes the mark as the worker left it: refused, or gone with a call that
    // never reached the laboratory, whatever a reload read while the call went on.
    const int at = index(uuid);
    if (at >= 0) {
        OrdiniLocal::OrdineLocal &queued = queue[at];
        queued.InserimentoIniziato = onDisk.InserimentoIniziato;
        queued.InserimentoFileIds = onDisk.InserimentoFileIds;
        queued.InserimentoInvio = onDisk.InserimentoInvio;
        queued.InserimentoRegistro = onDisk.InserimentoRegistro;
    }
    return mark != m_currentStartMark || OrdineFile::insertionRefused(onDisk) != m_currentStartRefused;
}

OrdineUpload::MarkTold OrdineUpload::markTold(const OrdiniLocal::OrdineLocal &ordine) const
{
    const QDateTime &mark = ordine.InserimentoIniziato;
    if (mark.isNull())
        return MarkTold::None;
    // The laboratory answered the call with an error: the call has ended, with its answer.
    if (OrdineFile::insertionRefused(ordine))
        return MarkTold::Refused;
    // The worker sending the order wrote this mark, and its call has not ended without an answer.
    if (isSending(ordine.Uuid) && !m_currentAnswerLost && mark != m_currentStartMark)
        return MarkTold::None;
    const auto notLost = m_marksNotLost.constFind(ordine.Uuid);
    return notLost == m_marksNotLost.cend() || notLost.value() != mark ? MarkTold::AnswerLost : MarkTold::None;
}

bool OrdineUpload::tellsLostAnswer(const OrdiniLocal::OrdineLocal &ordine) const
{
    return markTold(ordine) == MarkTold::AnswerLost;
}

OrdineUpload::MarkTold OrdineUpload::markToTell(const OrdiniLocal::OrdineLocal &ordine)
{
    if (KorvexGlobals::ordineUpload)
        return KorvexGlobals::ordineUpload->markTold(ordine);
    if (ordine.InserimentoIniziato.isNull())
        return MarkTold::None;
    return OrdineFile::insertionRefused(ordine) ? MarkTold::Refused : MarkTold::AnswerLost;
}

bool OrdineUpload::lostAnswerToTell(const OrdiniLocal::OrdineLocal &ordine)
{
    return markToTell(ordine) == MarkTold::AnswerLost;
}
