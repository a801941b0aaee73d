#include "ftpcourier.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <linux/sockios.h>
#endif

#include <QFile>

#include <Poco/Exception.h>
#include <Poco/Net/DialogSocket.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

namespace {

using Kind = FtpCourierException::Kind;

constexpr int defaultBufferSize = 16384;
constexpr int defaultTimeoutSeconds = 30;
// After the server broke a transfer off, its reason is waited for this long at most.
constexpr int brokenTransferReplySeconds = 5;
// The reply to QUIT is waited for this long at most.
constexpr int goodbyeSeconds = 2;
// Data the server must take within one time-out, at most (a larger block is cut in slices).
constexpr qint64 timedSliceBytes = 65536;

// While the data is still to be taken by the server, its progress is looked at this often.
constexpr int takenPollMs = 50;

// Bytes written into the socket that the other side has not acknowledged yet (its end-of-data
// mark included, once sent); -1 where the system does not tell.
qint64 unacknowledged(int fd)
{
#if defined(SIOCOUTQ)
    int queued = 0;
    if (::ioctl(fd, SIOCOUTQ, &queued) == 0 && queued >= 0)
        return queued;
#else
    Q_UNUSED(fd)
#endif
    return -1;
}

// What a call was doing when it failed: it decides how a refusal of the server is read.
enum class Phase
{
    Connect,
    Login,
    WorkingDir,
    Transfer,
    Command,
};

// How a connection that is given up ends.
enum class Goodbye
{
    None,        // not a word: the courier was aborted
    Send,        // QUIT sent, its reply not waited for: the connection may be broken or stuck
    SendAndWait, // QUIT, and its reply waited for a short while: the connection is in order
};

// One reply of the server: its code (0: none, the connection closed) and its text, code
// included, the lines of a multi-line reply joined by spaces.
struct Reply
{
    int status = 0;
    std::string text;

    int kind() const { return status / 100; }
};

// `sentAs`: the remote name of the file being sent, where the message names it.
[[noreturn]] void fail(Kind kind, std::string message, std::string code = {}, std::string sentAs = {})
{
    throw FtpCourierException(std::move(code), std::move(message), kind, std::move(sentAs));
}

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// "30 secondi", "1 secondo".
std::string secondsText(int seconds)
{
    return std::to_string(seconds) + (seconds == 1 ? " secondo" : " secondi");
}

// A socket call that gave up waiting: the network library reports the end of a send
// time-out as a plain network error carrying EAGAIN, not as a time-out.
bool isTimeOut(const Poco::Exception &e)
{
    return dynamic_cast<const Poco::TimeoutException *>(&e) || e.code() == EAGAIN || e.code() == EWOULDBLOCK;
}

// What went wrong with a socket, in the user's words.
std::string socketTrouble(int error)
{
    switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
        return "tempo di attesa scaduto";
    case ECONNREFUSED:
        return "connessione rifiutata";
    case ECONNRESET:
        return "connessione interrotta dal server";
    case EPIPE:
        return "connessione chiusa dal server";
    case ECONNABORTED:
        return "connessione interrotta";
    case ETIMEDOUT:
        return "nessuna risposta";
    case EHOSTUNREACH:
    case EHOSTDOWN:
        return "server non raggiungibile";
    case ENETUNREACH:
    case ENETDOWN:
        return "rete non raggiungibile";
    case EADDRNOTAVAIL:
        return "indirizzo non disponibile";
    default:
        return "errore di rete " + std::to_string(error);
    }
}

std::string networkTrouble(const Poco::Exception &e)
{
    if (dynamic_cast<const Poco::Net::ConnectionRefusedException *>(&e))
        return socketTrouble(ECONNREFUSED);
    if (dynamic_cast<const Poco::Net::ConnectionResetException *>(&e))
        return socketTrouble(ECONNRESET);
    if (dynamic_cast<const Poco::Net::ConnectionAbortedException *>(&e))
        return socketTrouble(ECONNABORTED);
    if (dynamic_cast<const Poco::Net::HostNotFoundException *>(&e)
        || dynamic_cast<const Poco::Net::NoAddressFoundException *>(&e)
        || dynamic_cast<const Poco::Net::DNSException *>(&e))
        return "indirizzo del server non trovato";
    if (e.code() > 0)
        return socketTrouble(e.code());
    return "errore di rete";
}

