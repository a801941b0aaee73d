#include "missingfilesbox.h"

#include <memory>

#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QDialog>
#include <QMetaObject>

#include "filelistbox.h"
#include "korvexglobals.h"
#include "ordineupload.h"

namespace MissingFilesBox {

namespace {

// How many boxes and answers run for each order (a box's answer may nest a box of its own).
QHash<QString, int> &asking()
{
    static QHash<QString, int> uuids;
    return uuids;
}

void ask(const QString &uuid)
{
    ++asking()[uuid];
}

void done(const QString &uuid)
{
    auto it = asking().find(uuid);
    if (it != asking().end() && --it.value() <= 0)
        asking().erase(it);
}

// Closes box, once, when the order leaves the queue (*left says so then), until the
// connections returned are cut.
QList<QMetaObject::Connection> closeWhenGone(QDialog *box, const QString &uuid, const std::shared_ptr<bool> &left)
{
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    // Only an order that is queued now can leave the queue while the box is up.
    if (!queue || uuid.isEmpty() || queue->index(uuid) < 0)
        return {};
    const auto closeIfGone = [box, left, queue, uuid] {
        if (*left || queue->index(uuid) >= 0)
            return;
        *left = true;
        box->done(QDialog::Rejected);
    };
    return {QObject::connect(queue, &OrdineUpload::queueChanged, box, closeIfGone),
            QObject::connect(queue, &OrdineUpload::orderTerminated, box, closeIfGone),
            QObject::connect(queue, &OrdineUpload::startProcessingQueue, box, closeIfGone),
            QObject::connect(queue, &OrdineUpload::finishedProcessingQueue, box, closeIfGone)};
}

void disconnectAll(const QList<QMetaObject::Connection> &connections)
{
    for (const QMetaObject::Connection &connection : connections)
        QObject::disconnect(connection);
}

} // namespace

bool isOpen(const QString &uuid)
{
    return asking().contains(uuid);
}

void queue(FileListBox *box, const QString &uuid, std::function<void(QAbstractButton *clicked)> answered)
{
    const auto left = std::make_shared<bool>(false);
    const auto asked = std::make_shared<bool>(true);
    const QList<QMetaObject::Connection> watching = closeWhenGone(box, uuid, left);
    ask(uuid);
    // The box closes, or goes with its parent before it could: the order is no longer asked
    // about, and a box closed already is not closed again.
    const auto end = [uuid, asked, watching] {
        if (!*asked)
            return false;
        *asked = false;
        done(uuid);
        disconnectAll(watching);
        return true;
    };
    QObject::connect(box, &QDialog::finished, box, [box, left, end, answered = std::move(answered)] {
        if (end())
            answered(*left ? nullptr : box->clickedButton());
    });
    QObject::connect(box, &QObject::destroyed, [end] { end(); });
    FileListBox::queue(box);
}

QString orderText(const OrdiniLocal::OrdineLocal &ordine)
{
    QString text = QStringLiteral("<p><b>")
        + QCoreApplication::translate("MissingFilesBox", "Ordine del %1")
              .arg(ordine.Data.toString(QStringLiteral("dd/MM/yyyy - hh:mm:ss")))
        + QStringLiteral("</b>");
    if (!ordine.ClienteFinale.isEmpty())
        text += QStringLiteral("<br>") + QCoreApplication::translate("MissingFilesBox", "Cliente finale: %1")
                                              .arg(ordine.ClienteFinale.toHtmlEscaped());
    return text + QStringLiteral("</p>");
}

Answering::Answering(const QString &uuid)
    : m_uuid(uuid)
{
    ask(m_uuid);
}

Answering::~Answering()
{
    done(m_uuid);
}

} // namespace MissingFilesBox
