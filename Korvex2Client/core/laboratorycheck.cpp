#include "laboratorycheck.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QSet>
#include <QStringList>

#include "file.h"
#include "korvex2exception.h"
#include "ordine.h"
#include "ordinefile.h"
#include "ordersfolder.h"
#include "ordinerigafile.h"
#include "ordinerigastampa.h"

namespace LaboratoryCheck {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("LaboratoryCheck", text);
}

QString fromUtf8(const std::string &text)
{
    return QString::fromUtf8(text.data(), int(text.size()));
}

// A text of the customer's as the laboratory gives it back, its line ends and the blanks
// around it aside.
QString plainText(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text.trimmed();
}

// The days the search reads: today, the insertion's and the order's, a day of margin on
// either side.
void searchDays(const OrdiniLocal::OrdineLocal &ordine, QDate *firstDay, QDate *lastDay)
{
    QList<QDate> days{QDate::currentDate()};
    if (ordine.InserimentoIniziato.isValid())
        days << ordine.InserimentoIniziato.date();
    if (ordine.Data.isValid())
        days << ordine.Data.date();
    *firstDay = std::min_element(days.cbegin(), days.cend())->addDays(-1);
    *lastDay = std::max_element(days.cbegin(), days.cend())->addDays(1);
}

// Not found among the customer's orders of the days searchDays gives: text names the first
// of them as %1, the last as %2.
Result notFoundInDays(const OrdiniLocal::OrdineLocal &ordine, const QString &text)
{
    QDate firstDay;
    QDate lastDay;
    searchDays(ordine, &firstDay, &lastDay);
    Result result;
    result.outcome = Outcome::NotFound;
    result.text = text.arg(firstDay.toString(QStringLiteral("dd/MM/yyyy")), lastDay.toString(QStringLiteral("dd/MM/yyyy")));
    return result;
}

Result found(const Ordine &ordine)
{
    Result result;
    result.outcome = Outcome::Found;
    result.numero = ordine.numero;
    result.text = tr("Il laboratorio ha già quest'ordine: è %1 (pagina \"Inviati\"). Questo file ne è una copia: "
                     "puoi eliminarlo; inviandolo, il laboratorio lo avrebbe due volte.")
                      .arg(orderName(ordine));
    return result;
}

Result byId(const OrdiniLocal::OrdineLocal &ordine, const std::atomic<bool> *stop)
{
    Ordine atLaboratory(nullptr);
    if (stop)
        atLaboratory.limitCalls(0, stop);
    if (loadOrder(atLaboratory, ordine.WsId.toStdString()))
        return found(atLaboratory);
    Result result;
    result.outcome = Outcome::NotFound;
    result.text = tr("Il laboratorio non ha più l'ordine che questo file indica come ricevuto (forse lo ha "
                     "eliminato il suo personale).");
    return result;
}

// ", con la data di quest'ordine": what the comparison of candidate, an order without files,
// found the same as this one; empty when nothing was compared.
QString sameAs(const OrdiniLocal::OrdineLocal &ordine, const Ordine &candidate, const QString &which)
{
    const QString compared = comparedText(ordine, candidate);
    return compared.isEmpty() ? QString() : tr(", con %1 %2").arg(compared, which);
}

// Throws once *stop turns true: called before each order read, so a stopped question reads no more.
std::function<void()> stopCheck(const std::atomic<bool> *stop)
{
    return [stop] {
        if (stop && stop->load())
            throw std::runtime_error("domanda interrotta");
    };
}

Result byMark(const OrdiniLocal::OrdineLocal &ordine, const std::string &username, const std::atomic<bool> *stop)
{
    const QStringList ids = OrdineFile::insertionFileIds(ordine);
    const QSet<QString> fileIds(ids.cbegin(), ids.cend());
    Ordine candidate(nullptr);
    const Search search = findInserted(ordine, username, fileIds, QString(), stopCheck(stop), &candidate, stop);
    if (search == Search::Found)
        return found(candidate);
    Result result = notFoundInDays(ordine, tr("Nessun ordine ricevuto dal laboratorio dal %1 al %2 contiene i file "
                                              "che il programma aveva registrato per quest'ordine."));
    if (search == Search::Undecidable)
        result.text += QLatin1Char(' ')
            + tr("C'è però %1, senza più file né stampe%2: potrebbe essere quest'ordine svuotato dal "
                 "laboratorio. Controllalo nella pagina \"Inviati\" o chiedi al laboratorio prima di inviarlo.")
                  .arg(orderName(candidate), sameAs(ordine, candidate, tr("di quest'ordine")));
    return result;
}

