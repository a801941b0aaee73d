#include "heldfilessection.h"
#include "ui_heldfilessection.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMessageBox>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <QThread>

#include <algorithm>
#include <atomic>

#include "gestioneordini.h"
#include "korvexglobals.h"
#include "laboratorycheck.h"
#include "ordersfolder.h"
#include "ordinefile.h"
#include "ordineupload.h"
#include "ordineuploaditemwidget.h"
#include "question.h"
#include "sentorders.h"
#include "utente.h"
#include "windowlife.h"

// One question to the laboratory about a held file: the thread that asks, the stop it looks at
// while it waits for the service (shared with it), and the answer, read once it has ended.
struct HeldFilesSection::CheckRun
{
    std::atomic<bool> stop{false};
    LaboratoryCheck::Result result;
    QString path;
    QThread *thread = nullptr;
};

// A decision on a held file, from its start to its end: meanwhile the buttons take nothing.
// At its end the clicks made while the program was busy (with the question, the file, the
// reading of the list) reach the buttons while they still take nothing, and go nowhere: a
// click meant for a file is never taken for another, nor for the same file once decided.
class HeldFilesSection::Decision
{
public:
    explicit Decision(HeldFilesSection *section)
        : m_hold(section)
        , m_section(section)
    {
        section->m_deciding = true;
        section->updateDecisions();
    }
    ~Decision()
    {
        if (!m_section)
            return;
        QCoreApplication::processEvents();
        if (!m_section)
            return;
        m_section->m_deciding = false;
        m_section->updateDecisions();
    }
    Decision(const Decision &) = delete;
    Decision &operator=(const Decision &) = delete;

private:
    // The window goes, if closed meanwhile, only once the decision is over.
    const WindowLife::Hold m_hold;
    QPointer<HeldFilesSection> m_section;
};

HeldFilesSection::HeldFilesSection(QWidget *parent)
    : QFrame(parent)
    , ui(std::make_unique<Ui::HeldFilesSection>())
{
    ui->setupUi(this);
    ui->listWidgetHeld->setUniformItemSizes(true);
    ui->progressBarHeldCheck->hide();
    ui->labelHeldResult->hide();
    // The details' lines are counted at the width of their pane.
    ui->scrollAreaHeldDetails->installEventFilter(this);
    connect(ui->listWidgetHeld, &QListWidget::currentRowChanged, this, &HeldFilesSection::onSelectionChanged);
    connect(ui->pushButtonHeldCheck, &QPushButton::clicked, this, &HeldFilesSection::checkHeld);
    connect(ui->pushButtonHeldSend, &QPushButton::clicked, this, &HeldFilesSection::sendHeld);
    connect(ui->pushButtonHeldRemove, &QPushButton::clicked, this, &HeldFilesSection::removeHeld);
}

HeldFilesSection::~HeldFilesSection()
{
    if (!m_check)
        return;
    // Whoever held the section waited for it as long as it could: one still asking ends alone.
    m_check->stop = true;
    if (m_check->thread->isFinished())
        delete m_check->thread;
    else
        connect(m_check->thread, &QThread::finished, m_check->thread, &QObject::deleteLater);
}

void HeldFilesSection::setTabOrderBetween(QWidget *before, QWidget *after)
{
    QWidget *road[] = {before, ui->listWidgetHeld, ui->pushButtonHeldCheck, ui->pushButtonHeldSend,
                       ui->pushButtonHeldRemove, after};
    for (size_t i = 0; i + 1 < std::size(road); ++i)
        QWidget::setTabOrder(road[i], road[i + 1]);
}

QThread *HeldFilesSection::stopCheck()
{
    if (!m_check)
        return nullptr;
    m_check->stop = true;
    return m_check->thread;
}

// ---------------------------------------------------------------------------------------
// The list and the details

void HeldFilesSection::setFiles(QList<HeldFile> files)
{
    // By their orders' dates, the oldest first, as the customer finds them on "Inviati".
    std::stable_sort(files.begin(), files.end(), [](const HeldFile &a, const HeldFile &b) {
        return OrdersFolder::heldBefore(a.ordine.Data, a.path, b.ordine.Data, b.path);
    });
    m_files = files;
    showFiles();
}

