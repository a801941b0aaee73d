/*
 * A dialog that edits one print row of an order: quantity, paper and format, fit or crop, and the
 * photo file. setOrdineRigaStampaLocal loads a row: it reads the product from the local store and
 * a reduced copy of the picture, selects paper and format, and restores a saved crop. The paper
 * and format combos go through setStampaLocal, which resets the crop. The crop slider, mouse drags
 * and the rotate button change the crop rectangle in the photo's full-size pixels, and each then
 * calls refreshLoadedImage to redraw the preview. Warnings are kept as bits in m_activeWarnings.
 * Saving emits dataChanged with the row and a thumbnail, then closes; closing without saving asks
 * first.
 */
#include "articolostampafotograficafotoeditor.h"
#include "ui_articolostampafotograficafotoeditor.h"

#include <cmath>

#include <QApplication>
#include <QCloseEvent>
#include <QColorSpace>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>

#include "articolostampafotograficafotoeditormousefilter.h"
#include "articolostampafotograficafotoprintmodel.h"
#include "imageutility.h"
#include "korvex2exception.h"

// Shared by every editor: the first constructor refills them from the store, the second copies the
// caller's lists into them.
QList<OrdiniLocal::FormatoLocal> ArticoloStampaFotograficaFotoEditor::m_formati;
QList<OrdiniLocal::CartaLocal> ArticoloStampaFotograficaFotoEditor::m_carte;

namespace {

// Halves away from zero.
int rounded(double value)
{
    // For example 2.5 becomes 3 and -2.5 becomes -3.
    return int(std::lround(value));
}

// A square size is neither landscape nor portrait, so both tests are false for it.
bool isLandscape(const QSize &size)
{
    return size.width() > size.height();
}

bool isPortrait(const QSize &size)
{
    return size.height() > size.width();
}

// The format size turned to the orientation of reference; a square one stays.
QSize turnedTo(QSize format, const QSize &reference)
{
    // Example: format 10x15 with reference 4000x3000 gives 15x10; with a square format or
    // reference the format is returned as it is.
    if ((isLandscape(format) && isPortrait(reference)) || (isPortrait(format) && isLandscape(reference)))
        format.transpose();
    return format;
}

bool widthLimits(const QSize &image, const QSize &format)
{
    // True when the width is the side that binds a crop of the format's shape. Example: image
    // 4000x3000 and format 15x10 give 266.7 against 300, so the crop spans the full width. Callers
    // check that the format has no zero side first.
    return float(image.width()) / float(format.width()) <= float(image.height()) / float(format.height());
}

QString messageOf(const Korvex2Exception &e)
{
    // The exception's std::string message is decoded as UTF-8.
    return QString::fromStdString(e.message);
}

} // namespace

ArticoloStampaFotograficaFotoEditor::ArticoloStampaFotograficaFotoEditor(
    OrdiniLocal::OrdineRigaStampaLocal riga, QWidget *parent)
    : QDialog(parent)
    , ui(new Ui_ArticoloStampaFotograficaFotoEditor)
{
    ui->setupUi(this);
    keepLabelsWhole();
    // If init throws, the constructor never completes and the destructor does not run, so the form
    // is deleted here before the exception goes on.
    try {
        init(riga, true);
    } catch (...) {
        delete ui;
        throw;
    }
}

ArticoloStampaFotograficaFotoEditor::ArticoloStampaFotograficaFotoEditor(
    OrdiniLocal::OrdineRigaStampaLocal riga, QList<OrdiniLocal::FormatoLocal> &formati,
    QList<OrdiniLocal::CartaLocal> &carte, QWidget *parent)
    : QDialog(parent)
    , ui(new Ui_ArticoloStampaFotograficaFotoEditor)
{
    ui->setupUi(this);
    keepLabelsWhole();
    // The caller's lists replace the shared ones, and init then does not read the store.
    m_formati = formati;
    m_carte = carte;
    init(riga, false);
}

ArticoloStampaFotograficaFotoEditor::~ArticoloStampaFotograficaFotoEditor()
{
    // Deletes the filter made in init, then the generated form.
    delete m_mouseFilter;
    delete ui;
}

void ArticoloStampaFotograficaFotoEditor::keepLabelsWhole()
{
    // The settings column is narrow: its labels keep at least their own text's width.
    for (QLabel *label : {ui->label_16, ui->labelCarta, ui->labelFormato})
        label->setMinimumWidth(qMax(label->minimumWidth(), label->sizeHint().width()));
}

int ArticoloStampaFotograficaFotoEditor::activeWarnings() const
{
    // A bit set of GenericWarning, StampaWarning and FileWarning.
    return m_activeWarnings;
}

