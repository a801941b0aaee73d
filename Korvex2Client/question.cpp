/*
 * Asks a two-button question and returns true only if `act` was clicked. The `keep` button is both
 * the default and the escape button, so Enter, Escape or closing the box all answer false.
 */
#include "question.h"

#include <QPushButton>

namespace Question {

bool confirm(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text, const QString &act,
             QMessageBox::ButtonRole actRole, const QString &keep, const QString &details)
{
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDetailedText(details);
    QPushButton *yes = box.addButton(act, actRole);
    QPushButton *no = box.addButton(keep, QMessageBox::RejectRole);
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

} // namespace Question
