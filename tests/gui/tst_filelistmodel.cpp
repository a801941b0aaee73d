// The list of files a file-sending order sends: which files it admits, what each cell shows,
// the bounds of its changes and the notifications each change sends, in order.

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QLocale>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "articoloinviofileitemmodel.h"

#include <unistd.h>

namespace {

// Every notification of the model, in the order sent, as short texts.
class NotificationLog : public QObject
{
public:
    // Each handler appends one short text to entries in the order the model emits its signals. The
    // log is built only after the setup additions, so the entries hold just the change under test
    // and none of the rows added before it.
    explicit NotificationLog(QAbstractItemModel *model)
    {
        connect(model, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex &, int first, int last) { entries << QStringLiteral("inserted %1-%2").arg(first).arg(last); });
        connect(model, &QAbstractItemModel::rowsRemoved, this,
                [this](const QModelIndex &, int first, int last) { entries << QStringLiteral("removed %1-%2").arg(first).arg(last); });
        connect(model, &QAbstractItemModel::modelReset, this, [this] { entries << QStringLiteral("reset"); });
        // The text gives the top-left and bottom-right cells as row,column. For example, "changed
        // 0,0-1,2" covers rows 0 to 1 and columns 0 to 2, and "changed 1,0-1,0" is the single name
        // cell of row 1.
        connect(model, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &from, const QModelIndex &to) {
            entries << QStringLiteral("changed %1,%2-%3,%4").arg(from.row()).arg(from.column()).arg(to.row()).arg(to.column());
        });
    }
    QStringList entries;
};

} // namespace

// Each *_data slot fills a table, and Qt Test runs the slot of the same name once per row of it.
// init runs before every row, so every row gets its own folder and the file-number switch starts
// off.
class TestFileListModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void sizeText_data();
    void sizeText();
    void admission_data();
    void admission();
    void batchReportsWhatItLeavesOutOnce();
    void removeRowsBounds_data();
    void removeRowsBounds();
    void setDataRules_data();
    void setDataRules();
    void missingAndEmptyEntries();
    void tooltipsShowNamesAsText();
    void headersAndFlags();
    void dropsAddLocalFilesOnly();
    void removeItemTakesEveryCopy();
    void underModelTester();

private:
    // Writes size bytes of 'x' at name under the current round's folder, creating any folders in
    // name first. It returns the absolute path, or an empty string when the file cannot be opened.
    // For example, "altro/sostituto.txt" with 2048 gives a 2 KB file inside a new folder altro.
    QString makeFile(const QString &name, qint64 size = 10);
    // Root of every file the tests make. It lives for the whole run and is removed with the test
    // object.
    QTemporaryDir m_dir;
    // Counts init calls, so each test function and data row works in a folder of its own: round1,
    // round2 and so on.
    int m_round = 0;
    QString m_base;
};

void TestFileListModel::initTestCase()
{
    // Registers the compiled resource collection named application, which this test executable
    // must do itself before it can read those resources.
    Q_INIT_RESOURCE(application);
    QVERIFY(m_dir.isValid());
}

void TestFileListModel::init()
{
    // admission turns this switch on for half of its rows. Resetting it here keeps a zero-number
    // row from leaking into the next test.
    FileIdentity::setFileNumbersZeroForTests(false);
    // The pre-increment makes the first folder round1. A file name reused across rows never meets
    // a file left over from an earlier row.
    m_base = m_dir.filePath(QStringLiteral("round%1").arg(++m_round));
    QVERIFY(QDir().mkpath(m_base));
}

QString TestFileListModel::makeFile(const QString &name, qint64 size)
{
    const QString path = m_base + QLatin1Char('/') + name;
    // Creates the parent folders so that a name containing '/' works.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(QByteArray(int(size), 'x'));
    // The path is returned in absolute form so that comparisons match the paths the model reports.
    return QFileInfo(path).absoluteFilePath();
}