// Every state an order can have at the laboratory: an order already paid for, or worked on, is
// still the order looked for.
std::vector<int> allStates(Ordine &query)
{
    std::vector<int> stati{-1};
    for (const Ordine::StatoOrdineLabel &label : query.listaEtichetteStatiOrdine())
        stati.push_back(label.stato);
    return stati;
}

// Every date an order sent by the program can bear (seconds since 1970 in 32 bits).
void everyDay(QDate *firstDay, QDate *lastDay)
{
    *firstDay = QDate(1970, 1, 1);
    *lastDay = QDateTime::fromSecsSinceEpoch(std::numeric_limits<quint32>::max(), Qt::UTC).date();
}

QString dayText(const QDate &day)
{
    return day.toString(QStringLiteral("yyyy-MM-dd"));
}

// Reads in full, newest first, the customer's orders at the laboratory from firstDay to
// lastDay, all but the one whose id is `except` and those whose header worthReading() leaves
// (when given), until take() takes one: true then. beforeEachOrder() is called before each
// order is read.
bool readOrders(const QDate &firstDay, const QDate &lastDay, const std::string &username, const QString &except,
                const std::function<void()> &beforeEachOrder, const std::atomic<bool> *stop,
                const std::function<bool(const Ordine &)> &worthReading,
                const std::function<bool(const Ordine &)> &take)
{
    Ordine query(nullptr);
    if (stop)
        query.limitCalls(0, stop);
    const std::vector<int> stati = allStates(query);
    std::vector<std::unique_ptr<Ordine>> headers;
    for (Ordine *header : query.listaIntestazioni(username, std::string(), 0, 0, dayText(firstDay).toStdString(),
                                                  dayText(lastDay).toStdString(), stati, 0, 0, std::string()))
        headers.emplace_back(header);
    std::reverse(headers.begin(), headers.end());
    for (const std::unique_ptr<Ordine> &header : headers) {
        const std::string id = header->Getguid();
        if (id.empty() || fromUtf8(id) == except || (worthReading && !worthReading(*header)))
            continue;
        beforeEachOrder();
        Ordine candidate(nullptr);
        if (stop)
            candidate.limitCalls(0, stop);
        if (loadOrder(candidate, id) && take(candidate))
            return true;
    }
    return false;
}

// The header of the customer's order n° number at the laboratory, asked by its number alone,
// into *first: false when the laboratory lists none (its staff deleted it) or none it gives a
// date.
bool orderNumbered(int number, const std::string &username, const std::atomic<bool> *stop, Ordine *first)
{
    Ordine query(nullptr);
    if (stop)
        query.limitCalls(0, stop);
    const std::vector<int> stati = allStates(query);
    QDate firstDay;
    QDate lastDay;
    everyDay(&firstDay, &lastDay);
    std::vector<std::unique_ptr<Ordine>> headers;
    for (Ordine *header : query.listaIntestazioni(username, std::string(), number, number,
                                                  dayText(firstDay).toStdString(), dayText(lastDay).toStdString(),
                                                  stati, 0, 0, std::string()))
        headers.emplace_back(header);
    // A service that ignored the number is not taken at its word.
    for (const std::unique_ptr<Ordine> &header : headers) {
        if (header->numero == number && header->data > 0 && !header->Getguid().empty()) {
            *first = *header;
            return true;
        }
    }
    return false;
}

