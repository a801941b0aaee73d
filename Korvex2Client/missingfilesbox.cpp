#include "missingfilesbox.h"

#include <QList>
#include <QMessageBox>
#include <QMetaObject>
#include <QSet>

#include "korvexglobals.h"
#include "ordineupload.h"

namespace MissingFilesBox {

namespace {

QSet<QString> &openBoxes()
{
    static QSet<QString> uuids;
    return uuids;
}

} // namespace

bool isOpen(const QString &uuid)
{
    return openBoxes().contains(uuid);
}

bool exec(QMessageBox &box, const QString &uuid)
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
            box.done(QMessageBox::NoButton);
        };
        watching << QObject::connect(queue, &OrdineUpload::queueChanged, &box, closeIfGone)
                 << QObject::connect(queue, &OrdineUpload::orderTerminated, &box, closeIfGone)
                 << QObject::connect(queue, &OrdineUpload::startProcessingQueue, &box, closeIfGone)
                 << QObject::connect(queue, &OrdineUpload::finishedProcessingQueue, &box, closeIfGone);
    }
    openBoxes().insert(uuid);
    box.exec();
    openBoxes().remove(uuid);
    for (const QMetaObject::Connection &connection : qAsConst(watching))
        QObject::disconnect(connection);
    return !left;
}

} // namespace MissingFilesBox