void TestFileListModel::sizeText_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<quint64>("size");
    QTest::addColumn<QString>("text");
    // Each size runs under both locales with the same expected text. The size text therefore keeps
    // '.' as decimal separator and does not follow the default locale's comma.
    for (const char *locale : {"C", "it_IT"}) {
        auto row = [&](quint64 size, const char *text) {
            QTest::addRow("%s, %llu", locale, static_cast<unsigned long long>(size)) << QString::fromLatin1(locale) << size
                                                                                      << QString::fromLatin1(text);
        };
        row(0, "0 byte");
        row(1023, "1023 byte");
        // Units step at 1024. Tracing the rows: 1536/1024 = 1.5 KB; 1048575/1024 = 1023.999,
        // rounded to 1024 and still in KB; 123456789/1048576 = 117.737, shown as 117.74 MB;
        // 2684354560/1073741824 = 2.5 GB. Trailing zeros are dropped, so the text is "1 KB", not
        // "1.00 KB".
        row(1024, "1 KB");
        row(1536, "1.5 KB");
        row(1048575, "1024 KB");
        row(1048576, "1 MB");
        row(123456789, "117.74 MB");
        row(quint64(2.5 * 1073741824.0), "2.5 GB");
    }
}

void TestFileListModel::sizeText()
{
    QFETCH(QString, locale);
    QFETCH(quint64, size);
    QFETCH(QString, text);
    // The default locale is put back before QCOMPARE. A failing compare returns at once and would
    // otherwise leave it_IT as the default for every later test.
    const QLocale before;
    QLocale::setDefault(QLocale(locale));
    ArticoloInvioFileItemModel model;
    const QString shown = model.fileSizeToString(size);
    QLocale::setDefault(before);
    QCOMPARE(shown, text);
}

// Which paths name a listed file is the file system's answer, not the spelling's: on this
// file system letter case tells files apart, while a link, "." and ".." lead to the listed
// file. A file left out is reported, once per addition, with the listed path it duplicates
// (empty for a file that is gone); a folder is no file and is not reported. A file system
// that gives 0 as every file's number (some network and FUSE mounts) is judged by the paths
// it resolves: every file there is one of its own, a hard link too.
void TestFileListModel::admission_data()
{
    QTest::addColumn<bool>("numbersZero");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QStringList>("notifications");
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<QString>("refusedAs");

    const QStringList none;
    // Admitting a file into the one-row model sends, in this order: the insertion of row 1, a
    // reset, then a change of the new row's name cell.
    const QStringList added({"inserted 1-1", "reset", "changed 1,0-1,0"});
    const QString skipped = QStringLiteral("File Skipped (Exists): ");
    // Every case runs twice, with real file numbers and with the switch that makes them all 0. The
    // suffix keeps the two tags apart.
    for (const bool zero : {false, true}) {
        const QString suffix = zero ? QStringLiteral(", files without numbers") : QString();
        // The lambda returns the new row's QTestData reference, so the column values can be
        // chained onto it as with QTest::newRow.
        const auto row = [&suffix](const char *tag) -> QTestData & { return QTest::newRow(qPrintable(QLatin1String(tag) + suffix)); };
        // Columns: the zero switch, the kind of path, the row count expected afterwards, the
        // notifications, the prefix of the expected debug line, and the report. In the report
        // column, "" means nothing is reported, "gone" means reported with an empty sameAs, and
        // "listed" means reported as the listed file.
        row("file") << zero << "file" << 2 << added << "File Added: " << "";
        row("other letter case, another file here") << zero << "case" << 2 << added << "File Added: " << "";
        // A folder is skipped and logged like a missing path, but it is not reported.
        row("folder") << zero << "folder" << 1 << none << "File Skipped (Not File/Not Exist): " << "";
        row("missing path") << zero << "missing" << 1 << none << "File Skipped (Not File/Not Exist): " << "gone";
        row("same path twice") << zero << "same" << 1 << none << skipped << "listed";
        row("through .. and a folder") << zero << "dotdot" << 1 << none << skipped << "listed";
        row("through ./") << zero << "dot" << 1 << none << skipped << "listed";
        row("symbolic link") << zero << "symlink" << 1 << none << skipped << "listed";
        row("link to the folder") << zero << "folderlink" << 1 << none << skipped << "listed";
    }
    // The hard link stays outside the loop because its outcome depends on the switch. With real
    // numbers it is the listed file and is refused; with every number 0 only the path counts, and
    // it is added.
    QTest::newRow("hard link") << false << "hardlink" << 1 << none << skipped << "listed";
    QTest::newRow("hard link, files without numbers") << true << "hardlink" << 2 << added << "File Added: " << "";
}

