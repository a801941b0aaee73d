#include "ordersfolder.h"

#include <cerrno>

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSet>

#include "ordinefile.h"
#include "systemerror.h"

namespace OrdersFolder {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("OrdersFolder", text);
}

QString ownName(const QString &uuid)
{
    return uuid + QStringLiteral(".kv2");
}

// The order files of folder under another name than uuid's own, whose order is uuid.
QStringList copiesOf(const QString &folder, const QString &uuid)
{
    QStringList copies;
    const QDir dir(folder);
    if (uuid.isEmpty() || !dir.exists())
        return copies;
    OrdiniLocal store;
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name | QDir::IgnoreCase);
    for (const QString &name : names) {
        if (!name.endsWith(QStringLiteral(".kv2")) || name == ownName(uuid))
            continue;
        OrdiniLocal::OrdineLocal ordine;
        if (OrdineFile::read(dir.absoluteFilePath(name), store, ordine) && ordine.Uuid == uuid)
            copies << dir.absoluteFilePath(name);
    }
    return copies;
}

RemovalHook &removalHook()
{
    static RemovalHook hook = nullptr;
    return hook;
}

// Removes the order file at path, the caller holding the order files' lock: true once it is
// not there (*wasThere: whether this removal took it, not another meanwhile). *reason gets the
// reason of a file that stays (the system's, or that this copy may write no order file any more).
bool removeOrderFile(const QString &path, QString *reason, bool *wasThere = nullptr)
{
    if (wasThere)
        *wasThere = false;
    if (removalHook())
        removalHook()(path);
    QFile file(path);
    const auto there = [&file] { return file.exists() || QFileInfo(file.fileName()).isSymLink(); };
    const QString refused = OrdineFile::writeRefusal();
    if (!refused.isEmpty()) {
        *reason = refused;
        return !there();
    }
    errno = 0;
    if (file.remove()) {
        if (wasThere)
            *wasThere = true;
        return true;
    }
    const QString why = SystemError::reasonOf(file, errno);
    if (!there())
        return true;
    *reason = why;
    return false;
}

// The names of an order's rows, the first few of them: enough for the customer to know it.
QString rowsText(const OrdiniLocal::OrdineLocal &ordine)
{
    QStringList names;
    for (const auto &riga : ordine.righeFile)
        names << QFileInfo(riga.FilePath).fileName();
    for (const auto &riga : ordine.righeStampa) {
        const QString name = QFileInfo(riga.FilePath).fileName();
        names << (riga.FormatoDesc.isEmpty() ? name : QStringLiteral("%1 %2").arg(name, riga.FormatoDesc))
                     + (riga.Qta > 1 ? QStringLiteral(" x%1").arg(riga.Qta) : QString());
    }
    if (names.isEmpty())
        return tr("nessuna riga");
    constexpr int shown = 3;
    QString text = names.size() == 1 ? tr("1 riga") : tr("%1 righe").arg(names.size());
    text += QStringLiteral(" (") + QStringList(names.mid(0, shown)).join(QStringLiteral(", "));
    if (names.size() > shown)
        text += tr(" e altre %1").arg(names.size() - shown);
    return text + QLatin1Char(')');
}

// The sentence that begins the note of a split-off order, without the first order's number and
// with it (as %1).
QString unnumberedSentence()
{
    return tr("File e stampe aggiunti all'ordine dopo il suo invio");
}

QString numberedSentence()
{
    return tr("File e stampe aggiunti all'ordine n° %1 dopo il suo invio");
}

// The first order's number that a note beginning with the sentence names (0 when it names
// none); -1 when the note does not begin with it.
int sentenceNumber(const QString &note)
{
    const auto endsAt = [&note](int at) {
        return at == note.size() || note.midRef(at).startsWith(QLatin1String(" - "));
    };
    const QString unnumbered = unnumberedSentence();
    if (note.startsWith(unnumbered) && endsAt(unnumbered.size()))
        return 0;
    const QString numbered = numberedSentence();
    const int hole = numbered.indexOf(QLatin1String("%1"));
    if (hole < 0)
        return -1;
    const QString before = numbered.left(hole);
    const QString after = numbered.mid(hole + 2);
    if (!note.startsWith(before))
        return -1;
    int at = before.size();
    while (at < note.size() && note.at(at).isDigit())
        ++at;
    bool ok = false;
    const int number = note.midRef(before.size(), at - before.size()).toInt(&ok);
    if (!ok || number <= 0 || !note.midRef(at).startsWith(after) || !endsAt(at + after.size()))
        return -1;
    return number;
}