void HeldFilesSection::showFiles()
{
    const QString selected = current() ? current()->path : QString();
    QListWidget *list = ui->listWidgetHeld;
    const QSignalBlocker blocker(list);
    list->clear();
    // One line a file, as the customer finds its order on "Inviati": its date to the minute, then
    // what tells it from a line that would read alike (the date's seconds for orders of one
    // minute, "(copia 2)" for files of one order, in the list's order), then its end customer,
    // of which a line too long for the list loses the end. Everything else is told of the one
    // selected, under the list; the file's name there and where the pointer rests.
    const QString minutes = QStringLiteral("dd/MM/yyyy - hh:mm");
    QHash<QString, int> files; // of each order
    for (const HeldFile &held : qAsConst(m_files))
        ++files[held.ordine.Uuid];
    QHash<QString, int> copies;
    int currentRow = 0;
    for (int i = 0; i < m_files.size(); ++i) {
        const HeldFile &held = m_files.at(i);
        bool seconds = false;
        for (const HeldFile &other : qAsConst(m_files)) {
            seconds = seconds
                || (other.ordine.ClienteFinale == held.ordine.ClienteFinale && other.ordine.Data != held.ordine.Data
                    && other.ordine.Data.toString(minutes) == held.ordine.Data.toString(minutes));
        }
        QString line = held.ordine.Data.toString(seconds ? QStringLiteral("dd/MM/yyyy - hh:mm:ss") : minutes);
        if (files.value(held.ordine.Uuid) > 1)
            line += QLatin1Char(' ') + tr("(copia %1)").arg(++copies[held.ordine.Uuid]);
        line += QStringLiteral(", ")
            + (held.ordine.ClienteFinale.isEmpty() ? tr("senza cliente finale") : held.ordine.ClienteFinale);
        auto *item = new QListWidgetItem(line, list);
        item->setData(Qt::UserRole, held.path);
        item->setToolTip(line + QLatin1Char('\n') + QDir::toNativeSeparators(held.path));
        if (held.path == selected)
            currentRow = i;
    }
    setVisible(!m_files.isEmpty());
    // One line: why each is held is told under the list, for the one selected.
    ui->labelHeldTitle->setText(m_files.size() == 1
                                    ? tr("<b>Ordini trattenuti</b> (1): non parte finché non decidi tu.")
                                    : tr("<b>Ordini trattenuti</b> (%1): non partono finché non decidi tu.")
                                          .arg(m_files.size()));
    if (!m_files.isEmpty())
        list->setCurrentRow(currentRow);
    onSelectionChanged();
}

const HeldFilesSection::HeldFile *HeldFilesSection::current() const
{
    const QListWidgetItem *item = ui->listWidgetHeld->currentItem();
    if (!item)
        return nullptr;
    const QString path = item->data(Qt::UserRole).toString();
    for (const HeldFile &held : m_files) {
        if (held.path == path)
            return &held;
    }
    return nullptr;
}

void HeldFilesSection::onSelectionChanged()
{
    updateDecisions();
    showDetails();
    // Read from the top, whatever was scrolled of the file before.
    ui->scrollAreaHeldDetails->verticalScrollBar()->setValue(0);
}

void HeldFilesSection::updateDecisions()
{
    const HeldFile *held = current();
    const bool free = held && !m_deciding && !m_check;
    const bool askable = held && LaboratoryCheck::canAsk(held->ordine);
    ui->pushButtonHeldCheck->setEnabled(free && askable && KorvexGlobals::utente);
    ui->pushButtonHeldCheck->setToolTip(
        !held || askable ? tr("Chiedi al laboratorio se ha già l'ordine selezionato")
                         : tr("Il file non porta nulla che si possa chiedere al laboratorio: confrontalo con gli "
                              "ordini della pagina \"Inviati\""));
    ui->pushButtonHeldSend->setEnabled(free && KorvexGlobals::utente);
    ui->pushButtonHeldRemove->setEnabled(free);
    ui->progressBarHeldCheck->setVisible(m_check != nullptr);
}

void HeldFilesSection::showDetails()
{
    const HeldFile *held = current();
    QString result;
    if (m_check)
        result = tr("Verifica di %1 in corso con il laboratorio...").arg(QFileInfo(m_check->path).fileName());
    else if (held)
        result = m_results.value(held->path);
    // The laboratory's answer, or the wait for it, first; then the order, as the line names it,
    // and the file.
    const QString reason = held ? held->reason + QLatin1Char('\n') + tr("File: %1").arg(QFileInfo(held->path).fileName())
                                : QString();
    for (const auto &label : {std::make_pair(ui->labelHeldResult, result), std::make_pair(ui->labelHeldReason, reason)}) {
        if (label.first->text() != label.second)
            label.first->setText(label.second);
        label.first->setVisible(!label.second.isEmpty());
    }
    // A turn of the wheel moves the text by whole lines.
    ui->scrollAreaHeldDetails->verticalScrollBar()->setSingleStep(ui->labelHeldReason->fontMetrics().lineSpacing());
    measureDetails();
    fitContents();
    emit roomChanged();
}

