/*
 * Runs the FTP script under python3 as a child process, serving a root folder inside a temporary
 * directory, and talks to it through files there. The script's first output line gives the port,
 * control.json carries fault settings, and journal.jsonl lists what it received. The constructor
 * blocks until that line arrives or the child ends; on failure it leaves m_error set and the port
 * at 0. setFaults waits until the control file is gone. The destructor closes the child's stdin so
 * that it exits, and kills it if it lingers.
 */
#include "ftptestserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QThread>

#ifndef KORVEX_LABFTP_SCRIPT
#error "KORVEX_LABFTP_SCRIPT must name labsim/labftp.py"
#endif

namespace {
const char *const python = "/usr/bin/python3";
}

FtpTestServer::FtpTestServer() : FtpTestServer(Options()) {}

FtpTestServer::FtpTestServer(const Options &options) : m_options(options)
{
    // The temporary folder and its root must exist before the script is given them; otherwise the
    // constructor stops with the port still 0.
    if (!m_dir.isValid() || !QDir(m_dir.path()).mkpath(QStringLiteral("root"))) {
        m_error = QStringLiteral("cannot make the server's folder");
        return;
    }
    // Port 0 lets the script choose a free port, which it reports on its first line.
    QStringList arguments{QStringLiteral(KORVEX_LABFTP_SCRIPT),
                          QStringLiteral("--root"), rootPath(),
                          QStringLiteral("--port"), QStringLiteral("0"),
                          QStringLiteral("--user"), m_options.user,
                          QStringLiteral("--password"), m_options.password,
                          QStringLiteral("--control"), m_dir.filePath(QStringLiteral("control.json")),
                          QStringLiteral("--journal"), m_dir.filePath(QStringLiteral("journal.jsonl")),
                          QStringLiteral("--exit-with-stdin")};
    for (const QString &folder : m_options.readonly)
        arguments << QStringLiteral("--readonly") << folder;
    // The child's stderr goes to the test's own, so stdout carries only what is read here.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QString::fromLatin1(python), arguments);

    // First line: "FTP 127.0.0.1:<port>"
    QElapsedTimer clock;
    clock.start();
    QByteArray line;
    // readLine may return part of a line, so pieces are appended until a newline arrives or 60 s
    // pass; the loop ends early if the child exits.
    while (!line.endsWith('\n') && clock.elapsed() < 60000) {
        if (m_process.state() == QProcess::NotRunning)
            break;
        if (m_process.canReadLine() || m_process.waitForReadyRead(200))
            line += m_process.readLine();
    }
    const QByteArray prefix = "FTP 127.0.0.1:";
    if (!line.startsWith(prefix)) {
        m_error = QStringLiteral("labftp.py did not start: ") + QString::fromUtf8(line)
            + m_process.errorString();
        return;
    }
    m_port = static_cast<quint16>(line.mid(prefix.size()).trimmed().toUInt());
    if (m_port == 0)
        m_error = QStringLiteral("labftp.py gave no port: ") + QString::fromUtf8(line);
}

FtpTestServer::~FtpTestServer()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel(); // --exit-with-stdin: the server stops
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

QString FtpTestServer::rootPath() const
{
    return m_dir.filePath(QStringLiteral("root"));
}

QString FtpTestServer::localPath(const QString &remotePath) const
{
    QString relative = remotePath;
    // Leading slashes are stripped, so "/a/b" and "a/b" both map to <root>/a/b.
    while (relative.startsWith(QLatin1Char('/')))
        relative.remove(0, 1);
    return rootPath() + QLatin1Char('/') + relative;
}

bool FtpTestServer::setFaults(const QJsonObject &knobs)
{
    const QString control = m_dir.filePath(QStringLiteral("control.json"));
    // The knobs are written to a .tmp file and then renamed, so a reader never finds a
    // half-written control.json. The old file is removed first because QFile::rename does not
    // overwrite.
    QFile file(control + QStringLiteral(".tmp"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(QJsonDocument(knobs).toJson(QJsonDocument::Compact));
    file.close();
    QFile::remove(control);
    if (!file.rename(control))
        return false;
    QElapsedTimer clock;
    clock.start();
    // The file is polled every 10 ms until it is gone, for at most 60 s or until the child exits,
    // so that later test steps run after the knobs were taken.
    while (QFile::exists(control)) {
        if (clock.elapsed() > 60000 || m_process.state() == QProcess::NotRunning)
            return false;
        QThread::msleep(10);
    }
    return true;
}

bool FtpTestServer::resetFaults()
{
    return setFaults(QJsonObject{{QStringLiteral("reset"), true}});
}

QJsonArray FtpTestServer::journal() const
{
    QJsonArray entries;
    QFile file(m_dir.filePath(QStringLiteral("journal.jsonl")));
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    // Each line is parsed on its own; a missing journal gives an empty array.
    for (const QByteArray &line : file.readAll().split('\n')) {
        QJsonParseError error;
        const QJsonDocument entry = QJsonDocument::fromJson(line, &error);
        if (error.error == QJsonParseError::NoError && entry.isObject()) // a line being written is left out
            entries.append(entry.object());
    }
    return entries;
}
