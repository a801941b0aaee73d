#include "ordinelocaldetails.h"

#include "ui_ordinelocaldetails.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QVBoxLayout>

#include "korvexglobals.h"
#include "ordinefile.h"
#include "ordinelocaldetailswidget.h"
#include "ordineupload.h"
#include "ordineuploaditemwidget.h"
#include "sentorders.h"

OrdineLocalDetails::OrdineLocalDetails(OrdiniLocal::OrdineLocal &order, QWidget *parent)
    : QDialog(parent), ui(new Ui::OrdineLocalDetails), ordineLocal(order)
{
    ui->setupUi(this);
    m_summary = new OrdineLocalDetailsWidget(order, ui->frameCenter);
    m_summary->setReadOnly(true);
    auto *layout = new QVBoxLayout(ui->frameCenter);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_summary);

    // A queued order is changed only once its sending is cancelled, as its card shows.
    ui->toolButtonAnnulla->setVisible(ordineLocal.Attivo);
    ui->toolButtonUpload->setVisible(!ordineLocal.Attivo);
    ui->toolButtonEdit->setVisible(!ordineLocal.Attivo);
    if (!KorvexGlobals::utente)
        ui->toolButtonUpload->setEnabled(false);
    // An order whose answer was lost, or was an error: the laboratory may hold it already.
    const QString mark = OrdineUploadItemWidget::markText(ordineLocal);
    ui->labelMark->setText(mark);
    ui->labelMark->setVisible(!mark.isEmpty());

    // The order may move while the window is open: sent, its sending cancelled, removed. The
    // queue tells every change of what it holds, and the end of every order.
    if (OrdineUpload *queue = KorvexGlobals::ordineUpload) {
        const auto follow = [this] { followOrder(); };
        connect(queue, &OrdineUpload::orderTerminated, this, follow);
        connect(queue, &OrdineUpload::queueChanged, this, follow);
        connect(queue, &OrdineUpload::finishedProcessingQueue, this, follow);
        connect(queue, &OrdineUpload::startProcessingQueue, this, follow);
        connect(queue, &OrdineUpload::stopProcessingQueue, this, follow);
        connect(queue, &OrdineUpload::sentBeforeRemoval, this, follow);
    }
    // Opened from a card that has not caught up with its order yet.
    followOrder();
}

OrdineLocalDetails::~OrdineLocalDetails() = default;

OrdineLocalDetails::Now OrdineLocalDetails::whereNow(int *number) const
{
    *number = 0;
    const QString &uuid = ordineLocal.Uuid;
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    if (uuid.isEmpty() || !queue)
        return Now::AsOpened;
    const bool queued = queue->index(uuid) >= 0;
    const QString own = OrdineFile::path(KorvexGlobals::ordersQueuePath(), uuid);
    // Where it was, as the queue and the folder have it: the record is not read for it.
    if (ordineLocal.Attivo ? queued : !queued && QFileInfo::exists(own))
        return Now::AsOpened;
    SentOrders::Entry entry;
    if (queue->wasSent(uuid, &entry)) {
        *number = entry.number;
        return Now::Sent;
    }
    if (ordineLocal.Attivo) {
        OrdiniLocal store;
        OrdiniLocal::OrdineLocal onDisk;
        return OrdineFile::read(own, store, onDisk) && onDisk.Uuid == uuid && !onDisk.Attivo ? Now::Saved : Now::Gone;
    }
    return queued ? Now::Queued : Now::Gone;
}

bool OrdineLocalDetails::followOrder()
{
    // Once moved, the window stays as it told it: what it offered is gone for good.
    if (m_now != Now::AsOpened)
        return false;
    m_now = whereNow(&m_number);
    if (m_now == Now::AsOpened)
        return true;

    // Nothing offered that no longer applies; the keyboard goes to the one button left.
    for (QToolButton *action : {ui->toolButtonAnnulla, ui->toolButtonUpload, ui->toolButtonEdit, ui->toolButtonRemove})
        action->hide();
    ui->toolButtonClose->setFocus(Qt::OtherFocusReason);
    ui->labelState->setText(movedText(false));
    ui->labelState->show();
    if (m_now == Now::Sent) {
        // The mark of its insertion is settled: the laboratory has it.
        ui->labelMark->hide();
        m_summary->setRowsTold(OrdineLocalDetailsWidget::RowsTold::Sent);
    } else if (m_now == Now::Gone) {
        m_summary->setRowsTold(OrdineLocalDetailsWidget::RowsTold::Counted);
    }
    return false;
}

QString OrdineLocalDetails::movedText(bool atAction) const
{
    switch (m_now) {
    case Now::AsOpened:
        break;
    case Now::Sent: {
        const QString sent = atAction
            ? (m_number > 0 ? tr("L'ordine è già stato inviato al laboratorio: n° %1.").arg(m_number)
                            : tr("L'ordine è già stato inviato al laboratorio."))
            : (m_number > 0 ? tr("L'ordine è stato inviato al laboratorio: n° %1.").arg(m_number)
                            : tr("L'ordine è stato inviato al laboratorio."));
        return sent + QLatin1Char(' ') + tr("Lo trovi fra gli ordini \"Inviati\" di \"I tuoi ordini\".");
    }
    case Now::Saved:
        return tr("L'ordine non è più in coda di invio: è fra gli ordini salvati, nella pagina \"Da Inviare\" di "
                  "\"I tuoi ordini\".");
    case Now::Queued:
        return tr("L'ordine è ora in coda di invio: lo segui nella pagina \"In coda\" di \"I tuoi ordini\".");
    case Now::Gone:
        return ordineLocal.Attivo ? tr("L'ordine non è più in coda di invio.")
                                  : tr("L'ordine non è più fra gli ordini salvati su questo computer.");
    }
    return QString();
}

bool OrdineLocalDetails::toldMoved(const QString &action)
{
    if (followOrder())
        return false;
    QMessageBox box(QMessageBox::Information, action,
                    OrdineUploadItemWidget::orderName(ordineLocal) + QStringLiteral("\n\n") + movedText(true),
                    QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return true;
}

void OrdineLocalDetails::on_toolButtonClose_clicked()
{
    close();
}

void OrdineLocalDetails::on_toolButtonRemove_clicked()
{
    if (toldMoved(tr("Elimina")))
        return;
    const QString uuid = ordineLocal.Uuid;
    close();
    emit removeRequest(uuid);
}

void OrdineLocalDetails::on_toolButtonAnnulla_clicked()
{
    if (toldMoved(tr("Annulla invio ordine")))
        return;
    const QString uuid = ordineLocal.Uuid;
    close();
    emit annullaRequest(uuid);
}

void OrdineLocalDetails::on_toolButtonUpload_clicked()
{
    if (toldMoved(tr("Invia")))
        return;
    const QString uuid = ordineLocal.Uuid;
    close();
    emit uploadRequest(uuid);
}

void OrdineLocalDetails::on_toolButtonEdit_clicked()
{
    if (toldMoved(tr("Modifica Ordine")))
        return;
    const QString uuid = ordineLocal.Uuid;
    close();
    emit editRequest(uuid);
}
