// The program's start as main() runs it, up to the main window: identity from the command
// line, then the profile's lock. A copy that gets the lock holds it until it is killed (mode
// "hold") or ends at once (mode "once"). In mode "hold", the line "esci" on its standard input
// ends its event loop, as the main window's "Esci" does, and the copy then stays in its end
// until the next line. The message boxes of the start are answered with OK. With the
// environment variable KORVEX2_TEST_RELEASE_PAUSE set, a copy that lets its lock go stops in
// the middle of it (the file removed, the system's lock still held), as a descheduled process
// would, until one more line. With KORVEX2_TEST_LOCK_REFRESH_MS set, the copy re-writes (and
// checks) its lock that often instead of the program's interval, and with
// KORVEX2_TEST_LOCK_WATCH_MS set it watches a lock written elsewhere that long. With
// KORVEX2_TEST_OTHER_COMPUTER set to a name, the copy reaches the profile as a copy on that
// computer would over a network folder that passes no file locks. With KORVEX2_TEST_ANOTHER_BOOT
// set, the copy runs in a boot of this computer of its own, as a start after a restart does.
// With KORVEX2_TEST_CANCEL_WAIT set, the wait of a start on such a lock is cancelled as soon as it
// shows. With KORVEX2_TEST_HOLD_BOX set to a title (or several, between "|"), a message box of
// that title is told and left open until the line "ok"; once it goes, by that line or by itself,
// that is told too. A question (a box without OK) is told and left open; the line "premi <text>"
// presses the button of that text on the box open. With KORVEX2_TEST_FOLDER_HELD set to a file's
// path, the calls the copy's lock makes into the profile's folder once held wait while that file
// exists, as those into a network folder that does not answer, and with
// KORVEX2_TEST_FOLDER_FAILS_AFTER_MS set each of them fails after that long.
// Mode "window" runs the whole program as main() does (Startup::run), main window included;
// the line "esci" on its standard input presses the main window's "Esci", and the line
// "sessione" ends the desktop session's way (the session manager's end, as Qt delivers it).
// With KORVEX2_TEST_LOGIN_PRESSES set to "<server> <user> <password>" (on an X server, the
// presses made there by the test), the login dialog that shows is filled with them, and the copy
// says where its "Accedi" is on the screen. When the login's answer comes, the copy stands
// still until the line "via <presses>", then waits until it has read that many presses from the
// display and takes them all after the answer, as a busy program takes the presses that piled
// up meanwhile (with KORVEX2_TEST_LOGIN_PRESSES_EMPTY set, on fields emptied as it ends).
// The line "componi file <path>" opens the file-sending composer on a new order of that file,
// and "componi salvato <uuid>" on that saved order, a window of its own as the main window
// opens it. The line "errore fatale" has the image library meet an error it cannot go on from,
// on a thread of the thumbnails' pool. With KORVEX2_TEST_EXIT_ON_LOG set to a text, the first
// thread other than the GUI thread that writes a line of the log with that text calls exit(1)
// (as a library that gives up does), on the sending thread with a line of the send's. The line
// "esci ed exit tra <ms>" presses "Esci" and has a thread of its own call exit(1) <ms> later.
//
//   gui_startupchild <status file, or - for standard output> <hold|once|window> [profile]
//
// What happened goes to the status file, one line each, as it happens:
//   waiting            the lock is the predecessor's or an ending copy's, and this copy waits for it
//   unnamed <file>     the lock (or the guard of its removal), which names nobody, is watched a
//                      moment for the lines of a copy that is starting (the file's name)
//   wait <title>\t<text> the dialog of a wait showed (line breaks as \n)
//   box <title>\t<text> a message box the start showed (line breaks as \n)
//   gone <title>       a box held (KORVEX2_TEST_HOLD_BOX) has gone
//   locked <pid>       the lock is this process's
//   exit <code>        the start ended the program with this code
//   esci               "Esci" was pressed (mode "window")
//   stopped            the upload queue's worker has ended (mode "window")
//   ending             the event loop has returned, and the copy waits for a line (mode "hold")
//   releasing          the copy stopped in the middle of letting its lock go, and waits for a line
//   componi            the composer asked for is open (mode "window")
//   pronto <x> <y>     the login dialog is filled and has the keyboard, its "Accedi" there on
//                      the screen (login presses)
//   accedi             the filled login dialog began the login (login presses)
//   invio in attesa    a Return reached the login dialog while it waits for the login
//   risposta           the login's answer came, and the copy stands still until "via"
//   presse perse       the presses the test made while it stood still were not read in time
//   entrato            the login dialog said that the customer is logged in (login presses)
//   in attesa del profilo  the send waits at its next step for the profile's lock to be checked
//   errore irreparabile    the image library's error it cannot go on from came to the program
//   exit dal thread    the thread that wrote the line KORVEX2_TEST_EXIT_ON_LOG names calls exit(1)
//   fine su exit       an exit() came to the program's end on exit

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <pthread.h>
#include <unistd.h>