// A write to a socket whose peer has gone raises SIGPIPE, which would end the program.
// While a call runs, the signal is blocked on the calling thread (writes raise it on the
// thread that writes), and one raised meanwhile is discarded before the mask is restored.
// The size a "213 <size>" reply to SIZE gives.
std::int64_t sizeIn(const Reply &reply)
{
    const size_t digits = reply.text.find_first_of("0123456789", 3);
    try {
        if (digits != std::string::npos)
            return std::stoll(reply.text.substr(digits));
    } catch (const std::exception &) {
    }
    fail(Kind::Protocol, "Risposta inattesa del server FTP: " + reply.text, "213");
}

class SigpipeGuard
{
public:
    SigpipeGuard()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_previous);
    }

    ~SigpipeGuard()
    {
        if (sigismember(&m_previous, SIGPIPE) != 1) {
            sigset_t pending;
            sigemptyset(&pending);
            const timespec noWait{0, 0};
            while (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1
                   && sigtimedwait(&m_pipe, nullptr, &noWait) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }

    SigpipeGuard(const SigpipeGuard &) = delete;
    SigpipeGuard &operator=(const SigpipeGuard &) = delete;

private:
    sigset_t m_pipe;
    sigset_t m_previous;
};

// The folder of a "257" reply: between the first quote and the next lone one ("" is a quote).
std::optional<std::string> quotedFolder(const std::string &text)
{
    const size_t open = text.find('"');
    if (open == std::string::npos)
        return std::nullopt;
    std::string folder;
    for (size_t i = open + 1; i < text.size(); ++i) {
        if (text[i] != '"') {
            folder += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '"') {
            folder += '"';
            ++i;
        } else {
            return folder;
        }
    }
    return std::nullopt;
}

// The port of a "229 ... (|||port|)" reply; 0 when there is none.
int extendedPassivePort(const std::string &text)
{
    const size_t open = text.find('(');
    if (open == std::string::npos || open + 4 >= text.size())
        return 0;
    const char delimiter = text[open + 1];
    if (text[open + 2] != delimiter || text[open + 3] != delimiter)
        return 0;
    int port = 0;
    size_t i = open + 4;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && port <= 65535; ++i)
        port = port * 10 + (text[i] - '0');
    if (i >= text.size() || text[i] != delimiter || port <= 0 || port > 65535)
        return 0;
    return port;
}

// The port of a "227 ... (h1,h2,h3,h4,p1,p2)" reply; 0 when there is none.
int passivePort(const std::string &text)
{
    const size_t from = text.find_first_of("0123456789", 3);
    if (from == std::string::npos)
        return 0;
    unsigned h[4] = {};
    unsigned p[2] = {};
    if (std::sscanf(text.c_str() + from, "%u,%u,%u,%u,%u,%u", &h[0], &h[1], &h[2], &h[3], &p[0], &p[1]) != 6
        || p[0] > 255 || p[1] > 255)
        return 0;
    return static_cast<int>(p[0] * 256 + p[1]);
}

} // namespace

struct FtpCourier::Private
{
    explicit Private(FtpCourier *owner) : q(owner) {}

    FtpCourier *const q;
    std::string host;
    std::uint16_t port = 21;
    std::string user;
    std::string password;
    int timeoutSeconds = defaultTimeoutSeconds;
    std::string workingDir;
    int bufferSize = defaultBufferSize;

    // The control connection, logged in and in the working folder, while one is open.
    std::optional<Poco::Net::DialogSocket> session;
    std::string loginFolder;

    // abort() reaches the sockets of the call in progress through these copies (they share
    // the sockets' descriptors). They are dropped, under the lock, before a socket closes,
    // so abort() never touches a closed descriptor.
    std::atomic<bool> aborted{false};
    std::mutex socketsMutex;
    std::optional<Poco::Net::StreamSocket> control;
    std::optional<Poco::Net::StreamSocket> data;

    static Poco::Timespan seconds(int count) { return Poco::Timespan(static_cast<long>(count), 0); }
    Poco::Timespan timeout() const { return seconds(timeoutSeconds); }

    void throwIfAborted() const
    {
        if (aborted)
            fail(Kind::Aborted, "Invio del file annullato");
    }

    void watch(std::optional<Poco::Net::StreamSocket> &slot, const Poco::Net::StreamSocket &socket)
    {
        std::lock_guard<std::mutex> lock(socketsMutex);
        slot = socket;
    }

    void unwatch(std::optional<Poco::Net::StreamSocket> &slot)
    {
        std::lock_guard<std::mutex> lock(socketsMutex);
        slot.reset();
    }

    void shutdownWatched()
    {
        std::lock_guard<std::mutex> lock(socketsMutex);
        for (std::optional<Poco::Net::StreamSocket> *slot : {&data, &control}) {
            if (!*slot)
                continue;
            try {
                (*slot)->shutdown();
            } catch (const Poco::Exception &) {
                // already closed by the peer: nothing left to stop
            }
        }
    }

