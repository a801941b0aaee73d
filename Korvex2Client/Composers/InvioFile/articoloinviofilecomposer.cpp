/*
 * Builds a local order of files to send: the first page picks files from a folder tree and a file
 * browser into a list model, and the second page fills the order's details before saving, or
 * saving and starting the upload. formToOrdine reads the form into the window's order, and
 * ordineToForm writes the order back into the form; every page change and every save runs them in
 * that order. A save is handed to the writer and returns at once; onWriteFinished then takes the
 * written order, starts the upload if one was asked for, and closes with the code kept by
 * saveOrdine. The saved flag goes false on any change to the list model and true after a save or a
 * discard, and done asks about it before a plain close. List changes start a zero-interval
 * single-shot timer, so a batch of them refreshes the counters and the commands that depend on
 * them only once.
 */
#include "articoloinviofilecomposer.h"

#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "articoloinviofileitemmodel.h"
#include "filebrowserviews.h"
#include "filelistbox.h"
#include "korvexglobals.h"
#include "lineeditfiltraeventfilter.h"
#include "ordinelocaldetailswidget.h"
#include "ordineupload.h"
#include "profilelock.h"
#include "ui_articoloinviofilecomposer.h"
#include "unsavedorders.h"
#include "utente.h"
#include "windowlife.h"

ArticoloInvioFileComposer::ArticoloInvioFileComposer(OrdiniLocal::OrdineLocal &ordine, QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::ArticoloInvioFileComposer)
{
    ui->setupUi(this);
    setStyleSheet(styleSheet() + KorvexGlobals::QToolButtonStyleSheet + KorvexGlobals::QToolButtonFocusStyleSheet);

    // The order as passed in counts as saved until the list model reports a change through
    // on_selectedFilesDataChanged.
    saved = true;
    this->ordine = ordine;

    m_writer = new EditedOrderWriter(nullptr, this);
    // Each save's outcome arrives through this signal; saveOrdine only starts the write.
    connect(m_writer, &EditedOrderWriter::finished, this, &ArticoloInvioFileComposer::onWriteFinished);
    // The counters and the commands that depend on the list follow it once per batch of
    // changes, so that adding thousands of files stays quick.
    m_countersTimer = new QTimer(this);
    // scheduleCounters starts the timer only when it is not already running, so every change made
    // before the event loop runs again ends in one updateCounters call.
    m_countersTimer->setSingleShot(true);
    m_countersTimer->setInterval(0);
    connect(m_countersTimer, &QTimer::timeout, this, &ArticoloInvioFileComposer::updateCounters);

    // The details widget fills frameDetails through a layout with no margins.
    detailsWidget = new OrdineLocalDetailsWidget(ordine, ui->frameDetails);
    auto *detailsLayout = new QVBoxLayout(ui->frameDetails);
    detailsLayout->setContentsMargins(0, 0, 0, 0);
    detailsLayout->addWidget(detailsWidget);

    // Page 0 picks the files. Indietro, Salva and Upload belong to page 1, and
    // on_pages_currentChanged shows them there. Avanti stays disabled until updateCounters finds
    // at least one file in the list.
    ui->pages->setCurrentIndex(0);
    ui->toolButtonIndietro->hide();
    ui->toolButtonSalva->hide();
    ui->toolButtonUpload->hide();
    ui->toolButtonAvanti->setEnabled(false);
    ui->toolButtonRemoveInvalid->hide();
    ui->toolButtonSelectedFilesChange->hide();
    // With no logged-in user, on_toolButtonUpload_clicked also falls back to a plain save.
    if (!KorvexGlobals::utente)
        ui->toolButtonUpload->setEnabled(false);

    initSwitchLayoutButtons();
    initLineEditFiltra();
    // initDirSelection creates filesModel, which ordineToForm and the check below both use, so it
    // must run before them.
    initDirSelection();

    ordineToForm();

    // Queued with a delay, the box comes only after the constructor has returned and the event
    // loop runs.
    if (!filesModel->invalidFilesList().isEmpty())
        QTimer::singleShot(1, this, &ArticoloInvioFileComposer::showFilesNotFoundAlert);
}

// The objects made in the init steps are deleted here; a QObject that has this dialog as parent
// leaves its child list when deleted, so the QDialog destructor does not delete it a second time.
ArticoloInvioFileComposer::~ArticoloInvioFileComposer()
{
    delete ui;
    delete filesModel;
    delete detailsWidget;
    delete filterFocusFilter;
    delete selectedFilesFilter;
    delete dirModel;
    delete fileModel;
}

OrdiniLocal::OrdineLocal &ArticoloInvioFileComposer::getOrdine()
{
    return ordine;
}

QString ArticoloInvioFileComposer::unsavedOrder()
{
    // An empty string means nothing is pending; otherwise UnsavedOrders::lostText builds the text
    // for this order under the window's title.
    if (saved)
        return QString();
    // The form, read as a save would read it: the window's own order stays as it is.
    return UnsavedOrders::lostText(ordine, [this] { formToOrdine(); }, windowTitle());
}

// ---------------------------------------------------------------------------------------------
// Set-up

void ArticoloInvioFileComposer::initSwitchLayoutButtons()
{
    // The layout button carries both actions as its menu, and a plain click toggles the layout
    // through fileSelectionSwitchLayout, which reads the icon action's checked state. Icon mode is
    // the starting state, matching the table view that initDirSelection hides.
    ui->toolButtonFileSelectionChangeLayout->addAction(ui->actionFileSelectionIconMode);
    ui->toolButtonFileSelectionChangeLayout->addAction(ui->actionFileSelectionDetailsMode);
    ui->actionFileSelectionIconMode->setChecked(true);
    ui->actionFileSelectionDetailsMode->setChecked(false);
    connect(ui->actionFileSelectionIconMode, &QAction::triggered, this,
            &ArticoloInvioFileComposer::fileSelectionSetIconModeLayout);
    connect(ui->actionFileSelectionDetailsMode, &QAction::triggered, this,
            &ArticoloInvioFileComposer::fileSelectionSetListModeLayout);
    connect(ui->toolButtonFileSelectionChangeLayout, &QToolButton::clicked, this,
            &ArticoloInvioFileComposer::fileSelectionSwitchLayout);

    // The same arrangement for the list of files to send; its table view also starts hidden.
    ui->toolButtonSelectedFilesChangeLayout->addAction(ui->actionSelectedFilesIconMode);
    ui->toolButtonSelectedFilesChangeLayout->addAction(ui->actionSelectedFilesDetailsMode);
    connect(ui->actionSelectedFilesIconMode, &QAction::triggered, this,
            &ArticoloInvioFileComposer::selectedFilesSetIconModeLayout);
    connect(ui->actionSelectedFilesDetailsMode, &QAction::triggered, this,
            &ArticoloInvioFileComposer::selectedFilesSetListModeLayout);
    connect(ui->toolButtonSelectedFilesChangeLayout, &QToolButton::clicked, this,
            &ArticoloInvioFileComposer::selectedFilesSwitchLayout);
    ui->actionSelectedFilesIconMode->setChecked(true);
    ui->actionSelectedFilesDetailsMode->setChecked(false);
}

