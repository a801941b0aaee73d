#include "gestioneordini.h"
#include "ui_gestioneordini.h"

#include <QApplication>
#include <QCursor>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QListWidgetItem>
#include <QMessageBox>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QPointer>
#include <QProgressDialog>
#include <QSortFilterProxyModel>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QThread>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "editedorderwriter.h"
#include "filelistbox.h"
#include "heldfilessection.h"
#include "korvexglobals.h"
#include "ordine.h"
#include "ordinefile.h"
#include "ordinedetails.h"
#include "ordinetablemodel.h"
#include "ordineupload.h"
#include "ordineuploaddialog.h"
#include "ordineuploaditemwidget.h"
#include "ordini.h"
#include "ordersfolder.h"
#include "printimagerenderer.h"
#include "question.h"
#include "startup.h"
#include "unsendableprintsquestion.h"
#include "utente.h"
#include "windowlife.h"
#include "wssettingslock.h"

namespace {

using Question::confirm;

const char pageListFocusStyle[] = "\n#listWidget:focus { border-color: rgb(98, 146, 255); }";

// The wait cursor while a service call or a folder scan runs on the GUI thread, restored on
// every way out. The events let run meanwhile may close the window: it goes only once the
// work is over.
class WaitCursor
{
public:
    explicit WaitCursor(QWidget *window)
        : m_hold(window)
    {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        QCoreApplication::processEvents();
    }
    ~WaitCursor() { restore(); }
    void restore()
    {
        if (m_on)
            QApplication::restoreOverrideCursor();
        m_on = false;
    }

private:
    const WindowLife::Hold m_hold;
    bool m_on = true;
};

// Disposes of a card taken off the list: once none of its own handlers (or a window opened
// from it) is running, so that a reload started from inside a card never pulls the card from
// under its caller, even when a nested event loop ran meanwhile.
void disposeCard(QPointer<QWidget> widget)
{
    if (!widget)
        return;
    widget->hide();
    auto *card = qobject_cast<OrdineUploadItemWidget *>(widget.data());
    if (card && card->isBusy()) {
        QTimer::singleShot(50, [widget] { disposeCard(widget); });
        return;
    }
    widget->deleteLater();
}

// The saved-orders list hands the cards it drops to disposeCard.
class CardDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void destroyEditor(QWidget *editor, const QModelIndex &) const override { disposeCard(editor); }
};

} // namespace

// One removal of saved orders: the thread that removes the files and what the window shows of
// it. The counters and the stop are shared with the thread; the result is read once the thread
// has ended.
struct GestioneOrdini::RemovalRun
{
    QStringList uuids;
    // The orders asked, as their cards showed them: the files that stay are told by them.
    QHash<QString, OrdiniLocal::OrdineLocal> orders;
    std::atomic<int> done{0};
    std::atomic<int> total{0};
    std::atomic<bool> stop{false};
    OrdersFolder::Removal result;
    QThread *thread = nullptr;
    QProgressDialog *progress = nullptr;
    QTimer *timer = nullptr;
};

// The look at the photos of a saved order's prints before it is sent: the thread that reads
// them, its progress and stop (shared with it), and the photos it found unreadable, read once
// it has ended.
struct GestioneOrdini::PhotoLookRun
{
    QStringList paths;
    std::atomic<int> done{0};
    std::atomic<bool> stop{false};
    QMap<QString, QString> unreadable; // photo -> why
    QThread *thread = nullptr;
    QProgressDialog *progress = nullptr;
    QTimer *timer = nullptr;
};

GestioneOrdini::GestioneOrdini(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::GestioneOrdini)
{
    ui->setupUi(this);
    ui->listWidget->setAttribute(Qt::WA_MacShowFocusRect, false);
    // Where the keyboard is: the list's frame turns to the blue of the focused buttons while it
    // has the focus; the current page is the selected one. On the list's own sheet, whose
    // frame the dialog's sheet cannot override.
    ui->listWidget->setStyleSheet(ui->listWidget->styleSheet() + QLatin1String(pageListFocusStyle));
    // Room for the page names on two lines under their pictures.
    for (int row = 0; row < ui->listWidget->count(); ++row)
        ui->listWidget->item(row)->setSizeHint(QSize(78, 112));
    ui->listWidgetOrdiniUpload->setAttribute(Qt::WA_MacShowFocusRect, false);

    setStyleSheet(styleSheet() + KorvexGlobals::QToolButtonStyleSheet + KorvexGlobals::QToolButtonFocusStyleSheet
                  + QStringLiteral(
                      "\n#listWidgetOrdiniUpload::item { border:0px transparent; }"
                      "\n#listWidgetOrdiniUpload::item:hover { border: 1px solid rgb(98, 146, 255); "
                      "background-color: qlineargradient(spread:pad, x1:0.5, y1:1, x2:0.5, y2:0, "
                      "stop:0 rgba(208, 208, 208, 255), stop:1 rgba(255, 255, 255, 255)); }"
                      "\n#listWidgetOrdiniUpload::item:selected { border: 1px solid rgb(98, 146, 255); "
                      "background-color: qlineargradient(spread:pad, x1:0.5, y1:0, x2:0.5, y2:1, "
                      "stop:0 rgba(208, 208, 208, 255), stop:1 rgba(255, 255, 255, 255)); }\n"));

    uploadDialog = new OrdineUploadDialog(ui->uploadQueueWidget);
    uploadDialog->setHideButtonVisible(false);
    uploadDialog->setWindowFlags(Qt::WindowFlags());
    uploadDialog->setAutoClose(false);
    connect(uploadDialog, &QDialog::rejected, this, &QWidget::close);
    connect(uploadDialog, &QDialog::accepted, this, &QWidget::close);
    connect(uploadDialog, &OrdineUploadDialog::filesNotFound, this, &GestioneOrdini::onFilesNotFound);
    auto *queueLayout = new QVBoxLayout;
    queueLayout->setContentsMargins(0, 0, 0, 0);
    queueLayout->addWidget(uploadDialog);
    ui->uploadQueueWidget->setLayout(queueLayout);

    ui->listWidgetOrdiniUpload->viewport()->installEventFilter(this);
    // The saved orders' cards take the room the page gives them, asking for no more than their
    // least: the page shares the rest with the held files (shareRoom).
    QSizePolicy cardsPolicy = ui->listWidgetOrdiniUpload->sizePolicy();
    cardsPolicy.setVerticalPolicy(QSizePolicy::Ignored);
    ui->listWidgetOrdiniUpload->setSizePolicy(cardsPolicy);
    ui->listWidgetOrdiniUpload->setItemDelegate(new CardDelegate(ui->listWidgetOrdiniUpload));

    ordineTableModel = new OrdineTableModel(this);
    if (!KorvexGlobals::statusMap.isEmpty())
        ordineTableModel->setStatusMap(KorvexGlobals::statusMap);
    const QMap<QString, int> &stati = ordineTableModel->getStatusMap();

    QString legend = ui->toolButtonOrderStatusInfo->toolTip();
    for (int stato : {2, 3, 5, 6, 7, 8})
        legend = legend.arg(OrdineTableModel::statusName(stati, stato));
    ui->toolButtonOrderStatusInfo->setToolTip(legend);

    ordineTableModel->selectionCheckboxEnabled(false);

    proxyModel = new QSortFilterProxyModel(this);
    proxyModel->setSourceModel(ordineTableModel);
    QTableView *table = ui->tableViewOrdiniInviati;
    table->setModel(proxyModel);
    table->setSortingEnabled(true);
    table->horizontalHeader()->setHighlightSections(false);
    table->horizontalHeader()->setStretchLastSection(false);
    table->verticalHeader()->hide();
    table->setColumnWidth(0, 60);
    table->setColumnWidth(1, 70);
    table->setColumnWidth(4, 170);
    table->setColumnWidth(5, 100);
    table->setColumnWidth(6, 70);
    table->setColumnHidden(2, true);
    table->setColumnHidden(3, true);
    table->addAction(ui->actionOrdiniInviatiDettaglio);
    table->viewport()->installEventFilter(this);

    // Neither "no orders" nor a count until the folder has been read.
    m_noSavedOrdersText = ui->labelEmptyQueue->text();
    showSavedOrdersState(0, -1);

    connect(ui->listWidgetOrdiniUpload->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &GestioneOrdini::onListWidgetOrdiniUploadSelectionChanged);

    // The defaults start no search and load nothing twice: the slots bound by name go first.
    disconnect(ui->dateEditOrdiniSalvatiDa, SIGNAL(dateChanged(QDate)), this, SLOT(on_dateEditOrdiniSalvatiDa_dateChanged(QDate)));
    disconnect(ui->dateEditOrdiniSalvatiA, SIGNAL(dateChanged(QDate)), this, SLOT(on_dateEditOrdiniSalvatiA_dateChanged(QDate)));
    disconnect(ui->dateEditOrdiniInviatiDa, SIGNAL(dateChanged(QDate)), this, SLOT(on_dateEditOrdiniInviatiDa_dateChanged(QDate)));
    disconnect(ui->dateEditOrdiniInviatiA, SIGNAL(dateChanged(QDate)), this, SLOT(on_dateEditOrdiniInviatiA_dateChanged(QDate)));
    ui->dateEditOrdiniSalvatiDa->setDate(QDate(2011, 1, 1));
    ui->dateEditOrdiniSalvatiA->setDate(QDate::currentDate());
    ui->dateEditOrdiniInviatiDa->setDate(QDate::currentDate());
    ui->dateEditOrdiniInviatiA->setDate(QDate::currentDate());
    connect(ui->dateEditOrdiniInviatiA, &QDateEdit::dateChanged, this, &GestioneOrdini::on_dateEditOrdiniInviatiA_dateChanged);
    connect(ui->dateEditOrdiniInviatiDa, &QDateEdit::dateChanged, this, &GestioneOrdini::on_dateEditOrdiniInviatiDa_dateChanged);
    connect(ui->dateEditOrdiniSalvatiA, &QDateEdit::dateChanged, this, &GestioneOrdini::on_dateEditOrdiniSalvatiA_dateChanged);
    connect(ui->dateEditOrdiniSalvatiDa, &QDateEdit::dateChanged, this, &GestioneOrdini::on_dateEditOrdiniSalvatiDa_dateChanged);

    disconnect(ui->comboBoxStato, SIGNAL(currentIndexChanged(int)), this, SLOT(on_comboBoxStato_currentIndexChanged(int)));
    ui->comboBoxStato->addItem(tr("(Tutti)"), -1);
    for (auto it = stati.cbegin(); it != stati.cend(); ++it) {
        if (it.value() != 1)
            ui->comboBoxStato->addItem(it.key(), it.value());
    }
    ui->comboBoxStato->setCurrentIndex(ui->comboBoxStato->findData(-1));
    connect(ui->comboBoxStato, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &GestioneOrdini::on_comboBoxStato_currentIndexChanged);

    m_writer = new EditedOrderWriter(KorvexGlobals::ordineUpload, this);
    connect(m_writer, &EditedOrderWriter::finished, this,
            [this](EditedOrderWriter::Outcome outcome, const OrdiniLocal::OrdineLocal &ordine, const QString &error) {
                onSendWritten(int(outcome), ordine, error);
            });

    if (KorvexGlobals::ordineUpload) {
        connect(KorvexGlobals::ordineUpload, &OrdineUpload::queueChanged, this, &GestioneOrdini::loadSavedOrders);
        // An order cancelled while the laboratory recorded it, whose answer was then lost.
        connect(KorvexGlobals::ordineUpload, &OrdineUpload::answerLost, this, &GestioneOrdini::loadSavedOrders);
    }

    // The held files' section and the saved orders share the page's room (shareRoom), again
    // whenever the page, the lists or what the section tells change.
    if (auto *page = qobject_cast<QBoxLayout *>(ui->frameHeld->parentWidget()->layout())) {
        page->setStretchFactor(ui->frame, 1);
        page->setStretchFactor(ui->frameEmptyQueue, 1);
    }
    ui->frameHeld->parentWidget()->installEventFilter(this);
    connect(ui->frameHeld, &HeldFilesSection::roomChanged, this, &GestioneOrdini::scheduleRoomShare);
    connect(ui->frameHeld, &HeldFilesSection::filesChanged, this, &GestioneOrdini::loadSavedOrders);
    // The keyboard goes from the pages to the held files, then to the saved orders' filters.
    ui->frameHeld->setTabOrderBetween(ui->listWidget, ui->dateEditOrdiniSalvatiDa);

    // A program that ends with the window open leaves no thread of it behind.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &GestioneOrdini::stopThreads);

    if (!KorvexGlobals::utente) {
        ui->listWidget->item(0)->setFlags(Qt::NoItemFlags);
        ui->listWidget->item(2)->setFlags(Qt::NoItemFlags);
        ui->listWidget->setCurrentRow(1);
    } else {
        ui->listWidget->setCurrentRow(0);
    }
}

