#pragma once

// A customer's hands on an X server of the test's own: an Xvfb the test starts, and keys and
// mouse buttons pressed there through its XTest extension, as a keyboard and a mouse give them.
// The program under test, a client of that server like any other, takes them as it takes a
// person's: through its connection to the display, on the window the server finds under the
// pointer or holding the keyboard's focus, a window blocked by a modal box taking nothing.

#include <QPoint>
#include <QProcessEnvironment>
#include <QString>

#include <memory>

class QProcess;

// An X server of the test's own (Xvfb, one screen of 1366x768), on a display number it chose
// itself; it ends with the object.
class TestDisplay
{
public:
    TestDisplay();
    ~TestDisplay();
    TestDisplay(const TestDisplay &) = delete;
    TestDisplay &operator=(const TestDisplay &) = delete;

    // False when there is no Xvfb here, or it did not serve.
    bool start();
    // ":N", once started.
    QString name() const { return m_name; }
    // What a program started on this display is given: the xcb platform, the display, and no
    // session bus (with none named, libdbus tries to launch one for the display, which would
    // outlive the test).
    QProcessEnvironment environment() const;
    // Ends the server now, as a desktop session's end does.
    void kill();

private:
    std::unique_ptr<QProcess> m_server;
    QString m_name;
};

// The keyboard and the mouse of a display. Each press goes to the server at once; sync()
// returns once the server has made of all of them the events its clients read.
class XHands
{
public:
    explicit XHands(const QString &display);
    ~XHands();
    XHands(const XHands &) = delete;
    XHands &operator=(const XHands &) = delete;

    // False when the display cannot be reached or has no XTest.
    bool isValid() const { return m_display != nullptr; }
    QString errorString() const { return m_error; }

    // The pointer to that point of the screen, then the left button pressed and let go there.
    void click(const QPoint &screen);
    // A key (Qt::Key_Return, Qt::Key_Escape, ...) pressed and let go.
    void press(int qtKey);
    // The close of the title bar of a top-level window, as the window manager passes it on to
    // the program (WM_DELETE_WINDOW).
    void closeWindow(unsigned long window);
    bool sync();

private:
    void *m_display = nullptr; // Display *
    QString m_error;
};

// In the program's own process, on the xcb platform: waits until its connection to the X
// server has read at least count key presses, button releases and close requests that it has
// not taken yet. A program held meanwhile (busy, or waiting here) then takes them in one go, as
// it takes the presses that piled up while it was busy. False at the time-out, or elsewhere
// than on X.
bool waitForInputRead(int count, int timeoutMs = 30000);

// In the program's own process, on the xcb platform: returns once the X server has carried out
// all that the program asked of it so far (a window it hid is off the screen, the keyboard's
// focus gone back from it).
void syncWithDisplay();