void ArticoloInvioFileComposer::initLineEditFiltra()
{
    // The hint stands in the filter box as grey italic text while the box is empty. focusIn clears
    // it, on_lineEditFiltra_lostFocus puts it back, and on_lineEditFiltra_textChanged treats it as
    // no filter.
    filterHint = tr("Filtra file ...");
    filterHintPalette = QPalette();
    filterHintPalette.setColor(QPalette::All, QPalette::Text, QColor(125, 145, 145));

    QFont font = ui->lineEditFiltra->font();
    font.setItalic(true);
    ui->lineEditFiltra->setFont(font);

    // Created without a parent; the destructor deletes it.
    filterFocusFilter = new lineEditFiltraEventFilter;
    ui->lineEditFiltra->installEventFilter(filterFocusFilter);
    connect(filterFocusFilter, &lineEditFiltraEventFilter::focusIn, this, &ArticoloInvioFileComposer::on_lineEditFiltra_focusIn);
}

void ArticoloInvioFileComposer::initDirSelection()
{
    // The tree shows folders only, read-only. The tree keeps no root index of its own, so the
    // whole file system stays reachable; setDirSelectionRootIndex picks the starting folder below.
    dirModel = new QFileSystemModel(this);
    dirModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
    dirModel->setReadOnly(true);
    dirModel->setRootPath(QDir::currentPath());
    ui->treeViewDirSelection->setModel(dirModel);
    ui->treeViewDirSelection->setColumnWidth(0, 220);

    // Both browser views take drops, and this dialog filters their viewports so that eventFilter
    // records each event for the double-click check. A drag from the list onto the browser arrives
    // as dropFromSelectedFiles.
    for (QAbstractItemView *view :
         {static_cast<QAbstractItemView *>(ui->listViewFileSelection), static_cast<QAbstractItemView *>(ui->tableViewFileSelection)}) {
        view->setAcceptDrops(true);
        view->viewport()->installEventFilter(this);
        view->addAction(ui->actionFileSelectionSelectAll);
        view->addAction(ui->actionFileSelectionAppendAll);
        view->addAction(ui->actionFileSelectionAppendSelected);
        connect(view, SIGNAL(dropFromSelectedFiles()), this, SLOT(dropFromSelectedFiles()));
    }
    // The icon view is the default, as set in initSwitchLayoutButtons. newFileModel then gives
    // both browser views their first model.
    ui->tableViewFileSelection->hide();
    newFileModel();

    // Every data change of the list marks the order unsaved and schedules the counters.
    filesModel = new ArticoloInvioFileItemModel(this);
    connect(filesModel, SIGNAL(dataChanged(QModelIndex, QModelIndex)), this, SLOT(on_selectedFilesDataChanged()));
    // Removals and resets change the counts as well, also when the list becomes empty.
    connect(filesModel, SIGNAL(rowsRemoved(QModelIndex, int, int)), this, SLOT(on_selectedFilesDataChanged()));
    connect(filesModel, SIGNAL(modelReset()), this, SLOT(on_selectedFilesDataChanged()));
    // Told once the addition is over (its wait cursor gone), one box for all it left out.
    connect(filesModel, &ArticoloInvioFileItemModel::filesRefused, this, &ArticoloInvioFileComposer::showRefusedFiles,
            Qt::QueuedConnection);

    // The filter watches both list views. Its cancelKeyPressed removes the selection through
    // on_toolButtonRemove_clicked, which asks first.
    selectedFilesFilter = new selectedFilesEventFilter;
    connect(selectedFilesFilter, SIGNAL(cancelKeyPressed()), this, SLOT(on_toolButtonRemove_clicked()));

    // Both views share the one filesModel, so switching layout keeps the list. Each view has its
    // own selection model, which is why the selection is always read from
    // visibleSelectedFilesView. Drops from the browser add its selection, and drops from the file
    // system add the dropped files.
    for (QAbstractItemView *view :
         {static_cast<QAbstractItemView *>(ui->listViewSelectedFiles), static_cast<QAbstractItemView *>(ui->tableViewSelectedFiles)}) {
        view->addAction(ui->actionSelectedFilesRemove);
        view->addAction(ui->actionSelectedFilesRemoveAll);
        view->addAction(ui->actionSelectedFilesSelectAll);
        view->addAction(ui->actionSelectedFilesChange);
        view->addAction(ui->actionRemoveInvalid);
        view->setModel(filesModel);
        view->setDragEnabled(true);
        view->setAcceptDrops(true);
        connect(view->selectionModel(), SIGNAL(selectionChanged(QItemSelection, QItemSelection)), this,
                SLOT(on_selectedFilesSelectionChanged()));
        view->installEventFilter(selectedFilesFilter);
        // The double clicks arrive at the item area: the filter records their button there.
        view->viewport()->installEventFilter(selectedFilesFilter);
        connect(view, SIGNAL(dropFromFileSelection()), this, SLOT(dropFromFileSelection()));
        connect(view, SIGNAL(dropFromFileSystem(QList<QFileInfo>)), this, SLOT(dropFromFileSystem(QList<QFileInfo>)));
    }
    // Every item of the icon view takes one cell of its grid: laying out thousands of rows
    // need not measure each one.
    ui->listViewSelectedFiles->setUniformItemSizes(true);
    ui->tableViewSelectedFiles->hide();
    ui->tableViewSelectedFiles->setColumnWidth(0, 250);
    ui->tableViewSelectedFiles->setColumnWidth(1, 300);

    // The desktop, or the home folder where there is none.
    QString start = QStandardPaths::standardLocations(QStandardPaths::DesktopLocation).value(0);
    if (start.isEmpty() || !QFileInfo(start).isDir())
        start = QDir::homePath();
    // The tree and both browser views open on the starting folder.
    setDirSelectionRootIndex(dirModel->index(start));

    // This is connected only after the starting folder is set, so that first setCurrentIndex does
    // not reach on_treeViewDirSelection_selectionChanged.
    connect(ui->treeViewDirSelection->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &ArticoloInvioFileComposer::on_treeViewDirSelection_selectionChanged);
}

// ---------------------------------------------------------------------------------------------
// Order and form