void ArticoloStampaFotograficaFotoEditor::init(const OrdiniLocal::OrdineRigaStampaLocal &riga,
                                               bool readLists)
{
    // Starting from zero lets hideWarning clear every warning widget and enable every group box.
    m_activeWarnings = 0;
    hideWarning(GenericWarning | StampaWarning | FileWarning);
    ui->widgetCropAreaResize->hide();
    ui->groupBoxRegola->hide();
    m_saved = false;

    // The filter watches the preview label; its cropMoved signal is connected only by
    // connectSignals.
    m_mouseFilter = new ArticoloStampaFotograficaFotoEditorMouseFilter(this);
    ui->Foto->installEventFilter(m_mouseFilter);
    // Drags made in the first 200 ms after opening are not connected yet and move nothing.
    QTimer::singleShot(200, this, &ArticoloStampaFotograficaFotoEditor::connectSignals);

    // Fit is selected until setOrdineRigaStampaLocal applies the row's own type.
    ui->radioButtonAdatta->setChecked(false);
    ui->radioButtonRitaglia->setChecked(false);
    ui->widgetCropAreaResize->hide();
    ui->radioButtonAdatta->setChecked(true);

    // Read at every opening: a catalogue update in the running program changes them.
    if (readLists) {
        OrdiniLocal store;
        m_formati = store.GetFormati();
        m_carte = store.GetCarte();
    }
    // The combos and the id-to-description maps are filled side by side from the shared lists.
    fillFormati(m_formati);
    fillCarte(m_carte);

    // A store failure while loading the row does not stop the dialog from being built; its message
    // is shown once the dialog runs.
    try {
        setOrdineRigaStampaLocal(riga);
    } catch (const Korvex2Exception &e) {
        showLaterWarning(messageOf(e));
    }
}

void ArticoloStampaFotograficaFotoEditor::showLaterWarning(const QString &message)
{
    // Shown once the dialog runs, over it.
    QTimer::singleShot(0, this, [this, message] {
        QMessageBox::warning(this, tr("Modifica impostazioni di stampa"), message, QMessageBox::Ok);
    });
}

void ArticoloStampaFotograficaFotoEditor::fillFormati(const QList<OrdiniLocal::FormatoLocal> &formati)
{
    // Map and combo are both cleared, so that they list the same entries.
    m_formatiMap.clear();
    ui->formato->clear();
    for (const auto &formato : formati) {
        m_formatiMap.insert(formato.id, formato.colonna2);
        ui->formato->addItem(formato.colonna2);
    }
}

void ArticoloStampaFotograficaFotoEditor::fillCarte(const QList<OrdiniLocal::CartaLocal> &carte)
{
    m_carteMap.clear();
    ui->carta->clear();
    for (const auto &carta : carte) {
        m_carteMap.insert(carta.id, carta.colonna2);
        ui->carta->addItem(carta.colonna2);
    }
}

// Looks an id up by its combo text. Returns 0, which callers treat as no product, when no entry
// has that text; with repeated texts, the first entry the map yields wins.
int ArticoloStampaFotograficaFotoEditor::formatIdOf(const QString &text) const
{
    for (auto it = m_formatiMap.constBegin(); it != m_formatiMap.constEnd(); ++it)
        if (it.value() == text)
            return it.key();
    return 0;
}

int ArticoloStampaFotograficaFotoEditor::cartaIdOf(const QString &text) const
{
    for (auto it = m_carteMap.constBegin(); it != m_carteMap.constEnd(); ++it)
        if (it.value() == text)
            return it.key();
    return 0;
}

void ArticoloStampaFotograficaFotoEditor::selectByDescription(QComboBox *combo,
                                                              const QString &description)
{
    // findData on Qt::DisplayRole matches the item text; an absent description gives -1, and the
    // combo is left with no selection.
    combo->setCurrentIndex(combo->findData(description, Qt::DisplayRole,
                                           Qt::MatchExactly | Qt::MatchCaseSensitive));
}

