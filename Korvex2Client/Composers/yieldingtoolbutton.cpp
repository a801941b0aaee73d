#include "yieldingtoolbutton.h"

#include <QHelpEvent>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QToolTip>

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

bool YieldingToolButton::isTextHidden() const
{
    return toolButtonStyle() != Qt::ToolButtonIconOnly && !text().isEmpty() && width() < sizeHint().width();
}

bool YieldingToolButton::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip && isTextHidden()) {
        // The text that has no room tells what the button does.
        QString tip = text();
        tip.remove(QLatin1Char('&'));
        QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), tip, this);
        return true;
    }
    return QToolButton::event(event);
}

void YieldingToolButton::paintEvent(QPaintEvent *event)
{
    if (!isTextHidden()) {
        QToolButton::paintEvent(event);
        return;
    }
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    option.toolButtonStyle = Qt::ToolButtonIconOnly;
    option.text.clear();
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
}
