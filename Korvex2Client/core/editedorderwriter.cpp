#include "editedorderwriter.h"

#include <QCursor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMutexLocker>
#include <QTimer>

#include "korvexglobals.h"
#include "ordinefile.h"
#include "ordersfolder.h"
#include "ordineupload.h"

namespace {

bool sameTransformation(const OrdiniLocal::StampaLocalTransformation &a,
                        const OrdiniLocal::StampaLocalTransformation &b)
{
    return a.Type == b.Type && a.CropRect == b.CropRect;
}

bool sameRow(const OrdiniLocal::OrdineRigaFileLocal &a, const OrdiniLocal::OrdineRigaFileLocal &b)
{
    return a.FilePath == b.FilePath && a.FileSize == b.FileSize;
}

bool sameRow(const OrdiniLocal::OrdineRigaStampaLocal &a, const OrdiniLocal::OrdineRigaStampaLocal &b)
{
    return a.FilePath == b.FilePath && a.FileSize == b.FileSize && a.IdStampa == b.IdStampa
           && sameTransformation(a.Transformation, b.Transformation);
}

// Each old row lends its state to one edited row at most; among equal old rows the ones
// already sent go first, so that a photo ordered twice is not sent a third time.
template <typename Row>
void carryRows(QList<Row> &edited, const QList<Row> &onDisk)
{
    QVector<bool> used(onDisk.size(), false);
    for (Row &row : edited) {
        int match = -1;
        for (int i = 0; i < onDisk.size(); ++i) {
            if (used.at(i) || !sameRow(row, onDisk.at(i)))
                continue;
            if (match < 0 || (onDisk.at(i).Inviata && !onDisk.at(match).Inviata))
                match = i;
        }
        if (match < 0) {
            row.WsFileId.clear();
            row.Inviata = false;
            continue;
        }
        used[match] = true;
        row.WsFileId = onDisk.at(match).WsFileId;
        row.Inviata = onDisk.at(match).Inviata;
    }
}

} // namespace

EditedOrderWriter::EditedOrderWriter(OrdineUpload *queue, QObject *parent)
    : QObject(parent), m_queue(queue)
{
    qRegisterMetaType<OrdiniLocal::OrdineLocal>();
    qRegisterMetaType<EditedOrderWriter::Outcome>();
}

EditedOrderWriter::~EditedOrderWriter()
{
    setWaitCursor(false);
}

OrdineUpload *EditedOrderWriter::queue() const
{
    return m_queue ? m_queue.data() : KorvexGlobals::ordineUpload;
}

void EditedOrderWriter::carryUploadState(OrdiniLocal::OrdineLocal &edited, const OrdiniLocal::OrdineLocal &onDisk)
{
    // The mark's file records first, from the rows as they were: a changed row loses its own.
    edited.InserimentoFileIds = OrdineFile::insertionFileIds(onDisk);
    carryRows(edited.righeFile, onDisk.righeFile);
    carryRows(edited.righeStampa, onDisk.righeStampa);
    edited.WsId = onDisk.WsId;
    edited.InserimentoIniziato = onDisk.InserimentoIniziato;
    edited.InserimentoInvio = onDisk.InserimentoInvio;
    edited.InserimentoRegistro = onDisk.InserimentoRegistro;
}

bool EditedOrderWriter::write(const OrdiniLocal::OrdineLocal &ordine, bool existingOrder)
{
    if (m_busy)
        return false;
    m_busy = true;
    m_ordine = ordine;
    m_existing = existingOrder && !ordine.Uuid.isEmpty();

    OrdineUpload *q = queue();
    m_wasRunning = q && q->processingUploads();
    if (m_existing && q && q->isSending(ordine.Uuid)) {
        // The worker could write the order file until its thread has ended.
        setWaitCursor(true);
        m_stopConnection = connect(q, &OrdineUpload::stopProcessingQueue, this, &EditedOrderWriter::onQueueStopped);
        q->terminateUpload();
        return true;
    }
    QTimer::singleShot(0, this, &EditedOrderWriter::writeNow);
    return true;
}

void EditedOrderWriter::onQueueStopped()
{
    disconnect(m_stopConnection);
    writeNow();
}

