#include <QtTest>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <unistd.h>

#include "ordine.h"
#include "ordinitestsupport.h"
#include "silentnameserver.h"
#include "threadnames.h"

using namespace ordinitest;

namespace {

// Descriptors held open, so that the sockets the calls open next get numbers past
// FD_SETSIZE, where a wait built on select() would write past its descriptor set.
class HeldDescriptors
{
public:
    // false when the process may not open that many files.
    bool holdPast(int lowest)
    {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
            return false;
        const rlim_t wanted = rlim_t(lowest) + 64;
        if (limit.rlim_cur < wanted) {
            if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted)
                return false;
            limit.rlim_cur = wanted;
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
                return false;
        }
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                return false;
            m_fds.push_back(fd);
            if (fd >= lowest)
                return true;
        }
    }

    ~HeldDescriptors()
    {
        for (int fd : m_fds)
            ::close(fd);
    }

private:
    std::vector<int> m_fds;
};

QByteArray stateLabels()
{
    return response("listaStatiOrdine", "<statiOrdine><stato>1</stato><label>Nuovo</label></statiOrdine>");
}

// One call of the orders service, made stoppable, on a thread of its own.
struct Call
{
    std::atomic<bool> stop{false};
    std::atomic<bool> ended{false};
    bool threw = false;
    bool noAnswer = false;
    std::vector<Ordine::StatoOrdineLabel> labels;
    std::thread thread;

    void start(int seconds)
    {
        thread = std::thread([this, seconds] {
            Ordine ordine(nullptr);
            ordine.limitCalls(seconds, &stop);
            try {
                labels = ordine.listaEtichetteStatiOrdine();
            } catch (const Ordine::OrdineException &e) {
                threw = true;
                noAnswer = e.noAnswer;
            } catch (...) {
                threw = true;
            }
            ended = true;
        });
    }

    ~Call()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }
};

// The threads that look up a server's name for a stoppable call, by the name they are given.
int lookupThreads()
{
    return threadsNamed("RicercaNome");
}

} // namespace

class TestOrdineStop : public QObject
{
    Q_OBJECT

private slots:
    void stoppableCall_data();
    void stoppableCall();
    void callWhoseNameIsNeverResolved_data();
    void callWhoseNameIsNeverResolved();
    void manyStoppableCallsAtOnce_data();
    void manyStoppableCallsAtOnce();

private:
    SoapTestServer m_server;
};

void TestOrdineStop::stoppableCall_data()
{
    QTest::addColumn<bool>("manyDescriptors"); // the call's socket numbered past FD_SETSIZE
    QTest::addColumn<QString>("ending");       // "answered", "stopped", "timed out"

    for (bool many : {false, true}) {
        const char *where = many ? "socket past FD_SETSIZE" : "few descriptors";
        for (const char *ending : {"answered", "stopped", "timed out"})
            QTest::addRow("%s, %s", ending, where) << many << QString::fromLatin1(ending);
    }
}

// A stoppable call ends with the answer, with its stop, or with its time-out, whatever number
// its socket has; stopped or timed out, it is a call that got no answer.
void TestOrdineStop::stoppableCall()
{
    QFETCH(bool, manyDescriptors);
    QFETCH(QString, ending);

    HeldDescriptors held;
    if (manyDescriptors && !held.holdPast(FD_SETSIZE + 8))
        QSKIP("the process may not open more than FD_SETSIZE files");
    m_server.clear();
    setOrdini(baseUrlOf(m_server));
    SoapTestServer::Reply reply;
    reply.body = stateLabels();
    reply.silent = ending != QLatin1String("answered");
    m_server.enqueue(reply);

    Call call;
    // The time-out of the "stopped" call is the tests' own, far past the stop.
    call.start(ending == QLatin1String("timed out") ? 1 : 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount(), 1, 30000);
    if (ending == QLatin1String("stopped"))
        call.stop = true;
    QTRY_VERIFY_WITH_TIMEOUT(call.ended.load(), 30000);
    call.thread.join();

    if (ending == QLatin1String("answered")) {
        QVERIFY(!call.threw);
        QCOMPARE(call.labels.size(), std::size_t(1));
        QCOMPARE(call.labels[0].stato, 1);
        QCOMPARE(call.labels[0].label, std::string("Nuovo"));
    } else {
        QVERIFY(call.threw);
        QVERIFY(call.noAnswer);
    }
}

void TestOrdineStop::callWhoseNameIsNeverResolved_data()
{
    QTest::addColumn<bool>("stopped"); // otherwise the connect's time-out ends it
    QTest::newRow("stopped") << true;
    QTest::newRow("timed out") << false;
}