void TestFileListModel::admission()
{
    QFETCH(bool, numbersZero);
    QFETCH(QString, kind);
    QFETCH(int, rows);
    QFETCH(QStringList, notifications);
    QFETCH(QString, logLine);
    QFETCH(QString, refusedAs);
    // Set after init has reset the switch, so it holds only for this row.
    FileIdentity::setFileNumbersZeroForTests(numbersZero);

    // A file system that tells letter case apart: the two files are distinct on disk.
    const QString listed = makeFile(QStringLiteral("Foto Estate.JPG"));
    const QString otherCase = makeFile(QStringLiteral("foto estate.jpg"));
    const QString fresh = makeFile(QStringLiteral("nuovo è.txt"));
    QVERIFY(!listed.isEmpty() && !otherCase.isEmpty() && !fresh.isEmpty());
    QVERIFY(QDir().mkpath(m_base + QStringLiteral("/cartella")));
    // A symbolic link to the listed file.
    QVERIFY(QFile::link(listed, m_base + QStringLiteral("/collegamento.jpg")));
    // A link inside cartella that points back to the round folder, so cartella/indietro/Foto
    // Estate.JPG reaches the listed file.
    QVERIFY(QFile::link(m_base, m_base + QStringLiteral("/cartella/indietro")));
    // The POSIX link call gives the listed file a second name on disk and returns 0 on success.
    QVERIFY(::link(QFile::encodeName(listed).constData(), QFile::encodeName(m_base + QStringLiteral("/altro nome.jpg")).constData()) == 0);

    ArticoloInvioFileItemModel model;
    // The listed file goes in before the log and the spy exist, so they record only the second
    // addition.
    model.addFile(QFileInfo(listed));
    QCOMPARE(model.rowCount(), 1);

    // Every kind not named here falls through to the hard link's name.
    QString path;
    if (kind == QLatin1String("file"))
        path = fresh;
    else if (kind == QLatin1String("folder"))
        path = m_base + QStringLiteral("/cartella");
    else if (kind == QLatin1String("missing"))
        path = m_base + QStringLiteral("/nessuno.txt");
    else if (kind == QLatin1String("same"))
        path = listed;
    else if (kind == QLatin1String("case"))
        path = otherCase;
    else if (kind == QLatin1String("dotdot"))
        path = m_base + QStringLiteral("/cartella/../Foto Estate.JPG");
    else if (kind == QLatin1String("dot"))
        path = m_base + QStringLiteral("/./Foto Estate.JPG");
    else if (kind == QLatin1String("symlink"))
        path = m_base + QStringLiteral("/collegamento.jpg");
    else if (kind == QLatin1String("folderlink"))
        path = m_base + QStringLiteral("/cartella/indietro/Foto Estate.JPG");
    else
        path = m_base + QStringLiteral("/altro nome.jpg");

    NotificationLog log(&model);
    QSignalSpy refused(&model, &ArticoloInvioFileItemModel::filesRefused);
    // The expected debug line is the prefix plus the path's absolute form. ignoreMessage both
    // silences it and fails the test if it never comes.
    QTest::ignoreMessage(QtDebugMsg, qPrintable(logLine + QFileInfo(path).absoluteFilePath()));
    model.addFile(QFileInfo(path));
    QCOMPARE(model.rowCount(), rows);
    QCOMPARE(log.entries, notifications);
    // An admitted path is appended as the last row, and its name cell shows just the file name.
    if (rows == 2) {
        QCOMPARE(model.fileList().last().absoluteFilePath(), QFileInfo(path).absoluteFilePath());
        QCOMPARE(model.data(model.index(1, 0)).toString(), QFileInfo(path).fileName());
    }
    if (refusedAs.isEmpty()) {
        QCOMPARE(refused.count(), 0);
        return;
    }
    QCOMPARE(refused.count(), 1);
    // The first argument of the single emission is the list of refused files.
    const auto files = refused.first().first().value<QList<FileIdentity::RefusedFile>>();
    QCOMPARE(files.size(), 1);
    QCOMPARE(files.first().path, QFileInfo(path).absoluteFilePath());
    QCOMPARE(files.first().sameAs, refusedAs == QLatin1String("listed") ? listed : QString());
    // The customer's sentence names the file and says why it was left out.
    const QString text = FileIdentity::refusedText(files);
    QVERIFY2(text.startsWith(QStringLiteral("Un file non è stato aggiunto alla lista:")), qPrintable(text));
    QVERIFY2(text.contains(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath())), qPrintable(text));
    // Three wordings: a file that is gone; a path that is the listed one once cleaned; and any
    // other way to the same file, where the listed path is named.
    if (refusedAs == QLatin1String("gone"))
        QVERIFY2(text.contains(QStringLiteral("non si trova più sul disco")), qPrintable(text));
    else if (QFileInfo(path).absoluteFilePath() == listed) // "." and ".." are cleaned from a path
        QVERIFY2(text.contains(QStringLiteral(": è già nella lista")), qPrintable(text));
    else
        QVERIFY2(text.contains(QStringLiteral("è lo stesso file di ") + QDir::toNativeSeparators(listed)), qPrintable(text));
}

