/*
 * Runs the two-page dialog that composes a photographic-print order: page 0 browses folders and
 * collects prints, page 1 holds the order's details and the save and send buttons. Image files
 * from the browser or from drops become OrdineRigaStampaLocal rows built from the default product,
 * copies and fit/crop type; they sit in fotoPrintModel beside the rows loaded from the order, and
 * the side panel and the settings dialog edit the selected rows in place. formToOrdine copies the
 * rows and the details widget into the window's own order, and saveOrdine hands it to
 * EditedOrderWriter, whose finished signal decides whether the window closes. The saved flag
 * starts true, is cleared by every refresh of the print counters, and is set again only where the
 * window closes without asking.
 */
#include "articolostampafotograficacomposer.h"
#include "ui_articolostampafotograficacomposer.h"

#include <algorithm>

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

#include "account.h"
#include "articolostampafotograficafileselectionmodel.h"
#include "articolostampafotograficafotoeditor.h"
#include "articolostampafotograficafotoprintmodel.h"
#include "articolostampafotograficaitemsettings.h"
#include "enterkeyfilter.h"
#include "filebrowserviews.h"
#include "imageutility.h"
#include "korvex2exception.h"
#include "korvexglobals.h"
#include "lineeditfiltraeventfilter.h"
#include "ordinelocaldetailswidget.h"
#include "ordineupload.h"
#include "profilelock.h"
#include "selectedfileseventfilter.h"
#include "unsavedorders.h"
#include "utente.h"
#include "windowlife.h"

namespace {

// The exception carries its text as a std::string; fromStdString reads it as UTF-8.
QString messageOf(const Korvex2Exception &e)
{
    return QString::fromStdString(e.message);
}

// A message box whose texts are shown as they stand: paths and catalogue texts may hold
// characters that rich text would read as markup.
void plainWarning(QWidget *parent, const QString &title, const QString &text,
                  QMessageBox::Icon icon = QMessageBox::Warning)
{
    // Modal, with a single Ok button; the box lives on the stack and is gone when exec() returns.
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    // With the default automatic format, a text that merely looks like markup, such as a file name
    // with angle brackets, would be drawn as rich text.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// The wait cursor on a window for the life of a scope, exceptions included.
class WaitCursor
{
public:
    // The cursor is set on this one window, not as an application-wide override, so other
    // top-level windows keep theirs.
    explicit WaitCursor(QWidget *window)
        : m_window(window)
    {
        m_window->setCursor(Qt::WaitCursor);
    }
    // unsetCursor returns the window to the cursor it inherits, not to one set before this scope;
    // copying is disabled so no second object unsets it early.
    ~WaitCursor() { m_window->unsetCursor(); }
    Q_DISABLE_COPY(WaitCursor)

private:
    QWidget *m_window;
};

// Suspends a widget's updates for the life of a scope, exceptions included.
class UpdatesSuspended
{
public:
    // The earlier state is kept, so a suspension inside a scope that already suspended updates
    // leaves them off on exit.
    explicit UpdatesSuspended(QWidget *widget)
        : m_widget(widget)
        , m_wasEnabled(widget->updatesEnabled())
    {
        m_widget->setUpdatesEnabled(false);
    }
    // Turning updates back on also schedules a repaint of the whole widget, so the changes made
    // meanwhile appear at once.
    ~UpdatesSuspended() { m_widget->setUpdatesEnabled(m_wasEnabled); }
    Q_DISABLE_COPY(UpdatesSuspended)

private:
    QWidget *m_widget;
    bool m_wasEnabled;
};

// Active and inactive windows draw the label in the given colour; a disabled label falls back to a
// fixed grey, so disabling still shows.
void setTextColour(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Active, QPalette::WindowText, colour);
    palette.setColor(QPalette::Inactive, QPalette::WindowText, colour);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 120));
    widget->setPalette(palette);
}

// Fills a combo with the names of catalogue records (paper or format) and the map from
// their ids to those names.
template <typename Record>
void fillNames(QMap<int, QString> &names, QComboBox *combo, const QList<Record> &records)
{
    // Both are cleared first, so a refill replaces the lists instead of adding to them. Names are
    // the records' colonna2 in record order; two records of one name put two ids in the map, and
    // idByName then finds the lower id.
    names.clear();
    combo->clear();
    for (const Record &record : records) {
        names.insert(record.id, record.colonna2);
        combo->addItem(record.colonna2);
    }
}

// The width and height of a product's format, read once per product for a loop over prints;
// an empty size when the product can't be read.
QSize formatSizeOf(OrdiniLocal &store, int idStampa, QMap<int, QSize> &known)
{
    // A failed read is remembered too, as an empty size, so a broken product costs one query per
    // loop. An id of 0 or below gives an empty size without asking the store; callers take an
    // empty size as a format that changes.
    const auto found = known.constFind(idStampa);
    if (found != known.constEnd())
        return *found;
    QSize size;
    try {
        if (idStampa > 0) {
            const OrdiniLocal::StampaLocal stampa = store.StampaLocalFromDb(idStampa);
            size = QSize(stampa.formato.colonna3, stampa.formato.colonna4);
        }
    } catch (const Korvex2Exception &) {
    }
    known.insert(idStampa, size);
    return size;
}

} // namespace

ArticoloStampaFotograficaComposer::ArticoloStampaFotograficaComposer(OrdiniLocal::OrdineLocal &ordineIn,
                                                                     QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::ArticoloStampaFotograficaComposer)
{
    ui->setupUi(this);
    // defaultStampa holds the empty product until recomputeDefaultStampa, run from
    // initDirSelection, looks up the one chosen in the default combos.
    defaultStampa = emptyStampa();

    // The folder pane starts 350 pixels wide and the rest goes to the right pane; only the right
    // pane grows when the window is resized.
    ui->splitter_2->setSizes({350, width() - 350});
    ui->splitter_2->setStretchFactor(1, 1);
    // The tool-button styles are appended, so the form's own style sheet stays in force.
    setStyleSheet(styleSheet() + KorvexGlobals::QToolButtonStyleSheet + KorvexGlobals::QToolButtonFocusStyleSheet);
    // The form is polished for its style sheet now, not when it is first shown: that polish
    // would put back the palettes the labels had before, and their colours would be lost.
    ensurePolished();
    initPalettes();

    // A new window counts as saved: closing it untouched asks nothing. An order with a Uuid is one
    // stored before, and the writer is told so on every save.
    filesNotFoundAlertShown = false;
    saved = true;
    ordine = ordineIn;
    existingOrder = !ordine.Uuid.isEmpty();

    // Writes run through the writer and end in onOrdineWritten; isSaving(), done() and the save
    // buttons refuse to act while it is busy.
    writer = new EditedOrderWriter(nullptr, this);
    connect(writer, &EditedOrderWriter::finished, this, &ArticoloStampaFotograficaComposer::onOrdineWritten);

    // The details widget fills its frame edge to edge; the destructor deletes it explicitly.
    detailsWidget = new OrdineLocalDetailsWidget(ordineIn, ui->frameDetails);
    auto *detailsLayout = new QVBoxLayout(ui->frameDetails);
    detailsLayout->setContentsMargins(0, 0, 0, 0);
    detailsLayout->addWidget(detailsWidget);

    // Page 0 shows first, so only Avanti is visible; it stays disabled until
    // on_selectedFilesDataChanged finds at least one print. The missing-file commands appear only
    // when showMissingFilesCommands finds a missing file.
    ui->pages->setCurrentIndex(0);
    ui->toolButtonIndietro->hide();
    ui->toolButtonSalva->hide();
    ui->toolButtonUpload->hide();
    ui->toolButtonRemoveInvalid->hide();
    ui->toolButtonSelectedFilesChange->hide();
    ui->toolButtonAvanti->setEnabled(false);
    // Without a logged-in user the send button is disabled; a click that still reaches its handler
    // falls back to a plain save.
    if (!KorvexGlobals::utente)
        ui->toolButtonUpload->setEnabled(false);

    // An empty selection disables the panel's format, paper and copies controls.
    updateStampaProperties({});
    initSwitchLayoutButtons();
    initLineEditFiltra();
    // initDirSelection creates fotoPrintModel and reads the catalogue; everything that touches the
    // print list, the Enter filter below and ordineToForm included, needs it first.
    initDirSelection();
    // Enter on a print opens the photo editor, as a double click does.
    auto *enterKey = new EnterKeyFilter(this);
    ui->listViewFotoPrint->installEventFilter(enterKey);
    connect(enterKey, &EnterKeyFilter::activated, this, &ArticoloStampaFotograficaComposer::openPhotoEditor);

    // The order's rows enter the print list from the event loop, after the constructor has
    // returned, through the string-based slot called without argument.
    QTimer::singleShot(1, this, SLOT(ordineToForm()));
}

ArticoloStampaFotograficaComposer::~ArticoloStampaFotograficaComposer()
{
    // The two event filters were created without a parent, so nothing else frees them; deleting
    // the details widget also takes it out of its frame.
    delete detailsWidget;
    delete lineEditFiltraFilter;
    delete selectedFilesFilter;
    // The views go before their models.
    ui->treeViewDirSelection->setModel(nullptr);
    ui->listViewFileSelection->setModel(nullptr);
    ui->tableViewFileSelection->setModel(nullptr);
    ui->listViewFotoPrint->setModel(nullptr);
    // fotoPrintModel has no parent and is freed only here; the other two are children of this
    // window, and deleting them now removes them from its children, so QObject's cleanup does not
    // reach them again.
    delete dirModel;
    delete fileSelectionModel;
    delete fotoPrintModel;
    // ui goes last: the lines above still reach the views through it.
    delete ui;
}

// The window's own copy: a caller's changes show on the next ordineToForm, and onOrdineWritten
// replaces it with the order as written.
OrdiniLocal::OrdineLocal &ArticoloStampaFotograficaComposer::getOrdine()
{
    return ordine;
}

// An empty string means closing would lose nothing.
QString ArticoloStampaFotograficaComposer::unsavedOrder()
{
    if (saved)
        return QString();
    // The form, read as a save would read it: the window's own order stays as it is.
    return UnsavedOrders::lostText(ordine, [this] { formToOrdine(); }, windowTitle());
}

// True from saveOrdine until the writer reports its outcome.
bool ArticoloStampaFotograficaComposer::isSaving() const
{
    return writer->isBusy();
}

// The filter box starts grey, the look of its hint; the focus handlers later swap between the hint
// palette and the default one.
void ArticoloStampaFotograficaComposer::initPalettes()
{
    setTextColour(ui->label_2, QColor(0, 85, 127));
    setTextColour(ui->labelDimTotale, QColor(0, 85, 127));
    setTextColour(ui->label_9, QColor(0, 85, 127));
    setTextColour(ui->label_10, QColor(0, 85, 127));
    setTextColour(ui->labelTopDescription, QColor(0, 0, 111));
    setTextColour(ui->labelSelectedFiles, QColor(170, 0, 0));

    QPalette filterPalette = ui->lineEditFiltra->palette();
    filterPalette.setColor(QPalette::Active, QPalette::Text, QColor(125, 145, 145));
    filterPalette.setColor(QPalette::Inactive, QPalette::Text, QColor(125, 145, 145));
    filterPalette.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 120, 120));
    ui->lineEditFiltra->setPalette(filterPalette);
}

// ---------------------------------------------------------------------------------------------
// Pages, navigation and closing