// What the first order's insertion noted of the record, for a split-off order. Its date is the
// time that insertion began, to the second: what a mark that noted no token is judged by.
SentOrders::Since since(const OrdiniLocal::OrdineLocal &ordine)
{
    return SentOrders::Since{ordine.AggiuntiRegistro, ordine.Data};
}

// Where to look for a held split-off order among the laboratory's, by its note, which names the
// first order. The laboratory files an order under the date it was sent with: a split-off order
// is dated when the first order's insertion began, the same at every run that makes it, and
// its copy there bears that date. An earlier version dated it when the run that made it ran: a
// copy sent from an earlier run's file bears an earlier date, any day since the first order.
QString splitOffAdvice(const OrdiniLocal::OrdineLocal &ordine, HeldWhere where)
{
    const int number = firstOrderNumber(ordine);
    QString first = number > 0 ? tr("all'ordine n° %1").arg(number) : tr("a un ordine");
    QString days;
    if (!ordine.AggiuntiA.isEmpty()) {
        if (ordine.AggiuntiAData.isValid())
            first += tr(" del %1").arg(ordine.AggiuntiAData.toString(QStringLiteral("dd/MM/yyyy")));
        days = tr("dal %1 in poi").arg(ordine.Data.toString(QStringLiteral("dd/MM/yyyy")));
    } else {
        days = number > 0 ? tr("dal giorno dell'ordine n° %1 in poi").arg(number)
                          : tr("dal giorno di quell'ordine in poi");
    }
    const QString look = tr("Sono file e stampe aggiunti %1 dopo il suo invio. Cercali prima fra gli ordini del "
                            "laboratorio %2, nella pagina \"Inviati\" di \"I tuoi ordini\", in un ordine con la "
                            "nota «%3»: se c'è già, questo file è la copia di un ordine inviato.")
                             .arg(first, days, ordine.Note.simplified());
    if (where == HeldWhere::HeldList)
        return look + QLatin1Char(' ')
            + tr("\"Verifica con il laboratorio\" lo cerca per te: eliminalo, oppure, solo se il laboratorio non "
                 "ce l'ha, invialo.");
    return look + QLatin1Char(' ')
        + tr("Decidi poi nella pagina \"Da Inviare\", fra gli \"Ordini trattenuti\", dove \"Verifica con il "
             "laboratorio\" lo cerca per te: eliminalo, oppure, solo se il laboratorio non ce l'ha, invialo da lì.");
}

} // namespace

SentOrders::Status status(const OrdiniLocal::OrdineLocal &ordine, const SentOrders::Record &sent,
                          SentOrders::Entry *entry)
{
    if (ordine.AggiuntiA.isEmpty())
        return sent.status(ordine.Uuid, entry);
    return sent.statusSince(ordine.Uuid, since(ordine), entry);
}

QString splitOffNote(int number, const QString &note)
{
    QString text = number > 0 ? numberedSentence().arg(number) : unnumberedSentence();
    if (!note.trimmed().isEmpty())
        text += QStringLiteral(" - ") + note;
    return text;
}

bool isSplitOff(const OrdiniLocal::OrdineLocal &ordine)
{
    return !ordine.AggiuntiA.isEmpty() || sentenceNumber(ordine.Note) >= 0;
}

int firstOrderNumber(const OrdiniLocal::OrdineLocal &ordine)
{
    return ordine.AggiuntiANumero > 0 ? ordine.AggiuntiANumero : qMax(0, sentenceNumber(ordine.Note));
}

