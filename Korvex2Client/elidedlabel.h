#pragma once

#include <QLabel>

// A label of one line of plain text (a file name) that never widens its window: where it has
// less room than its text needs it shows the text elided in the middle and tells it whole in
// its tooltip.
class ElidedLabel final : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    // The whole text where there is room; as narrow as an ellipsis where there is none.
    QSize minimumSizeHint() const override;

    // The text is shown elided.
    bool isElided() const;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};