// One batch, as "add all" makes it: two names that differ in case are both added, and the
// files it leaves out (the same file twice in the batch, a file listed before, one gone) are
// reported together, once.
void TestFileListModel::batchReportsWhatItLeavesOutOnce()
{
    const QString upper = makeFile(QStringLiteral("Case.dat"));
    const QString lower = makeFile(QStringLiteral("case.dat"));
    const QString before = makeFile(QStringLiteral("prima.dat"));
    QStringList others;
    // Fourteen more files that are all admitted. Together with Case.dat and case.dat they make 1 +
    // 2 + 14 = 17 rows.
    for (int i = 0; i < 14; ++i)
        others << makeFile(QStringLiteral("altro%1.dat").arg(i));
    QVERIFY(QFile::link(lower, m_base + QStringLiteral("/link.dat")));

    ArticoloInvioFileItemModel model;
    model.addFile(QFileInfo(before));
    QSignalSpy refused(&model, &ArticoloInvioFileItemModel::filesRefused);
    // In batch order: two distinct names, then before (listed already, refused as before), then
    // link.dat (a link to case.dat, which this batch just added, refused as lower), then via.dat
    // (never made, refused as gone).
    QList<QFileInfo> batch{QFileInfo(upper), QFileInfo(lower), QFileInfo(before),
                           QFileInfo(m_base + QStringLiteral("/link.dat")), QFileInfo(m_base + QStringLiteral("/via.dat"))};
    for (const QString &other : others)
        batch << QFileInfo(other);
    model.addFiles(batch);
    QCOMPARE(model.rowCount(), 1 + 2 + 14);
    QCOMPARE(model.fileList().at(1).fileName(), QStringLiteral("Case.dat"));
    QCOMPARE(model.fileList().at(2).fileName(), QStringLiteral("case.dat"));
    // All three refusals from the batch arrive in a single emission.
    QCOMPARE(refused.count(), 1);
    const auto files = refused.first().first().value<QList<FileIdentity::RefusedFile>>();
    // The refused files keep the order they had in the batch.
    QCOMPARE(files.size(), 3);
    QCOMPARE(files.at(0).sameAs, before);
    QCOMPARE(files.at(1).sameAs, lower);
    QCOMPARE(files.at(2).sameAs, QString());
    QString details;
    // details receives the longer text. With three refused files it holds two line breaks.
    const QString text = FileIdentity::refusedText(files, &details);
    QVERIFY2(text.startsWith(QStringLiteral("3 file non sono stati aggiunti alla lista:")), qPrintable(text));
    QCOMPARE(details.count(QLatin1Char('\n')), 2);

    // A file replaced at its listed path (a new file on the disk) is still that path.
    QVERIFY(QFile::remove(before));
    QVERIFY(!makeFile(QStringLiteral("prima.dat"), 20).isEmpty());
    model.addFiles({QFileInfo(before)});
    QCOMPARE(model.rowCount(), 17);
    QCOMPARE(refused.count(), 2);
    // sameFileListed resolves "./" and the link and answers with the listed path it reaches. A
    // name whose case matches no file answers empty.
    QCOMPARE(model.sameFileListed(m_base + QStringLiteral("/./link.dat")), lower);
    QCOMPARE(model.sameFileListed(m_base + QStringLiteral("/CASE.dat")), QString());
}

