#pragma once

#include <QWidget>

#include <memory>

#include "ordinilocal.h"

namespace Ui {
class OrdineUploadItemWidget;
}

// One local order as a card in a list: kind icon, date, end customer, number of files to send,
// price, and buttons that emit requests with the order's Uuid (the owner of the list acts on
// them). The card shows the order as it was when the card was built.
class OrdineUploadItemWidget : public QWidget
{
    Q_OBJECT

public:
    OrdineUploadItemWidget(OrdiniLocal::OrdineLocal &ordine, QWidget *parent = nullptr);
    ~OrdineUploadItemWidget() override;

    OrdiniLocal::OrdineLocal Ordine() const;
    void showDetails();
    // The rows of the order, file rows and print rows: what the card counts, as the order's
    // details do.
    int getOrdineNumFiles();
    void setIcon();
    // What a card, and the order's details, say of an order whose answer was lost, or was an
    // error (it bears an insertion mark the queue tells: OrdineUpload::markToTell; the laboratory
    // may hold it already), and where its way out is; empty for any other order, the one whose
    // call is under way included.
    static QString markText(const OrdiniLocal::OrdineLocal &ordine);
    // The order as its card names it, on one line: "Ordine del 12/12/2026 - 10:30:42, cliente
    // finale: Rossi" (without the end customer where it has none).
    static QString orderName(const OrdiniLocal::OrdineLocal &ordine);
    // The room of the card as a row of a list: its height without the bottom margin, taller
    // where it says more.
    QSize rowSizeHint() const;

    // True while one of the card's own handlers, or its details window, is running: the owner
    // must not destroy the card meanwhile.
    bool isBusy() const { return m_busy > 0; }

signals:
    void stopOrderRequest(QString uuid);
    void uploadOrderRequest(QString uuid);
    void editOrderRequest(QString uuid);
    void removeOrderRequest(QString uuid);

private slots:
    void on_toolButtonRemove_clicked();
    void on_toolButtonDetails_clicked();
    void onStopOrderRequest(QString uuid);
    void onUploadOrderRequest(QString uuid);
    void onEditOrderRequest(QString uuid);
    void onRemoveOrderRequest(QString uuid);
    void on_toolButtonAnnulla_clicked();
    void on_toolButtonUpload_clicked();
    void on_toolButtonEdit_clicked();

private:
    // The card's first line: "Ordine del 12/12/2026 - 10:30:42".
    static QString title(const OrdiniLocal::OrdineLocal &ordine);
    // The end customer, and the rows left to send.
    void showDescription();
    class Busy;

    std::unique_ptr<Ui::OrdineUploadItemWidget> ui;
    OrdiniLocal::OrdineLocal ordine;
    int m_busy = 0;
};
