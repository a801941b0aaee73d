/*
 * Shows plain text on one line or wrapped, shortening it only where room is short. shownAt()
 * decides the text shown at a given width, shortening the part set with setShortenedFirst() first.
 * The size hints use it, and so does painting, so the measured height matches what is drawn.
 * isElided() compares that result with the full text: it drives the automatic tooltip and the
 * choice between QLabel's own painting and this class's.
 */
#include "elidedlabel.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <QtMath>
#include <QToolTip>

namespace {

// Room on a line, in average characters, that a shortened part is worth starting on; with less
// it starts a line of its own.
constexpr int partMinimumChars = 12;
// The widest a wrapping label asks to be, and the narrowest it may become, in average characters.
constexpr int wrapHintChars = 60;
constexpr int wrapMinimumChars = 12;

// Lines break between words, and within a word longer than a line.
QTextOption wrapping(Qt::Alignment alignment)
{
    QTextOption option(alignment);
    // Breaking anywhere keeps a file name longer than a line from running past the edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

// The height of `text` wrapped at `width`, and how wide its last line is.
QSize wrapped(const QString &text, const QFont &font, int width, int *lastLine = nullptr)
{
    QTextLayout layout(text, font);
    layout.setTextOption(wrapping(Qt::AlignLeft));
    layout.beginLayout();
    qreal height = 0;
    qreal last = 0;
    // Each line is laid at the same width and the heights are summed. The last line's natural
    // width tells shownAt() where text following `before` would start.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        height += line.height();
        last = line.naturalTextWidth();
    }
    layout.endLayout();
    // Rounding up keeps fractional widths from being understated: 120.3 px becomes 121.
    if (lastLine)
        *lastLine = qCeil(last);
    return QSize(width, qCeil(height));
}

} // namespace

ElidedLabel::ElidedLabel(QWidget *parent)
    : QLabel(parent)
{
    // Plain text keeps markup from being interpreted, so horizontalAdvance() measures what is
    // drawn.
    setTextFormat(Qt::PlainText);
}

int ElidedLabel::marginsWidth() const
{
    const QMargins margins = contentsMargins();
    // margin() applies to each side, hence twice.
    return margins.left() + margins.right() + 2 * margin();
}

int ElidedLabel::marginsHeight() const
{
    const QMargins margins = contentsMargins();
    return margins.top() + margins.bottom() + 2 * margin();
}

int ElidedLabel::textWidth() const
{
    return contentsRect().width() - 2 * margin();
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    if (wordWrap()) {
        // With an average character of 7 px the cap is 84 px; a shorter text asks for only its own
        // width.
        const int narrowest = qMin(metrics.horizontalAdvance(text()), metrics.averageCharWidth() * wrapMinimumChars);
        return QSize(narrowest + marginsWidth(), metrics.lineSpacing() + marginsHeight());
    }
    const QSize full = QLabel::minimumSizeHint();
    // One line may shrink to the ellipsis plus margins, never beyond QLabel's own minimum width.
    const int ellipsis = metrics.horizontalAdvance(QStringLiteral("…")) + marginsWidth();
    return QSize(qMin(full.width(), ellipsis), full.height());
}

QSize ElidedLabel::sizeHint() const
{
    if (!wordWrap())
        return QLabel::sizeHint();
    const QFontMetrics metrics = fontMetrics();
    // With 7 px characters the cap is 420 px. The height comes from heightForWidth() so hint and
    // layout agree.
    const int width =
        qMin(metrics.horizontalAdvance(text()), metrics.averageCharWidth() * wrapHintChars) + marginsWidth();
    return QSize(width, heightForWidth(width));
}

bool ElidedLabel::hasHeightForWidth() const
{
    return wordWrap() || QLabel::hasHeightForWidth();
}