void HeldFilesSection::measureDetails()
{
    // The labels' lines at the width they have in the pane, without its scroll bar and beside
    // it. (A label's height for a width is never less than its least height: that goes first.)
    QScrollArea *scroll = ui->scrollAreaHeldDetails;
    const QMargins margins = ui->verticalLayoutHeldDetails->contentsMargins();
    const int alone = std::max(scroll->width() - 2 * scroll->frameWidth() - margins.left() - margins.right(), 1);
    const int besideBar = std::max(
        alone - scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll->verticalScrollBar()), 1);
    const auto measure = [&](QLabel *label, int *heights) {
        label->setMinimumHeight(0);
        heights[0] = label->isHidden() ? 0 : label->heightForWidth(alone);
        heights[1] = label->isHidden() ? 0 : label->heightForWidth(besideBar);
    };
    measure(ui->labelHeldResult, m_resultLines);
    measure(ui->labelHeldReason, m_reasonLines);
}

int HeldFilesSection::detailsPane(bool besideBar) const
{
    const int result = m_resultLines[besideBar ? 1 : 0];
    const int reason = m_reasonLines[besideBar ? 1 : 0];
    const QMargins margins = ui->verticalLayoutHeldDetails->contentsMargins();
    return 2 * ui->scrollAreaHeldDetails->frameWidth() + margins.top() + margins.bottom() + result + reason
        + (result > 0 && reason > 0 ? ui->verticalLayoutHeldDetails->spacing() : 0);
}

// ---------------------------------------------------------------------------------------
// Room

HeldFilesSection::Measures HeldFilesSection::measures() const
{
    Measures m;
    QListWidget *list = ui->listWidgetHeld;
    m.row = std::max(list->sizeHintForRow(0), list->fontMetrics().height());
    m.listFrame = 2 * list->frameWidth();
    // At least as tall as the decisions beside it and three rows, in whole rows.
    const int buttons = ui->verticalLayoutHeldButtons->sizeHint().height();
    const int leastRows = std::max(3, (buttons - m.listFrame + m.row - 1) / m.row);
    m.listLeast = m.listFrame + leastRows * m.row;
    m.listNeed = m.listFrame + std::max(leastRows, list->count()) * m.row;

    // Whole, the details need no scroll bar; at their least they scroll, three lines in sight.
    QScrollArea *scroll = ui->scrollAreaHeldDetails;
    const QMargins margins = ui->verticalLayoutHeldDetails->contentsMargins();
    m.detailsNeed = detailsPane(false);
    m.detailsLeast = std::min(m.detailsNeed, 2 * scroll->frameWidth() + margins.top() + margins.bottom()
                                                 + 3 * ui->labelHeldReason->fontMetrics().lineSpacing());

    const QMargins outer = ui->verticalLayoutHeld->contentsMargins();
    m.fixed = 2 * frameWidth() + outer.top() + outer.bottom() + 2 * ui->verticalLayoutHeld->spacing()
        + ui->horizontalLayoutHeldTitle->sizeHint().height();
    return m;
}

int HeldFilesSection::leastHeight() const
{
    const Measures m = measures();
    return m.fixed + m.listLeast + m.detailsLeast;
}

int HeldFilesSection::neededHeight() const
{
    const Measures m = measures();
    return m.fixed + m.listNeed + m.detailsNeed;
}

void HeldFilesSection::giveRoom(int height)
{
    if (m_room == height)
        return;
    m_room = height;
    setMaximumHeight(height);
    updateGeometry();
}

QSize HeldFilesSection::sizeHint() const
{
    return QSize(QFrame::sizeHint().width(), m_room > 0 ? m_room : neededHeight());
}