namespace {

// The threads of the order managers that were not waited for to the end. GUI thread only.
std::vector<QPointer<QThread>> &threadsLeft()
{
    static std::vector<QPointer<QThread>> threads;
    return threads;
}

// A thread of a window that goes: deleted, or once it has ended when it still runs.
// The window of work on a thread of the order manager that may last: its progress (maximum
// 0: a busy bar), window-modal, shown once the work has lasted 0.4 s, with "Interrompi".
QProgressDialog *workProgress(QWidget *parent, const QString &name, const QString &title, const QString &label,
                              int maximum)
{
    auto *progress = new QProgressDialog(parent);
    progress->setObjectName(name);
    progress->setWindowTitle(title);
    progress->setLabelText(label);
    progress->setCancelButtonText(QCoreApplication::translate("GestioneOrdini", "Interrompi"));
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->setWindowModality(Qt::WindowModal);
    progress->setRange(0, maximum);
    progress->setMinimumDuration(400);
    // From here the dialog shows once that time has passed, even while no step has ended.
    progress->setValue(0);
    return progress;
}

// Lets the thread of work that has ended go, with the timer and the window of its progress.
void endWork(QThread *thread, QTimer *timer, QProgressDialog *progress)
{
    thread->deleteLater();
    timer->stop();
    timer->deleteLater();
    // Its timer would show it yet, until it goes.
    progress->reset();
    progress->hide();
    progress->deleteLater();
}

void releaseThread(QThread *thread)
{
    if (thread->isFinished()) {
        delete thread;
        return;
    }
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
}

} // namespace

bool GestioneOrdini::threadsLeftRunning()
{
    std::vector<QPointer<QThread>> &threads = threadsLeft();
    threads.erase(std::remove_if(threads.begin(), threads.end(),
                                 [](const QPointer<QThread> &thread) { return !thread || thread->isFinished(); }),
                  threads.end());
    return !threads.empty();
}

GestioneOrdini::~GestioneOrdini()
{
    stopThreads();
    if (m_removal) {
        releaseThread(m_removal->thread);
        m_removal->thread = nullptr;
        m_removal.reset();
        QApplication::restoreOverrideCursor();
    }
    if (m_photoLook) {
        releaseThread(m_photoLook->thread);
        m_photoLook.reset();
    }
    clearSavedOrders();
    clearSentOrders();
    delete ui;
    ui = nullptr;
    delete uploadDialog;
    delete proxyModel;
    delete ordineTableModel;
}

void GestioneOrdini::stopThreads()
{
    // The service's call looks at its stop every 50 ms, while the laboratory's name is looked up
    // as while it connects or waits for the answer; the removal ends the order it is on, which
    // leaves each order whole; the look at an order's photos, the photo it is on. What runs here
    // comes out of the time of the program's end.
    const QDeadlineTimer deadline(Startup::endOfProgramWaitMs - Startup::endOfProgramReserveMs);
    QThread *check = ui ? ui->frameHeld->stopCheck() : nullptr;
    if (m_removal)
        m_removal->stop = true;
    if (m_photoLook)
        m_photoLook->stop = true;
    for (QThread *thread : {check, m_removal ? m_removal->thread : nullptr, m_photoLook ? m_photoLook->thread : nullptr}) {
        if (!thread || thread->wait(deadline))
            continue;
        qWarning().noquote() << QStringLiteral("%1 non è terminato in tempo: la finestra non lo attende oltre")
                                    .arg(thread->objectName().isEmpty() ? QStringLiteral("La rimozione degli ordini")
                                                                        : thread->objectName());
        if (std::find(threadsLeft().begin(), threadsLeft().end(), thread) == threadsLeft().end())
            threadsLeft().emplace_back(thread);
    }
}

