// The FTP upload client against the laboratory's FTP server on loopback: where files land,
// what progress says, and how each kind of failure comes out.

#include <QtTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTcpServer>

#include <atomic>
#include <memory>
#include <thread>

#include "ftpcourier.h"
#include "ftpfailure.h"
#include "ftptestserver.h"

using Kind = FtpCourierException::Kind;

Q_DECLARE_METATYPE(FtpCourierException::Kind)

namespace {

QByteArray content(qint64 size, int seed)
{
    QByteArray bytes;
    bytes.resize(static_cast<int>(size));
    quint32 x = 2463534242u + static_cast<quint32>(seed);
    for (int i = 0; i < bytes.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = static_cast<char>(x & 0xff);
    }
    return bytes;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

std::string utf8(const QString &s) { return s.toUtf8().toStdString(); }

} // namespace

class TestFtpCourier : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void uploadWithProgress_data();
    void uploadWithProgress();
    void workingFolders_data();
    void workingFolders();
    void goesOnFromWhatTheServerHolds_data();
    void goesOnFromWhatTheServerHolds();
    void serverFileNotReplaced_data();
    void serverFileNotReplaced();
    void cutOffFromStart_data();
    void cutOffFromStart();
    void brokenTransfers_data();
    void brokenTransfers();
    void eachConnectionTypesOnceAndQuits();
    void refusals_data();
    void refusals();
    void noServer();
    void transientServerFailures_data();
    void transientServerFailures();
    void shortStoreIsWhatSizeSays();
    void timeOut();
    void serverThatStopsReading_data();
    void serverThatStopsReading();
    void serverThatHoldsItsAnswer_data();
    void serverThatHoldsItsAnswer();
    void abortFromAnotherThread_data();
    void abortFromAnotherThread();

private:
    std::unique_ptr<FtpCourier> courier(int timeoutSeconds = 5) const;
    QString makeFile(const QString &name, const QByteArray &bytes);
    Kind failureOf(const std::function<void()> &call, FtpCourierException *caught = nullptr);

    std::unique_ptr<FtpTestServer> m_server;
    QTemporaryDir m_local;
    QString m_lastFailure; // what the last failure the test called for said
};

void TestFtpCourier::initTestCase()
{
    FtpTestServer::Options options;
    options.readonly << QStringLiteral("sola-lettura");
    m_server = std::make_unique<FtpTestServer>(options);
    QVERIFY2(m_server->isRunning(), qPrintable(m_server->errorString()));
    QVERIFY(m_local.isValid());
}

void TestFtpCourier::init()
{
    m_lastFailure.clear();
    QVERIFY(m_server->resetFaults());
}

void TestFtpCourier::cleanup()
{
    // A check on a failure the test called for names only a kind or a word: the whole failure
    // goes with it.
    if (QTest::currentTestFailed() && !m_lastFailure.isEmpty())
        qInfo().noquote() << "last failure of the FTP client:" << m_lastFailure;
}

std::unique_ptr<FtpCourier> TestFtpCourier::courier(int timeoutSeconds) const
{
    auto c = std::make_unique<FtpCourier>(utf8(m_server->host()), m_server->port(),
                                          utf8(m_server->user()), utf8(m_server->password()));
    c->setTimeout(timeoutSeconds);
    return c;
}

QString TestFtpCourier::makeFile(const QString &name, const QByteArray &bytes)
{
    const QString path = m_local.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

Kind TestFtpCourier::failureOf(const std::function<void()> &call, FtpCourierException *caught)
{
    try {
        call();
    } catch (const FtpCourierException &e) {
        if (caught)
            *caught = e;
        m_lastFailure = describeFtpFailure(e);
        return e.kind;
    }
    QTest::qFail("the call did not fail", __FILE__, __LINE__);
    return Kind::Protocol;
}

void TestFtpCourier::uploadWithProgress_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("buffer"); // 0: the default of 16384

    QTest::newRow("empty file") << 0 << 0;
    QTest::newRow("one byte") << 1 << 0;
    QTest::newRow("exact blocks") << 4 * 16384 << 0;
    QTest::newRow("last block short") << 100000 << 16384;
    QTest::newRow("small buffer") << 10000 << 1000;
    QTest::newRow("buffer larger than file") << 5000 << (1 << 20);
    QTest::newRow("3 MB") << 3 * 1024 * 1024 << 65536;
}

