/*
 * Shows one local order as a list card and turns its buttons into signals that carry the order's
 * Uuid, for the list's owner to act on. The constructor copies the order, then fills the icon,
 * title, description, price and any lost-answer or refused-send mark from that copy. The details
 * window gets its own copy of the order, and its four requests are relayed out through the card's
 * own signals. Every handler and the details window hold a Busy guard, so isBusy() stays true for
 * as long as any of them is on the stack.
 */
#include "ordineuploaditemwidget.h"

#include "ui_ordineuploaditemwidget.h"

#include <QFontMetrics>
#include <QLayout>
#include <QPixmap>

#include "korvexglobals.h"
#include "ordinelocaldetails.h"
#include "ordineupload.h"
#include "windowlife.h"

// Counts nested handlers on the card: it raises m_busy when made and lowers it when it goes out of
// scope. A request relayed from the details window runs inside showDetails' guard, so it lifts the
// count to 2.
class OrdineUploadItemWidget::Busy
{
public:
    explicit Busy(OrdineUploadItemWidget *card) : m_card(card) { ++m_card->m_busy; }
    ~Busy() { --m_card->m_busy; }
    Q_DISABLE_COPY(Busy)

private:
    OrdineUploadItemWidget *m_card;
};

OrdineUploadItemWidget::OrdineUploadItemWidget(OrdiniLocal::OrdineLocal &ordine, QWidget *parent)
    : QWidget(parent), ui(new Ui::OrdineUploadItemWidget)
{
    ui->setupUi(this);
    if (!KorvexGlobals::utente)
        ui->toolButtonUpload->setEnabled(false);
    // Must come before setIcon and showDescription, which read the member rather than the
    // argument.
    this->ordine = ordine;
    setIcon();

    ui->labelText->setText(title(ordine));
    showDescription();

    // Rounded to float, then widened back to double for the formatting: two decimals with the
    // locale's separators, then the euro sign.
    const float price = static_cast<float>(OrdiniLocal().ordineTotalPrice(ordine));
    ui->labelPrice->setText(QStringLiteral("%L1%2").arg(double(price), 0, 'f', 2).arg(QChar(0x20AC)));

    ui->toolButtonUpload->setVisible(!ordine.Attivo);
    ui->toolButtonEdit->setVisible(!ordine.Attivo);
    ui->toolButtonAnnulla->setVisible(ordine.Attivo);
    // An order whose answer was lost, or refused, says so, and where its way out is.
    ui->labelMark->hide();
    const QString mark = markText(ordine);
    if (!mark.isEmpty()) {
        ui->labelMark->setText(mark);
        ui->labelMark->show();
        ui->toolButtonUpload->setToolTip(tr("Invia: il programma lo cerca prima al laboratorio, oppure invialo di nuovo"));
        // Under the rest of the card, which grows by its lines.
        const QMargins margins = layout()->contentsMargins();
        // The label's height at the card's inner width. For example, a 400 px card with 9 px side
        // margins gives 382 px, and if the text needs 48 px there, the card grows by 48 plus one
        // layout spacing.
        const int lines = ui->labelMark->heightForWidth(width() - margins.left() - margins.right());
        resize(width(), height() + lines + layout()->spacing());
    }
}

void OrdineUploadItemWidget::showDescription()
{
    QString description;
    // The end customer is cut to 165 pixels of the card's font, and only when there is one. The
    // file count always follows on its own line.
    if (!ordine.ClienteFinale.isEmpty()) {
        description = tr("Cliente finale: ")
                      + QFontMetrics(font()).elidedText(ordine.ClienteFinale, Qt::ElideRight, 165)
                      + QStringLiteral("\r\n");
    }
    description += tr("File da inviare: %1").arg(getOrdineNumFiles());
    ui->labelDescription->setText(description);
}

QString OrdineUploadItemWidget::title(const OrdiniLocal::OrdineLocal &ordine)
{
    return tr("Ordine del %1").arg(ordine.Data.toString(QStringLiteral("dd/MM/yyyy - hh:mm:ss")));
}

QString OrdineUploadItemWidget::orderName(const OrdiniLocal::OrdineLocal &ordine)
{
    const QString name = title(ordine);
    if (ordine.ClienteFinale.isEmpty())
        return name;
    return name + tr(", cliente finale: %1").arg(ordine.ClienteFinale);
}

QSize OrdineUploadItemWidget::rowSizeHint() const
{
    // Trims 70 px from the width, and the bottom margin from the height, so a card grown by its
    // mark also gets a taller row.
    return QSize(width() - 70, height() - layout()->contentsMargins().bottom());
}