void GestioneOrdini::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    scheduleRoomShare();
}

bool GestioneOrdini::eventFilter(QObject *watched, QEvent *event)
{
    // The page changed size: its room shared again.
    if (ui && watched == ui->frameHeld->parentWidget()) {
        if (event->type() == QEvent::Resize)
            scheduleRoomShare();
        return QDialog::eventFilter(watched, event);
    }
    lastViewportEvent.type = event->type();
    lastViewportEvent.button = Qt::NoButton;
    if (event->type() == QEvent::MouseButtonDblClick)
        lastViewportEvent.button = static_cast<QMouseEvent *>(event)->button();
    return QDialog::eventFilter(watched, event);
}

bool GestioneOrdini::lastWasOtherButtonDoubleClick() const
{
    return lastViewportEvent.type == QEvent::MouseButtonDblClick && lastViewportEvent.button != Qt::LeftButton;
}

void GestioneOrdini::configureOrdersService()
{
    std::lock_guard<std::mutex> lock(korvexWsSettingsMutex());
    if (KorvexGlobals::utente) {
        Ordini::WsUsername = KorvexGlobals::utente->username;
        Ordini::WsPassword = KorvexGlobals::utente->password;
    }
    Ordini::WsEndpoint = KorvexGlobals::WsEndpoint.toStdString();
    Ordini::WsOperatorAuth = false;
}

// ---------------------------------------------------------------------------------------
// Pages

void GestioneOrdini::on_listWidget_currentItemChanged(QListWidgetItem *current, QListWidgetItem *previous)
{
    QListWidgetItem *item = current ? current : previous;
    if (!item)
        return;
    const int row = ui->listWidget->row(item);
    ui->stackedWidget->setCurrentIndex(row);
    clearSentOrders();
    if (row == 2) {
        ui->frameWaithForUser->show();
        ui->frameLoading->hide();
        ui->frameOrdiniInviati->hide();
        ui->frameEmptyQueue_2->hide();
        ui->labelOrdiniTrovati->hide();
    } else if (row == 1) {
        ui->frameEmptyQueue->hide();
        m_unreadableTold.clear();
        loadSavedOrders();
    }
}

void GestioneOrdini::onFilesNotFound()
{
    ui->listWidget->setCurrentRow(0);
}

void GestioneOrdini::on_pushButtonClose_clicked()
{
    close();
}

// ---------------------------------------------------------------------------------------
// Saved orders

OrdineUploadItemWidget *GestioneOrdini::card(int row) const
{
    QListWidgetItem *item = ui->listWidgetOrdiniUpload->item(row);
    return item ? qobject_cast<OrdineUploadItemWidget *>(ui->listWidgetOrdiniUpload->itemWidget(item)) : nullptr;
}

void GestioneOrdini::clearSavedOrders()
{
    if (!ui)
        return;
    // No count and no empty state while the list is empty for a moment.
    showSavedOrdersState(0, -1);
    // A reload often starts inside a card's own signal: the list gives its cards to
    // disposeCard, which lets each go once that has returned.
    ui->listWidgetOrdiniUpload->clear();
}

void GestioneOrdini::showSavedOrdersState(int shown, int taken)
{
    // The held files' section takes the room the saved orders leave.
    scheduleRoomShare();
    // What goes is hidden before what comes shows, the count's text set before it shows.
    ui->labelOrdiniSalvatiCount->setText(shown == 1 ? tr("Trovato <b>1</b> ordine")
                                                    : tr("Trovati <b>%1</b> ordini").arg(shown));
    if (shown > 0) {
        ui->frameEmptyQueue->hide();
        ui->frame->show();
        ui->labelOrdiniSalvatiCount->show();
        return;
    }
    ui->labelOrdiniSalvatiCount->hide();
    ui->frame->hide();
    ui->labelEmptyQueue->setVisible(taken == 0);
    ui->labelNoResults->setVisible(taken > 0);
    ui->frameEmptyQueue->show();
}

void GestioneOrdini::loadSavedOrders()
{
    // A removal running reads the page again once it has ended.
    if (m_removal)
        return;
    // The page stays as it was while the events run: an empty state shown before the folder
    // is read would say "no orders" beside the count of those listed. They may end the window
    // too (closed, its deletion pending, when the queue changed): nothing more is done for it.
    const QPointer<GestioneOrdini> alive(this);
    WaitCursor wait(this);
    if (!alive || m_removal)
        return;
    clearSavedOrders();

    // A first start has no orders folder yet: nothing saved.
    const QDir folder(KorvexGlobals::ordersQueuePath());
    const QFileInfoList entries = !folder.exists() ? QFileInfoList() : folder.entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::Hidden,
                                                       QDir::Time | QDir::Reversed);
    const int utenteId = KorvexGlobals::utente ? KorvexGlobals::utente->Getid() : 0;
    const SentOrders::Record sent = entries.isEmpty()                 ? SentOrders::Record()
                                    : KorvexGlobals::ordineUpload ? KorvexGlobals::ordineUpload->sentOrders()
                                                                  : SentOrders::read();
    m_heldToldKept = sent.rebuilt || sent.known();
    m_heldRecordRebuilt = sent.rebuilt;
    QList<HeldFilesSection::HeldFile> held;
    // What the page tells of a held file: its order, then why it is held and what to do, in the
    // words of the page where it is decided.
    const auto heldHere = [&sent](const QString &path, const OrdiniLocal::OrdineLocal &ordine) {
        return HeldFilesSection::HeldFile{path, ordine,
                        OrdersFolder::describe(ordine) + QStringLiteral(". ")
                            + OrdersFolder::heldReason(ordine, sent, OrdersFolder::HeldWhere::HeldList)};
    };
    int taken = 0;
    int shown = 0;
    // Nobody logged in: the orders saved with an account, not listed until the login.
    int awaitingLogin = 0;
    OrdiniLocal ordiniLocal;
    for (const QFileInfo &entry : entries) {
        if (!entry.fileName().endsWith(QLatin1String(".kv2"), Qt::CaseSensitive))
            continue;
        OrdiniLocal::OrdineLocal ordine;
        QString reason;
        if (!OrdineFile::read(entry.absoluteFilePath(), ordiniLocal, ordine, &reason)) {
            // A damaged file is left as it is; the customer learns which one and why. (No
            // reason: the file went after the listing.)
            if (!reason.isEmpty() && !m_unreadableTold.contains(entry.absoluteFilePath()))
                m_unreadableToTell.insert(entry.absoluteFilePath(), reason);
            continue;
        }

        const bool owned = KorvexGlobals::utente ? ordine.Utente == 0 || ordine.Utente == utenteId : ordine.Utente == 0;
        if (!KorvexGlobals::utente && ordine.Utente != 0)
            ++awaitingLogin;
        // A queued file the queue holds is listed with the held ones: nowhere else is it seen.
        // (Met only while the record cannot say, when meet() renames nothing.)
        if (owned && ordine.Attivo && !ordine.Uuid.isEmpty()
            && sent.status(ordine.Uuid) == SentOrders::Status::Unknown
            && entry.fileName() != ordine.Uuid + QStringLiteral(".kv2")) {
            const OrdersFolder::Met met = OrdersFolder::meet(entry.absoluteFilePath(), ordine, sent);
            if (met.kind == OrdersFolder::Kind::Held) {
                held.append(heldHere(met.path, ordine));
                continue;
            }
        }
        const bool mine = owned && (!KorvexGlobals::utente || !ordine.Attivo);
        if (!mine)
            continue;
        // A file under another name takes its order's name, as the queue gives it; a copy
        // stays as it is, and a file of an order already sent, or one that may be (the record
        // cannot say), is told, not offered to send.
        const QString path = entry.absoluteFilePath();
        const OrdersFolder::Met met = OrdersFolder::meet(path, ordine, sent);
        if (met.kind != OrdersFolder::Kind::Own) {
            if (met.reason.isEmpty())
                continue;
            if (met.kind == OrdersFolder::Kind::Sent) {
                if (!m_unreadableTold.contains(path)) {
                    m_sentCopiesToTell.insert(path, met.reason);
                    m_sentCopyOrders.insert(path, ordine.Uuid);
                }
            } else if (!m_unreadableTold.contains(path)) {
                (met.kind == OrdersFolder::Kind::Held ? m_heldToTell : m_unreadableToTell).insert(path, met.reason);
            }
            if (met.kind == OrdersFolder::Kind::Held)
                held.append(heldHere(met.path, ordine));
            continue;
        }
        ++taken;
        if (!filterByKeywords(ordine) || !filterByDate(ordine))
            continue;

        auto *item = new QListWidgetItem(ui->listWidgetOrdiniUpload);
        auto *widget = new OrdineUploadItemWidget(ordine, nullptr);
        item->setData(Qt::SizeHintRole, widget->rowSizeHint());
        ui->listWidgetOrdiniUpload->setItemWidget(item, widget);
        connect(widget, &OrdineUploadItemWidget::uploadOrderRequest, this, [this](QString uuid) { inviaOrdine(uuid); });
        connect(widget, &OrdineUploadItemWidget::editOrderRequest, this, &GestioneOrdini::modificaOrdine);
        connect(widget, &OrdineUploadItemWidget::removeOrderRequest, this, [this](QString uuid) { rimuoviOrdine(uuid); });
        ++shown;
    }

    // Beside the held files the saved orders need one card at least: the window takes both at
    // their least on a screen of 1024x768.
    if (shown > 0) {
        QListWidget *cards = ui->listWidgetOrdiniUpload;
        cards->setMinimumHeight(2 * cards->frameWidth() + cards->item(0)->sizeHint().height());
    }
    // "No saved orders" would tell a customer who gave up the login that his orders are gone.
    ui->labelEmptyQueue->setText(
        awaitingLogin == 0
            ? m_noSavedOrdersText
            : QStringLiteral("<p style=\"margin:0px;\"><span style=\"font-size:11pt; color:#00557f;\">%1</span></p>")
                  .arg(tr("Gli ordini salvati su questo computer compaiono qui dopo l'accesso con il tuo account: "
                          "chiudi questa finestra e premi \"Accedi\".")
                           .toHtmlEscaped()));
    showSavedOrdersState(shown, taken);
    ui->frameHeld->setFiles(held);

    // Not from inside the load: it often runs in a signal of the queue.
    if (!m_unreadableToTell.isEmpty() || !m_heldToTell.isEmpty() || !m_sentCopiesToTell.isEmpty())
        QMetaObject::invokeMethod(this, &GestioneOrdini::reportUnreadableOrders, Qt::QueuedConnection);
}

