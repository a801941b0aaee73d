#pragma once

#include <QDialog>
#include <QEvent>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>

#include <memory>
#include <vector>

#include "ordinilocal.h"

class EditedOrderWriter;
class Ordine;
class OrdineTableModel;
class OrdineUploadDialog;
class OrdineUploadItemWidget;
class QDate;
class QListWidgetItem;
class QModelIndex;
class QSortFilterProxyModel;
class QThread;

namespace Ui {
class GestioneOrdini;
}

// All the customer's orders in one window: the upload queue, the orders saved and not yet
// queued ("Da Inviare", filtered by date and keywords, to send, edit or remove), and the orders
// already sent, searched on the orders service by date, state and end customer, with the
// details of one of them. Without a logged-in customer only the saved orders of nobody are
// shown.
class GestioneOrdini : public QDialog
{
    Q_OBJECT

public:
    explicit GestioneOrdini(QWidget *parent = nullptr);
    ~GestioneOrdini() override;

    bool eventFilter(QObject *watched, QEvent *event) override;

    // Whether a thread of an order manager, stopped at the window's end or the program's and not
    // ended within the time these wait, still runs (the program's end then ends the process, as
    // after a kill).
    static bool threadsLeftRunning();

    // The orders service's connection settings of the logged-in customer, written right
    // before a call (the upload worker writes them too).
    static void configureOrdersService();

protected:
    void resizeEvent(QResizeEvent *event) override;

public:

    bool filterByKeywords(OrdiniLocal::OrdineLocal &ordine);
    bool filterByDate(OrdiniLocal::OrdineLocal &ordine);
    Ordine *getSelectedOrdine();
    QList<OrdiniLocal::OrdineLocal> getSelectedOrdiniLocal();

    // A saved order is edited in the composer of its kind that OrdineUploadDialog's
    // setComposerOpener() registered; the composer saves and queues its result itself.

public slots:
    void on_listWidget_currentItemChanged(QListWidgetItem *current, QListWidgetItem *previous);
    void loadSavedOrders();
    void loadSendedOrders();
    void clearSavedOrders();
    void inviaOrdine(QString uuid, bool showQueue = true);
    void modificaOrdine(QString uuid);
    void rimuoviOrdine(QString uuid, bool ask = true);
    void onFilesNotFound();
    void on_pushButtonClose_clicked();
    void on_lineEditOrdiniSalvatiSearchKeywords_returnPressed();
    void on_dateEditOrdiniSalvatiDa_dateChanged(const QDate &date);
    void on_dateEditOrdiniSalvatiA_dateChanged(const QDate &date);
    void on_dateEditOrdiniInviatiDa_dateChanged(const QDate &date);
    void on_dateEditOrdiniInviatiA_dateChanged(const QDate &date);
    void on_lineEditOrdiniInviatiSearchKeywords_returnPressed();
    void on_comboBoxStato_currentIndexChanged(int index);
    void on_tableViewOrdiniInviati_doubleClicked(const QModelIndex &index);
    void on_actionOrdiniInviatiDettaglio_triggered();
    void on_listWidgetOrdiniUpload_itemDoubleClicked(QListWidgetItem *item);
    // Bound explicitly: the list has no signal of that name to bind it by.
    void onListWidgetOrdiniUploadSelectionChanged();
    void on_toolButtonOrderStatusInfo_clicked();
    void on_pushButtonCerca_clicked();
    void on_toolButtonUploadSelected_clicked();
    void on_toolButtonRemoveSelected_clicked();

private:
    struct ViewportEvent
    {
        QEvent::Type type = QEvent::None;
        Qt::MouseButton button = Qt::NoButton;
    };
    struct PendingSend
    {
        OrdiniLocal::OrdineLocal ordine;
        bool showQueue = false;
        // Its prints' photos looked at, and those that cannot be read decided.
        bool photosLooked = false;
    };