void EditedOrderWriter::writeNow()
{
    OrdineUpload *q = queue();
    if (m_existing && q && q->isSending(m_ordine.Uuid)) {
        // A start asked for elsewhere while the queue stopped picked the order up again.
        m_stopConnection = connect(q, &OrdineUpload::stopProcessingQueue, this, &EditedOrderWriter::onQueueStopped);
        setWaitCursor(true);
        q->terminateUpload();
        return;
    }

    OrdiniLocal store;
    QString error;
    bool saved = false;
    // An order the profile sent is not written, whatever file of it is still there (a copy, a
    // restored backup, a file that could not be removed): it would go to the laboratory a
    // second time. An order whose file is under another name gets it back under its own.
    // While the record cannot say whether the order went, only its own file is written: one
    // under another name may be a copy of an order sent, and stays as it is.
    SentOrders::Entry sentEntry;
    bool sent = false;
    QString held;
    if (m_existing) {
        const SentOrders::Record record = q ? q->sentOrders() : SentOrders::read();
        sent = record.status(m_ordine.Uuid, &sentEntry) == SentOrders::Status::Sent
               || (q && q->wasSent(m_ordine.Uuid, &sentEntry));
        if (!sent)
            OrdersFolder::placeOrder(KorvexGlobals::ordersQueuePath(), m_ordine.Uuid, record, &held);
    }
    {
        QMutexLocker lock(&OrdineFile::orderFileMutex());
        if (m_existing) {
            const QString path = OrdineFile::path(KorvexGlobals::ordersQueuePath(), m_ordine.Uuid);
            if (!sent && !held.isEmpty() && !QFile::exists(path)) {
                lock.unlock();
                if (q && m_wasRunning && !q->processingUploads())
                    q->restartUpload();
                finish(Failed, tr("L'ordine non è stato salvato né inviato: il suo file %1").arg(held));
                return;
            }
            if (sent || !QFile::exists(path)) {
                lock.unlock();
                if (q) {
                    q->removeItem(m_ordine.Uuid, false);
                    if (m_wasRunning && !q->processingUploads())
                        q->restartUpload();
                }
                if (sent)
                    finish(SentMeanwhile, sentEntry.sentAt.isValid() ? SentOrders::sentText(sentEntry) : QString());
                else
                    finish(RemovedMeanwhile);
                return;
            }
            OrdiniLocal::OrdineLocal onDisk;
            QString readError;
            if (!OrdineFile::read(path, store, onDisk, &readError)) {
                // Its upload state (the order's id at the laboratory, the rows sent) cannot be
                // known: written over, the order would go out again as a new one. The file
                // stays as it is, as the queue and the order manager leave a damaged file.
                lock.unlock();
                if (q && m_wasRunning && !q->processingUploads())
                    q->restartUpload();
                finish(Failed, tr("Il file dell'ordine %1 non si può leggere (motivo: %2): non è stato modificato.")
                                   .arg(QDir::toNativeSeparators(path),
                                        readError.isEmpty() ? tr("file non trovato") : readError));
                return;
            }
            if (onDisk.Attivo && onDisk.Inviato) {
                // The file itself says the laboratory has the order (the record could not take
                // it): written over, it would go again.
                lock.unlock();
                if (q) {
                    q->removeItem(m_ordine.Uuid, false);
                    if (m_wasRunning && !q->processingUploads())
                        q->restartUpload();
                }
                finish(SentMeanwhile, onDisk.WsId.isEmpty()
                                          ? QString()
                                          : tr("già inviato (ordine %1 del laboratorio)").arg(onDisk.WsId));
                return;
            }
            carryUploadState(m_ordine, onDisk);
        }
        saved = store.SaveXML(m_ordine, QString(), &error);
    }

    if (q) {
        if (saved) {
            if (m_ordine.Attivo)
                q->append(m_ordine);
            else
                q->removeItem(m_ordine.Uuid, false);
        }
        if (m_wasRunning && !q->processingUploads())
            q->restartUpload();
    }
    finish(saved ? Saved : Failed, error);
}

void EditedOrderWriter::finish(Outcome outcome, const QString &error)
{
    setWaitCursor(false);
    m_busy = false;
    const OrdiniLocal::OrdineLocal ordine = m_ordine;
    emit finished(outcome, ordine, error);
}

void EditedOrderWriter::setWaitCursor(bool on)
{
    if (on == m_waitCursor || !qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    m_waitCursor = on;
    if (on)
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    else
        QGuiApplication::restoreOverrideCursor();
}
