#include "ordineuploaddialog.h"

#include "ui_ordineuploaddialog.h"

#include <algorithm>
#include <memory>

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QMutexLocker>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

#include "filelistbox.h"
#include "korvexglobals.h"
#include "missingfilesbox.h"
#include "ordinefile.h"
#include "ordineupload.h"
#include "ordineuploaditemwidget.h"
#include "ordersfolder.h"

namespace {

// The bars count in thousandths: byte counts of 2 GiB and more do not fit an int.
constexpr int progressRange = 1000;

const QString listItemStyleSheet = QStringLiteral(
    "#listWidgetOrdiniUpload::item {    border:0px transparent;}"
    "#listWidgetOrdiniUpload::item:hover {    border:1px solid;    border-color: rgb(98, 146, 255);    "
    "background-color: qlineargradient(spread:pad, x1:0.5, y1:1, x2:0.5, y2:0.011, stop:0 rgba(208, 208, 208, 255), "
    "stop:1 rgba(255, 255, 255, 255));}"
    "#listWidgetOrdiniUpload::item:selected {    border:1px solid;    border-color: rgb(98, 146, 255);\t    "
    "background-color: qlineargradient(spread:pad, x1:0.5, y1:0, x2:0.5, y2:1, stop:0 rgba(208, 208, 208, 255), "
    "stop:1 rgba(255, 255, 255, 255));}");

// A message of the worker is plain text: a file name or a fault may hold "<" or "&".
QString asHtml(const QString &message)
{
    QString html = message.toHtmlEscaped();
    html.replace(QStringLiteral("\r\n"), QStringLiteral("<br>"));
    html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return html;
}

OrdineUpload *queue()
{
    return KorvexGlobals::ordineUpload;
}

} // namespace

// Counts a handler of this window (or a details window it opened) while it runs.
class OrdineUploadDialog::Handling
{
public:
    explicit Handling(OrdineUploadDialog *window) : m_window(window) { ++m_window->m_handling; }
    ~Handling()
    {
        if (--m_window->m_handling == 0 && m_window->m_reloadPending)
            m_window->m_reloadTimer->start();
    }
    Q_DISABLE_COPY(Handling)

private:
    OrdineUploadDialog *m_window;
};

OrdineUploadDialog::OrdineUploadDialog(QWidget *parent)
    : QDialog(parent), ui(new Ui::OrdineUploadDialog)
{
    ui->setupUi(this);
    ui->listWidgetOrdiniUpload->setAttribute(Qt::WA_MacShowFocusRect, false);
    setStyleSheet(styleSheet() + KorvexGlobals::QToolButtonStyleSheet + KorvexGlobals::QToolButtonFocusStyleSheet
                  + listItemStyleSheet);
    controlButtonsVisible = true;
    autoClose = true;

    // A rebuild asked for while cards are busy is tried again from the event loop.
    m_reloadTimer = new QTimer(this);
    m_reloadTimer->setSingleShot(true);
    m_reloadTimer->setInterval(20);
    connect(m_reloadTimer, &QTimer::timeout, this, &OrdineUploadDialog::reloadWhenSafe);

    loadQueue();
    updateControls();
    ui->listWidgetOrdiniUpload->viewport()->installEventFilter(this);

    OrdineUpload *q = queue();
    connect(q, &OrdineUpload::queueChanged, this, &OrdineUploadDialog::onQueueChanged);
    connect(q, &OrdineUpload::finishedProcessingQueue, this, &OrdineUploadDialog::onQueueFinished);
    connect(q, &OrdineUpload::startProcessingQueue, this, &OrdineUploadDialog::onStartProcessingQueue);
    connect(q, &OrdineUpload::stopProcessingQueue, this, &OrdineUploadDialog::updateControls);
    connect(q, &OrdineUpload::orderTerminated, this, &OrdineUploadDialog::onOrderTerminated);
    connect(q, &OrdineUpload::CurrentOrderGlobalFileProgress, this, &OrdineUploadDialog::onOrderProgress,
            Qt::UniqueConnection);
    connect(q, &OrdineUpload::CurrentOrderCurrentFileProgress, this, &OrdineUploadDialog::onFileProgress,
            Qt::UniqueConnection);
    // The answer to an order's record was lost: its card says at once that the laboratory may
    // hold it.
    connect(q, &OrdineUpload::answerLost, this, &OrdineUploadDialog::reloadWhenSafe);
    // So does the card of one refused, and the card of one whose mark went.
    connect(q, &OrdineUpload::insertionMarkChanged, this, &OrdineUploadDialog::reloadWhenSafe);
    connect(q, &OrdineUpload::errorOccurred, this, &OrdineUploadDialog::onOrderUploadError);
    connect(q, &OrdineUpload::filesNotFound, this, &OrdineUploadDialog::onOrderFilesNotFound);
    // A removal asked for here that could end only once the order's worker had.
    connect(q, &OrdineUpload::orderNotRemoved, this, &OrdineUploadDialog::onOrderNotRemoved);
    connect(q, &OrdineUpload::currentProcessingFileChanged, this,
            &OrdineUploadDialog::onOrderCurrentProcessingFileChanged);
    // A window opened while the worker tries again says so at once, and names the file in hand.
    connect(q, &OrdineUpload::retryTextChanged, this, &OrdineUploadDialog::showRetry);
    showRetry(q->retryText());
    showCurrentFile(q->currentProcessingFile().fileName());
}