void TestFtpCourier::uploadWithProgress()
{
    QFETCH(int, size);
    QFETCH(int, buffer);
    const QByteArray bytes = content(size, size);
    const QString local = makeFile(QStringLiteral("foto 1 è.jpg"), bytes);
    const QString remote = QStringLiteral("%1").arg(1000 + size);

    auto c = courier();
    if (buffer > 0)
        c->setTransferBufferSize(buffer);
    QSignalSpy progress(c.get(), &FtpCourier::onFileProgress);
    FTP_OK(c->uploadFile(utf8(local), utf8(remote)));

    QCOMPARE(readAll(m_server->localPath(remote)), bytes);
    QCOMPARE(FTP_OK(c->sizeFile(utf8(remote))), std::int64_t(size));

    // One report at the start and one at least per block, file size first, 64-bit counts: what
    // the server has taken, which never goes back and ends at the whole file.
    const int block = buffer > 0 ? buffer : 16384;
    QVERIFY2(progress.count() >= 1 + (size + block - 1) / block, qPrintable(QString::number(progress.count())));
    qint64 previous = 0;
    for (const QList<QVariant> &report : qAsConst(progress)) {
        QCOMPARE(report.at(0).userType(), int(QMetaType::LongLong));
        QCOMPARE(report.at(0).toLongLong(), qint64(size));
        const qint64 taken = report.at(1).toLongLong();
        QVERIFY(taken >= previous);
        QVERIFY(taken <= size);
        previous = taken;
    }
    QCOMPARE(progress.first().at(1).toLongLong(), qint64(0));
    QCOMPARE(previous, qint64(size));
}

void TestFtpCourier::workingFolders_data()
{
    QTest::addColumn<QString>("workingDir");
    QTest::addColumn<QString>("remoteName");
    QTest::addColumn<QString>("landsAt"); // under the login folder

    // The caller puts its working folder in front of every remote name.
    QTest::newRow("login folder") << "" << "41" << "41";
    QTest::newRow("relative") << "in" << "in/42" << "in/42";
    QTest::newRow("relative with slash") << "in/" << "in/43" << "in/43";
    QTest::newRow("relative, two levels") << "ordini/2024/" << "ordini/2024/44" << "ordini/2024/44";
    QTest::newRow("absolute") << "/abs/" << "/abs/45" << "abs/45";
    QTest::newRow("absolute name, relative folder") << "in/" << "/in/46" << "in/46";
}

void TestFtpCourier::workingFolders()
{
    QFETCH(QString, workingDir);
    QFETCH(QString, remoteName);
    QFETCH(QString, landsAt);
    for (const QString &folder : {QStringLiteral("in"), QStringLiteral("abs"), QStringLiteral("ordini/2024")})
        QVERIFY(QDir(m_server->rootPath()).mkpath(folder));

    const QByteArray bytes = content(3000, 7);
    auto c = courier();
    c->setWorkingDir(utf8(workingDir));
    FTP_OK(c->uploadFile(utf8(makeFile(QStringLiteral("a.bin"), bytes)), utf8(remoteName)));

    QCOMPARE(readAll(m_server->localPath(landsAt)), bytes);
    QCOMPARE(FTP_OK(c->sizeFile(utf8(remoteName))), std::int64_t(bytes.size()));
    // Never in the folder twice.
    if (!workingDir.isEmpty())
        QVERIFY(!QFileInfo::exists(m_server->localPath(workingDir + QLatin1Char('/') + remoteName)));
}

void TestFtpCourier::goesOnFromWhatTheServerHolds_data()
{
    QTest::addColumn<int>("held");      // bytes of the file on the server before; -1: none
    QTest::addColumn<QString>("mode");  // how the server treats REST, APPE and overwriting
    QTest::addColumn<int>("from");      // the byte the upload starts from
    QTest::addColumn<QString>("sent");  // the uploads the server receives: "STOR@0", ...
    QTest::addColumn<bool>("deleted");  // what it held was removed first
    QTest::addColumn<bool>("resume");   // the caller lets the upload go on from what is there
    QTest::addColumn<bool>("fromStart"); // the call reports the name taken over from byte 0

    const int size = 300000;
    QTest::newRow("nothing there") << -1 << "" << 0 << "STOR@0" << false << true << true;
    QTest::newRow("a part, restarted") << 120000 << "" << 120000 << "STOR@120000" << false << true << false;
    QTest::newRow("a part, no overwriting: appended")
        << 120000 << "no_overwrite" << 120000 << "APPE@120000" << false << true << false;
    QTest::newRow("a part, no resuming: sent whole") << 120000 << "no_resume" << 0 << "STOR@0" << true << true << true;
    QTest::newRow("a part, neither") << 120000 << "no_resume no_overwrite" << 0 << "STOR@0" << true << true << true;
    QTest::newRow("a part of another file: sent whole")
        << 120000 << "no_overwrite" << 0 << "STOR@0" << true << false << true;
    QTest::newRow("a part of another file, no deleting: overwritten")
        << 120000 << "no_delete" << 0 << "STOR@0" << true << false << true;
    QTest::newRow("a part of another file, renaming server: removed first")
        << 120000 << "rename_uploads" << 0 << "STOR@0" << true << false << true;
    QTest::newRow("an empty file, no overwriting") << 0 << "no_overwrite" << 0 << "STOR@0" << true << true << true;
    QTest::newRow("the whole file: nothing sent")
        << size << "no_resume no_overwrite" << size << "" << false << true << false;
    // Of the full size, but another file all the same: it may differ in its bytes.
    QTest::newRow("the whole size of another file: sent whole")
        << size << "" << 0 << "STOR@0" << true << false << true;
    QTest::newRow("more than the file: sent whole")
        << size + 5000 << "no_overwrite" << 0 << "STOR@0" << true << true << true;
}

