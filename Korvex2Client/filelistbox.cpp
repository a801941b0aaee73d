#include "filelistbox.h"

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLayout>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTimer>
#include <QtMath>

#include <algorithm>

#include "profilelock.h"
#include "ui_filelistbox.h"

namespace {

constexpr int reasonRole = Qt::UserRole + 1;
// Room around an entry's text, and between its name and its text.
constexpr int padX = 6;
constexpr int padY = 5;
constexpr int gap = 2;
// How wide the box is where the screen allows: a line of text that reads well.
constexpr int preferredWidth = 600;
// The list shows at least this much of itself, scrolling the rest; so does the text, where
// even the list at its least leaves no room for all of it.
constexpr int minimumListHeight = 96;
constexpr int minimumTextHeight = 96;

// Lays text out within width, wrapping at words (or anywhere in a long file name); the height
// it takes.
int layOut(QTextLayout &layout, int width)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal height = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(qMax(1, width));
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return qCeil(height);
}

QFont boldFont(QFont font)
{
    font.setBold(true);
    return font;
}

// Paints an entry as its file's name, in bold, over what is told of it, both wrapped to the
// list's width; an entry is as tall as its text.
class FileEntryDelegate final : public QStyledItemDelegate
{
public:
    explicit FileEntryDelegate(QListWidget *list)
        : QStyledItemDelegate(list)
        , m_list(list)
    {
    }

    int heightFor(const QModelIndex &index, const QFont &font, int width) const
    {
        const int textWidth = width - 2 * padX;
        QTextLayout name(index.data(Qt::DisplayRole).toString(), boldFont(font));
        int height = 2 * padY + layOut(name, textWidth);
        const QString reason = index.data(reasonRole).toString();
        if (!reason.isEmpty()) {
            QTextLayout text(reason, font);
            height += gap + layOut(text, textWidth);
        }
        return height;
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const int width = m_list->viewport()->width();
        return QSize(width, heightFor(index, option.font, width));
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        opt.text.clear();
        const QWidget *widget = opt.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

        const bool selected = opt.state & QStyle::State_Selected;
        const QPalette::ColorGroup group = opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
        painter->save();
        painter->setPen(opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
        const int textWidth = opt.rect.width() - 2 * padX;
        QPointF at(opt.rect.left() + padX, opt.rect.top() + padY);
        QTextLayout name(index.data(Qt::DisplayRole).toString(), boldFont(opt.font));
        const int nameHeight = layOut(name, textWidth);
        name.draw(painter, at);
        const QString reason = index.data(reasonRole).toString();
        if (!reason.isEmpty()) {
            at.ry() += nameHeight + gap;
            QTextLayout text(reason, opt.font);
            layOut(text, textWidth);
            text.draw(painter, at);
        }
        painter->restore();
    }

private:
    QListWidget *m_list;
};

// The sentences of a text: each ends with its stop, before the capital that opens the next.
QStringList sentences(const QString &text)
{
    static const QRegularExpression end(QStringLiteral("(?<=[.!?])\\s+(?=[\"«\\p{Lu}])"));
    return text.split(end, Qt::SkipEmptyParts);
}

QList<QPointer<FileListBox>> &waitingBoxes()
{
    static QList<QPointer<FileListBox>> boxes;
    return boxes;
}

QPointer<FileListBox> &shownBox()
{
    static QPointer<FileListBox> box;
    return box;
}

// A box that asks or tells is open, modal: a message box (a question, a warning), a box of
// files that a window runs itself, or the choice of a file. Windows are not boxes: the queue
// window runs modally over the main window, and the boxes about its send open over it.
bool boxOpen()
{
    const QList<QWidget *> windows = QApplication::topLevelWidgets();
    return std::any_of(windows.cbegin(), windows.cend(), [](const QWidget *window) {
        return window->isVisible() && window->isModal()
            && (qobject_cast<const QMessageBox *>(window) || qobject_cast<const FileListBox *>(window)
                || qobject_cast<const QFileDialog *>(window));
    });
}

// While a queued box waits for a box it did not queue, looks again once a window has hidden:
// a box closes (or goes) by hiding. Looks once for many windows hidden together.
class BoxClosedWatch final : public QObject
{
public:
    explicit BoxClosedWatch(void (*lookAgain)())
        : QObject(qApp)
        , m_lookAgain(lookAgain)
    {
    }