    // Ends the connection. A connection in order is left with QUIT and its reply; a broken or
    // stuck one gets QUIT without waiting, which would hold the caller for a time-out.
    void discardSession(Goodbye goodbye)
    {
        if (session && goodbye != Goodbye::None && !aborted) {
            try {
                session->setSendTimeout(seconds(goodbyeSeconds));
                session->setReceiveTimeout(seconds(goodbyeSeconds));
                session->sendMessage("QUIT");
                if (goodbye == Goodbye::SendAndWait)
                    receive();
            } catch (const Poco::Exception &) {
                // gone already: nothing to say goodbye to
            }
        }
        {
            std::lock_guard<std::mutex> lock(socketsMutex);
            for (std::optional<Poco::Net::StreamSocket> *slot : {&data, &control}) {
                if (!*slot)
                    continue;
                try {
                    (*slot)->shutdown();
                } catch (const Poco::Exception &) {
                }
                slot->reset();
            }
        }
        if (session) {
            try {
                session->close();
            } catch (const Poco::Exception &) {
            }
        }
        session.reset();
        loginFolder.clear();
    }

    std::string resolve(const std::string &name) const
    {
        if (!name.empty() && name.front() == '/')
            return name;
        std::string path = loginFolder.empty() ? std::string("/") : loginFolder;
        if (path.back() != '/')
            path += '/';
        return path + name;
    }

    std::string serverName() const { return host + ":" + std::to_string(port); }