void ArticoloStampaFotograficaComposer::on_pages_currentChanged(int index)
{
    // A stacked widget reports -1 when it has no current page.
    if (index < 0)
        return;
    // The form is read into the order on every page change, so page 1 shows the prints and details
    // as they are now; the refresh does not reload the print list.
    formToOrdine();
    if (index == 1) {
        ordineToForm(true);
        ui->toolButtonAvanti->hide();
        ui->toolButtonIndietro->show();
        ui->toolButtonSalva->show();
        ui->toolButtonUpload->show();
        // The browser's top frame belongs to page 0 only.
        ui->frameTop->hide();
        // Focus goes to the details widget, so typing starts there.
        detailsWidget->setFocus(Qt::TabFocusReason);
    } else {
        ui->toolButtonAvanti->show();
        ui->toolButtonIndietro->hide();
        ui->toolButtonSalva->hide();
        ui->toolButtonUpload->hide();
        ui->frameTop->show();
    }
}

void ArticoloStampaFotograficaComposer::on_toolButtonAvanti_clicked()
{
    // The selection is cleared first, and invalidFileUpdate runs before invalidFilesList and
    // invalidStampeList are read, so the test below uses its results.
    ui->listViewFotoPrint->clearSelection();
    fotoPrintModel->invalidFileUpdate();
    const bool error = !fotoPrintModel->invalidFilesList().isEmpty()
                       || !fotoPrintModel->invalidStampeList().isEmpty();
    if (error) {
        // The page shows what was found as opening the order does: the prints of missing files
        // marked, their commands at hand.
        showMissingFilesCommands();
        QMessageBox::warning(this, tr("Impossibile continuare"),
                             tr("Rilevati uno o più errori, impossibile continuare se prima non vengono risolti."),
                             QMessageBox::Ok);
        // Already on page 0 this changes nothing and emits no signal, so the order is not read
        // back.
        ui->pages->setCurrentIndex(0);
        return;
    }
    // Prints that can't be sent are asked about next; Back stops here, Remove drops them and goes
    // on.
    if (!goOnWithUnsendablePrints(UnsendablePrintsQuestion::Step::Avanti))
        return;
    // On the last page Avanti does nothing.
    if (ui->pages->currentIndex() < ui->pages->count() - 1)
        ui->pages->setCurrentIndex(ui->pages->currentIndex() + 1);
}

void ArticoloStampaFotograficaComposer::on_toolButtonIndietro_clicked()
{
    if (ui->pages->currentIndex() > 0)
        ui->pages->setCurrentIndex(ui->pages->currentIndex() - 1);
}

// reject() goes through done(0), so an unsaved order is asked about there.
void ArticoloStampaFotograficaComposer::on_toolButtonClose_clicked()
{
    reject();
}

void ArticoloStampaFotograficaComposer::on_thumbSizeSlider_valueChanged(int value)
{
    // Square icons: a value of 128 gives 128×128 cells, which the thumbnail request counts with.
    ui->listViewFileSelection->setIconSize(QSize(value, value));
}

void ArticoloStampaFotograficaComposer::done(int result)
{
    // While the order is being written the window stays; it closes when the write has ended.
    if (writer->isBusy())
        return;
    // An accepted result closes at once; a rejection asks only when the form has changes.
    if (saved || result != 0) {
        QDialog::done(result);
        return;
    }
    // The three buttons decide between saving, discarding and staying; Annulla is the default.
    QMessageBox box(QMessageBox::Question, tr("Chiudi"),
                    tr("L'ordine non è stato ancora salvato.\r\nProcedendo con la chiusura perderai tutte le modifiche.\r\nSalvare l'ordine corrente?"),
                    QMessageBox::NoButton, this);
    // One role for the three, so that they stand in this order on every platform.
    QPushButton *salva = box.addButton(tr("Salva e chiudi"), QMessageBox::ActionRole);
    QPushButton *chiudi = box.addButton(tr("Chiudi senza salvare"), QMessageBox::ActionRole);
    QPushButton *annulla = box.addButton(tr("Annulla"), QMessageBox::ActionRole);
    box.setDefaultButton(annulla);
    // No button is named for Esc; any way out of the box other than the first two buttons leaves
    // the window open with its changes.
    box.setEscapeButton(static_cast<QAbstractButton *>(nullptr));
    box.exec();
    // Save and close: the form is read and refreshed as on Salva, and the window closes with
    // result 0 only when onOrdineWritten reports the write's end; a failed write keeps it open.
    if (box.clickedButton() == salva) {
        formToOrdine();
        ordineToForm(true);
        ordine.Attivo = false;
        saveOrdine(false, 0);
    } else if (box.clickedButton() == chiudi) {
        // Discarding goes straight to QDialog::done, past this override's question.
        QDialog::done(0);
    }
}

// Calls the base done directly, so neither the busy test nor the question runs; setting saved
// first keeps unsavedOrder empty afterwards.
void ArticoloStampaFotograficaComposer::closeWithoutQuestion(int result)
{
    saved = true;
    QDialog::done(result);
}