void ArticoloInvioFileComposer::ordineToForm()
{
    // The list is rebuilt from the order's rows only when it has some; an order without rows
    // leaves the list model as it is.
    detailsWidget->setOrdine(ordine);
    if (!ordine.righeFile.isEmpty()) {
        QList<QFileInfo> files;
        files.reserve(ordine.righeFile.size());
        for (const OrdiniLocal::OrdineRigaFileLocal &riga : qAsConst(ordine.righeFile))
            files.append(QFileInfo(riga.FilePath));
        filesModel->setFileList(files);
    }
}

// Reads the form into the window's order. Each file in the list becomes a new row, and rows of the
// previous order are matched to keep their send state.
void ArticoloInvioFileComposer::formToOrdine()
{
    // Attivo is set true here; the save buttons overwrite it right after calling this.
    ordine.Attivo = true;
    // Without a logged-in user the order records user 0.
    ordine.Utente = KorvexGlobals::utente ? KorvexGlobals::utente->Getid() : 0;
    ordine.ClienteFinale = detailsWidget->clienteFinale();
    ordine.Priorita = -1;
    // Data is set only the first time, while DataUltimaModifica changes on every call.
    if (ordine.Data.isNull())
        ordine.Data = QDateTime::currentDateTime();
    ordine.DataUltimaModifica = QDateTime::currentDateTime();
    ordine.Inviato = false;
    ordine.Note = detailsWidget->note();

    // The old rows are copied before the clear, so the matching loop below can still read them.
    // With a missing or empty list the order is left with no file rows.
    const QList<OrdiniLocal::OrdineRigaFileLocal> oldRows = ordine.righeFile;
    ordine.righeFile.clear();
    if (!filesModel || filesModel->rowCount() < 1)
        return;
    const QList<QFileInfo> files = filesModel->fileList();
    for (const QFileInfo &file : files) {
        OrdiniLocal::OrdineRigaFileLocal riga;
        riga.WsFileId = QString();
        riga.Codice = QStringLiteral("artfile");
        riga.Descrizione = tr("Invio File") + QLatin1Char(' ') + file.fileName();
        riga.TipoRiga = 1;
        riga.FilePath = file.absoluteFilePath();
        // The size is read on disk now, and the match below compares against it.
        riga.FileSize = qint64(ArticoloInvioFileItemModel::onDisk(file).size);
        riga.Inviata = false;
        // An unchanged file keeps what the laboratory already has of it; the last match wins.
        for (const OrdiniLocal::OrdineRigaFileLocal &old : oldRows) {
            // Example: an old row C:/a.psd of size 100 that has a WsFileId and Inviata true keeps
            // both if the file is still 100 bytes. If it now measures 120, the new row has an
            // empty WsFileId and Inviata false, so the file goes out again.
            if (old.TipoRiga == 1 && old.FilePath == riga.FilePath && old.FileSize == riga.FileSize) {
                riga.WsFileId = old.WsFileId;
                riga.Inviata = old.Inviata;
            }
        }
        ordine.righeFile.append(riga);
    }
}

void ArticoloInvioFileComposer::refreshOrdine()
{
    // This round trip rebuilds the form from the order just read.
    formToOrdine();
    ordineToForm();
}

// Returns false when a write is already running or the writer refuses to start one; true means the
// write has begun, and onWriteFinished will have its outcome. A closeCode below 0 keeps the window
// open after saving.
bool ArticoloInvioFileComposer::saveOrdine(bool avviaInvio, int closeCode)
{
    if (m_writer->isBusy())
        return false;
    ordine.DataUltimaModifica = QDateTime::currentDateTime();
    m_startAfterSave = avviaInvio;
    m_closeAfterSave = closeCode;
    // The bottom frame stays disabled until the write finishes, which blocks a second click on
    // Salva or Upload.
    ui->frameBottom->setEnabled(false);
    // A new order has no Uuid yet; once written it has one, and later saves go over its file.
    const bool existing = !ordine.Uuid.isEmpty();
    if (!m_writer->write(ordine, existing)) {
        ui->frameBottom->setEnabled(true);
        return false;
    }
    return true;
}

// Handles a finished write. The close code is read and reset to -1 before anything else, so it
// applies to this write only.
void ArticoloInvioFileComposer::onWriteFinished(EditedOrderWriter::Outcome outcome,
                                                const OrdiniLocal::OrdineLocal &written, const QString &error)
{
    ui->frameBottom->setEnabled(true);
    const int closeCode = m_closeAfterSave;
    m_closeAfterSave = -1;
    switch (outcome) {
    case EditedOrderWriter::Saved:
        // The written copy replaces the window's order; for a new order it carries the Uuid, so
        // the next save goes over its file.
        ordine = written;
        saved = true;
        // The upload starts only if this save asked for it, an uploader exists and it is not
        // already processing.
        if (m_startAfterSave && KorvexGlobals::ordineUpload && !KorvexGlobals::ordineUpload->processingUploads())
            KorvexGlobals::ordineUpload->startUpload();
        if (closeCode >= 0)
            QDialog::done(closeCode);
        break;
    case EditedOrderWriter::SentMeanwhile:
        // A non-empty error fills %1 with what happened to the order; an empty one gives the
        // general message.
        QMessageBox::information(this, tr("Ordine già inviato"),
                                 error.isEmpty() ? tr("L'ordine è stato inviato al laboratorio mentre lo modificavi: "
                                                      "le modifiche non sono state salvate.")
                                                 : tr("L'ordine è stato %1: le modifiche non sono state salvate.")
                                                       .arg(error));
        // The edits are dropped, so saved is set to true to let the dialog close without the
        // unsaved prompt. It closes even when the save was not meant to close it.
        saved = true;
        QDialog::done(closeCode >= 0 ? closeCode : int(QDialog::Rejected));
        break;
    case EditedOrderWriter::RemovedMeanwhile:
        QMessageBox::information(this, tr("Ordine eliminato"),
                                 tr("L'ordine non esiste più su questo computer: è stato eliminato mentre lo "
                                    "modificavi. Le modifiche non sono state salvate."));
        saved = true;
        QDialog::done(closeCode >= 0 ? closeCode : int(QDialog::Rejected));
        break;
    // A failed save leaves the dialog open and saved unchanged, so closing still asks.
    case EditedOrderWriter::Failed:
        // Refused because the profile was lost: the loss's box names the order as lost.
        if (ProfileLock::profileLost())
            break;
        QMessageBox::warning(this, tr("Salva Ordine"),
                             tr("Impossibile salvare l'ordine.") + QStringLiteral("\r\n\r\n") + error);
        break;
    }
    // The upload request is cleared after every outcome, so a later plain save cannot start one.
    m_startAfterSave = false;
}

