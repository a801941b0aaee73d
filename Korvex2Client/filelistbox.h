#pragma once

#include <QDialog>
#include <QDialogButtonBox>
#include <QList>
#include <QMargins>
#include <QMessageBox>
#include <QRect>
#include <QString>
#include <QStringList>

#include <memory>

#include "screenfit.h"

class QAbstractButton;
class QListWidget;
class QPushButton;

namespace Ui {
class FileListBox;
}

// A box that tells the customer about files: a heading, what is common to the files said
// once, then the files in a scrolling list, one entry a file with its name and what is told of
// it alone, and the buttons. It fits itself to the screen it opens on (its buttons always on
// it); a sentence that every file's text repeats is said once, above the list. The list is
// read by assistive technology an entry at a time; the keyboard starts on the default button.
//
// The boxes that the program raises by itself (what the upload queue found in the orders
// folder, the record of the orders sent, the send's errors) go through queue(): one box at a
// time, in the order asked, each after the one before it has closed, and never over a box that
// a window opened itself (a question, a message box, a box of files it runs): it waits until
// that box has closed.
class FileListBox final : public QDialog
{
    Q_OBJECT
    // The heading and the common text, as shown (rich text).
    Q_PROPERTY(QString text READ text)
    // One line a file: "name: what is told of it".
    Q_PROPERTY(QStringList items READ items)
    // The box's icon, as QMessageBox::Icon.
    Q_PROPERTY(int icon READ iconValue)

public:
    // heading and text are rich text (text may be empty); heading may be empty when text
    // carries its own.
    FileListBox(QMessageBox::Icon icon, const QString &title, const QString &heading, const QString &text,
                QWidget *parent = nullptr);
    ~FileListBox() override;

    // A file of the list: its name as the customer knows it, and what is told of it (plain
    // text); toolTip, when given, the whole path. A box without files shows no list.
    void addFile(const QString &name, const QString &reason, const QString &toolTip = QString());
    // Shown where the pointer rests on the text: where the files are, for instance.
    void setTextToolTip(const QString &toolTip);
    // How the text answers the mouse and the keyboard: selectable by the mouse unless told.
    void setTextInteractionFlags(Qt::TextInteractionFlags flags);

    QString text() const;
    QStringList items() const;
    int iconValue() const;
    QListWidget *fileList() const;
    // OK, while the box has no buttons of its own.
    QPushButton *okButton() const;

    // The box asks a question: its buttons, in the order added, take the place of OK; the first
    // is the default one until setDefaultButton(). Closing the box otherwise (Escape, the
    // window's close) clicks none.
    QPushButton *addButton(const QString &text, QDialogButtonBox::ButtonRole role);
    void setDefaultButton(QPushButton *button);
    QPushButton *defaultButton() const;
    // The button that closed the box, or none.
    QAbstractButton *clickedButton() const;

    // Sizes and places the box for a screen whose windows may use available, framed by
    // frame: as wide as its text reads well and as tall as its files, within the area (the list
    // scrolls then). Done by itself for the screen the box opens on, before it first shows.
    void fitInto(const QRect &available, const QMargins &frame = ScreenFit::assumedFrame);

    enum class Place {
        Last,  // after the boxes waiting
        First, // before the boxes waiting (the one shown stays)
    };
    // Shows box, modal to the whole program, once no box queued before it is open and no other
    // box is; the box is deleted once closed. A box whose parent goes meanwhile goes with it.
    static void queue(FileListBox *box, Place place = Place::Last);
    // The queued box shown now, or none.
    static FileListBox *current();
    // How many queued boxes wait behind the one shown.
    static int waiting();

    void setVisible(bool visible) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    struct Entry
    {
        QString name;
        QString reason;
        QString toolTip;
    };

    // Fills the list: the sentences every file's text has are said once, above it.
    void populate();
    void fitToScreen();
    static void showNext();

    std::unique_ptr<Ui::FileListBox> ui;
    QMessageBox::Icon m_icon;
    QString m_heading;
    QString m_text;
    QString m_common; // sentences common to every file, said once
    QPushButton *m_default = nullptr;
    QAbstractButton *m_clicked = nullptr;
    QList<Entry> m_entries;
    bool m_populated = false;
    bool m_fitted = false;
};
