#pragma once

#include <QString>
#include <QStringList>

#include "ordinilocal.h"

class QMutex;

// Reading and rewriting of order files by the upload engine.
//
// The worker thread records the progress of the order it sends in the order file while
// the GUI thread may rewrite the same file (the queue's priorities, the windows). Every
// read-modify-write of an order file by the engine holds orderFileMutex(), and changes
// only the fields that its writer owns, on the file as it is on disk at that moment.
namespace OrdineFile {

// The engine's lock over reading and rewriting an order file.
QMutex &orderFileMutex();

// Why no order file may be written, renamed or removed now, by the customer or the engine:
// this copy of the program has lost its profile (ProfileLock::profileLost), and the copy that
// holds it now may be writing the same files, or its lock has gone unchecked for too long (its
// folder does not answer) and another copy may be taking the profile. Empty while they may.
QString writeRefusal();

// Path of the order file of uuid in folder.
QString path(const QString &folder, const QString &uuid);

// Reads and parses an order file. False when the file is missing, cannot be opened or does
// not parse; error then says why (may be empty for a missing file).
bool read(const QString &filePath, OrdiniLocal &store, OrdiniLocal::OrdineLocal &ordine,
          QString *error = nullptr);

// The file records that the order record of the insertion marked in ordine named: the mark's
// own, or, for a mark that did not carry them, those of the rows marked sent (all of them were
// when the insertion began, unless a change of the customer cleared some since). Empty when
// the order bears no mark.
QStringList insertionFileIds(const OrdiniLocal::OrdineLocal &ordine);

// Whether ordine bears the mark of an insertion whose call the laboratory answered with an
// error: the order is looked for before it goes again, but no answer was lost. False for a
// mark whose file does not say so (an older one, or one whose answer was lost).
bool insertionRefused(const OrdiniLocal::OrdineLocal &ordine);

// Takes the mark of an insertion off ordine, with all it carries (the file records, what was
// sent, the record's token, whether the call was refused).
void clearMark(OrdiniLocal::OrdineLocal &ordine);

// Drops the insertion mark from the order file at filePath (the order's own file): the
// customer chose to send the order again although the laboratory may hold it already. Saved as
// every order file is (a whole new file put in place of the old one). False, with the reason,
// when the file could not be read or written; true also when it bore no mark.
bool dropInsertionMark(const QString &filePath, QString *error = nullptr);

// Writes the order file of uuid at filePath (its own file) inactive: saved, no longer queued,
// nothing else in it changed (the rows sent and the order's id recorded meanwhile stay), saved
// as every order file is. False, with the reason, when the file could not be read or written.
bool makeInactive(const QString &filePath, const QString &uuid, QString *error = nullptr);

// Makes the entries of the folder as they are now last: a file renamed into it (as an order
// file is saved) is found under its name after a power cut only once the folder is on the disk
// too. Empty when done (or when the file system has no such thing to do), else the reason.
QString syncFolder(const QString &folderPath);

} // namespace OrdineFile
