#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The update files once downloaded: the name a download gets, the check and unpacking of a
// program archive, the start of the new program, and the replacement of the catalogue
// database. No windows here: every failure comes back as a reason in Italian for the user.
namespace UpdatePackage {

// The last segment of the address's path, fully decoded ("" for a path ending in "/").
QString fileNameOf(const QString &url);
// A name a downloaded file may take: not empty, ".", "..", nor starting with "-", and with
// no folder separator.
bool acceptableFileName(const QString &name);

// A new folder under the temporary location that only this user can enter; empty when it
// cannot be made.
QString makePrivateFolder();

struct ArchiveEntry
{
    QString name;       // as stored, folders end with "/"
    bool isLink = false;
    QString linkTarget; // links only
};

// Reads the archive's directory (and the targets of its links): every entry that unzip
// would unpack, the zip64 end record taken into account. An entry is a link when the Unix
// file type in its attributes says so, whatever the host that packed it. False with *error
// when the file is no readable archive, or its directory is not where its end says.
bool readArchive(const QString &zipPath, QList<ArchiveEntry> *entries, QString *error);
// False with *error when an entry would land outside the target folder: an absolute path,
// a "..", a link that is absolute or climbs, an entry beneath a link.
bool checkArchiveEntries(const QList<ArchiveEntry> &entries, QString *error);

// Checks the archive, unpacks it into a new private folder (the system's unzip, without
// text conversion, its exit code checked), checks what was unpacked (every link leads
// inside the folder, nothing lies beneath a link) and returns the unpacked program:
// `programName` in that folder, a regular file inside it, made executable. Empty with
// *error otherwise, and the folder removed; *timedOut tells an unzip that did not finish
// in time.
QString unpackProgram(const QString &zipPath, const QString &programName, QString *error,
                      bool *timedOut = nullptr, int timeoutMs = 30000);

// Makes a downloaded program file executable; false with *error.
bool makeExecutable(const QString &path, QString *error);

// Starts the new program and ends this one. The tests replace it with a recorder.
class Launcher
{
public:
    virtual ~Launcher();
    // Starts `program` detached, with an argument list, as the successor of this process on
    // the profile (ProfileLock); false when it did not start.
    virtual bool startDetached(const QString &program, const QStringList &arguments, const QString &workingDir);
    // Ends the program through its event loop, with exit code 0.
    virtual void quitProgram();

    static Launcher *instance();
    // Null gives back the real one; the caller keeps ownership of `launcher`.
    static void setInstance(Launcher *launcher);
};

// The texts of a failed update, for the box that tells it.
enum class Stage {
    Download,     // the file could not be downloaded
    Installation, // the file arrived, but could not be put to use
};
// An Italian sentence with the words of a tool or a library set apart after it:
// "sentence (motivo: reason)."; the sentence alone, with its full stop, when there are none.
// Several lines of the reason come on one line.
QString withReason(const QString &sentence, const QString &reason);
// When the program offers the update again, as the settings are now: at the next login when
// the check at start-up is on, else only on a check from the settings window.
QString offeredAgainText();
// The box's whole text (rich text): the update could not be downloaded or installed, `what`
// (with its reason), `kept` (what goes on as before: by default, the program as it is) and
// when the update comes again.
QString failureText(Stage stage, const QString &what, const QString &kept = QString());

// Removes the private folder that the download of `downloadedFile` made (korvex2-update-*
// under the temporary location), with what it holds; any other folder stays.
void removeDownload(const QString &downloadedFile);

// Checks a catalogue database whole, as the program reads it: SQLite's integrity check, the
// configuration with its data version (*version), the articles that the main window offers,
// and the print catalogue as the print composer reads it (the formats and papers in use, the
// papers of a format and its product with its format and paper). False with *error, in
// Italian with SQLite's words after it. The file is read through connections of its own.
bool checkCatalogue(const QString &path, int *version, QString *error);

// Replaces the catalogue database in use (KorvexGlobals::SqlDbHost) with a downloaded one, in
// steps that the caller runs in order: prepare(), switchOver(), then finish() once the new
// catalogue shows where the program shows it, or restore() when it does not. The database in
// use is replaced only by one rename, so that the file is at every moment the old one or the
// new one whole, and a copy of the old one is kept until finish().
class CatalogueReplacement
{
public:
    explicit CatalogueReplacement(const QString &downloaded);
    // One neither finished nor restored puts the old database back.
    ~CatalogueReplacement();
    Q_DISABLE_COPY(CatalogueReplacement)

    // The download must be a SQLite database with the name of the database in use, and no
    // upload may be running. It is copied beside the database in use (the copy's bytes on the
    // disk) and the copy is checked whole (checkCatalogue); the database in use is not
    // touched. False with *error.
    bool prepare(QString *error);
    // Keeps a copy of the database in use, renames the checked copy over it and loads it as
    // the program does: the settings, the print catalogue on the program's connection. When
    // the new one does not load, the old one is put back and loaded again. False with *error.
    bool switchOver(QString *error);
    // The new catalogue is in use: the copy of the old one goes.
    void finish();
    // Puts the old database back in place of the new one and loads it again. False with
    // *error when it could not: the copy of the old one then stays where *error says.
    bool restore(QString *error);
    // Why the old database could not be put back, and where its copy is; empty while it
    // could (or did not have to be).
    QString restoreError() const { return m_restoreError; }

private:
    enum class State { Unprepared, Prepared, Switched, Ended };
    bool fail(const QString &text, QString *error);

    QString m_downloaded;
    QString m_target;
    QString m_staged;
    QString m_kept;
    QString m_restoreError;
    State m_state = State::Unprepared;
};

// The whole replacement at once (prepare, switchOver, finish), for callers that show the
// catalogue nowhere. On any failure the old database stays and is open again. False with
// *error.
bool installCatalogue(const QString &downloaded, QString *error);

} // namespace UpdatePackage
