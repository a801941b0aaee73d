#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

namespace Question {

// Asks a question whose safe answer is the default one (Enter and Escape keep things as they
// are): true when the customer chose `act`. `details`, when given, under "Mostra dettagli...".
bool confirm(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text, const QString &act,
             QMessageBox::ButtonRole actRole, const QString &keep, const QString &details = QString());

} // namespace Question
