#include "windowlife.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QTimer>
#include <QWidget>

namespace {

// Watches one window's deferred deletion: lets it through once no loop runs inside the
// window, and takes it up again later otherwise.
class DeletionGuard final : public QObject
{
public:
    explicit DeletionGuard(QWidget *window)
        : QObject(window)
        , m_window(window)
        , m_openLevel(QThread::currentThread()->loopLevel())
    {
        setObjectName(QStringLiteral("WindowLife::DeletionGuard"));
        // Looked at again while a box is up: it is the customer who closes it, at his pace.
        m_retry.setInterval(50);
        QObject::connect(&m_retry, &QTimer::timeout, this, &DeletionGuard::retry);
        window->installEventFilter(this);
    }

    void hold() { ++m_holds; }
    void release()
    {
        if (--m_holds == 0 && m_waiting)
            m_retry.start();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_window || event->type() != QEvent::DeferredDelete)
            return false;
        if (mayGo())
            return false;
        // Closed from inside a loop of its own: it goes once that loop has ended.
        m_waiting = true;
        m_retry.start();
        return true;
    }

private:
    // Nothing of the window's own on the stack: no hold, and no loop deeper than the one the
    // window was opened from (a box, a menu, another dialog's exec).
    bool mayGo() const { return m_holds == 0 && QThread::currentThread()->loopLevel() <= m_openLevel; }

    void retry()
    {
        if (!mayGo())
            return;
        m_retry.stop();
        m_waiting = false;
        // Taken from the loop that runs now, once this timer's event has ended.
        m_window->deleteLater();
    }

    QWidget *m_window;
    const int m_openLevel;
    int m_holds = 0;
    bool m_waiting = false;
    QTimer m_retry;
};

DeletionGuard *guardOf(const QWidget *widget)
{
    return widget->findChild<DeletionGuard *>(QStringLiteral("WindowLife::DeletionGuard"),
                                              Qt::FindDirectChildrenOnly);
}

} // namespace

namespace WindowLife {

void deleteOnClose(QWidget *window)
{
    window->setAttribute(Qt::WA_DeleteOnClose);
    if (!guardOf(window))
        new DeletionGuard(window);
}

Hold::Hold(QWidget *widget)
{
    for (QWidget *w = widget; w; w = w->parentWidget()) {
        if (DeletionGuard *guard = guardOf(w)) {
            guard->hold();
            m_guards.append(guard);
        }
    }
}

Hold::~Hold()
{
    for (const QPointer<QObject> &guard : qAsConst(m_guards)) {
        if (guard)
            static_cast<DeletionGuard *>(guard.data())->release();
    }
}

void processEvents(QWidget *widget, QEventLoop::ProcessEventsFlags flags, int maxTime)
{
    const Hold hold(widget);
    if (maxTime < 0)
        QCoreApplication::processEvents(flags);
    else
        QCoreApplication::processEvents(flags, maxTime);
}

} // namespace WindowLife
