/*
 * Builds the texts that tell the customer which orders open in composer windows were lost unsaved:
 * open() walks the visible top-level windows and gathers the non-empty texts the two composer
 * kinds give, while lostText words one order, reading a form without leaving a change in the
 * order.
 */
#include "unsavedorders.h"

#include <QApplication>
#include <QWidget>

#include "articoloinviofilecomposer.h"
#include "articolostampafotograficacomposer.h"
#include "ordineupload.h"

namespace UnsavedOrders {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("UnsavedOrders", text);
}

} // namespace

QString lostText(const OrdiniLocal::OrdineLocal &shown, const QString &window)
{
    // Rows count file and print rows together, e.g. 2 file rows and 1 print row give "3 righe".
    const int rows = shown.righeFile.size() + shown.righeStampa.size();
    // A saved order is known by its file's name, its Uuid.
    if (!shown.Uuid.isEmpty())
        return tr("L'%1, aperto nella finestra «%2», non era salvato: ciò che vi hai cambiato dall'ultimo "
                  "salvataggio è perso.")
            .arg(OrdineUpload::describeAsMade(shown), window);
    // A new order with no rows, end customer or notes loses nothing, so it gets no text.
    if (rows == 0 && shown.ClienteFinale.isEmpty() && shown.Note.isEmpty())
        return QString();
    const QString count = rows == 1 ? tr("1 riga") : tr("%1 righe").arg(rows);
    return tr("Il nuovo ordine aperto nella finestra «%1», %2, non era salvato ed è perso.").arg(window, count);
}

QString lostText(OrdiniLocal::OrdineLocal &ordine, const std::function<void()> &readForm, const QString &window)
{
    // After readForm fills ordine, ordine is put back from kept, so the caller's order stays as it
    // was while shown holds what the form held.
    const OrdiniLocal::OrdineLocal kept = ordine;
    readForm();
    const OrdiniLocal::OrdineLocal shown = ordine;
    ordine = kept;
    return lostText(shown, window);
}

QStringList open()
{
    QStringList lost;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        // A window closed already (its deletion waiting for code still running in it) holds
        // nothing open.
        if (!window->isVisible())
            continue;
        QString text;
        if (auto *stampe = qobject_cast<ArticoloStampaFotograficaComposer *>(window))
            text = stampe->unsavedOrder();
        else if (auto *file = qobject_cast<ArticoloInvioFileComposer *>(window))
            text = file->unsavedOrder();
        if (!text.isEmpty())
            lost << text;
    }
    return lost;
}

} // namespace UnsavedOrders
