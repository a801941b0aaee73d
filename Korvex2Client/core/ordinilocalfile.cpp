// Order files: the XML form of a local order, and its saving, deletion and reading.

#include "ordinilocal.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QMutex>
#include <QSaveFile>
#include <QUuid>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cerrno>

#include "korvex2exception.h"
#include "korvexglobals.h"
#include "ordinefile.h"
#include "systemerror.h"

namespace {

// Appended to the order's Uuid to name its file; the Uuid that SaveXML creates keeps its braces,
// so the name is the braced Uuid followed by this extension.
const QString orderFileExtension = QStringLiteral(".kv2");

// Saves and deletions of order files run one at a time, whichever thread asks: the upload
// worker rewrites the order it sends while the GUI thread saves, deletes and reads orders.
QMutex orderFilesMutex;

// The folder of the order files, the orders folder when none is given, made when missing;
// empty when it cannot be made.
QString orderFilesFolder(const QString &folder)
{
    // An empty folder argument means the orders folder; mkpath(".") creates the folder together
    // with any missing parents.
    QDir dir(folder.isEmpty() ? KorvexGlobals::ordersQueuePath() : folder);
    if (!dir.exists())
        dir.mkpath(QStringLiteral("."));
    // Existence is checked again rather than relying on mkpath's result, so a folder that is there
    // by now counts either way; callers treat the empty result as a failure.
    return dir.exists() ? dir.absolutePath() : QString();
}

QString orderFilePath(const QString &folderPath, const QString &uuid)
{
    // SaveXML and DeleteXML both build the path here, so the file saved under an order's Uuid is
    // the one its deletion removes. Example: folder "/q" and Uuid "{1}" give "/q/{1}.kv2".
    return folderPath + QLatin1Char('/') + uuid + orderFileExtension;
}

// The shortest text that reads back as exactly the same double, "." as decimal point.
QString doubleText(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

QString boolText(bool value)
{
    // Read back by boolFromText, which takes any non-zero integer as true.
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

QString dateTimeText(const QDateTime &dateTime)
{
    // A null date-time is written as an empty element, which dateTimeFromText reads back as an
    // invalid date-time.
    if (dateTime.isNull())
        return QString();
    // Qt::ISODate stops at the second, so the milliseconds are lost in the file. A date read back
    // can be up to a second earlier than the one saved.
    return dateTime.toLocalTime().toString(Qt::ISODate);
}

QDateTime dateTimeFromText(const QString &text)
{
    // A text with "Z" or an offset parses to a UTC or offset date-time. That value is converted,
    // so every date read back is in local time, the form dateTimeText writes.
    QDateTime dateTime = QDateTime::fromString(text, Qt::ISODate);
    if (dateTime.isValid() && dateTime.timeSpec() != Qt::LocalTime)
        dateTime = dateTime.toLocalTime();
    return dateTime;
}

bool boolFromText(const QString &text)
{
    // Text that is not an integer, empty included, gives 0 and so false; "1" and "2" both give
    // true.
    return text.toInt() != 0;
}

QRectF cropRectFromText(const QString &text)
{
    // The text is "x|y|width|height", as writeRigaStampa writes it. KeepEmptyParts keeps "1||2|3"
    // at four parts, so the empty part reads as 0 instead of shifting the others.
    const QStringList parts = text.split(QLatin1Char('|'), Qt::KeepEmptyParts);
    // Any other count gives the empty rectangle at the origin; a single part that is not a number
    // becomes 0 on its own.
    if (parts.size() != 4)
        return QRectF(0, 0, 0, 0);
    return QRectF(parts.at(0).toDouble(), parts.at(1).toDouble(), parts.at(2).toDouble(),
                  parts.at(3).toDouble());
}

// XML 1.0 cannot carry every character: a control character or a non-character in a note
// or a file path would make the whole file unreadable.
bool readableAsXml(const QString &text)
{
    const int size = text.size();
    const QChar *chars = text.constData();
    // The check runs over UTF-16 code units. Below 0x20 only tab, line feed and carriage return
    // pass. A high surrogate must be followed by a low one, and the pair is skipped together. A
    // lone low surrogate, U+FFFE and U+FFFF fail. Example: "a\x01b" fails at 0x01.
    for (int i = 0; i < size; ++i) {
        const ushort c = chars[i].unicode();
        if (c < 0x20) {
            if (c != 0x9 && c != 0xA && c != 0xD)
                return false;
        } else if (QChar::isHighSurrogate(c)) {
            if (i + 1 >= size || !chars[i + 1].isLowSurrogate())
                return false;
            ++i;
        } else if (QChar::isLowSurrogate(c) || c == 0xFFFE || c == 0xFFFF) {
            return false;
        }
    }
    return true;
}

// A carriage return goes out as a character reference: written as it is, a reader turns it
// (and a CR LF pair) into a line feed, and the text would not read back the same. Texts
// without one are written as they always were.
void writeSplitAtCarriageReturns(QXmlStreamWriter &writer, const QString &text, bool cdata)
{
    // Example: "a\r\nb" splits into "a" and "\nb". It is written as "a", then the reference &#13;,
    // then "\nb". The reference reads back as a carriage return that no line-ending rule of the
    // reader touches.
    const QStringList pieces = text.split(QLatin1Char('\r'));
    for (int i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            writer.writeEntityReference(QStringLiteral("#13"));
        // Empty pieces come from a carriage return at either end or two in a row, and add nothing
        // but the reference. A text that is just "\r" becomes the reference alone.
        if (pieces.at(i).isEmpty())
            continue;
        // In CDATA mode each piece is a section of its own; readCharacters joins sections and
        // references back into one text.
        if (cdata)
            writer.writeCDATA(pieces.at(i));
        else
            writer.writeCharacters(pieces.at(i));
    }
}

void writeCData(QXmlStreamWriter &writer, const QString &name, const QString &text)
{
    // The element is written even for an empty text, so reading it back sets the field to the
    // empty string rather than leaving the default.
    writer.writeStartElement(name);
    if (text.contains(QLatin1Char('\r')))
        writeSplitAtCarriageReturns(writer, text, true);
    else
        writer.writeCDATA(text);
    writer.writeEndElement();
}

void writeText(QXmlStreamWriter &writer, const QString &name, const QString &text)
{
    // Texts without a carriage return become plain escaped character data; in this file only the
    // Uuid is written this way.
    if (!text.contains(QLatin1Char('\r'))) {
        writer.writeTextElement(name, text);
        return;
    }
    writer.writeStartElement(name);
    writeSplitAtCarriageReturns(writer, text, false);
    writer.writeEndElement();
}

bool isEndOf(const QXmlStreamReader &reader, QLatin1String name)
{
    return reader.isEndElement() && reader.name() == name;
}

bool stillReading(const QXmlStreamReader &reader)
{
    // Every read loop checks this, so a malformed or cut document ends all the loops at once, and
    // FromXML then throws with the reader's error.
    return !reader.atEnd() && !reader.hasError();
}

void writeRigaFile(QXmlStreamWriter &writer, const OrdiniLocal::OrdineRigaFileLocal &riga)
{
    writer.writeStartElement(QStringLiteral("Riga"));
    // parseRigaOrdineXmlElement uses this attribute to choose the kind of row, and with it which
    // fields are read.
    writer.writeAttribute(QStringLiteral("TipoRiga"), QString::number(riga.TipoRiga));
    writeCData(writer, QStringLiteral("WsFileId"), riga.WsFileId);
    writeCData(writer, QStringLiteral("Codice"), riga.Codice);
    writeCData(writer, QStringLiteral("Descrizione"), riga.Descrizione);
    writeCData(writer, QStringLiteral("FilePath"), riga.FilePath);
    writer.writeTextElement(QStringLiteral("FileSize"), QString::number(riga.FileSize));
    writer.writeTextElement(QStringLiteral("Inviata"), boolText(riga.Inviata));
    writer.writeEndElement();
}

void writeRigaStampa(QXmlStreamWriter &writer, const OrdiniLocal::OrdineRigaStampaLocal &riga)
{
    writer.writeStartElement(QStringLiteral("Riga"));
    writer.writeAttribute(QStringLiteral("TipoRiga"), QString::number(riga.TipoRiga));
    writeCData(writer, QStringLiteral("WsFileId"), riga.WsFileId);
    writeCData(writer, QStringLiteral("Codice"), riga.Codice);
    writeCData(writer, QStringLiteral("Descrizione"), riga.Descrizione);
    // The price is written in shortest round-trip form, so the same double reads back.
    writer.writeTextElement(QStringLiteral("Prezzo"), doubleText(riga.Prezzo));
    writeCData(writer, QStringLiteral("FilePath"), riga.FilePath);
    writer.writeTextElement(QStringLiteral("FileSize"), QString::number(riga.FileSize));
    writer.writeTextElement(QStringLiteral("Inviata"), boolText(riga.Inviata));
    writer.writeTextElement(QStringLiteral("IdStampa"), QString::number(riga.IdStampa));
    // Transformation is nested; the reader handles it in a loop of its own that reads only Type
    // and CropRect.
    writer.writeStartElement(QStringLiteral("Transformation"));
    writer.writeTextElement(QStringLiteral("Type"), QString::number(riga.Transformation.Type));
    const QRectF &rect = riga.Transformation.CropRect;
    // Example: QRectF(0, 0, 0.5, 1) is written as "0|0|0.5|1", which cropRectFromText splits back
    // into four parts.
    writer.writeTextElement(QStringLiteral("CropRect"), QStringLiteral("%1|%2|%3|%4")
                                                            .arg(doubleText(rect.x()), doubleText(rect.y()),
                                                                 doubleText(rect.width()),
                                                                 doubleText(rect.height())));
    writer.writeEndElement();
    writeCData(writer, QStringLiteral("FormatoDesc"), riga.FormatoDesc);
    writeCData(writer, QStringLiteral("CartaDesc"), riga.CartaDesc);
    writer.writeTextElement(QStringLiteral("Qta"), QString::number(riga.Qta));
    writer.writeEndElement();
}

} // namespace

QString OrdiniLocal::ToXML(OrdineLocal ordine)
{
    QString xml;
    QXmlStreamWriter writer(&xml);
    // Auto formatting puts line breaks and indentation only between elements. An element's own
    // text is left as it is, so it reads back unchanged.
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(4);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("Ordine"));
    writeText(writer, QStringLiteral("Uuid"), ordine.Uuid);
    writer.writeTextElement(QStringLiteral("Attivo"), boolText(ordine.Attivo));
    writer.writeTextElement(QStringLiteral("Utente"), QString::number(ordine.Utente));
    writeCData(writer, QStringLiteral("WsId"), ordine.WsId);
    // Data and DataUltimaModifica are written even when null, as empty elements. The later date
    // elements are written only when set.
    writeCData(writer, QStringLiteral("Data"), dateTimeText(ordine.Data));
    writeCData(writer, QStringLiteral("DataUltimaModifica"), dateTimeText(ordine.DataUltimaModifica));
    writer.writeTextElement(QStringLiteral("Inviato"), boolText(ordine.Inviato));
    writeCData(writer, QStringLiteral("Note"), ordine.Note);
    writeCData(writer, QStringLiteral("ClienteFinale"), ordine.ClienteFinale);
    writer.writeTextElement(QStringLiteral("Priorita"), QString::number(ordine.Priorita));
    writer.writeTextElement(QStringLiteral("Spedizione"), doubleText(ordine.Spedizione));
    // The mark appears only when set. InserimentoRegistro appears only together with it, and is
    // dropped from the file otherwise, even when the field holds a token.
    if (!ordine.InserimentoIniziato.isNull())
        writeCData(writer, QStringLiteral("InserimentoIniziato"), dateTimeText(ordine.InserimentoIniziato));
    // The file ids are written whenever the list has any, one element each in list order. Reading
    // appends them in document order, so the list comes back the same.
    for (const QString &id : qAsConst(ordine.InserimentoFileIds))
        writeCData(writer, QStringLiteral("InserimentoFileId"), id);
    if (!ordine.InserimentoIniziato.isNull() && !ordine.InserimentoRegistro.isEmpty())
        writeCData(writer, QStringLiteral("InserimentoRegistro"), ordine.InserimentoRegistro);
    // What the insertion sent: elements that versions which do not know them pass over.
    const InvioLocal &invio = ordine.InserimentoInvio;
    // Nothing of InserimentoInvio is written unless Presente is set; reading sets Presente again
    // as soon as any of these elements appears.
    if (invio.Presente) {
        for (const InvioLocal::Riga &riga : invio.Righe) {
            writer.writeStartElement(QStringLiteral("InserimentoRiga"));
            // Qta and Nome go out as attributes; the file id is the element's content.
            writer.writeAttribute(QStringLiteral("Qta"), QString::number(riga.Qta));
            writer.writeAttribute(QStringLiteral("Nome"), riga.Nome);
            if (riga.WsFileId.contains(QLatin1Char('\r')))
                writeSplitAtCarriageReturns(writer, riga.WsFileId, true);
            else
                writer.writeCDATA(riga.WsFileId);
            writer.writeEndElement();
        }
        if (invio.Data.isValid())
            writeCData(writer, QStringLiteral("InserimentoData"), dateTimeText(invio.Data));
        // Note and ClienteFinale are written even when empty. So a record with no rows and no
        // valid date still leaves InserimentoNote in the file, and reads back with Presente set.
        writeCData(writer, QStringLiteral("InserimentoNote"), invio.Note);
        writeCData(writer, QStringLiteral("InserimentoClienteFinale"), invio.ClienteFinale);
    }
    // How the insertion's call ended, when it was answered with an error; a file without it
    // keeps the mark's older meaning (an answer that may have been lost).
    if (!ordine.InserimentoIniziato.isNull() && invio.Rifiutato)
        writer.writeTextElement(QStringLiteral("InserimentoRifiutato"), boolText(true));
    // Only a positive number is written; reading also clamps a negative one to 0, the value for no
    // number.
    if (ordine.Numero > 0)
        writer.writeTextElement(QStringLiteral("Numero"), QString::number(ordine.Numero));
    if (!ordine.InviatoIl.isNull())
        writeCData(writer, QStringLiteral("InviatoIl"), dateTimeText(ordine.InviatoIl));
    if (!ordine.NonRegistratoDetto.isEmpty())
        writeCData(writer, QStringLiteral("NonRegistratoDetto"), ordine.NonRegistratoDetto);
    // The other Aggiunti fields are written only with a non-empty AggiuntiA. Without it they are
    // left out whatever they hold.
    if (!ordine.AggiuntiA.isEmpty()) {
        writeCData(writer, QStringLiteral("AggiuntiA"), ordine.AggiuntiA);
        if (ordine.AggiuntiANumero > 0)
            writer.writeTextElement(QStringLiteral("AggiuntiANumero"), QString::number(ordine.AggiuntiANumero));
        if (ordine.AggiuntiAData.isValid())
            writeCData(writer, QStringLiteral("AggiuntiAData"), dateTimeText(ordine.AggiuntiAData));
        if (!ordine.AggiuntiRegistro.isEmpty())
            writeCData(writer, QStringLiteral("AggiuntiRegistro"), ordine.AggiuntiRegistro);
    }
    // All rows sit in one Righe element, file rows first and then print rows. Each kind keeps its
    // list order, and reading sorts the rows back into the two lists by TipoRiga.
    writer.writeStartElement(QStringLiteral("Righe"));
    for (const OrdineRigaFileLocal &riga : qAsConst(ordine.righeFile))
        writeRigaFile(writer, riga);
    for (const OrdineRigaStampaLocal &riga : qAsConst(ordine.righeStampa))
        writeRigaStampa(writer, riga);
    writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEndDocument();
    return xml;
}

bool OrdiniLocal::SaveXML(OrdineLocal &ordine, QString folder, QString *error, const QString &fileName)
{
    // Stores the reason when the caller asked for one and returns false, so each failure below is
    // a single return.
    auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };

