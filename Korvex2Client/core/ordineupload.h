#pragma once

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include "ordinilocal.h"
#include "sentorders.h"
#include "unsentchanges.h"

class OrdineUploadThread;
class QTimer;

// The program's one upload queue: the active local orders of the logged-in customer, in
// sending order, sent one after another by an upload worker (OrdineUploadThread).
//
// The queue, its list and its timer belong to the GUI thread, and no operation of the queue
// waits for a worker. Stopping the queue asks the worker to stop; the queue counts as stopped
// once the worker's thread has ended (stopProcessingQueue), and a start asked for meanwhile
// takes effect then. The order being sent is tracked by its Uuid.
//
// Once this copy of the program has lost its profile (ProfileLock::profileLost), the queue
// reads, records, removes and tells nothing more: what its worker ended with is left, as the
// order file holds it, to the copy that holds the profile now. While its lock goes unchecked
// (ProfileLock::standing), the queue reads nothing and starts nothing, and its worker waits at
// its next step, until the lock is found this copy's again (profileChecked) or lost.
class OrdineUpload : public QObject
{
    Q_OBJECT

public:
    explicit OrdineUpload(QObject *parent = nullptr);
    ~OrdineUpload() override;

    // Reads the queue from the orders folder, meeting each file as OrdersFolder::meet does: a
    // file of an order found under another name takes that name, unless the order has its
    // file already or is being sent (a copy, left as it is and not queued); a file of an order
    // that the profile's record holds as sent, under any name, is left as it is, not queued,
    // and reported with sentOrderCopies the first time; while the record cannot say which
    // orders were sent, a file under another name is left as it is, not queued, and reported
    // with heldOrderFiles. The order's own file that says the laboratory has the order is
    // recorded as sent and removed, or kept when the record cannot take it
    // (sentOrderNotRecorded); it is not queued.
    void loadQueue();
    bool append(OrdiniLocal::OrdineLocal ordine);
    // The customer chose to send the held file at path: its order is written under its own
    // name, queued behind the others (OrdersFolder::release), and what comes of its send is told
    // once it is known, in this run of the program: markedOrderSettled or changesNotSent for an
    // order that bore an insertion mark, releasedOrderSent for any other. False, with the
    // reason, when the file could not be released (it then stays as it was).
    bool releaseHeld(const QString &path, QString *error = nullptr);
    // A run asked for by the customer or by the program (login, automatic start, "Start", a
    // window's send): reloads the queue and starts sending when idle. A new run forgets what
    // earlier runs skipped and sent. Nothing at all once this copy of the program has lost its
    // profile (ProfileLock::profileLost).
    void startUpload();
    // Goes on with the run that a stop interrupted (an edit or an update stopped the order
    // being sent): as startUpload, keeping what this run skipped and sent.
    void restartUpload();
    // The profile's lock, unchecked for a while, was found this copy's again: a start asked for
    // meanwhile begins now.
    void profileChecked();
    void terminateUpload();
    // For an end of the process that cannot run the event loop: asks the worker to stop and
    // waits for its thread to end until deadline, telling nothing; false when it still runs.
    bool stopWorker(QDeadlineTimer deadline);
    void clearUploads();
    // Takes the order out of the queue, stopping a worker that sends it. deleteFile: the
    // customer removes the order, as withdraw(Remove) does. True when the order was queued and
    // has left the queue.
    bool removeItem(QString Uuid, bool deleteFile);