// Replaces the whole row and rebuilds product, picture, combos and crop from it. Returns whether a
// picture was read. A store failure is held until the whole row has been applied and is then
// thrown as a Korvex2Exception carrying the first message.
bool ArticoloStampaFotograficaFotoEditor::setOrdineRigaStampaLocal(
    OrdiniLocal::OrdineRigaStampaLocal ordineRigaStampaLocal)
{
    // The previous row's pictures and the cached preview base are dropped, so a failed read leaves
    // no stale picture behind.
    m_loadedPixmap = QPixmap();
    m_loadedImage = QImage();
    m_boxImage = QImage();
    m_saved = false;
    m_ordineRigaStampaLocal = ordineRigaStampaLocal;

    // What the row itself says comes first, so that no failure below can lose it.
    ui->qta->setValue(m_ordineRigaStampaLocal.Qta);
    selectTransformationType(m_ordineRigaStampaLocal.Transformation.Type);

    QString failure;
    OrdiniLocal store;
    // The product starts empty, so a failed or skipped read leaves no product and its warning.
    store.initStampaLocal(m_stampaLocal);
    // A product id below 1, or one the catalogue no longer has, is no product (id 0).
    if (m_ordineRigaStampaLocal.IdStampa >= 1) {
        try {
            m_stampaLocal = store.StampaLocalFromDb(m_ordineRigaStampaLocal.IdStampa);
        } catch (const Korvex2Exception &e) {
            // Keeps the empty product and remembers the message for the end.
            store.initStampaLocal(m_stampaLocal);
            failure = messageOf(e);
        }
    }

    // The picture is read at the size the preview can show at most, as the print list's
    // thumbnails are: a photo of any size opens, also one beyond the image library's limits. A
    // photo smaller than that is read at its own size, never enlarged. Sizes and crop areas stay
    // in the pixels of the photo at its full size. A missing or unreadable image gives no picture.
    m_imageSize = QSize();
    // Tells an unreadable file apart from a missing one: checkForErrors shows a different text for
    // each.
    m_imageUnreadable = false;
    const QString path = m_ordineRigaStampaLocal.FilePath;
    // An empty path, or one that is not a regular file, gives no picture and leaves
    // m_imageUnreadable false, which produces the missing-file text.
    if (!path.isEmpty() && QFileInfo(path).isFile()) {
        try {
            const ResizedImageInfo read = imageUtility::loadReducedImageInfo(path, readingBox());
            // Both the picture and the full size must be valid; otherwise the file counts as
            // unreadable.
            if (!read.image.isNull() && read.originalSize.width() >= 1 && read.originalSize.height() >= 1) {
                m_loadedImage = read.image;
                m_imageSize = read.originalSize;
                // A photo in another colour space (an embedded profile) is shown as printed: in sRGB.
                if (m_loadedImage.colorSpace().isValid() && m_loadedImage.colorSpace() != QColorSpace::SRgb)
                    m_loadedImage.convertToColorSpace(QColorSpace::SRgb);
            }
        } catch (const Korvex2Exception &) {
            m_loadedImage = QImage();
        }
        // The pixmap is made once from the sRGB image; getTransformedPixmap reuses m_loadedImage
        // while the pixmap it receives is this one.
        if (!m_loadedImage.isNull())
            m_loadedPixmap = QPixmap::fromImage(m_loadedImage);
        else
            m_imageUnreadable = true;
    }

    const int cartaId = m_stampaLocal.carta.id;
    // An unknown paper id yields an empty description, and the combo is left with no selection.
    selectByDescription(ui->carta, m_carteMap.value(cartaId));
    if (cartaId >= 1) {
        try {
            const OrdiniLocal::CartaLocal carta = store.CartaLocalFromDb(cartaId);
            // The format list is narrowed to the formats of the row's paper before the format is
            // selected; a store failure keeps only the first message.
            fillFormati(store.GetFormatiByCarta(carta));
        } catch (const Korvex2Exception &e) {
            if (failure.isEmpty())
                failure = messageOf(e);
        }
    }
    // A format that the narrowed list lacks leaves the format combo with no selection.
    selectByDescription(ui->formato, m_formatiMap.value(m_stampaLocal.formato.id));

    const OrdiniLocal::StampaLocalTransformation &transformation = m_ordineRigaStampaLocal.Transformation;
    // A saved crop sets the slider range from the format turned to the crop's own orientation, so
    // the slider position matches the saved crop's size.
    if (transformation.Type == 2 && !cropIsUnset() && !m_loadedPixmap.isNull()) {
        const QSize crop(rounded(transformation.CropRect.width()), rounded(transformation.CropRect.height()));
        setSlideCropArea(turnedTo(formatSize(), crop), m_imageSize);
    }

    // The redraw computes a default crop when the crop type has none yet; the warnings are then
    // set from the new state.
    refreshLoadedImage();
    checkForErrors();
    if (!failure.isEmpty())
        throw Korvex2Exception(std::string(), failure.toStdString());
    // True when a picture was read, even though its product may be empty.
    return !m_loadedPixmap.isNull();
}

// Type 2 is crop and type 1 is fit. Any other type leaves both buttons unchecked and the crop
// controls as they were.
void ArticoloStampaFotograficaFotoEditor::selectTransformationType(int type)
{
    ui->radioButtonAdatta->setChecked(false);
    ui->radioButtonRitaglia->setChecked(false);
    if (type == 2) {
        ui->widgetCropAreaResize->show();
        ui->radioButtonRitaglia->setChecked(true);
    } else if (type == 1) {
        ui->widgetCropAreaResize->hide();
        ui->radioButtonAdatta->setChecked(true);
    }
}

void ArticoloStampaFotograficaFotoEditor::on_radioButtonAdatta_clicked()
{
    // The crop rectangle is kept, so switching back to crop shows the previous crop.
    m_ordineRigaStampaLocal.Transformation.Type = 1;
    ui->radioButtonAdatta->setChecked(false);
    ui->radioButtonRitaglia->setChecked(false);
    ui->widgetCropAreaResize->hide();
    ui->radioButtonAdatta->setChecked(true);
    refreshLoadedImage();
}

void ArticoloStampaFotograficaFotoEditor::on_radioButtonRitaglia_clicked()
{
    m_ordineRigaStampaLocal.Transformation.Type = 2;
    ui->radioButtonAdatta->setChecked(false);
    ui->radioButtonRitaglia->setChecked(false);
    ui->widgetCropAreaResize->show();
    ui->radioButtonRitaglia->setChecked(true);
    refreshLoadedImage();
}

