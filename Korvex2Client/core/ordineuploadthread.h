#pragma once

#include <atomic>
#include <future>
#include <memory>
#include <string>

#include <QFileInfo>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QThread>
#include <QThreadPool>
#include <QWaitCondition>

#include "laboratorycheck.h"
#include "ordinilocal.h"
#include "printimagerenderer.h"
#include "unsentchanges.h"

class FtpCourier;
class Ordine;
class Utente;

// Sends one local order: the upload worker. The queue creates one worker for the order at
// its head, connects to its signals and starts its thread; a worker runs once.
//
// The worker object lives on the thread that made it (the GUI thread); run() and the row
// uploads execute on the worker's own thread, on what the constructor copied: the order, the
// service endpoint, the logged-in customer, the FTP buffer size, the JPEG quality, the colour
// profile, the orders folder and the catalogue file. Its signals reach the queue as queued
// calls, in the order emitted.
//
// What keeps the two threads apart: the worker's thread reads only what the constructor
// copied and what the worker owns (its FTP client, its rendering thread and what that
// renders, its catalogue connection); never a static of KorvexGlobals, which the GUI thread
// writes without a lock. Shared statics that a run must read are written only before the
// worker starts, or under the lock the run reads them with: the connection settings of the
// laboratory libraries under korvexWsSettingsMutex(), the order files under
// OrdineFile::orderFileMutex().
//
// Every run ends with exactly one of orderTerminated, errorOccurred, filesNotFound and
// uploadStopped, and no exception leaves it. An order whose file another program removed
// before the laboratory took it ends as skipped, with nothing more sent. requestStop() asks the run to end at its next
// safe point (between rows, between upload attempts; an FTP transfer in progress is
// aborted); a stop never falls between an answer of the laboratory and the order-file save
// that records it.
class OrdineUploadThread : public QThread
{
    Q_OBJECT

public:
    explicit OrdineUploadThread(OrdiniLocal::OrdineLocal &ordine, QObject *parent = nullptr);
    ~OrdineUploadThread() override;
    Q_DISABLE_COPY(OrdineUploadThread)

    // Bytes of all the order's files as the file system reports them now (0 for a missing file).
    qint64 calucaleTotalFilesSize();
    // True when every row's file exists; otherwise emits filesNotFound and returns false.
    bool checkFiles();

    // Any thread; returns at once.
    void requestStop();
    bool stopRequested() const;

    // The Uuid of the order this worker sends.
    QString uuid() const;
    // After orderTerminated: true when the order was sent by this run or had been sent
    // before; false when it was skipped.
    bool ordineInviato() const;

    // The Uuid of the saved order that keeps the rows added to order uuid after the laboratory
    // received it as order wsId, whose answer was lost: the same at every run.
    static QString addedRowsOrderUuid(const QString &uuid, const QString &wsId);

signals:
    void errorOccurred(QString errmessage);
    void filesNotFound(QString orderUuid, QList<QFileInfo> files);
    void orderTerminated();
    // The run ended early because requestStop() asked it to.
    void uploadStopped();
    void fileTerminated(int current, int total);
    void fileProgress(qint64 byteTransferred, qint64 totalBytes);
    void globalFileProgress(qint64 byteTransferred, qint64 totalBytes);
    void currentProcessingFileChanged(QFileInfo file);
    // Before orderTerminated: the laboratory holds the order as an earlier run sent it, whose
    // answer was lost or was an error (changes.refused), and the customer's changes since then
    // (changes) were not sent; rows added were saved as a new order, not sent. orderNumber: the
    // laboratory's number of the order.
    void changesNotSent(QString orderNumber, UnsentChanges changes);
    // The order record's call ended without its answer (the connection closed or a time-out ran
    // out once the request may have left, or a success came with nothing in it), before the run
    // ends with its error: the laboratory may hold the order, and the order file keeps the mark
    // of the insertion (noteInsertion) for the next run to look for it. Not for a call whose
    // connection was never made: nothing reached the laboratory, and the mark goes.
    void answerLost();
    // Before orderTerminated, for an order that bore the mark of an earlier insertion whose
    // answer was lost or was an error: found at the laboratory as it was sent (and nothing
    // differs: otherwise changesNotSent tells it), or not found there and sent now. number: the
    // laboratory's number of the order, 0 when not known.
    void markedOrderSettled(bool found, int number);
    // A file's upload is tried again: "Nuovo tentativo N di M: " and the cause of the attempt
    // that failed, from that failure on; an empty text once data moves again (the server takes
    // bytes past the furthest one it took in an earlier attempt of the file) or the row has
    // ended, however it ended.
    void retryStatus(QString text);

public slots:
    // Fed by the FTP client: the size of the file being uploaded, then the bytes of it the server
    // has taken so far (not what waits in the buffers of the line).
    void onFtpFileProgress(qint64 fileSize, qint64 bytesTransferred);

protected:
    void run() override;

private:
    enum class RowKind { File, Stampa };
    enum class Outcome { None, Sent, Skipped, Error, FilesMissing, Stopped };

