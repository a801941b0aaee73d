#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QWidget>

#include "filelistbox.h"

// The titles of the boxes on screen now: message boxes and boxes of files.
inline QStringList boxesShown()
{
    QStringList shown;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && (qobject_cast<QMessageBox *>(w) || qobject_cast<FileListBox *>(w)))
            shown << w->windowTitle();
    }
    return shown;
}