// A split-off order carries no file record the laboratory knows: its note, which names the
// first order, tells it among the customer's orders (the first order aside). It is dated when
// the first order's insertion began, at every run that makes it, and the laboratory files it
// under that date: the days searchDays gives. One an earlier version wrote is dated when its
// run made it, and a copy sent from the file of an earlier run bears an earlier date, whichever
// the clock then showed, though never one before the first order's: the first order's date is
// asked once by the number its note names, and the days from it on are read (a day of margin
// for the laboratory's clock), every date an order can bear where the note names no number or
// the laboratory no longer lists that order.
Result bySplitOff(const OrdiniLocal::OrdineLocal &ordine, const std::string &username, const std::atomic<bool> *stop)
{
    const bool dated = !ordine.AggiuntiA.isEmpty();
    QDate firstDay;
    QDate lastDay;
    everyDay(&firstDay, &lastDay);
    QString except = ordine.AggiuntiA;
    const int number = OrdersFolder::firstOrderNumber(ordine);
    Ordine first(nullptr);
    bool firstKnown = false;
    if (dated) {
        searchDays(ordine, &firstDay, &lastDay);
    } else if (number > 0 && orderNumbered(number, username, stop, &first)) {
        firstKnown = true;
        firstDay = QDateTime::fromSecsSinceEpoch(qint64(first.data)).date().addDays(-1);
        except = fromUtf8(first.Getguid());
    }
    const QString note = plainText(ordine.Note);
    // Read in full only where the header's note is this one, or could be before the listing cut
    // it or left it out.
    const auto mayBearIt = [&note](const Ordine &header) {
        const QString listed = plainText(fromUtf8(header.note));
        return listed.isEmpty() || note.startsWith(listed);
    };
    Result result;
    const auto sameNote = [&](const Ordine &candidate) {
        if (!sameText(fromUtf8(candidate.note), ordine.Note))
            return false;
        result = found(candidate);
        return true;
    };
    if (readOrders(firstDay, lastDay, username, except, stopCheck(stop), stop, mayBearIt, sameNote))
        return result;
    result.outcome = Outcome::NotFound;
    if (firstKnown) {
        result.text = tr("Nessun ordine ricevuto dal laboratorio dal giorno dell'ordine n° %1 (%2) in poi ha la "
                         "nota di questo file («%3»).")
                          .arg(QString::number(number),
                               QDateTime::fromSecsSinceEpoch(qint64(first.data)).toString(QStringLiteral("dd/MM/yyyy")),
                               ordine.Note.simplified());
        return result;
    }
    if (!dated) {
        result.text = tr("Nessun ordine ricevuto dal laboratorio ha la nota di questo file («%1»).")
                          .arg(ordine.Note.simplified());
        return result;
    }
    // The note last, so that nothing it holds is taken for a day.
    result = notFoundInDays(ordine, tr("Nessun ordine ricevuto dal laboratorio dal %1 al %2 ha la nota di questo "
                                       "file («%3»)."));
    result.text = result.text.arg(ordine.Note.simplified());
    return result;
}

} // namespace

const File *fileRecordOf(const OrdineRiga *riga)
{
    if (const auto *rigaFile = dynamic_cast<const OrdineRigaFile *>(riga))
        return &rigaFile->file;
    if (const auto *rigaStampa = dynamic_cast<const OrdineRigaStampa *>(riga))
        return &rigaStampa->file;
    return nullptr;
}

QString orderName(const Ordine &ordine)
{
    QString text = ordine.numero > 0 ? tr("l'ordine n° %1").arg(ordine.numero) : tr("un ordine senza numero");
    // An order listed without a date (none, or one the service gave that could not be read).
    if (ordine.data > 0)
        text += tr(" del %1").arg(QDateTime::fromSecsSinceEpoch(qint64(ordine.data)).toString(QStringLiteral("dd/MM/yyyy - hh:mm:ss")));
    else
        text += tr(", senza data");
    if (!ordine.cliente_finale.empty())
        text += tr(", cliente finale: %1").arg(fromUtf8(ordine.cliente_finale));
    return text;
}

bool sameText(const QString &a, const QString &b)
{
    return plainText(a) == plainText(b);
}

bool loadOrder(Ordine &ordine, const std::string &id)
{
    if (!ordine.init(id))
        return false;
    if (ordine.Getguid() != id)
        throw Ordine::OrdineException(std::string(), "il laboratorio ha risposto con i dati di un altro ordine");
    return true;
}