int HeldFilesSection::wholeDetailsHeight(int most) const
{
    // Where each line of the labels shown ends in the pane; the pane ends at one of them.
    QScrollArea *scroll = ui->scrollAreaHeldDetails;
    const int frame = 2 * scroll->frameWidth();
    int top = frame + ui->verticalLayoutHeldDetails->contentsMargins().top();
    int best = 0;
    for (QLabel *label : {ui->labelHeldResult, ui->labelHeldReason}) {
        const int height = label->minimumHeight();
        if (label->isHidden() || height <= 0)
            continue;
        const int lineSpacing = label->fontMetrics().lineSpacing();
        const int lines = std::max(1, (height + lineSpacing / 2) / lineSpacing);
        for (int line = 1; line <= lines; ++line) {
            const int end = top + height * line / lines;
            if (end <= most || best == 0)
                best = end;
        }
        top += height + ui->verticalLayoutHeldDetails->spacing();
    }
    return std::max(best, frame);
}

void HeldFilesSection::fitContents()
{
    const Measures m = measures();
    const int room = height() - m.fixed;
    // The details first, whole where they fit, else in whole lines beside their scroll bar; the
    // list the rest, in whole rows; what is left over stays blank below them.
    int details = std::clamp(room - m.listLeast, m.detailsLeast, m.detailsNeed);
    const bool whole = details >= m.detailsNeed;
    ui->labelHeldResult->setMinimumHeight(m_resultLines[whole ? 0 : 1]);
    ui->labelHeldReason->setMinimumHeight(m_reasonLines[whole ? 0 : 1]);
    if (!whole)
        details = wholeDetailsHeight(details);
    const int rows = std::max(0, std::min(m.listNeed, room - details) - m.listFrame) / m.row;
    const int list = std::max(m.listLeast, m.listFrame + rows * m.row);
    ui->listWidgetHeld->setFixedHeight(list);
    ui->scrollAreaHeldDetails->setFixedHeight(details);
    // What its holder cannot take from it, whatever the list and the details take now.
    setMinimumHeight(m.fixed + m.listLeast + m.detailsLeast);
}

void HeldFilesSection::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    fitContents();
}