QString OrdineUploadItemWidget::markText(const OrdiniLocal::OrdineLocal &ordine)
{
    const QString when = ordine.InserimentoIniziato.toString(QStringLiteral("dd/MM/yyyy - hh:mm"));
    switch (OrdineUpload::markToTell(ordine)) {
    // No mark: the function falls out of the switch and returns the empty string, which leaves the
    // label hidden.
    case OrdineUpload::MarkTold::None:
        break;
    case OrdineUpload::MarkTold::AnswerLost:
        return ordine.Attivo
            ? tr("Il laboratorio potrebbe averlo già (risposta persa il %1): controlla in \"Inviati\". Se non "
                 "parte, annulla l'invio: in \"Da Inviare\" potrai scegliere di inviarlo di nuovo.")
                  .arg(when)
            : tr("Il laboratorio potrebbe averlo già (risposta persa il %1): controlla in \"Inviati\" prima di "
                 "inviarlo. \"Invia\" ti fa scegliere se inviarlo di nuovo.")
                  .arg(when);
    case OrdineUpload::MarkTold::Refused:
        // A laboratory may store an order and answer with an error: the program looks first.
        return ordine.Attivo
            ? tr("Il laboratorio ha risposto con un errore all'invio del %1, ma potrebbe averlo registrato: prima di "
                 "inviarlo di nuovo il programma lo cerca fra i tuoi ordini. Se non parte, annulla l'invio: in "
                 "\"Da Inviare\" potrai scegliere di inviarlo di nuovo.")
                  .arg(when)
            : tr("Il laboratorio ha risposto con un errore all'invio del %1, ma potrebbe averlo registrato: "
                 "controlla in \"Inviati\". \"Invia\" lo cerca prima fra i tuoi ordini, o ti fa scegliere di "
                 "inviarlo di nuovo.")
                  .arg(when);
    }
    return QString();
}

OrdineUploadItemWidget::~OrdineUploadItemWidget() = default;

OrdiniLocal::OrdineLocal OrdineUploadItemWidget::Ordine() const
{
    return ordine;
}

int OrdineUploadItemWidget::getOrdineNumFiles()
{
    // Both kinds of row count. For example, 3 file rows and 2 print rows give 5.
    return ordine.righeFile.size() + ordine.righeStampa.size();
}

// File rows alone give the file icon, print rows alone the photo icon, and both give the generic
// one. An order with neither keeps whatever pixmap the form set.
void OrdineUploadItemWidget::setIcon()
{
    QString picture;
    bool hasFiles = false;
    if (!ordine.righeFile.isEmpty()) {
        picture = QStringLiteral(":/Resource/256x256/file.png");
        hasFiles = true;
    }
    if (!ordine.righeStampa.isEmpty())
        picture = hasFiles ? QStringLiteral(":/Resource/256x256/GenericOrder.png")
                           : QStringLiteral(":/Resource/256x256/photo.png");
    if (!picture.isEmpty())
        ui->label->setPixmap(QPixmap(picture));
}

void OrdineUploadItemWidget::showDetails()
{
    // Held across exec(), so the owner cannot destroy the card while the dialog's loop runs and
    // its requests come back through it.
    Busy busy(this);
    // The dialog works on a copy, so nothing it does reaches the order the card shows.
    OrdiniLocal::OrdineLocal copy = ordine;
    auto *details = new OrdineLocalDetails(copy, this);
    WindowLife::deleteOnClose(details);
    details->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    connect(details, &OrdineLocalDetails::annullaRequest, this, &OrdineUploadItemWidget::onStopOrderRequest);
    connect(details, &OrdineLocalDetails::uploadRequest, this, &OrdineUploadItemWidget::onUploadOrderRequest);
    connect(details, &OrdineLocalDetails::editRequest, this, &OrdineUploadItemWidget::onEditOrderRequest);
    connect(details, &OrdineLocalDetails::removeRequest, this, &OrdineUploadItemWidget::onRemoveOrderRequest);
    details->exec();
}

void OrdineUploadItemWidget::on_toolButtonDetails_clicked()
{
    showDetails();
}

void OrdineUploadItemWidget::on_toolButtonRemove_clicked()
{
    Busy busy(this);
    const QString uuid = ordine.Uuid;
    emit removeOrderRequest(uuid);
}

void OrdineUploadItemWidget::on_toolButtonAnnulla_clicked()
{
    Busy busy(this);
    const QString uuid = ordine.Uuid;
    emit stopOrderRequest(uuid);
}

void OrdineUploadItemWidget::on_toolButtonUpload_clicked()
{
    Busy busy(this);
    const QString uuid = ordine.Uuid;
    emit uploadOrderRequest(uuid);
}

void OrdineUploadItemWidget::on_toolButtonEdit_clicked()
{
    Busy busy(this);
    const QString uuid = ordine.Uuid;
    emit editOrderRequest(uuid);
}

// Re-emitted under its own guard while showDetails' guard is also held.
void OrdineUploadItemWidget::onStopOrderRequest(QString uuid)
{
    Busy busy(this);
    emit stopOrderRequest(uuid);
}

void OrdineUploadItemWidget::onUploadOrderRequest(QString uuid)
{
    Busy busy(this);
    emit uploadOrderRequest(uuid);
}

void OrdineUploadItemWidget::onEditOrderRequest(QString uuid)
{
    Busy busy(this);
    emit editOrderRequest(uuid);
}

void OrdineUploadItemWidget::onRemoveOrderRequest(QString uuid)
{
    Busy busy(this);
    emit removeOrderRequest(uuid);
}