    void watch(bool on)
    {
        if (on == m_watching)
            return;
        m_watching = on;
        if (on)
            qApp->installEventFilter(this);
        else
            qApp->removeEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Hide && !m_posted && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->isWindow()) {
            m_posted = true;
            QTimer::singleShot(0, this, [this] {
                m_posted = false;
                m_lookAgain();
            });
        }
        return false;
    }

private:
    void (*m_lookAgain)();
    bool m_watching = false;
    bool m_posted = false;
};

} // namespace

FileListBox::FileListBox(QMessageBox::Icon icon, const QString &title, const QString &heading, const QString &text,
                         QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::FileListBox>())
    , m_icon(icon)
    , m_heading(heading)
    , m_text(text)
{
    ui->setupUi(this);
    setWindowTitle(title);
    setWindowFlags((windowFlags() | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
                   & ~Qt::WindowContextHelpButtonHint);
    ui->labelHeading->setText(heading.isEmpty() ? QString() : QStringLiteral("<h3>%1</h3>").arg(heading));
    ui->labelHeading->setVisible(!heading.isEmpty());
    ui->scrollAreaText->setVisible(!text.isEmpty());

    const QStyle::StandardPixmap pixmaps[] = {QStyle::SP_CustomBase, QStyle::SP_MessageBoxInformation,
                                              QStyle::SP_MessageBoxWarning, QStyle::SP_MessageBoxCritical,
                                              QStyle::SP_MessageBoxQuestion};
    const int index = static_cast<int>(icon);
    if (index > 0 && index < static_cast<int>(sizeof pixmaps / sizeof pixmaps[0])) {
        const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
        ui->labelIcon->setPixmap(style()->standardIcon(pixmaps[index], nullptr, this).pixmap(size, size));
    } else {
        ui->labelIcon->hide();
    }

    ui->listWidgetFiles->setItemDelegate(new FileEntryDelegate(ui->listWidgetFiles));
    ui->listWidgetFiles->setAlternatingRowColors(true);
    ui->listWidgetFiles->setUniformItemSizes(false);
    ui->listWidgetFiles->setAccessibleDescription(heading);
    ui->listWidgetFiles->hide();

    setDefaultButton(okButton());
    connect(ui->buttonBox, &QDialogButtonBox::clicked, this, [this](QAbstractButton *button) {
        m_clicked = button;
        // Accepting and rejecting buttons close the box through the button box's own signals.
        const QDialogButtonBox::ButtonRole role = ui->buttonBox->buttonRole(button);
        if (role != QDialogButtonBox::AcceptRole && role != QDialogButtonBox::YesRole
            && role != QDialogButtonBox::RejectRole && role != QDialogButtonBox::NoRole)
            done(QDialog::Accepted);
    });
}

QPushButton *FileListBox::addButton(const QString &text, QDialogButtonBox::ButtonRole role)
{
    const bool first = okButton() != nullptr;
    if (first)
        ui->buttonBox->setStandardButtons(QDialogButtonBox::NoButton);
    QPushButton *button = ui->buttonBox->addButton(text, role);
    if (first)
        setDefaultButton(button);
    else
        button->setAutoDefault(false);
    return button;
}

void FileListBox::setDefaultButton(QPushButton *button)
{
    if (!button)
        return;
    for (QAbstractButton *other : ui->buttonBox->buttons()) {
        if (auto *push = qobject_cast<QPushButton *>(other)) {
            push->setDefault(push == button);
            push->setAutoDefault(push == button);
        }
    }
    m_default = button;
}

QPushButton *FileListBox::defaultButton() const
{
    return m_default;
}

QAbstractButton *FileListBox::clickedButton() const
{
    return m_clicked;
}

FileListBox::~FileListBox() = default;

void FileListBox::addFile(const QString &name, const QString &reason, const QString &toolTip)
{
    m_entries.append({name, reason, toolTip});
    m_populated = false;
}

void FileListBox::setTextToolTip(const QString &toolTip)
{
    ui->labelText->setToolTip(toolTip);
}

void FileListBox::setTextInteractionFlags(Qt::TextInteractionFlags flags)
{
    ui->labelText->setTextInteractionFlags(flags);
}

QString FileListBox::text() const
{
    const_cast<FileListBox *>(this)->populate();
    return ui->labelHeading->text() + ui->labelText->text();
}

QStringList FileListBox::items() const
{
    const_cast<FileListBox *>(this)->populate();
    QStringList lines;
    for (int i = 0; i < ui->listWidgetFiles->count(); ++i)
        lines << ui->listWidgetFiles->item(i)->data(Qt::AccessibleTextRole).toString();
    return lines;
}

int FileListBox::iconValue() const
{
    return static_cast<int>(m_icon);
}

QListWidget *FileListBox::fileList() const
{
    return ui->listWidgetFiles;
}

QPushButton *FileListBox::okButton() const
{
    return ui->buttonBox->button(QDialogButtonBox::Ok);
}

void FileListBox::populate()
{
    if (m_populated)
        return;
    m_populated = true;

    // A sentence that the text of every file has is said once, for all of them.
    QList<QStringList> split;
    for (const Entry &entry : qAsConst(m_entries))
        split << sentences(entry.reason);
    QStringList common;
    if (m_entries.size() > 1) {
        for (const QString &sentence : split.constFirst()) {
            const bool everywhere = std::all_of(split.cbegin(), split.cend(),
                                                [&sentence](const QStringList &s) { return s.contains(sentence); });
            if (everywhere && !common.contains(sentence))
                common << sentence;
        }
    }
    m_common = common.isEmpty()
        ? QString()
        : QStringLiteral("<p>") + tr("Per tutti: %1").arg(common.join(QLatin1Char(' ')).toHtmlEscaped())
            + QStringLiteral("</p>");
    ui->labelText->setText(m_text + m_common);
    ui->scrollAreaText->setVisible(!ui->labelText->text().isEmpty());

    QListWidget *list = ui->listWidgetFiles;
    list->clear();
    for (int i = 0; i < m_entries.size(); ++i) {
        const Entry &entry = m_entries.at(i);
        QStringList own = split.at(i);
        for (const QString &sentence : qAsConst(common))
            own.removeAll(sentence);
        const QString reason = own.join(QLatin1Char(' '));
        auto *item = new QListWidgetItem(entry.name, list);
        item->setData(reasonRole, reason);
        item->setData(Qt::AccessibleTextRole,
                      reason.isEmpty() ? entry.name : QStringLiteral("%1: %2").arg(entry.name, reason));
        if (!entry.toolTip.isEmpty())
            item->setToolTip(entry.toolTip);
    }
    list->setVisible(!m_entries.isEmpty());
    if (list->count() > 0)
        list->setCurrentRow(0, QItemSelectionModel::NoUpdate);
}

void FileListBox::fitInto(const QRect &available, const QMargins &frame)
{
    populate();
    m_fitted = true;
    ensurePolished();
    const QRect room = available.marginsRemoved(frame);
    QLayout *box = layout();
    QScrollArea *textArea = ui->scrollAreaText;
    // The text's longest word (an address, a path) widens the box as much as the label would.
    textArea->setMinimumWidth(ui->labelText->minimumSizeHint().width());
    box->activate();
    const int width = qMin(qMax(preferredWidth, box->minimumSize().width()), room.width());

    // The text as tall as it reads whole at that width.
    int textHeight = 0;
    if (!textArea->isHidden()) {
        resize(width, height());
        box->invalidate();
        box->activate();
        textHeight = ui->labelText->heightForWidth(textArea->width());
        textArea->setFixedHeight(textHeight);
    }

    // As tall as everything with the whole list in sight, then no taller than the screen.
    QListWidget *list = ui->listWidgetFiles;
    int listHeight = 0;
    if (!m_entries.isEmpty()) {
        const QMargins margins = box->contentsMargins();
        const int viewportWidth = width - margins.left() - margins.right() - 2 * list->frameWidth();
        auto *delegate = static_cast<FileEntryDelegate *>(list->itemDelegate());
        const QModelIndex root;
        for (int row = 0; row < list->count(); ++row)
            listHeight += delegate->heightFor(list->model()->index(row, 0, root), list->font(), viewportWidth);
        listHeight += 2 * list->frameWidth();
        list->setFixedHeight(listHeight);
    }
    box->invalidate();
    box->activate();
    const int wanted = box->hasHeightForWidth() ? box->totalHeightForWidth(width) : box->totalSizeHint().height();
    if (!m_entries.isEmpty()) {
        list->setMinimumHeight(qMin(listHeight, minimumListHeight));
        list->setMaximumHeight(QWIDGETSIZE_MAX);
    }
    // Taller than the area even with the list at its least: the text gives up the rest, and
    // scrolls, from the keyboard too.
    const int listSlack = listHeight - qMin(listHeight, minimumListHeight);
    const int cut = wanted - room.height() - listSlack;
    const bool textScrolls = textHeight > 0 && cut > 0;
    if (textScrolls)
        textArea->setFixedHeight(qMax(qMin(textHeight, minimumTextHeight), textHeight - cut));
    textArea->setFocusPolicy(textScrolls ? Qt::StrongFocus : Qt::NoFocus);
    box->invalidate();
    box->activate();
    const int height = qMax(qMin(wanted, room.height()), box->totalMinimumSize().height());

    // Over its parent window when it has one on screen, else in the middle of the area.
    QRect geometry(0, 0, width, height);
    const QWidget *over = parentWidget() ? parentWidget()->window() : nullptr;
    geometry.moveCenter(over && over->isVisible() ? over->geometry().center() : available.center());
    setGeometry(ScreenFit::fittedGeometry(geometry, QSize(0, 0), frame, available));
}

void FileListBox::fitToScreen()
{
    const QWidget *over = parentWidget() ? parentWidget()->window() : nullptr;
    QScreen *screen = over && over->isVisible() ? over->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        screen = this->screen();
    if (screen)
        fitInto(screen->availableGeometry());
}

void FileListBox::setVisible(bool visible)
{
    if (visible && !m_fitted && !isVisible())
        fitToScreen();
    QDialog::setVisible(visible);
}

void FileListBox::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (m_default)
        m_default->setFocus(Qt::OtherFocusReason);
}