QString heldReason(const OrdiniLocal::OrdineLocal &ordine, const SentOrders::Record &sent, HeldWhere where)
{
    // A split-off order held by a record that can be read: not the one its first order's
    // insertion found.
    if ((sent.rebuilt || sent.known()) && isSplitOff(ordine))
        return tr("Non si sa se il laboratorio l'ha già ricevuto: %1.").arg(sent.unknownSince(since(ordine)))
            + QLatin1Char(' ') + splitOffAdvice(ordine, where);
    // The same words for every file held by the same record: the file's own order, date
    // included, is described before them.
    const QString why = tr("Non si sa se il laboratorio l'ha già ricevuto: %1.").arg(sent.unknown);
    if (where == HeldWhere::HeldList)
        return why + QLatin1Char(' ')
            + (sent.rebuilt ? tr("Cercalo prima fra gli ordini del laboratorio dal giorno dell'ordine in poi, nella "
                                 "pagina \"Inviati\": se c'è già, questo file è la copia di un ordine inviato e puoi "
                                 "eliminarlo; solo se il laboratorio non ce l'ha, invialo.")
                            : tr("Resta com'è finché il registro non si potrà leggere, o finché non decidi tu."));
    return why + QLatin1Char(' ')
        + (sent.rebuilt
               ? tr("Cercalo prima fra gli ordini del laboratorio dal giorno dell'ordine in poi, nella pagina "
                    "\"Inviati\" di \"I tuoi ordini\": se c'è già, questo file è la copia di un ordine inviato. "
                    "Decidi poi nella pagina \"Da Inviare\", fra gli \"Ordini trattenuti\": eliminalo, oppure, "
                    "solo se il laboratorio non ce l'ha, invialo da lì.")
               : tr("Resta com'è finché il registro non si potrà leggere, o finché non decidi tu nella pagina "
                    "\"Da Inviare\" di \"I tuoi ordini\", fra gli \"Ordini trattenuti\"."));
}

QString describe(const OrdiniLocal::OrdineLocal &ordine)
{
    const QString dateFormat = QStringLiteral("dd/MM/yyyy - hh:mm:ss");
    const bool marked = !ordine.InserimentoIniziato.isNull();
    if (!marked && ordine.WsId.isEmpty()) {
        QString text = tr("ordine del %1").arg(ordine.Data.toString(dateFormat));
        if (!ordine.ClienteFinale.isEmpty())
            text += tr(", cliente finale: %1").arg(ordine.ClienteFinale);
        // A split-off order is known by its note, which names the order its rows were added to.
        if (isSplitOff(ordine) && !ordine.Note.trimmed().isEmpty())
            text += tr(", note: «%1»").arg(ordine.Note.simplified());
        return text + QStringLiteral(", ") + rowsText(ordine);
    }

    // What the laboratory may hold is what was sent, as "Inviati" shows it: the copy kept with
    // the mark of the insertion or, without it, the rows sent.
    const OrdiniLocal::InvioLocal &invio = ordine.InserimentoInvio;
    OrdiniLocal::OrdineLocal sent = ordine;
    sent.righeFile.clear();
    sent.righeStampa.clear();
    if (marked && invio.Presente) {
        if (invio.Data.isValid())
            sent.Data = invio.Data;
        sent.Note = invio.Note;
        sent.ClienteFinale = invio.ClienteFinale;
        for (const OrdiniLocal::InvioLocal::Riga &riga : invio.Righe) {
            // Named as the order's row of the same file record names it, or as sent.
            bool named = false;
            for (const auto &local : ordine.righeStampa) {
                if (!named && local.WsFileId == riga.WsFileId) {
                    OrdiniLocal::OrdineRigaStampaLocal row = local;
                    row.Qta = riga.Qta;
                    sent.righeStampa << row;
                    named = true;
                }
            }
            for (const auto &local : ordine.righeFile) {
                if (!named && local.WsFileId == riga.WsFileId) {
                    sent.righeFile << local;
                    named = true;
                }
            }
            if (!named) {
                OrdiniLocal::OrdineRigaFileLocal row;
                row.WsFileId = riga.WsFileId;
                row.FilePath = riga.Nome.isEmpty() ? riga.WsFileId : riga.Nome;
                sent.righeFile << row;
            }
        }
    } else {
        const QStringList ids = marked ? OrdineFile::insertionFileIds(ordine) : QStringList();
        auto wasSent = [&](const QString &id, bool inviata) {
            return marked ? ids.contains(id) : inviata && !id.isEmpty();
        };
        for (const auto &riga : ordine.righeFile) {
            if (wasSent(riga.WsFileId, riga.Inviata))
                sent.righeFile << riga;
        }
        for (const auto &riga : ordine.righeStampa) {
            if (wasSent(riga.WsFileId, riga.Inviata))
                sent.righeStampa << riga;
        }
    }
    QString text = tr("ordine inviato del %1").arg(sent.Data.toString(dateFormat));
    if (!sent.ClienteFinale.isEmpty())
        text += tr(", cliente finale: %1").arg(sent.ClienteFinale);
    if (!sent.Note.trimmed().isEmpty())
        text += tr(", note: «%1»").arg(sent.Note.simplified());
    return text + QStringLiteral(", ") + rowsText(sent);
}