    const QString folderPath = orderFilesFolder(folder);
    // The message names the folder as asked, in native separators, since the empty folderPath no
    // longer tells which folder it was.
    if (folderPath.isEmpty())
        return fail(QStringLiteral("Impossibile creare la cartella %1.")
                        .arg(QDir::toNativeSeparators(folder.isEmpty() ? KorvexGlobals::ordersQueuePath() : folder)));

    // The Uuid is set on the caller's order before the text is built. The file then carries the
    // same Uuid that names it, and the caller keeps it for later saves and for deletion.
    if (ordine.Uuid.isEmpty())
        ordine.Uuid = QUuid::createUuid().toString(QUuid::WithBraces);

    const QString xml = ToXML(ordine);
    // Checked on the whole text, before the lock is taken and before any file is opened, so an
    // order that fails leaves its existing file as it was.
    if (!readableAsXml(xml))
        return fail(QStringLiteral("L'ordine contiene caratteri di controllo che non si possono salvare: "
                                   "toglierli dalle note, dal cliente o dai nomi dei file."));
    const QByteArray bytes = xml.toUtf8();

    // Held until return, so the refusal check, the write and the commit of one save never
    // interleave with another save or with a deletion.
    QMutexLocker locker(&orderFilesMutex);
    // A given fileName replaces the Uuid-based name; the text still carries the order's Uuid.
    const QString path = fileName.isEmpty() ? orderFilePath(folderPath, ordine.Uuid)
                                            : folderPath + QLatin1Char('/') + fileName;
    // QSaveFile writes to a temporary file, and only commit() puts it in place of the target, so a
    // failed write leaves the old file whole.
    QSaveFile file(path);
    auto writeFailed = [&](const QString &reason) {
        return fail(QStringLiteral("Impossibile scrivere il file %1: %2").arg(QDir::toNativeSeparators(path), reason));
    };
    // A non-empty text from OrdineFile::writeRefusal() stops the save before anything is opened;
    // that text becomes the reason.
    const QString refused = OrdineFile::writeRefusal();
    if (!refused.isEmpty())
        return writeFailed(refused);
    // Cleared so that SystemError::reasonOf sees only what the open set.
    errno = 0;
    // Text mode writes line feeds as the platform's line ending. The carriage returns inside the
    // texts are in the file as &#13; references, so they read back unaffected.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return writeFailed(SystemError::reasonOf(file, errno));
    // A small file sits in the write buffer until it is flushed; commit() would ignore a
    // flush that fails half-way (file-size limit, full disk) and put the cut file in place.
    QString reason;
    if (!SystemError::write(file, bytes, &reason) || !SystemError::flush(file, &reason)) {
        // The reason is stored first; its false return is not used, because the temporary file
        // must be dropped before returning.
        writeFailed(reason);
        file.cancelWriting();
        // After cancelWriting(), commit() discards the temporary file instead of renaming it over
        // the target.
        file.commit();
        return false;
    }
    // commit() puts the file's bytes on the disk before it renames the file into place; the
    // rename lasts once the folder is synced too (OrdineFile::syncFolder).
    errno = 0;
    if (!file.commit())
        return writeFailed(SystemError::reasonOf(file, errno));
    return true;
}