OrdineUploadDialog::~OrdineUploadDialog()
{
    if (m_stopping)
        QGuiApplication::restoreOverrideCursor();
    clearQueue();
}

QHash<int, OrdineUploadDialog::ComposerOpener> &OrdineUploadDialog::composerOpeners()
{
    static QHash<int, ComposerOpener> openers;
    return openers;
}

void OrdineUploadDialog::setComposerOpener(int ordineType, ComposerOpener opener)
{
    if (opener)
        composerOpeners().insert(ordineType, std::move(opener));
    else
        composerOpeners().remove(ordineType);
}

bool OrdineUploadDialog::hasComposer(int ordineType)
{
    return composerOpeners().contains(ordineType);
}

OrdineUploadDialog::ComposerOpener OrdineUploadDialog::composerOpener(int ordineType)
{
    return composerOpeners().value(ordineType);
}

void OrdineUploadDialog::tellSentBeforeRemoval(QWidget *parent, int number, const QString &order)
{
    const QString heading = number > 0 ? tr("L'ordine era già stato inviato al laboratorio: n° %1").arg(number)
                                       : tr("L'ordine era già stato inviato al laboratorio");
    tellOrderOutcome(parent, tr("Ordine inviato"), heading,
                     tr("Il laboratorio ha ricevuto l'%1 prima che il suo invio si potesse fermare: l'ordine non è "
                        "stato annullato né eliminato, e il laboratorio lo tiene. Lo trovi fra gli ordini \"Inviati\" "
                        "di \"I tuoi ordini\"; se non lo vuoi, contatta il laboratorio.")
                         .arg(order.toHtmlEscaped()));
}

void OrdineUploadDialog::tellOrderOutcome(QWidget *parent, const QString &title, const QString &heading,
                                          const QString &body)
{
    // After the boxes before it, never over them.
    FileListBox::queue(new FileListBox(QMessageBox::Information, title, heading.toHtmlEscaped(), body, parent));
}

void OrdineUploadDialog::tellUploadError(QWidget *parent, const QString &message)
{
    FileListBox::queue(new FileListBox(QMessageBox::Critical, tr("Errore invio ordine"),
                                       tr("Si è verificato un errore in fase di invio degli ordini"), asHtml(message),
                                       parent));
}

// ---------------------------------------------------------------------------------------
// The list of cards