void TestFileListModel::removeRowsBounds_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("left");
    QTest::addColumn<QStringList>("notifications");

    // Rows a,b,c,d. Removing two from row 1 leaves a,d. The removal is followed by a change over
    // every remaining row, rows 0 to 1 and columns 0 to 2.
    QTest::newRow("two from row 1") << 1 << 2 << true << "a,d" << QStringList({"removed 1-2", "changed 0,0-1,2"});
    // Rows 2 to 4 would run past the last row, 3, so the whole call is refused and nothing is
    // sent.
    QTest::newRow("three from row 2") << 2 << 3 << false << "a,b,c,d" << QStringList();
    // Removing every row sends no change notice, since no row is left to change.
    QTest::newRow("all four") << 0 << 4 << true << "" << QStringList({"removed 0-3"});
    QTest::newRow("last one") << 3 << 1 << true << "a,b,c" << QStringList({"removed 3-3", "changed 0,0-2,2"});
    QTest::newRow("negative row") << -1 << 1 << false << "a,b,c,d" << QStringList();
    QTest::newRow("row past the end") << 4 << 1 << false << "a,b,c,d" << QStringList();
    // A count of zero is refused like a negative one, not treated as an empty success.
    QTest::newRow("no rows") << 0 << 0 << false << "a,b,c,d" << QStringList();
    QTest::newRow("negative count") << 1 << -1 << false << "a,b,c,d" << QStringList();
}

void TestFileListModel::removeRowsBounds()
{
    QFETCH(int, row);
    QFETCH(int, count);
    QFETCH(bool, accepted);
    QFETCH(QString, left);
    QFETCH(QStringList, notifications);

    ArticoloInvioFileItemModel model;
    // In QtTest mode the tester checks each notification against the model's state and fails the
    // test on any mismatch.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    for (const char *name : {"a", "b", "c", "d"})
        model.addFile(QFileInfo(makeFile(QString::fromLatin1(name))));
    NotificationLog log(&model);
    QCOMPARE(model.removeRows(row, count), accepted);
    QStringList names;
    for (const QFileInfo &file : model.fileList())
        names << file.fileName();
    QCOMPARE(names.join(QLatin1Char(',')), left);
    QCOMPARE(log.entries, notifications);

    // What was removed may come in again: the admission index followed the removal.
    if (accepted) {
        // Where d was removed it must be admitted again. Where it stayed, it is still the last
        // row.
        model.addFile(QFileInfo(m_base + QStringLiteral("/d")));
        QVERIFY(model.fileList().last().fileName() == QLatin1String("d"));
    }
}

void TestFileListModel::setDataRules_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("accepted");

    const struct {
        const char *name;
        int role;
    } roles[] = {{"edit", Qt::EditRole}, {"display", Qt::DisplayRole}};
    for (const auto &r : roles) {
        for (const char *kind : {"file", "folder", "missing"}) {
            for (int column : {0, 2}) {
                // Only an edit that names an existing file is accepted. Editing column 2 replaces
                // the row's file just as editing column 0 does. The loops give 2 roles × 3 kinds ×
                // 2 columns = 12 rows.
                const bool accepted = r.role == Qt::EditRole && QByteArray(kind) == "file";
                QTest::addRow("%s, %s, column %d", r.name, kind, column) << r.role << QString::fromLatin1(kind) << column
                                                                         << accepted;
            }
        }
    }
}

