/*
 * Builds and runs the warning box for prints whose photos cannot be read, then maps the clicked
 * button to an answer. The wording depends on how many prints there are and on the step that asks.
 * The body has three parts: why sending would stop, how to replace the photo from that step, and
 * which choices the step offers. Each part is HTML-escaped before it is wrapped in paragraphs.
 * Each print becomes one row of the FileListBox. A button is added only where the step and
 * removable allow it, so the answer checks each button pointer before comparing it.
 */
#include "unsendableprintsquestion.h"

#include <QDir>
#include <QFileInfo>
#include <QPushButton>

#include "filelistbox.h"

UnsendablePrintsQuestion::Answer UnsendablePrintsQuestion::ask(QWidget *parent, Step step,
                                                               const QList<Print> &prints, bool removable,
                                                               const QString &order)
{
    // The singular wording is used for exactly one print. Any other count, zero included, takes
    // the plural with the count: 3 prints give «3 stampe non si potranno inviare.».
    const bool one = prints.size() == 1;
    const QString title = one ? tr("Stampa che non si può inviare") : tr("Stampe che non si possono inviare");
    const QString heading = one ? tr("La stampa n°%1 non si potrà inviare.").arg(prints.constFirst().number)
                                : tr("%1 stampe non si potranno inviare.").arg(prints.size());
    QString text = one ? tr("La sua foto non si può leggere: l'invio dell'ordine si fermerebbe su questa stampa.")
                       : tr("Le loro foto non si possono leggere: l'invio dell'ordine si fermerebbe sulla prima di "
                            "esse.");
    // The prints are on the composer's first page; the summary is the second. A saved order is
    // opened in its composer from its card.
    if (step == Step::Avanti)
        text += QLatin1Char(' ') + (one ? tr("Per inviarla, sostituisci la foto (doppio click sulla stampa).")
                                        : tr("Per inviarle, sostituisci le foto (doppio click su ciascuna stampa)."));
    else if (step == Step::SaveAndSend)
        text += QLatin1Char(' ') + (one ? tr("Per inviarla, sostituisci la foto: scegli «Annulla», poi «Indietro», e "
                                             "fai doppio click sulla stampa.")
                                        : tr("Per inviarle, sostituisci le foto: scegli «Annulla», poi «Indietro», e "
                                             "fai doppio click su ciascuna stampa."));
    else
        text += QLatin1Char(' ') + (one ? tr("Per inviarla, sostituisci la foto: scegli «Annulla», poi «Modifica» "
                                             "sull'ordine, e fai doppio click sulla stampa.")
                                        : tr("Per inviarle, sostituisci le foto: scegli «Annulla», poi «Modifica» "
                                             "sull'ordine, e fai doppio click su ciascuna stampa."));
    // SendSaved never gets a keep button, so without removable the text only says that «Annulla»
    // leaves the order unsent.
    QString options;
    if (step == Step::SendSaved) {
        if (removable)
            options = (one ? tr("Puoi rimuoverla dall'ordine e inviare il resto.")
                           : tr("Puoi rimuoverle dall'ordine e inviare il resto."))
                      + QLatin1Char(' ')
                      + tr("Con «Annulla» l'ordine resta nella pagina \"Da Inviare\" senza essere inviato.");
        else
            options = tr("L'ordine resta nella pagina \"Da Inviare\" senza essere inviato.");
    } else if (step == Step::Avanti) {
        if (removable)
            options = one ? tr("Puoi rimuoverla e continuare, oppure continuare tenendola: l'ordine si potrà "
                               "salvare, ma non inviare.")
                          : tr("Puoi rimuoverle e continuare, oppure continuare tenendole: l'ordine si potrà "
                               "salvare, ma non inviare.");
        else
            options = tr("Puoi continuare: l'ordine si potrà salvare, ma non inviare.");
    } else {
        // At SaveAndSend both branches end with the same sentence on where the saved order can be
        // found, so it is built once.
        const QString saved = tr("Salvato senza inviarlo, l'ordine resta nella pagina \"Da Inviare\" di \"I tuoi "
                                 "ordini\", da dove potrai modificarlo e inviarlo.");
        if (removable)
            options = (one ? tr("Puoi rimuoverla e inviare le altre stampe, oppure salvare l'ordine senza inviarlo.")
                           : tr("Puoi rimuoverle e inviare le altre stampe, oppure salvare l'ordine senza inviarlo."))
                      + QLatin1Char(' ') + saved;
        else
            options = tr("Puoi salvare l'ordine senza inviarlo.") + QLatin1Char(' ') + saved;
    }
    // Escaping each part before the paragraph tags are added makes a photo or order name
    // containing < or & show literally instead of being read as markup.
    text = QStringLiteral("<p>%1</p><p>%2</p>").arg(text.toHtmlEscaped(), options.toHtmlEscaped());
    // The order's name goes above the rest only when the caller passes one.
    if (!order.isEmpty())
        text.prepend(QStringLiteral("<p>%1</p>").arg(order.toHtmlEscaped()));

    // The heading is escaped here, while text already holds the markup built above.
    FileListBox box(QMessageBox::Warning, title, heading.toHtmlEscaped(), text, parent);
    // Each row shows the print's number and bare file name, with the print's reason and its full
    // path in native separators.
    for (const Print &print : prints)
        box.addFile(tr("Stampa n°%1: %2").arg(print.number).arg(QFileInfo(print.path).fileName()), print.reason,
                    QDir::toNativeSeparators(print.path));
    // One role for the three, so that they stand in this order.
    QPushButton *remove = nullptr;
    // The removal button exists only when removable is true, and its label follows the step.
    if (removable)
        remove = box.addButton(step == Step::Avanti ? tr("Rimuovi e continua") : tr("Rimuovi e invia"),
                               QDialogButtonBox::ActionRole);
    // A saved order is not kept as it is and sent: «Annulla» keeps it unsent.
    QPushButton *keep = nullptr;
    // At SendSaved keep stays null, so no click can return Keep for a saved order.
    if (step != Step::SendSaved)
        keep = box.addButton(step == Step::Avanti ? tr("Continua") : tr("Salva senza inviare"),
                             QDialogButtonBox::ActionRole);
    QPushButton *back = box.addButton(tr("Annulla"), QDialogButtonBox::ActionRole);
    // Making «Annulla» the default means pressing Enter leaves everything as it was.
    box.setDefaultButton(back);
    box.exec();
    // The null check matters because clickedButton() may be null. Without it, a null result would
    // equal an absent button and return Remove or Keep. Any other outcome falls through to Back.
    if (remove && box.clickedButton() == remove)
        return Answer::Remove;
    if (keep && box.clickedButton() == keep)
        return Answer::Keep;
    return Answer::Back;
}
