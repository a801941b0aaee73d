// Presses that reach the login dialog while the login waits and as it ends: the whole program
// (gui_startupchild "window") in processes of their own, several at once, each on an X server
// of the test's own where the test presses keys and clicks as a customer's hands do, against a
// laboratory that holds the login until the test lets it go.

#include <memory>
#include <vector>

#include <QJsonObject>
#include <QTest>

#include "guifixture.h"
#include "labsimulator.h"
#include "startupcopy.h"
#include "xhands.h"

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

// The customer clicks «Accedi» where it is on the screen, presses Return while the laboratory
// holds the login, and as its answer comes presses Return and clicks once more where «Accedi»
// was (on «Annulla», there during the wait): the program, busy with the answer, takes them
// after it. Each copy logs in once, and ends on «Esci» without a box.
void TestLoginPresses::pressesThroughTheLogin()
{
    QFETCH(bool, emptied);
    // Rounds of three copies at once, each on a profile and a display of its own.
    const int rounds = qEnvironmentVariableIsSet("KORVEX2_TEST_ROUNDS") ? qEnvironmentVariableIntValue("KORVEX2_TEST_ROUNDS") : 3;
    const int copies = 3;
    std::vector<std::unique_ptr<TestDisplay>> displays;
    std::vector<std::unique_ptr<XHands>> hands;
    for (int i = 0; i < copies; ++i) {
        displays.push_back(std::make_unique<TestDisplay>());
        if (!displays.back()->start())
            QSKIP("no X server of the test's own can be started here (Xvfb)");
        hands.push_back(std::make_unique<XHands>(displays.back()->name()));
        if (!hands.back()->isValid())
            QSKIP(qPrintable(hands.back()->errorString()));
    }
    for (int round = 0; round < rounds; ++round) {
        QVERIFY(m_sim->resetKnobs());
        // The laboratory holds each login until the customer has pressed Return during its wait.
        QVERIFY(m_sim->holdAnswer(QStringLiteral("login"), copies));
        const int callsBefore = loginCalls(*m_sim);
        std::vector<std::unique_ptr<StartupCopy>> running;
        std::vector<QPoint> accedi;
        for (int i = 0; i < copies; ++i) {
            QProcessEnvironment environment = displays.at(i)->environment();
            environment.insert(QStringLiteral("KORVEX2_TEST_LOGIN_PRESSES"),
                               QStringLiteral("%1 %2 %3")
                                   .arg(m_sim->baseUrl(), QLatin1String(LabSimulator::DemoUser),
                                        QLatin1String(LabSimulator::DemoPassword)));
            if (emptied)
                environment.insert(QStringLiteral("KORVEX2_TEST_LOGIN_PRESSES_EMPTY"), QStringLiteral("1"));
            running.push_back(std::make_unique<StartupCopy>(m_fixture->home(), QStringLiteral("window"),
                                                            QStringLiteral("Presse%1").arg(i), 0, environment));
        }
        for (int i = 0; i < copies; ++i) {
            const QStringList ready =
                running.at(i)->waitForLine(QStringLiteral("pronto "), 120000).split(QLatin1Char(' '));
            QVERIFY2(ready.size() == 3, qPrintable(running.at(i)->output()));
            accedi.emplace_back(ready.at(1).toInt(), ready.at(2).toInt());
            hands.at(i)->click(accedi.back());
            QVERIFY(hands.at(i)->sync());
        }
        for (const auto &copy : running)
            QVERIFY2(!copy->waitForLine(QStringLiteral("accedi"), 120000).isEmpty(), qPrintable(copy->output()));
        QTRY_COMPARE_WITH_TIMEOUT(m_sim->heldCalls(QStringLiteral("login")), copies, 120000);
        for (int i = 0; i < copies; ++i) {
            hands.at(i)->press(Qt::Key_Return);
            QVERIFY(hands.at(i)->sync());
            QVERIFY2(!running.at(i)->waitForLine(QStringLiteral("invio in attesa"), 120000).isEmpty(),
                     qPrintable(running.at(i)->output()));
        }
        QVERIFY(m_sim->releaseHeld(QStringLiteral("login")));
        for (int i = 0; i < copies; ++i) {
            QVERIFY2(!running.at(i)->waitForLine(QStringLiteral("risposta"), 120000).isEmpty(),
                     qPrintable(running.at(i)->output()));
            hands.at(i)->press(Qt::Key_Return);
            hands.at(i)->click(accedi.at(i));
            QVERIFY(hands.at(i)->sync());
            running.at(i)->send("via 2");
        }
        for (const auto &copy : running)
            QVERIFY2(!copy->waitForLine(QStringLiteral("entrato"), 120000).isEmpty(), qPrintable(copy->output()));
        for (const auto &copy : running) {
            copy->send("esci");
            QVERIFY2(!copy->waitForLine(QStringLiteral("esci"), 120000).isEmpty(), qPrintable(copy->output()));
            // The program ends as "Esci" ends it: no crash, and no box on the way, least of all
            // one that says the customer is not logged in.
            QCOMPARE(copy->exitCode(), 0);
            QVERIFY2(!copy->output().contains(QStringLiteral("box ")), qPrintable(copy->output()));
            QVERIFY2(!copy->output().contains(QStringLiteral("presse perse")), qPrintable(copy->output()));
        }
        // One login a copy: a press during the wait or after the end asked nothing more.
        QCOMPARE(loginCalls(*m_sim), callsBefore + copies);
    }
}

QTEST_GUILESS_MAIN(TestLoginPresses)
#include "tst_loginpresses.moc"
