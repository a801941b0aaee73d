/*
 * Provides a fully filled order for round-trip tests of order files, and a comparison that reports
 * which fields of two orders differ. fullOrder chooses values that expose losses in storage:
 * characters that need escaping, sizes beyond 32 bits, and doubles with no exact decimal form.
 * differences compares the scalar fields, the row counts and then the rows pairwise, using exact
 * equality. It returns the names of all differing fields joined by ", ", so an empty result means
 * the orders match.
 */
#pragma once

#include <QString>
#include <QStringList>

#include "ordinilocal.h"

// Orders for the order file tests, and a field-by-field comparison that names the first
// difference.
namespace orderfixture {

// An order with every field set: two file rows and two print rows, accented and markup
// texts, a note holding the end of a CDATA section, prices that decimal text rounds,
// a size above 4 GiB and fractional crop rectangles.
inline OrdiniLocal::OrdineLocal fullOrder()
{
    OrdiniLocal::OrdineLocal o;
    o.Uuid = QStringLiteral("{0f8fad5b-d9cb-469f-a165-70867728950e}");
    o.Attivo = true;
    o.Utente = 17;
    o.WsId = QStringLiteral("ws-4711 <&> \"quoted\"");
    // 29 February 2024 is a leap day, and the two times fall on either side of midnight, so a lost
    // day or a wrong rollover shows up.
    o.Data = QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58));
    o.DataUltimaModifica = QDateTime(QDate(2024, 3, 1), QTime(0, 0, 1));
    o.Inviato = true;
    o.Note = QStringLiteral("Consegnare entro venerdì: però <&> e ]]> dentro, più righe\nseconda riga ]]]]>");
    o.ClienteFinale = QStringLiteral("Niccolò Àlvarez & figli <s.r.l.>");
    o.Priorita = 3;
    // 1234567.8 has no exact binary form, so a text round trip must keep enough digits to pass the
    // exact comparison in differences.
    o.Spedizione = 1234567.8;

    OrdiniLocal::OrdineRigaFileLocal f;
    f.WsFileId = QStringLiteral("file-1");
    f.Codice = QStringLiteral("INVIOFILE");
    f.Descrizione = QStringLiteral("Archivio <zip> & più");
    f.TipoRiga = 1;
    f.FilePath = QStringLiteral("/home/utente/Foto città/archivio & co.zip");
    // 5000000000 is above 2^32 (4294967296), so a 32-bit field cannot hold it.
    f.FileSize = 5000000000LL;
    f.Inviata = true;
    o.righeFile.append(f);
    // The second file row is the first with WsFileId emptied and path, size and sent flag
    // replaced; Codice, Descrizione and TipoRiga carry over. Its size 0 covers an empty file.
    f.WsFileId.clear();
    f.FilePath = QStringLiteral("/home/utente/vuoto.bin");
    f.FileSize = 0;
    f.Inviata = false;
    o.righeFile.append(f);

    OrdiniLocal::OrdineRigaStampaLocal s;
    s.WsFileId = QStringLiteral("stampa-9");
    s.Codice = QStringLiteral("ST1015L");
    s.Descrizione = QStringLiteral("Stampa 10x15 lucida è <bella>");
    // 0.1 is not exactly representable either, another test of decimal round trips.
    s.Prezzo = 0.1;
    s.TipoRiga = 2;
    s.FilePath = QStringLiteral("/home/utente/Foto città/IMG_0001.JPG");
    // 4294967297 is 2^32 + 1, so truncating it to 32 bits would leave 1.
    s.FileSize = 4294967297LL;
    s.IdStampa = 3;
    s.Transformation.Type = 2;
    s.Transformation.CropRect = QRectF(10.7, 20.2, 300.25, 400.9);
    s.FormatoDesc = QStringLiteral("10 x 15");
    s.CartaDesc = QStringLiteral("Lucida & opaca");
    s.Qta = 12;
    s.Inviata = true;
    o.righeStampa.append(s);
    // The second print row keeps the first row's Codice, Descrizione, TipoRiga, FormatoDesc and
    // CartaDesc; WsFileId is emptied and the other fields are replaced.
    s.WsFileId.clear();
    s.Prezzo = 1234567.8;
    s.FilePath = QStringLiteral("/home/utente/IMG_0002.png");
    s.FileSize = 123;
    s.IdStampa = 4;
    s.Transformation.Type = 1;
    // 1/3 and 1e-7 have no short exact decimal form, and 5e9 lies beyond the int range, so the
    // crop values must survive as full doubles.
    s.Transformation.CropRect = QRectF(0.1, 1.0 / 3.0, 1e-7, 5e9);
    s.Qta = 1;
    s.Inviata = false;
    o.righeStampa.append(s);
    return o;
}

// T needs only operator==. Each mismatch appends its name, so every difference is listed, not just
// the first.
template<typename T>
inline void check(QStringList &diff, const QString &what, const T &a, const T &b)
{
    if (!(a == b))
        diff.append(what);
}