    // A rendering made on another thread: its file, or the failure to pass on.
    struct RenderResult
    {
        QString path;
        bool failed = false;
        std::string code;
        std::string message;
    };
    static RenderResult renderInto(const PrintImageRenderer::Job &job);
    // Hands a rendering to the rendering thread.
    std::future<RenderResult> queueRender(const PrintImageRenderer::Job &job);

    void runOrder();
    void uploadOrdineRigaFile(Ordine *ordine);
    void uploadOrdineRigaStampa(Ordine *ordine);
    void uploadRows(Ordine *ordine, RowKind kind);
    // `renderedNow`: the file was made in this run (a print), unlike what an earlier run sent.
    // `shownName` names the file in the causes told, as the customer knows it (the photo of a
    // print); `failedSubject` ("del file …", "della stampa …") what failed after the last attempt.
    void uploadFileWithRetry(std::string localPath, std::string remoteName, bool renderedNow,
                             const QString &shownName, const QString &failedSubject);
    void sendOrderRecord(Ordine *ordine);
    // The laboratory's number of the order just recorded, asked for when its answer carried
    // only the order's id; the order file keeps it. Taken only from the laboratory's order of
    // that id; the question has a short time-out of its own and a stop ends it at once.
    // Without an answer the number stays unknown.
    // Ends the run as sent, once the profile's lock is not unchecked.
    void finishSent();
    void learnOrderNumber();
    // The laboratory answered the insertion with an error: the order file says so beside the
    // mark, which stays for the next run to look the order up.
    void noteRefusal();
    // The insertion's call never reached the laboratory: the mark goes from the order file.
    void forgetInsertion();
    // Marks the order file before the insertion of `ordine`, with the file records its rows
    // name and its header and rows as sent: the laboratory may hold the order from then on.
    void noteInsertion(const Ordine &ordine);
    // An insertion begun by an earlier run whose answer was never recorded: the laboratory is
    // asked for the order by the file records the insertion named. An order found there is this
    // one, whatever its state and whatever either side changed since: it ends as sent, the rows
    // the customer added since saved as a new order. True when the run has ended (found and
    // sent, or the laboratory could not be asked, or what it holds cannot tell); false when the
    // run goes on, to send the order.
    bool recoverInsertion();
    using Search = LaboratoryCheck::Search;
    // This customer's order at the laboratory whose rows name any of fileIds (file records only
    // this order's runs made), into *found. Undecidable when none does but an order there could
    // be this one emptied (into *found): it names no file record, and its header is the one the
    // insertion sent. `except` is an order it cannot be (the one the order replaces). Throws
    // what the orders service throws.
    Search findInsertedOrder(const QSet<QString> &fileIds, const QString &except, Ordine *found) const;
    // How the order as it stands differs from the laboratory's copy, each difference once and
    // by who made it where that is known: compared with what the insertion sent, or, for a mark
    // that did not keep it, with the laboratory's copy alone. The rows added, by index, into
    // *addedFiles and *addedStampe.
    UnsentChanges differsFrom(const Ordine &atLaboratory, QList<int> *addedFiles, QList<int> *addedStampe) const;
    // Saves the rows added as a new order, not sent (inactive), once for the laboratory's order
    // wsId (number: its number, 0 when not known; date: its date there): its note says where
    // its rows come from, and its date is the one the insertion of that order began at, the
    // same at every run. When the record of sent orders holds that order as sent, nothing is
    // saved; when the record cannot say, it is saved under a name the queue holds. Fills the
    // added rows' part of *changes; false, with *error set, when it could not be saved.
    bool saveAddedRows(const QString &wsId, int number, const QDateTime &date, const QList<int> &addedFiles,
                       const QList<int> &addedStampe, UnsentChanges *changes, QString *error) const;
    PrintImageRenderer::Job renderJob(const OrdiniLocal::OrdineRigaStampaLocal &riga,
                                      const OrdiniLocal::FormatoLocal &formato) const;
    // The rendering of print row `row`: the one queued ahead for it, or a new one. The next
    // print to send is queued behind it before it is waited for.
    QString renderStampa(int row, const OrdiniLocal::OrdineRigaStampaLocal &riga,
                         const OrdiniLocal::FormatoLocal &formato);
    void renderNextStampa(int after);
    void dropNextRender();

