#pragma once

#include <QDialog>

#include <memory>

#include "ordinilocal.h"

class OrdineLocalDetailsWidget;

namespace Ui {
class OrdineLocalDetails;
}

// A local order shown read-only, with buttons that ask its opener to cancel its sending, send,
// edit or delete it. Each action button closes the window first, then emits its request with
// the order's Uuid; the window itself never acts on the order.
//
// The window follows its order while it is open (the upload queue's signals): once the order is
// sent, or is no longer where it was when the window opened (out of the queue, queued, gone), it
// says so and offers none of the actions any more. An action clicked on an order that has moved
// meanwhile, unheard, says where the order is now (sent: with the laboratory's number) and
// emits nothing.
class OrdineLocalDetails : public QDialog
{
    Q_OBJECT

public:
    OrdineLocalDetails(OrdiniLocal::OrdineLocal &order, QWidget *parent = nullptr);
    ~OrdineLocalDetails() override;

signals:
    void annullaRequest(QString uuid);
    void uploadRequest(QString uuid);
    void editRequest(QString uuid);
    void removeRequest(QString uuid);

private slots:
    void on_toolButtonClose_clicked();
    void on_toolButtonRemove_clicked();
    void on_toolButtonAnnulla_clicked();
    void on_toolButtonUpload_clicked();
    void on_toolButtonEdit_clicked();

private:
    // Where the order is now, beside where it was when the window opened.
    enum class Now {
        AsOpened,  // queued, or saved, as it was
        Sent,      // the laboratory has it
        Saved,     // a queued order is saved and no longer queued (its sending cancelled)
        Queued,    // a saved order is queued now
        Gone,      // neither queued nor saved here any more
    };
    Now whereNow(int *number) const;
    // Looks where the order is now and shows it; false once it has moved.
    bool followOrder();
    // What the window says of an order that has moved.
    QString movedText(bool atAction) const;
    // True, having told it, when the action no longer applies: the order has moved.
    bool toldMoved(const QString &action);

    std::unique_ptr<Ui::OrdineLocalDetails> ui;
    OrdiniLocal::OrdineLocal ordineLocal;
    OrdineLocalDetailsWidget *m_summary = nullptr;
    Now m_now = Now::AsOpened;
    int m_number = 0;
};