#include <Magick++.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QSocketNotifier>
#include <QThreadPool>
#include <QTimer>
#include <QWindow>

#include <memory>
#include <thread>

#include "articoloinviofilecomposer.h"
#include "korvexglobals.h"
#include "loginsupport.h"
#include "modalanswerer.h"
#include "ordinefile.h"
#include "profilelock.h"
#include "startup.h"
#include "windowlife.h"
#include "xhands.h"

namespace {

QString statusPath;

void status(const QString &line)
{
    QFile file;
    const bool opened = statusPath == QLatin1String("-")
                            ? file.open(stdout, QIODevice::WriteOnly | QIODevice::Text)
                            : (file.setFileName(statusPath),
                               file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text));
    if (opened) {
        file.write(line.toUtf8() + '\n');
        file.flush();
    }
}

QtMessageHandler previousHandler = nullptr;

// KORVEX2_TEST_EXIT_ON_LOG: the text of a line of the log on which the thread that writes it
// calls exit(1), unless it is the GUI thread.
QByteArray exitOnLog;
std::atomic<pthread_t> guiThread{};

void watchLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("programma precedente")) || message.contains(QLatin1String("si sta chiudendo")))
        status(QStringLiteral("waiting"));
    const QLatin1String unnamed(" non dice chi lo tiene: ");
    if (message.contains(unnamed))
        status(QStringLiteral("unnamed ") + QFileInfo(message.section(unnamed, 0, 0)).fileName());
    if (message == QLatin1String("Upload file fermato"))
        status(QStringLiteral("stopped"));
    if (message.contains(QLatin1String("In attesa del profilo")))
        status(QStringLiteral("in attesa del profilo"));
    if (message.contains(QLatin1String("Errore irreparabile della libreria delle immagini")))
        status(QStringLiteral("errore irreparabile"));
    if (message.startsWith(QLatin1String("Il programma termina senza la sua chiusura"))
        || message.startsWith(QLatin1String("Il programma termina su richiesta di un suo thread")))
        status(QStringLiteral("fine su exit"));
    previousHandler(type, context, message);
    if (!exitOnLog.isEmpty() && message.contains(QString::fromUtf8(exitOnLog))
        && !pthread_equal(pthread_self(), guiThread.load())) {
        status(QStringLiteral("exit dal thread"));
        std::exit(1);
    }
}

// The image library meets an error it cannot go on from, on a thread of the pool that reads the
// thumbnails.
void fatalImageError()
{
    QThreadPool::globalInstance()->start([] {
        MagickCore::MagickFatalError(MagickCore::ResourceLimitFatalError, "MemoryAllocationFailed", "prova");
    });
}

// The boxes KORVEX2_TEST_HOLD_BOX names, left open until the line "ok" (the last one held
// first).
QList<QPointer<QAbstractButton>> heldBoxesOk;

// A line on standard input that this copy answers whatever it does: "ok" closes a box held;
// "premi <text>" presses the button of that text on the box open now (a question, which has no
// OK for this copy to press).
bool answeredLine(const QByteArray &line)
{
    if (line.startsWith("premi ")) {
        const QString text = QString::fromUtf8(line.mid(6).trimmed());
        QWidget *box = QApplication::activeModalWidget();
        const QList<QAbstractButton *> buttons =
            box ? box->findChildren<QAbstractButton *>() : QList<QAbstractButton *>();
        for (QAbstractButton *button : buttons) {
            if (button->text().remove(QLatin1Char('&')) == text) {
                button->click();
                break;
            }
        }
        return true;
    }
    if (!line.startsWith("ok"))
        return false;
    while (!heldBoxesOk.isEmpty()) {
        const QPointer<QAbstractButton> ok = heldBoxesOk.takeLast();
        if (ok) {
            ok->click();
            break;
        }
    }
    return true;
}

