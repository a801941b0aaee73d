#include "endsignals.h"

#include <cerrno>
#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace {

// The socket pair: the handler writes into the first end, the notifier reads the second.
int ends[2] = {-1, -1};

void onSignal(int signal)
{
    const int saved = errno;
    const char number = char(signal);
    // Non-blocking: a pair already full of unread signals loses nothing that matters.
    const ssize_t written = ::write(ends[0], &number, 1);
    Q_UNUSED(written)
    errno = saved;
}

} // namespace

bool EndSignals::install(QString *error)
{
    if (ends[0] >= 0)
        return true;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) {
        if (error)
            *error = qt_error_string(errno);
        ends[0] = ends[1] = -1;
        return false;
    }
    bool caught = true;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction previous = {};
        if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        struct sigaction action = {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        // A system call under way when the signal comes goes on.
        action.sa_flags = SA_RESTART;
        if (::sigaction(signal, &action, nullptr) != 0) {
            if (error)
                *error = qt_error_string(errno);
            caught = false;
        }
    }
    return caught;
}

EndSignals::EndSignals(QObject *parent)
    : QObject(parent)
{
    if (ends[1] < 0)
        return;
    // A signal caught before this object existed waits in the pair: the notifier tells it once
    // an event loop runs, as it tells any other.
    m_notifier = new QSocketNotifier(ends[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &EndSignals::readCaught);
}

EndSignals::~EndSignals() = default;

void EndSignals::readCaught()
{
    char numbers[64];
    int last = 0;
    forever {
        const ssize_t n = ::read(ends[1], numbers, sizeof numbers);
        if (n > 0) {
            last = numbers[n - 1];
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    if (last != 0)
        emit requested(last);
}