    // The customer cancels the sending of a queued order («Annulla invio») or removes it
    // («Elimina», the order manager's removal). Every road goes through the one removal of the
    // order files (OrdersFolder::removeOrders): the order's copies under other names first,
    // then its own file, only once no copy is left (once its worker has ended, when one is
    // sending it; the file is written inactive meanwhile). A cancel keeps the order's own file,
    // written inactive: the order is saved, no longer queued.
    enum class Withdraw { Cancel, Remove };
    struct Withdrawal
    {
        enum class Outcome {
            NotQueued,  // the order is not queued: nothing was done
            Done,       // cancelled, or removed
            Kept,       // Remove: a file of the order stayed; the order is kept whole, saved
                        // inactive and out of the queue, so that neither it nor a copy is sent
            KeptQueued, // the order could not be written inactive: it stays queued as it was
        };
        Outcome outcome = Outcome::NotQueued;
        // A file of the order that stayed, by path (a copy under another name, or its own
        // file), with the system's reason; a cancel tells a copy that stayed, the order
        // cancelled all the same.
        QString path;
        QString reason;
        // KeptQueued: why the order could not be written inactive.
        QString writeError;
    };
    Withdrawal withdraw(const QString &uuid, Withdraw how);
    QList<OrdiniLocal::OrdineLocal> items() const;
    int index(QString Uuid) const;
    int index(OrdiniLocal::OrdineLocal &ordine) const;
    OrdiniLocal::OrdineLocal ordineAtIndex(int i) const;
    int queueSize() const;
    bool processingUploads() const;
    // The Uuid of the order a worker is sending now (empty when none), and whether it is uuid.
    QString currentUuid() const;
    bool isSending(const QString &uuid) const;
    // A stop was asked for and the worker's thread has not ended yet (processingUploads()
    // stays true until then).
    bool isStopping() const;
    // An order went to the laboratory in this run (since startUpload last began one).
    bool orderSentThisRun() const;
    // Whether the order was sent: Sent when the profile's record holds it (the queue records
    // every order its worker sent or found sent before) or a worker of this queue sent it;
    // Unknown, with the reason in *unknown, when the record cannot say. *entry, when given, the
    // record's entry.
    SentOrders::Status sentStatus(const QString &uuid, SentOrders::Entry *entry = nullptr,
                                  QString *unknown = nullptr);
    // sentStatus() is Sent.
    bool wasSent(const QString &uuid, SentOrders::Entry *entry = nullptr);
    // The profile's record of the orders sent (SentOrders::read), reporting a damaged one.
    SentOrders::Record sentOrders();
    int currentProcessingFileQueueSize() const;
    // While the worker tries a file's upload again and no data has moved since: what the
    // customer is told ("Nuovo tentativo 2 di 5: " and the cause); empty otherwise.
    QString retryText() const;
    // The file of the row the worker is on now, as currentProcessingFileChanged last told it;
    // empty (no file name) when no order is being sent, and once the order has ended.
    QFileInfo currentProcessingFile() const;
    int aggiornaPrioritaCodaDownload();

    // What the mark of an insertion that ordine bears tells the customer.
    enum class MarkTold {
        None,       // nothing: no mark, or one whose call is under way or ended otherwise
        AnswerLost, // the laboratory's answer was lost: it may hold the order
        Refused,    // the laboratory answered with an error: it may hold the order all the same
    };
    // AnswerLost for a mark the order bore when a worker of this queue began to send it (left by
    // an earlier run), one the queue has met without its worker, or one whose call the worker
    // reported ended without its answer (answerLost); Refused for a mark the order file records
    // as answered with an error (OrdineFile::insertionRefused). None for the mark of the worker
    // now sending the order while its call is under way, and for one whose call this queue knows
    // was answered.
    MarkTold markTold(const OrdiniLocal::OrdineLocal &ordine) const;
    // markTold() is AnswerLost.
    bool tellsLostAnswer(const OrdiniLocal::OrdineLocal &ordine) const;
    // The same, asked of the program's queue (KorvexGlobals::ordineUpload); without one, by the
    // order file alone.
    static MarkTold markToTell(const OrdiniLocal::OrdineLocal &ordine);
    static bool lostAnswerToTell(const OrdiniLocal::OrdineLocal &ordine);