bool OrdiniLocal::DeleteXML(OrdineLocal ordine, QString folder, QString *error)
{
    // Cleared first, so false with an empty error means there was nothing to remove: no folder, no
    // Uuid or no file.
    if (error)
        error->clear();
    const QString folderPath = orderFilesFolder(folder);
    // orderFilesFolder creates a missing folder here too. An order never given a Uuid has no file
    // to delete.
    if (folderPath.isEmpty() || ordine.Uuid.isEmpty())
        return false;

    QMutexLocker locker(&orderFilesMutex);
    // This is always the Uuid-based name, so a file that SaveXML wrote under another fileName is
    // not removed here.
    QFile file(orderFilePath(folderPath, ordine.Uuid));
    const QString refused = OrdineFile::writeRefusal();
    if (!refused.isEmpty()) {
        // The refusal counts as an error only when a file is there for it to keep; a missing file
        // is not a failure.
        if (error && file.exists())
            *error = refused;
        return false;
    }
    errno = 0;
    if (file.remove())
        return true;
    // errno is taken right after remove(), before exists() runs and can change it.
    const int failed = errno;
    // A file that is gone by now returns false with no error.
    if (error && file.exists())
        *error = SystemError::reasonOf(file, failed);
    return false;
}

OrdiniLocal::OrdineLocal OrdiniLocal::FromXML(QString xml)
{
    OrdineLocal ordine;
    // Defaults go in first, so an element missing from the file leaves its field as
    // initOrdineLocal set it.
    initOrdineLocal(ordine);

    QXmlStreamReader reader(xml);
    // Every Ordine start element found is read into the same record; anything outside it is passed
    // over.
    while (stillReading(reader)) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == QLatin1String("Ordine"))
            parseOrdineXmlElement(reader, ordine);
    }
    // This check runs after the loop, so a document that stops part-way throws instead of
    // returning the fields read so far. The reader reports such a document as a premature end.
    if (reader.hasError())
        throw Korvex2Exception(std::string(), reader.errorString().toUtf8().toStdString());
    return ordine;
}

