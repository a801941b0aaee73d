/*
 * Binds a UDP socket on a free loopback port and points the name-server environment variable at
 * it, keeping the old value to put back in the destructor. questions() drains the queued datagrams
 * without answering them and adds them to a running count of lookups received.
 */
#include "silentnameserver.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
const char variable[] = "KORVEX2_NAME_SERVER";
}

SilentNameServer::SilentNameServer() : m_saved(qgetenv(variable))
{
    // The socket is non-blocking, so recv in questions() returns -1 once the queue is empty
    // instead of waiting.
    m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr *>(&address), length) != 0
        || ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        m_error = QStringLiteral("bind: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    qputenv(variable, QByteArrayLiteral("127.0.0.1:") + QByteArray::number(ntohs(address.sin_port)));
}

SilentNameServer::~SilentNameServer()
{
    // A null saved value means the variable was unset before, so it is removed rather than set to
    // empty.
    if (m_saved.isNull())
        qunsetenv(variable);
    else
        qputenv(variable, m_saved);
    if (m_socket >= 0)
        ::close(m_socket);
}

int SilentNameServer::questions()
{
    char datagram[1500];
    while (m_socket >= 0 && ::recv(m_socket, datagram, sizeof datagram, 0) >= 0)
        ++m_questions;
    return m_questions;
}

QString SilentNameServer::baseUrl(quint16 port)
{
    return QStringLiteral("http://laboratorio.korvex.test:%1/").arg(port);
}