bool HeldFilesSection::eventFilter(QObject *watched, QEvent *event)
{
    // Another width of the details: their lines counted again, and what the section needs.
    if (watched == ui->scrollAreaHeldDetails && event->type() == QEvent::Resize
        && static_cast<QResizeEvent *>(event)->oldSize().width() != static_cast<QResizeEvent *>(event)->size().width())
        showDetails();
    return QFrame::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------
// Decisions

namespace {

bool present(const QString &path)
{
    const QFileInfo file(path);
    return file.exists() || file.isSymLink();
}

} // namespace

bool HeldFilesSection::decidable() const
{
    return current() && !m_deciding && !m_check;
}

QString HeldFilesSection::whereNow(const HeldFile &held) const
{
    const QString uuid = held.ordine.Uuid;
    if (uuid.isEmpty())
        return QString();
    const QString own = OrdineFile::path(QFileInfo(held.path).absolutePath(), uuid);
    OrdiniLocal store;
    OrdiniLocal::OrdineLocal ordine;
    if (OrdineFile::read(own, store, ordine) && ordine.Uuid == uuid)
        return ordine.Attivo
            ? tr("il suo ordine è in coda di invio, come %1 (pagina \"In coda\")").arg(QFileInfo(own).fileName())
            : tr("il suo ordine è fra gli ordini salvati di questa pagina, come %1").arg(QFileInfo(own).fileName());
    SentOrders::Entry entry;
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    if (queue ? queue->wasSent(uuid, &entry) : SentOrders::find(uuid, &entry))
        return entry.number > 0 ? tr("il suo ordine è stato inviato al laboratorio (ordine n° %1)").arg(entry.number)
                                : tr("il suo ordine è stato inviato al laboratorio");
    return QString();
}

bool HeldFilesSection::toldGone(const HeldFile &held, const QString &title, const QString &nothingDone)
{
    if (present(held.path))
        return false;
    m_results.remove(held.path);
    const QString where = whereNow(held);
    const QString fileName = QFileInfo(held.path).fileName();
    // The list shows what is there before the box tells what happened.
    emit filesChanged();
    QMessageBox box(QMessageBox::Information, title,
                    OrdineUploadItemWidget::orderName(held.ordine) + QStringLiteral("\n\n")
                        + (where.isEmpty() ? tr("Il file %1 non c'è più.").arg(fileName)
                                           : tr("Il file %1 non c'è più: %2.").arg(fileName, where))
                        + QLatin1Char(' ') + nothingDone,
                    QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return true;
}

void HeldFilesSection::checkHeld()
{
    if (!decidable() || !KorvexGlobals::utente || !LaboratoryCheck::canAsk(current()->ordine))
        return;
    const HeldFile held = *current();
    if (!present(held.path)) {
        Decision decision(this);
        toldGone(held, tr("Verifica con il laboratorio"), tr("Il laboratorio non è stato interpellato."));
        return;
    }
    GestioneOrdini::configureOrdersService();
    const OrdiniLocal::OrdineLocal ordine = held.ordine;
    const std::string username = KorvexGlobals::utente->username;
    // The service's answer may take a while: the window stays usable, the bar says it waits.
    auto run = std::make_shared<CheckRun>();
    run->path = held.path;
    // The thread holds the run: a section that goes while it still asks leaves it running.
    run->thread = QThread::create(
        [run, ordine, username] { run->result = LaboratoryCheck::ask(ordine, username, &run->stop); });
    // Named, for whoever looks at the program's threads.
    run->thread->setObjectName(QStringLiteral("VerificaLab"));
    connect(run->thread, &QThread::finished, this, [this, run] { onChecked(run); });
    m_check = run;
    m_results.remove(run->path);
    run->thread->start();
    onSelectionChanged();
}

void HeldFilesSection::onChecked(const std::shared_ptr<CheckRun> &run)
{
    // A question stopped at the program's end has no answer to show.
    if (m_check != run || run->stop || !run->thread->isFinished())
        return;
    m_check.reset();
    run->thread->deleteLater();
    const QString &path = run->path;
    const LaboratoryCheck::Result &result = run->result;
    m_results.insert(path, QStringLiteral("%1: %2").arg(QFileInfo(path).fileName(), result.text));
    qDebug().noquote() << QStringLiteral("%1: verifica con il laboratorio (%2): %3")
                              .arg(QFileInfo(path).fileName())
                              .arg(int(result.outcome))
                              .arg(result.text);
    // The answer is shown for the file it is about.
    for (int row = 0; row < ui->listWidgetHeld->count(); ++row) {
        if (ui->listWidgetHeld->item(row)->data(Qt::UserRole).toString() == path)
            ui->listWidgetHeld->setCurrentRow(row);
    }
    onSelectionChanged();
}

QString HeldFilesSection::sendQuestion(const OrdiniLocal::OrdineLocal &ordine)
{
    // The order as its card names it, then what a send will do, as it is.
    const QString order = OrdineUploadItemWidget::orderName(ordine) + QStringLiteral("\n\n");
    if (!ordine.InserimentoIniziato.isNull()) {
        const QString begun = ordine.InserimentoIniziato.toString(QStringLiteral("dd/MM/yyyy - hh:mm"));
        // How the first sending ended: an error the laboratory answered (it may have kept the
        // order all the same), or an answer that never came.
        const QString ended = OrdineFile::insertionRefused(ordine)
            ? tr("Il %1 il programma ha cominciato a inviarlo e il laboratorio ha risposto con un errore: potrebbe "
                 "averlo registrato lo stesso.")
                  .arg(begun)
            : tr("Il %1 il programma ha cominciato a inviarlo e la risposta del laboratorio non è arrivata.").arg(begun);
        if (!OrdineFile::insertionFileIds(ordine).isEmpty())
            return order + ended + QLatin1Char(' ')
                + tr("Inviandolo, il programma lo cerca prima fra i tuoi ordini presso il laboratorio, per i file "
                     "che aveva registrato, e lo invia solo se il laboratorio non lo ha; se non può dirlo, non lo "
                     "invia e lo lascia in coda, con il motivo.");
        // A mark of an older version that names no file record: the send never goes blind.
        return order + ended + QLatin1Char(' ')
            + tr("Il programma non può cercarlo fra gli ordini del laboratorio, perché il file non dice più quali "
                 "file aveva registrato, e non lo invia senza cercarlo: messo in coda, si ferma e ti dice come "
                 "inviarlo di nuovo dopo aver controllato nella pagina \"Inviati\".");
    }
    if (LaboratoryCheck::canAsk(ordine))
        return order
            + tr("Inviandolo, il programma non lo cerca prima fra gli ordini del laboratorio: se il laboratorio l'ha "
                 "già ricevuto, lo avrà due volte. Prima chiediglielo con \"Verifica con il laboratorio\", o "
                 "cercalo nella pagina \"Inviati\".");
    return order
        + tr("Il programma non può cercarlo fra gli ordini del laboratorio: il file non porta nulla che si possa "
             "chiedere al laboratorio. Se il laboratorio l'ha già ricevuto, inviandolo lo avrà due volte: prima "
             "cercalo nella pagina \"Inviati\" (stessa data, stesso cliente finale, stesse righe).");
}

void HeldFilesSection::sendHeld()
{
    if (!decidable() || !KorvexGlobals::utente)
        return;
    const HeldFile held = *current();
    const QString title = tr("Invia ordine trattenuto");
    const QString nothingDone = tr("Non è stato inviato nulla.");
    Decision decision(this);
    if (toldGone(held, title, nothingDone))
        return;
    const QString fileName = QFileInfo(held.path).fileName();
    if (!Question::confirm(this, QMessageBox::Warning, title, sendQuestion(held.ordine), tr("Invia"),
                           QMessageBox::AcceptRole, tr("Non inviare"),
                           tr("Inviandolo, il programma dà al file %1 il nome del suo ordine (%2) e lo mette in coda "
                              "di invio.")
                               .arg(fileName, held.ordine.Uuid + QStringLiteral(".kv2"))))
        return;
    QString error;
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    // What comes of it is told by the main window once the queue knows, whether or not this
    // window is still open then.
    if (queue ? !queue->releaseHeld(held.path, &error) : !OrdersFolder::release(held.path, 0, &error)) {
        // Gone while the question was open: nothing was sent from here.
        if (toldGone(held, title, nothingDone))
            return;
        emit filesChanged();
        QMessageBox::warning(this, title, tr("Impossibile inviare l'ordine del file %1: %2").arg(fileName, error));
        return;
    }
    m_results.remove(held.path);
    if (queue)
        queue->startUpload();
    emit filesChanged();
    // The page stays where the customer is: the box says where the order is followed from here,
    // the file's new name under its details, as the question had it.
    QMessageBox box(QMessageBox::Information, title,
                    OrdineUploadItemWidget::orderName(held.ordine) + QStringLiteral("\n\n")
                        + tr("L'ordine è in coda di invio: puoi seguirlo nella pagina \"In coda\" di \"I tuoi "
                             "ordini\". Appena il laboratorio l'avrà ricevuto, il programma te lo dirà."),
                    QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.setDetailedText(tr("Il file %1 ha preso il nome del suo ordine (%2).")
                            .arg(fileName, held.ordine.Uuid + QStringLiteral(".kv2")));
    box.exec();
}

void HeldFilesSection::removeHeld()
{
    if (!decidable())
        return;
    const HeldFile held = *current();
    const QString title = tr("Elimina ordine trattenuto");
    const QString nothingDone = tr("Non è stato eliminato nulla.");
    Decision decision(this);
    if (toldGone(held, title, nothingDone))
        return;
    const QString fileName = QFileInfo(held.path).fileName();
    const QString text =
        tr("Eliminare da questo computer il file %1 (%2)?").arg(fileName, OrdersFolder::describe(held.ordine))
        + QStringLiteral("\n\n")
        + tr("Quest'ordine non sarà più inviato. Se il laboratorio l'ha già ricevuto, lì resta: eliminare il file "
             "non lo annulla (controlla nella pagina \"Inviati\").");
    if (!Question::confirm(this, QMessageBox::Question, title, text, tr("Elimina"), QMessageBox::DestructiveRole,
                           tr("Non eliminare")))
        return;
    QString error;
    const OrdersFolder::FileRemoval removal = OrdersFolder::removeFile(held.path, &error);
    // Gone while the question was open: renamed to its order's name and queued, perhaps sent.
    if (removal == OrdersFolder::FileRemoval::Gone && toldGone(held, title, nothingDone))
        return;
    m_results.remove(held.path);
    emit filesChanged();
    if (removal != OrdersFolder::FileRemoval::Removed) {
        QMessageBox::warning(this, title, tr("Impossibile eliminare il file %1: %2").arg(fileName, error));
        return;
    }
    QMessageBox box(QMessageBox::Information, title,
                    OrdineUploadItemWidget::orderName(held.ordine) + QStringLiteral("\n\n")
                        + tr("Il suo file %1 è stato eliminato da questo computer: l'ordine non sarà inviato.")
                              .arg(fileName),
                    QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
