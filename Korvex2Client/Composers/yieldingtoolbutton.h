#pragma once

#include <QToolButton>

// A tool button of a bar with many buttons, showing its text beside its icon where the bar
// has room and giving way where it has not: below its full width it shows its icon alone and
// its tooltip tells its text, so that a bar never widens its window for the button's text. Its
// text stays its accessible name.
class YieldingToolButton final : public QToolButton
{
    Q_OBJECT

public:
    explicit YieldingToolButton(QWidget *parent = nullptr);

    // The size with the text beside the icon, as QToolButton gives it.
    QSize sizeHint() const override;
    // The size with the icon alone.
    QSize minimumSizeHint() const override;

    // The text is not shown: the button is narrower than its full size.
    bool isTextHidden() const;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};