// Returns true when a final customer is given, or when the user confirms going on without one; the
// question defaults to No.
bool ArticoloInvioFileComposer::confirmEmptyClienteFinale()
{
    if (!detailsWidget->clienteFinale().isEmpty())
        return true;
    return QMessageBox::question(this, tr("Salva Ordine"),
                                 tr("Non hai specificato il cliente finale, vuoi continuare ugualmente?"),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
           == QMessageBox::Yes;
}

// ---------------------------------------------------------------------------------------------
// Pages and closing

void ArticoloInvioFileComposer::on_pages_currentChanged(int index)
{
    // A page index of -1 means there is no current page.
    if (index < 0)
        return;
    // Every page change reads the form into the order first. Page 1 then writes the order back
    // into the form, so its list model is rebuilt from the order's rows.
    formToOrdine();
    if (index == 1) {
        ordineToForm();
        ui->toolButtonAvanti->hide();
        ui->toolButtonIndietro->show();
        ui->toolButtonSalva->show();
        ui->toolButtonUpload->show();
        ui->frameTop->hide();
        detailsWidget->setFocus(Qt::TabFocusReason);
    } else {
        ui->toolButtonAvanti->show();
        ui->toolButtonIndietro->hide();
        ui->toolButtonSalva->hide();
        ui->toolButtonUpload->hide();
        ui->frameTop->show();
    }
}

void ArticoloInvioFileComposer::on_toolButtonClose_clicked()
{
    reject();
}

void ArticoloInvioFileComposer::on_toolButtonIndietro_clicked()
{
    // Goes back one page, never below page 0.
    if (ui->pages->currentIndex() > 0)
        ui->pages->setCurrentIndex(ui->pages->currentIndex() - 1);
}

void ArticoloInvioFileComposer::on_toolButtonAvanti_clicked()
{
    // Missing files block going forward and bring the dialog back to the file page, and an empty
    // list does nothing. The page never moves past the last one.
    if (!filesModel->invalidFilesList().isEmpty()) {
        QMessageBox::warning(this, tr("Impossibile continuare"),
                             tr("Impossibile continuare se non vengono prima sostituiti o rimossi i file non trovati"),
                             QMessageBox::Ok);
        ui->pages->setCurrentIndex(0);
        return;
    }
    if (filesModel->rowCount() < 1)
        return;
    if (ui->pages->currentIndex() < ui->pages->count() - 1)
        ui->pages->setCurrentIndex(ui->pages->currentIndex() + 1);
}

void ArticoloInvioFileComposer::on_toolButtonSalva_clicked()
{
    if (m_writer->isBusy() || !confirmEmptyClienteFinale())
        return;
    formToOrdine();
    ordineToForm();
    // Salva stores the order as not active after formToOrdine has set Attivo true; Upload stores
    // it active and asks to start sending. Both close the dialog with Accepted once the order is
    // saved.
    ordine.Attivo = false;
    saveOrdine(false, QDialog::Accepted);
}

void ArticoloInvioFileComposer::on_toolButtonUpload_clicked()
{
    // With no logged-in user, Upload works as Salva.
    if (!KorvexGlobals::utente) {
        on_toolButtonSalva_clicked();
        return;
    }
    if (m_writer->isBusy() || !confirmEmptyClienteFinale())
        return;
    formToOrdine();
    ordineToForm();
    ordine.Attivo = true;
    saveOrdine(true, QDialog::Accepted);
}

// Overrides QDialog::done, which reject, accept and the window's close all reach. Only a Rejected
// close of an unsaved order asks first; Accepted passes straight through.
void ArticoloInvioFileComposer::done(int result)
{
    // Closing waits for a write under way: its outcome decides.
    if (m_writer->isBusy())
        return;
    if (!saved && result == QDialog::Rejected) {
        QMessageBox box(QMessageBox::Question, tr("Chiudi"),
                        tr("L'ordine non è stato ancora salvato, se si procede con la chiusura si perderanno tutti i "
                           "progressi.\r\nDesideri salvare l'ordine corrente?"),
                        QMessageBox::NoButton, this);
        QPushButton *salva = box.addButton(tr("Salva e chiudi"), QMessageBox::ActionRole);
        QPushButton *chiudi = box.addButton(tr("Chiudi senza salvare"), QMessageBox::ActionRole);
        QPushButton *annulla = box.addButton(tr("Annulla"), QMessageBox::ActionRole);
        box.setDefaultButton(annulla);
        box.exec();
        // Salva e chiudi saves with close code Rejected, and the dialog closes only when the write
        // succeeds. Annulla, or dismissing the box, keeps it open.
        if (box.clickedButton() == salva) {
            formToOrdine();
            ordineToForm();
            ordine.Attivo = false;
            saveOrdine(false, QDialog::Rejected);
        } else if (box.clickedButton() == chiudi) {
            QDialog::done(QDialog::Rejected);
        }
        return;
    }
    QDialog::done(result);
}

bool ArticoloInvioFileComposer::eventFilter(QObject *watched, QEvent *event)
{
    // Each event from the browser viewports goes to lastViewportEvent, which the browser's
    // double-click slot reads. The event is then handled as usual and never consumed here.
    lastViewportEvent.record(event);
    return QDialog::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------
// Folder tree and file browser

QAbstractItemView *ArticoloInvioFileComposer::visibleFileSelectionView() const
{
    // The table when it is shown, otherwise the icon view; the same holds for the list below.
    if (!ui->tableViewFileSelection->isHidden())
        return ui->tableViewFileSelection;
    return ui->listViewFileSelection;
}

QAbstractItemView *ArticoloInvioFileComposer::visibleSelectedFilesView() const
{
    if (!ui->tableViewSelectedFiles->isHidden())
        return ui->tableViewSelectedFiles;
    return ui->listViewSelectedFiles;
}

void ArticoloInvioFileComposer::setRootPath(const QString &path)
{
    setDirSelectionRootIndex(dirModel->index(path));
}

// Each model is new and keeps the name filters of the one before. The previous model is deleted
// through the event loop rather than at once. FileBrowserViews::setModel gives both browser views
// the model and the callback for their selection changes.
void ArticoloInvioFileComposer::newFileModel()
{
    QFileSystemModel *previous = fileModel;
    fileModel = new QFileSystemModel(this);
    FileBrowserViews::setUp(fileModel, previous ? previous->nameFilters() : QStringList());
    FileBrowserViews::setModel({ui->listViewFileSelection, ui->tableViewFileSelection}, fileModel, this,
                               [this] { on_fileSelectionSelectionChanged(); });
    if (previous)
        previous->deleteLater();
}

// Example: an index in column 2 of a file row is moved to column 0; being a file, it gives way to
// its parent folder. An invalid index, or one that is not a folder, changes nothing.
void ArticoloInvioFileComposer::setDirSelectionRootIndex(const QModelIndex &index)
{
    QModelIndex folder = index.sibling(index.row(), 0);
    if (!dirModel->isDir(folder))
        folder = folder.parent();
    if (!folder.isValid() || !dirModel->isDir(folder))
        return;
    const QString path = dirModel->filePath(folder);
    ui->lineEditCurrentPath->setText(path);
    // When this folder differs from the tree's current one, currentRowChanged fires and its slot
    // clears the name filter and runs this method again for the same folder, before the rest of
    // this call goes on.
    ui->treeViewDirSelection->setCurrentIndex(folder);
    // A new file model is made only when FileBrowserViews::showsAnotherFolder says the current one
    // shows another folder.
    if (FileBrowserViews::showsAnotherFolder(fileModel, path))
        newFileModel();
    setFileSelectionRootIndex(fileModel->setRootPath(path));
}

// The same normalising as for the tree, against the browser's model. A view is given the new root
// only when its root differs.
void ArticoloInvioFileComposer::setFileSelectionRootIndex(const QModelIndex &index)
{
    QModelIndex folder = index.sibling(index.row(), 0);
    if (!fileModel->isDir(folder))
        folder = folder.parent();
    if (!folder.isValid() || !fileModel->isDir(folder))
        return;
    for (QAbstractItemView *view :
         {static_cast<QAbstractItemView *>(ui->listViewFileSelection), static_cast<QAbstractItemView *>(ui->tableViewFileSelection)}) {
        if (view->rootIndex() != folder)
            view->setRootIndex(folder);
    }
}

void ArticoloInvioFileComposer::on_treeViewDirSelection_selectionChanged(const QModelIndex &current,
                                                                         const QModelIndex &previous)
{
    // Choosing another folder clears any name filter. Setting the box to empty and then to the
    // hint each runs on_lineEditFiltra_textChanged, which treats both as no filter.
    Q_UNUSED(previous)
    fileModel->setNameFilters(QStringList());
    ui->lineEditFiltra->setText(QString());
    on_lineEditFiltra_lostFocus();
    setDirSelectionRootIndex(current);
}

void ArticoloInvioFileComposer::on_toolButtonChangePath_clicked()
{
    // The typed path must be non-empty and name an existing folder; a relative path is resolved
    // against the working directory by absoluteFilePath. Anything else gets the error box.
    const QString typed = ui->lineEditCurrentPath->text();
    const QFileInfo folder(typed);
    if (!typed.isEmpty() && folder.exists() && folder.isDir()) {
        setDirSelectionRootIndex(dirModel->index(folder.absoluteFilePath()));
        return;
    }
    QMessageBox::critical(this, tr("Esplora risorse"),
                          tr("Impossibile trovare '%1', verificare che il percorso sia corretto e riprovare.").arg(typed),
                          QMessageBox::Ok);
}

void ArticoloInvioFileComposer::on_lineEditCurrentPath_returnPressed()
{
    on_toolButtonChangePath_clicked();
}

void ArticoloInvioFileComposer::on_lineEditFiltra_focusIn()
{
    // Only the hint is cleared on focus; text the user typed stays.
    if (ui->lineEditFiltra->text() != filterHint)
        return;
    ui->lineEditFiltra->setText(QString());
    ui->lineEditFiltra->setPalette(QPalette());
    QFont font = ui->lineEditFiltra->font();
    font.setItalic(false);
    ui->lineEditFiltra->setFont(font);
}

void ArticoloInvioFileComposer::on_lineEditFiltra_lostFocus()
{
    // The hint comes back only when the box is empty.
    if (!ui->lineEditFiltra->text().isEmpty())
        return;
    ui->lineEditFiltra->setText(filterHint);
    ui->lineEditFiltra->setPalette(filterHintPalette);
    QFont font = ui->lineEditFiltra->font();
    font.setItalic(true);
    ui->lineEditFiltra->setFont(font);
}

void ArticoloInvioFileComposer::on_lineEditFiltra_returnPressed()
{
    on_lineEditFiltra_textChanged(ui->lineEditFiltra->text());
}

// Returns early while no browser model exists yet.
void ArticoloInvioFileComposer::on_lineEditFiltra_textChanged(const QString &text)
{
    if (!fileModel)
        return;
    QStringList filters;
    // The text is wrapped in wildcards: "psd" becomes "*psd*" and "*.psd" becomes "*.psd*". Empty
    // text or the hint clears the filters.
    if (!text.isEmpty() && text != filterHint) {
        QString filter = text;
        if (!filter.endsWith(QLatin1Char('*')))
            filter.append(QLatin1Char('*'));
        if (!filter.startsWith(QLatin1Char('*')))
            filter.prepend(QLatin1Char('*'));
        filters << filter;
    }
    fileModel->setNameFilters(filters);
    // Roots the views again at the tree's folder so the new filters take effect.
    setDirSelectionRootIndex(ui->treeViewDirSelection->currentIndex());
}

// ---------------------------------------------------------------------------------------------
// Layout switches

void ArticoloInvioFileComposer::fileSelectionSetListModeLayout()
{
    // Both browser selections are cleared because only the visible view's selection is ever read.
    // The splitter holds the tree and both views, and the view about to appear is given the width
    // of the one it replaces.
    ui->actionFileSelectionIconMode->setChecked(false);
    ui->actionFileSelectionDetailsMode->setChecked(true);
    ui->toolButtonFileSelectionChangeLayout->setIcon(ui->actionFileSelectionDetailsMode->icon());
    ui->listViewFileSelection->clearSelection();
    ui->tableViewFileSelection->clearSelection();
    const int tree = ui->treeViewDirSelection->width();
    const int icons = ui->listViewFileSelection->width();
    ui->splitter->setSizes({tree, icons, icons});
    ui->tableViewFileSelection->show();
    ui->listViewFileSelection->hide();
    on_fileSelectionSelectionChanged();
}

void ArticoloInvioFileComposer::fileSelectionSetIconModeLayout()
{
    ui->actionFileSelectionIconMode->setChecked(true);
    ui->actionFileSelectionDetailsMode->setChecked(false);
    ui->toolButtonFileSelectionChangeLayout->setIcon(ui->actionFileSelectionIconMode->icon());
    ui->listViewFileSelection->clearSelection();
    ui->tableViewFileSelection->clearSelection();
    const int tree = ui->treeViewDirSelection->width();
    const int details = ui->tableViewFileSelection->width();
    ui->splitter->setSizes({tree, details, details});
    ui->listViewFileSelection->show();
    ui->tableViewFileSelection->hide();
    on_fileSelectionSelectionChanged();
}

// Toggles to whichever layout is not checked now.
void ArticoloInvioFileComposer::fileSelectionSwitchLayout()
{
    if (ui->actionFileSelectionIconMode->isChecked())
        fileSelectionSetListModeLayout();
    else
        fileSelectionSetIconModeLayout();
}

// The list views are not in the splitter, so the table simply takes the icon view's geometry.
void ArticoloInvioFileComposer::selectedFilesSetListModeLayout()
{
    ui->actionSelectedFilesIconMode->setChecked(false);
    ui->actionSelectedFilesDetailsMode->setChecked(true);
    ui->toolButtonSelectedFilesChangeLayout->setIcon(ui->actionSelectedFilesDetailsMode->icon());
    ui->listViewSelectedFiles->clearSelection();
    ui->tableViewSelectedFiles->clearSelection();
    ui->tableViewSelectedFiles->setGeometry(ui->listViewSelectedFiles->geometry());
    ui->tableViewSelectedFiles->show();
    ui->listViewSelectedFiles->hide();
    on_selectedFilesSelectionChanged();
}

void ArticoloInvioFileComposer::selectedFilesSetIconModeLayout()
{
    ui->actionSelectedFilesIconMode->setChecked(true);
    ui->actionSelectedFilesDetailsMode->setChecked(false);
    ui->toolButtonSelectedFilesChangeLayout->setIcon(ui->actionSelectedFilesIconMode->icon());
    ui->listViewSelectedFiles->clearSelection();
    ui->tableViewSelectedFiles->clearSelection();
    ui->listViewSelectedFiles->setGeometry(ui->tableViewSelectedFiles->geometry());
    ui->listViewSelectedFiles->show();
    ui->tableViewSelectedFiles->hide();
    on_selectedFilesSelectionChanged();
}

void ArticoloInvioFileComposer::selectedFilesSwitchLayout()
{
    if (ui->actionSelectedFilesIconMode->isChecked())
        selectedFilesSetListModeLayout();
    else
        selectedFilesSetIconModeLayout();
}

// ---------------------------------------------------------------------------------------------
// Selections and counters

void ArticoloInvioFileComposer::on_fileSelectionSelectionChanged()
{
    // The add-selected commands follow the visible browser view's selection.
    const bool any = visibleFileSelectionView()->selectionModel()->hasSelection();
    ui->toolButtonAddSelected->setEnabled(any);
    ui->actionFileSelectionAppendSelected->setEnabled(any);
}

void ArticoloInvioFileComposer::on_selectedFilesSelectionChanged()
{
    updateSelectionControls();
    // A file may have gone since the list last changed: the row the customer picks shows
    // broken, and the commands for missing files follow what the disk says now.
    scheduleCounters();
}

void ArticoloInvioFileComposer::updateSelectionControls()
{
    // Change is enabled only for exactly one selected row whose file is among the missing ones;
    // with two rows selected, for instance, it stays disabled.
    const QModelIndexList rows = visibleSelectedFilesView()->selectionModel()->selectedRows(0);
    ui->toolButtonSelectedFilesChange->setEnabled(false);
    ui->actionSelectedFilesChange->setEnabled(false);
    const bool any = !rows.isEmpty();
    ui->actionSelectedFilesRemove->setEnabled(any);
    ui->toolButtonRemove->setEnabled(any);
    if (rows.size() == 1) {
        const QString path = filesModel->fileInfo(rows.first()).absoluteFilePath();
        const QList<QFileInfo> invalid = filesModel->invalidFilesList();
        if (std::any_of(invalid.begin(), invalid.end(),
                        [&path](const QFileInfo &file) { return file.absoluteFilePath() == path; })) {
            ui->toolButtonSelectedFilesChange->setEnabled(true);
            ui->actionSelectedFilesChange->setEnabled(true);
        }
    }
}

// Any change to the list marks the order unsaved.
void ArticoloInvioFileComposer::on_selectedFilesDataChanged()
{
    saved = false;
    scheduleCounters();
}

void ArticoloInvioFileComposer::scheduleCounters()
{
    if (!m_countersTimer->isActive())
        m_countersTimer->start();
}

void ArticoloInvioFileComposer::updateCounters()
{

    // status fills the total size of the files and the count of missing ones.
    const int n = filesModel->rowCount();
    quint64 total = 0;
    int invalid = 0;
    filesModel->status(&total, &invalid);
    ui->labelSelectedFiles->setText(tr("File da inviare (%1)").arg(n));
    ui->labelDimTotale->setText(tr("Dimensione totale: %1").arg(filesModel->fileSizeToString(total)));
    // Remove-invalid and Change are hidden first and shown again only when the list is non-empty
    // and has at least one missing file; whether Change is enabled is left to
    // updateSelectionControls.
    ui->toolButtonRemoveInvalid->hide();
    ui->toolButtonSelectedFilesChange->hide();
    ui->actionSelectedFilesChange->setVisible(false);
    ui->actionRemoveInvalid->setVisible(false);
    const bool any = n >= 1;
    ui->toolButtonAvanti->setEnabled(any);
    ui->toolButtonRemoveAll->setEnabled(any);
    ui->toolButtonSelectedFilesSelectAll->setEnabled(any);
    ui->actionSelectedFilesSelectAll->setEnabled(any);
    ui->actionSelectedFilesRemoveAll->setEnabled(any);
    if (any && invalid > 0) {
        ui->toolButtonRemoveInvalid->show();
        ui->toolButtonSelectedFilesChange->show();
        ui->actionSelectedFilesChange->setVisible(true);
        ui->actionRemoveInvalid->setVisible(true);
    }
    // A reset of the list clears the views' selections without telling them.
    updateSelectionControls();
}

// ---------------------------------------------------------------------------------------------
// Adding, selecting, removing

void ArticoloInvioFileComposer::on_actionFileSelectionSelectAll_triggered()
{
    // Both views are selected, whichever of them is shown.
    ui->listViewFileSelection->selectAll();
    ui->tableViewFileSelection->selectAll();
}

void ArticoloInvioFileComposer::on_toolButtonSelectAll_clicked()
{
    on_actionFileSelectionSelectAll_triggered();
}

void ArticoloInvioFileComposer::on_actionFileSelectionAppendAll_triggered()
{
    // Selecting all is how the visible view's indexes are collected; the selection is cleared
    // right away, and the wait cursor covers the addition.
    QAbstractItemView *view = visibleFileSelectionView();
    view->selectAll();
    const QModelIndexList indexes = view->selectionModel()->selectedIndexes();
    view->clearSelection();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QList<QFileInfo> files;
    files.reserve(indexes.size());
    // The browser's own record of each file, once: the other columns of its row name the
    // same file again.
    for (const QModelIndex &index : indexes) {
        if (index.column() == 0)
            files.append(fileModel->fileInfo(index));
    }
    filesModel->addFiles(files);
    QApplication::restoreOverrideCursor();
}

void ArticoloInvioFileComposer::on_toolButtonAddAll_clicked()
{
    on_actionFileSelectionAppendAll_triggered();
}

void ArticoloInvioFileComposer::appendSelectedFiles()
{
    // Each selected index of the visible view gives its path through the browser model. addFiles
    // gets the whole list at once, and any files it refuses come back through filesRefused.
    const QModelIndexList indexes = visibleFileSelectionView()->selectionModel()->selectedIndexes();
    QList<QFileInfo> files;
    files.reserve(indexes.size());
    for (const QModelIndex &index : indexes) {
        const QString path = fileModel->filePath(index);
        qDebug().noquote() << QStringLiteral("ADDING FILE FROM FILESELECTION: ") + path;
        files.append(QFileInfo(path));
    }
    filesModel->addFiles(files);
}

void ArticoloInvioFileComposer::showRefusedFiles(const QList<FileIdentity::RefusedFile> &files)
{
    // An empty list shows no box.
    if (files.isEmpty())
        return;
    // One box for the whole addition, its files in a list that scrolls within the screen.
    FileListBox box(QMessageBox::Information, tr("File non aggiunti"),
                    FileIdentity::refusedHeading(int(files.size())).toHtmlEscaped(), QString(), this);
    for (const FileIdentity::RefusedFile &file : files)
        box.addFile(QFileInfo(file.path).fileName(), FileIdentity::refusedReason(file),
                    QDir::toNativeSeparators(file.path));
    box.exec();
}

void ArticoloInvioFileComposer::on_actionFileSelectionAppendSelected_triggered()
{
    appendSelectedFiles();
}

void ArticoloInvioFileComposer::on_toolButtonAddSelected_clicked()
{
    appendSelectedFiles();
}

void ArticoloInvioFileComposer::on_listViewFileSelection_doubleClicked(const QModelIndex &index)
{
    Q_UNUSED(index)
    if (lastViewportEvent.isNonLeftDoubleClick())
        return;
    lastViewportEvent.clear();
    appendSelectedFiles();
}

void ArticoloInvioFileComposer::on_tableViewFileSelection_doubleClicked(const QModelIndex &index)
{
    on_listViewFileSelection_doubleClicked(index);
}

void ArticoloInvioFileComposer::on_actionSelectedFilesSelectAll_triggered()
{
    // Selects all rows in whichever list view is shown.
    if (!ui->listViewSelectedFiles->isHidden())
        ui->listViewSelectedFiles->selectAll();
    else if (!ui->tableViewSelectedFiles->isHidden())
        ui->tableViewSelectedFiles->selectAll();
}

void ArticoloInvioFileComposer::on_toolButtonSelectedFilesSelectAll_clicked()
{
    on_actionSelectedFilesSelectAll_triggered();
}

void ArticoloInvioFileComposer::on_toolButtonRemove_clicked()
{
    // With nothing selected no question is asked; any answer other than No removes the selection.
    if (visibleSelectedFilesView()->selectionModel()->selectedIndexes().isEmpty())
        return;
    if (QMessageBox::question(this, tr("Elimina File"), tr("Desideri eliminare i file selezionati?"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::No)
        removeSelected();
}

void ArticoloInvioFileComposer::on_actionSelectedFilesRemove_triggered()
{
    on_toolButtonRemove_clicked();
}

void ArticoloInvioFileComposer::removeSelected()
{
    // Example: selected rows {2,3,4,7,9,10} give the calls removeRows(9,2), removeRows(7,1) and
    // removeRows(2,3), in that order.
    QAbstractItemView *view = visibleSelectedFilesView();
    // The selected rows as runs of neighbours, each removed in one call from the last run up,
    // so that the rows of the runs still to come keep their numbers: a selection of thousands
    // of rows is one or a few removals, not one per row.
    QVector<int> rows;
    const QItemSelection selection = view->selectionModel()->selection();
    for (const QItemSelectionRange &range : selection) {
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.append(row);
    }
    std::sort(rows.begin(), rows.end());
    // Ranges can overlap, so the rows are sorted and duplicates dropped before the runs are built.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    int end = rows.size();
    while (end > 0) {
        int first = end - 1;
        while (first > 0 && rows.at(first - 1) == rows.at(first) - 1)
            --first;
        filesModel->removeRows(rows.at(first), rows.at(end - 1) - rows.at(first) + 1);
        end = first;
    }
    // The model is reset once after all removals.
    filesModel->ResetModel();
}

void ArticoloInvioFileComposer::on_toolButtonRemoveAll_clicked()
{
    // Asks only when the list has rows; the question defaults to No.
    if (filesModel->rowCount() < 1)
        return;
    if (QMessageBox::question(this, tr("Rimuovi tutti"), tr("Verranno rimossi tutti gli elementi dalla lista. Continuare?"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes)
        filesModel->removeRows(0, filesModel->rowCount());
}

void ArticoloInvioFileComposer::on_actionSelectedFilesRemoveAll_triggered()
{
    on_toolButtonRemoveAll_clicked();
}

// ---------------------------------------------------------------------------------------------
// Missing files

void ArticoloInvioFileComposer::showFilesNotFoundAlert()
{
    // update() asks for a repaint before the modal box opens. Chiudi sets saved first, so the
    // close passes through done without the unsaved prompt; Rimuovi still asks its own question.
    update();
    QMessageBox box(QMessageBox::Warning, tr("File non trovati"),
                    tr("<h3>Attenzione, uno o più file non sono stati trovati!</h3>Puoi scegliere di rimuovere "
                       "direttamente i file non trovati oppure continuare con la modifica per sostituirli manualmente"),
                    QMessageBox::NoButton, this);
    QPushButton *continua = box.addButton(tr("Continua"), QMessageBox::ActionRole);
    QPushButton *rimuovi = box.addButton(tr("Rimuovi file non trovati"), QMessageBox::ActionRole);
    QPushButton *chiudi = box.addButton(tr("Chiudi"), QMessageBox::ActionRole);
    box.setDefaultButton(continua);
    box.exec();
    if (box.clickedButton() == rimuovi) {
        on_toolButtonRemoveInvalid_clicked();
    } else if (box.clickedButton() == chiudi) {
        saved = true;
        close();
    }
}

void ArticoloInvioFileComposer::on_toolButtonRemoveInvalid_clicked()
{
    if (QMessageBox::question(this, tr("Elimina file non trovati"), tr("Desideri rimuovere tutti i file non trovati?"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::No)
        return;
    // The list of missing files is copied before any removal, and each file is removed by its
    // QFileInfo.
    const QList<QFileInfo> invalid = filesModel->invalidFilesList();
    for (const QFileInfo &file : invalid)
        filesModel->removeItem(file);
}

void ArticoloInvioFileComposer::on_actionRemoveInvalid_triggered()
{
    on_toolButtonRemoveInvalid_clicked();
}

// Replaces the file of a missing row and returns true only when the row was changed. An empty path
// opens a file dialog; with autoReplace, other missing files from the same folder may follow.
bool ArticoloInvioFileComposer::changeFile(const QModelIndex &index, const QString &path, bool autoReplace)
{
    const QList<QFileInfo> missing = filesModel->invalidFilesList();
    const QFileInfo old = filesModel->fileInfo(index);
    const QString oldFolder = old.absolutePath();
    // By path: two files that do not exist are equal QFileInfos.
    const auto isOld = [&old](const QFileInfo &file) { return file.absoluteFilePath() == old.absoluteFilePath(); };
    // The row must be valid and hold one of the missing files; rows whose file exists cannot be
    // changed.
    if (!index.isValid() || std::none_of(missing.begin(), missing.end(), isOld))
        return false;

    QString chosen = path;
    if (chosen.isEmpty()) {
        // The dialog opens on the old file when its folder still exists, otherwise in the home
        // folder.
        const QString start = QFileInfo(oldFolder).isDir() ? old.absoluteFilePath() : QDir::homePath();
        // The first entry takes every file, also those without a dot in their name.
        chosen = QFileDialog::getOpenFileName(
            this, QStringLiteral("Seleziona un file"), start,
            tr("Tutti i file (*);;Immagini (*.png *.xpm *.jpg);;Photoshop (*.psd);;Archivi Compressi (*.zip *.rar *.7z)"));
    }
    // A cancelled dialog, or a path that does not exist, changes nothing.
    if (chosen.isEmpty() || !QFile::exists(chosen))
        return false;

    const QFileInfo replacement(chosen);
    // Another row holding the same file, by its path or as the file system resolves it.
    const QString listed = filesModel->sameFileListed(replacement.absoluteFilePath());
    // The chosen file is refused when any other row holds it, by path or by the resolved path
    // sameFileListed returns. The clicked row itself may be given the same file again.
    const QList<QFileInfo> files = filesModel->fileList();
    for (int row = 0; row < files.size(); ++row) {
        if (row != index.row()
            && (files.at(row).absoluteFilePath() == replacement.absoluteFilePath()
                || files.at(row).absoluteFilePath() == listed)) {
            QMessageBox::warning(this, tr("File esistente"),
                                 tr("Il file <b>'%1'</b> è già presente nella lista di file da inviare, selezionane uno "
                                    "diverso")
                                     .arg(replacement.baseName().toHtmlEscaped()),
                                 QMessageBox::Ok);
            return false;
        }
    }

    if (!filesModel->setData(filesModel->index(index.row(), 0), replacement.absoluteFilePath(), Qt::EditRole))
        return false;

    // While the wait cursor shows, events are processed for at most 10 ms so the list repaints
    // with the replacement.
    setCursor(Qt::WaitCursor);
    WindowLife::processEvents(this, QEventLoop::AllEvents, 10);
    const QString newFolder = replacement.absolutePath();
    // missing was read before the replacement, so it still lists the old file, which isOld skips.
    // Example: C:/A/x.psd and C:/A/y.psd are missing, the user picks D:/B/x.psd, and D:/B/y.psd
    // exists, so one question is asked and changeFileBatch replaces y.
    if (autoReplace) {
        for (const QFileInfo &other : missing) {
            if (isOld(other))
                continue;
            if (other.absolutePath() == oldFolder && QFileInfo::exists(newFolder + QLatin1Char('/') + other.fileName())) {
                if (QMessageBox::question(this, tr("Sostituzione automatica"),
                                          tr("Nella cartella del file che hai appena sostituito sono stati rilevati altri "
                                             "file attualmente marcati come non trovati. Provare ad effettuare una "
                                             "sostituzione automatica?"),
                                          QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes)
                    == QMessageBox::Yes)
                    changeFileBatch(oldFolder, newFolder);
                break;
            }
        }
    }
    unsetCursor();
    return true;
}

// Reads the missing files again, after the first replacement. Each one from oldFolder whose name
// exists in newFolder goes through changeFile with autoReplace false, so no further question is
// asked; a file already listed is still refused with its box.
void ArticoloInvioFileComposer::changeFileBatch(const QString &oldFolder, const QString &newFolder)
{
    const QList<QFileInfo> missing = filesModel->invalidFilesList();
    for (QFileInfo file : missing) {
        const QString candidate = newFolder + QLatin1Char('/') + file.fileName();
        if (file.absolutePath() != oldFolder || !QFileInfo::exists(candidate))
            continue;
        // A file the model no longer finds is skipped.
        const QModelIndex row = filesModel->index(file);
        if (row.isValid())
            changeFile(row, candidate, false);
    }
}

void ArticoloInvioFileComposer::on_listViewSelectedFiles_doubleClicked(const QModelIndex &index)
{
    // selectedFilesFilter records the list views' events, viewport included. A double click with
    // another button does nothing, and an empty area gives an invalid index that also does
    // nothing.
    if (selectedFilesFilter->lastEvent.isNonLeftDoubleClick())
        return;
    selectedFilesFilter->lastEvent.clear();
    if (!index.isValid())
        return;
    // After a replacement the selection controls and the counters are refreshed.
    if (changeFile(index, QString(), true))
        on_selectedFilesSelectionChanged();
}

void ArticoloInvioFileComposer::on_tableViewSelectedFiles_doubleClicked(const QModelIndex &index)
{
    on_listViewSelectedFiles_doubleClicked(index);
}

void ArticoloInvioFileComposer::on_toolButtonSelectedFilesChange_clicked()
{
    // Uses the visible view's current index, which can differ from its selection, and goes through
    // the same path as a double click.
    const QModelIndex current = !ui->tableViewSelectedFiles->isHidden() ? ui->tableViewSelectedFiles->currentIndex()
                                                                         : ui->listViewSelectedFiles->currentIndex();
    on_listViewSelectedFiles_doubleClicked(current);
}

void ArticoloInvioFileComposer::on_actionSelectedFilesChange_triggered()
{
    on_toolButtonSelectedFilesChange_clicked();
}

// ---------------------------------------------------------------------------------------------
// Drops

void ArticoloInvioFileComposer::dropFromSelectedFiles()
{
    // A drag from the list onto the browser removes the selected rows without asking.
    removeSelected();
}

void ArticoloInvioFileComposer::dropFromFileSelection()
{
    // A drag from the browser onto the list adds the browser's selection.
    on_actionFileSelectionAppendSelected_triggered();
}

void ArticoloInvioFileComposer::dropFromFileSystem(QList<QFileInfo> files)
{
    // Files dropped from the file system are added as they are given.
    filesModel->addFiles(files);
}