void FileListBox::queue(FileListBox *box, Place place)
{
    if (!box)
        return;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    if (place == Place::First)
        waitingBoxes().prepend(box);
    else
        waitingBoxes().append(box);
    showNext();
}

FileListBox *FileListBox::current()
{
    return shownBox().data();
}

int FileListBox::waiting()
{
    waitingBoxes().removeAll(QPointer<FileListBox>());
    return waitingBoxes().size();
}

void FileListBox::showNext()
{
    if (shownBox())
        return;
    // Once the profile is another copy's, its box is the last one the program shows: what the
    // boxes waiting would tell is the holder's to tell now.
    if (ProfileLock::profileLost()) {
        for (const QPointer<FileListBox> &box : qAsConst(waitingBoxes())) {
            if (box)
                box->deleteLater();
        }
        waitingBoxes().clear();
        return;
    }
    // Never over another box: the one the program asks or tells with now is answered first.
    static QPointer<BoxClosedWatch> watch;
    if (!watch)
        watch = new BoxClosedWatch(&FileListBox::showNext);
    waitingBoxes().removeAll(QPointer<FileListBox>());
    const bool wait = !waitingBoxes().isEmpty() && boxOpen();
    watch->watch(wait);
    if (wait)
        return;
    while (!waitingBoxes().isEmpty()) {
        QPointer<FileListBox> box = waitingBoxes().takeFirst();
        if (!box)
            continue;
        shownBox() = box;
        // The next one comes from the event loop, once this one has gone (closed, or deleted
        // with its parent).
        const auto next = [] { QTimer::singleShot(0, qApp, &FileListBox::showNext); };
        connect(box, &QDialog::finished, qApp, [box] {
            if (shownBox() == box)
                shownBox() = nullptr;
        });
        connect(box, &QDialog::finished, qApp, next);
        connect(box, &QObject::destroyed, qApp, next);
        box->show();
        box->raise();
        box->activateWindow();
        return;
    }
}