void TestFtpCourier::goesOnFromWhatTheServerHolds()
{
    QFETCH(int, held);
    QFETCH(QString, mode);
    QFETCH(int, from);
    QFETCH(QString, sent);
    QFETCH(bool, deleted);
    QFETCH(bool, resume);
    QFETCH(bool, fromStart);
    const QByteArray bytes = content(300000, 12);
    static int names = 0;
    const QString remote = QStringLiteral("ripresa-%1").arg(++names);
    if (held >= 0) {
        // What an upload cut off left (or, past the file's end, something longer); of
        // another file, bytes of its own.
        QFile part(m_server->localPath(remote));
        QVERIFY(part.open(QIODevice::WriteOnly));
        const QByteArray kept = resume ? bytes.left(held) + content(qMax(0, held - bytes.size()), 13)
                                       : content(held, 16);
        QCOMPARE(part.write(kept), qint64(held));
    }
    QJsonObject knobs;
    for (const QString &knob : mode.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        knobs.insert(knob, 1);
    if (!knobs.isEmpty())
        QVERIFY(m_server->setFaults(knobs));
    const int journalBefore = m_server->journal().size();

    auto c = courier();
    c->setTransferBufferSize(65536);
    QSignalSpy progress(c.get(), &FtpCourier::onFileProgress);
    bool sentFromStart = false;
    QCOMPARE(FTP_OK(c->uploadFile(utf8(makeFile(QStringLiteral("ripresa.bin"), bytes)), utf8(remote), resume, &sentFromStart)),
             std::int64_t(from));
    QCOMPARE(sentFromStart, fromStart);
    QCOMPARE(readAll(m_server->localPath(remote)), bytes);
    QVERIFY(!QFileInfo::exists(m_server->localPath(remote + QStringLiteral(".1"))));
    QCOMPARE(FTP_OK(c->sizeFile(utf8(remote))), std::int64_t(bytes.size()));
    // Progress starts at the byte the transfer starts from and ends at the file's size.
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.first().at(1).toLongLong(), qint64(from));
    QCOMPARE(progress.last().at(1).toLongLong(), qint64(bytes.size()));

    c.reset();
    QStringList uploads;
    bool removed = false;
    const QJsonArray journal = m_server->journal();
    for (int i = journalBefore; i < journal.size(); ++i) {
        const QJsonObject entry = journal.at(i).toObject();
        if (entry.contains(QStringLiteral("upload"))) {
            QCOMPARE(entry.value(QStringLiteral("upload")).toString(), remote);
            QVERIFY(entry.value(QStringLiteral("complete")).toBool());
            QCOMPARE(entry.value(QStringLiteral("offset")).toInt() + entry.value(QStringLiteral("bytes")).toInt(),
                     bytes.size());
            uploads << QStringLiteral("%1@%2").arg(entry.value(QStringLiteral("command")).toString())
                           .arg(entry.value(QStringLiteral("offset")).toInt());
        } else if (entry.value(QStringLiteral("command")).toString() == QLatin1String("DELE")) {
            removed = true;
        }
    }
    QCOMPARE(uploads.join(QLatin1Char(' ')), sent);
    QCOMPARE(removed, deleted);
}

void TestFtpCourier::serverFileNotReplaced_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QStringList>("words"); // in the message, after the client's text
    QTest::addColumn<QString>("storedAs");  // where the upload went; empty: nowhere

    const QString keeps = QStringLiteral("Il server FTP conserva un file precedente di nome /%1, "
                                         "che non permette di rimuovere (550 Delete permission denied.)");
    QTest::newRow("no deleting, no overwriting")
        << "no_delete no_overwrite" << "550" << QStringList{keeps + QStringLiteral(" né sostituire (550 Overwrite permission denied.)")}
        << "";
    // Answered with success, stored under another name.
    QTest::newRow("no deleting, renaming server")
        << "no_delete rename_uploads" << "550"
        << QStringList{keeps + QStringLiteral(", e non lo ha sostituito con il file inviato (ne risultano 120000 byte su 300000)")}
        << ".1";
}