OrdineUploadItemWidget *OrdineUploadDialog::card(int row) const
{
    QListWidgetItem *item = ui->listWidgetOrdiniUpload->item(row);
    return item ? qobject_cast<OrdineUploadItemWidget *>(ui->listWidgetOrdiniUpload->itemWidget(item)) : nullptr;
}

void OrdineUploadDialog::loadQueue()
{
    OrdineUpload *q = queue();
    const int n = q->queueSize();
    const QList<OrdiniLocal::OrdineLocal> orders = q->items();
    for (int i = 0; i < n && i < orders.size(); ++i) {
        OrdiniLocal::OrdineLocal ordine = orders.at(i);
        auto *item = new QListWidgetItem(ui->listWidgetOrdiniUpload);
        auto *widget = new OrdineUploadItemWidget(ordine, nullptr);
        item->setSizeHint(widget->rowSizeHint());
        ui->listWidgetOrdiniUpload->setItemWidget(item, widget);
        connect(widget, &OrdineUploadItemWidget::stopOrderRequest, this, &OrdineUploadDialog::onStopOrderRequest);
        connect(widget, &OrdineUploadItemWidget::removeOrderRequest, this, &OrdineUploadDialog::onRemoveOrderRequest);
    }

    const bool any = n >= 1;
    ui->frameQueueProgress->setVisible(any);
    ui->frame->setVisible(any);
    ui->toolButtonStart->setVisible(any);
    ui->toolButtonStop->setVisible(any);
    controlButtonsVisible = any;
    ui->frameEmptyQueue->setVisible(!any);

    ui->labelOrdiniUploadCount->setText(n == 1 ? tr("<b>1</b> Ordine in coda")
                                               : tr("<b>%1</b> Ordini in coda").arg(n));
}

void OrdineUploadDialog::clearQueue()
{
    QListWidget *list = ui->listWidgetOrdiniUpload;
    while (list->count() > 0) {
        QListWidgetItem *item = list->item(0);
        QWidget *widget = list->itemWidget(item);
        list->removeItemWidget(item);
        delete widget;
        delete list->takeItem(0);
    }
    ui->frameQueueProgress->hide();
    ui->frame->hide();
    ui->toolButtonStart->hide();
    ui->toolButtonStop->hide();
    controlButtonsVisible = false;
    ui->frameEmptyQueue->show();
}

bool OrdineUploadDialog::safeToReload() const
{
    if (m_handling > 0)
        return false;
    for (int i = 0; i < ui->listWidgetOrdiniUpload->count(); ++i) {
        const OrdineUploadItemWidget *c = card(i);
        if (c && c->isBusy())
            return false;
    }
    return true;
}

void OrdineUploadDialog::reloadWhenSafe()
{
    if (!safeToReload()) {
        m_reloadPending = true;
        m_reloadTimer->start();
        return;
    }
    m_reloadPending = false;
    reload();
}

void OrdineUploadDialog::reload()
{
    QScrollBar *scroll = ui->listWidgetOrdiniUpload->verticalScrollBar();
    const int position = scroll->value();
    clearQueue();
    loadQueue();
    scroll->setValue(position);
    showStartOrStop();
    selectFirst();
}

void OrdineUploadDialog::onQueueChanged(int queueSize)
{
    Q_UNUSED(queueSize)
    reloadWhenSafe();
}

void OrdineUploadDialog::onQueueFinished()
{
    // The queue is empty: no card is left to show.
    reloadWhenSafe();
    if (autoClose)
        close();
}

// ---------------------------------------------------------------------------------------
// Controls and progress

void OrdineUploadDialog::showStartOrStop()
{
    if (!controlButtonsVisible)
        return;
    const bool sending = queue()->processingUploads();
    ui->toolButtonStart->setVisible(!sending);
    ui->toolButtonStop->setVisible(sending);
}

void OrdineUploadDialog::endStopping()
{
    if (!m_stopping || queue()->processingUploads())
        return;
    m_stopping = false;
    QGuiApplication::restoreOverrideCursor();
    ui->toolButtonStart->setEnabled(true);
    ui->toolButtonStop->setEnabled(true);
}

