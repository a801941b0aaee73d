#include "missingfilesbox.h"

#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QDialog>
#include <QMetaObject>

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

} // namespace

bool isOpen(const QString &uuid)
{
    return asking().contains(uuid);
}

bool exec(QDialog &box, const QString &uuid)
{
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    // Only an order that is queued now can leave the queue while the box is up.
    const bool queued = queue && !uuid.isEmpty() && queue->index(uuid) >= 0;
    bool left = false;
    QList<QMetaObject::Connection> watching;
    if (queued) {
        const auto closeIfGone = [&box, &left, queue, uuid] {
            if (left || queue->index(uuid) >= 0)
                return;
            left = true;
            box.done(QDialog::Rejected);
        };
        watching << QObject::connect(queue, &OrdineUpload::queueChanged, &box, closeIfGone)
                 << QObject::connect(queue, &OrdineUpload::orderTerminated, &box, closeIfGone)
                 << QObject::connect(queue, &OrdineUpload::startProcessingQueue, &box, closeIfGone)
                 << QObject::connect(queue, &OrdineUpload::finishedProcessingQueue, &box, closeIfGone);
    }
    ask(uuid);
    box.exec();
    done(uuid);
    for (const QMetaObject::Connection &connection : qAsConst(watching))
        QObject::disconnect(connection);
    return !left;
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