void ArticoloStampaFotograficaFotoEditor::on_formato_activated(const QString &arg1)
{
    // Text that is not in the map (id 0) does nothing.
    const int id = formatIdOf(arg1);
    if (id < 1)
        return;
    // A Korvex2Exception from any store call is shown in a box and leaves the current product
    // unchanged.
    try {
        OrdiniLocal store;
        store.FormatoLocalFromDb(id);
        const int formatoId = formatIdOf(ui->formato->currentText());
        const int cartaId = cartaIdOf(ui->carta->currentText());
        // The product is found from both combos' current texts; a text that is not in its map is
        // sent as id 0.
        setStampaLocal(store.GetStampaByFormatoCarta(formatoId, cartaId));
    } catch (const Korvex2Exception &e) {
        QMessageBox::warning(this, tr("Modifica impostazioni di stampa"), messageOf(e), QMessageBox::Ok);
    }
}

void ArticoloStampaFotograficaFotoEditor::on_carta_activated(const QString &arg1)
{
    // Remembered before the format list is refilled, so the same format stays chosen when the new
    // paper offers it; otherwise the first format is chosen.
    const QString formatoDesc = m_stampaLocal.formato.colonna2;
    try {
        OrdiniLocal store;
        const OrdiniLocal::CartaLocal carta = store.CartaLocalFromDb(cartaIdOf(arg1));
        fillFormati(store.GetFormatiByCarta(carta));
        const int index = ui->formato->findData(formatoDesc, Qt::DisplayRole,
                                                Qt::MatchExactly | Qt::MatchCaseSensitive);
        ui->formato->setCurrentIndex(index >= 0 ? index : 0);
        const int formatoId = formatIdOf(ui->formato->currentText());
        const int cartaId = cartaIdOf(ui->carta->currentText());
        setStampaLocal(store.GetStampaByFormatoCarta(formatoId, cartaId));
    } catch (const Korvex2Exception &e) {
        QMessageBox::warning(this, tr("Modifica impostazioni di stampa"), messageOf(e), QMessageBox::Ok);
    }
}

void ArticoloStampaFotograficaFotoEditor::setStampaLocal(const OrdiniLocal::StampaLocal &stampa)
{
    // Copies the product's fields into the row, so a save carries the new code, descriptions and
    // price.
    m_stampaLocal = stampa;
    m_ordineRigaStampaLocal.IdStampa = stampa.id;
    m_ordineRigaStampaLocal.FormatoDesc = stampa.formato.colonna2;
    m_ordineRigaStampaLocal.CartaDesc = stampa.carta.colonna2;
    m_ordineRigaStampaLocal.Codice = stampa.codice;
    m_ordineRigaStampaLocal.Descrizione = stampa.descrizione;
    m_ordineRigaStampaLocal.Prezzo = stampa.prezzo;
    checkForErrors();
    // The crop is cleared before the redraw, so refreshLoadedImage computes a default crop for the
    // new format. The slider is then put at its maximum, the largest crop.
    m_ordineRigaStampaLocal.Transformation.CropRect = QRectF(0, 0, 0, 0);
    refreshLoadedImage();
    ui->CropAreaSlider->setValue(ui->CropAreaSlider->maximum());
}

void ArticoloStampaFotograficaFotoEditor::checkForErrors()
{
    // File state first: a picture clears the file warning; otherwise the text is either the
    // unreadable-file one with the absolute path, or the default missing-file one.
    if (!m_loadedPixmap.isNull())
        hideWarning(FileWarning);
    else if (m_imageUnreadable)
        showWarning(tr("Il file %1 non si può leggere come immagine. Seleziona una nuova immagine o rimuovi la "
                       "stampa.")
                        .arg(QDir::toNativeSeparators(QFileInfo(m_ordineRigaStampaLocal.FilePath).absoluteFilePath())),
                    FileWarning);
    else
        showWarning(QString(), FileWarning);

    // The size warning is cleared and tested again, so it shows only while the image is still
    // smaller than the current format.
    m_activeWarnings &= ~GenericWarning;
    ui->widgetWarningGeneric->hide();
    if (m_activeWarnings == 0)
        ui->widgetWarning->hide();

    // Checked only with a picture and a product, against the photo's full-size pixels.
    if (!m_loadedPixmap.isNull() && m_stampaLocal.id >= 1
        && ArticoloStampaFotograficaFotoPrintModel::isImageTooSmall(m_imageSize, formatSize()))
        showWarning(tr("La stampa non è ottimale. Le dimensioni dell'immagine originale sono "
                       "inferiori a quelle del formato sclelto, quindi l'immagine verrà "
                       "ridimensionata."),
                    GenericWarning);

    // Product id 0 means the paper and format pair is no longer offered; the default text says so.
    if (m_stampaLocal.id == 0)
        showWarning(QString(), StampaWarning);
    else
        hideWarning(StampaWarning);
}

