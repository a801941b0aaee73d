#pragma once
// A name server on loopback that reads the questions it is asked and never answers them, as one
// behind a router that drops its answers: a lookup that asks it waits until the system's
// resolver gives up (10 seconds and more). While it lives, the program's lookups of a server's
// name ask it alone (KORVEX2_NAME_SERVER), which it sets and then puts back.

#include <QByteArray>
#include <QString>

class SilentNameServer
{
public:
    SilentNameServer();
    ~SilentNameServer();
    SilentNameServer(const SilentNameServer &) = delete;
    SilentNameServer &operator=(const SilentNameServer &) = delete;

    bool isValid() const { return m_socket >= 0 && m_error.isEmpty(); }
    QString errorString() const { return m_error; }
    // The questions it has read so far: a lookup that asks it has begun.
    int questions();
    // The name of a laboratory that only this server could tell, with the port (the address of
    // the laboratory's services, as the program keeps it): "http://laboratorio.korvex.test:<port>/".
    static QString baseUrl(quint16 port = 80);

private:
    int m_socket = -1;
    int m_questions = 0;
    QByteArray m_saved;
    QString m_error;
};
