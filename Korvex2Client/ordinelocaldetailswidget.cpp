/*
 * Shows one local order, kept as a copy: end-customer and notes editors, a description label, the
 * rows table with shipping and total, and a modal details dialog per row. Both constructors build
 * the table through initUi. updateUi fills every widget from the copy and runs from the order
 * constructor, setOrdine and setRowsTold. The viewport filter records the last mouse event so that
 * a double click with a non-left button opens nothing. setReadOnly switches both editors and their
 * grey background together.
 */
#include "ordinelocaldetailswidget.h"

#include "ui_ordinelocaldetailswidget.h"

#include <QFocusEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLocale>
#include <QMouseEvent>

#include "righeordinefilelocaldetails.h"
#include "righeordinelocaltablemodel.h"
#include "righeordinestampalocaldetails.h"

namespace {

const QString clienteFinaleReadOnlyRule = QStringLiteral("\n\n#clienteFinale { background-color: rgb(246,246,246); }");
const QString noteReadOnlyRule = QStringLiteral("\n\n#note { background-color: rgb(246,246,246); }");

QString euro(double amount)
{
    return QStringLiteral("%L1%2").arg(amount, 0, 'f', 2).arg(QChar(0x20AC));
}

} // namespace

OrdineLocalDetailsWidget::OrdineLocalDetailsWidget(OrdiniLocal::OrdineLocal &ordine, QWidget *parent)
    : QWidget(parent), ui(new Ui::OrdineLocalDetailsWidget)
{
    ui->setupUi(this);
    initUi();
    // The copy is taken after initUi because updateUi fills the model that initUi creates.
    this->ordine = ordine;
    updateUi();
    // The editors start writable; a caller such as the details window sets read-only afterwards.
    setReadOnly(false);
}

OrdineLocalDetailsWidget::OrdineLocalDetailsWidget(QWidget *parent)
    : QWidget(parent), ui(new Ui::OrdineLocalDetailsWidget)
{
    ui->setupUi(this);
    initUi();
    setReadOnly(false);
}

OrdineLocalDetailsWidget::~OrdineLocalDetailsWidget()
{
    // ui is destroyed before the child widgets are. Removing the filter first keeps events sent
    // during their teardown away from eventFilter, which reads ui.
    ui->tableViewRighe->viewport()->removeEventFilter(this);
    // The header goes with the table it belongs to; the model, which the table shows, after
    // the table let it go.
    ui->tableViewRighe->setModel(nullptr);
    delete model;
}

void OrdineLocalDetailsWidget::initUi()
{
    model = new RigheOrdineLocalTableModel(this);
    ui->tableViewRighe->setModel(model);
    ui->tableViewRighe->addAction(ui->actionDettagli);
    ui->tableViewRighe->viewport()->installEventFilter(this);
    header = new QHeaderView(Qt::Horizontal, ui->tableViewRighe);
    ui->tableViewRighe->setHorizontalHeader(header);
    // The titles and short values stay whole; the description takes the rest.
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(2, QHeaderView::Stretch);
    header->setCascadingSectionResizes(true);
}

void OrdineLocalDetailsWidget::setOrdine(OrdiniLocal::OrdineLocal &ordine)
{
    this->ordine = ordine;
    updateUi();
}

void OrdineLocalDetailsWidget::updateUi()
{
    ui->clienteFinale->setText(ordine.ClienteFinale);
    ui->note->setPlainText(ordine.Note);

    // Every row, file or print, sent already or not: the count the order's card shows.
    const int files = ordine.righeFile.size() + ordine.righeStampa.size();
    QString rows;
    switch (m_rowsTold) {
    case RowsTold::ToSend:
        rows = tr("%1 file da inviare").arg(files);
        break;
    case RowsTold::Sent:
        // Only the Sent wording has a singular form; ToSend and Counted say "1 file" through the
        // plural text.
        rows = files == 1 ? tr("1 file inviato") : tr("%1 file inviati").arg(files);
        break;
    case RowsTold::Counted:
        rows = tr("%1 file").arg(files);
        break;
    }
    // The day and month name come from the default locale, and the time from QDateTime's own
    // formatting.
    QString description = tr("Ordine del %1 alle %2")
                              .arg(QLocale().toString(ordine.Data, QStringLiteral("d MMMM yyyy")),
                                   ordine.Data.toString(QStringLiteral("hh:mm")))
        + QStringLiteral("\r\n") + rows;
    if (!ordine.ClienteFinale.isEmpty()) {
        // The name is cut at 200 pixels in the widget's font with a trailing ellipsis, so a long
        // end customer keeps the label narrow.
        const QString elided = QFontMetrics(font()).elidedText(ordine.ClienteFinale, Qt::ElideRight, 200);
        description += QStringLiteral("\r\n") + tr("Cliente Finale: ") + elided;
    }
    ui->labelTopDescriptionRiepilogo->setText(description);

    // An order with both kinds lists its file rows; one without rows lists nothing.
    switch (OrdiniLocal().ordineType(ordine)) {
    case 1:
        model->SetVector(ordine.righeFile);
        break;
    case 2:
        model->SetVector(ordine.righeStampa);
        break;
    default:
        model->SetVector(QList<OrdiniLocal::OrdineRigaStampaLocal>());
        break;
    }

    // Shipping is added only when the rows cost something. Rows of 10.00 with shipping 5.00 show
    // 15,00 and 5,00; rows of 0 show 0,00 for both, shipping included.
    double totale = model->totale();
    if (totale > 0)
        totale += ordine.Spedizione;
    ui->labelTotale->setText(euro(totale));
    ui->labelTotale2->setText(euro(totale));
    ui->labelSpedizione->setText(euro(totale > 0 ? ordine.Spedizione : totale));
}