bool leftBySend(const QString &path, const OrdiniLocal::OrdineLocal &ordine)
{
    return !ordine.Uuid.isEmpty() && QFileInfo(path).fileName() == ownName(ordine.Uuid) && ordine.Attivo
           && ordine.Inviato && !ordine.WsId.isEmpty();
}

Met meet(const QString &path, const OrdiniLocal::OrdineLocal &ordine, const SentOrders::Record &sent, bool busy)
{
    Met met;
    met.path = path;
    const QString name = QFileInfo(path).fileName();
    const QString uuid = ordine.Uuid;
    if (uuid.isEmpty()) {
        met.kind = Kind::Refused;
        met.reason = tr("l'ordine non ha un identificativo");
        return met;
    }
    SentOrders::Entry entry;
    const SentOrders::Status said = status(ordine, sent, &entry);
    // The order's own file that says the laboratory has the order is what a run left when it
    // ended before removing it, or when the record could not take the order: the queue
    // records it and removes it.
    if (said == SentOrders::Status::Sent && !leftBySend(path, ordine)) {
        // Sent once: this file, whatever its name, is a copy or a backup of what went.
        met.kind = Kind::Sent;
        met.reason = SentOrders::sentText(entry);
        return met;
    }
    if (name == ownName(uuid))
        return met;

    const QFileInfo target(OrdineFile::path(QFileInfo(path).absolutePath(), uuid));
    if (target.fileName() != ownName(uuid)) {
        // That name would lead out of the orders folder.
        met.kind = Kind::Refused;
        met.reason = tr("l'identificativo dell'ordine non è un nome di file valido");
        return met;
    }
    QMutexLocker lock(&OrdineFile::orderFileMutex());
    if (busy || target.exists() || target.isSymLink()) {
        qWarning().noquote() << QStringLiteral("%1: copia dell'ordine %2, non inviata").arg(name, uuid);
        met.kind = Kind::Copy;
        return met;
    }
    if (said == SentOrders::Status::Unknown && !ordine.WsId.isEmpty()) {
        // The file carries the id the laboratory gave the order when it took it: the order was
        // received, and this file is a copy of what went, whatever the record says.
        met.kind = Kind::Sent;
        met.reason = ordine.Numero > 0 ? tr("già ricevuto dal laboratorio (ordine n° %1)").arg(ordine.Numero)
                                       : tr("già ricevuto dal laboratorio");
        return met;
    }
    if (said == SentOrders::Status::Unknown) {
        // It may be a copy of an order the laboratory has: it waits for a record that can say.
        // What the customer needs to tell comes first; a rename, which sends it, only after.
        met.kind = Kind::Held;
        met.reason = describe(ordine) + QStringLiteral(". ") + heldReason(ordine, sent);
        return met;
    }
    const QString refused = OrdineFile::writeRefusal();
    if (!refused.isEmpty()) {
        met.kind = Kind::Refused;
        met.reason = tr("impossibile rinominarlo in %1: %2").arg(target.fileName(), refused);
        return met;
    }
    QFile file(path);
    errno = 0;
    if (!file.rename(target.filePath())) {
        met.kind = Kind::Refused;
        met.reason = tr("impossibile rinominarlo in %1: %2").arg(target.fileName(), SystemError::reasonOf(file, errno));
        return met;
    }
    qDebug().noquote() << QStringLiteral("%1: rinominato in %2").arg(name, target.fileName());
    met.path = target.filePath();
    return met;
}