void TestFtpCourier::serverFileNotReplaced()
{
    // Another file under the name, which the server neither removes nor lets be overwritten:
    // never gone on from, and the caller is told.
    QFETCH(QString, mode);
    QFETCH(QString, code);
    QFETCH(QStringList, words);
    QFETCH(QString, storedAs);
    static int names = 0;
    const QString remote = QStringLiteral("tenuto-%1").arg(++names);
    const QByteArray earlier = content(120000, 17);
    const QByteArray bytes = content(300000, 18);
    {
        QFile part(m_server->localPath(remote));
        QVERIFY(part.open(QIODevice::WriteOnly));
        QCOMPARE(part.write(earlier), qint64(earlier.size()));
    }
    QJsonObject knobs;
    for (const QString &knob : mode.split(QLatin1Char(' ')))
        knobs.insert(knob, 1);
    QVERIFY(m_server->setFaults(knobs));

    auto c = courier();
    bool sentFromStart = false;
    FtpCourierException e("", "", Kind::Protocol);
    QCOMPARE(failureOf([&] { c->uploadFile(utf8(makeFile(QStringLiteral("tenuto.bin"), bytes)), utf8(remote), false,
                                           &sentFromStart); },
                       &e),
             Kind::NotReplaced);
    QVERIFY(!e.transient());
    QVERIFY(!sentFromStart);
    QCOMPARE(QString::fromStdString(e.code), code);
    const QString message = QString::fromStdString(e.message);
    for (const QString &word : qAsConst(words))
        QVERIFY2(message.contains(word.arg(remote)), qPrintable(message));
    QCOMPARE(readAll(m_server->localPath(remote)), earlier);
    if (storedAs.isEmpty())
        QVERIFY(!QFileInfo::exists(m_server->localPath(remote + QStringLiteral(".1"))));
    else
        QCOMPARE(readAll(m_server->localPath(remote + storedAs)), bytes);

    // The connection is still in order: once the server lets the file go, the upload goes,
    // whole.
    QVERIFY(m_server->resetFaults());
    QCOMPARE(FTP_OK(c->uploadFile(utf8(m_local.filePath(QStringLiteral("tenuto.bin"))), utf8(remote), false, &sentFromStart)),
             std::int64_t(0));
    QVERIFY(sentFromStart);
    QCOMPARE(readAll(m_server->localPath(remote)), bytes);
}

void TestFtpCourier::cutOffFromStart_data()
{
    QTest::addColumn<int>("held");      // bytes of another file under the name; -1: none
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("fromStart"); // what the failed call reports

    QTest::newRow("nothing there") << -1 << "" << true;
    QTest::newRow("another file, removed") << 120000 << "" << true;
    // The server took the STOR over its file: whether it overwrites, only a whole transfer
    // would tell.
    QTest::newRow("another file, no deleting") << 120000 << "no_delete" << false;
    QTest::newRow("another file, no deleting, renaming server") << 120000 << "no_delete rename_uploads" << false;
}