void waitForLine()
{
    char line[64];
    while (::read(STDIN_FILENO, line, sizeof line) < 0 && errno == EINTR) {
    }
}

void pauseInRelease()
{
    status(QStringLiteral("releasing"));
    waitForLine();
}

QString oneLine(QString text)
{
    return text.replace(QLatin1String("\r\n"), QLatin1String("\\n")).replace(QLatin1Char('\n'), QLatin1String("\\n"));
}

// The boxes of the start (message boxes, and the program's own boxes that tell of files and
// orders) get OK, each one told on the status; the dialog of a wait is told, and cancelled when
// the test asks.
void answerBoxes(ModalAnswerer &answerer)
{
    for (int i = 0; i < 4; ++i) {
        answerer.answerWith([](QWidget *box) {
            if (auto *wait = qobject_cast<QProgressDialog *>(box)) {
                status(QStringLiteral("wait %1\t%2").arg(wait->windowTitle(), oneLine(wait->labelText())));
                if (qEnvironmentVariableIsSet("KORVEX2_TEST_CANCEL_WAIT"))
                    wait->cancel();
                return;
            }
            auto *message = qobject_cast<QMessageBox *>(box);
            auto *buttons = message ? nullptr : box->findChild<QDialogButtonBox *>();
            QAbstractButton *ok = nullptr;
            if (message)
                ok = message->button(QMessageBox::Ok);
            else if (buttons)
                ok = buttons->button(QDialogButtonBox::Ok);
            if (!message && (!ok || !box->property("text").isValid()))
                return;
            status(QStringLiteral("box %1\t%2").arg(box->windowTitle(), oneLine(ModalAnswerer::describe(box).text)));
            const QStringList hold = qEnvironmentVariable("KORVEX2_TEST_HOLD_BOX").split(QLatin1Char('|'), Qt::SkipEmptyParts);
            if (hold.contains(box->windowTitle())) {
                heldBoxesOk.append(ok);
                // Told when it goes by itself, or by the line "ok".
                QObject::connect(box, &QObject::destroyed, [title = box->windowTitle()] {
                    status(QStringLiteral("gone %1").arg(title));
                });
            } else if (ok) {
                ok->click();
            }
        });
    }
}

// The file-sending composer on the order the line names ("componi file <path>", "componi
// salvato <uuid>"), shown as the main window shows one.
void compose(const QByteArray &line)
{
    const QList<QByteArray> words = line.trimmed().split(' ');
    const QString what = QString::fromLatin1(words.value(1));
    const QString argument = QString::fromLocal8Bit(words.value(2));
    OrdiniLocal store;
    OrdiniLocal::OrdineLocal ordine;
    store.initOrdineLocal(ordine);
    QDialog *composer = nullptr;
    if (what == QLatin1String("file")) {
        OrdiniLocal::OrdineRigaFileLocal riga;
        riga.Codice = QStringLiteral("artfile");
        riga.TipoRiga = 1;
        riga.FilePath = argument;
        riga.FileSize = QFileInfo(argument).size();
        ordine.righeFile << riga;
        composer = new ArticoloInvioFileComposer(ordine, nullptr);
    } else if (what == QLatin1String("salvato")
               && OrdineFile::read(OrdineFile::path(KorvexGlobals::ordersQueuePath(), argument), store, ordine)) {
        composer = new ArticoloInvioFileComposer(ordine, nullptr);
    }
    if (!composer)
        return;
    WindowLife::deleteOnClose(composer);
    // The main window steps aside while the composer is open and comes back once it has closed,
    // as it does for the composers it opens.
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->objectName() == QLatin1String("MainWindow")) {
            window->hide();
            QObject::connect(composer, &QDialog::finished, window, &QWidget::show);
        }
    }
    composer->show();
    status(QStringLiteral("componi"));
}