    // The next reply on the control connection; status 0 when the connection closed first.
    Reply receive()
    {
        Reply reply;
        std::string line;
        if (!session->receiveMessage(line))
            return Reply();
        line = trimmed(line);
        if (line.size() < 3 || !std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; }))
            fail(Kind::Protocol, "Risposta inattesa del server FTP " + serverName() + ": " + line);
        reply.status = std::stoi(line.substr(0, 3));
        reply.text = line;
        if (line.size() > 3 && line[3] == '-') {
            // A reply of several lines ends with a line of the same code and a space.
            const std::string end = line.substr(0, 3) + " ";
            for (;;) {
                line.clear();
                if (!session->receiveMessage(line))
                    return Reply();
                line = trimmed(line);
                reply.text += " " + line;
                if (line.compare(0, end.size(), end) == 0 || line == end.substr(0, 3))
                    break;
            }
        }
        return reply;
    }

    // The failure of a reply that is not the expected one. The connection stays in order.
    FtpCourierException refusal(Phase phase, const std::string &subject, const Reply &reply) const
    {
        const std::string code = std::to_string(reply.status);
        const std::string &said = reply.text;
        if (reply.kind() == 4)
            return FtpCourierException(code, "Il server FTP non è al momento disponibile: " + said, Kind::ServerBusy);
        if (reply.kind() != 5)
            return FtpCourierException(code, "Risposta inattesa del server FTP: " + said, Kind::Protocol);
        switch (phase) {
        case Phase::Connect:
        case Phase::Login:
            return FtpCourierException(code, "Accesso al server FTP " + serverName() + " negato: " + said,
                                       Kind::LoginRefused);
        case Phase::WorkingDir:
            return FtpCourierException(code, "Cartella " + subject + " non accessibile sul server FTP: " + said,
                                       Kind::Refused);
        case Phase::Transfer:
            if (reply.status == 552)
                return FtpCourierException(code,
                                           "Lo spazio del laboratorio sul server FTP è esaurito: il file " + subject
                                               + " non può essere salvato (" + said + ")",
                                           Kind::Refused, subject);
            return FtpCourierException(code, "Invio di " + subject + " rifiutato dal server FTP: " + said,
                                       Kind::Refused, subject);
        case Phase::Command:
            break;
        }
        return FtpCourierException(code, "Operazione su " + subject + " rifiutata dal server FTP: " + said,
                                   Kind::Refused);
    }

    // `during` ends the message; `sentAs` is the remote name of the file it names, if any.
    [[noreturn]] void lost(const std::string &during = {}, const std::string &sentAs = {})
    {
        fail(Kind::ConnectionLost, "Il server FTP " + serverName() + " ha chiuso la connessione" + during, {}, sentAs);
    }

    // Turns the exception being handled into an FtpCourierException and throws it. The
    // connection is kept only after a reply of the server, when it is still in order (and
    // `keepAfterReply` allows it).
    [[noreturn]] void failed(Phase phase, bool keepAfterReply = true)
    {
        std::optional<FtpCourierException> failure;
        try {
            throw;
        } catch (const FtpCourierException &e) {
            failure = e;
        } catch (const Poco::Exception &e) {
            if (isTimeOut(e))
                failure = FtpCourierException({}, "Il server FTP " + serverName() + " non ha risposto entro "
                                                      + secondsText(timeoutSeconds),
                                              Kind::TimedOut);
            else
                failure = FtpCourierException({}, "Connessione al server FTP " + serverName() + " interrotta: "
                                                      + networkTrouble(e),
                                              Kind::ConnectionLost);
        } catch (const std::exception &) {
            failure = FtpCourierException({}, "Errore nella comunicazione con il server FTP " + serverName(),
                                          Kind::Protocol);
        }
        const bool reply = !failure->code.empty();
        if (aborted)
            discardSession(Goodbye::None);
        else if (!reply || !keepAfterReply || phase == Phase::Login || phase == Phase::Connect)
            discardSession(reply ? Goodbye::SendAndWait : Goodbye::Send);
        throwIfAborted(); // whatever broke after abort() is the abort's doing
        throw *failure;
    }

    // A command on the open connection and its reply, or a failure (the connection closed,
    // did not answer, ...).
    Reply exchange(Phase phase, const std::string &name, const std::string &argument = {})
    {
        Reply reply;
        try {
            if (argument.empty())
                session->sendMessage(name);
            else
                session->sendMessage(name, argument);
            reply = receive();
            // Marks of progress (1xx) before the reply are skipped, except for a transfer's.
            while (reply.kind() == 1 && name != "STOR" && name != "APPE")
                reply = receive();
            if (reply.status <= 0)
                lost();
        } catch (...) {
            failed(phase);
        }
        throwIfAborted();
        return reply;
    }

    // A command that must succeed with a reply of kind 2 (or `expected`).
    Reply require(Phase phase, const std::string &subject, const std::string &name,
                  const std::string &argument = {}, int expected = 0)
    {
        const Reply reply = exchange(phase, name, argument);
        if (expected ? reply.status != expected : reply.kind() != 2) {
            try {
                throw refusal(phase, subject, reply);
            } catch (...) {
                failed(phase);
            }
        }
        return reply;
    }

    // A socket connected to `address`, watched through `slot` so that abort() can stop it.
    Poco::Net::StreamSocket connectTo(const Poco::Net::SocketAddress &address,
                                      std::optional<Poco::Net::StreamSocket> &slot, const std::string &what)
    {
        Poco::Net::StreamSocket socket(address.family());
        watch(slot, socket);
        try {
            socket.connectNB(address);
            // Wait in short steps, so that abort() is seen while the server is silent.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
            while (!socket.poll(Poco::Timespan(0, 50000),
                                Poco::Net::Socket::SELECT_WRITE | Poco::Net::Socket::SELECT_ERROR)) {
                throwIfAborted();
                if (std::chrono::steady_clock::now() >= deadline)
                    fail(Kind::TimedOut, what + ": nessuna risposta entro " + secondsText(timeoutSeconds));
            }
            throwIfAborted();
            const int error = socket.impl()->socketError();
            if (error != 0)
                fail(Kind::ConnectionLost, what + ": " + socketTrouble(error));
            socket.setBlocking(true);
            socket.setSendTimeout(timeout());
            socket.setReceiveTimeout(timeout());
        } catch (const FtpCourierException &) {
            unwatch(slot);
            throwIfAborted();
            throw;
        } catch (const Poco::Exception &e) {
            unwatch(slot);
            throwIfAborted();
            if (isTimeOut(e))
                fail(Kind::TimedOut, what + ": nessuna risposta entro " + secondsText(timeoutSeconds));
            fail(Kind::ConnectionLost, what + ": " + networkTrouble(e));
        }
        return socket;
    }

    void connect()
    {
        throwIfAborted();
        Poco::Net::SocketAddress address;
        try {
            address = Poco::Net::SocketAddress(host, port);
        } catch (const Poco::Exception &e) {
            fail(Kind::ConnectionLost, "Server FTP " + serverName() + " non trovato: " + networkTrouble(e));
        }
        session.emplace(connectTo(address, control, "Il server FTP " + serverName() + " non risponde"));

        Phase phase = Phase::Connect;
        try {
            // The greeting, after any marks of "ready in a moment".
            Reply greeting = receive();
            while (greeting.kind() == 1)
                greeting = receive();
            if (greeting.status <= 0)
                lost(" senza rispondere");
            if (greeting.kind() != 2)
                throw refusal(phase, serverName(), greeting);

            phase = Phase::Login;
            Reply login = exchange(phase, "USER", user);
            if (login.status == 331)
                login = exchange(phase, "PASS", password);
            if (login.kind() != 2)
                throw refusal(phase, user, login);
            require(phase, user, "TYPE", "I");
            const Reply folder = require(phase, user, "PWD", {}, 257);
            const std::optional<std::string> named = quotedFolder(folder.text);
            if (!named)
                fail(Kind::Protocol, "Risposta inattesa del server FTP: " + folder.text, "257");
            loginFolder = *named;
        } catch (...) {
            failed(phase, false);
        }
        throwIfAborted();
        if (!workingDir.empty()) {
            const std::string folder = resolve(workingDir);
            const Reply changed = exchange(Phase::WorkingDir, "CWD", folder);
            if (changed.kind() != 2) {
                try {
                    throw refusal(Phase::WorkingDir, folder, changed);
                } catch (...) {
                    failed(Phase::WorkingDir, false);
                }
            }
        }
    }

    // An open, logged-in connection: the one kept from the last call when it still answers,
    // otherwise a new one.
    void ensureSession()
    {
        throwIfAborted();
        if (session) {
            Reply reply;
            try {
                session->setSendTimeout(timeout());
                session->setReceiveTimeout(timeout());
                session->sendMessage("NOOP");
                reply = receive();
            } catch (const Poco::Exception &) {
                reply = Reply();
            } catch (const FtpCourierException &) {
                reply = Reply();
            }
            throwIfAborted();
            if (reply.kind() == 2)
                return;
            discardSession(Goodbye::Send);
        }
        connect();
    }

    // The size of the remote file; -1 when there is none, or the server does not say.
    std::int64_t heldSize(const std::string &path)
    {
        const Reply reply = exchange(Phase::Command, "SIZE", path);
        if (reply.kind() == 4) {
            try {
                throw refusal(Phase::Command, path, reply);
            } catch (...) {
                failed(Phase::Command);
            }
        }
        if (reply.status != 213)
            return -1;
        return sizeIn(reply);
    }

    // Removes the remote file where the server allows it: its reply. A failure that leaves
    // no connection to go on with (aborted, lost, no answer) is thrown.
    Reply remove(const std::string &path)
    {
        try {
            return exchange(Phase::Command, "DELE", path);
        } catch (const FtpCourierException &e) {
            if (e.kind == Kind::Aborted || !session)
                throw;
            Reply refused;
            refused.status = e.code.empty() ? 0 : std::atoi(e.code.c_str());
            refused.text = e.message;
            return refused;
        }
    }

    bool removeQuietly(const std::string &path) { return remove(path).kind() == 2; }

    // A passive data connection for a transfer to `path`.
    Poco::Net::StreamSocket openData(const std::string &path)
    {
        const Reply extended = exchange(Phase::Transfer, "EPSV");
        int dataPort = extended.status == 229 ? extendedPassivePort(extended.text) : 0;
        if (dataPort <= 0) {
            const Reply passive = exchange(Phase::Transfer, "PASV");
            if (passive.status != 227) {
                try {
                    throw refusal(Phase::Transfer, path, passive);
                } catch (...) {
                    failed(Phase::Transfer);
                }
            }
            dataPort = passivePort(passive.text);
            if (dataPort <= 0) {
                try {
                    fail(Kind::Protocol, "Risposta inattesa del server FTP: " + passive.text, "227");
                } catch (...) {
                    failed(Phase::Transfer, false);
                }
            }
        }
        // The address of the control connection: a server behind a router may name another
        // one in its reply, which would not be reachable from here.
        const Poco::Net::SocketAddress address(session->peerAddress().host(), static_cast<std::uint16_t>(dataPort));
        return connectTo(address, data, "Il server FTP " + serverName() + " non accetta la connessione dati");
    }

    // One transfer's data on its way: what was written into the data connection, and what of
    // it the server has taken. Writing into a socket only fills the system's buffers, which may
    // hold a whole file while the server has received nothing; the bytes the other side has
    // acknowledged are what it took. Where the system does not tell, what was written counts.
    struct Sending
    {
        int fd = -1;
        qint64 fileSize = 0;
        qint64 from = 0;       // the file's byte the transfer started at
        qint64 written = 0;    // the file's bytes handed to the socket: from `from` up to here
        bool ended = false;    // the end of the data was sent (one more in the queue until taken)
        qint64 told = -1;      // the last count told by onFileProgress
    };

    static qint64 taken(const Sending &sending)
    {
        const qint64 queued = unacknowledged(sending.fd);
        if (queued < 0)
            return sending.written;
        const qint64 data = std::max<qint64>(queued - (sending.ended ? 1 : 0), 0);
        return std::clamp(sending.written - data, sending.from, sending.written);
    }

    // Tells what the server has taken: always (`always`), or when it is more than told before.
    // The count never goes back.
    void tell(Sending &sending, bool always)
    {
        const qint64 now = std::max(taken(sending), sending.told);
        if (!always && now == sending.told)
            return;
        sending.told = now;
        emit q->onFileProgress(sending.fileSize, now);
    }

    [[noreturn]] void takesNoData(const std::string &path) const
    {
        fail(Kind::TimedOut,
             "Invio di " + path + " a " + serverName() + " interrotto: il server FTP non ha accettato dati per "
                 + secondsText(timeoutSeconds),
             {}, path);
    }

    // After the end of the data: waits while the server takes what the buffers still hold,
    // telling its progress, until it has taken all, its reply comes, or the data connection
    // breaks (the reply then tells). A server that takes nothing for the time-out leaves the
    // upload as one that takes no data. What the server took by the return is told: a server
    // that has the whole file and holds back its reply shows it whole.
    void waitTaken(const std::string &path, Sending &sending)
    {
        if (unacknowledged(sending.fd) < 0)
            return;
        const int controlFd = static_cast<int>(session->impl()->sockfd());
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
        qint64 last = taken(sending);
        for (;;) {
            throwIfAborted();
            // The count told is the one judged: a second look could see more than was told.
            tell(sending, false);
            const qint64 now = sending.told;
            if (now >= sending.written)
                return;
            if (now > last) {
                last = now;
                deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                takesNoData(path);
            pollfd watched[2] = {{controlFd, POLLIN, 0}, {sending.fd, 0, 0}};
            if (::poll(watched, 2, static_cast<int>(std::min<long long>(left.count(), takenPollMs))) < 0) {
                if (errno == EINTR)
                    continue;
                tell(sending, false);
                return;
            }
            if ((watched[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0
                || (watched[1].revents & (POLLERR | POLLHUP)) != 0) {
                tell(sending, false);
                return;
            }
        }
    }

    // Sends a block of data. The server must take each slice of it (the block, or 64 KiB of
    // a larger one) within the time-out, counted from the slice's start: a server that takes
    // a few bytes now and then does not hold the call for ever, and a slow line still has
    // room. What goes into the socket is counted in `sending` as it goes; while the call waits
    // for room, what the server takes is told. Returns 0, or the error of a connection that
    // broke.
    int sendBlock(Sending &sending, const std::string &path, const char *bytes, qint64 length)
    {
        const int fd = sending.fd;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
        qint64 sliceLeft = timedSliceBytes;
        while (length > 0) {
            throwIfAborted();
            const ssize_t sent = ::send(fd, bytes, static_cast<size_t>(std::min<qint64>(length, 1 << 30)),
                                        MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
                bytes += sent;
                length -= sent;
                sending.written += sent;
                sliceLeft -= sent;
                if (sliceLeft <= 0) {
                    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
                    sliceLeft = timedSliceBytes;
                }
                continue;
            }
            const int error = sent < 0 ? errno : EPIPE;
            if (error == EINTR)
                continue;
            if (error != EAGAIN && error != EWOULDBLOCK)
                return error;
            // No room: wait until the server takes some, in short steps so that abort() is
            // seen at once (it also shuts the socket, which ends the wait).
            tell(sending, false);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                takesNoData(path);
            pollfd writable{fd, POLLOUT, 0};
            if (::poll(&writable, 1, static_cast<int>(std::min<long long>(left.count(), 200))) < 0 && errno != EINTR)
                return errno;
        }
        return 0;
    }

    void closeData(Poco::Net::StreamSocket &socket)
    {
        unwatch(data);
        try {
            socket.close();
        } catch (const Poco::Exception &) {
        }
    }

    // One transfer of the file from byte `offset`: with STOR (after REST when `offset` is not
    // 0) or APPE, which writes at the end of the remote file. Returns the server's refusal
    // when it refused the command before any data went; nothing when the file went whole.
    // A transfer that breaks off is judged by the reply that follows on the control
    // connection (see uploadFile).
    // `*accepted` becomes true once the server has taken the command (its preliminary reply).
    std::optional<Reply> transfer(const std::string &command, const std::string &path, QFile &file,
                                  const std::string &localPath, qint64 offset, bool *accepted = nullptr)
    {
        const qint64 fileSize = file.size();
        if (command == "STOR" && offset > 0) {
            const Reply rest = exchange(Phase::Transfer, "REST", std::to_string(offset));
            if (rest.status != 350)
                return rest;
        }

        Poco::Net::StreamSocket socket = openData(path);
        const Reply start = exchange(Phase::Transfer, command, path);
        if (accepted && (start.kind() == 1 || start.kind() == 2))
            *accepted = true;
        if (start.kind() != 1) {
            closeData(socket);
            if (start.kind() == 2) {
                // A transfer reply without a transfer: only the size the server reports tells.
                return std::nullopt;
            }
            if (start.kind() == 4 || start.kind() == 5)
                return start;
            try {
                throw refusal(Phase::Transfer, path, start);
            } catch (...) {
                failed(Phase::Transfer);
            }
        }

        std::optional<std::string> broken; // why the data connection broke, when it did
        Sending sending;
        sending.fd = static_cast<int>(socket.impl()->sockfd());
        sending.fileSize = fileSize;
        sending.from = offset;
        sending.written = offset;
        try {
            if (!file.seek(offset))
                fail(Kind::LocalFile, "Impossibile leggere il file " + localPath + ": "
                                          + file.errorString().toStdString());
            tell(sending, true);
            std::vector<char> buffer(static_cast<size_t>(bufferSize));
            for (;;) {
                throwIfAborted();
                const qint64 read = file.read(buffer.data(), static_cast<qint64>(buffer.size()));
                if (read < 0)
                    fail(Kind::LocalFile, "Impossibile leggere il file " + localPath + ": "
                                              + file.errorString().toStdString());
                if (read == 0)
                    break;
                if (const int error = sendBlock(sending, path, buffer.data(), read)) {
                    broken = socketTrouble(error);
                    break;
                }
                tell(sending, true);
            }
            // The end of the data is the end of the file for the server, which may still have
            // to take what the buffers hold: the data connection stays open meanwhile.
            if (!broken) {
                socket.shutdownSend();
                sending.ended = true;
                waitTaken(path, sending);
            }
        } catch (...) {
            closeData(socket);
            failed(Phase::Transfer);
        }
        closeData(socket);
        throwIfAborted();

        // The server's word on the transfer. After a break it says why (a full disk, a quota)
        // at once, or not at all: its reply is not waited for long then.
        Reply done;
        try {
            if (broken)
                session->setReceiveTimeout(seconds(std::min(brokenTransferReplySeconds, timeoutSeconds)));
            try {
                done = receive();
            } catch (const Poco::Exception &e) {
                if (!isTimeOut(e))
                    throw;
                // Every byte taken and no word on it: the server may well keep the whole
                // file, which a new attempt finds by its size.
                if (!broken && sending.told >= fileSize)
                    fail(Kind::TimedOut,
                         "Invio di " + path + " a " + serverName()
                             + " non confermato: il server FTP ha ricevuto tutti i dati ma non ha risposto entro "
                             + secondsText(timeoutSeconds),
                         {}, path);
                if (!broken)
                    throw;
            }
            if (done.status <= 0 && broken)
                fail(Kind::ConnectionLost,
                     "Connessione al server FTP " + serverName() + " interrotta durante l'invio di " + path + ": "
                         + *broken,
                     {}, path);
            if (done.status <= 0)
                lost(" durante l'invio di " + path, path);
            session->setReceiveTimeout(timeout());
            if (done.kind() == 2) {
                // The server has the whole file.
                if (!broken && sending.told < fileSize)
                    emit q->onFileProgress(fileSize, fileSize);
                return std::nullopt;
            }
            if (done.kind() == 4) {
                fail(Kind::ServerBusy, "Il server FTP ha interrotto l'invio di " + path + ": " + done.text,
                     std::to_string(done.status), path);
            }
            if (done.kind() == 5) {
                // Refused for good: what it kept of the file is of no use, and may hold space.
                const FtpCourierException refused = refusal(Phase::Transfer, path, done);
                removeQuietly(path);
                throw refused;
            }
            throw refusal(Phase::Transfer, path, done);
        } catch (...) {
            failed(Phase::Transfer);
        }
    }
};

FtpCourier::FtpCourier(std::string host, std::uint16_t port, std::string user,
                       std::string password, QObject *parent)
    : QObject(parent), d(std::make_unique<Private>(this))
{
    d->host = std::move(host);
    d->port = port;
    d->user = std::move(user);
    d->password = std::move(password);
}

FtpCourier::~FtpCourier()
{
    if (!d->session)
        return;
    SigpipeGuard guard;
    d->discardSession(Goodbye::SendAndWait);
}

void FtpCourier::setTimeout(int seconds)
{
    d->timeoutSeconds = seconds > 0 ? seconds : defaultTimeoutSeconds;
}

void FtpCourier::setWorkingDir(const std::string &folder)
{
    if (folder == d->workingDir)
        return;
    d->workingDir = folder;
    if (d->session) {
        SigpipeGuard guard;
        d->discardSession(Goodbye::SendAndWait); // the next call checks the new folder on a new connection
    }
}

void FtpCourier::setTransferBufferSize(int bytes)
{
    d->bufferSize = bytes > 0 ? bytes : defaultBufferSize;
}

std::int64_t FtpCourier::uploadFile(const std::string &localPath, const std::string &remoteName, bool resume,
                                    bool *sentFromStart)
{
    SigpipeGuard guard;
    d->throwIfAborted();

    QFile file(QString::fromUtf8(localPath.data(), static_cast<int>(localPath.size())));
    if (!file.open(QIODevice::ReadOnly))
        fail(Kind::LocalFile, "Impossibile leggere il file " + localPath + ": "
                                  + file.errorString().toStdString());
    const qint64 fileSize = file.size();

    d->ensureSession();
    const std::string path = d->resolve(remoteName);

    // What the server holds already of this file.
    const std::int64_t held = d->heldSize(path);
    if (resume && held == fileSize) {
        emit onFileProgress(fileSize, fileSize);
        return fileSize;
    }
    if (resume && held > 0 && held < fileSize) {
        if (!d->transfer("STOR", path, file, localPath, held))
            return held;
        if (!d->transfer("APPE", path, file, localPath, held))
            return held;
    }
    // Sent whole: what the server holds goes first, where it allows that. Where it does not,
    // the STOR has to replace it.
    std::optional<Reply> kept; // the server's refusal to remove its file
    if (held >= 0) {
        const Reply removed = d->remove(path);
        if (removed.kind() != 2)
            kept = removed;
    }
    const std::string keeps = "Il server FTP conserva un file precedente di nome " + path + ", che non permette di rimuovere ("
                              + (kept ? kept->text : std::string()) + ")";
    bool accepted = false;
    std::optional<Reply> refused;
    try {
        refused = d->transfer("STOR", path, file, localPath, 0, &accepted);
    } catch (...) {
        // Cut off after the server took the STOR on a free name: what it holds now is this
        // file's beginning.
        if (sentFromStart && accepted && !kept)
            *sentFromStart = true;
        throw;
    }
    if (refused) {
        if (kept && refused->kind() == 5)
            fail(Kind::NotReplaced, keeps + " né sostituire (" + refused->text + ")", std::to_string(refused->status));
        try {
            throw d->refusal(Phase::Transfer, path, *refused);
        } catch (...) {
            d->failed(Phase::Transfer);
        }
    }
    if (kept) {
        // Replaced only when the name now holds the file: a server may also keep its own
        // file and store the upload under another name, with a reply of success.
        const std::int64_t stored = d->heldSize(path);
        if (stored != fileSize)
            fail(Kind::NotReplaced,
                 keeps + ", e non lo ha sostituito con il file inviato (ne risultano " + std::to_string(stored)
                     + " byte su " + std::to_string(fileSize) + ")",
                 std::to_string(kept->status));
    }
    if (sentFromStart)
        *sentFromStart = true;
    return 0;
}

std::int64_t FtpCourier::sizeFile(const std::string &remoteName)
{
    SigpipeGuard guard;
    d->ensureSession();
    const std::string path = d->resolve(remoteName);

    const Reply reply = d->exchange(Phase::Command, "SIZE", path);
    if (reply.status == 550)
        fail(Kind::NotFound, "File " + path + " non trovato sul server FTP: " + reply.text, "550");
    if (reply.status != 213) {
        try {
            throw d->refusal(Phase::Command, path, reply);
        } catch (...) {
            d->failed(Phase::Command);
        }
    }
    return sizeIn(reply);
}

void FtpCourier::deleteFile(const std::string &remoteName)
{
    SigpipeGuard guard;
    d->ensureSession();
    const std::string path = d->resolve(remoteName);

    const Reply reply = d->exchange(Phase::Command, "DELE", path);
    if (reply.status == 550)
        fail(Kind::NotFound, "File " + path + " non trovato sul server FTP: " + reply.text, "550");
    if (reply.kind() != 2) {
        try {
            throw d->refusal(Phase::Command, path, reply);
        } catch (...) {
            d->failed(Phase::Command);
        }
    }
}

void FtpCourier::abort()
{
    d->aborted = true;
    d->shutdownWatched();
}
