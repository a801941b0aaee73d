#pragma once

#include <QFrame>
#include <QList>
#include <QMap>
#include <QString>

#include <memory>

#include "ordinilocal.h"

class QThread;

namespace Ui {
class HeldFilesSection;
}

// The held order files of "Da Inviare" ("Ordini trattenuti"): files under another name than
// their order's while the record of the orders sent cannot say whether their order went, so
// the queue does not send them. One line a file, by their orders' dates; under the list what is
// told of the one selected (the laboratory's answer about it first); beside the list the
// customer's decisions: ask the laboratory (where the file carries what to ask), delete the
// file, or send the order (the program gives the file its order's name and queues it).
//
// A decision acts only on the file that is still there: from its start until the list is read
// again the decisions take no click, not even one made while the program was busy, and a file
// gone meanwhile is told as gone, with where its order is now, never as deleted or sent.
//
// The section lays itself out in whatever height it is given: its list in whole rows, its
// details in whole lines (scrolling within themselves when they are longer), the rest left
// blank below them. Its holder gives it the room, between leastHeight() and neededHeight().
class HeldFilesSection : public QFrame
{
    Q_OBJECT

public:
    struct HeldFile
    {
        QString path;
        OrdiniLocal::OrdineLocal ordine;
        // What is told of it: its order, why it is held and what to check, in the words of the
        // page where it is decided.
        QString reason;
    };

    explicit HeldFilesSection(QWidget *parent = nullptr);
    ~HeldFilesSection() override;

    // The held files as the orders folder was just read: listed by their orders' dates
    // (OrdersFolder::heldBefore), the file selected kept where it is still there.
    void setFiles(QList<HeldFile> files);
    // In the list's order.
    const QList<HeldFile> &files() const { return m_files; }

    // At the section's width: the least it takes (its decisions beside three lines of the list,
    // three lines of the details) and all it needs (every line, the details whole).
    int leastHeight() const;
    int neededHeight() const;
    // The height its holder gives it, between the two: its size hint, and its most.
    void giveRoom(int height);
    QSize sizeHint() const override;

    // Tab goes from `before` to the list, the decisions beside it, then to `after`.
    void setTabOrderBetween(QWidget *before, QWidget *after);

    // The question to the laboratory running, if any, is asked to stop (its answer is
    // dropped); its thread, for the caller to wait for within its own time. Null when none runs.
    QThread *stopCheck();

signals:
    // A decision changed the orders folder, or found it changed: the files are to be read again
    // (setFiles) before the signal returns.
    void filesChanged();
    // What the section needs of the room changed (its files, the file selected, what is told
    // of it).
    void roomChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class Decision;
    struct CheckRun;
    // The heights the rows of the list and the lines of the details are counted in.
    struct Measures
    {
        int fixed = 0;       // the title, the margins and the spacing
        int listLeast = 0;   // three rows or the decisions, in whole rows
        int listNeed = 0;    // every row
        int row = 0;
        int listFrame = 0;
        int detailsLeast = 0;
        int detailsNeed = 0;
    };
    Measures measures() const;

    void showFiles();
    const HeldFile *current() const;
    void onSelectionChanged();
    // The buttons as the file selected, a decision or a question running allow.
    void updateDecisions();
    // What is told of the file selected, and the laboratory's answer about it.
    void showDetails();
    // The list in whole rows and the details in whole lines, within the section's height.
    void fitContents();
    // The heights of the details' labels at the width they have in their pane without its
    // scroll bar and beside it, and the height of the pane that shows them whole so.
    void measureDetails();
    int detailsPane(bool besideBar) const;
    // The height of the details' pane that shows whole lines, at most `most` where it can.
    int wholeDetailsHeight(int most) const;

    bool decidable() const;
    // True, having told it, when the file of `held` is no longer there: where its order is now,
    // and `nothingDone` (what the decision did not do).
    bool toldGone(const HeldFile &held, const QString &title, const QString &nothingDone);
    QString whereNow(const HeldFile &held) const;
    void checkHeld();
    void onChecked(const std::shared_ptr<CheckRun> &run);
    // The question before sending a held file: its order as its card names it, and what the
    // send will do with it (look for it at the laboratory first, or not, and why).
    static QString sendQuestion(const OrdiniLocal::OrdineLocal &ordine);
    void sendHeld();
    void removeHeld();

    std::unique_ptr<Ui::HeldFilesSection> ui;
    QList<HeldFile> m_files;
    int m_room = 0;
    // A decision runs: the buttons take nothing.
    bool m_deciding = false;
    // The question to the laboratory running, if any, and what the laboratory answered
    // (path -> text).
    std::shared_ptr<CheckRun> m_check;
    QMap<QString, QString> m_results;
    // measureDetails(): without the scroll bar, beside it.
    int m_resultLines[2] = {0, 0};
    int m_reasonLines[2] = {0, 0};
};