void ArticoloStampaFotograficaFotoEditor::showWarning(const QString &text, WarningType type)
{
    // An empty text selects the default message for that warning's kind.
    m_activeWarnings = type;
    if (type == 0)
        return;
    ui->widgetWarning->show();
    // A product or file warning also disables the fit and adjust groups; a file warning disables
    // the print settings group as well.
    if (type & StampaWarning) {
        ui->labelCarta->setStyleSheet(QStringLiteral("#labelCarta { color: #760000; }"));
        ui->labelFormato->setStyleSheet(QStringLiteral("#labelFormato { color: #760000; }"));
        ui->widgetWarningStampaNotFound->show();
        ui->labelWarningStampaNotFound->setText(
            text.isEmpty() ? tr("Il formato e la carta scelti non sono più disponibili, si prega di "
                                "verificare le preferenze di stampa.")
                           : text);
        ui->groupBoxAdatta->setEnabled(false);
        ui->groupBoxRegola->setEnabled(false);
    }
    if (type & FileWarning) {
        ui->widgetWarningFileNotFound->show();
        ui->labelWarningFileNotFound->setText(
            text.isEmpty() ? tr("L'immagine non è presente sul computer in uso, probabilmente il file "
                                "è stato spostato o cancellato.")
                           : text);
        ui->groupBoxImpostazioniStampa->setEnabled(false);
        ui->groupBoxAdatta->setEnabled(false);
        ui->groupBoxRegola->setEnabled(false);
    }
    if (type & GenericWarning) {
        ui->widgetWarningGeneric->show();
        ui->labelWarningGeneric->setText(text.isEmpty() ? tr("Si è verificato un errore sconosciuto.") : text);
    }
}

// The fit and adjust groups are disabled by both product and file warnings, so hiding one of them
// enables those groups only when the other is gone too. The outer panel hides once no bit is left.
void ArticoloStampaFotograficaFotoEditor::hideWarning(int type)
{
    if (type & StampaWarning) {
        m_activeWarnings &= ~StampaWarning;
        ui->labelCarta->setStyleSheet(QString());
        ui->labelFormato->setStyleSheet(QString());
        ui->widgetWarningStampaNotFound->hide();
        if (!(m_activeWarnings & FileWarning)) {
            ui->groupBoxAdatta->setEnabled(true);
            ui->groupBoxRegola->setEnabled(true);
        }
    }
    if (type & FileWarning) {
        m_activeWarnings &= ~FileWarning;
        ui->widgetWarningFileNotFound->hide();
        ui->groupBoxImpostazioniStampa->setEnabled(true);
        if (!(m_activeWarnings & StampaWarning)) {
            ui->groupBoxAdatta->setEnabled(true);
            ui->groupBoxRegola->setEnabled(true);
        }
    }
    if (type & GenericWarning) {
        m_activeWarnings &= ~GenericWarning;
        ui->widgetWarningGeneric->hide();
    }
    if (m_activeWarnings == 0)
        ui->widgetWarning->hide();
}

void ArticoloStampaFotograficaFotoEditor::on_labelWarningFileNotFound_2_linkActivated(const QString &)
{
    const QFileInfo current(m_ordineRigaStampaLocal.FilePath);
    // The dialog opens on the current file when its folder still exists, otherwise in the home
    // folder.
    const QString start = !m_ordineRigaStampaLocal.FilePath.isEmpty() && current.absoluteDir().exists()
                              ? current.absoluteFilePath()
                              : QDir::homePath();
    const QString chosen = QFileDialog::getOpenFileName(
        this, QStringLiteral("Seleziona un file"), start,
        tr("Tutti i file (*.*);;Immagini (*.png *.xpm *.jpg *.jpeg *.bmp *.gif)"));
    // A cancelled dialog returns an empty path.
    if (chosen.isEmpty() || !QFileInfo::exists(chosen))
        return;
    // A file that is no readable image would leave the row pointing at nothing printable.
    if (!imageUtility::isValidImage(chosen)) {
        QMessageBox::warning(this, tr("Seleziona una nuova immagine"),
                             tr("Il file scelto non è un'immagine leggibile: %1")
                                 .arg(QDir::toNativeSeparators(chosen)),
                             QMessageBox::Ok);
        return;
    }

    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Lets pending events, such as the cursor change, be handled for up to 10 ms before the slow
    // read.
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    // Works on a copy, because setOrdineRigaStampaLocal replaces the whole row.
    OrdiniLocal::OrdineRigaStampaLocal riga = m_ordineRigaStampaLocal;
    const QFileInfo file(chosen);
    riga.FilePath = file.absoluteFilePath();
    riga.FileSize = file.size();
    // A crop chosen on the old image stands only where it lies inside the new one.
    const QRectF crop = riga.Transformation.CropRect;
    // Example: a crop of 0,0 3000x2000 and a new image of 2000x1500 do not fit together, so the
    // crop is cleared and a crop-type row gets a default crop on the redraw.
    if (crop.width() != 0 || crop.height() != 0) {
        const QSize size = imageUtility::getImageSize(riga.FilePath);
        if (!size.isValid() || !QRectF(QPointF(0, 0), QSizeF(size)).contains(crop))
            riga.Transformation.CropRect = QRectF(0, 0, 0, 0);
    }
    QString failure;
    try {
        setOrdineRigaStampaLocal(riga);
    } catch (const Korvex2Exception &e) {
        failure = messageOf(e);
    }
    // The cursor is restored before any message box, so the box never shows the wait cursor.
    QApplication::restoreOverrideCursor();
    if (!failure.isEmpty())
        QMessageBox::warning(this, tr("Modifica impostazioni di stampa"), failure, QMessageBox::Ok);
}

