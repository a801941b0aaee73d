#pragma once
// A server on loopback that never answers a connect: it listens with no room for a connection
// waiting to be accepted and never accepts, and one connection fills that room. The system then
// drops every further handshake, as an address whose packets are lost does: a connect to it
// waits until its time-out.

#include <QString>

class SilentServer
{
public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer &) = delete;
    SilentServer &operator=(const SilentServer &) = delete;

    bool isValid() const { return m_port != 0; }
    QString errorString() const { return m_error; }
    quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port>"
    QString baseUrl() const;
    // Connects that wait for this server's handshake now, anywhere on this machine.
    int waitingConnects() const;

private:
    int m_listener = -1;
    int m_filler = -1;
    quint16 m_port = 0;
    QString m_error;
};