// A line read from standard input as the program stands still (a "via" of the login presses).
QByteArray readLine()
{
    QByteArray line;
    char c = 0;
    forever {
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || c == '\n')
            return line;
        line += c;
    }
}

// The customer who logs in at a slow laboratory and presses again while it answers, his hands
// those of the test on the display: the dialog is filled and shown where it can be pressed, and
// the copy stands still as the login's answer comes, until the test has made the presses that
// reach it meanwhile (the line "via <presses>"), which it then takes all at once, after the
// answer.
class LoginPresses final : public QObject
{
public:
    LoginPresses(QApplication &app, const QString &login)
        : QObject(&app)
        , m_login(login.split(QLatin1Char(' ')))
    {
        m_look.setInterval(5);
        connect(&m_look, &QTimer::timeout, this, &LoginPresses::look);
        m_look.start();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A key or a queued call, to the dialog as the event names it: as the dialog goes it is
        // sent events of other kinds, and is no dialog to ask any more.
        if ((event->type() != QEvent::KeyPress && event->type() != QEvent::MetaCall) || watched != m_watched
            || !m_dialog || !m_dialog->isChecking())
            return false;
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Return) {
            status(QStringLiteral("invio in attesa"));
        } else if (event->type() == QEvent::MetaCall && !m_answered) {
            // The login's answer, queued from its thread: the only call queued to the dialog.
            m_answered = true;
            status(QStringLiteral("risposta"));
            const QList<QByteArray> words = readLine().split(' ');
            if (!waitForInputRead(words.value(1).toInt()))
                status(QStringLiteral("presse perse"));
        }
        return false;
    }

private:
    void look()
    {
        LoginDialog *shown = loginDialog();
        if (!m_dialog) {
            if (!shown || !shown->isVisible() || shown->isChecking() || !shown->windowHandle()
                || !shown->windowHandle()->isExposed() || QGuiApplication::focusWindow() != shown->windowHandle())
                return;
            m_dialog = shown;
            const QStringList fields{QStringLiteral("lineEditServer"), QStringLiteral("lineEditUsername"),
                                     QStringLiteral("lineEditPassword")};
            for (int i = 0; i < fields.size(); ++i)
                shown->findChild<QLineEdit *>(fields.at(i))->setText(m_login.value(i));
            connect(shown, &QDialog::accepted, shown, [shown] {
                status(QStringLiteral("entrato"));
                if (qEnvironmentVariableIsSet("KORVEX2_TEST_LOGIN_PRESSES_EMPTY")) {
                    for (QLineEdit *field : shown->findChildren<QLineEdit *>())
                        field->clear();
                }
            });
            m_watched = shown;
            shown->installEventFilter(this);
            auto *accedi = shown->findChild<QPushButton *>(QStringLiteral("pushButtonLogin"));
            const QPoint middle = accedi->mapToGlobal(accedi->rect().center());
            status(QStringLiteral("pronto %1 %2").arg(middle.x()).arg(middle.y()));
            return;
        }
        if (m_dialog && m_dialog->isChecking()) {
            status(QStringLiteral("accedi"));
            m_look.stop();
        }
    }

    const QStringList m_login;
    QTimer m_look;
    QPointer<LoginDialog> m_dialog;
    const QObject *m_watched = nullptr; // the dialog, as the events name it
    bool m_answered = false;
};