void TestFtpCourier::cutOffFromStart()
{
    // A transfer from byte 0 cut off: the caller learns whether what the server now holds
    // under the name is this file's beginning, to go on from it the next time.
    QFETCH(int, held);
    QFETCH(QString, mode);
    QFETCH(bool, fromStart);
    static int names = 0;
    const QString remote = QStringLiteral("tagliato-%1").arg(++names);
    if (held >= 0) {
        QFile part(m_server->localPath(remote));
        QVERIFY(part.open(QIODevice::WriteOnly));
        QCOMPARE(part.write(content(held, 19)), qint64(held));
    }
    QJsonObject knobs{{"drop_uploads", 1}, {"drop_after_bytes", 100000}};
    for (const QString &knob : mode.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        knobs.insert(knob, 1);
    QVERIFY(m_server->setFaults(knobs));

    const QByteArray bytes = content(2 * 1024 * 1024, 20);
    auto c = courier(120);
    bool sentFromStart = false;
    QCOMPARE(failureOf([&] { c->uploadFile(utf8(makeFile(QStringLiteral("tagliato.bin"), bytes)), utf8(remote), false,
                                           &sentFromStart); }),
             Kind::ConnectionLost);
    QCOMPARE(sentFromStart, fromStart);
}

void TestFtpCourier::brokenTransfers_data()
{
    QTest::addColumn<QString>("reply"); // what the server says once it has broken the transfer off
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("words"); // in the message
    QTest::addColumn<bool>("partLeft"); // what the server received stays there

    QTest::newRow("quota") << "552 Quota exceeded: the file won't be saved." << Kind::Refused
                           << "Lo spazio del laboratorio sul server FTP è esaurito" << false;
    QTest::newRow("refused name") << "553 Could not create file." << Kind::Refused
                                  << "rifiutato dal server FTP: 553 Could not create file." << false;
    QTest::newRow("full disk") << "451 Failure writing to local file." << Kind::ServerBusy
                               << "ha interrotto l'invio di /rotto-%1: 451 Failure writing to local file." << true;
    QTest::newRow("input/output error") << "451 Transfer aborted. Input/output error" << Kind::ServerBusy
                                        << "451 Transfer aborted. Input/output error" << true;
}

void TestFtpCourier::brokenTransfers()
{
    QFETCH(QString, reply);
    QFETCH(Kind, kind);
    QFETCH(QString, words);
    QFETCH(bool, partLeft);
    static int names = 0;
    const QString remote = QStringLiteral("rotto-%1").arg(++names);
    const QByteArray bytes = content(4 * 1024 * 1024, 14);
    QVERIFY(m_server->setFaults({{"break_uploads", 1}, {"break_after_bytes", 500000}, {"break_reply", reply}}));

    // A time-out far beyond what any server takes to answer: the reply read after the break
    // decides, not the time-out.
    auto c = courier(600);
    FtpCourierException e("", "", Kind::Protocol);
    QCOMPARE(failureOf([&] { c->uploadFile(utf8(makeFile(QStringLiteral("rotto.bin"), bytes)), utf8(remote)); }, &e),
             kind);
    QCOMPARE(QString::fromStdString(e.code), reply.left(3));
    const QString message = QString::fromStdString(e.message);
    QVERIFY2(message.contains(words.contains(QLatin1String("%1")) ? words.arg(names) : words), qPrintable(message));
    QVERIFY2(message.contains(reply), qPrintable(message));
    QCOMPARE(QFileInfo::exists(m_server->localPath(remote)), partLeft);

    // The connection is still in order: the next upload goes on it, from what was kept.
    const int journalBefore = m_server->journal().size();
    const std::int64_t from = FTP_OK(c->uploadFile(utf8(m_local.filePath(QStringLiteral("rotto.bin"))), utf8(remote)));
    QCOMPARE(readAll(m_server->localPath(remote)), bytes);
    QCOMPARE(from > 0, partLeft);
    const QJsonArray journal = m_server->journal();
    for (int i = journalBefore; i < journal.size(); ++i)
        QVERIFY(journal.at(i).toObject().value(QStringLiteral("command")).toString() != QLatin1String("USER"));
}

void TestFtpCourier::eachConnectionTypesOnceAndQuits()
{
    // Connections of several kinds of calls: uploads and sizes on one, a refused upload that
    // keeps it, a courier whose working folder changes, one whose login is refused.
    const QByteArray bytes = content(70000, 15);
    const std::string local = utf8(makeFile(QStringLiteral("modi.bin"), bytes));
    QVERIFY(QDir(m_server->rootPath()).mkpath(QStringLiteral("in")));
    const int journalBefore = m_server->journal().size();
    {
        auto c = courier();
        FTP_OK(c->uploadFile(local, "modi-1"));
        FTP_OK(c->uploadFile(local, "modi-2"));
        QCOMPARE(FTP_OK(c->sizeFile("modi-1")), std::int64_t(bytes.size()));
        QCOMPARE(failureOf([&] { c->uploadFile(local, "sola-lettura/modi"); }), Kind::Refused);
        FTP_OK(c->deleteFile("modi-2"));
        c->setWorkingDir("in/");
        FTP_OK(c->uploadFile(local, "in/modi-3"));
    }
    {
        FtpCourier refused(utf8(m_server->host()), m_server->port(), utf8(m_server->user()), "sbagliata");
        refused.setTimeout(5);
        QCOMPARE(failureOf([&] { refused.sizeFile("modi-1"); }), Kind::LoginRefused);
    }

    QMap<int, QStringList> commands; // by connection
    const QJsonArray journal = m_server->journal();
    for (int i = journalBefore; i < journal.size(); ++i) {
        const QJsonObject entry = journal.at(i).toObject();
        if (!entry.contains(QStringLiteral("upload")))
            commands[entry.value(QStringLiteral("conn")).toInt()] << entry.value(QStringLiteral("command")).toString();
    }
    QCOMPARE(commands.size(), 3);
    for (auto it = commands.cbegin(); it != commands.cend(); ++it) {
        const QStringList &sent = it.value();
        QCOMPARE(sent.first(), QStringLiteral("USER"));
        QCOMPARE(sent.last(), QStringLiteral("QUIT"));
        QCOMPARE(sent.count(QStringLiteral("QUIT")), 1);
        // Once logged in; the refused login gets no further.
        QCOMPARE(sent.count(QStringLiteral("TYPE")), sent.contains(QStringLiteral("PWD")) ? 1 : 0);
    }
    QCOMPARE(commands.first().count(QStringLiteral("STOR")), 3);
    QVERIFY(!QFileInfo::exists(m_server->localPath("modi-2")));
    QCOMPARE(readAll(m_server->localPath("in/modi-3")), bytes);
}

void TestFtpCourier::refusals_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("workingDir");
    QTest::addColumn<QString>("call"); // "upload <local> <remote>" or "size <remote>"
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("begins"); // the message, in Italian; the server's reply follows

    const QString good = QStringLiteral("segreta");
    QTest::newRow("wrong password") << "sbagliata" << "" << "upload a.bin x" << Kind::LoginRefused << "530"
                                    << "Accesso al server FTP 127.0.0.1:%1 negato: ";
    QTest::newRow("wrong password, size") << "" << "" << "size x" << Kind::LoginRefused << "530"
                                          << "Accesso al server FTP 127.0.0.1:%1 negato: ";
    QTest::newRow("missing remote file") << good << "" << "size non-esiste" << Kind::NotFound << "550"
                                         << "File /non-esiste non trovato sul server FTP: ";
    QTest::newRow("missing local file") << good << "" << "upload manca.bin x" << Kind::LocalFile << ""
                                        << "Impossibile leggere il file ";
    QTest::newRow("missing working folder") << good << "manca/" << "upload a.bin manca/x" << Kind::Refused << "550"
                                            << "Cartella /manca/ non accessibile sul server FTP: ";
    QTest::newRow("folder without write permission")
        << good << "sola-lettura/" << "upload a.bin sola-lettura/x" << Kind::Refused << "550"
        << "Invio di /sola-lettura/x rifiutato dal server FTP: ";
    QTest::newRow("missing remote folder") << good << "" << "upload a.bin manca/x" << Kind::Refused << "550"
                                           << "Invio di /manca/x rifiutato dal server FTP: ";
}

