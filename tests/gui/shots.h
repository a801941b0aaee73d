#pragma once

#include <QDir>
#include <QScreen>
#include <QString>
#include <QTest>
#include <QWidget>

// Saves a picture of the window as the customer sees it when KORVEX_SCREENSHOT_DIR names a
// folder (the look at each window before it ships); does nothing otherwise.
inline void saveShot(QWidget *window, const QString &name)
{
    const QString folder = qEnvironmentVariable("KORVEX_SCREENSHOT_DIR");
    if (folder.isEmpty() || !window)
        return;
    QDir().mkpath(folder);
    window->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// The same for the whole screen the window is on, as the customer sees it there: what lies
// beyond the screen's edges is not in the picture.
inline void saveScreenShot(QWidget *window, const QString &name)
{
    const QString folder = qEnvironmentVariable("KORVEX_SCREENSHOT_DIR");
    if (folder.isEmpty() || !window || !window->screen())
        return;
    QDir().mkpath(folder);
    // The window system paints the window after it was exposed.
    QTest::qWait(300);
    window->screen()->grabWindow(0).save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}
