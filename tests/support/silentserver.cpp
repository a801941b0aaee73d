/*
 * Makes a TCP listener with backlog 0 on a free loopback port and never accepts on it. One
 * connection of its own fills the queue, so every later connect stays in its handshake.
 * waitingConnects counts those connects in /proc/net/tcp by the server's port.
 */
#include "silentserver.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

SilentServer::SilentServer()
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Binding to port 0 picks a free port, which getsockname reads back into address; the filler
    // then connects to that same address.
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0
        || ::listen(m_listener, 0) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        m_error = QStringLiteral("listen: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    // The one connection that fills the room, made to the end.
    m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The blocking connect completes into the queue even though nothing accepts it. m_port is set
    // only afterwards, so isValid is false after any failure.
    if (m_filler < 0 || ::connect(m_filler, reinterpret_cast<sockaddr *>(&address), length) != 0) {
        m_error = QStringLiteral("connect: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    m_port = ntohs(address.sin_port);
}

SilentServer::~SilentServer()
{
    if (m_filler >= 0)
        ::close(m_filler);
    if (m_listener >= 0)
        ::close(m_listener);
}

QString SilentServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

int SilentServer::waitingConnects() const
{
    // Lines of /proc/net/tcp: "sl local rem st ...", addresses as hex "IP:PORT"; state 02 is
    // SYN_SENT.
    QFile table(QStringLiteral("/proc/net/tcp"));
    // -1 tells a table that cannot be read apart from zero waiting connects.
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    // The port is written as four upper-case hex digits after a colon, to match the end of the
    // remote address field: port 8080 gives ":1F90".
    const QByteArray remote = QByteArray::number(m_port, 16).toUpper().rightJustified(4, '0').prepend(':');
    int found = 0;
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Field 2 is the remote address and field 3 the state. The filler's own connect has
        // completed, so it is not in state 02 and is not counted.
        if (fields.size() > 3 && fields.at(2).endsWith(remote) && fields.at(3) == "02")
            ++found;
    }
    return found;
}
