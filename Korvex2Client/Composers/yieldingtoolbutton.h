#pragma once

#include <QToolButton>

class QStyleOptionToolButton;

// A tool button of a bar with many buttons, showing its text beside its icon where the bar
// has room and giving way where it has not: narrower than its full size it shows its text
// elided, and its icon alone once too little of the text would be left; its tooltip then tells
// the whole text. A bar so never widens its window for the button's text. The text stays the
// button's accessible name.
class YieldingToolButton final : public QToolButton
{
    Q_OBJECT

public:
    explicit YieldingToolButton(QWidget *parent = nullptr);

    // The size with the whole text beside the icon, as QToolButton gives it.
    QSize sizeHint() const override;
    // The size with the icon alone.
    QSize minimumSizeHint() const override;

    // The text is not shown whole (elided, or the icon alone is).
    bool isTextShortened() const;
    // The icon alone is shown.
    bool isTextHidden() const;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // The text as it is painted at the button's width: whole, elided, or empty (icon alone).
    QString shownText() const;
    QString plainText() const;
};