    bool findSavedOrder(const QString &uuid, OrdiniLocal::OrdineLocal *ordine) const;
    OrdineUploadItemWidget *card(int row) const;
    // A right-button double click was the last thing seen on a watched viewport.
    bool lastWasOtherButtonDoubleClick() const;
    // Empties the sent-orders table and frees the orders it listed.
    void clearSentOrders();
    void sendNext();
    void onSendWritten(int outcome, const OrdiniLocal::OrdineLocal &ordine, const QString &error);
    // Before a saved order is queued, the photos of its prints are looked at on a thread of
    // their own, as the print composer looks at them: prints whose photo cannot be read are
    // asked about (removed and the rest sent, or the order not sent), nothing queued meanwhile.
    // A look that lasts shows its progress and can be stopped, the order then not sent.
    struct PhotoLookRun;
    void lookAtPhotos(const OrdiniLocal::OrdineLocal &ordine);
    void onPhotosLooked();
    // One box for the saved-order files that the last loads could not read, one for those held
    // and one for the copies of orders sent, once the load that found them has returned.
    void reportUnreadableOrders();
    // The saved-orders page as the cards listed (shown) and the orders taken make it: the list
    // or the empty state with its text, and the count, always together. taken < 0: not known
    // yet (while the page is being filled), no text and no count.
    void showSavedOrdersState(int shown, int taken);
    // Removes the saved orders given, all at once, on a thread of its own: the orders folder is
    // read once for the copies of all of them and the page once afterwards. A removal that
    // lasts shows its progress and can be stopped between two orders; files that stay are
    // told with the reason.
    void removeSavedOrders(const QList<OrdiniLocal::OrdineLocal> &ordini);
    void onSavedOrdersRemoved();

    struct RemovalRun;

    // "Da Inviare"'s held files and its saved orders share the room the page leaves them
    // (shareRoom): with few saved orders the held files take up to all they need, with many
    // they keep their least; the saved orders take the rest, their cards in whole cards where
    // they scroll. Never more than the page has: the window never outgrows what it was given.
    void scheduleRoomShare();
    void shareRoom();
    // Ends the work of the window's threads at its end or the program's: the question to the
    // laboratory stops at once, whatever step of its call it is in (its answer dropped), a
    // removal after the order it is on, a look at an order's photos after the photo it is on. They are waited for within the program's end's time for
    // its waits; one that has not ended by then is left to end alone, holding what it uses.
    void stopThreads();
    // A saved order that bears an insertion mark (the laboratory may hold it): the customer
    // chooses to let the program look for it first, or to send it again dropping the mark.
    // False when nothing is to be sent.
    bool confirmMarkedSend(const QString &uuid);
    // Before "Invia selezionati": one question when any of the orders may be at the laboratory
    // already (an insertion mark), saying so and that the program looks for them first.
    bool confirmMarkedSends(const QList<OrdiniLocal::OrdineLocal> &ordini);
    // The question before removing orders (`selected`: the page's selection, counted; else
    // the one order of a card): what removing means for those the laboratory may hold already.
    QString removeQuestion(const QList<OrdiniLocal::OrdineLocal> &ordini, bool selected = false) const;

    bool m_roomSharePending = false;
    // The empty state's text as the form has it: shown unless orders saved with an account wait
    // for the login.
    QString m_noSavedOrdersText;

    Ui::GestioneOrdini *ui;
    OrdineUploadDialog *uploadDialog = nullptr;
    OrdineTableModel *ordineTableModel = nullptr;
    QSortFilterProxyModel *proxyModel = nullptr;
    ViewportEvent lastViewportEvent;

    // The orders the sent-orders table lists, owned here.
    std::vector<Ordine *> m_ordini;
    // Saved orders being sent one after another through the edited-order write.
    EditedOrderWriter *m_writer = nullptr;
    QList<PendingSend> m_pendingSends;
    bool m_showQueueAfterSend = false;
    // Unreadable order files, and files held while the record of the orders sent cannot say
    // whether their order went (path -> reason): told once each time the saved-orders page is
    // entered, not at every reload of it.
    QSet<QString> m_unreadableTold;
    QMap<QString, QString> m_unreadableToTell;
    QMap<QString, QString> m_heldToTell;
    // The record could be read at the load that found the held files: it then keeps which
    // were told, across restarts too.
    bool m_heldToldKept = false;
    // The record was rebuilt: each held file's text says where to check it.
    bool m_heldRecordRebuilt = false;
    // Copies of orders sent (path -> "già inviato il ...", path -> Uuid): told once ever where
    // the record can keep that, else once each time the page is entered.
    QMap<QString, QString> m_sentCopiesToTell;
    QMap<QString, QString> m_sentCopyOrders;
    // The removal running, if any: the page waits for it before it is read again.
    std::shared_ptr<RemovalRun> m_removal;
    // The look at the photos of the order to send next, if any.
    std::shared_ptr<PhotoLookRun> m_photoLook;
};