void TestFileListModel::setDataRules()
{
    QFETCH(int, role);
    QFETCH(QString, kind);
    QFETCH(int, column);
    QFETCH(bool, accepted);

    const QString first = makeFile(QStringLiteral("primo.txt"), 5);
    // 2048 bytes inside a subfolder, so the replacement differs from the first file in name, path
    // and size text ("2 KB").
    const QString replacement = makeFile(QStringLiteral("altro/sostituto.txt"), 2048);
    ArticoloInvioFileItemModel model;
    model.addFile(QFileInfo(first));
    // A second row makes the edit touch row 0 of a list longer than one.
    model.addFile(QFileInfo(makeFile(QStringLiteral("secondo.txt"))));

    QString path = replacement;
    if (kind == QLatin1String("folder"))
        path = m_base + QStringLiteral("/altro");
    else if (kind == QLatin1String("missing"))
        path = m_base + QStringLiteral("/altro/nessuno.txt");

    NotificationLog log(&model);
    QCOMPARE(model.setData(model.index(0, column), path, role), accepted);
    if (accepted) {
        // An accepted edit resets the model, then reports a change of just the edited cell.
        QCOMPARE(log.entries, QStringList({"reset", QStringLiteral("changed 0,%1-0,%1").arg(column)}));
        QCOMPARE(model.data(model.index(0, 0)).toString(), QStringLiteral("sostituto.txt"));
        QCOMPARE(model.data(model.index(0, 1)).toString(), replacement);
        QCOMPARE(model.data(model.index(0, 2)).toString(), QStringLiteral("2 KB"));
    } else {
        QCOMPARE(log.entries, QStringList());
        // A refused edit leaves row 0's file as it was.
        QCOMPARE(model.fileList().first().absoluteFilePath(), first);
    }
    // Past the end is refused whatever the value.
    QVERIFY(!model.setData(model.index(5, 0), replacement, Qt::EditRole));
}

void TestFileListModel::missingAndEmptyEntries()
{
    const QString present = makeFile(QStringLiteral("presente.txt"), 1536);
    const QString gone = makeFile(QStringLiteral("sparito.txt"), 700);
    ArticoloInvioFileItemModel model;
    // setFileList takes the entries as given: the folder and the empty QFileInfo become rows, 4 in
    // all.
    model.setFileList({QFileInfo(present), QFileInfo(gone), QFileInfo(m_base), QFileInfo()});
    QCOMPARE(model.rowCount(), 4);
    // Read before the removal: 1536 + 700 plus the size QFileInfo gives for the folder.
    QCOMPARE(model.totalFilesSize(), quint64(1536 + 700 + QFileInfo(m_base).size()));
    // The file goes after it was listed: the rows follow the disk, not what was once read.
    QVERIFY(QFile::remove(gone));

    // In row order: the file removed from disk, the folder, and the empty entry.
    QList<QFileInfo> invalid = model.invalidFilesList();
    QCOMPARE(invalid.size(), 3);
    QCOMPARE(invalid.at(0).absoluteFilePath(), QFileInfo(gone).absoluteFilePath());
    QVERIFY(invalid.at(1).isDir());
    QCOMPARE(invalid.at(2).filePath(), QString());

    QCOMPARE(model.data(model.index(1, 0)).toString(), QStringLiteral("sparito.txt"));
    // The 700 bytes read earlier no longer count. The cell follows the disk and shows 0 bytes.
    QCOMPARE(model.data(model.index(1, 2)).toString(), QStringLiteral("0 byte"));
    QVERIFY(model.data(model.index(1, 0), Qt::ToolTipRole).toString().startsWith(
        QStringLiteral("<h4>Il file non esiste, fai doppio click per sostituirlo</h4>")));
    QVERIFY(model.data(model.index(1, 0), Qt::ToolTipRole).toString().endsWith(QStringLiteral(": --")));
    // The empty entry has no tooltip at all, while the missing file gets the replace hint.
    QCOMPARE(model.data(model.index(3, 0), Qt::ToolTipRole), QVariant());
    QCOMPARE(model.data(model.index(0, 2)).toString(), QStringLiteral("1.5 KB"));

    // The missing file and the empty entry get the same broken icon, and the present file a
    // different one. All three are compared as 32-pixel images.
    const QIcon good = model.data(model.index(0, 0), Qt::DecorationRole).value<QIcon>();
    const QIcon broken = model.data(model.index(1, 0), Qt::DecorationRole).value<QIcon>();
    const QIcon empty = model.data(model.index(3, 0), Qt::DecorationRole).value<QIcon>();
    QVERIFY(!good.isNull() && !broken.isNull());
    const QImage brokenImage = broken.pixmap(32).toImage();
    QVERIFY(good.pixmap(32).toImage() != brokenImage);
    QCOMPARE(empty.pixmap(32).toImage(), brokenImage);
    // Only column 0 carries an icon.
    QCOMPARE(model.data(model.index(0, 1), Qt::DecorationRole), QVariant());
    QCOMPARE(model.data(model.index(0, 1), Qt::TextAlignmentRole).toInt(), int(Qt::AlignLeft | Qt::AlignVCenter));
    // Cells have no edit value, even though setData accepts an edit.
    QCOMPARE(model.data(model.index(0, 0), Qt::EditRole), QVariant());
    QCOMPARE(model.data(model.index(9, 0)), QVariant());
}

