/*
 * Starts a private Xvfb server, learns the display number it picked, and gives child programs an
 * environment pointing at it. XHands opens its own Xlib connection to such a display and fakes
 * mouse, key and close input through XTest, flushing after each. start() must succeed before
 * name() or environment() mean anything, and XHands needs that name. The last two functions run
 * inside the program under test, over Qt's own xcb connection, to wait for that input to arrive
 * and for the server to catch up.
 */
#include "xhands.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QX11Info>

#include <cstdlib>

#include <xcb/xcb.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

TestDisplay::TestDisplay() = default;

TestDisplay::~TestDisplay()
{
    kill();
}

bool TestDisplay::start()
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        return false;
    m_server = std::make_unique<QProcess>();
    // Errors go to the test's own stderr, so only the display number comes through stdout.
    m_server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // It writes the number of the display it took once it serves.
    m_server->start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                           QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                           QStringLiteral("1366x768x24")});
    QByteArray told;
    // Reads until a full line has come, or until 60 s pass with nothing new or the server ends.
    while (!told.contains('\n') && m_server->waitForReadyRead(60000))
        told += m_server->readAllStandardOutput();
    bool ok = false;
    // For example, "99\n" trims to 99, and the name becomes ":99"; empty or non-numeric output
    // leaves ok false and ends the server.
    const int number = told.trimmed().toInt(&ok);
    if (!ok) {
        kill();
        return false;
    }
    m_name = QStringLiteral(":%1").arg(number);
    return true;
}

QProcessEnvironment TestDisplay::environment() const
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), m_name);
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    return environment;
}

void TestDisplay::kill()
{
    if (!m_server)
        return;
    // Waiting for the end before reset lets the QProcess be destroyed with no child still running.
    if (m_server->state() != QProcess::NotRunning) {
        m_server->kill();
        m_server->waitForFinished(30000);
    }
    m_server.reset();
}

XHands::XHands(const QString &display)
{
    Display *x = XOpenDisplay(display.toLocal8Bit().constData());
    if (!x) {
        m_error = QStringLiteral("display %1 not reached").arg(display);
        return;
    }
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    // Closing here leaves m_display null, so isValid() reports the failure.
    if (!XTestQueryExtension(x, &event, &error, &major, &minor)) {
        XCloseDisplay(x);
        m_error = QStringLiteral("display %1 has no XTest").arg(display);
        return;
    }
    m_display = x;
}

XHands::~XHands()
{
    if (m_display)
        XCloseDisplay(static_cast<Display *>(m_display));
}

void XHands::click(const QPoint &screen)
{
    auto *x = static_cast<Display *>(m_display);
    if (!x)
        return;
    // A screen of -1 means the current screen; the coordinates are absolute on it.
    XTestFakeMotionEvent(x, -1, screen.x(), screen.y(), CurrentTime);
    XTestFakeButtonEvent(x, Button1, True, CurrentTime);
    XTestFakeButtonEvent(x, Button1, False, CurrentTime);
    // XFlush sends the buffered requests without waiting for the server to handle them.
    XFlush(x);
}

void XHands::press(int qtKey)
{
    auto *x = static_cast<Display *>(m_display);
    if (!x)
        return;
    KeySym symbol = NoSymbol;
    switch (qtKey) {
    case Qt::Key_Return:
        symbol = XK_Return;
        break;
    case Qt::Key_Enter:
        symbol = XK_KP_Enter;
        break;
    case Qt::Key_Escape:
        symbol = XK_Escape;
        break;
    case Qt::Key_Space:
        symbol = XK_space;
        break;
    case Qt::Key_Tab:
        symbol = XK_Tab;
        break;
    // Keys outside this list are ignored without any event.
    default:
        return;
    }
    const KeyCode code = XKeysymToKeycode(x, symbol);
    XTestFakeKeyEvent(x, code, True, CurrentTime);
    XTestFakeKeyEvent(x, code, False, CurrentTime);
    XFlush(x);
}

void XHands::closeWindow(unsigned long window)
{
    auto *x = static_cast<Display *>(m_display);
    if (!x)
        return;
    // Zeroed so that fields not set here go out as 0. This is the WM_PROTOCOLS message carrying
    // WM_DELETE_WINDOW, as a window manager sends it.
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = window;
    message.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    message.xclient.format = 32;
    message.xclient.data.l[0] = long(XInternAtom(x, "WM_DELETE_WINDOW", False));
    message.xclient.data.l[1] = CurrentTime;
    // With an empty event mask, the X server delivers the event to the client that created the
    // window.
    XSendEvent(x, window, False, NoEventMask, &message);
    XFlush(x);
}

bool XHands::sync()
{
    auto *x = static_cast<Display *>(m_display);
    return x && XSync(x, False) != 0;
}

namespace {

// The input events of the XInput extension, as Qt takes the mouse's (and, where it is there,
// the keyboard's).
constexpr quint16 xiKeyPress = 2;
constexpr quint16 xiButtonRelease = 5;

bool countInput(xcb_generic_event_t *event, void *data)
{
    // Bit 0x80 marks events sent with XSendEvent, so masking it also counts closeWindow's client
    // message.
    switch (event->response_type & ~0x80) {
    case XCB_KEY_PRESS:
    case XCB_BUTTON_RELEASE:
    case XCB_CLIENT_MESSAGE:
        ++*static_cast<int *>(data);
        break;
    // XInput 2 events arrive as generic events whose own type field names them.
    case XCB_GE_GENERIC: {
        const quint16 type = reinterpret_cast<xcb_ge_generic_event_t *>(event)->event_type;
        if (type == xiKeyPress || type == xiButtonRelease)
            ++*static_cast<int *>(data);
        break;
    }
    default:
        break;
    }
    // Returning false lets peekEventQueue go on through every queued event without removing any.
    return false;
}

} // namespace

bool waitForInputRead(int count, int timeoutMs)
{
    if (!QX11Info::isPlatformX11())
        return false;
    const QDeadlineTimer deadline(timeoutMs);
    forever {
        int read = 0;
        QX11Info::peekEventQueue(countInput, &read);
        if (read >= count)
            return true;
        if (deadline.hasExpired())
            return false;
        // The connection's reader takes them from the server on a thread of its own.
        QThread::msleep(1);
    }
}

void syncWithDisplay()
{
    if (!QX11Info::isPlatformX11())
        return;
    xcb_connection_t *connection = QX11Info::connection();
    // A reply to GetInputFocus comes only after the server has handled all earlier requests; the
    // reply xcb allocates is freed unread.
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}