void OrdiniLocal::parseOrdineXmlElement(QXmlStreamReader &reader, OrdineLocal &ordine)
{
    // The loop visits start elements at every depth below Ordine. Righe has no branch, so it is
    // entered and its Riga children are found here. Any other unknown element is entered the same
    // way, and its children are still compared.
    while (stillReading(reader) && !isEndOf(reader, QLatin1String("Ordine"))) {
        reader.readNext();
        if (!reader.isStartElement())
            continue;
        // Each branch reads its element with readCharacters, which consumes the element up to its
        // end. The name is therefore compared only before the reader moves on.
        const QStringRef name = reader.name();
        if (name == QLatin1String("Uuid"))
            ordine.Uuid = readCharacters(reader);
        else if (name == QLatin1String("WsId"))
            ordine.WsId = readCharacters(reader);
        else if (name == QLatin1String("Note"))
            ordine.Note = readCharacters(reader);
        else if (name == QLatin1String("ClienteFinale"))
            ordine.ClienteFinale = readCharacters(reader);
        else if (name == QLatin1String("Attivo"))
            ordine.Attivo = boolFromText(readCharacters(reader));
        else if (name == QLatin1String("Inviato"))
            ordine.Inviato = boolFromText(readCharacters(reader));
        else if (name == QLatin1String("Utente"))
            ordine.Utente = readCharacters(reader).toInt();
        else if (name == QLatin1String("Priorita"))
            ordine.Priorita = readCharacters(reader).toInt();
        else if (name == QLatin1String("Data"))
            ordine.Data = dateTimeFromText(readCharacters(reader));
        else if (name == QLatin1String("DataUltimaModifica"))
            ordine.DataUltimaModifica = dateTimeFromText(readCharacters(reader));
        else if (name == QLatin1String("Spedizione"))
            ordine.Spedizione = readCharacters(reader).toDouble();
        else if (name == QLatin1String("InserimentoIniziato"))
            ordine.InserimentoIniziato = dateTimeFromText(readCharacters(reader));
        else if (name == QLatin1String("InserimentoFileId"))
            ordine.InserimentoFileIds << readCharacters(reader);
        else if (name == QLatin1String("Numero"))
            ordine.Numero = qMax(0, readCharacters(reader).toInt()); // a number, or none
        else if (name == QLatin1String("InviatoIl"))
            ordine.InviatoIl = dateTimeFromText(readCharacters(reader));
        else if (name == QLatin1String("NonRegistratoDetto"))
            ordine.NonRegistratoDetto = readCharacters(reader);
        else if (name == QLatin1String("AggiuntiA"))
            ordine.AggiuntiA = readCharacters(reader);
        else if (name == QLatin1String("AggiuntiANumero"))
            ordine.AggiuntiANumero = qMax(0, readCharacters(reader).toInt());
        else if (name == QLatin1String("AggiuntiAData"))
            ordine.AggiuntiAData = dateTimeFromText(readCharacters(reader));
        else if (name == QLatin1String("AggiuntiRegistro"))
            ordine.AggiuntiRegistro = readCharacters(reader);
        else if (name == QLatin1String("InserimentoRegistro"))
            ordine.InserimentoRegistro = readCharacters(reader);
        else if (name == QLatin1String("InserimentoRiga")) {
            InvioLocal::Riga riga;
            // The attributes are read before readCharacters moves the reader past this element. A
            // missing Qta reads as 0, not the default of 1.
            riga.Qta = reader.attributes().value(QLatin1String("Qta")).toInt();
            riga.Nome = reader.attributes().value(QLatin1String("Nome")).toString();
            riga.WsFileId = readCharacters(reader);
            ordine.InserimentoInvio.Righe << riga;
            // Any of the four InserimentoInvio elements marks the record present, which matches
            // ToXML writing them only when Presente is set.
            ordine.InserimentoInvio.Presente = true;
        } else if (name == QLatin1String("InserimentoData")) {
            ordine.InserimentoInvio.Data = dateTimeFromText(readCharacters(reader));
            ordine.InserimentoInvio.Presente = true;
        } else if (name == QLatin1String("InserimentoNote")) {
            ordine.InserimentoInvio.Note = readCharacters(reader);
            ordine.InserimentoInvio.Presente = true;
        } else if (name == QLatin1String("InserimentoClienteFinale")) {
            ordine.InserimentoInvio.ClienteFinale = readCharacters(reader);
            ordine.InserimentoInvio.Presente = true;
        } else if (name == QLatin1String("InserimentoRifiutato")) {
            // This is read whether or not the mark is in the file, and it does not set Presente.
            ordine.InserimentoInvio.Rifiutato = boolFromText(readCharacters(reader));
        } else if (name == QLatin1String("Riga")) {
            parseRigaOrdineXmlElement(reader, ordine);
        }
    }
}

