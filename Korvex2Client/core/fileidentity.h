#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

// Whether two paths name one file, as the file system decides: on a file system that tells
// letter case apart "Foto.jpg" and "foto.jpg" are two files, where it ignores case they are
// one; a symbolic link, a hard link and a path through "." or ".." name the file they lead to.
// The answer comes from the disk (device and file number), never from the spelling. A file
// system that numbers no files (some network and FUSE mounts give 0 for every one) is asked for
// the path it resolves instead, links and "." or ".." followed.
namespace FileIdentity {

// The file system's identity of the file at path (links followed); empty when it can't be
// read (no such file). Two paths name one file when both give the same non-empty key.
QString key(const QString &path);

// For the tests: every file's number is read as 0, as a file system that numbers no files
// gives it. The program never sets it.
void setFileNumbersZeroForTests(bool zero);

// A file that an addition to a list left out, and why.
struct RefusedFile
{
    QString path;   // as the customer gave it, absolute
    QString sameAs; // the listed path that names the same file; empty when the file is gone
};

// The sentence that heads what is told of `count` files left out by one addition.
QString refusedHeading(int count);
// Why that file was left out, for the line that names it ("è già nella lista", ...).
QString refusedReason(const RefusedFile &file);

// What the customer reads of files left out by one addition: a sentence with their number
// and, for the first of them, one line each with the reason (all of them in *details).
// Empty for an empty list.
QString refusedText(const QList<RefusedFile> &files, QString *details = nullptr);

} // namespace FileIdentity

Q_DECLARE_METATYPE(FileIdentity::RefusedFile)
Q_DECLARE_METATYPE(QList<FileIdentity::RefusedFile>)