void ArticoloStampaFotograficaFotoEditor::on_pushButtonSave_clicked()
{
    // With any warning active the user must confirm; the default answer, No, keeps the dialog
    // open.
    if (m_activeWarnings != 0
        && QMessageBox::warning(this, tr("Salva"),
                                tr("Sono stati rilevati uno o più errori, continuare ugualmente?"),
                                QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
               != QMessageBox::Yes)
        return;

    QPixmap thumb;
    if (!m_loadedPixmap.isNull()) {
        // For a crop, the thumbnail is the crop area mapped from full-size pixels onto the reduced
        // pixmap; otherwise it is a copy of the preview as shown.
        if (m_ordineRigaStampaLocal.Transformation.Type == 2)
            thumb = m_loadedPixmap.copy(
                imageUtility::calculateCropRect(roundedCrop(), m_loadedPixmap.size(), m_imageSize));
        else
            thumb = ui->Foto->pixmap(Qt::ReturnByValue).copy();
    }
    m_ordineRigaStampaLocal.Qta = ui->qta->value();
    // Set before the close, so closeEvent accepts without asking.
    m_saved = true;
    emit dataChanged(m_ordineRigaStampaLocal, thumb);
    // The close is queued, so it happens after this slot returns.
    QTimer::singleShot(1, this, &ArticoloStampaFotograficaFotoEditor::closeSlot);
}

void ArticoloStampaFotograficaFotoEditor::closeEvent(QCloseEvent *e)
{
    if (m_saved) {
        e->accept();
        return;
    }
    // No closes without saving. Abort keeps the dialog open. Yes clicks Save, which closes the
    // dialog later on its own, so this close is ignored; if Save is then turned down over
    // warnings, the dialog stays open.
    const QMessageBox::StandardButton answer = QMessageBox::question(
        this, tr("Salva Immagine"), tr("Desideri salvare i cambiamenti apportati alla foto?"),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Abort, QMessageBox::Yes);
    if (answer == QMessageBox::No) {
        e->accept();
        return;
    }
    e->ignore();
    if (answer == QMessageBox::Yes)
        ui->pushButtonSave->click();
}

void ArticoloStampaFotograficaFotoEditor::reject()
{
    // Hidden, there is nothing to ask about: the dialog just ends.
    if (!isVisible()) {
        QDialog::reject();
        return;
    }
    // Escape goes through close, so unsaved changes are asked about.
    close();
}

void ArticoloStampaFotograficaFotoEditor::closeSlot()
{
    close();
}

void ArticoloStampaFotograficaFotoEditor::on_pushButtonClose_clicked()
{
    close();
}

void ArticoloStampaFotograficaFotoEditor::connectSignals()
{
    // UniqueConnection keeps a repeated call from connecting twice.
    connect(m_mouseFilter, &ArticoloStampaFotograficaFotoEditorMouseFilter::cropMoved, this,
            &ArticoloStampaFotograficaFotoEditor::on_mouseFilter_cropMoved, Qt::UniqueConnection);
}

// ---- Crop area and preview ---------------------------------------------------------------

QSize ArticoloStampaFotograficaFotoEditor::readingBox() const
{
    // The preview never outgrows the screen the editor opens on.
    QSize box(2048, 2048);
    // expandedTo takes the larger value of each side. Example: an available 1920x1040 at ratio 1.5
    // gives 2880x1560, so the box becomes 2880x2048. Without a screen the box stays 2048x2048.
    if (const QScreen *shown = screen())
        box = box.expandedTo(shown->availableSize() * shown->devicePixelRatio());
    return box;
}

QSize ArticoloStampaFotograficaFotoEditor::formatSize() const
{
    // Without a product these sides may be below 1, and the crop code then does nothing.
    return QSize(m_stampaLocal.formato.colonna3, m_stampaLocal.formato.colonna4);
}

QRect ArticoloStampaFotograficaFotoEditor::roundedCrop() const
{
    const QRectF &crop = m_ordineRigaStampaLocal.Transformation.CropRect;
    return QRect(rounded(crop.x()), rounded(crop.y()), rounded(crop.width()), rounded(crop.height()));
}

bool ArticoloStampaFotograficaFotoEditor::cropIsUnset() const
{
    const QRectF &crop = m_ordineRigaStampaLocal.Transformation.CropRect;
    // Only zero in both sides counts as unset; a rectangle with one zero side does not.
    return crop.width() == 0 && crop.height() == 0;
}

void ArticoloStampaFotograficaFotoEditor::refreshLoadedImage()
{
    OrdiniLocal::StampaLocalTransformation &transformation = m_ordineRigaStampaLocal.Transformation;
    // Any redraw with a picture or a product clears m_saved, so a later close asks again.
    if (!m_loadedPixmap.isNull() || m_stampaLocal.id >= 1) {
        m_saved = false;
        // A crop-type row with no crop gets a default one from calculateCropRect for the image and
        // the format turned to the image's orientation. An empty result leaves the crop unset. The
        // slider range is then set from the same turned format.
        if (transformation.Type == 2 && cropIsUnset() && !m_loadedPixmap.isNull()) {
            const QSize turned = turnedTo(formatSize(), m_imageSize);
            const QRect crop = imageUtility::calculateCropRect(m_imageSize, turned);
            transformation.CropRect = crop.isEmpty() ? QRectF(0, 0, 0, 0) : QRectF(crop);
            setSlideCropArea(turned, m_imageSize);
        }
        ui->Foto->setPixmap(getTransformedPixmap(m_loadedPixmap, formatSize(), transformation));
    } else {
        // With neither a picture nor a product, the preview shows the placeholder icon from the
        // resources.
        ui->Foto->setPixmap(QPixmap(QStringLiteral(":/Resource/256x256/photo.png")));
    }
    // The label gives the crop in full-size pixels, showing 0x0 px when the crop is unset.
    ui->labelCropAreaSize->setText(QStringLiteral("%1x%2 px")
                                       .arg(rounded(transformation.CropRect.width()))
                                       .arg(rounded(transformation.CropRect.height())));
}

QPixmap ArticoloStampaFotograficaFotoEditor::getTransformedPixmap(
    const QPixmap &pixmap, QSize formatSize, const OrdiniLocal::StampaLocalTransformation &transformation)
{
    if (pixmap.isNull())
        return QPixmap();
    // The preview box is 30 px smaller than the label on each axis, and the preview takes the
    // format's shape turned to the image's orientation.
    const QSize box(ui->Foto->width() - 30, ui->Foto->height() - 30);
    const QSize preview = imageUtility::calculateThumbSize(turnedTo(formatSize, m_imageSize), box);
    // The loaded pixmap reuses the image it was made from, which avoids converting it back.
    const QImage &source = pixmap.cacheKey() == m_loadedPixmap.cacheKey() && !m_loadedImage.isNull()
                               ? m_loadedImage
                               : pixmap.toImage();

    // Fit draws the picture into the preview size over white; a type that is neither fit nor crop
    // returns the picture unchanged.
    if (transformation.Type == 1)
        return QPixmap::fromImage(imageUtility::generateAdjustedThumb(source, preview, Qt::white, false));
    if (transformation.Type != 2)
        return pixmap;

    // The picture scaled to the box is kept while picture and box stay the same, so that a
    // drag step only shades it anew.
    if (m_boxImage.isNull() || m_boxImageFor != box || m_boxImageKey != pixmap.cacheKey()) {
        m_boxImage = source;
        // Scaled only when the size differs from the box. Fast scaling is enough, since the
        // picture is only a preview.
        if (pixmap.size() != box) {
            const QSize scaled = imageUtility::calculateThumbSize(pixmap.size(), box);
            m_boxImage = scaled.isEmpty() ? QImage()
                                          : source.scaled(scaled, Qt::IgnoreAspectRatio,
                                                          Qt::FastTransformation);
        }
        // The premultiplied ARGB32 format is the one QPainter draws on fastest, and the shading is
        // drawn on every step.
        if (!m_boxImage.isNull())
            m_boxImage = m_boxImage.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        m_boxImageFor = box;
        m_boxImageKey = pixmap.cacheKey();
    }
    if (m_boxImage.isNull())
        return QPixmap();

    QImage shaded = m_boxImage.copy();
    // The crop in full-size pixels is mapped onto the scaled picture and clipped to it.
    const QRect crop = imageUtility::calculateCropRect(roundedCrop(), shaded.size(), m_imageSize)
                           .intersected(shaded.rect());
    const QColor shade(0, 0, 0, 155);
    QPainter painter(&shaded);
    // An empty crop shades the whole picture at alpha 155 of 255.
    if (crop.isEmpty()) {
        painter.fillRect(shaded.rect(), shade);
    } else {
        // Above, below, left and right of the crop area.
        painter.fillRect(QRect(0, 0, shaded.width(), crop.top()), shade);
        // QRect::bottom() is top + height - 1, hence the +1. Example: a crop with top 10 and
        // height 50 has bottom 59, so the band below starts at 60.
        painter.fillRect(QRect(0, crop.bottom() + 1, shaded.width(), shaded.height() - crop.bottom() - 1), shade);
        painter.fillRect(QRect(0, crop.top(), crop.left(), crop.height()), shade);
        painter.fillRect(QRect(crop.right() + 1, crop.top(), shaded.width() - crop.right() - 1, crop.height()), shade);
    }
    painter.end();
    return QPixmap::fromImage(std::move(shaded));
}

// A slider value v makes the crop's binding side the format's side plus v, and the maximum is the
// image side minus the format side, so the maximum covers the whole binding side. Example: image
// 4000x3000 and format 1500x1000 bind on width, giving a maximum of 2500; a crop 3000 wide gives
// an offset of 1000 and a value of 1500.
void ArticoloStampaFotograficaFotoEditor::setSlideCropArea(QSize formatSize, QSize imageSize)
{
    if (formatSize.width() < 1 || formatSize.height() < 1 || imageSize.width() < 1
        || imageSize.height() < 1)
        return;
    const bool byWidth = widthLimits(imageSize, formatSize);
    const QRectF &crop = m_ordineRigaStampaLocal.Transformation.CropRect;
    const int maximum = byWidth ? imageSize.width() - formatSize.width()
                                : imageSize.height() - formatSize.height();
    const int offset = cropIsUnset() ? 0
                                     : int(byWidth ? imageSize.width() - crop.width()
                                                   : imageSize.height() - crop.height());
    ui->CropAreaSlider->setMinimum(0);
    // When the range is unchanged, the slider keeps its value and the crop is not resized.
    if (maximum == ui->CropAreaSlider->maximum())
        return;
    ui->CropAreaSlider->setMaximum(maximum);
    ui->CropAreaSlider->setValue(maximum - offset);
}

void ArticoloStampaFotograficaFotoEditor::on_CropAreaSlider_valueChanged(int value)
{
    resizeCropArea(value);
}

void ArticoloStampaFotograficaFotoEditor::resizeCropArea(int value)
{
    const QSize image = m_loadedPixmap.isNull() ? QSize() : m_imageSize;
    // An unset crop, no format or no picture does nothing, so the slider never creates a crop by
    // itself.
    if (cropIsUnset() || formatSize().width() < 1 || formatSize().height() < 1 || image.width() < 1
        || image.height() < 1)
        return;
    QRectF &crop = m_ordineRigaStampaLocal.Transformation.CropRect;
    // The format is turned to the crop's orientation, so the crop keeps its orientation while it
    // grows or shrinks.
    const QSize format = turnedTo(formatSize(), QSize(rounded(crop.width()), rounded(crop.height())));
    int width;
    int height;
    if (widthLimits(image, format)) {
        width = format.width() + value;
        // The other side follows the format's ratio and is truncated. Example: format 1500x1000
        // and value 1500 give 3000x2000.
        height = int(float(format.height()) * (float(width) / float(format.width())));
    } else {
        height = format.height() + value;
        width = int(float(format.width()) * (float(height) / float(format.height())));
    }
    double x = crop.x();
    double y = crop.y();
    // A grown crop that crosses the right or bottom edge is shifted back inside, and then held at
    // 0. Example: x 1500 and width 3000 in an image 4000 wide move x to 1000.
    if (x + width > image.width())
        x += int(image.width() - x - width);
    if (y + height > image.height())
        y += int(image.height() - y - height);
    crop = QRectF(qMax(x, 0.0), qMax(y, 0.0), width, height);
    refreshLoadedImage();
}

void ArticoloStampaFotograficaFotoEditor::on_mouseFilter_cropMoved(int dx, int dy)
{
    const QSize shown = ui->Foto->pixmap(Qt::ReturnByValue).size();
    if (m_ordineRigaStampaLocal.Transformation.Type != 2 || m_loadedPixmap.isNull()
        || shown.width() < 1 || shown.height() < 1 || cropIsUnset())
        return;
    QRect crop = roundedCrop();
    // Moves in preview pixels are scaled to full-size pixels and truncated. Example: 4000x3000
    // shown at 800x600 gives a factor of 5, so a 3 px drag moves the crop 15 px.
    const double fx = double(m_imageSize.width()) / double(shown.width());
    const double fy = double(m_imageSize.height()) / double(shown.height());
    crop.translate(int(dx * fx), int(dy * fy));
    // The moved crop is kept wholly inside the image.
    if (crop.x() < 0)
        crop.moveLeft(0);
    if (crop.y() < 0)
        crop.moveTop(0);
    if (crop.x() + crop.width() > m_imageSize.width())
        crop.moveLeft(m_imageSize.width() - crop.width());
    if (crop.y() + crop.height() > m_imageSize.height())
        crop.moveTop(m_imageSize.height() - crop.height());
    m_ordineRigaStampaLocal.Transformation.CropRect = QRectF(crop);
    refreshLoadedImage();
}

void ArticoloStampaFotograficaFotoEditor::on_pushButtonCropRotate_clicked()
{
    if (m_loadedPixmap.isNull() || formatSize().width() < 1 || formatSize().height() < 1)
        return;
    const QSize cropSize = roundedCrop().size();
    QSize format = formatSize();
    // The format ends with the orientation opposite to the crop's: it is transposed unless it
    // already differs from the crop, and always for a square crop. Example: format 15x10 and crop
    // 3000x2000 give 10x15, a portrait crop.
    if (!((isLandscape(format) && isPortrait(cropSize)) || (isPortrait(format) && isLandscape(cropSize))))
        format.transpose();
    // The new crop is the default one for the turned format, and the slider is then put at its
    // largest value.
    const QRect crop = imageUtility::calculateCropRect(m_imageSize, format);
    m_ordineRigaStampaLocal.Transformation.CropRect = crop.isEmpty() ? QRectF(0, 0, 0, 0) : QRectF(crop);
    setSlideCropArea(format, m_imageSize);
    ui->CropAreaSlider->setValue(ui->CropAreaSlider->maximum());
    refreshLoadedImage();
}

void ArticoloStampaFotograficaFotoEditor::on_toolButtonUndoCropSize_clicked()
{
    // Clearing the crop makes the redraw compute the default crop again for a crop-type row.
    m_ordineRigaStampaLocal.Transformation.CropRect = QRectF(0, 0, 0, 0);
    refreshLoadedImage();
    ui->CropAreaSlider->setValue(ui->CropAreaSlider->maximum());
}

void ArticoloStampaFotograficaFotoEditor::resizeEvent(QResizeEvent *event)
{
    // The preview box follows the label's size, so a resize rebuilds the cached scaled picture and
    // draws it again.
    refreshLoadedImage();
    QDialog::resizeEvent(event);
}