void OrdiniLocal::parseRigaOrdineXmlElement(QXmlStreamReader &reader, OrdineLocal &ordine)
{
    // A missing or non-numeric attribute gives 0. A row that is neither 1 nor 2 is read by no
    // branch and is dropped. Its children then pass through the order's loop, where none of the
    // names the row writers use match.
    const int tipoRiga = reader.attributes().value(QLatin1String("TipoRiga")).toInt();

    // The elements that both kinds of row carry; false for any other element.
    const auto readRigaElement = [this, &reader](const QStringRef &name, auto &riga) {
        if (name == QLatin1String("FilePath"))
            riga.FilePath = readCharacters(reader);
        else if (name == QLatin1String("WsFileId"))
            riga.WsFileId = readCharacters(reader);
        else if (name == QLatin1String("Codice"))
            riga.Codice = readCharacters(reader);
        else if (name == QLatin1String("Descrizione"))
            riga.Descrizione = readCharacters(reader);
        else if (name == QLatin1String("FileSize"))
            riga.FileSize = readCharacters(reader).toLongLong();
        else if (name == QLatin1String("Inviata"))
            riga.Inviata = boolFromText(readCharacters(reader));
        else
            return false;
        return true;
    };

    if (tipoRiga == 2) {
        OrdineRigaStampaLocal riga;
        initOrdineRigaStampaLocal(riga);
        // Cleared after the init, so a row without a WsFileId element reads back with an empty id
        // whatever the init set.
        riga.WsFileId.clear();
        riga.TipoRiga = 2;
        while (stillReading(reader)) {
            reader.readNext();
            // The row is appended only at its end element. A row cut off by the end of the
            // document is left out, and FromXML then throws.
            if (isEndOf(reader, QLatin1String("Riga"))) {
                ordine.righeStampa.append(riga);
                return;
            }
            if (!reader.isStartElement())
                continue;
            const QStringRef name = reader.name();
            if (readRigaElement(name, riga))
                continue;
            if (name == QLatin1String("FormatoDesc"))
                riga.FormatoDesc = readCharacters(reader);
            else if (name == QLatin1String("CartaDesc"))
                riga.CartaDesc = readCharacters(reader);
            else if (name == QLatin1String("Prezzo"))
                riga.Prezzo = readCharacters(reader).toDouble();
            else if (name == QLatin1String("Qta"))
                riga.Qta = readCharacters(reader).toInt();
            else if (name == QLatin1String("IdStampa"))
                riga.IdStampa = readCharacters(reader).toInt();
            else if (name == QLatin1String("Transformation")) {
                // A missing Type or CropRect keeps the value the init gave.
                while (stillReading(reader) && !isEndOf(reader, QLatin1String("Transformation"))) {
                    reader.readNext();
                    if (!reader.isStartElement())
                        continue;
                    if (reader.name() == QLatin1String("Type"))
                        riga.Transformation.Type = readCharacters(reader).toInt();
                    else if (reader.name() == QLatin1String("CropRect"))
                        riga.Transformation.CropRect = cropRectFromText(readCharacters(reader));
                }
            }
        }
    } else if (tipoRiga == 1) {
        OrdineRigaFileLocal riga;
        // This kind of row has no init function, so its defaults are set here.
        riga.TipoRiga = 1;
        riga.FileSize = 0;
        riga.Inviata = false;
        while (stillReading(reader)) {
            reader.readNext();
            if (isEndOf(reader, QLatin1String("Riga"))) {
                ordine.righeFile.append(riga);
                return;
            }
            if (!reader.isStartElement())
                continue;
            // A false return means an element neither kind knows; it is passed over.
            readRigaElement(reader.name(), riga);
        }
    }
}

QString OrdiniLocal::readCharacters(QXmlStreamReader &reader)
{
    // In this file it is called only on a start element. Anywhere else it returns an empty text
    // without moving the reader.
    if (!reader.isStartElement())
        return QString();
    // The whole text of the element: every run of character data and every CDATA section
    // (a text holding "]]>" is written as two adjacent sections).
    return reader.readElementText(QXmlStreamReader::SkipChildElements);
}
