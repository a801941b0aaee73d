#include "yieldingtoolbutton.h"

#include <QHelpEvent>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QToolTip>

namespace {

// Fewer characters than these, and the elided text says nothing: the icon stands alone.
constexpr int fewestShownCharacters = 4;

} // namespace

YieldingToolButton::YieldingToolButton(QWidget *parent)
    : QToolButton(parent)
{
    // Narrower than its full size where the bar lacks room, never wider.
    QSizePolicy policy = sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Maximum);
    setSizePolicy(policy);
}

QSize YieldingToolButton::sizeHint() const
{
    return QToolButton::sizeHint();
}

QSize YieldingToolButton::minimumSizeHint() const
{
    QStyleOptionToolButton option;
    initStyleOption(&option);
    if (option.toolButtonStyle == Qt::ToolButtonIconOnly || option.icon.isNull())
        return QToolButton::minimumSizeHint();
    // As QToolButton measures itself, with the icon alone.
    option.toolButtonStyle = Qt::ToolButtonIconOnly;
    option.text.clear();
    QSize contents = option.iconSize;
    option.rect.setSize(contents);
    if (popupMode() == QToolButton::MenuButtonPopup)
        contents.rwidth() += style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &option, this);
    const QSize iconOnly = style()->sizeFromContents(QStyle::CT_ToolButton, &option, contents, this);
    // The height stays the bar's: only the width gives way.
    return QSize(qMin(iconOnly.width(), sizeHint().width()), sizeHint().height());
}

QString YieldingToolButton::plainText() const
{
    QString plain = text();
    plain.remove(QLatin1Char('&'));
    return plain;
}

QString YieldingToolButton::shownText() const
{
    const QString whole = plainText();
    const int full = sizeHint().width();
    if (toolButtonStyle() != Qt::ToolButtonTextBesideIcon || whole.isEmpty() || width() >= full)
        return whole;
    // The width the text has at the full size, less what the button lacks.
    const int room = fontMetrics().horizontalAdvance(whole) - (full - width());
    const QString fewest = whole.left(fewestShownCharacters) + QChar(0x2026);
    if (whole.size() <= fewestShownCharacters || room < fontMetrics().horizontalAdvance(fewest))
        return QString();
    return fontMetrics().elidedText(whole, Qt::ElideRight, room);
}

bool YieldingToolButton::isTextShortened() const
{
    return shownText() != plainText();
}

bool YieldingToolButton::isTextHidden() const
{
    return shownText().isEmpty() && !plainText().isEmpty();
}

bool YieldingToolButton::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip && isTextShortened()) {
        // The text that has no room tells what the button does.
        QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), plainText(), this);
        return true;
    }
    return QToolButton::event(event);
}

void YieldingToolButton::paintEvent(QPaintEvent *event)
{
    const QString shown = shownText();
    if (shown == plainText()) {
        QToolButton::paintEvent(event);
        return;
    }
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    if (shown.isEmpty())
        option.toolButtonStyle = Qt::ToolButtonIconOnly;
    option.text = shown;
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
}