int ElidedLabel::heightForWidth(int width) const
{
    if (!wordWrap())
        return QLabel::heightForWidth(width);
    // qMax keeps the layout width positive when the width is no more than the margins.
    const int lines = qMax(1, width - marginsWidth());
    const int height = wrapped(shownAt(lines), font(), lines).height();
    // At least one line tall, even for empty text.
    return qMax(height, fontMetrics().lineSpacing()) + marginsHeight();
}

bool ElidedLabel::isElided() const
{
    if (wordWrap())
        return shownText() != text();
    // Wrapped text changes only when the part is shortened, so the strings are compared; one line
    // compares widths.
    return textWidth() < fontMetrics().horizontalAdvance(text());
}

void ElidedLabel::setShortenedFirst(const QString &part)
{
    if (part == m_shortenedFirst)
        return;
    m_shortenedFirst = part;
    // The size hints depend on the part, so the layout is asked to look again.
    updateGeometry();
    update();
}

QString ElidedLabel::shownText() const
{
    return shownAt(textWidth());
}

QString ElidedLabel::shownAt(int width) const
{
    const QString whole = text();
    const QFontMetrics metrics = fontMetrics();
    // Only the first occurrence counts; a part not found shortens the text as a whole.
    const int at = m_shortenedFirst.isEmpty() ? -1 : whole.indexOf(m_shortenedFirst);
    const QString before = at < 0 ? QString() : whole.left(at);
    const QString after = at < 0 ? QString() : whole.mid(at + m_shortenedFirst.size());
    const int partWidth = metrics.horizontalAdvance(m_shortenedFirst);

    if (wordWrap()) {
        if (at < 0)
            return whole;
        // The room after the words before it on their last line (a space of slack for where
        // the lines break), or a line of its own.
        int beforeEnds = 0;
        if (!before.isEmpty())
            wrapped(before, font(), width, &beforeEnds);
        // Example: width 300, `before` ending at 220, a space of 4 gives room 76. A part 150 wide
        // does not fit, and 76 is below 12 × 7 = 84, so room becomes 300 and the whole text is
        // shown with the part on its own line. A part 400 wide is shortened to 300.
        int room = width - beforeEnds - metrics.horizontalAdvance(QLatin1Char(' '));
        if (partWidth <= room)
            return whole;
        if (room < metrics.averageCharWidth() * partMinimumChars)
            room = width;
        if (partWidth <= room)
            return whole;
        // `after` is never shortened; it wraps on as needed.
        return before + metrics.elidedText(m_shortenedFirst, Qt::ElideMiddle, room) + after;
    }

    if (metrics.horizontalAdvance(whole) <= width)
        return whole;
    if (at >= 0) {
        // The part gets what `before` and `after` leave. Below an ellipsis' width, the whole line
        // is shortened in its middle instead.
        const int room = width - metrics.horizontalAdvance(before + after);
        if (room >= metrics.horizontalAdvance(QStringLiteral("…")))
            return before + metrics.elidedText(m_shortenedFirst, Qt::ElideMiddle, room) + after;
    }
    return metrics.elidedText(whole, Qt::ElideMiddle, width);
}

bool ElidedLabel::event(QEvent *event)
{
    // A tooltip set by the owner wins; the full text is shown only when the label is shortened and
    // none is set.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty() && isElided()) {
        QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), text(), this);
        return true;
    }
    return QLabel::event(event);
}

void ElidedLabel::paintEvent(QPaintEvent *event)
{
    if (!isElided() && !wordWrap()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    drawFrame(&painter);
    // The same area that textWidth() measures: the contents rect less the margin on each side.
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    // Mirrors left and right alignment in right-to-left layouts.
    const Qt::Alignment aligned = QStyle::visualAlignment(layoutDirection(), alignment());
    if (!wordWrap()) {
        style()->drawItemText(&painter, area, aligned, palette(), isEnabled(), shownText(), foregroundRole());
        return;
    }
    painter.setPen(palette().color(foregroundRole()));
    // The same wrapping option as wrapped(), so lines break where heightForWidth() measured them.
    painter.drawText(QRectF(area), shownText(), wrapping(aligned));
}