    // The order as the customer made it (its date, end customer and rows), not by a mark it
    // bore: what names it in a box about what became of it.
    static QString describeAsMade(OrdiniLocal::OrdineLocal ordine);
    static bool sortOrdineLocalByCreationTime(OrdiniLocal::OrdineLocal a, OrdiniLocal::OrdineLocal b);
    static bool sortOrdineLocalByPriority(OrdiniLocal::OrdineLocal a, OrdiniLocal::OrdineLocal b);

signals:
    // A row of the order being sent is done; the queue's copy of the order (items()) holds its
    // rows as the order file records them by then.
    void fileTerminated(int current, int total);
    void orderTerminated(int total);
    void errorOccurred(QString errmessage);
    void filesNotFound(QString orderUuid, QList<QFileInfo> files);
    void startProcessingQueue();
    void stopProcessingQueue();
    void finishedProcessingQueue();
    void queueChanged(int queueSize);
    void CurrentOrderGlobalFileProgress(qint64 byteTransferred, qint64 totalBytes);
    void CurrentOrderCurrentFileProgress(qint64 byteTransferred, qint64 totalBytes);
    void currentProcessingFileChanged(QFileInfo file);
    // retryText() changed: the worker tries a file again (text), or data moves again, the row
    // or the order ended, or the queue was stopped (empty).
    void retryTextChanged(QString text);
    // Order files that a reload could not read, or could not give their order's name (none, or
    // a failed rename), by path, with the reason; they stay in the folder and are never sent.
    void unreadableOrderFiles(QMap<QString, QString> reasons);
    // The order was sent but its order file could not be removed: it is kept out of the rest
    // of the run, and the worker skips it as sent whenever it meets it again.
    void orderFileNotRemoved(QString uuid, QString filePath, QString reason);
    // The order was found at the laboratory as an earlier run sent it, whose answer was lost or
    // was an error (changes.refused), and counts as sent; the customer's changes since then
    // (changes) were not sent, the rows added kept as a new saved order. orderNumber: the
    // laboratory's number of the order.
    void changesNotSent(QString uuid, QString orderNumber, UnsentChanges changes);
    // The record of the orders sent could not be read and was replaced by a new one (or could
    // not be): text tells the customer what happened and where the old record went (rich text,
    // its heading first). Emitted before what the same load found in the folder.
    void sentRecordReset(QString text);
    // Files of orders the record holds as sent (copies, restored backups), by path, with
    // "già inviato il ..."; each file is reported once, ever. They stay where they are.
    void sentOrderCopies(QMap<QString, QString> files);
    // Files under another name than their order's, held while the record of the orders sent
    // cannot say whether their order was sent, by path, with what tells the order and why it
    // is held. They stay where they are and are not sent. Each file is reported once per text,
    // also across restarts, where the record can keep that (a record that can be read). listed:
    // the same paths in the order the order manager lists them (OrdersFolder::heldBefore).
    void heldOrderFiles(QMap<QString, QString> reasons, QStringList listed);
    // The order is at the laboratory (number: its number there, 0 when not known) but the
    // record of the orders sent could not take it (reason): its file stays, marked sent, and
    // goes once a later load records it. Told once per file and reason, also across restarts:
    // the kept file remembers the reason told.
    void sentOrderNotRecorded(QString uuid, QString filePath, int number, QString reason);
    // The call that recorded the order ended without the laboratory's answer: the laboratory
    // may hold the order, its file bears the mark of the insertion, and so does the queue's copy
    // of the order where it is still queued (tellsLostAnswer() is true for it from now on).
    void answerLost(QString uuid);
    // The worker of the order has ended, and the mark of an insertion its file bears is no longer
    // the one it bore when the worker began: the laboratory answered the call with an error (the
    // file records it), or the call never reached the laboratory and the mark went. The queue's
    // copy of the order, where it is still queued, takes the file's mark (markTold()).
    void insertionMarkChanged(QString uuid);
    // An order that bore the mark of an earlier insertion whose answer was lost, or was an error
    // (refused: OrdineFile::insertionRefused): the worker found it at the laboratory as it was
    // sent (found; with differences, changesNotSent tells it instead), or did not find it there
    // and sent it now. number: the laboratory's number of the order, 0 when not known; order:
    // what tells the order to the customer.
    void markedOrderSettled(QString uuid, bool found, int number, QString order, bool refused);
    // An order the customer chose to send from the held files (releaseHeld) went to the
    // laboratory, sent as a new order: it bore no insertion mark to look for it by. number: the
    // laboratory's number of the order, 0 when not known; order: what tells the order to the
    // customer.
    void releasedOrderSent(QString uuid, int number, QString order);
    // The customer cancelled or removed the order while its worker was sending it, and the
    // laboratory took it before the worker could stop: it counts as sent and is gone from the
    // folder. number: the laboratory's number of the order, 0 when not known; order: what tells
    // the order to the customer.
    void sentBeforeRemoval(QString uuid, int number, QString order);
    // A removal the customer asked for while the order's worker was sending it could not take
    // the file at filePath (reason: the system's) once that worker had ended: the order stays,
    // saved inactive and not sent.
    void orderNotRemoved(QString uuid, QString filePath, QString reason);

public slots:
    void onFileTerminated(int current, int total);
    void onOrderTerminated();
    void onErrorOccurred(QString errmessage);
    void onFilesNotFound(QString orderUuid, QList<QFileInfo> files);
    void onCurrentOrderFileProgress(qint64 byteTransferred, qint64 totalBytes);
    void onCurrentOrderGlobalFileProgress(qint64 byteTransferred, qint64 totalBytes);
    void emitProgress();
    void onCurrentProcessingFileChanged(QFileInfo file);
    void onRetryStatus(QString text);
    // The worker's thread has ended.
    void stopUpload();

protected:
    // Removes the order's file from the orders folder. False, with the reason, when the file
    // is still there afterwards. Virtual so that a test can make it fail: tests run as root,
    // who may remove any file.
    virtual bool deleteOrderFile(const OrdiniLocal::OrdineLocal &ordine, QString *error = nullptr);

private:
    // What happens once the worker's thread has ended.
    enum class AfterWorker { Nothing, StartNext, Finished };