void TestFileListModel::tooltipsShowNamesAsText()
{
    const QString odd = makeFile(QStringLiteral("a<b>&.txt"), 3);
    ArticoloInvioFileItemModel model;
    // setFileList then replaces the whole list, so the file added first is not kept as a third
    // row.
    model.addFile(QFileInfo(odd));
    model.setFileList({QFileInfo(odd), QFileInfo(m_base + QStringLiteral("/<i>via.txt"))});
    const QString present = model.data(model.index(0, 0), Qt::ToolTipRole).toString();
    // The name and the path are HTML-escaped, so characters such as <, > and & in a file name show
    // as text rather than markup.
    QCOMPARE(present, QStringLiteral("<i>Nome</i>: a&lt;b&gt;&amp;.txt<br /><i>Percorso</i>: %1<br /><i>Dimensione</i>: 3 byte")
                          .arg(odd.toHtmlEscaped()));
    const QString missing = model.data(model.index(1, 0), Qt::ToolTipRole).toString();
    QVERIFY(missing.contains(QStringLiteral("<i>Nome</i>: &lt;i&gt;via.txt<br />")));
}

void TestFileListModel::headersAndFlags()
{
    ArticoloInvioFileItemModel model;
    model.addFile(QFileInfo(makeFile(QStringLiteral("x.bin"))));
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Nome"));
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Percorso"));
    QCOMPARE(model.headerData(2, Qt::Horizontal).toString(), QStringLiteral("Dimensione"));
    // Past the three columns, and for any role but display, there is no header.
    QCOMPARE(model.headerData(3, Qt::Horizontal), QVariant());
    // Row headers count from 1 and answer even past the last row: 9 gives "10".
    QCOMPARE(model.headerData(0, Qt::Vertical).toString(), QStringLiteral("1"));
    QCOMPARE(model.headerData(9, Qt::Vertical).toString(), QStringLiteral("10"));
    QCOMPARE(model.headerData(0, Qt::Horizontal, Qt::ToolTipRole), QVariant());
    // The invalid root index accepts drops, which lets files be dropped on the empty area of the
    // view.
    QCOMPARE(model.flags(QModelIndex()), Qt::ItemFlags(Qt::ItemIsDropEnabled));
    QVERIFY(model.flags(model.index(0, 2)) & Qt::ItemIsDragEnabled);
    QCOMPARE(model.supportedDropActions(), Qt::DropActions(0x80FF));
    QCOMPARE(static_cast<QAbstractItemModel &>(model).supportedDropActions(), Qt::DropActions(Qt::CopyAction));

    // The two valid indexes, both of row 0, give two URLs. The out-of-range index adds none.
    std::unique_ptr<QMimeData> data(model.mimeData({model.index(0, 0), model.index(0, 1), model.index(7, 0)}));
    QCOMPARE(data->urls().size(), 2);
    QCOMPARE(data->urls().first().toLocalFile(), model.fileList().first().absoluteFilePath());
}