void TestFtpCourier::refusals()
{
    QFETCH(QString, password);
    QFETCH(QString, workingDir);
    QFETCH(QString, call);
    QFETCH(Kind, kind);
    QFETCH(QString, code);
    QFETCH(QString, begins);
    makeFile(QStringLiteral("a.bin"), content(100, 3));

    FtpCourier c(utf8(m_server->host()), m_server->port(), utf8(m_server->user()), utf8(password));
    c.setTimeout(5);
    c.setWorkingDir(utf8(workingDir));
    const QStringList words = call.split(QLatin1Char(' '));
    FtpCourierException e("", "", Kind::Protocol);
    const Kind got = failureOf(
        [&] {
            if (words[0] == QLatin1String("size"))
                c.sizeFile(utf8(words[1]));
            else
                c.uploadFile(utf8(m_local.filePath(words[1])), utf8(words[2]));
        },
        &e);
    QVERIFY2(got == kind, e.message.c_str());
    QCOMPARE(QString::fromStdString(e.code), code);
    QVERIFY(!e.transient());
    // The server's own reply, code first, after the text of the client.
    const QString message = QString::fromStdString(e.message);
    const QString lead = begins.contains(QLatin1String("%1")) ? begins.arg(m_server->port()) : begins;
    QVERIFY2(message.startsWith(lead), qPrintable(message));
    if (!code.isEmpty())
        QVERIFY2(message.mid(lead.size()).startsWith(code + QLatin1Char(' ')), qPrintable(message));
    if (words[0] == QLatin1String("upload"))
        QVERIFY(!QFileInfo::exists(m_server->localPath(words[2])));
}

void TestFtpCourier::noServer()
{
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    FtpCourier c("127.0.0.1", closedPort, "u", "p");
    c.setTimeout(5);
    FtpCourierException e("", "", Kind::Protocol);
    QCOMPARE(failureOf([&] { c.sizeFile("x"); }, &e), Kind::ConnectionLost);
    QVERIFY(e.transient());
    QCOMPARE(QString::fromStdString(e.message),
             QStringLiteral("Il server FTP 127.0.0.1:%1 non risponde: connessione rifiutata").arg(closedPort));
}

void TestFtpCourier::transientServerFailures_data()
{
    QTest::addColumn<QString>("knob");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("code");

    QTest::newRow("upload refused for now") << "fail_uploads" << Kind::ServerBusy << "451";
    QTest::newRow("connection dropped during the transfer") << "drop_uploads" << Kind::ConnectionLost << "";
}

void TestFtpCourier::transientServerFailures()
{
    QFETCH(QString, knob);
    QFETCH(Kind, kind);
    QFETCH(QString, code);
    const QByteArray bytes = content(4 * 1024 * 1024, 9);
    const std::string local = utf8(makeFile(QStringLiteral("grande.bin"), bytes));
    // A time-out that a busy machine never reaches on this loopback, and far above the bound
    // below.
    auto c = courier(120);
    FTP_OK(c->uploadFile(local, "prima")); // the connection is open before the failure

    QVERIFY(m_server->setFaults({{knob, 1}, {QStringLiteral("drop_after_bytes"), 100000}}));
    FtpCourierException e("", "", Kind::Protocol);
    QElapsedTimer clock;
    clock.start();
    const std::string second = "seconda-" + utf8(knob);
    QCOMPARE(failureOf([&] { c->uploadFile(local, second); }, &e), kind);
    QVERIFY2(clock.elapsed() < 60000, "a broken connection is reported at once, not after the time-out");
    QVERIFY(e.transient());
    QCOMPARE(QString::fromStdString(e.code), code);

    // The same courier tries again on a fresh connection, and this time the file arrives,
    // whole (going on from what the server kept of it).
    FTP_OK(c->uploadFile(local, second));
    QCOMPARE(FTP_OK(c->sizeFile(second)), std::int64_t(bytes.size()));
    QCOMPARE(readAll(m_server->localPath(QString::fromStdString(second))), bytes);
}