    void startNext();
    // The position of the first queued order uuid, -1 when none.
    int firstIndex(const QString &uuid) const;
    // Takes the order at `at` out of the queue, stopping its worker when it is being sent; its
    // own file, when removeAfterWorker, goes once that worker has ended.
    void takeOut(int at, bool removeAfterWorker);
    void resetProgress();
    void setRetryText(const QString &text);
    void keepCurrentOrderAtHead();
    bool recordSent(const QString &uuid, int *number, QString *error);
    // The kept file of an order the record could not take remembers the reason the customer
    // is told; false when that reason was told before.
    bool markNotRecordedTold(const QString &path, const QString &uuid, const QString &reason);
    // The worker's call ended without its answer: the queue's copy takes the mark from the file.
    void takeLostAnswer(const QString &uuid);
    // The worker of uuid has ended: a mark it wrote whose call was not reported lost is kept
    // among the marks not told, and the queue's copy of the order takes the mark of its file.
    // True when that mark is not the one the order bore when the worker began.
    bool settleMark(const QString &uuid);
    // At a load: records the order of a file left marked sent and removes the file. False when
    // the record could not take it; *recorded: the entry recorded.
    bool settleSentFile(const QString &path, const OrdiniLocal::OrdineLocal &ordine, SentOrders::Entry *recorded);

    QList<OrdiniLocal::OrdineLocal> queue;
    bool running = false;
    OrdineUploadThread *worker = nullptr;
    qint64 orderBytesSent = 0;
    qint64 fileBytesSent = 0;
    qint64 orderBytesTotal = 0;
    qint64 fileBytesTotal = 0;
    QTimer *progressTimer = nullptr;
    QString m_retryText;
    QFileInfo m_currentFile;

    // Uuid and copy of the order the worker sends (empty when none).
    QString m_currentUuid;
    OrdiniLocal::OrdineLocal m_current;
    // The mark of an insertion that order bore when its worker began (null: none), and whether
    // the worker reported the answer to its call lost.
    QDateTime m_currentStartMark;
    bool m_currentStartRefused = false;
    bool m_currentAnswerLost = false;
    // Marks that workers of this queue wrote whose call ended with an answer (a refusal): by
    // order, the mark's time. Not told as lost answers while the order file bears them.
    QHash<QString, QDateTime> m_marksNotLost;
    bool m_stopping = false;         // the worker was asked to stop
    bool m_startPending = false;     // a start asked for while the worker ends
    bool m_startWhenChecked = false; // a start asked for while the profile's lock went unchecked
    bool m_newRunPending = false;    // the next start begins a new run
    AfterWorker m_afterWorker = AfterWorker::Nothing;
    QList<OrdiniLocal::OrdineLocal> m_deleteAfterWorker; // orders removed once the worker ended
    // In this run: orders skipped by a worker, or sent with an order file
    // that could not be removed; a reload leaves them out.
    QSet<QString> m_skippedThisRun;
    bool m_sentThisRun = false;
    QSet<QString> m_sentUuids; // reported sent since the queue was made
    // Orders released from the held files whose outcome has not been told yet.
    QSet<QString> m_released;
    // Orders cancelled or removed while their worker was sending them, as they were queued,
    // until that worker has ended.
    QMap<QString, OrdiniLocal::OrdineLocal> m_removedWhileSending;
};