void TestFileListModel::dropsAddLocalFilesOnly()
{
    const QString listed = makeFile(QStringLiteral("Listato.txt"));
    const QString one = makeFile(QStringLiteral("uno.txt"));
    const QString two = makeFile(QStringLiteral("due file.txt"));
    ArticoloInvioFileItemModel model;
    model.addFile(QFileInfo(listed));

    QMimeData urls;
    // Dropped in order: the round folder (skipped), due file.txt (added), listato.TXT (no such
    // file on a case-sensitive disk), a non-local URL (ignored), uno.txt (added).
    urls.setUrls({QUrl::fromLocalFile(m_base), QUrl::fromLocalFile(two), QUrl::fromLocalFile(m_base + "/listato.TXT"),
                  QUrl(QStringLiteral("https://example.invalid/x")), QUrl::fromLocalFile(one)});
    // The drop succeeds even though some of its URLs are left out, and the added files keep the
    // drop's order.
    QVERIFY(model.dropMimeData(&urls, Qt::CopyAction, 0, 0, QModelIndex()));
    QStringList names;
    for (const QFileInfo &file : model.fileList())
        names << file.fileName();
    QCOMPARE(names, QStringList({"Listato.txt", "due file.txt", "uno.txt"}));

    QMimeData text;
    text.setText(one);
    // Plain text with no URLs is refused for a copy. IgnoreAction answers true and changes
    // nothing.
    QVERIFY(!model.dropMimeData(&text, Qt::CopyAction, 0, 0, QModelIndex()));
    QVERIFY(model.dropMimeData(&text, Qt::IgnoreAction, 0, 0, QModelIndex()));
    QCOMPARE(model.rowCount(), 3);
}

void TestFileListModel::removeItemTakesEveryCopy()
{
    const QString a = makeFile(QStringLiteral("a.txt"));
    const QString b = makeFile(QStringLiteral("b.txt"));
    ArticoloInvioFileItemModel model;
    // setFileList lets the same file be listed twice.
    model.setFileList({QFileInfo(a), QFileInfo(b), QFileInfo(a)});
    QCOMPARE(model.rowCount(), 3);
    QFileInfo wanted(a);
    // A lookup by file finds the first row that lists it.
    QCOMPARE(model.index(wanted).row(), 0);
    QFileInfo otherCase(m_base + QStringLiteral("/A.txt"));
    // A path that differs only in case matches no row and removes nothing.
    QVERIFY(!model.index(otherCase).isValid());
    QVERIFY(!model.removeItem(otherCase));
    // Removing a file takes every row that lists it: both copies of a go, and b stays.
    QVERIFY(model.removeItem(QFileInfo(a)));
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.fileList().first().absoluteFilePath(), b);
    // Both copies left the admission index: the file may come back once.
    model.addFile(QFileInfo(a));
    model.addFile(QFileInfo(a));
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.fileInfo(b).absoluteFilePath(), b);
    QCOMPARE(model.fileInfo(m_base + QStringLiteral("/c.txt")).filePath(), QString());
    // An invalid index gives an empty QFileInfo, as does a path that is not listed.
    QCOMPARE(model.fileInfo(model.index(7, 0)).filePath(), QString());
}

void TestFileListModel::underModelTester()
{
    ArticoloInvioFileItemModel model;
    // Runs every kind of change, including the empty entry, ResetModel, removing all rows and
    // setting an empty list, under the tester. Any notification that disagrees with the model's
    // state fails the test.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    for (int i = 0; i < 6; ++i)
        model.addFile(QFileInfo(makeFile(QStringLiteral("f%1.dat").arg(i))));
    model.setData(model.index(2, 1), makeFile(QStringLiteral("g.dat")), Qt::EditRole);
    model.removeRows(1, 2);
    model.removeItem(QFileInfo(m_base + QStringLiteral("/f5.dat")));
    model.setFileList({QFileInfo(m_base + QStringLiteral("/f0.dat")), QFileInfo()});
    model.ResetModel();
    // After setFileList there are two rows, so this removes them all.
    model.removeRows(0, model.rowCount());
    model.setFileList({});
    QCOMPARE(model.rowCount(), 0);
}

QTEST_MAIN(TestFileListModel)
#include "tst_filelistmodel.moc"