// The whole program, as main() runs it; "esci" on standard input presses "Esci".
int runWindow(int argc, char *argv[])
{
    static QByteArray program = argv[0];
    static QByteArray profile = argc > 3 ? QByteArray(argv[3]) : QByteArray();
    static char *programArgv[] = {program.data(), profile.isNull() ? nullptr : profile.data(), nullptr};
    static int programArgc = profile.isNull() ? 1 : 2;
    return Startup::run(programArgc, programArgv, [](QApplication &app) {
        previousHandler = qInstallMessageHandler(watchLog);
        auto *answerer = new ModalAnswerer(&app);
        leaveTheLoginWait(*answerer);
        answerBoxes(*answerer);
        const QString pressesServer = qEnvironmentVariable("KORVEX2_TEST_LOGIN_PRESSES");
        if (!pressesServer.isEmpty())
            new LoginPresses(app, pressesServer);
        auto *input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
        QObject::connect(input, &QSocketNotifier::activated, input, [input] {
            // Long enough for a line that names a file.
            char line[4096];
            const ssize_t n = ::read(STDIN_FILENO, line, sizeof line);
            if (n <= 0) {
                input->setEnabled(false);
                return;
            }
            const QByteArray text(line, int(n));
            if (text.startsWith("componi")) {
                compose(text);
                return;
            }
            if (text.startsWith("errore fatale")) {
                fatalImageError();
                return;
            }
            if (text.startsWith("sessione")) {
                // What Qt does when the session manager tells the program to end.
                QEvent quit(QEvent::Quit);
                QCoreApplication::sendEvent(qApp, &quit);
                return;
            }
            if (answeredLine(text) || !text.startsWith("esci"))
                return;
            if (text.startsWith("esci ed exit tra ")) {
                // A thread of the program calls exit(1) that long after the click, while the
                // program's own end runs, or before it begins, or after it is over.
                const int ms = text.mid(17).trimmed().toInt();
                std::thread([ms] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                    // Nothing of Qt: the program may be over and main() ending.
                    std::exit(1);
                }).detach();
            }
            for (QWidget *window : QApplication::topLevelWidgets()) {
                auto *esci = window->objectName() == QLatin1String("MainWindow")
                                 ? window->findChild<QAbstractButton *>(QStringLiteral("toolButtonEsci"))
                                 : nullptr;
                if (esci && window->isVisible()) {
                    status(QStringLiteral("esci"));
                    esci->click();
                    return;
                }
            }
        });
    });
}

} // namespace

int main(int argc, char *argv[])
{
    guiThread = pthread_self();
    exitOnLog = qgetenv("KORVEX2_TEST_EXIT_ON_LOG");
    if (qEnvironmentVariableIsSet("KORVEX2_TEST_RELEASE_PAUSE"))
        ProfileLock::setReleaseHook(pauseInRelease);
    ProfileLock::setRefreshInterval(qEnvironmentVariableIntValue("KORVEX2_TEST_LOCK_REFRESH_MS"));
    ProfileLock::setWatchLength(qEnvironmentVariableIntValue("KORVEX2_TEST_LOCK_WATCH_MS"));
    ProfileLock::setOtherComputer(qEnvironmentVariable("KORVEX2_TEST_OTHER_COMPUTER"));
    ProfileLock::setAnotherBoot(qEnvironmentVariableIsSet("KORVEX2_TEST_ANOTHER_BOOT"));
    ProfileLock::holdFolderCalls(qEnvironmentVariable("KORVEX2_TEST_FOLDER_HELD"),
                                 qEnvironmentVariableIntValue("KORVEX2_TEST_FOLDER_FAILS_AFTER_MS"));
    if (argc > 2 && qstrcmp(argv[2], "window") == 0) {
        statusPath = QString::fromLocal8Bit(argv[1]);
        Q_INIT_RESOURCE(application);
        return runWindow(argc, argv);
    }
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 3)
        return 2;
    statusPath = arguments.at(1);
    const bool hold = arguments.at(2) == QLatin1String("hold");
    QStringList programArguments{arguments.at(0)};
    if (arguments.size() > 3)
        programArguments << arguments.at(3);

    previousHandler = qInstallMessageHandler(watchLog);
    Startup::configureApplication(app, programArguments);

    ModalAnswerer answerer;
    answerBoxes(answerer);

    ProfileLock lock(KorvexGlobals::appDataPath);
    int code = 0;
    if (!Startup::lockProfile(lock, &code)) {
        status(QStringLiteral("exit %1").arg(code));
        return code;
    }
    status(QStringLiteral("locked %1").arg(QCoreApplication::applicationPid()));
    if (!hold)
        return 0;
    auto *input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
    QObject::connect(input, &QSocketNotifier::activated, input, [input] {
        char line[64];
        const ssize_t n = ::read(STDIN_FILENO, line, sizeof line);
        if (n <= 0)
            input->setEnabled(false);
        else if (!answeredLine(QByteArray(line, int(n))) && QByteArray(line, int(n)).startsWith("esci"))
            QCoreApplication::quit();
    });
    code = app.exec();
    delete input;
    status(QStringLiteral("ending"));
    waitForLine();
    return code;
}