// The laboratory's name asked of a name server that never answers: the call ends with its stop,
// or with its connect time-out, however long the system's lookup goes on, as one that got no
// answer. The lookup, left to end alone, touches nothing of the call when it ends.
void TestOrdineStop::callWhoseNameIsNeverResolved()
{
    QFETCH(bool, stopped);
    SilentNameServer names;
    QVERIFY2(names.isValid(), qPrintable(names.errorString()));
    setOrdini(SilentNameServer::baseUrl().toStdString());
    {
        Call call;
        // The time-out of the stopped call is the tests' own, far past the stop.
        call.start(stopped ? 0 : 1);
        QTRY_VERIFY_WITH_TIMEOUT(names.questions() > 0, 30000);
        if (stopped)
            call.stop = true;
        QTRY_VERIFY_WITH_TIMEOUT(call.ended.load(), 30000);
        QVERIFY(call.threw);
        QVERIFY(call.noAnswer);
        // The system's resolver has not given up yet: the lookup still runs, the call gone.
        QVERIFY(lookupThreads() > 0);
    }
    QTRY_COMPARE_WITH_TIMEOUT(lookupThreads(), 0, 120000);
}

void TestOrdineStop::manyStoppableCallsAtOnce_data()
{
    // Each connect looks the server's name up first, of a name server that never answers.
    QTest::addColumn<bool>("byName");
    QTest::newRow("address") << false;
    QTest::newRow("name") << true;
}

// Calls on several threads at once, each stopped at its own moment while its answer comes (or,
// by name, while the name is looked up, which never ends by itself): each ends with the whole
// answer or as one that got none, and the process goes on; every lookup ends. In each round the
// first call to reach the server gets no answer at all: it ends by its stop alone.
void TestOrdineStop::manyStoppableCallsAtOnce()
{
    QFETCH(bool, byName);
    HeldDescriptors held;
    const bool many = held.holdPast(FD_SETSIZE + 8);
    if (!many)
        qWarning("the process may not open more than FD_SETSIZE files: sockets keep low numbers");
    std::unique_ptr<SilentNameServer> names;
    if (byName) {
        names = std::make_unique<SilentNameServer>();
        QVERIFY2(names->isValid(), qPrintable(names->errorString()));
    }
    m_server.clear();
    setOrdini(byName ? SilentNameServer::baseUrl(m_server.port()).toStdString() : baseUrlOf(m_server));
    SoapTestServer::Reply slow;
    slow.body = stateLabels();
    slow.delayMs = 40;
    m_server.setDefaultReply(slow);

    constexpr int threads = 6;
    constexpr int rounds = 15;
    QDeadlineTimer bound(180000);
    int answered = 0;
    int stopped = 0;
    SoapTestServer::Reply never;
    never.silent = true;
    for (int round = 0; round < rounds && !bound.hasExpired(); ++round) {
        m_server.enqueue(never);
        std::vector<std::unique_ptr<Call>> calls;
        for (int i = 0; i < threads; ++i) {
            calls.push_back(std::make_unique<Call>());
            calls.back()->start(0);
        }
        // Stopped one by one, a few milliseconds apart: before, while and after the answer.
        for (int i = 0; i < threads; ++i) {
            QThread::msleep(static_cast<unsigned long>((round * 7 + i * 13) % 60));
            calls[std::size_t(i)]->stop = true;
        }
        for (const std::unique_ptr<Call> &call : calls) {
            call->thread.join();
            if (call->threw) {
                QVERIFY(call->noAnswer);
                ++stopped;
            } else {
                QCOMPARE(call->labels.size(), std::size_t(1));
                QCOMPARE(call->labels[0].label, std::string("Nuovo"));
                ++answered;
            }
        }
    }
    QVERIFY2(!bound.hasExpired(), "the calls did not end in time");
    QCOMPARE(answered + stopped, threads * rounds);
    if (byName) {
        // Every call was stopped while its lookup was under way: none reached the server.
        QVERIFY(names->questions() > 0);
        QCOMPARE(answered, 0);
        QCOMPARE(m_server.requestCount(), 0);
    } else {
        // Each round's unanswered call, or a whole round stopped before its requests left.
        QVERIFY2(stopped >= rounds, qPrintable(QStringLiteral("%1 calls stopped").arg(stopped)));
    }
    m_server.clear();
    // The lookups left to end alone end once the system's resolver gives up.
    QTRY_COMPARE_WITH_TIMEOUT(lookupThreads(), 0, 120000);
}

QTEST_GUILESS_MAIN(TestOrdineStop)
#include "tst_ordinestop.moc"
