#include "laboratorycheck.h"

#include <algorithm>
#include <memory>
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
    if (ordine.data > 0)
        text += tr(" del %1").arg(QDateTime::fromSecsSinceEpoch(qint64(ordine.data)).toString(QStringLiteral("dd/MM/yyyy - hh:mm")));
    if (!ordine.cliente_finale.empty())
        text += tr(", cliente finale: %1").arg(fromUtf8(ordine.cliente_finale));
    return text;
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

Result byId(const OrdiniLocal::OrdineLocal &ordine)
{
    Ordine atLaboratory(nullptr);
    if (atLaboratory.init(ordine.WsId.toStdString()))
        return found(atLaboratory);
    Result result;
    result.outcome = Outcome::NotFound;
    result.text = tr("Il laboratorio non ha più l'ordine che questo file indica come ricevuto (forse lo ha "
                     "eliminato il suo personale).");
    return result;
}

Result byMark(const OrdiniLocal::OrdineLocal &ordine, const std::string &username)
{
    const QStringList ids = OrdineFile::insertionFileIds(ordine);
    const QSet<QString> fileIds(ids.cbegin(), ids.cend());
    // The days of the search the upload worker makes: today, the insertion's and the order's,
    // with a day of margin on either side.
    QList<QDate> days{QDate::currentDate()};
    if (ordine.InserimentoIniziato.isValid())
        days << ordine.InserimentoIniziato.date();
    if (ordine.Data.isValid())
        days << ordine.Data.date();
    const QDate firstDay = std::min_element(days.cbegin(), days.cend())->addDays(-1);
    const QDate lastDay = std::max_element(days.cbegin(), days.cend())->addDays(1);
    const QString dayFormat = QStringLiteral("yyyy-MM-dd");

    Ordine query(nullptr);
    std::vector<int> stati{-1};
    for (const Ordine::StatoOrdineLabel &label : query.listaEtichetteStatiOrdine())
        stati.push_back(label.stato);
    std::vector<std::unique_ptr<Ordine>> headers;
    for (Ordine *header : query.listaIntestazioni(username, std::string(), 0, 0,
                                                  firstDay.toString(dayFormat).toStdString(),
                                                  lastDay.toString(dayFormat).toStdString(), stati, 0, 0,
                                                  std::string()))
        headers.emplace_back(header);

    QStringList empty;
    for (auto it = headers.crbegin(); it != headers.crend(); ++it) {
        const std::string id = (*it)->Getguid();
        if (id.empty())
            continue;
        Ordine candidate(nullptr);
        if (!candidate.init(id))
            continue;
        QSet<QString> named;
        for (const OrdineRiga *riga : candidate.righe) {
            if (const File *file = fileRecordOf(riga))
                named.insert(fromUtf8(file->Getid()));
        }
        if (named.intersects(fileIds))
            return found(candidate);
        if (named.isEmpty())
            empty << orderName(candidate);
    }
    Result result;
    result.outcome = Outcome::NotFound;
    result.text = tr("Nessun ordine ricevuto dal laboratorio dal %1 al %2 contiene i file che il programma aveva "
                     "registrato per quest'ordine.")
                      .arg(firstDay.toString(QStringLiteral("dd/MM/yyyy")), lastDay.toString(QStringLiteral("dd/MM/yyyy")));
    if (!empty.isEmpty())
        result.text += QLatin1Char(' ')
            + tr("Non hanno più file né stampe, e uno di loro potrebbe essere quest'ordine svuotato: %1. "
                 "Controllali nella pagina \"Inviati\" prima di inviarlo.")
                  .arg(empty.join(QStringLiteral("; ")));
    return result;
}

} // namespace

bool canAsk(const OrdiniLocal::OrdineLocal &ordine)
{
    return !ordine.WsId.isEmpty() || !OrdineFile::insertionFileIds(ordine).isEmpty();
}

Result ask(const OrdiniLocal::OrdineLocal &ordine, const std::string &username)
{
    Result result;
    if (!canAsk(ordine)) {
        result.text = tr("Il file non porta nulla che si possa chiedere al laboratorio: confrontalo con gli ordini "
                         "della pagina \"Inviati\" (stessa data, stesso cliente finale, stesse righe).");
        return result;
    }
    try {
        return !ordine.WsId.isEmpty() ? byId(ordine) : byMark(ordine, username);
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
