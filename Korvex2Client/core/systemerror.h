#pragma once

#include <QString>

class QFileDevice;

// Why a call to the system failed, as the customer reads it: the common reasons in Italian (a
// full disk, no permission, a disk that cannot be written), the others in the system's own
// words. Qt often says no more than "Unknown error" of a write or a flush that failed part-way
// (a full disk, a file-size limit): the reason is taken from the system's error number right
// after the failing call.
namespace SystemError {

// The reason for the system's error number `error`.
QString text(int error);

// Writes bytes to file whole; false with *reason.
bool write(QFileDevice &file, const QByteArray &bytes, QString *reason);
// Puts what file holds in its buffer into the file; false with *reason.
bool flush(QFileDevice &file, QString *reason);

// Why an operation on file failed, one that has just returned its failure: `error` is the
// system's error number as it was right after the call, set to 0 before it (0: the system said
// nothing, and the file's own text is told, or that it is a folder).
QString reasonOf(const QFileDevice &file, int error);

} // namespace SystemError
