#include "screenfitter.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMessageBox>
#include <QScreen>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include "filelistbox.h"
#include "screenfit.h"

namespace {

const char fittedProperty[] = "korvexScreenFitted";
const char decisionProperty[] = "korvexScreenFitDecision";

bool framedWindow(const QWidget *widget)
{
    const Qt::WindowType type = widget->windowType();
    return type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet;
}

// The frame the window system puts around window: its own once it has been framed, else the
// largest that the program's other windows on screen show, else an assumed one.
QMargins frameOf(const QWidget *window)
{
    if (window->windowFlags() & Qt::FramelessWindowHint)
        return QMargins();
    if (const QWindow *handle = window->windowHandle()) {
        const QMargins own = handle->frameMargins();
        if (!own.isNull())
            return own;
    }
    QMargins seen;
    for (const QWidget *other : QApplication::topLevelWidgets()) {
        if (other == window || !other->isVisible() || !framedWindow(other) || !other->windowHandle())
            continue;
        const QMargins m = other->windowHandle()->frameMargins();
        seen = QMargins(qMax(seen.left(), m.left()), qMax(seen.top(), m.top()), qMax(seen.right(), m.right()),
                        qMax(seen.bottom(), m.bottom()));
    }
    return seen.isNull() ? ScreenFit::assumedFrame : seen;
}

} // namespace

ScreenFitter::ScreenFitter(QObject *parent)
    : QObject(parent)
{
}

void ScreenFitter::install(QApplication &app)
{
    if (app.findChild<ScreenFitter *>(QString(), Qt::FindDirectChildrenOnly))
        return;
    app.installEventFilter(new ScreenFitter(&app));
}

bool ScreenFitter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show && !event->spontaneous() && watched->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(watched);
        if (widget->isWindow() && !widget->property(fittedProperty).toBool()) {
            widget->setProperty(fittedProperty, true);
            fit(widget);
        }
    }
    return QObject::eventFilter(watched, event);
}

void ScreenFitter::fit(QWidget *window)
{
    const Qt::WindowStates notPlain = Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized;
    if (!framedWindow(window) || (window->windowState() & notPlain))
        return;
    // A message box takes its size from its text only as it shows, within the screen's width,
    // and is then placed by its dialog; a box that lists files fits itself as it shows.
    if (qobject_cast<QMessageBox *>(window) || qobject_cast<FileListBox *>(window))
        return;
    // A window placed by nobody yet goes where the toolkit would put it: a dialog over the
    // middle of its parent window, any other window in the middle of the screen.
    const bool placed = window->testAttribute(Qt::WA_Moved);
    QWidget *parentWindow = window->parentWidget() ? window->parentWidget()->window() : nullptr;
    QScreen *screen = !placed && parentWindow ? parentWindow->screen() : window->screen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    QRect geometry = window->geometry();
    if (!placed) {
        const bool overParent = parentWindow && qobject_cast<QDialog *>(window);
        geometry.moveCenter(overParent ? parentWindow->geometry().center() : available.center());
    }
    const QMargins frame = frameOf(window);
    const QRect fitted = ScreenFit::fittedGeometry(geometry, window->minimumSize(), frame, available);
    window->setProperty(decisionProperty, QVariant::fromValue(Decision{available, frame, fitted}));
    // A window that fits keeps its size and the place it would have had.
    if (fitted != geometry)
        window->setGeometry(fitted);
}

bool ScreenFitter::decision(const QWidget *window, Decision *decided)
{
    const QVariant value = window ? window->property(decisionProperty) : QVariant();
    if (!value.canConvert<Decision>())
        return false;
    if (decided)
        *decided = value.value<Decision>();
    return true;
}
