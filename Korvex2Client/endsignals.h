#pragma once

#include <QObject>

class QSocketNotifier;

// The system's requests that the program end: SIGTERM (a shutdown or a logout ends so the
// programs still open), SIGINT (Ctrl-C in a terminal) and SIGHUP (the terminal gone). A signal
// handler may do next to nothing safely: it writes the signal's number into a socket pair, and
// a notifier on the thread of an EndSignals object reads it there and tells requested().
class EndSignals final : public QObject
{
    Q_OBJECT

public:
    // Catches the three signals from now on, for the whole process; a signal that comes before
    // an EndSignals object exists is kept for it. A signal ignored when the program started
    // (nohup) stays ignored. False, with the reason, when they cannot be caught: they then end
    // the process as they would without.
    static bool install(QString *error = nullptr);

    explicit EndSignals(QObject *parent = nullptr);
    ~EndSignals() override;
    Q_DISABLE_COPY(EndSignals)

signals:
    // signal: the number of the last one caught (SIGTERM, SIGINT, SIGHUP).
    void requested(int signal);

private:
    void readCaught();

    QSocketNotifier *m_notifier = nullptr;
};