void OrdineLocalDetailsWidget::setRowsTold(RowsTold told)
{
    // An unchanged wording skips the refresh.
    if (m_rowsTold == told)
        return;
    m_rowsTold = told;
    updateUi();
}

void OrdineLocalDetailsWidget::setReadOnly(bool readOnly)
{
    QString clienteSheet = ui->clienteFinale->styleSheet();
    clienteSheet.remove(clienteFinaleReadOnlyRule, Qt::CaseSensitive);
    QString noteSheet = ui->note->styleSheet();
    noteSheet.remove(noteReadOnlyRule, Qt::CaseSensitive);
    if (readOnly) {
        clienteSheet += clienteFinaleReadOnlyRule;
        noteSheet += noteReadOnlyRule;
    }
    ui->clienteFinale->setStyleSheet(clienteSheet);
    ui->note->setStyleSheet(noteSheet);
    ui->clienteFinale->setReadOnly(readOnly);
    ui->note->setReadOnly(readOnly);
}

QString OrdineLocalDetailsWidget::clienteFinale() const
{
    return ui->clienteFinale->text();
}

QString OrdineLocalDetailsWidget::note() const
{
    return ui->note->toPlainText();
}

void OrdineLocalDetailsWidget::on_tableViewRighe_doubleClicked(const QModelIndex &index)
{
    // The record is copied and then cleared, so the next call, for example from the action, is not
    // judged by this event.
    const ViewportEvent last = lastViewportEvent;
    if (last.type == QEvent::MouseButtonDblClick && last.button != Qt::LeftButton)
        return;
    lastViewportEvent = ViewportEvent();
    // The action calls this with the current index, which is invalid when no row is current.
    if (!index.isValid() || index.row() < 0)
        return;

    const QString label = model->data(model->index(index.row(), 1)).toString();
    const int row = index.row();
    switch (model->tipoRiga(label)) {
    case 2:
        // The model row is used as the index into the list shown, and is checked against that
        // list's size before it is read.
        if (row < ordine.righeStampa.size()) {
            // The dialog gets a copy; this widget's order is left as it was.
            OrdiniLocal::OrdineRigaStampaLocal riga = ordine.righeStampa.at(row);
            auto *details = new RigheOrdineStampaLocalDetails(riga, this);
            details->exec();
            delete details;
        }
        break;
    case 1:
        if (row < ordine.righeFile.size()) {
            OrdiniLocal::OrdineRigaFileLocal riga = ordine.righeFile.at(row);
            auto *details = new RigheOrdineFileLocalDetails(riga, this);
            details->exec();
            delete details;
        }
        break;
    default:
        break;
    }
}

void OrdineLocalDetailsWidget::on_actionDettagli_triggered()
{
    on_tableViewRighe_doubleClicked(ui->tableViewRighe->currentIndex());
}

bool OrdineLocalDetailsWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->tableViewRighe->viewport()) {
        lastViewportEvent.type = event->type();
        lastViewportEvent.button = Qt::NoButton;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
            // Only mouse events carry a button; every other event leaves NoButton recorded.
            lastViewportEvent.button = static_cast<QMouseEvent *>(event)->button();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void OrdineLocalDetailsWidget::focusInEvent(QFocusEvent *event)
{
    // Tab and Backtab focus passes straight to the end-customer editor.
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason)
        ui->clienteFinale->setFocus(Qt::TabFocusReason);
    QWidget::focusInEvent(event);
}