    void createFtpCourier();
    void dropFtpCourier();
    QList<QFileInfo> missingFiles() const;
    // A stop was asked for, or this copy of the program lost its profile (ProfileLock): the
    // copy that holds it now sends the order, and this run ends at its next safe point.
    bool mustStop() const;
    // Waits while the profile's lock goes unchecked; StopRequest once it is lost, or when a stop
    // is asked for meanwhile.
    void waitForTheProfile() const;
    void throwIfStopRequested() const;
    // The order file must still be there while the order is not yet the laboratory's.
    void throwIfOrderFileRemoved() const;
    void pauseBeforeAttempt(int attempt);
    // On the worker's thread, from the FTP client: the bytes of the file the server has taken.
    void noteFileReached(qint64 fileSize, qint64 bytesSent);
    void endRetryStatus();
    // Writes what this run changed into the order file. `lasting`: on the disk, the folder
    // included, before it returns (the insertion mark, the laboratory's id).
    void saveProgress(bool lasting = false);
    void finish(Outcome outcome, const QString &message = QString(),
                const QList<QFileInfo> &files = QList<QFileInfo>());

    // The worker's own copy of the order and of the settings it works with.
    OrdiniLocal::OrdineLocal ordineLocal;
    const QString m_uuid;
    const std::string m_endpoint;
    const QString m_ordersFolder;
    const int m_ftpBufferSize;
    const int m_jpegQuality;
    const QString m_iccProfilePath;
    const QString m_catalogueFile;
    const int m_ftpTimeoutSeconds;
    std::unique_ptr<Utente> m_utente; // null when nobody was logged in

    // From the FTP settings record.
    QString ftpUsername;
    QString ftpPassword;
    QString ftpHost;
    quint16 ftpPort = 0;
    QString ftpWorkingDir;

    // The FTP client of this run: made and replaced on the worker's thread, aborted from
    // any thread, both under m_ftpMutex.
    FtpCourier *ftpCourier = nullptr;
    QMutex m_ftpMutex;

    // The file being uploaded, on the worker's thread only: the furthest byte the server took
    // in any attempt, and, while a retry is being told, the byte it must take data past to end
    // it (-1: none).
    qint64 m_fileReached = 0;
    qint64 m_retryEndsPast = -1;

    std::atomic<qint64> totalFilesSize{0};
    std::atomic<qint64> sentFilesSize{0};

    std::atomic<bool> m_stopRequested{false};
    mutable QMutex m_pauseMutex;
    QWaitCondition m_pauseCondition;

    // What this run changed in its copy of the order: the only fields its saves write.
    QSet<int> m_touchedFileRows;
    QSet<int> m_touchedStampaRows;
    // The order's own fields (customer, id, sent, the insertion mark) were changed by this run.
    bool m_orderTouched = false;
    bool m_orderRecorded = false;
    // The mark of an earlier insertion was looked for at the laboratory and not found: the
    // order is being sent anew.
    bool m_markNotFound = false;

    // The thread that renders the prints, one after another, and the print queued ahead (to be
    // rendered while the previous row goes over the network), with its row (-1: none). Each
    // rendering is waited for through a future of its own: a pool task that is waited for
    // before it has started would run on the waiting thread instead.
    QThreadPool m_renderPool;
    std::future<RenderResult> m_nextRender;
    int m_nextRenderRow = -1;

    std::atomic<bool> m_ordineInviato{false};
    Outcome m_outcome = Outcome::None;
};