void TestFtpCourier::shortStoreIsWhatSizeSays()
{
    // The server answers success but keeps half: the upload returns normally, and the size
    // query reports what is really stored, so that the caller can tell.
    const QByteArray bytes = content(200000, 4);
    auto c = courier();
    QVERIFY(m_server->setFaults({{"short_uploads", 1}}));
    FTP_OK(c->uploadFile(utf8(makeFile("corto.bin", bytes)), "corto"));
    QCOMPARE(FTP_OK(c->sizeFile("corto")), std::int64_t(bytes.size() / 2));
}

void TestFtpCourier::timeOut()
{
    // The server answers after 30 s; the courier gives up after its own second, long before
    // (a bound a busy machine stays well under).
    QVERIFY(m_server->setFaults({{"delay_seconds", 30}}));
    auto c = courier(1);
    FtpCourierException e("", "", Kind::Protocol);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(failureOf([&] { c->sizeFile("x"); }, &e), Kind::TimedOut);
    QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(e.transient());
    // Once the delay is reset, the replies still waiting go at once, and with them the server
    // takes new connections again.
    auto next = courier(20);
    QVERIFY(m_server->resetFaults());
    QCOMPARE(failureOf([&] { next->sizeFile("x"); }), Kind::NotFound);
}

void TestFtpCourier::serverThatStopsReading_data()
{
    QTest::addColumn<int>("size");
    // Past what the buffers of the line take: the courier waits for room. Within it: the whole
    // file is written at once, and the courier waits for the server to take it.
    QTest::newRow("larger than the buffers") << 16 * 1024 * 1024;
    QTest::newRow("smaller than the buffers") << 300000;
}

void TestFtpCourier::serverThatStopsReading()
{
    // The server opens the data connection and never reads from it: no byte goes for the
    // time-out, and the upload is a time-out, told as one, worth another attempt. Its
    // progress is what the server took, never what waits in the buffers.
    QFETCH(int, size);
    QVERIFY(m_server->setFaults({{"stall_uploads", 1}}));
    const QByteArray bytes = content(size, 21);
    const std::string local = utf8(makeFile(QStringLiteral("fermo.bin"), bytes));
    auto c = courier(2);
    QSignalSpy progress(c.get(), &FtpCourier::onFileProgress);
    const int journalBefore = m_server->journal().size();
    FtpCourierException e("", "", Kind::Protocol);
    QCOMPARE(failureOf([&] { c->uploadFile(local, "fermo"); }, &e), Kind::TimedOut);
    QVERIFY(e.transient());
    QVERIFY(e.code.empty());
    QCOMPARE(QString::fromStdString(e.message),
             QStringLiteral("Invio di /fermo a 127.0.0.1:%1 interrotto: il server FTP non ha accettato dati per 2 secondi")
                 .arg(m_server->port()));
    QCOMPARE(e.sentAs, std::string("/fermo"));

    // What the server took: what it read, and what its side of the line holds unread, as it
    // tells once the upload has ended.
    QJsonObject upload;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QJsonArray journal = m_server->journal();
            for (int i = journalBefore; i < journal.size(); ++i) {
                if (journal.at(i).toObject().value(QStringLiteral("upload")) == QLatin1String("fermo"))
                    upload = journal.at(i).toObject();
            }
            return !upload.isEmpty();
        }(),
        30000);
    QVERIFY2(upload.contains(QStringLiteral("unread")), qPrintable(QJsonDocument(upload).toJson()));
    const qint64 took = qint64(upload.value(QStringLiteral("bytes")).toDouble())
        + qint64(upload.value(QStringLiteral("unread")).toDouble());
    QVERIFY(took < size);
    QVERIFY(!progress.isEmpty());
    for (const QList<QVariant> &report : qAsConst(progress))
        QVERIFY2(report.at(1).toLongLong() <= took,
                 qPrintable(QStringLiteral("%1 told, %2 taken").arg(report.at(1).toLongLong()).arg(took)));

    // The next attempt, on a fresh connection, sends the file.
    FTP_OK(c->uploadFile(local, "fermo", false));
    QCOMPARE(readAll(m_server->localPath(QStringLiteral("fermo"))), bytes);
}

void TestFtpCourier::serverThatHoldsItsAnswer_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("within the buffers") << 300000;
    QTest::newRow("1.5 MB") << 1536 * 1024;
    QTest::newRow("past the buffers") << 40 * 1024 * 1024;
}

