#pragma once

#include <QMargins>
#include <QMetaType>
#include <QObject>
#include <QRect>

class QApplication;
class QWidget;

// Fits every window and dialog of the program to the screen it opens on. Installed on the
// application, it acts on a window's first show: a window whose frame would not lie within
// the screen's available area is shrunk where its form is larger (never below its minimum
// size) and placed inside that area (see ScreenFit::fittedGeometry). A window that fits is
// left as it is, placed as the window system or its dialog places it; so are message boxes,
// which size themselves to their text as they show, and the boxes that list files, which fit
// themselves (FileListBox).
class ScreenFitter final : public QObject
{
    Q_OBJECT

public:
    // The fitter of the application, made on the first call.
    static void install(QApplication &app);

    bool eventFilter(QObject *watched, QEvent *event) override;

    // What the fitter decided at a window's first show: the available area of the screen it
    // opens on, the frame it took for the window's (its own, another window's on screen, or an
    // assumed one), and the geometry it gave the window (the one it had when its frame fitted).
    struct Decision
    {
        QRect available;
        QMargins frame;
        QRect geometry;
    };

    // Fits window, about to be shown for the first time, to its screen.
    static void fit(QWidget *window);
    // The fitter's decision for window; false when it decided nothing (a window not yet shown,
    // a message box or a box that lists files, a maximized or full-screen window, a widget
    // that is no framed window).
    static bool decision(const QWidget *window, Decision *decided);

private:
    explicit ScreenFitter(QObject *parent);
};

Q_DECLARE_METATYPE(ScreenFitter::Decision)