void OrdineUploadDialog::updateControls()
{
    OrdineUpload *q = queue();
    disconnect(q, &OrdineUpload::CurrentOrderGlobalFileProgress, this, &OrdineUploadDialog::onOrderProgress);
    disconnect(q, &OrdineUpload::CurrentOrderCurrentFileProgress, this, &OrdineUploadDialog::onFileProgress);
    endStopping();

    showStartOrStop();
    resetProgressBars(false);
    selectFirst();
    if (q->processingUploads()) {
        connect(q, &OrdineUpload::CurrentOrderGlobalFileProgress, this, &OrdineUploadDialog::onOrderProgress,
                Qt::UniqueConnection);
        connect(q, &OrdineUpload::CurrentOrderCurrentFileProgress, this, &OrdineUploadDialog::onFileProgress,
                Qt::UniqueConnection);
    }
}

void OrdineUploadDialog::resetProgressBars(bool marquee)
{
    for (QProgressBar *bar : {ui->progressBarFile, ui->progressBarOrdine}) {
        bar->setMinimum(0);
        bar->setMaximum(100);
        if (marquee) {
            bar->setMaximum(0);
            bar->setValue(-1);
        } else {
            bar->setMaximum(100);
            bar->setValue(0);
        }
    }
    // While an order goes, the file in hand stays named.
    showCurrentFile(queue()->currentProcessingFile().fileName());
}

void OrdineUploadDialog::showCurrentFile(const QString &name)
{
    // The name, elided in the middle where the row is narrow (whole in its tooltip); a screen
    // reader hears what the label is and the whole name.
    ui->labelCurrentProcessingFile->setText(name.isEmpty() ? QStringLiteral("...") : name);
    ui->labelRetry->setShortenedFirst(name);
    ui->labelCurrentProcessingFile->setAccessibleName(name.isEmpty() ? tr("File in invio")
                                                                     : tr("File in invio: %1").arg(name));
}

void OrdineUploadDialog::setBarProgress(QProgressBar *bar, qint64 done, qint64 total)
{
    bar->setRange(0, progressRange);
    if (total <= 0) {
        bar->setValue(0);
        return;
    }
    const double part = std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0);
    bar->setValue(static_cast<int>(part * progressRange));
}

void OrdineUploadDialog::onOrderProgress(qint64 byteTransferred, qint64 totalBytes)
{
    setBarProgress(ui->progressBarOrdine, byteTransferred, totalBytes);
}

void OrdineUploadDialog::onFileProgress(qint64 byteTransferred, qint64 totalBytes)
{
    setBarProgress(ui->progressBarFile, byteTransferred, totalBytes);
}

void OrdineUploadDialog::onStartProcessingQueue()
{
    // A start reads the queue again from the order files: the cards follow.
    reloadWhenSafe();
    updateControls();
    resetProgressBars(true);
}

void OrdineUploadDialog::onOrderTerminated(int total)
{
    Q_UNUSED(total)
    resetProgressBars(false);
}

void OrdineUploadDialog::onOrderCurrentProcessingFileChanged(QFileInfo file)
{
    showCurrentFile(file.fileName());
}

void OrdineUploadDialog::showRetry(const QString &text)
{
    // Under the bars, on as many lines as the window's width asks: only the name of the file in
    // hand is shortened (see showCurrentFile; whole in the tooltip), the cause is always whole.
    // Its text is what a screen reader reads.
    ui->labelRetry->setText(text);
    ui->labelRetry->setVisible(!text.isEmpty());
}

void OrdineUploadDialog::setControlButtonsVisible(bool visible)
{
    ui->toolButtonStart->setVisible(visible);
    ui->toolButtonStop->setVisible(visible);
    controlButtonsVisible = visible;
}