inline QString differences(const OrdiniLocal::OrdineLocal &a, const OrdiniLocal::OrdineLocal &b)
{
    QStringList d;
    check(d, QStringLiteral("Uuid"), a.Uuid, b.Uuid);
    check(d, QStringLiteral("Attivo"), a.Attivo, b.Attivo);
    check(d, QStringLiteral("Utente"), a.Utente, b.Utente);
    check(d, QStringLiteral("WsId"), a.WsId, b.WsId);
    check(d, QStringLiteral("Data"), a.Data, b.Data);
    check(d, QStringLiteral("DataUltimaModifica"), a.DataUltimaModifica, b.DataUltimaModifica);
    check(d, QStringLiteral("Inviato"), a.Inviato, b.Inviato);
    check(d, QStringLiteral("Note"), a.Note, b.Note);
    check(d, QStringLiteral("ClienteFinale"), a.ClienteFinale, b.ClienteFinale);
    check(d, QStringLiteral("Priorita"), a.Priorita, b.Priorita);
    check(d, QStringLiteral("Spedizione"), a.Spedizione, b.Spedizione);
    // fullOrder leaves InviatoIl at its default, so it matches unless a test sets it on one side.
    check(d, QStringLiteral("InviatoIl"), a.InviatoIl, b.InviatoIl);
    // Counts are compared on their own because the loops below pair rows only up to the shorter
    // list. With 2 and 3 rows, the third row shows up only through this count.
    check(d, QStringLiteral("righeFile count"), a.righeFile.size(), b.righeFile.size());
    check(d, QStringLiteral("righeStampa count"), a.righeStampa.size(), b.righeStampa.size());
    for (int i = 0; i < qMin(a.righeFile.size(), b.righeFile.size()); ++i) {
        const auto &x = a.righeFile.at(i);
        const auto &y = b.righeFile.at(i);
        const QString r = QStringLiteral("righeFile[%1].").arg(i);
        check(d, r + QStringLiteral("WsFileId"), x.WsFileId, y.WsFileId);
        check(d, r + QStringLiteral("Codice"), x.Codice, y.Codice);
        check(d, r + QStringLiteral("Descrizione"), x.Descrizione, y.Descrizione);
        check(d, r + QStringLiteral("TipoRiga"), x.TipoRiga, y.TipoRiga);
        check(d, r + QStringLiteral("FilePath"), x.FilePath, y.FilePath);
        check(d, r + QStringLiteral("FileSize"), x.FileSize, y.FileSize);
        check(d, r + QStringLiteral("Inviata"), x.Inviata, y.Inviata);
    }
    for (int i = 0; i < qMin(a.righeStampa.size(), b.righeStampa.size()); ++i) {
        const auto &x = a.righeStampa.at(i);
        const auto &y = b.righeStampa.at(i);
        const QString r = QStringLiteral("righeStampa[%1].").arg(i);
        check(d, r + QStringLiteral("WsFileId"), x.WsFileId, y.WsFileId);
        check(d, r + QStringLiteral("Codice"), x.Codice, y.Codice);
        check(d, r + QStringLiteral("Descrizione"), x.Descrizione, y.Descrizione);
        check(d, r + QStringLiteral("Prezzo"), x.Prezzo, y.Prezzo);
        check(d, r + QStringLiteral("TipoRiga"), x.TipoRiga, y.TipoRiga);
        check(d, r + QStringLiteral("FilePath"), x.FilePath, y.FilePath);
        check(d, r + QStringLiteral("FileSize"), x.FileSize, y.FileSize);
        check(d, r + QStringLiteral("IdStampa"), x.IdStampa, y.IdStampa);
        check(d, r + QStringLiteral("Transformation.Type"), x.Transformation.Type, y.Transformation.Type);
        // Each coordinate is compared with !=, so 10.7 against 10.700000000000001 is reported.
        const QRectF &p = x.Transformation.CropRect;
        const QRectF &q = y.Transformation.CropRect;
        // exact comparison: QRectF's own operator== is fuzzy
        if (p.x() != q.x() || p.y() != q.y() || p.width() != q.width() || p.height() != q.height())
            d.append(r + QStringLiteral("Transformation.CropRect"));
        check(d, r + QStringLiteral("FormatoDesc"), x.FormatoDesc, y.FormatoDesc);
        check(d, r + QStringLiteral("CartaDesc"), x.CartaDesc, y.CartaDesc);
        check(d, r + QStringLiteral("Qta"), x.Qta, y.Qta);
        check(d, r + QStringLiteral("Inviata"), x.Inviata, y.Inviata);
    }
    // Empty means no difference; otherwise the result reads like "Note, righeStampa[1].Prezzo".
    return d.join(QStringLiteral(", "));
}

} // namespace orderfixture