QString markText(const OrdiniLocal::OrdineLocal &ordine)
{
    if (ordine.InserimentoIniziato.isNull())
        return QString();
    const QString when = ordine.InserimentoIniziato.toString(QStringLiteral("dd/MM/yyyy - hh:mm"));
    if (OrdineFile::insertionRefused(ordine))
        return tr("Il %1 il programma ha cominciato a inviare quest'ordine e il laboratorio ha risposto con un "
                  "errore. Controlla nella pagina \"Inviati\" di \"I tuoi ordini\" se il laboratorio lo ha.")
            .arg(when);
    return tr("Il laboratorio potrebbe avere già quest'ordine: il %1 il programma ha cominciato a inviarlo e la "
              "risposta del laboratorio non è arrivata. Controlla nella pagina \"Inviati\" di \"I tuoi ordini\".")
        .arg(when);
}

bool release(const QString &path, qint32 priority, QString *error, QString *uuid)
{
    const auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    QMutexLocker lock(&OrdineFile::orderFileMutex());
    OrdiniLocal store;
    OrdiniLocal::OrdineLocal ordine;
    QString reason;
    if (!OrdineFile::read(path, store, ordine, &reason))
        return fail(reason.isEmpty() ? tr("il file non c'è più") : reason);
    if (ordine.Uuid.isEmpty())
        return fail(tr("l'ordine non ha un identificativo"));
    const QString folder = QFileInfo(path).absolutePath();
    const QFileInfo target(OrdineFile::path(folder, ordine.Uuid));
    if (target.fileName() != ownName(ordine.Uuid))
        return fail(tr("l'identificativo dell'ordine non è un nome di file valido"));
    if (target.absoluteFilePath() == QFileInfo(path).absoluteFilePath())
        return fail(tr("il file ha già il nome del suo ordine"));
    if (target.exists() || target.isSymLink())
        return fail(tr("l'ordine ha già un suo file (%1): questo ne è una copia").arg(target.fileName()));
    // The order under its own name, queued; the held file goes only once that is on the disk.
    ordine.Attivo = true;
    ordine.Priorita = priority;
    if (!store.SaveXML(ordine, folder, &reason))
        return fail(reason);
    if (!removeOrderFile(path, &reason)) {
        // Its order has its own file now: the one left is met as a copy, never sent.
        qWarning().noquote() << QStringLiteral("%1: non eliminato dopo l'invio dell'ordine (%2)")
                                    .arg(QFileInfo(path).fileName(), reason);
    }
    qDebug().noquote() << QStringLiteral("%1: messo in coda come %2").arg(QFileInfo(path).fileName(), target.fileName());
    if (uuid)
        *uuid = ordine.Uuid;
    return true;
}

bool heldBefore(const QDateTime &dataA, const QString &pathA, const QDateTime &dataB, const QString &pathB)
{
    if (dataA != dataB)
        return dataA < dataB;
    // "… - Copia.kv2" before "… - Copia (2).kv2", as the names read.
    const QFileInfo a(pathA);
    const QFileInfo b(pathB);
    if (a.completeBaseName() != b.completeBaseName())
        return a.completeBaseName() < b.completeBaseName();
    return a.fileName() < b.fileName();
}

FileRemoval removeFile(const QString &path, QString *error)
{
    QMutexLocker lock(&OrdineFile::orderFileMutex());
    QString reason;
    bool wasThere = false;
    if (removeOrderFile(path, &reason, &wasThere)) {
        if (wasThere)
            return FileRemoval::Removed;
        if (error)
            *error = tr("il file non c'è più");
        return FileRemoval::Gone;
    }
    if (error)
        *error = reason;
    return FileRemoval::Failed;
}

QString placeOrder(const QString &folder, const QString &uuid, const SentOrders::Record &sent, QString *held)
{
    if (held)
        held->clear();
    if (uuid.isEmpty())
        return QString();
    const QString own = OrdineFile::path(folder, uuid);
    if (QFileInfo::exists(own))
        return own;
    if (sent.status(uuid) == SentOrders::Status::Sent)
        return QString();
    OrdiniLocal store;
    for (const QString &path : copiesOf(folder, uuid)) {
        OrdiniLocal::OrdineLocal ordine;
        if (!OrdineFile::read(path, store, ordine) || ordine.Uuid != uuid)
            continue;
        const Met met = meet(path, ordine, sent);
        if (met.kind == Kind::Own)
            return met.path;
        if (met.kind == Kind::Copy)
            return own; // another file took the name meanwhile
        if (met.kind == Kind::Held && held && held->isEmpty())
            *held = QStringLiteral("%1: %2").arg(QFileInfo(path).fileName(), met.reason);
        if (!met.reason.isEmpty())
            qWarning().noquote() << QStringLiteral("%1: %2").arg(QFileInfo(path).fileName(), met.reason);
    }
    return QString();
}