void GestioneOrdini::reportUnreadableOrders()
{
    const QString folder = QDir::toNativeSeparators(KorvexGlobals::ordersQueuePath());
    // One box at a time, each after the boxes before it (the main window's too): what is said
    // of all the files above them, each file by its name with what is told of it alone.
    // The held files as the section lists them, the others by name.
    QStringList listed;
    for (const HeldFilesSection::HeldFile &held : ui->frameHeld->files())
        listed << held.path;
    const auto tell = [this, &listed](QMessageBox::Icon icon, const QString &title, const QString &intro,
                                      const QMap<QString, QString> &files) {
        QStringList paths;
        for (const QString &path : qAsConst(listed)) {
            if (files.contains(path))
                paths << path;
        }
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            if (!paths.contains(it.key()))
                paths << it.key();
        }
        auto *box = new FileListBox(icon, title, title, intro.toHtmlEscaped(), this);
        for (const QString &path : qAsConst(paths))
            box->addFile(QFileInfo(path).fileName(), files.value(path), QDir::toNativeSeparators(path));
        FileListBox::queue(box);
    };

    // Copies and restored backups of orders sent: readable, and known for what they are.
    if (!m_sentCopiesToTell.isEmpty()) {
        const QMap<QString, QString> texts = m_sentCopiesToTell;
        const QMap<QString, QString> orders = m_sentCopyOrders;
        m_sentCopiesToTell.clear();
        m_sentCopyOrders.clear();
        QMap<QString, QString> untold;
        for (const QString &path : SentOrders::takeUntold(orders))
            untold.insert(path, texts.value(path));
        for (auto it = untold.cbegin(); it != untold.cend(); ++it)
            m_unreadableTold.insert(it.key());
        if (!untold.isEmpty()) {
            const QString intro = untold.size() == 1
                ? tr("Un file della cartella %1 è la copia di un ordine già inviato al laboratorio: non è "
                     "mostrato, non sarà inviato di nuovo e resta com'è. Puoi eliminarlo.")
                      .arg(folder)
                : tr("%1 file della cartella %2 sono copie di ordini già inviati al laboratorio: non sono "
                     "mostrati, non saranno inviati di nuovo e restano come sono. Puoi eliminarli.")
                      .arg(QString::number(untold.size()), folder);
            tell(QMessageBox::Information, tr("Copie di ordini già inviati"), intro, untold);
        }
    }

    if (!m_heldToTell.isEmpty()) {
        QMap<QString, QString> files = m_heldToTell;
        m_heldToTell.clear();
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            m_unreadableTold.insert(it.key());
        if (m_heldToldKept) {
            // Told once per file and text, also across restarts and with the main window.
            const QMap<QString, QString> found = files;
            files.clear();
            for (const QString &path : SentOrders::takeUntold(found, SentOrders::Told::Held))
                files.insert(path, found.value(path));
        }
        const QString check = tr("Per ognuno, prima cerca fra gli ordini che il laboratorio ha ricevuto (pagina "
                                 "\"Inviati\") uno con la stessa data, lo stesso cliente finale e le stesse "
                                 "righe: se c'è, il file è la copia di un ordine già inviato e puoi eliminarlo.");
        // The page where they are named as such unless the box shows over it.
        const bool here = ui->stackedWidget->currentIndex() == 1;
        const QString intro = files.size() == 1
            ? (here ? tr("Un ordine salvato non sarà inviato finché non si sa se il laboratorio l'ha già ricevuto, o "
                         "finché non decidi tu: è fra gli \"Ordini trattenuti\" di questa pagina.")
                    : tr("Un ordine salvato non sarà inviato finché non si sa se il laboratorio l'ha già ricevuto, o "
                         "finché non decidi tu: è fra gli \"Ordini trattenuti\" della pagina \"Da Inviare\"."))
            : (here ? tr("%1 ordini salvati non saranno inviati finché non si sa se il laboratorio li ha già "
                         "ricevuti, o finché non decidi tu: sono fra gli \"Ordini trattenuti\" di questa pagina.")
                    : tr("%1 ordini salvati non saranno inviati finché non si sa se il laboratorio li ha già "
                         "ricevuti, o finché non decidi tu: sono fra gli \"Ordini trattenuti\" della pagina "
                         "\"Da Inviare\"."))
                  .arg(QString::number(files.size()));
        // Told in the words of this page, where the files are decided.
        for (auto it = files.begin(); it != files.end(); ++it) {
            for (const HeldFilesSection::HeldFile &held : ui->frameHeld->files()) {
                if (held.path == it.key())
                    it.value() = held.reason;
            }
        }
        if (!files.isEmpty())
            tell(QMessageBox::Warning, tr("Ordini trattenuti"),
                 // A rebuilt record's files say where to look themselves, once for all.
                 m_heldRecordRebuilt ? intro : intro + QLatin1Char(' ') + check, files);
    }

    if (m_unreadableToTell.isEmpty())
        return;
    const QMap<QString, QString> files = m_unreadableToTell;
    m_unreadableToTell.clear();
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        m_unreadableTold.insert(it.key());
    const QString intro = files.size() == 1
        ? tr("Impossibile leggere un ordine salvato: non è mostrato e il suo file resta com'è nella cartella %1.")
              .arg(folder)
        : tr("Impossibile leggere %1 ordini salvati: non sono mostrati e i loro file restano come sono nella "
             "cartella %2.")
              .arg(QString::number(files.size()), folder);
    tell(QMessageBox::Warning, tr("Ordini non leggibili"), intro, files);
}