void OrdineUploadDialog::setHideButtonVisible(bool visible)
{
    ui->toolButtonHide->setVisible(visible);
}

void OrdineUploadDialog::setAutoClose(bool value)
{
    autoClose = value;
}

void OrdineUploadDialog::on_toolButtonStart_clicked()
{
    if (!queue()->processingUploads())
        queue()->startUpload();
}

void OrdineUploadDialog::on_toolButtonStop_clicked()
{
    OrdineUpload *q = queue();
    if (!q->processingUploads() || m_stopping)
        return;
    // Stopped once the worker's thread has ended (stopProcessingQueue).
    m_stopping = true;
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    ui->toolButtonStart->setEnabled(false);
    ui->toolButtonStop->setEnabled(false);
    q->terminateUpload();
}

void OrdineUploadDialog::on_toolButtonHide_clicked()
{
    close();
}

// ---------------------------------------------------------------------------------------
// Selection and details

void OrdineUploadDialog::selectFirst()
{
    if (m_selecting)
        return;
    m_selecting = true;
    QListWidget *list = ui->listWidgetOrdiniUpload;
    if (queue()->processingUploads() && list->count() > 0) {
        list->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
    } else if (list->selectionModel()) {
        list->selectionModel()->clear();
    }
    m_selecting = false;
}

void OrdineUploadDialog::on_listWidgetOrdiniUpload_itemSelectionChanged()
{
    selectFirst();
}

