#pragma once

#include <QEventLoop>
#include <QPointer>
#include <QVector>

class QWidget;

// The life of a window that goes once it is closed (a composer, the order manager, the login
// dialog, the settings, an order's details).
//
// Qt deletes such a window in the first event loop that takes its deferred deletion: that may
// be the loop of a box the window itself opened, or the events a handler of the window lets
// run (a wait cursor, a reload), the window's code still on the stack and its box freed under
// it. A window given to deleteOnClose() is deleted only once no loop runs inside it: no loop
// deeper than the one it was opened from (a box, a menu, a dialog's exec) and no Hold of its
// own (events let run by one of its handlers). Until then it stays closed, hidden, and its
// deletion waits; the code that ran on finds it whole.
namespace WindowLife {

// Deletes window once it is closed, as Qt::WA_DeleteOnClose does, never while a loop runs
// inside it. Call it where the window is opened, from the loop that will take its events.
void deleteOnClose(QWidget *window);

// Keeps the windows that hold widget (its own and those above it) from being deleted while it
// lives: around a handler's code that lets events run.
class Hold final
{
public:
    explicit Hold(QWidget *widget);
    ~Hold();
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;

private:
    QVector<QPointer<QObject>> m_guards; // the deletion guards held
};

// Lets the events waiting run, as QCoreApplication::processEvents() does, with the windows of
// widget held meanwhile.
void processEvents(QWidget *widget, QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents, int maxTime = -1);

} // namespace WindowLife