// Any of the words, taken literally and in any letter case, in the end customer or the notes.
bool GestioneOrdini::filterByKeywords(OrdiniLocal::OrdineLocal &ordine)
{
    const QStringList words =
        ui->lineEditOrdiniSalvatiSearchKeywords->text().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return true;
    for (const QString &word : words) {
        if (ordine.ClienteFinale.contains(word, Qt::CaseInsensitive) || ordine.Note.contains(word, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool GestioneOrdini::filterByDate(OrdiniLocal::OrdineLocal &ordine)
{
    const QDate da = ui->dateEditOrdiniSalvatiDa->date();
    const QDate a = ui->dateEditOrdiniSalvatiA->date();
    const QDate d = ordine.Data.date();
    return da <= a && d <= a && da <= d;
}

bool GestioneOrdini::findSavedOrder(const QString &uuid, OrdiniLocal::OrdineLocal *ordine) const
{
    for (int i = 0; i < ui->listWidgetOrdiniUpload->count(); ++i) {
        OrdineUploadItemWidget *c = card(i);
        if (!c)
            continue;
        OrdiniLocal::OrdineLocal copy = c->Ordine();
        if (copy.Uuid == uuid) {
            *ordine = copy;
            return true;
        }
    }
    return false;
}

void GestioneOrdini::inviaOrdine(QString uuid, bool showQueue)
{
    OrdiniLocal::OrdineLocal ordine;
    if (!findSavedOrder(uuid, &ordine))
        return;
    for (const PendingSend &pending : qAsConst(m_pendingSends)) {
        if (pending.ordine.Uuid == uuid)
            return;
    }
    // After an error the laboratory answered, too: the way to send it again without a search
    // that cannot decide.
    if ((OrdineUpload::lostAnswerToTell(ordine) || OrdineFile::insertionRefused(ordine)) && !confirmMarkedSend(uuid))
        return;
    m_pendingSends.append(PendingSend{ordine, showQueue});
    sendNext();
}

// One send at a time: the order goes active behind the queued ones, its file is written and
// the queue takes it; the rest wait for the write's answer.
void GestioneOrdini::sendNext()
{
    if (m_writer->isBusy() || m_photoLook || m_pendingSends.isEmpty())
        return;
    PendingSend &next = m_pendingSends.first();
    if (!next.photosLooked) {
        lookAtPhotos(next.ordine);
        return;
    }
    next.ordine.Attivo = true;
    next.ordine.Priorita = KorvexGlobals::ordineUpload ? KorvexGlobals::ordineUpload->aggiornaPrioritaCodaDownload() : 0;
    if (!m_writer->write(next.ordine, true))
        QMetaObject::invokeMethod(this, &GestioneOrdini::sendNext, Qt::QueuedConnection);
}

void GestioneOrdini::onSendWritten(int outcome, const OrdiniLocal::OrdineLocal &ordine, const QString &error)
{
    if (m_pendingSends.isEmpty())
        return;
    const PendingSend done = m_pendingSends.takeFirst();
    if (outcome == EditedOrderWriter::Saved) {
        if (KorvexGlobals::ordineUpload)
            KorvexGlobals::ordineUpload->startUpload();
        if (done.showQueue && KorvexGlobals::utente)
            ui->listWidget->setCurrentRow(0);
    } else if (outcome == EditedOrderWriter::SentMeanwhile) {
        QMessageBox::information(this, tr("Invia"),
                                 error.isEmpty() ? tr("L'ordine è già stato inviato nel frattempo.")
                                                 : tr("L'ordine è stato %1: non sarà inviato di nuovo.").arg(error));
        loadSavedOrders();
    } else if (outcome == EditedOrderWriter::RemovedMeanwhile) {
        QMessageBox::information(this, tr("Invia"),
                                 tr("L'ordine non esiste più su questo computer: è stato eliminato nel frattempo."));
        loadSavedOrders();
    } else {
        QMessageBox::warning(this, tr("Invia"), tr("Impossibile inviare l'ordine:\r\n") + error);
        loadSavedOrders();
    }
    Q_UNUSED(ordine)
    sendNext();
}

void GestioneOrdini::lookAtPhotos(const OrdiniLocal::OrdineLocal &ordine)
{
    auto run = std::make_shared<PhotoLookRun>();
    for (const OrdiniLocal::OrdineRigaStampaLocal &riga : ordine.righeStampa) {
        if (!run->paths.contains(riga.FilePath))
            run->paths << riga.FilePath;
    }
    if (run->paths.isEmpty()) {
        m_pendingSends.first().photosLooked = true;
        sendNext();
        return;
    }
    m_photoLook = run;
    run->progress = workProgress(this, QStringLiteral("progressFoto"), tr("Invia"),
                                 tr("Controllo delle foto dell'ordine in corso..."), run->paths.size());
    connect(run->progress, &QProgressDialog::canceled, this, [run] { run->stop = true; });
    run->timer = new QTimer(this);
    run->timer->setInterval(50);
    connect(run->timer, &QTimer::timeout, this, [this, run] {
        if (m_photoLook == run && !run->progress->wasCanceled())
            run->progress->setValue(std::min(run->done.load(), int(run->paths.size()) - 1));
    });
    run->timer->start();
    // The thread holds the run: a window that goes while it still reads leaves it running.
    run->thread = QThread::create([run] {
        for (const QString &path : qAsConst(run->paths)) {
            if (run->stop)
                return;
            const QString reason = PrintImageRenderer::unreadableReason(path);
            if (!reason.isEmpty())
                run->unreadable.insert(path, reason);
            ++run->done;
        }
    });
    run->thread->setObjectName(QStringLiteral("ControlloFoto"));
    connect(run->thread, &QThread::finished, this, &GestioneOrdini::onPhotosLooked);
    run->thread->start();
}

void GestioneOrdini::onPhotosLooked()
{
    const std::shared_ptr<PhotoLookRun> run = m_photoLook;
    if (!run || !run->thread->isFinished())
        return;
    m_photoLook.reset();
    endWork(run->thread, run->timer, run->progress);
    if (m_pendingSends.isEmpty())
        return;
    // Stopped by the customer: that order is not sent.
    if (run->stop) {
        m_pendingSends.removeFirst();
        sendNext();
        return;
    }
    PendingSend &next = m_pendingSends.first();
    QList<UnsendablePrintsQuestion::Print> prints;
    const QList<OrdiniLocal::OrdineRigaStampaLocal> &righe = next.ordine.righeStampa;
    for (int row = 0; row < righe.size(); ++row) {
        const auto unreadable = run->unreadable.constFind(righe.at(row).FilePath);
        if (unreadable != run->unreadable.cend())
            prints.append({row + 1, righe.at(row).FilePath, unreadable.value()});
    }
    if (!prints.isEmpty()) {
        const QString uuid = next.ordine.Uuid;
        const int rows = righe.size() + next.ordine.righeFile.size();
        const QPointer<GestioneOrdini> alive(this);
        const UnsendablePrintsQuestion::Answer answer =
            UnsendablePrintsQuestion::ask(this, UnsendablePrintsQuestion::Step::SendSaved, prints,
                                          prints.size() < rows, OrdineUploadItemWidget::orderName(next.ordine));
        // The window may have gone while the box was up.
        if (!alive || m_pendingSends.isEmpty() || m_pendingSends.first().ordine.Uuid != uuid)
            return;
        if (answer != UnsendablePrintsQuestion::Answer::Remove) {
            m_pendingSends.removeFirst();
            sendNext();
            return;
        }
        for (int i = prints.size() - 1; i >= 0; --i)
            m_pendingSends.first().ordine.righeStampa.removeAt(prints.at(i).number - 1);
    }
    m_pendingSends.first().photosLooked = true;
    sendNext();
}

void GestioneOrdini::modificaOrdine(QString uuid)
{
    OrdiniLocal::OrdineLocal ordine;
    if (!findSavedOrder(uuid, &ordine))
        return;
    const int type = OrdiniLocal().ordineType(ordine);
    const OrdineUploadDialog::ComposerOpener opener =
        (type == 1 || type == 2) ? OrdineUploadDialog::composerOpener(type) : OrdineUploadDialog::ComposerOpener();
    if (!opener) {
        QMessageBox::warning(this, tr("Modifica Ordine"),
                             tr("Impossibile avviare la modifica dell'ordine. Tipologia di ordine sconosciuta"),
                             QMessageBox::Ok);
        return;
    }
    // The composer saves and queues what it made; the card's copy predates it.
    opener(ordine, this);
    loadSavedOrders();
}

void GestioneOrdini::rimuoviOrdine(QString uuid, bool ask)
{
    OrdiniLocal::OrdineLocal ordine;
    if (m_removal || !findSavedOrder(uuid, &ordine))
        return;
    if (ask
        && QMessageBox::question(this, tr("Rimuovi"), removeQuestion({ordine}),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            != QMessageBox::Yes)
        return;
    removeSavedOrders({ordine});
}

void GestioneOrdini::removeSavedOrders(const QList<OrdiniLocal::OrdineLocal> &ordini)
{
    if (m_removal || ordini.isEmpty())
        return;
    auto run = std::make_shared<RemovalRun>();
    // Until it ends the page is not read again, not even when the queue changes.
    m_removal = run;
    for (const OrdiniLocal::OrdineLocal &ordine : ordini) {
        // A queued order leaves the queue, which removes its file once its worker is done.
        if (KorvexGlobals::ordineUpload)
            KorvexGlobals::ordineUpload->removeItem(ordine.Uuid, true);
        run->uuids << ordine.Uuid;
        run->orders.insert(ordine.Uuid, ordine);
    }

    // The page takes no input meanwhile; the progress shows if the removal lasts.
    ui->stackedWidget->widget(1)->setEnabled(false);
    QApplication::setOverrideCursor(Qt::BusyCursor);
    const int count = run->uuids.size();
    // Stopping is safe between two orders: each goes with all its files or stays whole.
    run->progress = workProgress(this, QStringLiteral("progressRimozione"), tr("Rimuovi"),
                                 count == 1 ? tr("Rimozione dell'ordine in corso...")
                                            : tr("Rimozione di %1 ordini in corso...").arg(count),
                                 0);
    connect(run->progress, &QProgressDialog::canceled, this, [run] { run->stop = true; });
    run->timer = new QTimer(this);
    run->timer->setInterval(50);
    connect(run->timer, &QTimer::timeout, this, [this, run] {
        if (m_removal != run || run->total == 0 || run->progress->wasCanceled())
            return;
        run->progress->setMaximum(run->total);
        run->progress->setValue(std::min(run->done.load(), run->total.load() - 1));
    });
    run->timer->start();

    const QString folder = KorvexGlobals::ordersQueuePath();
    // The thread holds the run: a window that goes while it still removes leaves it running.
    run->thread = QThread::create([run, folder] {
        RemovalRun *shared = run.get();
        shared->result = OrdersFolder::removeOrders(folder, shared->uuids, [shared](int done, int total) {
            shared->total = total;
            shared->done = done;
            return !shared->stop;
        });
    });
    connect(run->thread, &QThread::finished, this, &GestioneOrdini::onSavedOrdersRemoved);
    run->thread->start();
}

void GestioneOrdini::onSavedOrdersRemoved()
{
    const std::shared_ptr<RemovalRun> run = m_removal;
    if (!run || !run->thread->isFinished())
        return;
    m_removal.reset();
    endWork(run->thread, run->timer, run->progress);
    QApplication::restoreOverrideCursor();
    ui->stackedWidget->widget(1)->setEnabled(true);
    // One reading of the folder for the page, whatever the number of orders removed.
    loadSavedOrders();
    if (ui->stackedWidget->currentIndex() == 1)
        ui->listWidgetOrdiniUpload->setFocus(Qt::OtherFocusReason);

    const OrdersFolder::Removal &result = run->result;
    const int asked = run->uuids.size();
    if (!result.failures.isEmpty()) {
        const QString folder = QDir::toNativeSeparators(KorvexGlobals::ordersQueuePath());
        const QString text = result.failures.size() == 1
            ? tr("Impossibile eliminare un file: resta nella cartella %1.").arg(folder)
            : tr("Impossibile eliminare %1 file: restano nella cartella %2.")
                  .arg(QString::number(result.failures.size()), folder);
        // However many they are, in a list that fits the screen: each by its order as its card
        // named it, the oldest first, with why; the file where the pointer rests on it.
        struct Stayed
        {
            QString path;
            QString reason;
            OrdiniLocal::OrdineLocal ordine;
        };
        QList<Stayed> stayed;
        for (auto it = result.failures.cbegin(); it != result.failures.cend(); ++it)
            stayed.append({it.key(), it.value(), run->orders.value(result.orderOf.value(it.key()))});
        std::stable_sort(stayed.begin(), stayed.end(), [](const Stayed &a, const Stayed &b) {
            return a.ordine.Data < b.ordine.Data;
        });
        FileListBox box(QMessageBox::Warning, tr("Rimuovi"), QString(), QStringLiteral("<p>%1</p>").arg(text.toHtmlEscaped()),
                        this);
        for (const Stayed &file : qAsConst(stayed)) {
            const QString fileName = QFileInfo(file.path).fileName();
            QString name = file.ordine.Uuid.isEmpty() ? fileName : OrdineUploadItemWidget::orderName(file.ordine);
            // A copy under another name is one more file of the same order: its name tells it.
            if (!file.ordine.Uuid.isEmpty() && file.path != OrdineFile::path(KorvexGlobals::ordersQueuePath(), file.ordine.Uuid))
                name += tr(" (copia: %1)").arg(fileName);
            box.addFile(name, file.reason, QDir::toNativeSeparators(file.path));
        }
        box.exec();
    }
    if (result.stopped) {
        const int removed = result.removed.size();
        const QString done = removed == 1 ? tr("Rimozione interrotta: è stato rimosso 1 ordine su %1.").arg(asked)
                                          : tr("Rimozione interrotta: sono stati rimossi %1 ordini su %2.")
                                                .arg(QString::number(removed), QString::number(asked));
        QMessageBox::information(this, tr("Rimuovi"), done + QLatin1Char(' ') + tr("Gli altri restano salvati."));
    }
}

QList<OrdiniLocal::OrdineLocal> GestioneOrdini::getSelectedOrdiniLocal()
{
    QList<OrdiniLocal::OrdineLocal> selected;
    for (const QModelIndex &index : ui->listWidgetOrdiniUpload->selectionModel()->selectedRows(0)) {
        if (OrdineUploadItemWidget *c = card(index.row()))
            selected << c->Ordine();
    }
    return selected;
}

void GestioneOrdini::onListWidgetOrdiniUploadSelectionChanged()
{
    const bool any = ui->listWidgetOrdiniUpload->selectionModel()->hasSelection();
    ui->toolButtonUploadSelected->setEnabled(any);
    ui->toolButtonRemoveSelected->setEnabled(any);
}

void GestioneOrdini::on_toolButtonUploadSelected_clicked()
{
    const QList<OrdiniLocal::OrdineLocal> selected = getSelectedOrdiniLocal();
    if (selected.isEmpty())
        return;
    if (!confirmMarkedSends(selected))
        return;
    for (const OrdiniLocal::OrdineLocal &ordine : selected) {
        bool queued = false;
        for (const PendingSend &pending : qAsConst(m_pendingSends))
            queued = queued || pending.ordine.Uuid == ordine.Uuid;
        if (!queued)
            m_pendingSends.append(PendingSend{ordine, false});
    }
    sendNext();
    if (KorvexGlobals::utente)
        ui->listWidget->setCurrentRow(0);
}

void GestioneOrdini::on_toolButtonRemoveSelected_clicked()
{
    const QList<OrdiniLocal::OrdineLocal> selected = getSelectedOrdiniLocal();
    if (selected.isEmpty() || m_removal)
        return;
    if (QMessageBox::question(this, tr("Rimuovi Selezionati"), removeQuestion(selected, true),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes)
        return;
    removeSavedOrders(selected);
}

void GestioneOrdini::on_listWidgetOrdiniUpload_itemDoubleClicked(QListWidgetItem *item)
{
    if (lastWasOtherButtonDoubleClick())
        return;
    lastViewportEvent = ViewportEvent();
    auto *c = item ? qobject_cast<OrdineUploadItemWidget *>(ui->listWidgetOrdiniUpload->itemWidget(item)) : nullptr;
    if (c)
        c->showDetails();
}

void GestioneOrdini::on_lineEditOrdiniSalvatiSearchKeywords_returnPressed()
{
    loadSavedOrders();
}

void GestioneOrdini::on_dateEditOrdiniSalvatiDa_dateChanged(const QDate &)
{
    loadSavedOrders();
}

void GestioneOrdini::on_dateEditOrdiniSalvatiA_dateChanged(const QDate &)
{
    loadSavedOrders();
}

void GestioneOrdini::on_toolButtonOrderStatusInfo_clicked()
{
    QToolTip::showText(QCursor::pos(), ui->toolButtonOrderStatusInfo->toolTip());
}

// ---------------------------------------------------------------------------------------
// Held order files and orders the laboratory may hold

void GestioneOrdini::scheduleRoomShare()
{
    if (m_roomSharePending)
        return;
    m_roomSharePending = true;
    QMetaObject::invokeMethod(this, &GestioneOrdini::shareRoom, Qt::QueuedConnection);
}

void GestioneOrdini::shareRoom()
{
    m_roomSharePending = false;
    if (!ui)
        return;
    // Without held files the saved orders have the page.
    if (ui->frameHeld->files().isEmpty()) {
        ui->listWidgetOrdiniUpload->setMaximumHeight(QWIDGETSIZE_MAX);
        return;
    }
    HeldFilesSection *held = ui->frameHeld;
    // The room the page leaves to the held files and the saved orders together, and what the
    // saved orders shown need of it: their cards (or the text that there are none).
    auto *page = qobject_cast<QBoxLayout *>(held->parentWidget()->layout());
    QWidget *saved = ui->frame->isVisibleTo(ui->frame->parentWidget()) ? static_cast<QWidget *>(ui->frame)
                                                                       : ui->frameEmptyQueue;
    // (The page's own height: the layout forgets its geometry whenever a size in it changes.)
    const QMargins pageMargins = page->contentsMargins();
    int room = held->parentWidget()->height() - pageMargins.top() - pageMargins.bottom();
    const int width = held->parentWidget()->width() - pageMargins.left() - pageMargins.right();
    int shown = 0;
    for (int i = 0; i < page->count(); ++i) {
        QLayoutItem *item = page->itemAt(i);
        if (item->isEmpty())
            continue;
        ++shown;
        // The rest of the page as it lays it out when each part has what it asks for: the held
        // files then take what they are given, whole, and the saved orders the rest.
        if (item->widget() != held && item->widget() != saved)
            room -= std::clamp(item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height(),
                               item->minimumSize().height(), item->maximumSize().height());
    }
    room -= page->spacing() * std::max(shown - 1, 0);
    QListWidget *cards = ui->listWidgetOrdiniUpload;
    const QMargins frame = ui->frame->layout()->contentsMargins();
    const int cardsFrame = frame.top() + frame.bottom() + 2 * cards->frameWidth();
    int savedNeed = 0;
    const int savedMin = saved->minimumSizeHint().height();
    if (saved == ui->frame) {
        savedNeed = cardsFrame;
        for (int i = 0; i < cards->count(); ++i)
            savedNeed += cards->visualItemRect(cards->item(i)).height();
    } else {
        savedNeed = saved->layout()->hasHeightForWidth() ? saved->layout()->heightForWidth(saved->width())
                                                         : saved->sizeHint().height();
    }
    savedNeed = std::max(savedNeed, savedMin);

    // Few saved orders leave the held files room up to all they need; many keep them at their
    // least, and their list scrolls. Never more than the page has.
    const int least = held->leastHeight();
    const int need = held->neededHeight();
    int height = std::clamp(room - savedNeed, least, std::max(least, std::min(need, room - savedMin)));
    // Cards that scroll show whole cards: what a part of one would take goes to the held files,
    // up to what they need.
    int most = QWIDGETSIZE_MAX;
    if (saved == ui->frame && room - height < savedNeed) {
        int whole = 0;
        for (int i = 0; i < cards->count(); ++i) {
            const int card = cards->visualItemRect(cards->item(i)).height();
            if (whole > 0 && cardsFrame + whole + card > room - least)
                break;
            whole += card;
        }
        most = std::max(cards->minimumHeight(), 2 * cards->frameWidth() + whole);
        height = std::clamp(room - cardsFrame - whole, least, std::max(least, need));
    }
    cards->setMaximumHeight(most);
    held->giveRoom(height);
}

bool GestioneOrdini::confirmMarkedSend(const QString &uuid)
{
    OrdiniLocal::OrdineLocal ordine;
    if (!findSavedOrder(uuid, &ordine))
        return false;
    QMessageBox box(QMessageBox::Warning, tr("Invia"),
                    OrdersFolder::markText(ordine) + QStringLiteral("\n\n")
                        + tr("Con \"Invia\" il programma lo cerca prima fra gli ordini del laboratorio, per i file "
                             "che aveva registrato, e non lo invia se lo trova; se non può dirlo, lo trattiene. "
                             "Con \"Invia di nuovo\" lo invia senza cercarlo."),
                    QMessageBox::NoButton, this);
    box.setTextFormat(Qt::PlainText);
    QPushButton *send = box.addButton(tr("Invia"), QMessageBox::AcceptRole);
    QPushButton *again = box.addButton(tr("Invia di nuovo"), QMessageBox::DestructiveRole);
    QPushButton *cancel = box.addButton(tr("Non inviare"), QMessageBox::RejectRole);
    box.setDefaultButton(send);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == send)
        return true;
    if (box.clickedButton() != again)
        return false;
    // Asked once more: this is the one way an order the laboratory may hold goes twice.
    if (!confirm(this, QMessageBox::Warning, tr("Invia di nuovo"),
                 tr("Se il laboratorio ha già quest'ordine, inviandolo di nuovo lo avrà due volte. Inviarlo di "
                    "nuovo solo se hai verificato nella pagina \"Inviati\" che il laboratorio non lo ha."),
                 tr("Invia di nuovo"), QMessageBox::DestructiveRole, tr("Non inviare")))
        return false;
    QString error;
    if (!OrdineFile::dropInsertionMark(OrdineFile::path(KorvexGlobals::ordersQueuePath(), uuid), &error)) {
        QMessageBox::warning(this, tr("Invia di nuovo"), tr("Impossibile inviare di nuovo l'ordine: %1").arg(error));
        loadSavedOrders();
        return false;
    }
    qDebug().noquote() << QStringLiteral("Ordine n: %1 - inviato di nuovo per scelta del cliente").arg(uuid);
    return true;
}

namespace {

// How the sending of `marked` orders that bear a mark ended: `refused` of them with an error
// the laboratory answered, the others without its answer.
QString markedHow(int marked, int refused)
{
    const auto tr = [](const char *text) { return QCoreApplication::translate("GestioneOrdini", text); };
    if (refused == 0)
        return tr("la risposta del laboratorio non è arrivata");
    if (refused == marked)
        return marked == 1 ? tr("il laboratorio ha risposto con un errore, ma potrebbe averlo registrato lo stesso")
                           : tr("il laboratorio ha risposto con un errore, ma potrebbe averli registrati lo stesso");
    return tr("per %1 la risposta del laboratorio non è arrivata, per %2 il laboratorio ha risposto con un errore")
        .arg(marked - refused)
        .arg(refused);
}

} // namespace

bool GestioneOrdini::confirmMarkedSends(const QList<OrdiniLocal::OrdineLocal> &ordini)
{
    QList<OrdiniLocal::OrdineLocal> marked;
    int refused = 0;
    for (const OrdiniLocal::OrdineLocal &ordine : ordini) {
        const OrdineUpload::MarkTold told = OrdineUpload::markToTell(ordine);
        if (told == OrdineUpload::MarkTold::None)
            continue;
        marked << ordine;
        refused += told == OrdineUpload::MarkTold::Refused ? 1 : 0;
    }
    if (marked.isEmpty())
        return true;
    // One question for all of them; each is looked for at the laboratory before it goes.
    QString text;
    if (ordini.size() == 1)
        text = OrdersFolder::markText(marked.first());
    else if (marked.size() == 1)
        text = tr("Il laboratorio potrebbe avere già uno di questi ordini, l'%1: il %2 il programma ha cominciato a "
                  "inviarlo e %3.")
                   .arg(OrdineUpload::describeAsMade(marked.first()),
                        marked.first().InserimentoIniziato.toString(QStringLiteral("dd/MM/yyyy - hh:mm")),
                        markedHow(marked.size(), refused));
    else
        text = tr("Il laboratorio potrebbe avere già %1 di questi ordini: il programma aveva cominciato a inviarli e "
                  "%2.")
                   .arg(marked.size())
                   .arg(markedHow(marked.size(), refused));
    text += QStringLiteral("\n\n")
        + (marked.size() == 1
               ? tr("Prima di inviarlo il programma lo cerca fra gli ordini del laboratorio, per i file che aveva "
                    "registrato, e non lo invia se lo trova; se non può dirlo, lo trattiene.")
               : tr("Prima di inviarli il programma li cerca fra gli ordini del laboratorio, per i file che aveva "
                    "registrato, e non invia quelli che trova; se non può dirlo, li trattiene."))
        + QLatin1Char(' ')
        + (marked.size() == 1
               ? tr("Se hai verificato nella pagina \"Inviati\" che il laboratorio non lo ha e vuoi inviarlo di nuovo "
                    "senza cercarlo, usa \"Invia\" su quell'ordine.")
               : tr("Per inviarne uno di nuovo senza cercarlo, dopo aver verificato nella pagina \"Inviati\" che il "
                    "laboratorio non lo ha, usa \"Invia\" su quell'ordine."));
    return confirm(this, QMessageBox::Warning, tr("Invia selezionati"), text, tr("Invia"), QMessageBox::AcceptRole,
                   tr("Non inviare"));
}

QString GestioneOrdini::removeQuestion(const QList<OrdiniLocal::OrdineLocal> &ordini, bool selected) const
{
    int marked = 0;
    int refused = 0;
    for (const OrdiniLocal::OrdineLocal &ordine : ordini) {
        const OrdineUpload::MarkTold told = OrdineUpload::markToTell(ordine);
        marked += told != OrdineUpload::MarkTold::None ? 1 : 0;
        refused += told == OrdineUpload::MarkTold::Refused ? 1 : 0;
    }
    QString text = !selected            ? tr("Sicuro di voler rimuovere questo ordine?")
                   : ordini.size() == 1 ? tr("Sicuro di voler rimuovere l'ordine selezionato?")
                                        : tr("Sicuro di voler rimuovere %1 ordini selezionati?").arg(ordini.size());
    if (marked == 0)
        return text;
    const QString mark = ordini.size() == 1
        ? OrdersFolder::markText(ordini.first())
        : tr("Il laboratorio potrebbe avere già %1 di questi ordini: il programma aveva cominciato a inviarli e %2. "
             "Controlla nella pagina \"Inviati\" di \"I tuoi ordini\".")
              .arg(marked)
              .arg(markedHow(marked, refused));
    return mark + QStringLiteral("\n")
        + (marked == 1 ? tr("Rimuoverlo da questo computer non lo annulla al laboratorio.")
                       : tr("Rimuoverli da questo computer non li annulla al laboratorio."))
        + QStringLiteral("\n\n")
        + text;
}

// ---------------------------------------------------------------------------------------
// Sent orders

void GestioneOrdini::clearSentOrders()
{
    if (ordineTableModel)
        ordineTableModel->removeAll();
    for (Ordine *ordine : m_ordini)
        delete ordine;
    m_ordini.clear();
}

void GestioneOrdini::loadSendedOrders()
{
    if (!KorvexGlobals::utente)
        return;
    ui->frameWaithForUser->hide();
    ui->frameLoading->show();
    ui->frameOrdiniInviati->hide();
    ui->frameEmptyQueue_2->hide();
    ui->labelOrdiniTrovati->hide();
    WaitCursor wait(this);

    clearSentOrders();

    std::vector<int> stati;
    const int chosen = ui->comboBoxStato->currentData().toInt();
    if (chosen == -1) {
        for (int i = 0; i < ui->comboBoxStato->count(); ++i)
            stati.push_back(ui->comboBoxStato->itemData(i).toInt());
    } else {
        stati.push_back(chosen);
    }

    const std::string username = KorvexGlobals::utente->username;
    const std::string dataDa = ui->dateEditOrdiniInviatiDa->date().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
    const std::string dataA = ui->dateEditOrdiniInviatiA->date().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
    const std::string endUser = ui->lineEditOrdiniInviatiSearchKeywords->text().toUtf8().toStdString();
    try {
        configureOrdersService();
        Ordine query(nullptr);
        m_ordini = query.listaIntestazioni(username, std::string(), 0, 0, dataDa, dataA, stati, 0, 0, endUser);
    } catch (const Ordine::OrdineException &e) {
        wait.restore();
        QMessageBox::warning(this, tr("Errore"),
                             tr("Impossibile ottenere la lista degli ordini!") + QStringLiteral("\r\n\r\n")
                                 + QString::fromStdString(e.message),
                             QMessageBox::Ok);
    } catch (...) {
        wait.restore();
        QMessageBox::warning(this, tr("Errore"), tr("Impossibile ottenere la lista degli ordini!"), QMessageBox::Ok);
    }
    ordineTableModel->SetVector(m_ordini);

    ui->frameLoading->hide();
    const int n = ordineTableModel->rowCount();
    if (n == 0) {
        ui->frameEmptyQueue_2->show();
        ui->labelOrdiniTrovati->hide();
        ui->frameOrdiniInviati->hide();
    } else {
        ui->frameOrdiniInviati->show();
        ui->labelOrdiniTrovati->show();
        ui->labelOrdiniTrovati->setText(n == 1 ? tr("Trovato <b>%1</b> ordine").arg(1) : tr("Trovati <b>%1</b> ordini").arg(n));
        ui->frameEmptyQueue_2->hide();
        // The columns keep their widths, growing where a title or a value would be cut.
        QTableView *table = ui->tableViewOrdiniInviati;
        for (int column = 0; column < proxyModel->columnCount(); ++column) {
            if (table->isColumnHidden(column))
                continue;
            const int width = table->columnWidth(column);
            table->resizeColumnToContents(column);
            if (table->columnWidth(column) < width)
                table->setColumnWidth(column, width);
        }
    }
}

void GestioneOrdini::on_pushButtonCerca_clicked()
{
    loadSendedOrders();
}

void GestioneOrdini::on_lineEditOrdiniInviatiSearchKeywords_returnPressed()
{
    loadSendedOrders();
}

void GestioneOrdini::on_dateEditOrdiniInviatiDa_dateChanged(const QDate &)
{
}

void GestioneOrdini::on_dateEditOrdiniInviatiA_dateChanged(const QDate &)
{
}

void GestioneOrdini::on_comboBoxStato_currentIndexChanged(int)
{
}

Ordine *GestioneOrdini::getSelectedOrdine()
{
    const QModelIndex current = ui->tableViewOrdiniInviati->selectionModel()->currentIndex();
    if (current.row() < 0)
        return nullptr;
    const QModelIndex source = proxyModel->mapToSource(current);
    const std::vector<Ordine *> ordini = ordineTableModel->GetVector();
    if (source.row() < 0 || size_t(source.row()) >= ordini.size())
        return nullptr;
    return ordini[size_t(source.row())];
}

void GestioneOrdini::on_tableViewOrdiniInviati_doubleClicked(const QModelIndex &)
{
    if (lastWasOtherButtonDoubleClick())
        return;
    lastViewportEvent = ViewportEvent();
    if (ui->tableViewOrdiniInviati->currentIndex().row() < 0)
        return;

    WaitCursor wait(this);
    Ordine *ordine = getSelectedOrdine();
    if (!ordine)
        return;
    bool found = false;
    try {
        configureOrdersService();
        found = ordine->init(ordine->Getguid());
    } catch (const Ordine::OrdineException &e) {
        wait.restore();
        QMessageBox::warning(this, windowTitle(),
                             tr("Impossibile caricare le informazioni dell'ordine:\r\n") + QString::fromStdString(e.message),
                             QMessageBox::Ok);
        return;
    } catch (...) {
        wait.restore();
        QMessageBox::critical(this, windowTitle(), tr("Errore imprevisto:\r\nImpossibile caricare le informazioni dell'ordine."),
                              QMessageBox::Ok);
        return;
    }
    wait.restore();
    if (!found) {
        QMessageBox::warning(this, windowTitle(),
                             tr("Impossibile caricare le informazioni dell'ordine:\r\n")
                                 + tr("l'ordine non è stato trovato sul server."),
                             QMessageBox::Ok);
        return;
    }
    auto *details = new OrdineDetails(ordine, this);
    details->setReadOnly(true);
    details->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    details->exec();
    delete details;
    ui->tableViewOrdiniInviati->setFocus(Qt::OtherFocusReason);
}

void GestioneOrdini::on_actionOrdiniInviatiDettaglio_triggered()
{
    on_tableViewOrdiniInviati_doubleClicked(ui->tableViewOrdiniInviati->currentIndex());
}
