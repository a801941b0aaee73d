#pragma once

#include <QLabel>

// A label of plain text (a file name) that never widens its window: where it has less room
// than its text needs it shows the text shortened and tells it whole in its tooltip.
//
// One line (the default): the text is elided in its middle. A line that names a file among
// other words may name that part (setShortenedFirst): the part is elided in its middle and the
// rest stays whole, as long as the rest alone fits; otherwise the whole line is elided.
//
// With word wrap set, the text wraps over as many lines as it needs, and only the named part
// is ever shortened, to the room left on the line it starts (a whole line where too little is
// left): the other words, a cause of failure, are always shown whole.
class ElidedLabel final : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    // The whole text where there is room; as narrow as an ellipsis where there is none (a few
    // characters when it wraps).
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

    // The text is shown shortened.
    bool isElided() const;

    // The part of the text shortened first (its first occurrence); empty: the text as a whole.
    void setShortenedFirst(const QString &part);
    // The text as it is shown now.
    QString shownText() const;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // The text as shown where its lines are `width` wide.
    QString shownAt(int width) const;
    int textWidth() const;
    int marginsWidth() const;
    int marginsHeight() const;

    QString m_shortenedFirst;
};