bool removeAll(const QString &folder, const QString &uuid, QString *error)
{
    if (error)
        error->clear();
    if (uuid.isEmpty())
        return false;
    const Removal removal = removeOrders(folder, {uuid});
    if (error && !removal.failures.isEmpty()) {
        // The order's own file first: it is the one the customer knows.
        const QString own = OrdineFile::path(folder, uuid);
        *error = removal.failures.contains(own)
            ? removal.failures.value(own)
            : QStringLiteral("%1: %2").arg(QFileInfo(removal.failures.firstKey()).fileName(),
                                           removal.failures.first());
    }
    return removal.failures.isEmpty();
}

Removal removeOrders(const QString &folder, const QStringList &uuids, const RemovalProgress &progress, OwnFile own)
{
    Removal result;
    QStringList orders;
    QSet<QString> wanted;
    QSet<QString> ownNames;
    for (const QString &uuid : uuids) {
        if (uuid.isEmpty() || wanted.contains(uuid))
            continue;
        orders << uuid;
        wanted.insert(uuid);
        ownNames.insert(ownName(uuid));
    }
    const QDir dir(folder);
    if (orders.isEmpty() || !dir.exists())
        return result;

    // One pass over the folder finds the copies of all the orders: a file under another name
    // is read once, whatever the number of orders removed.
    QStringList others;
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name | QDir::IgnoreCase);
    for (const QString &name : names) {
        if (name.endsWith(QStringLiteral(".kv2")) && !ownNames.contains(name))
            others << name;
    }
    const int total = others.size() + orders.size();
    int done = 0;
    const auto step = [&] {
        ++done;
        return !progress || progress(done, total);
    };
    QHash<QString, QStringList> copies;
    OrdiniLocal store;
    for (const QString &name : qAsConst(others)) {
        const QString path = dir.absoluteFilePath(name);
        OrdiniLocal::OrdineLocal ordine;
        if (OrdineFile::read(path, store, ordine) && wanted.contains(ordine.Uuid))
            copies[ordine.Uuid] << path;
        if (!step()) {
            result.stopped = true;
            return result;
        }
    }

    for (int i = 0; i < orders.size(); ++i) {
        const QString &uuid = orders.at(i);
        bool gone = true;
        {
            // The order's own file and its copies under one hold of the lock: a copy can take
            // the order's name only while the order has no file of that name. The copies go
            // first: cut off before its end, the removal leaves the order whole under its own
            // name. A copy that stays keeps the order's own file too, for the same reason.
            QMutexLocker lock(&OrdineFile::orderFileMutex());
            for (const QString &path : copies.value(uuid)) {
                QString why;
                if (removeOrderFile(path, &why))
                    continue;
                qWarning().noquote() << QStringLiteral("%1: copia dell'ordine %2 non eliminata (%3)")
                                            .arg(QFileInfo(path).fileName(), uuid, why);
                result.failures.insert(path, why);
                result.orderOf.insert(path, uuid);
                gone = false;
            }
            const QString ownPath = OrdineFile::path(folder, uuid);
            QString reason;
            if (gone && own == OwnFile::Remove && !removeOrderFile(ownPath, &reason)) {
                qWarning().noquote() << QStringLiteral("%1: file dell'ordine non eliminato (%2)").arg(ownName(uuid), reason);
                result.failures.insert(ownPath, reason);
                result.orderOf.insert(ownPath, uuid);
                gone = false;
            }
        }
        if (gone)
            result.removed << uuid;
        if (!step() && i + 1 < orders.size()) {
            result.stopped = true;
            break;
        }
    }
    return result;
}

void setRemovalHook(RemovalHook hook)
{
    removalHook() = hook;
}

} // namespace OrdersFolder
