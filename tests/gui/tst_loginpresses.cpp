// Presses that reach the login dialog while the login waits and as it ends: the whole program
// (gui_startupchild "window") in processes of their own, several at once, against a laboratory
// that takes a moment to answer the login.

#include <memory>
#include <vector>

#include <QJsonObject>
#include <QTest>

#include "guifixture.h"
#include "labsimulator.h"
#include "startupcopy.h"

class TestLoginPresses : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pressesThroughTheLogin_data();
    void pressesThroughTheLogin();

private:
    std::unique_ptr<GuiFixture> m_fixture;
    std::unique_ptr<LabSimulator> m_sim;
};

namespace {

int loginCalls(const LabSimulator &sim)
{
    return sim.status().value("calls").toObject().value("login").toInt();
}

} // namespace

void TestLoginPresses::initTestCase()
{
    m_fixture = std::make_unique<GuiFixture>();
    m_sim = std::make_unique<LabSimulator>();
    QVERIFY2(m_sim->start(), qPrintable(m_sim->errorString()));
}

void TestLoginPresses::pressesThroughTheLogin_data()
{
    QTest::addColumn<bool>("emptied");
    // The presses after the end find the form as the login left it, or emptied (the road where
    // a press would read as a login without an account).
    QTest::newRow("form as filled") << false;
    QTest::newRow("form emptied at the end") << true;
}

void TestLoginPresses::pressesThroughTheLogin()
{
    QFETCH(bool, emptied);
    // Rounds of three copies at once, each on a profile of its own.
    const int rounds = qEnvironmentVariableIsSet("KORVEX2_TEST_ROUNDS") ? qEnvironmentVariableIntValue("KORVEX2_TEST_ROUNDS") : 3;
    const int copies = 3;
    for (int round = 0; round < rounds; ++round) {
        QVERIFY(m_sim->resetKnobs());
        // The laboratory takes a moment over each login.
        QVERIFY(m_sim->delayAnswer(QStringLiteral("login"), 400, copies));
        const int callsBefore = loginCalls(*m_sim);
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("KORVEX2_TEST_LOGIN_PRESSES"),
                           QStringLiteral("%1 %2 %3")
                               .arg(m_sim->baseUrl(), QLatin1String(LabSimulator::DemoUser),
                                    QLatin1String(LabSimulator::DemoPassword)));
        if (emptied)
            environment.insert(QStringLiteral("KORVEX2_TEST_LOGIN_PRESSES_EMPTY"), QStringLiteral("1"));
        std::vector<std::unique_ptr<StartupCopy>> running;
        for (int i = 0; i < copies; ++i) {
            const QString profile = QStringLiteral("Presse%1").arg(i);
            running.push_back(std::make_unique<StartupCopy>(m_fixture->home(), QStringLiteral("window"), profile, 0,
                                                            environment));
        }
        for (const auto &copy : running) {
            QVERIFY2(!copy->waitForLine(QStringLiteral("accedi"), 120000).isEmpty(), qPrintable(copy->output()));
            QVERIFY2(!copy->waitForLine(QStringLiteral("entrato"), 120000).isEmpty(), qPrintable(copy->output()));
            QVERIFY2(!copy->waitForLine(QStringLiteral("premuto"), 120000).isEmpty(), qPrintable(copy->output()));
        }
        for (const auto &copy : running) {
            copy->send("esci");
            QVERIFY2(!copy->waitForLine(QStringLiteral("esci"), 120000).isEmpty(), qPrintable(copy->output()));
            // The program ends as "Esci" ends it: no crash, and no box on the way, least of all
            // one that says the customer is not logged in.
            QCOMPARE(copy->exitCode(), 0);
            QVERIFY2(!copy->output().contains(QStringLiteral("box ")), qPrintable(copy->output()));
        }
        // One login a copy: a press during the wait or after the end asked nothing more.
        QCOMPARE(loginCalls(*m_sim), callsBefore + copies);
    }
}

QTEST_GUILESS_MAIN(TestLoginPresses)
#include "tst_loginpresses.moc"