Search findInserted(const OrdiniLocal::OrdineLocal &ordine, const std::string &username,
                    const QSet<QString> &fileIds, const QString &except,
                    const std::function<void()> &beforeEachOrder, Ordine *found,
                    const std::atomic<bool> *stop)
{
    // The days asked for decide nothing but how much is read: the insertion's time, the
    // order's date and today all come from this computer's clock, which may have been wrong at
    // any of them, and the laboratory files an order under the date its record carried (the
    // order's, or the time of the run that inserted it when it has none).

    // An order is taken or left by its file records alone: each was made by one of this
    // order's runs, so an order naming any of them is this one. An order naming no file
    // record is left unless it could be this one emptied.
    bool emptied = false;
    const auto namesAFile = [&](const Ordine &candidate) {
        QSet<QString> named;
        for (const OrdineRiga *riga : candidate.righe) {
            if (const File *file = fileRecordOf(riga))
                named.insert(fromUtf8(file->Getid()));
        }
        if (named.intersects(fileIds)) {
            *found = candidate;
            return true;
        }
        if (!emptied && named.isEmpty() && couldBeEmptied(ordine, candidate)) {
            *found = candidate;
            emptied = true;
        }
        return false;
    };
    QDate firstDay;
    QDate lastDay;
    searchDays(ordine, &firstDay, &lastDay);
    if (readOrders(firstDay, lastDay, username, except, beforeEachOrder, stop, {}, namesAFile))
        return Search::Found;
    return emptied ? Search::Undecidable : Search::NotFound;
}

bool couldBeEmptied(const OrdiniLocal::OrdineLocal &ordine, const Ordine &candidate)
{
    const OrdiniLocal::InvioLocal &sent = ordine.InserimentoInvio;
    // The date the record carried, to the second: kept with the mark, or, for a mark that did
    // not keep it (with a copy of what was sent or without), the order's own (which the
    // editors keep); none known, none compared. An order listed without a date (the service
    // gave none it could read) is not told apart by it.
    const QDateTime date = comparedDate(ordine);
    if (date.isValid() && candidate.data > 0 && qint64(candidate.data) != qint64(quint32(date.toSecsSinceEpoch())))
        return false;
    if (!sent.Presente)
        return true;
    return sameText(fromUtf8(candidate.note), sent.Note) && sameText(fromUtf8(candidate.cliente_finale), sent.ClienteFinale);
}

QDateTime comparedDate(const OrdiniLocal::OrdineLocal &ordine)
{
    const OrdiniLocal::InvioLocal &sent = ordine.InserimentoInvio;
    return sent.Data.isValid() ? sent.Data : ordine.Data;
}

QString comparedText(const OrdiniLocal::OrdineLocal &ordine, const Ordine &candidate)
{
    const bool date = comparedDate(ordine).isValid() && candidate.data > 0;
    if (!ordine.InserimentoInvio.Presente)
        return date ? tr("la data") : QString();
    return date ? tr("la data, le note e il cliente finale") : tr("le note e il cliente finale");
}

bool canAsk(const OrdiniLocal::OrdineLocal &ordine)
{
    return !ordine.WsId.isEmpty() || !OrdineFile::insertionFileIds(ordine).isEmpty() || isSplitOff(ordine);
}

bool isSplitOff(const OrdiniLocal::OrdineLocal &ordine)
{
    return OrdersFolder::isSplitOff(ordine) && !ordine.Note.trimmed().isEmpty();
}

Result ask(const OrdiniLocal::OrdineLocal &ordine, const std::string &username, const std::atomic<bool> *stop)
{
    Result result;
    if (!canAsk(ordine)) {
        result.text = tr("Il file non porta nulla che si possa chiedere al laboratorio: confrontalo con gli ordini "
                         "della pagina \"Inviati\" (stessa data, stesso cliente finale, stesse righe).");
        return result;
    }
    try {
        if (!ordine.WsId.isEmpty())
            return byId(ordine, stop);
        return !OrdineFile::insertionFileIds(ordine).isEmpty() ? byMark(ordine, username, stop)
                                                                : bySplitOff(ordine, username, stop);
    } catch (const Korvex2Exception &e) {
        result.text = fromUtf8(e.message);
    } catch (const std::exception &e) {
        result.text = QString::fromLocal8Bit(e.what());
    } catch (...) {
    }
    result.outcome = Outcome::Failed;
    result.text = tr("Impossibile chiedere al laboratorio: %1")
                      .arg(result.text.isEmpty() ? tr("errore imprevisto") : result.text);
    return result;
}

} // namespace LaboratoryCheck