void TestFtpCourier::serverThatHoldsItsAnswer()
{
    // The server takes every byte and holds back its final reply: the progress stands at the
    // whole file, and the failure says that the upload went unconfirmed, not that the server
    // takes no data. It is worth another attempt, which finds the file whole.
    QFETCH(int, size);
    QVERIFY(m_server->setFaults({{"hold_uploads", 1}}));
    const QByteArray bytes = content(size, 33);
    const std::string local = utf8(makeFile(QStringLiteral("tenuto.bin"), bytes));
    auto c = courier(2);
    QSignalSpy progress(c.get(), &FtpCourier::onFileProgress);
    FtpCourierException e("", "", Kind::Protocol);
    QCOMPARE(failureOf([&] { c->uploadFile(local, "tenuto"); }, &e), Kind::TimedOut);
    QVERIFY(e.transient());
    QCOMPARE(QString::fromStdString(e.message),
             QStringLiteral("Invio di /tenuto a 127.0.0.1:%1 non confermato: il server FTP ha ricevuto tutti i dati "
                            "ma non ha risposto entro 2 secondi")
                 .arg(m_server->port()));
    QCOMPARE(e.sentAs, std::string("/tenuto"));
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last().at(1).toLongLong(), qint64(size));

    // Let go, the server ends the upload; the next call finds the file whole and sends nothing.
    const int journalBefore = m_server->journal().size();
    QVERIFY(m_server->setFaults({{"release_uploads", 1}}));
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QJsonArray journal = m_server->journal();
            for (int i = journalBefore; i < journal.size(); ++i) {
                if (journal.at(i).toObject().value(QStringLiteral("upload")) == QLatin1String("tenuto"))
                    return true;
            }
            return false;
        }(),
        30000);
    progress.clear();
    QCOMPARE(FTP_OK(c->uploadFile(local, "tenuto")), std::int64_t(size));
    QCOMPARE(readAll(m_server->localPath(QStringLiteral("tenuto"))), bytes);
}

void TestFtpCourier::abortFromAnotherThread_data()
{
    QTest::addColumn<bool>("duringTransfer"); // else while waiting for the server's answer
    QTest::addColumn<bool>("stalled");        // the server takes no data: waiting for room

    QTest::newRow("during the transfer") << true << false;
    QTest::newRow("waiting for the server") << false << false;
    QTest::newRow("waiting for the server to take data") << true << true;
}

void TestFtpCourier::abortFromAnotherThread()
{
    // Without the abort the call would go on for a minute or more: the transfer is slowed to
    // over 80 s, the server takes no data for the courier's own 60 s time-out, or it answers
    // after 90 s (past that time-out).
    // With it the call returns long before, a bound a busy machine stays well under.
    QFETCH(bool, duringTransfer);
    QFETCH(bool, stalled);
    const std::string local = utf8(makeFile("lungo.bin", content(32 * 1024 * 1024, 5)));
    auto c = courier(60);
    c->setTransferBufferSize(4096);

    std::atomic<bool> started{false};
    if (stalled) {
        QVERIFY(m_server->setFaults({{"stall_uploads", 1}}));
        connect(c.get(), &FtpCourier::onFileProgress, c.get(), [&started](qint64, qint64 sent) {
            if (sent > 0)
                started = true;
        }, Qt::DirectConnection);
    } else if (duringTransfer) {
        // At least 10 ms for each of the 8,192 blocks, on the uploading thread.
        connect(c.get(), &FtpCourier::onFileProgress, c.get(),
                [&started](qint64, qint64 sent) {
                    if (sent > 0)
                        started = true;
                    QThread::usleep(10000);
                },
                Qt::DirectConnection);
    } else {
        QVERIFY(m_server->setFaults({{"delay_seconds", 90}}));
    }

    std::atomic<bool> finished{false};
    FtpCourierException failure("", "", Kind::Protocol);
    bool failed = false;
    std::thread uploader([&] {
        try {
            c->uploadFile(local, "lungo");
        } catch (const FtpCourierException &e) {
            failure = e;
            m_lastFailure = describeFtpFailure(e);
            failed = true;
        }
        finished = true;
    });

    if (duringTransfer)
        QTRY_VERIFY_WITH_TIMEOUT(started.load(), 60000);
    if (stalled || !duringTransfer)
        QTest::qWait(500); // waiting for room in the full buffers, or for the first answer
    QVERIFY(!finished);
    QElapsedTimer clock;
    clock.start();
    c->abort();
    while (!finished && clock.elapsed() < 120000)
        QThread::msleep(5);
    const qint64 took = clock.elapsed();
    uploader.join();

    QVERIFY2(took < 30000, qPrintable(QStringLiteral("returned %1 ms after abort()").arg(took)));
    QVERIFY(failed);
    QCOMPARE(failure.kind, Kind::Aborted);
    QVERIFY(!failure.transient());
    // Every later call fails the same way, at once.
    QCOMPARE(failureOf([&] { c->sizeFile("lungo"); }), Kind::Aborted);
    QVERIFY(m_server->resetFaults());
}

QTEST_GUILESS_MAIN(TestFtpCourier)
#include "tst_ftpcourier.moc"