bool OrdineUploadDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->listWidgetOrdiniUpload->viewport()) {
        lastViewportEvent.type = event->type();
        lastViewportEvent.button = Qt::NoButton;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
            lastViewportEvent.button = static_cast<QMouseEvent *>(event)->button();
            break;
        default:
            break;
        }
        // While the queue sends, the selection rule moves the current row back to the head at
        // the press, and the list then reports no double click on a waiting order: the window
        // takes the double click itself, once the event has been delivered.
        if (event->type() == QEvent::MouseButtonDblClick) {
            QListWidgetItem *item = ui->listWidgetOrdiniUpload->itemAt(static_cast<QMouseEvent *>(event)->pos());
            const OrdineUploadItemWidget *clicked = item ? card(ui->listWidgetOrdiniUpload->row(item)) : nullptr;
            const QString uuid = clicked ? clicked->Ordine().Uuid : QString();
            const ViewportEvent last = lastViewportEvent;
            // The cards may have been rebuilt meanwhile: the order is found again by its Uuid.
            QTimer::singleShot(0, this, [this, uuid, last] {
                for (int row = 0; !uuid.isEmpty() && row < ui->listWidgetOrdiniUpload->count(); ++row) {
                    OrdineUploadItemWidget *c = card(row);
                    if (c && c->Ordine().Uuid == uuid) {
                        lastViewportEvent = last;
                        on_listWidgetOrdiniUpload_itemDoubleClicked(ui->listWidgetOrdiniUpload->item(row));
                        return;
                    }
                }
            });
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void OrdineUploadDialog::on_listWidgetOrdiniUpload_itemDoubleClicked(QListWidgetItem *item)
{
    if (lastViewportEvent.type == QEvent::MouseButtonDblClick && lastViewportEvent.button != Qt::LeftButton)
        return;
    lastViewportEvent = ViewportEvent();
    auto *c = item ? qobject_cast<OrdineUploadItemWidget *>(ui->listWidgetOrdiniUpload->itemWidget(item)) : nullptr;
    if (!c)
        return;
    Handling handling(this);
    c->showDetails();
}

// ---------------------------------------------------------------------------------------
// Cancelling and removing orders

bool OrdineUploadDialog::stillQueued(const QString &uuid, const OrdiniLocal::OrdineLocal &asked)
{
    OrdineUpload *q = queue();
    if (q->index(uuid) >= 0)
        return true;
    // The queue went on while the question was open: the order may have gone meanwhile.
    SentOrders::Entry entry;
    if (q->wasSent(uuid, &entry))
        tellSentBeforeRemoval(this, entry.number, OrdineUpload::describeAsMade(asked));
    return false;
}

// The order as its file has it now, or the queue's copy when the file cannot be read.
OrdiniLocal::OrdineLocal OrdineUploadDialog::onDiskOrQueued(const OrdiniLocal::OrdineLocal &queued)
{
    OrdiniLocal store;
    OrdiniLocal::OrdineLocal onDisk;
    if (OrdineFile::read(OrdineFile::path(KorvexGlobals::ordersQueuePath(), queued.Uuid), store, onDisk)
        && onDisk.Uuid == queued.Uuid)
        return onDisk;
    return queued;
}

OrdineUpload::MarkTold OrdineUploadDialog::markOf(const OrdiniLocal::OrdineLocal &queued,
                                                  OrdiniLocal::OrdineLocal *ordine)
{
    // The call may have ended since the queue read the order: the file says, and the queue
    // whether its mark tells anything (not while the laboratory is still answering).
    *ordine = onDiskOrQueued(queued);
    return queue()->markTold(*ordine);
}

void OrdineUploadDialog::onStopOrderRequest(QString uuid)
{
    Handling handling(this);
    OrdineUpload *q = queue();
    const OrdiniLocal::OrdineLocal ordine = q->ordineAtIndex(q->index(uuid));
    if (ordine.Uuid.isEmpty())
        return;
    OrdiniLocal::OrdineLocal marked;
    QString question;
    switch (markOf(ordine, &marked)) {
    case OrdineUpload::MarkTold::None:
        question = tr("Sei sicuro di voler annullare l'invio dell'ordine corrente?\r\n"
                      "Gli ordini annullati verranno comunque salvati localmente");
        break;
    case OrdineUpload::MarkTold::AnswerLost:
        question = OrdersFolder::markText(marked) + QStringLiteral("\r\n")
            + tr("Annullare l'invio non lo toglie al laboratorio. L'ordine resta salvato in \"Da Inviare\", dove "
                 "potrai eliminarlo o scegliere di inviarlo di nuovo.\r\n\r\nAnnullare l'invio?");
        break;
    case OrdineUpload::MarkTold::Refused:
        question = OrdersFolder::markText(marked) + QStringLiteral("\r\n")
            + tr("Annullare l'invio non lo toglie al laboratorio, se lo ha. L'ordine resta salvato in \"Da "
                 "Inviare\": lì \"Invia\" lo cerca prima fra i tuoi ordini presso il laboratorio e lo invia solo se "
                 "non lo trova, oppure ti fa scegliere di inviarlo di nuovo.\r\n\r\nAnnullare l'invio?");
        break;
    }
    if (QMessageBox::question(this, tr("Annulla invio ordine"), question, QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::No)
        != QMessageBox::Yes)
        return;
    if (!stillQueued(uuid, ordine))
        return;
    // Stops a worker sending the order and goes on with the next.
    tellWithdrawal(tr("Annulla invio ordine"), uuid, OrdineUpload::Withdraw::Cancel,
                   q->withdraw(uuid, OrdineUpload::Withdraw::Cancel));
}

void OrdineUploadDialog::onRemoveOrderRequest(QString uuid)
{
    Handling handling(this);
    OrdineUpload *q = queue();
    const OrdiniLocal::OrdineLocal ordine = q->ordineAtIndex(q->index(uuid));
    if (ordine.Uuid.isEmpty())
        return;
    OrdiniLocal::OrdineLocal marked;
    const QString question = markOf(ordine, &marked) == OrdineUpload::MarkTold::None
        ? tr("Sicuro di voler eliminare questo ordine?")
        : OrdersFolder::markText(marked) + QStringLiteral("\r\n")
            + tr("Eliminarlo da questo computer non lo annulla al laboratorio.\r\n\r\nEliminare l'ordine?");
    if (QMessageBox::question(this, tr("Elimina"), question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes)
        return;
    if (!stillQueued(uuid, ordine))
        return;
    tellWithdrawal(tr("Elimina"), uuid, OrdineUpload::Withdraw::Remove, q->withdraw(uuid, OrdineUpload::Withdraw::Remove));
}

void OrdineUploadDialog::tellWithdrawal(const QString &title, const QString &uuid, OrdineUpload::Withdraw how,
                                        const OrdineUpload::Withdrawal &done)
{
    using Outcome = OrdineUpload::Withdrawal::Outcome;
    const bool cancel = how == OrdineUpload::Withdraw::Cancel;
    if (done.outcome == Outcome::NotQueued || (done.outcome == Outcome::Done && done.path.isEmpty()))
        return;
    if (cancel && done.outcome == Outcome::KeptQueued) {
        QMessageBox::warning(this, title,
                             tr("Impossibile annullare l'invio dell'ordine, che resta in coda:\n%1").arg(done.writeError));
        return;
    }
    // Which file stayed, and why: the order's own file, or a copy of it under another name.
    const QString file = QDir::toNativeSeparators(done.path);
    const bool own = QFileInfo(done.path) == QFileInfo(OrdineFile::path(KorvexGlobals::ordersQueuePath(), uuid));
    QString text;
    if (cancel) {
        text = tr("L'invio dell'ordine è stato annullato: l'ordine resta salvato nella pagina \"Da Inviare\" di \"I "
                  "tuoi ordini\".\n\nUna sua copia, il file %1, non si può eliminare (motivo: %2): resta nella "
                  "cartella degli ordini, ma non sarà inviata.")
                   .arg(file, done.reason);
    } else {
        text = own ? tr("Impossibile eliminare l'ordine: il suo file %1 non si può eliminare (motivo: %2).")
                   : tr("Impossibile eliminare l'ordine: una sua copia, il file %1, non si può eliminare (motivo: %2).");
        text = text.arg(file, done.reason) + QStringLiteral("\n\n");
        text += done.outcome == Outcome::Kept
            ? tr("L'ordine non sarà inviato: resta salvato, intero, nella pagina \"Da Inviare\" di \"I tuoi "
                 "ordini\", da dove potrai eliminarlo.")
            : tr("Non è stato possibile nemmeno toglierlo dalla coda (%1): l'ordine resta in coda.").arg(done.writeError);
    }
    QMessageBox::warning(this, title, text);
}

void OrdineUploadDialog::onOrderNotRemoved(QString uuid, QString filePath, QString reason)
{
    OrdineUpload::Withdrawal done;
    done.outcome = OrdineUpload::Withdrawal::Outcome::Kept;
    done.path = filePath;
    done.reason = reason;
    tellWithdrawal(tr("Elimina"), uuid, OrdineUpload::Withdraw::Remove, done);
}

// ---------------------------------------------------------------------------------------
// Failures of the queue

void OrdineUploadDialog::onOrderUploadError(QString message)
{
    queue()->terminateUpload();
    tellUploadError(this, message);
}

void OrdineUploadDialog::onOrderFilesNotFound(QString uuid, QList<QFileInfo> files)
{
    // No card is held here: the cards follow the queue while the box is up.
    OrdineUpload *q = queue();
    q->terminateUpload();
    // The box open for the order, or the answer to it (its composer), asks already; its end
    // goes on with the run.
    if (MissingFilesBox::isOpen(uuid))
        return;

    const OrdiniLocal::OrdineLocal ordine = q->ordineAtIndex(q->index(uuid));
    const bool editable = !ordine.Uuid.isEmpty() && hasComposer(OrdiniLocal().ordineType(ordine));

    // The files missing in a list, each by its name over where it was.
    auto *box = new FileListBox(QMessageBox::Warning, tr("Errore invio ordine"),
                                tr("Si è verificato un errore in fase di invio degli ordini"),
                                (ordine.Uuid.isEmpty() ? QString() : MissingFilesBox::orderText(ordine))
                                    + QStringLiteral("<p>")
                                    + tr("Uno o più file non sono stati trovati, modifica l'ordine per correggere il "
                                         "problema oppure annulla l'invio")
                                    + QStringLiteral("</p>"),
                                this);
    for (const QFileInfo &file : qAsConst(files))
        box->addFile(file.fileName(), QDir::toNativeSeparators(file.absoluteFilePath()));
    QPushButton *modifica = editable ? box->addButton(tr("Modifica Ordine"), QDialogButtonBox::AcceptRole) : nullptr;
    QPushButton *annulla = box->addButton(tr("Annulla Invio"), QDialogButtonBox::RejectRole);
    box->setDefaultButton(modifica ? modifica : annulla);
    // After the boxes before it, never over another box; a box whose order left the queue
    // meanwhile closes with nothing chosen.
    const auto answered = std::make_shared<bool>(false);
    // Gone with this window before it was answered: the run goes on all the same, the order
    // still queued (its files are told again when the run comes back to it), once the window
    // has gone entirely.
    connect(box, &QObject::destroyed, q, [q, answered] {
        if (!*answered)
            QTimer::singleShot(0, q, &OrdineUpload::restartUpload);
    });
    MissingFilesBox::queue(box, uuid, [this, q, uuid, modifica, answered](QAbstractButton *clicked) {
        *answered = true;
        // Until the answer has run (the composer closed), a report of the same missing files
        // opens no box over it.
        auto answering = std::make_shared<MissingFilesBox::Answering>(uuid);
        const bool edit = modifica && clicked == modifica;
        // From the event loop, once the box has gone: the boxes queued behind it show while the
        // composer is open.
        QTimer::singleShot(0, this, [this, q, uuid, edit, answering]() mutable {
            // An order that left the queue has nothing left to answer.
            if (q->index(uuid) >= 0) {
                if (edit)
                    modificaOrdine(uuid);
                else
                    onStopOrderRequest(uuid);
            }
            answering.reset();
            QCoreApplication::processEvents();
            // The same run goes on with the next order.
            q->restartUpload();
            // The cards and the buttons show the queue as it is now, once the box has gone.
            reloadWhenSafe();
        });
    });
}

bool OrdineUploadDialog::modificaOrdine(QString uuid)
{
    // The queue says whether the order is queued: the cards may not show it yet.
    if (uuid.isEmpty() || queue()->index(uuid) < 0)
        return false;

    // The card's copy predates the rows sent since: the composer gets the order file.
    OrdiniLocal::OrdineLocal ordine;
    QString reason;
    bool read = false;
    {
        QMutexLocker lock(&OrdineFile::orderFileMutex());
        OrdiniLocal store;
        read = OrdineFile::read(OrdineFile::path(KorvexGlobals::ordersQueuePath(), uuid), store, ordine, &reason);
    }
    if (!read) {
        QMessageBox::warning(this, tr("Modifica Ordine"),
                             tr("Impossibile leggere l'ordine da modificare: %1")
                                 .arg(reason.isEmpty() ? tr("il file dell'ordine non esiste") : reason));
        return false;
    }
    ordine.Uuid = uuid;

    const int type = OrdiniLocal().ordineType(ordine);
    if (type == 0) {
        QMessageBox::warning(this, tr("Modifica Ordine"),
                             tr("Impossibile avviare la modifica dell'ordine, tipologia di ordine sconosciuta. "
                                "L'ordine corrente sarà spostato negli ordini salvati per continuare l'invio degli "
                                "altri ordini in coda."),
                             QMessageBox::Ok);
        tellWithdrawal(tr("Modifica Ordine"), uuid, OrdineUpload::Withdraw::Cancel,
                       queue()->withdraw(uuid, OrdineUpload::Withdraw::Cancel));
        return false;
    }
    const auto opener = composerOpeners().value(type);
    if (!opener)
        return false;
    opener(ordine, this);
    return true;
}