// Records the last event seen on the browser views' viewports with its mouse button; the
// double-click handlers read it to ignore double clicks of other buttons. No event is filtered
// out.
bool ArticoloStampaFotograficaComposer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->listViewFileSelection->viewport() || watched == ui->tableViewFileSelection->viewport()) {
        lastViewEvent.type = event->type();
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
            // For a move, button() is Qt::NoButton; the buttons held during the move are not
            // recorded.
            lastViewEvent.button = static_cast<QMouseEvent *>(event)->button();
            break;
        default:
            lastViewEvent.button = Qt::NoButton;
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------
// Form and order

void ArticoloStampaFotograficaComposer::ordineToForm(bool isRefresh)
{
    // The panel is cleared and Avanti disabled; the call to on_selectedFilesDataChanged at the end
    // enables it again when there are prints.
    updateStampaProperties({});
    ui->toolButtonAvanti->setEnabled(false);
    detailsWidget->setOrdine(ordine);

    // The print list is rebuilt from the order only on a first load; refreshes keep the list as
    // the source and only update the details. The list is emptied first, so a second load does not
    // double the rows.
    if (!isRefresh && !ordine.righeStampa.isEmpty()) {
        fotoPrintModel->removeAllRows();
        setCursor(Qt::WaitCursor);
        WindowLife::processEvents(this);
        for (const OrdiniLocal::OrdineRigaStampaLocal &riga : qAsConst(ordine.righeStampa)) {
            try {
                // A row that fails is reported and skipped; the remaining rows still load.
                addStampaItem(riga);
            } catch (const Korvex2Exception &e) {
                plainWarning(this, tr("Errore"), messageOf(e));
            }
        }
        on_selectedFilesDataChanged();
        unsetCursor();
        // Thumbnails are asked for after the whole list is in and the cursor is back.
        fotoPrintModel->loadThumbs(QSize(-1, -1), {});
    }

    // The flag is set before the alert, so each window shows it at most once, whatever the alert's
    // buttons go on to do.
    if (!filesNotFoundAlertShown && !fotoPrintModel->invalidFilesList().isEmpty()) {
        filesNotFoundAlertShown = true;
        showFilesNotFoundAlert();
    }
    on_selectedFilesDataChanged();
}

void ArticoloStampaFotograficaComposer::formToOrdine()
{
    // With no user the order carries user 0 and keeps its previous shipping value.
    ordine.Attivo = true;
    ordine.Utente = 0;
    if (KorvexGlobals::utente) {
        ordine.Utente = KorvexGlobals::utente->Getid();
        ordine.Spedizione = double(KorvexGlobals::utente->spedizione);
    }
    ordine.ClienteFinale = detailsWidget->clienteFinale();
    ordine.Priorita = -1;
    // The creation date is set once and kept on later reads; the last-modified date is now on
    // every read.
    if (!ordine.Data.isValid())
        ordine.Data = QDateTime::currentDateTime();
    ordine.DataUltimaModifica = QDateTime::currentDateTime();
    // Every read of the form marks the order as not sent.
    ordine.Inviato = false;
    ordine.Note = detailsWidget->note();

    // A print keeps the upload state of its old row only while it is the same print: same
    // file, size, product and placement. The write checks again against the file on disk.
    const OrdiniLocal::OrdineLocal old = ordine;
    // Rows start with their web file id and sent flag cleared; the carried copy below gives them
    // back where carryUploadState allows.
    ordine.righeStampa.clear();
    for (OrdiniLocal::OrdineRigaStampaLocal riga : fotoPrintModel->stampe()) {
        riga.TipoRiga = 2;
        riga.WsFileId.clear();
        riga.Inviata = false;
        ordine.righeStampa << riga;
    }
    // Only the rows are taken from the carried copy; the rest of the order stays as set above.
    OrdiniLocal::OrdineLocal carried = ordine;
    EditedOrderWriter::carryUploadState(carried, old);
    ordine.righeStampa = carried.righeStampa;
}

void ArticoloStampaFotograficaComposer::refreshOrdine()
{
    // Reads the form into the order and shows it back without reloading the print list.
    formToOrdine();
    ordineToForm(true);
}

void ArticoloStampaFotograficaComposer::on_clienteFinale_editingFinished()
{
    refreshOrdine();
}

void ArticoloStampaFotograficaComposer::saveOrdine(bool send, int result)
{
    // One write at a time; a request while busy is dropped.
    if (writer->isBusy())
        return;
    // Kept for onOrdineWritten, which uses them when the write ends: whether to start the upload
    // and which result to close with.
    sendAfterSave = send;
    closeResult = result;
    ordine.DataUltimaModifica = QDateTime::currentDateTime();
    // The outcome arrives through the writer's finished signal, in onOrdineWritten.
    writer->write(ordine, existingOrder);
}

void ArticoloStampaFotograficaComposer::onOrdineWritten(EditedOrderWriter::Outcome outcome,
                                                        const OrdiniLocal::OrdineLocal &written,
                                                        const QString &error)
{
    switch (outcome) {
    case EditedOrderWriter::Saved:
        // The window now holds the order as written, and the writer is told on a later write that
        // it already exists.
        ordine = written;
        existingOrder = true;
        saved = true;
        // The upload starts only for a send and only when the global uploader exists; either way
        // the window closes with the result saveOrdine was given.
        if (sendAfterSave && KorvexGlobals::ordineUpload)
            KorvexGlobals::ordineUpload->startUpload();
        closeWithoutQuestion(closeResult);
        break;
    case EditedOrderWriter::SentMeanwhile:
        // A non-empty error names what happened to the order and goes into the sentence; the edits
        // are dropped and the window closes.
        plainWarning(this, tr("Ordine inviato"),
                     error.isEmpty()
                         ? tr("L'ordine è stato inviato al laboratorio mentre lo modificavi: le modifiche non sono state salvate.")
                         : tr("L'ordine è stato %1: le modifiche non sono state salvate.").arg(error),
                     QMessageBox::Information);
        closeWithoutQuestion(closeResult);
        break;
    case EditedOrderWriter::RemovedMeanwhile:
        plainWarning(this, tr("Ordine eliminato"),
                     tr("L'ordine non esiste più su questo computer: è stato eliminato mentre lo modificavi. "
                        "Le modifiche non sono state salvate."),
                     QMessageBox::Information);
        closeWithoutQuestion(closeResult);
        break;
    // A failed write leaves the window open and the form unsaved, so the user can try again.
    case EditedOrderWriter::Failed:
        // Refused because the profile was lost: the loss's box names the order as lost.
        if (ProfileLock::profileLost())
            break;
        // The message names the queue folder with the platform's separators.
        plainWarning(this, tr("Errore"),
                     tr("Impossibile salvare l'ordine nella cartella %1.\n%2")
                         .arg(QDir::toNativeSeparators(KorvexGlobals::ordersQueuePath()), error));
        break;
    }
}

void ArticoloStampaFotograficaComposer::on_toolButtonSalva_clicked()
{
    if (writer->isBusy())
        return;
    // An empty final customer needs a yes; No is the default button.
    if (detailsWidget->clienteFinale().isEmpty()) {
        const auto answer = QMessageBox::question(this, tr("Salva Ordine"),
                                                  tr("Non hai specificato il cliente finale, vuoi continuare ugualmente?"),
                                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
    }
    // The form is read, the refreshed details shown, and the order stored with Attivo off; the
    // window closes Accepted when the write ends.
    formToOrdine();
    ordineToForm(true);
    ordine.Attivo = false;
    saveOrdine(false, QDialog::Accepted);
}

void ArticoloStampaFotograficaComposer::on_toolButtonUpload_clicked()
{
    if (writer->isBusy())
        return;
    // Without a user there is no sending: the click becomes Salva.
    if (!KorvexGlobals::utente) {
        on_toolButtonSalva_clicked();
        return;
    }
    // Asked before the customer question; keeping the unsendable prints here saves without
    // sending, inside goOnWithUnsendablePrints.
    if (!goOnWithUnsendablePrints(UnsendablePrintsQuestion::Step::SaveAndSend))
        return;
    if (detailsWidget->clienteFinale().isEmpty()) {
        const auto answer = QMessageBox::question(this, tr("Salva Ordine"),
                                                  tr("Non hai specificato il cliente finale, vuoi continuare ugualmente?"),
                                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
    }
    formToOrdine();
    ordineToForm(true);
    // Unlike Salva, the order keeps Attivo on and the upload starts after the write.
    ordine.Attivo = true;
    saveOrdine(true, QDialog::Accepted);
}

bool ArticoloStampaFotograficaComposer::goOnWithUnsendablePrints(UnsendablePrintsQuestion::Step step)
{
    // Those known so far: a photo whose look has yet to end is not known to be unreadable.
    QList<UnsendablePrintsQuestion::Print> unsendable;
    // Rows are numbered from 1 for the question: rows 0 and 3 unsendable become prints 1 and 4,
    // turned back into rows 0 and 3 below.
    const QList<OrdiniLocal::OrdineRigaStampaLocal> righe = fotoPrintModel->stampe();
    for (int row = 0; row < righe.size(); ++row) {
        const QString reason = fotoPrintModel->unsendableReason(righe.at(row));
        if (!reason.isEmpty())
            unsendable.append({row + 1, righe.at(row).FilePath, reason});
    }
    if (unsendable.isEmpty())
        return true;
    // The last argument is true when at least one print is sendable.
    switch (UnsendablePrintsQuestion::ask(this, step, unsendable, unsendable.size() < righe.size())) {
    case UnsendablePrintsQuestion::Answer::Back:
        return false;
    // Keep goes on for Avanti; for a send it saves without sending and stops the send.
    case UnsendablePrintsQuestion::Answer::Keep:
        if (step == UnsendablePrintsQuestion::Step::Avanti)
            return true;
        on_toolButtonSalva_clicked();
        return false;
    case UnsendablePrintsQuestion::Answer::Remove:
        break;
    }
    // Remove selects exactly the unsendable rows, replacing the selection, and drops them through
    // removeSelected; then the step goes on.
    QItemSelection rows;
    for (const UnsendablePrintsQuestion::Print &print : qAsConst(unsendable)) {
        const QModelIndex index = fotoPrintModel->index(print.number - 1, 0);
        rows.select(index, index);
    }
    ui->listViewFotoPrint->selectionModel()->select(rows, QItemSelectionModel::ClearAndSelect);
    removeSelected();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Set-up of the browser, the print list and the defaults

void ArticoloStampaFotograficaComposer::initSwitchLayoutButtons()
{
    // Both layouts are actions on the tool button; a plain click on it toggles between them
    // through fileSelectionSwitchLayout. The icon layout is the starting one.
    ui->toolButtonFileSelectionChangeLayout->addAction(ui->actionFileSelectionIconMode);
    ui->toolButtonFileSelectionChangeLayout->addAction(ui->actionFileSelectionDetailsMode);
    ui->actionFileSelectionIconMode->setChecked(true);
    ui->actionFileSelectionDetailsMode->setChecked(false);
    connect(ui->actionFileSelectionIconMode, SIGNAL(triggered()), this, SLOT(fileSelectionSetIconModeLayout()));
    connect(ui->actionFileSelectionDetailsMode, SIGNAL(triggered()), this, SLOT(fileSelectionSetListModeLayout()));
    connect(ui->toolButtonFileSelectionChangeLayout, SIGNAL(clicked()), this, SLOT(fileSelectionSwitchLayout()));
}

void ArticoloStampaFotograficaComposer::initLineEditFiltra()
{
    // The hint text stands as the box's content while it is empty; on_lineEditFiltra_returnPressed
    // treats it as no filter.
    filterHintText = tr("Filtra file ...");
    filterHintPalette = QPalette();
    filterHintPalette.setColor(QPalette::All, QPalette::Text, QColor(125, 145, 145));
    QFont font = ui->lineEditFiltra->font();
    font.setItalic(true);
    ui->lineEditFiltra->setFont(font);
    // The filter has no parent and is deleted in the destructor; its focusIn signal clears the
    // hint when the user enters the box.
    lineEditFiltraFilter = new lineEditFiltraEventFilter();
    ui->lineEditFiltra->installEventFilter(lineEditFiltraFilter);
    connect(lineEditFiltraFilter, SIGNAL(focusIn()), this, SLOT(on_lineEditFiltra_focusIn()));
}

void ArticoloStampaFotograficaComposer::initDirSelection()
{
    dirModel = new QFileSystemModel(this);
    // The folder tree lists folders only, without . and .., and never renames or moves them.
    dirModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
    dirModel->setReadOnly(true);
    // Watching starts at the working directory; the tree's first folder is set further down.
    dirModel->setRootPath(QDir::currentPath());
    ui->treeViewDirSelection->setModel(dirModel);
    ui->treeViewDirSelection->setColumnWidth(0, 220);

    QListView *list = ui->listViewFileSelection;
    list->setAcceptDrops(true);
    // Viewport events feed lastViewEvent for the double-click handlers.
    list->viewport()->installEventFilter(this);
    list->addAction(ui->actionFileSelectionSelectAll);
    list->addAction(ui->actionFileSelectionAppendAll);
    list->addAction(ui->actionFileSelectionAppendSelected);
    // Prints dragged from the print list onto the browser are removed from the list.
    connect(list, SIGNAL(dropFromSelectedFiles()), this, SLOT(dropFromSelectedFiles()));
    connect(list->verticalScrollBar(), SIGNAL(valueChanged(int)), this,
            SLOT(on_fileSelectionVerticalScrollBarValueChanged(int)));

    QTableView *table = ui->tableViewFileSelection;
    table->setAcceptDrops(true);
    // The details table starts hidden, matching the icon layout checked in
    // initSwitchLayoutButtons.
    table->hide();
    table->viewport()->installEventFilter(this);
    table->addAction(ui->actionFileSelectionSelectAll);
    table->addAction(ui->actionFileSelectionAppendAll);
    table->addAction(ui->actionFileSelectionAppendSelected);
    connect(table, SIGNAL(dropFromSelectedFiles()), this, SLOT(dropFromSelectedFiles()));
    // Both views exist now, so the first browser model can be set on them.
    newFileSelectionModel();

    selectedFilesFilter = new selectedFilesEventFilter();
    // The print list's key filter: its cancelKeyPressed signal asks to remove the selected prints,
    // with the question.
    connect(selectedFilesFilter, SIGNAL(cancelKeyPressed()), this, SLOT(on_toolButtonRemove_clicked()));

    // No parent: the destructor deletes it after detaching the view.
    fotoPrintModel = new ArticoloStampaFotograficaFotoPrintModel(nullptr);
    QListView *prints = ui->listViewFotoPrint;
    prints->setViewMode(QListView::IconMode);
    // Every print is a picture of one size: laying the list out measures one, not thousands.
    prints->setUniformItemSizes(true);
    prints->setAcceptDrops(true);
    prints->setModel(fotoPrintModel);
    prints->installEventFilter(selectedFilesFilter);
    // removeAt and removeSelected disconnect and reconnect this with the same SIGNAL and SLOT
    // strings around a removal, so the panel refreshes once per removal.
    connect(prints->selectionModel(), SIGNAL(selectionChanged(QItemSelection,QItemSelection)), this,
            SLOT(on_selectedFilesSelectionChanged()));
    connect(prints, SIGNAL(dropFromFileSelection()), this, SLOT(dropFromFileSelection()));
    connect(prints, SIGNAL(dropFromFileSystem(QList<QFileInfo>)), this, SLOT(dropFromFileSystem(QList<QFileInfo>)));
    prints->addAction(ui->actionSelectedFilesRemove);
    prints->addAction(ui->actionSelectedFilesRemoveAll);
    prints->addAction(ui->actionSelectedFilesSelectAll);
    prints->addAction(ui->actionSelectedFilesChange);
    prints->addAction(ui->actionRemoveInvalid);
    prints->addAction(ui->actionSelectedFilesCangeStampaSettings);
    prints->addAction(ui->actionPhotoEditor);
    prints->setDragEnabled(true);
    prints->show();

    // Default combos and panel combos are filled from the same catalogue lists; the first database
    // error stops the remaining fills and shows one warning.
    defaultFormatiMap.clear();
    defaultCarteMap.clear();
    try {
        fillDefaultFormati(ordiniLocal.GetFormati());
        fillDefaultCarte(ordiniLocal.GetCarte());
        fillFormati(ordiniLocal.GetFormati());
        fillCarte(ordiniLocal.GetCarte());
        // Narrows the default formats to those of the current paper.
        on_defaultCarta_activated(ui->defaultCarta->currentText());
    } catch (const Korvex2Exception &e) {
        plainWarning(this, tr("Errore database"), messageOf(e));
    }
    // Runs after a failure too: the default product then falls back to the empty one.
    recomputeDefaultStampa();

    // Combo text to the type stored in each row: Ritaglia is 2, which gets a crop rectangle
    // computed, Adatta is 1, which keeps an empty one; a text not in the map gives 0.
    transformationTypes.clear();
    transformationTypes.insert(QStringLiteral("Adatta"), 1);
    transformationTypes.insert(QStringLiteral("Ritaglia"), 2);
    ui->defaultTransformationType->clear();
    for (auto it = transformationTypes.constBegin(); it != transformationTypes.constEnd(); ++it)
        ui->defaultTransformationType->addItem(it.key());
    ui->defaultTransformationType->setCurrentIndex(1);

    // The desktop when there is one, else the home folder.
    QString start;
    const QStringList desktops = QStandardPaths::standardLocations(QStandardPaths::DesktopLocation);
    for (const QString &desktop : desktops) {
        if (QFileInfo(desktop).isDir()) {
            start = desktop;
            break;
        }
    }
    if (start.isEmpty())
        start = QDir::homePath();
    // A start folder the tree can't find gives an invalid index, which setDirSelectionRootIndex
    // ignores.
    setDirSelectionRootIndex(dirModel->index(start));

    // Connected last: the start folder's selection above happened without this handler, which
    // would clear the file filter.
    connect(ui->treeViewDirSelection->selectionModel(), SIGNAL(currentRowChanged(QModelIndex,QModelIndex)), this,
            SLOT(on_treeViewDirSelection_selectionChanged(QModelIndex,QModelIndex)));
}

// ---------------------------------------------------------------------------------------------
// Folder tree and file browser

void ArticoloStampaFotograficaComposer::newFileSelectionModel()
{
    // The old model stays alive until the new one is set up, and its name filters carry over; the
    // first model starts from the global image filters.
    ArticoloStampaFotograficaFileSelectionModel *previous = fileSelectionModel;
    fileSelectionModel = new ArticoloStampaFotograficaFileSelectionModel(this);
    FileBrowserViews::setUp(fileSelectionModel, previous ? previous->nameFilters() : KorvexGlobals::imageFilters);
    // Nothing of the folder left is read or filed from now on.
    if (previous) {
        // Retired, not deleted here; its connections to this window are dropped.
        previous->disconnect(this);
        previous->retire();
    }
    // Both views get the model; the callback, on_fileSelectionSelectionChanged, enables the add
    // buttons from the view in use.
    FileBrowserViews::setModel({ui->listViewFileSelection, ui->tableViewFileSelection}, fileSelectionModel, this,
                               [this] { on_fileSelectionSelectionChanged(); });
    // A folder that has been read and put in order asks for the files in view first, as
    // scrolling does, before the model's batch of the whole folder starts. A later new order of
    // a folder read (a file come or renamed) asks again; the partial orders while the folder is
    // still being read ask nothing, or the pool would read files that end up out of view.
    const auto filesInView = [this] {
        // Reads the current model when called, not the one it was connected to.
        on_fileSelectionVerticalScrollBarValueChanged(ui->listViewFileSelection->verticalScrollBar()->value());
    };
    connect(fileSelectionModel, &ArticoloStampaFotograficaFileSelectionModel::folderListed, this, filesInView);
    // Tested twice, now and in the deferred call, so a folder that went out of order in between
    // asks nothing.
    connect(fileSelectionModel, &QAbstractItemModel::layoutChanged, this, [this, filesInView] {
        if (!fileSelectionModel->isFolderInOrder())
            return;
        QTimer::singleShot(0, this, [this, filesInView] {
            if (fileSelectionModel->isFolderInOrder())
                filesInView();
        });
    });
}

void ArticoloStampaFotograficaComposer::setRootPath(QString path)
{
    // An unknown path gives an invalid index, which the call below ignores.
    setDirSelectionRootIndex(dirModel->index(path));
}

void ArticoloStampaFotograficaComposer::setDirSelectionRootIndex(const QModelIndex &index)
{
    // Any column of a row, or a file inside a folder, comes down to the folder's first column;
    // anything that is still not a folder is ignored.
    QModelIndex folder = index.sibling(index.row(), 0);
    if (!dirModel->isDir(folder))
        folder = folder.parent();
    if (!folder.isValid() || !dirModel->isDir(folder))
        return;
    const QString path = dirModel->filePath(folder);
    ui->lineEditCurrentPath->setText(path);
    // When this changes the tree's current row its handler runs and comes back here with the same
    // folder; that second pass finds the row already current, emits nothing, and the recursion
    // ends.
    ui->treeViewDirSelection->setCurrentIndex(folder);
    // A model showing another folder is replaced rather than reused; the model's root index then
    // becomes both views' root.
    if (FileBrowserViews::showsAnotherFolder(fileSelectionModel, path))
        newFileSelectionModel();
    setFileSelectionRootIndex(fileSelectionModel->setRootPath(path));
}

void ArticoloStampaFotograficaComposer::setFileSelectionRootIndex(const QModelIndex &index)
{
    // The same reduction to a folder's first column as for the tree.
    QModelIndex folder = index.sibling(index.row(), 0);
    if (!fileSelectionModel->isDir(folder))
        folder = folder.parent();
    if (!folder.isValid() || !fileSelectionModel->isDir(folder))
        return;
    // Only a different root is set, so repeating the same folder leaves the views as they are.
    if (ui->listViewFileSelection->rootIndex() != folder)
        ui->listViewFileSelection->setRootIndex(folder);
    if (ui->tableViewFileSelection->rootIndex() != folder)
        ui->tableViewFileSelection->setRootIndex(folder);
}

void ArticoloStampaFotograficaComposer::on_treeViewDirSelection_selectionChanged(const QModelIndex &current,
                                                                                 const QModelIndex &previous)
{
    Q_UNUSED(previous)
    fileSelectionModel->setNameFilters(KorvexGlobals::imageFilters);
    // A folder chosen in the tree drops any text filter: the name filters go back to the image
    // filters and the box to its hint. Each setText fires textChanged, whose handler applies the
    // filter again; empty text and the hint both come to the image filters.
    ui->lineEditFiltra->setText(QString());
    on_lineEditFiltra_lostFocus();
    setDirSelectionRootIndex(current);
}

void ArticoloStampaFotograficaComposer::on_toolButtonChangePath_clicked()
{
    // Relative text is read against the working directory; a folder that exists is shown through
    // the tree, anything else gets an error naming the text.
    const QString text = ui->lineEditCurrentPath->text();
    const QDir dir(text);
    if (dir.exists()) {
        setDirSelectionRootIndex(dirModel->index(dir.absolutePath()));
        return;
    }
    plainWarning(this, tr("Esplora risorse"),
                 tr("Impossibile trovare '%1', verificare che il percorso sia corretto e riprovare.").arg(text),
                 QMessageBox::Critical);
}

void ArticoloStampaFotograficaComposer::on_lineEditCurrentPath_returnPressed()
{
    on_toolButtonChangePath_clicked();
}

void ArticoloStampaFotograficaComposer::on_lineEditFiltra_returnPressed()
{
    const QString text = ui->lineEditFiltra->text();
    QStringList filters;
    // Every image pattern is prefixed with the text and a star, unless the text starts with one:
    // text IMG and pattern *.jpg give *IMG*.jpg. Empty text or the hint means no text filter.
    if (text.isEmpty() || text == filterHintText) {
        filters = KorvexGlobals::imageFilters;
    } else {
        const QString prefix = text.startsWith(QLatin1Char('*')) ? text : QStringLiteral("*") + text;
        for (const QString &pattern : KorvexGlobals::imageFilters)
            filters << prefix + pattern;
    }
    fileSelectionModel->setNameFilters(filters);
    // The folder is shown again through the tree's current index, which has not changed, so the
    // tree's handler does not run.
    setDirSelectionRootIndex(ui->treeViewDirSelection->currentIndex());
}

void ArticoloStampaFotograficaComposer::on_lineEditFiltra_textChanged(const QString &text)
{
    // Filtering follows every keystroke, and every programmatic setText too.
    Q_UNUSED(text)
    on_lineEditFiltra_returnPressed();
}

void ArticoloStampaFotograficaComposer::on_lineEditFiltra_focusIn()
{
    // Only the hint is cleared; real filter text stays. Clearing it fires textChanged, which then
    // applies no text filter.
    if (ui->lineEditFiltra->text() != filterHintText)
        return;
    ui->lineEditFiltra->setText(QString());
    ui->lineEditFiltra->setPalette(QPalette());
    QFont font = ui->lineEditFiltra->font();
    font.setItalic(false);
    ui->lineEditFiltra->setFont(font);
}

void ArticoloStampaFotograficaComposer::on_lineEditFiltra_lostFocus()
{
    // Puts the hint back, grey and italic, only when the box is empty.
    if (!ui->lineEditFiltra->text().isEmpty())
        return;
    ui->lineEditFiltra->setText(filterHintText);
    ui->lineEditFiltra->setPalette(filterHintPalette);
    QFont font = ui->lineEditFiltra->font();
    font.setItalic(true);
    ui->lineEditFiltra->setFont(font);
}

void ArticoloStampaFotograficaComposer::fileSelectionSwitchLayout()
{
    // Toggles from whichever layout is checked now.
    if (!ui->actionFileSelectionIconMode->isChecked())
        fileSelectionSetIconModeLayout();
    else
        fileSelectionSetListModeLayout();
}

void ArticoloStampaFotograficaComposer::fileSelectionSetListModeLayout()
{
    ui->actionFileSelectionIconMode->setChecked(false);
    ui->actionFileSelectionDetailsMode->setChecked(true);
    ui->toolButtonFileSelectionChangeLayout->setIcon(ui->actionFileSelectionDetailsMode->icon());
    // Selections are cleared in both views, so an add never takes rows left selected in the hidden
    // one; the thumbnail size slider hides, since only icons use it.
    ui->listViewFileSelection->clearSelection();
    ui->tableViewFileSelection->clearSelection();
    ui->tableViewFileSelection->show();
    ui->listViewFileSelection->hide();
    ui->widgetTumbsSize->hide();
}

void ArticoloStampaFotograficaComposer::fileSelectionSetIconModeLayout()
{
    ui->actionFileSelectionDetailsMode->setChecked(false);
    ui->actionFileSelectionIconMode->setChecked(true);
    ui->toolButtonFileSelectionChangeLayout->setIcon(ui->actionFileSelectionIconMode->icon());
    // The same clearing of both selections as for the details layout.
    ui->listViewFileSelection->clearSelection();
    ui->tableViewFileSelection->clearSelection();
    ui->listViewFileSelection->show();
    ui->tableViewFileSelection->hide();
    ui->widgetTumbsSize->show();
}

QAbstractItemView *ArticoloStampaFotograficaComposer::fileSelectionView() const
{
    // The visible view is the one in use; isVisible is false for every widget of a window not yet
    // shown, so until then the answer is the list.
    if (ui->tableViewFileSelection->isVisible())
        return ui->tableViewFileSelection;
    return ui->listViewFileSelection;
}

void ArticoloStampaFotograficaComposer::on_fileSelectionSelectionChanged()
{
    // The add buttons follow the selection of the view in use.
    const bool any = !fileSelectionView()->selectionModel()->selectedRows(0).isEmpty();
    ui->toolButtonAddSelected->setEnabled(any);
    ui->actionFileSelectionAppendSelected->setEnabled(any);
}

void ArticoloStampaFotograficaComposer::on_fileSelectionVerticalScrollBarValueChanged(int value)
{
    // Thumbnails are asked for the files on screen from the scroll position. With 128-pixel icons,
    // spacing 6 and a 16-pixel bar a cell is 128+8+6 = 142 wide, so a 700-pixel viewport holds 4
    // columns; with a 16-pixel font a row is 16+128+12 = 156 high, so a 500-pixel viewport gives
    // 500/156+1 = 4 rows. A scroll value of 312 skips 2 rows: files 8 to 23 are checked.
    QListView *view = ui->listViewFileSelection;
    const QSize icon = view->iconSize();
    const int spacing = view->spacing();
    // The scroll bar's width as it is shown: one never shown yet has a widget's default width
    // (100 pixels), which would count half the columns of the first screen.
    const QScrollBar *bar = view->verticalScrollBar();
    const int barWidth = bar->isVisible() ? bar->width() : bar->sizeHint().width();
    const int cellWidth = icon.width() + barWidth / 2 + spacing;
    const int rowHeight = QFontMetrics(view->font()).height() + icon.height() + 2 * spacing;
    // Nothing sensible can be worked out from an empty cell.
    if (cellWidth < 1 || rowHeight < 1)
        return;
    const int columns = qMax(1, view->viewport()->width() / cellWidth);
    const int rows = qMax(1, view->viewport()->height() / rowHeight + 1);
    const int first = (value / rowHeight) * columns;

    const QModelIndex root = fileSelectionModel->index(fileSelectionModel->rootPath());
    const int count = fileSelectionModel->rowCount(root);
    QFileInfoList files;
    QSet<QString> seen;
    for (int k = 0; k < rows * columns && first + k < count; ++k) {
        const QModelIndex index = fileSelectionModel->index(first + k, 0, root);
        const QRect rect = view->visualRect(index);
        // An item laid out wholly above or left of the viewport is skipped.
        if (rect.right() < 0 || rect.bottom() < 0)
            continue;
        const QFileInfo file = fileSelectionModel->fileInfo(index);
        const QString path = file.absoluteFilePath();
        // Each file is asked for once; entries without a path are skipped.
        if (path.isEmpty() || seen.contains(path))
            continue;
        seen.insert(path);
        files << file;
    }
    // Only a non-empty request reaches the model.
    if (!files.isEmpty())
        fileSelectionModel->loadThumbs(fileSelectionModel->rootPath(), QSize(-1, -1), files);
}

void ArticoloStampaFotograficaComposer::on_actionFileSelectionSelectAll_triggered()
{
    // Both views are selected; the add action reads the one in use.
    ui->listViewFileSelection->selectAll();
    ui->tableViewFileSelection->selectAll();
}

void ArticoloStampaFotograficaComposer::on_listViewFileSelection_doubleClicked(const QModelIndex &index)
{
    // A double click of any button other than the left one, as recorded by eventFilter, adds
    // nothing; otherwise the whole selection of the view in use is added, not only the clicked
    // file.
    Q_UNUSED(index)
    if (lastViewEvent.type == QEvent::MouseButtonDblClick && lastViewEvent.button != Qt::LeftButton)
        return;
    // The record is reset, so a stale double click of another button can't block the next one.
    lastViewEvent = ViewEvent();
    on_actionFileSelectionAppendSelected_triggered();
}

void ArticoloStampaFotograficaComposer::on_tableViewFileSelection_doubleClicked(const QModelIndex &index)
{
    // The details table behaves as the icon list.
    on_listViewFileSelection_doubleClicked(index);
}

// ---------------------------------------------------------------------------------------------
// Default print settings

OrdiniLocal::StampaLocal ArticoloStampaFotograficaComposer::emptyStampa()
{
    // An empty product filled with the store's defaults; the fallback whenever a catalogue lookup
    // fails.
    OrdiniLocal::StampaLocal stampa;
    ordiniLocal.initStampaLocal(stampa);
    return stampa;
}

// The first id, in the map's ascending key order, whose name matches the text exactly; 0 when none
// does, which every caller treats as no choice. Names {3: X, 7: X} give 3 for X.
int ArticoloStampaFotograficaComposer::idByName(const QMap<int, QString> &map, const QString &text)
{
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (it.value() == text)
            return it.key();
    }
    return 0;
}

void ArticoloStampaFotograficaComposer::fillDefaultFormati(const QList<OrdiniLocal::FormatoLocal> &formati)
{
    fillNames(defaultFormatiMap, ui->defaultFormato, formati);
}

void ArticoloStampaFotograficaComposer::fillDefaultCarte(const QList<OrdiniLocal::CartaLocal> &carte)
{
    fillNames(defaultCarteMap, ui->defaultCarta, carte);
}

void ArticoloStampaFotograficaComposer::fillFormati(const QList<OrdiniLocal::FormatoLocal> &formati)
{
    fillNames(stampaFormatiMap, ui->stampaFormato, formati);
}

void ArticoloStampaFotograficaComposer::fillCarte(const QList<OrdiniLocal::CartaLocal> &carte)
{
    fillNames(stampaCarteMap, ui->stampaCarta, carte);
}

void ArticoloStampaFotograficaComposer::recomputeDefaultStampa()
{
    // The product is looked up by the names shown in the two default combos; when the pair has no
    // product or the store fails, the empty product takes its place.
    try {
        const int idFormato = idByName(defaultFormatiMap, ui->defaultFormato->currentText());
        const int idCarta = idByName(defaultCarteMap, ui->defaultCarta->currentText());
        defaultStampa = ordiniLocal.GetStampaByFormatoCarta(idFormato, idCarta);
    } catch (const Korvex2Exception &) {
        defaultStampa = emptyStampa();
    }
}

void ArticoloStampaFotograficaComposer::on_defaultCarta_activated(const QString &text)
{
    // The format's name is remembered only while the default product is a real one; after the list
    // is refilled for the new paper that name is chosen again if the paper has it, else the first
    // format. A paper not in the map, or a store error, changes nothing.
    const QString formatoName = defaultStampa.id > 0 ? defaultStampa.formato.colonna2 : QString();
    const int idCarta = idByName(defaultCarteMap, text);
    if (idCarta < 1)
        return;
    try {
        const OrdiniLocal::CartaLocal carta = ordiniLocal.CartaLocalFromDb(idCarta);
        fillDefaultFormati(ordiniLocal.GetFormatiByCarta(carta));
    } catch (const Korvex2Exception &) {
        return;
    }
    const int keep = ui->defaultFormato->findText(formatoName, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // Example: format P on paper A, then paper B offering Q and P keeps P; paper B offering only Q
    // gives Q at index 0.
    ui->defaultFormato->setCurrentIndex(keep >= 0 && !formatoName.isEmpty() ? keep : 0);
    recomputeDefaultStampa();
}

void ArticoloStampaFotograficaComposer::on_defaultFormato_activated(const QString &text)
{
    // The format is only checked against the store, its record is not used; a failing read leaves
    // the default product as it was.
    const int idFormato = idByName(defaultFormatiMap, text);
    if (idFormato < 1)
        return;
    try {
        ordiniLocal.FormatoLocalFromDb(idFormato);
    } catch (const Korvex2Exception &) {
        return;
    }
    recomputeDefaultStampa();
}

// ---------------------------------------------------------------------------------------------
// Adding prints

void ArticoloStampaFotograficaComposer::addStampaItem(OrdiniLocal::OrdineRigaStampaLocal riga)
{
    // Every print enters the model through here, whether from the order or from files.
    fotoPrintModel->addStampa(riga);
}

QRectF ArticoloStampaFotograficaComposer::recalculateCropArea(OrdiniLocal::OrdineRigaStampaLocal riga)
{
    // The image's size comes from the print list's shared cache when it knows the file, else from
    // the file's header; the product is read from a store of its own, and a failing read throws to
    // the caller.
    QSize image;
    const auto cached = ArticoloStampaFotograficaFotoPrintModel::fileSizes.constFind(riga.FilePath);
    if (cached != ArticoloStampaFotograficaFotoPrintModel::fileSizes.constEnd())
        image = *cached;
    else
        image = imageUtility::getImageSize(riga.FilePath);

    OrdiniLocal store;
    return recalculateCropArea(riga, store.StampaLocalFromDb(riga.IdStampa), image);
}

QRectF ArticoloStampaFotograficaComposer::recalculateCropArea(const OrdiniLocal::OrdineRigaStampaLocal &riga,
                                                              const OrdiniLocal::StampaLocal &stampa, QSize image)
{
    // An invalid size is filled the same way, so callers may pass QSize() when they have none.
    if (!image.isValid()) {
        const auto cached = ArticoloStampaFotograficaFotoPrintModel::fileSizes.constFind(riga.FilePath);
        if (cached != ArticoloStampaFotograficaFotoPrintModel::fileSizes.constEnd())
            image = *cached;
        else
            image = imageUtility::getImageSize(riga.FilePath);
    }
    QSize print(stampa.formato.colonna3, stampa.formato.colonna4);

    // The print's sides follow the image's orientation: a 150×100 format for a 3000×4000 portrait
    // image becomes 100×150. A square format or a square image keeps the format as stored.
    const bool printLandscape = print.width() > print.height();
    const bool printPortrait = print.width() < print.height();
    const bool imageLandscape = image.width() > image.height();
    const bool imagePortrait = image.width() < image.height();
    if ((printLandscape && imagePortrait) || (printPortrait && imageLandscape))
        print.transpose();

    // Any side below 1, from a missing image or a format without sizes, gives the empty rectangle,
    // which a crop row then holds.
    if (image.width() < 1 || image.height() < 1 || print.width() < 1 || print.height() < 1)
        return QRectF(0, 0, 0, 0);
    return QRectF(imageUtility::calculateCropRect(image, print));
}

void ArticoloStampaFotograficaComposer::addStampaItemFromFileInfo(const QFileInfo &file)
{
    // Returns without throwing when the default product is not a real one.
    if (defaultStampa.id < 1) {
        QMessageBox::warning(this, tr("Selezionare le impostazioni di stampa"),
                             tr("Prima di trascinare i file nell'apposito riquadro è necessario impostare il formato e la carta desiderati"),
                             QMessageBox::Ok);
        return;
    }
    const QString path = file.absoluteFilePath();
    // One read of the file's header tells both whether it is an image and its size.
    QSize imageSize;
    // A file that is not a readable image throws, with its own message for a zero-byte file; the
    // batch loops decide whether that stops them.
    if (!imageUtility::isValidImage(path, &imageSize)) {
        const QString name = QDir::toNativeSeparators(path);
        throw Korvex2Exception("", (file.size() == 0 ? tr("Il file %1 è vuoto (0 byte): non è un'immagine da stampare.")
                                                     : tr("Formato file non valido, impossibile aprire il file %1"))
                                       .arg(name)
                                       .toStdString());
    }

    OrdiniLocal::OrdineRigaStampaLocal riga;
    // The row takes the default product's code, description, price, format and paper names, the
    // fit/crop type of the default combo and the default copies.
    ordiniLocal.initOrdineRigaStampaLocal(riga);
    riga.WsFileId.clear();
    riga.Codice = defaultStampa.codice;
    riga.Descrizione = defaultStampa.descrizione;
    riga.Prezzo = defaultStampa.prezzo;
    riga.TipoRiga = 2;
    riga.FilePath = path;
    riga.FileSize = file.size();
    riga.IdStampa = defaultStampa.id;
    riga.Transformation.Type = transformationTypes.value(ui->defaultTransformationType->currentText(), 0);
    riga.Transformation.CropRect = QRectF(0, 0, 0, 0);
    riga.FormatoDesc = defaultStampa.formato.colonna2;
    riga.CartaDesc = defaultStampa.carta.colonna2;
    riga.Qta = ui->defaultQta->value();
    riga.Inviata = false;
    // Only crop rows get a rectangle; fit rows keep the empty one.
    if (riga.Transformation.Type == 2) {
        // A size the print list already knows is the one its previews use.
        const auto cached = ArticoloStampaFotograficaFotoPrintModel::fileSizes.constFind(riga.FilePath);
        if (cached != ArticoloStampaFotograficaFotoPrintModel::fileSizes.constEnd())
            imageSize = *cached;
        // The product comes from the batch cache; a store error throws out of here to the batch
        // loop.
        riga.Transformation.CropRect = recalculateCropArea(riga, batchStampa(riga.IdStampa), imageSize);
    }

    // The list scrolls to its end once, after the batch: each scroll lays the whole list out.
    addStampaItem(riga);
}

const OrdiniLocal::StampaLocal &ArticoloStampaFotograficaComposer::batchStampa(int idStampa)
{
    // Each product is read from the store once per batch; batchStampe is cleared when a batch
    // starts and when it ends. A failing read inserts nothing and throws.
    auto found = batchStampe.find(idStampa);
    if (found == batchStampe.end())
        found = batchStampe.insert(idStampa, ordiniLocal.StampaLocalFromDb(idStampa));
    return *found;
}

void ArticoloStampaFotograficaComposer::endOfBatch()
{
    // The cache is dropped so the next batch sees the catalogue as it is then.
    batchStampe.clear();
    ui->listViewFotoPrint->setUpdatesEnabled(true);
    WindowLife::processEvents(this, QEventLoop::AllEvents, 1000);
    // The list scrolls to its end once per batch, after updates are back on.
    ui->listViewFotoPrint->scrollToBottom();
    on_selectedFilesDataChanged();
    // Pairs with the setCursor at the batch's start.
    unsetCursor();
    fotoPrintModel->loadThumbs(QSize(-1, -1), {});
}

void ArticoloStampaFotograficaComposer::on_actionFileSelectionAppendSelected_triggered()
{
    QAbstractItemView *view = fileSelectionView();
    const QModelIndexList rows = view->selectionModel()->selectedRows(0);
    if (rows.isEmpty())
        return;
    // The paths are taken from the view in use before anything is added.
    QStringList paths;
    for (const QModelIndex &row : rows)
        paths << fileSelectionModel->filePath(row);

    setCursor(Qt::WaitCursor);
    WindowLife::processEvents(this);
    // The list stops painting for the batch; endOfBatch turns it back on.
    ui->listViewFotoPrint->setUpdatesEnabled(false);
    batchStampe.clear();
    for (const QString &path : qAsConst(paths)) {
        try {
            addStampaItemFromFileInfo(QFileInfo(path));
        } catch (const Korvex2Exception &e) {
            // The first file that fails stops the batch after its message; files added before it
            // stay.
            plainWarning(this, tr("Errore"), messageOf(e));
            break;
        }
    }
    // Runs whether the loop ended or broke.
    endOfBatch();
}

void ArticoloStampaFotograficaComposer::on_toolButtonAddSelected_clicked()
{
    on_actionFileSelectionAppendSelected_triggered();
}

void ArticoloStampaFotograficaComposer::dropFromFileSelection()
{
    on_actionFileSelectionAppendSelected_triggered();
}

void ArticoloStampaFotograficaComposer::on_actionFileSelectionAppendAll_triggered()
{
    QAbstractItemView *view = fileSelectionView();
    // Selects every row of the view in use, adds them, and clears the selection again.
    view->selectAll();
    if (!view->selectionModel()->selectedRows(0).isEmpty())
        on_actionFileSelectionAppendSelected_triggered();
    view->clearSelection();
}

void ArticoloStampaFotograficaComposer::on_toolButtonAddAll_clicked()
{
    on_actionFileSelectionAppendAll_triggered();
}

void ArticoloStampaFotograficaComposer::dropFromFileSystem(QList<QFileInfo> files, bool showWarningForInvalidFiles)
{
    // An empty list returns before the cursor and updates are touched, so an empty folder's inner
    // call leaves the outer batch as it is.
    if (files.isEmpty())
        return;
    setCursor(Qt::WaitCursor);
    WindowLife::processEvents(this);
    ui->listViewFotoPrint->setUpdatesEnabled(false);
    batchStampe.clear();
    for (const QFileInfo &file : qAsConst(files)) {
        if (file.isDir()) {
            // A folder contributes its readable files one level deep, without links; its
            // subfolders are not entered.
            const QFileInfoList entries = QDir(file.absoluteFilePath())
                                              .entryInfoList(QDir::Files | QDir::Readable | QDir::NoSymLinks
                                                                 | QDir::NoDotAndDotDot,
                                                             QDir::Unsorted);
            // Files found in a folder are added with warnings off: any that fail are skipped
            // without a message.
            dropFromFileSystem(entries, false);
            // The inner call ended with its own endOfBatch, which turned updates on, reset the
            // cursor and emptied the product cache; the outer loop turns updates off and the wait
            // cursor on again.
            ui->listViewFotoPrint->setUpdatesEnabled(false);
            setCursor(Qt::WaitCursor);
            continue;
        }
        try {
            addStampaItemFromFileInfo(file);
        } catch (const Korvex2Exception &e) {
            // A dropped file that fails, outside a folder, shows its message and stops the batch.
            if (showWarningForInvalidFiles) {
                plainWarning(this, tr("Errore Inserimento Stampa"), messageOf(e));
                break;
            }
        }
    }
    endOfBatch();
}

void ArticoloStampaFotograficaComposer::dropFromSelectedFiles()
{
    // Prints dragged back onto the browser are removed without the question of
    // on_toolButtonRemove_clicked.
    removeSelected();
}

void ArticoloStampaFotograficaComposer::on_selectedFilesDataChanged()
{
    const int n = fotoPrintModel->rowCount();
    // The title counts the prints: 3 rows give "Stampe da inviare (3)".
    ui->labelSelectedFiles->setText(tr("Stampe da inviare (%1)").arg(n));
    ui->labelDimTotale->setText(tr("Dimensione totale: %1").arg(fotoPrintModel->totalFilesSizeString()));
    const bool any = n > 0;
    ui->toolButtonAvanti->setEnabled(any);
    ui->toolButtonRemoveAll->setEnabled(any);
    ui->toolButtonSelectedFilesSelectAll->setEnabled(any);
    ui->actionSelectedFilesSelectAll->setEnabled(any);
    ui->actionSelectedFilesRemoveAll->setEnabled(any);
    showMissingFilesCommands();
    // Every change to the print list comes through here, so any such change marks the form
    // unsaved, the first load of the order included.
    saved = false;
}

void ArticoloStampaFotograficaComposer::showMissingFilesCommands()
{
    // The commands for missing files show only while the list has prints and at least one of their
    // files is missing.
    const bool missing = fotoPrintModel->rowCount() > 0 && !fotoPrintModel->invalidFilesList().isEmpty();
    ui->toolButtonRemoveInvalid->setVisible(missing);
    ui->toolButtonSelectedFilesChange->setVisible(missing);
    ui->actionSelectedFilesChange->setVisible(missing);
    ui->actionRemoveInvalid->setVisible(missing);
}

// ---------------------------------------------------------------------------------------------
// Missing files, replacement and removal of prints

void ArticoloStampaFotograficaComposer::showFilesNotFoundAlert()
{
    // The window is drawn at once, so it stands complete behind the alert.
    repaint();
    QMessageBox box(QMessageBox::Warning, tr("File non trovati"),
                    tr("<h3>Attenzione, uno o più file non sono stati trovati!</h3>Puoi scegliere di rimuovere direttamente i file non trovati oppure continuare con la modifica per sostituirli manualmente"),
                    QMessageBox::NoButton, this);
    // Rich text for the fixed heading; the text holds no paths.
    box.setTextFormat(Qt::RichText);
    // One role for the three, so that they stay in this order.
    QPushButton *continua = box.addButton(tr("Continua"), QMessageBox::ActionRole);
    QPushButton *rimuovi = box.addButton(tr("Rimuovi file non trovati"), QMessageBox::ActionRole);
    QPushButton *chiudi = box.addButton(tr("Chiudi"), QMessageBox::ActionRole);
    box.setDefaultButton(continua);
    // Continua is both the default and the Esc answer: the window stays open for replacing files.
    box.setEscapeButton(continua);
    box.exec();
    if (box.clickedButton() == rimuovi) {
        // The removal asks its own confirmation first.
        on_toolButtonRemoveInvalid_clicked();
    } else if (box.clickedButton() == chiudi) {
        // Closing here discards the order without the unsaved question: saved is set before
        // close() reaches done().
        saved = true;
        close();
    }
}

void ArticoloStampaFotograficaComposer::on_toolButtonRemoveInvalid_clicked()
{
    if (QMessageBox::question(this, tr("Elimina stampe non valide"),
                              tr("Rimuovere tutte le stampe collegate a file non trovati?"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes)
        return;
    // A path is matched by its clean absolute form on both sides: an order file written by
    // hand or by another program may hold a relative path, or one with "." or "..".
    const auto key = [](const QString &path) {
        // Example: a relative "x/../a.jpg" read with working folder /p gives /p/a.jpg on both
        // sides.
        return path.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    };
    QSet<QString> missing;
    for (const QFileInfo &file : fotoPrintModel->invalidFilesList())
        missing.insert(key(file.filePath()));
    const QList<OrdiniLocal::OrdineRigaStampaLocal> righe = fotoPrintModel->stampe();
    // From the last row up, so removing a row does not renumber the rows still to test; each
    // removeAt refreshes the counters.
    for (int row = righe.size() - 1; row >= 0; --row) {
        if (missing.contains(key(righe.at(row).FilePath)))
            removeAt(row);
    }
}

void ArticoloStampaFotograficaComposer::on_actionRemoveInvalid_triggered()
{
    on_toolButtonRemoveInvalid_clicked();
}

void ArticoloStampaFotograficaComposer::removeAt(int index)
{
    const int count = fotoPrintModel->rowCount();
    // An empty list or a row out of range does nothing.
    if (count == 0 || index < 0 || index >= count)
        return;
    QItemSelectionModel *selection = ui->listViewFotoPrint->selectionModel();
    // The selection handler is detached while the row goes and called once by hand afterwards, so
    // the panel reads the list only after the removal.
    disconnect(selection, SIGNAL(selectionChanged(QItemSelection,QItemSelection)), this,
               SLOT(on_selectedFilesSelectionChanged()));
    fotoPrintModel->removeRows(index, 1);
    on_selectedFilesDataChanged();
    on_selectedFilesSelectionChanged();
    connect(selection, SIGNAL(selectionChanged(QItemSelection,QItemSelection)), this,
            SLOT(on_selectedFilesSelectionChanged()));
}

void ArticoloStampaFotograficaComposer::removeSelected()
{
    // Both guards end with the function, on return or on an exception.
    const WaitCursor wait(this);
    WindowLife::processEvents(this);
    // The list repaints once at the end, not the region of every removed selection.
    const UpdatesSuspended suspended(ui->listViewFotoPrint);
    // The selected rows as runs of neighbours, each removed in one call from the last run up,
    // so that the rows of the runs still to come keep their numbers; the list's refresh and
    // the selection handler run once afterwards. One row at a time, each with its refresh,
    // cost the square of the rows: "Rimuovi tutti" of thousands of prints froze the window.
    QItemSelectionModel *selection = ui->listViewFotoPrint->selectionModel();
    QVector<int> rows;
    for (const QItemSelectionRange &range : selection->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.append(row);
    }
    if (rows.isEmpty())
        return;
    // Sorted and without repeats, since ranges may overlap. Example: rows 2, 3, 4, 7, 9, 10 give
    // removeRows(9, 2), then (7, 1), then (2, 3).
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    disconnect(selection, SIGNAL(selectionChanged(QItemSelection,QItemSelection)), this,
               SLOT(on_selectedFilesSelectionChanged()));
    for (int end = rows.size(); end > 0;) {
        int first = end - 1;
        // Walks back while the previous row is one less, finding the start of the run that ends at
        // end - 1.
        while (first > 0 && rows.at(first - 1) == rows.at(first) - 1)
            --first;
        fotoPrintModel->removeRows(rows.at(first), rows.at(end - 1) - rows.at(first) + 1);
        end = first;
    }
    // Counters and panel refresh once, with the handler still detached.
    on_selectedFilesDataChanged();
    on_selectedFilesSelectionChanged();
    connect(selection, SIGNAL(selectionChanged(QItemSelection,QItemSelection)), this,
            SLOT(on_selectedFilesSelectionChanged()));
}

void ArticoloStampaFotograficaComposer::on_toolButtonRemove_clicked()
{
    // Nothing selected, no question.
    if (ui->listViewFotoPrint->selectionModel()->selectedRows(0).isEmpty())
        return;
    if (QMessageBox::question(this, tr("Rimuovi Stampe"), tr("Rimuovere le stampe selezionate?"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes)
        removeSelected();
}

void ArticoloStampaFotograficaComposer::on_actionSelectedFilesRemove_triggered()
{
    on_toolButtonRemove_clicked();
}

void ArticoloStampaFotograficaComposer::on_toolButtonRemoveAll_clicked()
{
    if (fotoPrintModel->rowCount() == 0)
        return;
    if (QMessageBox::question(this, tr("Rimuovi tutti"),
                              tr("Tutti gli elementi della lista verrano rimossi.\r\nSicuro di voler continuare?"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes)
        return;
    // Everything selected is removed as a single run, removeRows(0, n).
    ui->listViewFotoPrint->selectAll();
    removeSelected();
}

void ArticoloStampaFotograficaComposer::on_actionSelectedFilesRemoveAll_triggered()
{
    on_toolButtonRemoveAll_clicked();
}

void ArticoloStampaFotograficaComposer::on_toolButtonSelectedFilesSelectAll_clicked()
{
    ui->listViewFotoPrint->selectAll();
}

void ArticoloStampaFotograficaComposer::on_actionSelectedFilesSelectAll_triggered()
{
    ui->listViewFotoPrint->selectAll();
}

void ArticoloStampaFotograficaComposer::on_toolButtonSelectedFilesChange_clicked()
{
    const QModelIndex current = ui->listViewFotoPrint->currentIndex();
    if (!current.isValid())
        return;
    // An empty path opens the file dialog; the panel refreshes only when the file was replaced.
    if (changeFile(current.row(), QString(), false))
        on_selectedFilesSelectionChanged();
}

void ArticoloStampaFotograficaComposer::on_actionSelectedFilesChange_triggered()
{
    on_toolButtonSelectedFilesChange_clicked();
}

bool ArticoloStampaFotograficaComposer::changeFile(int index, QString newFilePath, bool batchChangeCheck)
{
    // Each call replaces the file of its one row.
    Q_UNUSED(batchChangeCheck)
    if (index < 0 || index >= fotoPrintModel->rowCount())
        return false;
    // A copy of the row; it reaches the list only through editStampa below.
    OrdiniLocal::OrdineRigaStampaLocal riga = fotoPrintModel->stampe().at(index);
    const QString oldPath = QFileInfo(riga.FilePath).absoluteFilePath();
    bool missing = false;
    // Only a row whose file the model lists as missing, compared by absolute path, can take a new
    // file; any other returns false without a dialog.
    for (const QFileInfo &file : fotoPrintModel->invalidFilesList()) {
        if (file.absoluteFilePath() == oldPath) {
            missing = true;
            break;
        }
    }
    if (!missing)
        return false;

    if (newFilePath.isEmpty()) {
        // The dialog opens at the old file when its folder still exists, else at the home folder.
        const QString start = QFileInfo(riga.FilePath).absoluteDir().exists() ? riga.FilePath : QDir::homePath();
        newFilePath = QFileDialog::getOpenFileName(this, QStringLiteral("Seleziona un file"), start,
                                                   tr("Tutti i file (*.*);;Immagini (*.png *.xpm *.jpg *.jpeg *.bmp *.gif)"));
    }
    // A cancelled dialog or a path that no longer exists changes nothing.
    if (newFilePath.isEmpty() || !QFileInfo::exists(newFilePath))
        return false;
    // The laboratory's render needs an image: any other file would fail the whole order.
    if (!imageUtility::isValidImage(newFilePath)) {
        plainWarning(this, tr("Seleziona un file"),
                     tr("Il file scelto non è un'immagine leggibile: %1").arg(QDir::toNativeSeparators(newFilePath)));
        return false;
    }

    // The cursor stays a wait cursor until return.
    const WaitCursor wait(this);
    WindowLife::processEvents(this, QEventLoop::AllEvents, 10);
    const QFileInfo file(newFilePath);
    // The new file is stored by its absolute path, with its size in bytes.
    riga.FilePath = file.absoluteFilePath();
    riga.FileSize = file.size();
    // A crop chosen on the old image stands where it lies inside the new one; else it is
    // centred again. Fit rows keep theirs.
    if (riga.Transformation.Type == 2) {
        const QSize size = imageUtility::getImageSize(riga.FilePath);
        const QRectF crop = riga.Transformation.CropRect;
        // Example: a crop at (100, 100) of 800×600 lies inside a 1000×800 image and stays; in a
        // 640×480 image it does not, and is centred again.
        const bool inside = size.width() > 0 && size.height() > 0 && !crop.isEmpty()
                            && QRectF(QPointF(0, 0), QSizeF(size)).contains(crop);
        if (!inside) {
            try {
                riga.Transformation.CropRect = recalculateCropArea(riga);
            } catch (const Korvex2Exception &) {
                // A product that can't be read leaves the crop empty.
                riga.Transformation.CropRect = QRectF(0, 0, 0, 0);
            }
        }
    }
    try {
        // The row is written back at the same position.
        fotoPrintModel->editStampa(riga, fotoPrintModel->index(index, 0));
    } catch (const Korvex2Exception &) {
        // The row is in place; the list tells that its product is not available.
    }
    // Only this row's thumbnail is asked for again.
    fotoPrintModel->loadThumbs(QSize(-1, -1), {riga});
    on_selectedFilesDataChanged();
    return true;
}

// ---------------------------------------------------------------------------------------------
// The panel of the selected prints

// The selected rows of the print list in the selection's order, each once; the same rows as
// the selection model's selectedRows(0) for a list, read from its ranges.
static QVector<int> selectedRowNumbers(QItemSelectionModel *selection, int rowCount)
{
    QVector<int> rows;
    QVector<bool> seen(rowCount, false);
    const QItemSelection ranges = selection->selection();
    for (const QItemSelectionRange &range : ranges) {
        // Ranges on later columns or under a parent are skipped; only top-level rows of column 0
        // count.
        if (range.left() > 0 || range.parent().isValid())
            continue;
        // Rows at or past rowCount are ignored, so seen is never indexed past its end; seen keeps
        // each row once.
        for (int row = range.top(); row <= range.bottom() && row < rowCount; ++row) {
            if (row >= 0 && !seen.at(row)) {
                seen[row] = true;
                rows << row;
            }
        }
    }
    return rows;
}

void ArticoloStampaFotograficaComposer::on_selectedFilesSelectionChanged()
{
    // The rows are read once into a copy; the panel gets the selected ones in selection order.
    const QList<OrdiniLocal::OrdineRigaStampaLocal> all = fotoPrintModel->stampe();
    const QVector<int> rows = selectedRowNumbers(ui->listViewFotoPrint->selectionModel(), all.size());
    const bool any = !rows.isEmpty();
    ui->actionSelectedFilesRemove->setEnabled(any);
    ui->toolButtonRemove->setEnabled(any);
    ui->actionSelectedFilesCangeStampaSettings->setEnabled(any);
    ui->toolButtonSelectedFilesCangeStampaSettings->setEnabled(any);
    ui->actionPhotoEditor->setEnabled(any);
    ui->toolButtonPhotoEditor->setEnabled(any);
    // Replacing a file is offered only for a single selected print whose path no longer exists.
    const bool oneMissing = rows.size() == 1 && !QFileInfo::exists(all.at(rows.first()).FilePath);
    ui->actionSelectedFilesChange->setEnabled(oneMissing);
    ui->toolButtonSelectedFilesChange->setEnabled(oneMissing);

    QList<OrdiniLocal::OrdineRigaStampaLocal> selected;
    selected.reserve(rows.size());
    for (int row : rows)
        selected << all.at(row);
    updateStampaProperties(selected);
}

QMap<QString, QString> ArticoloStampaFotograficaComposer::getCommonStampaProperties(
    const QList<OrdiniLocal::OrdineRigaStampaLocal> &righe)
{
    // An empty selection gives an empty map; otherwise all three keys are present, each empty
    // where the prints differ. Formats A, A, A with copies 2, 2, 3 give FormatoDesc A and an empty
    // Qta.
    QMap<QString, QString> common;
    if (righe.isEmpty())
        return common;
    QString formato = righe.first().FormatoDesc;
    QString carta = righe.first().CartaDesc;
    const int firstQta = righe.first().Qta;
    bool sameQta = true;
    for (const OrdiniLocal::OrdineRigaStampaLocal &riga : righe) {
        // Once cleared a name stays empty, since the emptiness test skips it from then on.
        if (!formato.isEmpty() && riga.FormatoDesc != formato)
            formato.clear();
        if (!carta.isEmpty() && riga.CartaDesc != carta)
            carta.clear();
        sameQta = sameQta && riga.Qta == firstQta;
    }
    // Copies are written in decimal.
    const QString qta = sameQta ? QStringLiteral("%1").arg(firstQta, 0, 10) : QString();
    common.insert(QStringLiteral("FormatoDesc"), formato);
    common.insert(QStringLiteral("CartaDesc"), carta);
    common.insert(QStringLiteral("Qta"), qta);
    return common;
}

void ArticoloStampaFotograficaComposer::updateStampaProperties(const QList<OrdiniLocal::OrdineRigaStampaLocal> &righe)
{
    // Showing a selection sets the controls by program: their handlers react to the user
    // only (the combos' activated signal; the copies box is blocked here).
    ui->widgetSelectedStampeProperties->setEnabled(true);
    ui->widgetSelectedStampeProperties->show();
    // Setting the copies box would otherwise run on_stampaQta_valueChanged and write the shown
    // value into every selected print.
    const QSignalBlocker qtaBlocker(ui->stampaQta);
    if (righe.isEmpty()) {
        // No selection: the combos show nothing and all three controls are disabled, with copies
        // at 1.
        ui->stampaFormato->setCurrentIndex(-1);
        ui->stampaCarta->setCurrentIndex(-1);
        ui->stampaQta->setValue(1);
        ui->stampaFormato->setEnabled(false);
        ui->stampaCarta->setEnabled(false);
        ui->stampaQta->setEnabled(false);
        return;
    }
    const QMap<QString, QString> common = getCommonStampaProperties(righe);
    ui->stampaFormato->setEnabled(true);
    ui->stampaCarta->setEnabled(true);
    ui->stampaQta->setEnabled(true);

    const QString carta = common.value(QStringLiteral("CartaDesc"));
    ui->stampaCarta->setCurrentIndex(
        carta.isEmpty() ? -1 : ui->stampaCarta->findText(carta, Qt::MatchExactly | Qt::MatchCaseSensitive));
    // Mixed papers give id 0, which leaves the format list as it is.
    const int idCarta = idByName(stampaCarteMap, carta);
    // The list already holds that paper's formats when it was filled for it last.
    if (idCarta > 0 && idCarta != panelFormatiCarta) {
        try {
            // panelFormatiCarta changes only after a successful refill, so a failed one is tried
            // again next time.
            fillFormati(ordiniLocal.GetFormatiByCarta(ordiniLocal.CartaLocalFromDb(idCarta)));
            panelFormatiCarta = idCarta;
        } catch (const Korvex2Exception &e) {
            // The format list stays as it was; no print changes.
            plainWarning(this, tr("Errore database"), messageOf(e));
        }
    }
    const QString formato = common.value(QStringLiteral("FormatoDesc"));
    // A common format missing from the refilled list gives index -1, an empty combo.
    ui->stampaFormato->setCurrentIndex(
        formato.isEmpty() ? -1 : ui->stampaFormato->findText(formato, Qt::MatchExactly | Qt::MatchCaseSensitive));
    const QString qta = common.value(QStringLiteral("Qta"));
    // Mixed copies show 1.
    ui->stampaQta->setValue(qta.isEmpty() ? 1 : qta.toInt(nullptr, 10));
}

void ArticoloStampaFotograficaComposer::applyStampaToSelected(const OrdiniLocal::StampaLocal &stampa)
{
    // Each selected row is changed on a copy and written back with editStampa; each old product's
    // format size is read once through formatOf.
    const QModelIndexList rows = ui->listViewFotoPrint->selectionModel()->selectedRows(0);
    const QList<OrdiniLocal::OrdineRigaStampaLocal> all = fotoPrintModel->stampe();
    const QSize newFormat(stampa.formato.colonna3, stampa.formato.colonna4);
    QMap<int, QSize> formatOf; // product id -> its format's size
    try {
        for (const QModelIndex &index : rows) {
            OrdiniLocal::OrdineRigaStampaLocal riga = all.at(index.row());
            const QSize oldFormat = formatSizeOf(ordiniLocal, riga.IdStampa, formatOf);
            // An unknown old size counts as a change. Old 100×150 and new 100×150 keep the crop; a
            // new 130×180 centres crop rows again.
            const bool formatChanges = oldFormat.isEmpty() || oldFormat != newFormat;
            riga.IdStampa = stampa.id;
            riga.Codice = stampa.codice;
            riga.Descrizione = stampa.descrizione;
            riga.FormatoDesc = stampa.formato.colonna2;
            riga.CartaDesc = stampa.carta.colonna2;
            // A crop of the old proportions would print smaller than the new format; one the
            // customer chose for the same format stays.
            if (riga.Transformation.Type == 2 && formatChanges)
                riga.Transformation.CropRect = stampa.id > 0 ? recalculateCropArea(riga, stampa) : recalculateCropArea(riga);
            riga.Prezzo = stampa.prezzo;
            fotoPrintModel->editStampa(riga, index);
        }
    } catch (const Korvex2Exception &e) {
        // The first error stops the loop: rows before it keep their new product, the rest keep the
        // old.
        plainWarning(this, tr("Modifca Proprietà Stampe"), messageOf(e), QMessageBox::Critical);
    }
    // The counters refresh after a failure too.
    on_selectedFilesDataChanged();
}

void ArticoloStampaFotograficaComposer::on_stampaFormato_activated(const QString &text)
{
    const int idFormato = idByName(stampaFormatiMap, text);
    if (idFormato < 1)
        return;
    try {
        // Only a check that the format can be read; the record is not kept.
        ordiniLocal.FormatoLocalFromDb(idFormato);
    } catch (const Korvex2Exception &) {
        return;
    }
    // With no selection the choice only stays in the combo.
    if (ui->listViewFotoPrint->selectionModel()->selectedRows(0).isEmpty())
        return;
    OrdiniLocal::StampaLocal stampa;
    try {
        // The product is the pair of both combos as they read now, paper included.
        stampa = ordiniLocal.GetStampaByFormatoCarta(idByName(stampaFormatiMap, ui->stampaFormato->currentText()),
                                                     idByName(stampaCarteMap, ui->stampaCarta->currentText()));
    } catch (const Korvex2Exception &e) {
        plainWarning(this, tr("Modifca Proprietà Stampe"), messageOf(e), QMessageBox::Critical);
        return;
    }
    applyStampaToSelected(stampa);
}

void ArticoloStampaFotograficaComposer::on_stampaCarta_activated(const QString &text)
{
    // The format shown before the paper changed is kept by name when the new paper offers it, else
    // the first format.
    const QString formato = ui->stampaFormato->currentText();
    const int idCarta = idByName(stampaCarteMap, text);
    if (idCarta < 1)
        return;
    try {
        const OrdiniLocal::CartaLocal carta = ordiniLocal.CartaLocalFromDb(idCarta);
        // Zero while the list is refilled: if the store throws, the panel refills it on the next
        // selection.
        panelFormatiCarta = 0;
        fillFormati(ordiniLocal.GetFormatiByCarta(carta));
        panelFormatiCarta = idCarta;
        const int keep = ui->stampaFormato->findText(formato, Qt::MatchExactly | Qt::MatchCaseSensitive);
        ui->stampaFormato->setCurrentIndex(keep >= 0 ? keep : 0);
    } catch (const Korvex2Exception &) {
        return;
    }
    if (ui->listViewFotoPrint->selectionModel()->selectedRows(0).isEmpty())
        return;
    OrdiniLocal::StampaLocal stampa;
    try {
        stampa = ordiniLocal.GetStampaByFormatoCarta(idByName(stampaFormatiMap, ui->stampaFormato->currentText()),
                                                     idByName(stampaCarteMap, ui->stampaCarta->currentText()));
    } catch (const Korvex2Exception &e) {
        plainWarning(this, tr("Modifca Proprietà Stampe"), messageOf(e), QMessageBox::Critical);
        return;
    }
    applyStampaToSelected(stampa);
}

void ArticoloStampaFotograficaComposer::on_stampaQta_valueChanged(int value)
{
    // Runs only for the user's changes; updateStampaProperties blocks it while it shows a
    // selection.
    const QModelIndexList rows = ui->listViewFotoPrint->selectionModel()->selectedRows(0);
    if (rows.isEmpty())
        return;
    const QList<OrdiniLocal::OrdineRigaStampaLocal> all = fotoPrintModel->stampe();
    for (const QModelIndex &index : rows) {
        OrdiniLocal::OrdineRigaStampaLocal riga = all.at(index.row());
        riga.Qta = value;
        try {
            // Every selected row takes the value; an error on one row does not stop the others.
            fotoPrintModel->editStampa(riga, index);
        } catch (const Korvex2Exception &) {
            // The row is in place; only the product cache could not be read.
        }
    }
    on_selectedFilesDataChanged();
}

// ---------------------------------------------------------------------------------------------
// The photo editor

void ArticoloStampaFotograficaComposer::openPhotoEditor(const QModelIndex &index)
{
    // Only a row of the print list that is still in range opens the editor.
    if (!index.isValid() || index.model() != fotoPrintModel || index.row() >= fotoPrintModel->rowCount())
        return;
    const WaitCursor wait(this);
    WindowLife::processEvents(this);
    std::unique_ptr<ArticoloStampaFotograficaFotoEditor> editor;
    try {
        // The editor works on a copy of the row and has no parent; it is freed when this function
        // returns, after its modal run.
        editor = std::make_unique<ArticoloStampaFotograficaFotoEditor>(fotoPrintModel->stampe().at(index.row()),
                                                                        nullptr);
    } catch (const Korvex2Exception &e) {
        plainWarning(this, tr("Modifica stampa"), messageOf(e));
        return;
    }
    editor->setWindowFlags(Qt::Dialog | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint
                           | Qt::WindowCloseButtonHint);
    // Changes come back through dataChanged and are written to the list's current row, not to a
    // row number kept here.
    connect(editor.get(), SIGNAL(dataChanged(OrdiniLocal::OrdineRigaStampaLocal,QPixmap)), this,
            SLOT(on_editorDataChanged(OrdiniLocal::OrdineRigaStampaLocal,QPixmap)));
    editor->exec();
}

void ArticoloStampaFotograficaComposer::on_listViewFotoPrint_doubleClicked(const QModelIndex &index)
{
    openPhotoEditor(index);
}

void ArticoloStampaFotograficaComposer::on_actionPhotoEditor_triggered()
{
    const QModelIndex current = ui->listViewFotoPrint->currentIndex();
    // The selection is cleared and the current print kept, so the editor's changes land on it.
    ui->listViewFotoPrint->clearSelection();
    if (!current.isValid())
        return;
    ui->listViewFotoPrint->setCurrentIndex(current);
    openPhotoEditor(current);
}

void ArticoloStampaFotograficaComposer::on_toolButtonPhotoEditor_clicked()
{
    on_actionPhotoEditor_triggered();
}

void ArticoloStampaFotograficaComposer::on_editorDataChanged(OrdiniLocal::OrdineRigaStampaLocal riga, QPixmap thumb)
{
    Q_UNUSED(thumb)
    const QModelIndex current = ui->listViewFotoPrint->selectionModel()->currentIndex();
    if (!current.isValid())
        return;
    try {
        fotoPrintModel->editStampa(riga, current);
    } catch (const Korvex2Exception &e) {
        plainWarning(this, tr("Modifica stampa"), messageOf(e));
    }
    // Only the edited row's thumbnail is asked for again, read back from the list after the edit.
    fotoPrintModel->loadThumbs(QSize(-1, -1), {fotoPrintModel->stampe().at(current.row())});
    on_selectedFilesDataChanged();
    // The panel shows what the selected prints hold now.
    on_selectedFilesSelectionChanged();
}

// ---------------------------------------------------------------------------------------------
// Bulk print settings

void ArticoloStampaFotograficaComposer::on_toolButtonSelectedFilesCangeStampaSettings_clicked()
{
    // Copies of the selected rows, in selection order; the dialog opens on what they have in
    // common.
    const QModelIndexList rows = ui->listViewFotoPrint->selectionModel()->selectedRows(0);
    const QList<OrdiniLocal::OrdineRigaStampaLocal> all = fotoPrintModel->stampe();
    QList<OrdiniLocal::OrdineRigaStampaLocal> selected;
    for (const QModelIndex &index : rows)
        selected << all.at(index.row());
    const QMap<QString, QString> common = getCommonStampaProperties(selected);

    const QString failureTitle = tr("Modifica impostazioni di stampa");
    const QString failureText = tr("Impossibile modificare le impostazioni di stampa a causa di un errore.");
    std::unique_ptr<ArticoloStampaFotograficaItemSettings> dialog;
    try {
        dialog = std::make_unique<ArticoloStampaFotograficaItemSettings>(this);
    } catch (const Korvex2Exception &) {
        // Without the catalogue's lists there is nothing to choose from: no dialog, no change.
        QMessageBox::warning(this, failureTitle, failureText, QMessageBox::Ok);
        return;
    }
    dialog->setCarta(common.value(QStringLiteral("CartaDesc")));
    dialog->setFormato(common.value(QStringLiteral("FormatoDesc")));
    // Mixed copies give an empty text, which becomes 0.
    dialog->setQta(common.value(QStringLiteral("Qta")).toInt(nullptr, 10));
    // A tool window fixed at the size it was built with.
    dialog->setWindowFlags(Qt::Tool);
    dialog->setMinimumSize(dialog->size());
    dialog->setMaximumSize(dialog->size());

    if (dialog->exec() == QDialog::Accepted) {
        try {
            const OrdiniLocal::OrdineRigaStampaLocal settings = dialog->getCurrentSettings();
            // Every print gets the one product: read once, at the first print in crop mode.
            OrdiniLocal::StampaLocal product;
            bool productRead = false;
            QMap<int, QSize> formatOf; // the old products' format sizes
            for (const QModelIndex &index : rows) {
                OrdiniLocal::OrdineRigaStampaLocal riga = all.at(index.row());
                const int oldIdStampa = riga.IdStampa;
                riga.CartaDesc = settings.CartaDesc;
                riga.FormatoDesc = settings.FormatoDesc;
                riga.IdStampa = settings.IdStampa;
                riga.Qta = settings.Qta;
                riga.Codice = settings.Codice;
                riga.Descrizione = settings.Descrizione;
                riga.Prezzo = settings.Prezzo;
                if (riga.Transformation.Type == 2) {
                    if (!productRead) {
                        // Read by the new IdStampa, the same for every row, so one read serves
                        // all.
                        product = ordiniLocal.StampaLocalFromDb(riga.IdStampa);
                        productRead = true;
                    }
                    // Only a new format asks for a new crop: one chosen for the same format
                    // stays, whatever else changes.
                    const QSize oldFormat = formatSizeOf(ordiniLocal, oldIdStampa, formatOf);
                    // Example: old format 100×150 and new 100×150 keep the crop; an unreadable old
                    // product counts as a change.
                    if (oldFormat.isEmpty() || oldFormat != QSize(product.formato.colonna3, product.formato.colonna4))
                        riga.Transformation.CropRect = recalculateCropArea(riga, product);
                }
                fotoPrintModel->editStampa(riga, index);
            }
        } catch (...) {
            // Any error stops the loop; rows edited before it keep the new settings.
            QMessageBox::warning(this, failureTitle, failureText, QMessageBox::Ok);
        }
    }
    // The dialog is destroyed before the refresh below.
    dialog.reset();
    on_selectedFilesDataChanged();
    // The panel shows what the selected prints hold now.
    on_selectedFilesSelectionChanged();
}

void ArticoloStampaFotograficaComposer::on_actionSelectedFilesCangeStampaSettings_triggered()
{
    on_toolButtonSelectedFilesCangeStampaSettings_clicked();
}
