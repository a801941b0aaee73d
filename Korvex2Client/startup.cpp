#include "startup.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QScopeGuard>
#include <QStringList>
#include <QSysInfo>
#include <QThreadPool>
#include <QTimer>
#include <QTranslator>

#include "endsignals.h"
#include "gestioneordini.h"
#include "korvexglobals.h"
#include "logindialog.h"
#include "magickimage.h"
#include "mainwindow.h"
#include "ordineupload.h"
#include "profilelock.h"
#include "screenfitter.h"
#include "session.h"
#include "unsavedorders.h"

namespace Startup {

namespace {

const char baseApplicationName[] = "Korvex2";

// How long the end waits to learn whether the profile's folder answers, before it closes the
// database and lets the lock go there.
constexpr int endFolderCheckMs = 500;

QString tr(const char *text, const char *disambiguation = nullptr, int n = -1)
{
    return QCoreApplication::translate("Startup", text, disambiguation, n);
}

// The profile suffix of the running program (empty for the plain profile).
QString profileName()
{
    return QCoreApplication::applicationName().mid(int(qstrlen(baseApplicationName)));
}

// The code the program ends with once the customer has been told that its profile lock was
// lost; none while it holds it.
std::optional<int> lostProfileExit;
// The event loop has returned: a loss found now would only hold up the end.
bool programEnding = false;
// The system asked the program to end (SIGTERM, SIGINT, SIGHUP): it ends as «Esci» ends it.
bool endRequested = false;

// What every end of the process shares, whatever thread it comes on. Plain data, which nothing
// tears down: an exit() on another thread may come while the rest of the program is being
// torn down, or while it is not.
//
// From the start of run() to its return, an exit() called on any thread is the program's end on
// exit (endOnExit); once run() has begun, one called on another thread always is, even while
// main() ends after it.
std::atomic<bool> programBegun{false};
std::atomic<bool> programRuns{false};
// The thread of the application object and the windows.
std::atomic<pthread_t> guiThread{};
// The lock of the running program (run), for the end that leaves no other road (endOnExit);
// null before it is taken and once it has been let go.
std::atomic<ProfileLock *> heldLock{nullptr};
// An exit() has come to the program's end on exit, on some thread: it ends the process, and
// any other end waits for it.
std::atomic<bool> endOnExitBegun{false};
// Held by every call into that lock at the program's end (the mark of the end, the look of its
// folder, the release), which an exit() on another thread may make at the same time.
std::mutex lockAtEnd;

// The program's own end, once begun (the system's request, or the event loop's end): when its
// waits must be over, and the code the process ends with. An end that comes while it runs (the
// display gone after a logout's SIGTERM) keeps both. The GUI thread's alone.
struct OwnEnd
{
    bool begun = false;
    QDeadlineTimer waitsEnd;
    int code = 0;
};
OwnEnd ownEnd;

// The end began elapsedMs ago, unless an end began earlier: its time is counted from the first.
void beginOwnEnd(qint64 elapsedMs = 0)
{
    if (ownEnd.begun)
        return;
    ownEnd.begun = true;
    ownEnd.waitsEnd =
        QDeadlineTimer(qMax<qint64>(0, endOfProgramWaitMs - endOfProgramReserveMs - elapsedMs), Qt::PreciseTimer);
}

// The window is gone, or will not come: the program ends, and a start meanwhile waits for it.
void beginEnding(ProfileLock *lock)
{
    programEnding = true;
    std::lock_guard<std::mutex> guard(lockAtEnd);
    // Let go already by an exit() on another thread, it marks nothing.
    if (lock)
        lock->markEnding();
}

// Lets the held lock go, once, whichever end comes to it first: false when its folder did not
// answer in time (ProfileLock::release), and the process should end without tearing anything
// down.
bool letGoOfLock()
{
    std::lock_guard<std::mutex> guard(lockAtEnd);
    ProfileLock *lock = heldLock.exchange(nullptr);
    return !lock || lock->release();
}

// Whether the held lock's folder answers within waitMs, at the program's end (a lost lock is
// not asked, nor one that an exit() on another thread has let go).
bool heldLockAnswers(int waitMs)
{
    std::lock_guard<std::mutex> guard(lockAtEnd);
    ProfileLock *lock = heldLock;
    return !lock || lock->isLost() || lock->folderAnswers(waitMs);
}

// An end the system asks for: every event loop returns (a box's, a window's own, the
// program's), as when the last window closes, and the program's end follows, within the end's
// time from now.
void askEnd(int signal)
{
    // The program's own end is under way, within its time.
    if (programEnding || endRequested)
        return;
    endRequested = true;
    beginOwnEnd();
    qDebug().noquote() << QStringLiteral("Chiusura chiesta dal sistema (segnale %1)").arg(signal);
    QCoreApplication::exit(0);
}

// exit() called while the program runs: by Qt's display plugin once the display's connection
// has broken (the X server gone at the end of the desktop session), or by a library that gives
// up, on whatever thread it was in. The program's own end cannot run here: no event loop may,
// and what the program's objects are doing lies below on the stack. It comes before everything
// exit() does (the program's exit() below takes the C library's place), and the process ends
// here, at once, as after a kill: nothing static is torn down under threads still running, and
// no code of the program or of a library runs on what exit() would tear down.
// On the GUI thread, the order being sent stops at its next safe point within the end's time:
// the program's own end's, and its code, when this came during it (the display gone after a
// logout's SIGTERM), or from now, with the code exit() was given. On any other thread the end
// comes at once, with that code: what the GUI thread is doing goes on until the process ends.
// Either way the lock is let go. An exit() on another thread meanwhile waits for that end.
// Before run(), and on the GUI thread once run() has returned (main()'s own end, which tears down
// what the program has ended), it does nothing.
void endOnExit(int status)
{
    const bool onGuiThread = pthread_equal(pthread_self(), guiThread.load());
    if (!programBegun || (onGuiThread && !programRuns))
        return;
    if (endOnExitBegun.exchange(true)) {
        forever
            ::pause();
    }
    // main() is ending after run(), the lock let go: nothing is left but the process's end, and
    // nothing of Qt may be called while its statics go (what the C library's streams hold is
    // written out all the same). Otherwise run() does not return until this end is over (see
    // run()).
    if (!programRuns) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    int code = status;
    if (onGuiThread) {
        qWarning().noquote() << QStringLiteral("Il programma termina senza la sua chiusura (il display non c'è più?): "
                                               "l'invio in corso si ferma e il profilo viene liberato");
        QDeadlineTimer deadline(endOfProgramWaitMs - endOfProgramReserveMs, Qt::PreciseTimer);
        if (ownEnd.begun) {
            deadline = ownEnd.waitsEnd;
            code = ownEnd.code;
        }
        OrdineUpload *queue = KorvexGlobals::ordineUpload;
        if (queue && !queue->stopWorker(deadline))
            qWarning().noquote() << QStringLiteral("L'invio in corso non si è fermato in tempo: l'ordine riprende al "
                                                   "prossimo avvio");
    } else {
        qWarning().noquote() << QStringLiteral("Il programma termina su richiesta di un suo thread (codice %1): il "
                                               "profilo viene liberato, l'invio in corso riprende al prossimo avvio")
                                    .arg(status);
    }
    letGoOfLock();
    std::fflush(nullptr);
    std::_Exit(code);
}

// The wait of a start on a lock written elsewhere, up to a minute: the computer it names, what
// is checked, and «Annulla». Or the wait for a profile's folder that does not answer, as long.
std::unique_ptr<QProgressDialog> watchDialog(const ProfileLock::Waiting &waiting)
{
    auto dialog = std::make_unique<QProgressDialog>();
    dialog->setObjectName(QStringLiteral("progressControlloProfilo"));
    dialog->setWindowTitle(tr("Controllo del profilo"));
    const QString profile = profileName();
    const int seconds = int((waiting.lengthMs + 999) / 1000);
    QString text;
    if (waiting.what == ProfileLock::Wait::Folder) {
        const QString folder = QDir::toNativeSeparators(KorvexGlobals::appDataPath);
        text = (profile.isEmpty() ? tr("La cartella del profilo, %1, non risponde.").arg(folder)
                                  : tr("La cartella del profilo \"%1\", %2, non risponde.").arg(profile, folder))
               + QStringLiteral("\n\n")
               + tr("Attendo che risponda (una cartella di rete non raggiungibile): al massimo %n secondi.", nullptr,
                    seconds);
    } else {
        text = profile.isEmpty() ? tr("Il profilo è riservato dal computer %1").arg(waiting.hostName)
                                 : tr("Il profilo \"%1\" è riservato dal computer %2").arg(profile, waiting.hostName);
        // This computer's name: its own boot before this one (a crash, a power cut), or a
        // computer made from the same disk.
        if (waiting.hostName == QSysInfo::machineHostName())
            text += QStringLiteral(" ")
                    + tr("(questo computer prima di riavviarsi, o un altro computer con lo stesso nome)");
        text += QStringLiteral(".\n\n")
                + tr("Controllo se il programma è ancora aperto su quel computer: ci vorranno al massimo %n secondi.",
                     nullptr, seconds);
    }
    // Wrapped, so that a long computer's or profile's name keeps the dialog within the screen.
    auto *label = new QLabel(text);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    dialog->setLabel(label);
    dialog->setCancelButtonText(tr("Annulla"));
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setRange(0, int(waiting.lengthMs));
    // A watch that ends at once (the lock re-written right then) shows nothing.
    dialog->setMinimumDuration(400);
    dialog->setValue(0);
    return dialog;
}

// Waits ms with the event loop running (the wait's dialog answers meanwhile); false when the
// customer cancelled the dialog.
bool pauseWithEvents(QProgressDialog *dialog, int ms)
{
    // The system asked the program to end: the start is given up, with nothing taken.
    if (endRequested)
        return false;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    if (dialog)
        QObject::connect(dialog, &QProgressDialog::canceled, &loop, &QEventLoop::quit);
    loop.exec();
    return !endRequested && !(dialog && dialog->wasCanceled());
}

// The box that says that the profile's folder does not answer, while it is up.
QPointer<QMessageBox> uncheckedBox;

// Gone at once (a box shown by itself, never in a handler of its own here): before the loss's.
void closeUncheckedBox()
{
    delete uncheckedBox.data();
}

// The profile's lock has gone unchecked for too long (its folder does not answer): another
// computer may be taking the profile, so nothing more is sent or written until the lock is found
// again. The customer is told at once, in a box that goes by itself once the send goes on.
void tellProfileUnchecked(const QString &reason)
{
    if (programEnding || lostProfileExit || ProfileLock::profileLost())
        return;
    const QString profile = profileName();
    const QString text =
        (profile.isEmpty() ? tr("Il profilo non è raggiungibile: %1.").arg(reason)
                           : tr("Il profilo \"%1\" non è raggiungibile: %2.").arg(profile, reason))
        + QStringLiteral("\r\n\r\n")
        + tr("Finché la cartella non risponde, il programma non invia ordini e non salva nulla nel profilo, che un "
             "altro computer potrebbe aprire. L'invio riprende da solo appena la cartella risponde di nuovo.");
    if (!uncheckedBox) {
        uncheckedBox = new QMessageBox(QMessageBox::Warning, tr("Profilo non raggiungibile"), text, QMessageBox::Ok);
        uncheckedBox->setObjectName(QStringLiteral("messageBoxProfiloNonRaggiungibile"));
        uncheckedBox->setAttribute(Qt::WA_DeleteOnClose);
        // The windows stay usable meanwhile: the customer may go on composing, or quit.
        uncheckedBox->setWindowModality(Qt::NonModal);
    } else {
        uncheckedBox->setText(text);
    }
    uncheckedBox->show();
    uncheckedBox->raise();
}

// The lock was found this copy's again: the send goes on.
void tellProfileChecked()
{
    closeUncheckedBox();
    if (OrdineUpload *queue = KorvexGlobals::ordineUpload)
        queue->profileChecked();
}

// The profile's lock is another copy's now, or could no longer be kept: nothing more is sent or
// written, and the program ends once the customer has read why.
void tellProfileLost(const ProfileLock::Loss &loss)
{
    closeUncheckedBox();
    if (programEnding || lostProfileExit)
        return;
    const bool taken = !loss.hostName.isEmpty();
    lostProfileExit = taken ? 0 : -1;
    qWarning().noquote() << QStringLiteral("Profilo perso: %1").arg(loss.text());
    // The order being sent stops where nothing is left half done: its order file keeps what it
    // recorded, from which the copy that holds the profile now resumes it.
    if (OrdineUpload *queue = KorvexGlobals::ordineUpload)
        queue->terminateUpload();
    const QString profile = profileName();
    QString text;
    if (taken)
        text = profile.isEmpty() ? tr("Il profilo è ora in uso sul computer %1.").arg(loss.hostName)
                                 : tr("Il profilo \"%1\" è ora in uso sul computer %2.").arg(profile, loss.hostName);
    else
        text = profile.isEmpty() ? tr("Il profilo non è più riservato a questo programma: %1.").arg(loss.reason)
                                 : tr("Il profilo \"%1\" non è più riservato a questo programma: %2.")
                                       .arg(profile, loss.reason);
    text += QStringLiteral("\r\n\r\n")
            + tr("Da ora il programma non invia e non salva ordini, e si chiude quando chiudi questo messaggio. Gli "
                 "ordini non ancora inviati restano nel profilo.");
    // The composers close without their question: what they hold unsaved cannot be saved now.
    for (const QString &lost : UnsavedOrders::open())
        text += QStringLiteral("\r\n\r\n") + lost;
    QMessageBox box(QMessageBox::Warning, taken ? tr("Profilo in uso su un altro computer") : tr("Profilo non più riservato"),
                    text, QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    QCoreApplication::exit(*lostProfileExit);
}

} // namespace

void configureApplication(QApplication &app, const QStringList &arguments)
{
    QStringList paths = QCoreApplication::libraryPaths();
    QDir dir(QCoreApplication::applicationDirPath());
    dir.cdUp();
    dir.cd(QStringLiteral("Frameworks"));
    paths.append(dir.absolutePath());
    dir.cdUp();
    dir.cd(QStringLiteral("PlugIns"));
    paths.append(dir.absolutePath());
    QCoreApplication::setLibraryPaths(paths);

    app.setOrganizationName(QStringLiteral("Vendrel"));
    app.setOrganizationDomain(QStringLiteral("vendrel.example"));

    QString name = QString::fromLatin1(baseApplicationName);
    if (arguments.size() > 1) {
        name += arguments.at(1);
        KorvexGlobals::appDataPath = QDir::homePath() + QStringLiteral("/.") + name;
    }
    app.setApplicationName(name);
    app.setApplicationVersion(QStringLiteral("%1.%2.%3").arg(2).arg(1).arg(13));
    KorvexGlobals::iccColorProfileLocation =
        QCoreApplication::applicationDirPath() + QStringLiteral("/profiles/sRGB.icm");
}

bool loadQtTranslations(QApplication &app)
{
    auto *translator = new QTranslator(&app);
    const QString folder = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    if (!translator->load(QStringLiteral("qtbase_it"), folder)) {
        qDebug().noquote() << QStringLiteral("Traduzioni di Qt non trovate in %1").arg(folder);
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

bool lockProfile(ProfileLock &lock, int *exitCode)
{
    // The dialog of a watch, or of the wait for a folder that does not answer, and what it is
    // about (the computer a lock names, then perhaps its guard's).
    std::unique_ptr<QProgressDialog> watching;
    std::pair<ProfileLock::Wait, QString> watched;
    const auto pause = [&watching, &watched](const ProfileLock::Waiting &waiting, int ms) {
        const bool shown = waiting.what == ProfileLock::Wait::Watch || waiting.what == ProfileLock::Wait::Folder;
        if (!shown || std::make_pair(waiting.what, waiting.hostName) != watched)
            watching.reset();
        if (shown) {
            if (!watching)
                watching = watchDialog(waiting);
            watched = {waiting.what, waiting.hostName};
            watching->setValue(int(qMin(waiting.elapsedMs, waiting.lengthMs)));
        }
        return pauseWithEvents(watching.get(), ms);
    };
    const ProfileLock::Result result =
        lock.acquire(ProfileLock::takePredecessorFromEnvironment(), 60000, 30000, pause);
    watching.reset();
    if (result == ProfileLock::Result::Acquired) {
        // A crash leaves no lock behind for the next start to watch.
        lock.removeOnFatalSignal();
        // Once the event loop has returned the window is gone: a start meanwhile waits for this
        // copy to end instead of being sent to that window.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [&lock] { beginEnding(&lock); });
        QObject::connect(&lock, &ProfileLock::lost, qApp, tellProfileLost);
        QObject::connect(&lock, &ProfileLock::unchecked, qApp, tellProfileUnchecked);
        QObject::connect(&lock, &ProfileLock::checked, qApp, tellProfileChecked);
        return true;
    }

    if (result == ProfileLock::Result::Cancelled) {
        // Nothing was taken, nothing of the profile read.
        qDebug().noquote() << (endRequested ? QStringLiteral("Avvio interrotto: chiusura chiesta dal sistema")
                                        : QStringLiteral("Avvio annullato durante il controllo del profilo"));
        *exitCode = 0;
        return false;
    }

    if (result == ProfileLock::Result::Failed) {
        qWarning().noquote() << QStringLiteral("Profilo non bloccato: %1").arg(lock.errorString());
        QMessageBox::critical(nullptr, tr("Impossibile avviare l'applicazione"),
                              tr("Impossibile riservare il profilo a questo programma: %1.\r\n\r\n"
                                 "Liberare spazio sul disco o controllare la cartella %2, poi riaprire il "
                                 "programma.")
                                  .arg(lock.errorString(), QDir::toNativeSeparators(KorvexGlobals::appDataPath)),
                              QMessageBox::Ok);
        *exitCode = -1;
        return false;
    }

    const ProfileLock::Owner owner = lock.owner();
    const QString profile = profileName();
    if (owner.pid > 0)
        qDebug().noquote() << QStringLiteral("Profilo già in uso (processo %1 su %2)").arg(owner.pid).arg(owner.hostName);
    else
        qDebug().noquote() << QStringLiteral("Profilo già in uso da un processo che non si nomina");
    QString text;
    if (!owner.onThisMachine) {
        text = profile.isEmpty()
                   ? tr("Il programma è già aperto sul computer %1.").arg(owner.hostName)
                   : tr("Il programma è già aperto con il profilo \"%1\" sul computer %2.").arg(profile, owner.hostName);
        text += QStringLiteral("\r\n\r\n") + tr("Chiudilo su quel computer prima di aprirlo qui.");
    } else if (owner.ending) {
        // Still ending after the start waited for it.
        text = tr("Il programma si sta ancora chiudendo.") + QStringLiteral("\r\n\r\n")
               + tr("Riaprilo tra qualche istante.");
    } else {
        text = profile.isEmpty() ? tr("Il programma è già aperto.")
                                 : tr("Il programma è già aperto con il profilo \"%1\".").arg(profile);
        text += QStringLiteral("\r\n\r\n") + tr("Usa la finestra già aperta (anche se ridotta a icona).");
    }
    // A customer who knows that no copy runs (one gone in a way the program cannot tell) finds
    // what keeps the profile.
    text += QStringLiteral("\r\n\r\n")
            + tr("Il profilo è riservato dal file:\r\n%1\r\n\r\nSe il programma non è aperto su nessun computer, "
                 "elimina quel file e riapri il programma.")
                  .arg(QDir::toNativeSeparators(lock.filePath()));
    QMessageBox::information(nullptr, owner.ending ? tr("Programma in chiusura") : tr("Programma già aperto"), text,
                             QMessageBox::Ok);
    *exitCode = 0;
    return false;
}

bool shutdownUploadQueue(int waitMs)
{
    // Whatever call the worker is in, the order record's included: an order whose insertion
    // has begun carries the mark of it, and the next start asks the laboratory for it before
    // anything is sent again.
    if (!Session::stopUploads(waitMs))
        return false;
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    if (!queue)
        return true;
    // The windows hear nothing more from it: its destructor reports a stop.
    QObject::disconnect(queue, nullptr, nullptr, nullptr);
    KorvexGlobals::ordineUpload = nullptr;
    delete queue;
    return true;
}

int runMainWindow(QApplication &app, bool *workerLeftRunning, QDeadlineTimer *waitsEnd)
{
    if (workerLeftRunning)
        *workerLeftRunning = false;
    if (waitsEnd)
        *waitsEnd = QDeadlineTimer(QDeadlineTimer::Forever);
    ownEnd = OwnEnd();
    auto *window = new MainWindow;
    if (window->startFailed()) {
        delete window;
        shutdownUploadQueue();
        return -1;
    }
    // Told that the profile was lost, or asked by the system to end, while the window was being
    // made: it ends here.
    const bool endedAlready = lostProfileExit || endRequested;
    if (!endedAlready)
        window->show();
    // The last window closed: the customer's "Esci" or the window's close, and the loop ends.
    QElapsedTimer endAsked;
    const QMetaObject::Connection closing =
        QObject::connect(&app, &QGuiApplication::lastWindowClosed, &app, [&endAsked] { endAsked.start(); });
    // Ended otherwise (an update, the desktop's session), or a window closed long before:
    // measured from the loop's end, before the windows still open stop their threads (an order
    // manager does, out of the same time). Connected before any such window exists, so that it
    // comes first. The system's request, when it came first, counts from its coming.
    const auto measureFromHere = [&endAsked] {
        if (!endAsked.isValid() || endAsked.hasExpired(endOfProgramWaitMs))
            endAsked.start();
        beginOwnEnd(endAsked.elapsed());
    };
    const QMetaObject::Connection quitting =
        QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, measureFromHere);
    if (endedAlready)
        beginEnding(heldLock);
    const int code = lostProfileExit ? *lostProfileExit : endRequested ? 0 : app.exec();
    QObject::disconnect(closing);
    QObject::disconnect(quitting);
    measureFromHere();
    ownEnd.code = code;
    const QDeadlineTimer deadline = ownEnd.waitsEnd;
    if (waitsEnd)
        *waitsEnd = deadline;
    // A login still asking the laboratory (the start's, or one whose dialog was given up) looks
    // at its stop every 50 ms.
    bool leftRunning = !LoginDialog::stopAttempts(deadline);
    if (leftRunning)
        qWarning().noquote() << QStringLiteral("Il login in corso non si è fermato in tempo: il programma termina "
                                               "senza attenderlo");
    if (GestioneOrdini::threadsLeftRunning()) {
        qWarning().noquote() << QStringLiteral("Una verifica con il laboratorio o una rimozione di ordini non si è "
                                               "fermata in tempo: il programma termina senza attenderla");
        leftRunning = true;
    }
    if (!shutdownUploadQueue(int(deadline.remainingTime()))) {
        qWarning().noquote() << QStringLiteral("L'invio in corso non si è fermato in tempo: il programma termina "
                                               "senza attenderlo, l'ordine riprende al prossimo avvio");
        leftRunning = true;
    }
    if (leftRunning) {
        if (workerLeftRunning)
            *workerLeftRunning = true;
        return code;
    }
    Session::releaseUtente();
    delete window;
    return code;
}

int run(int &argc, char **argv, const std::function<void(QApplication &)> &applicationReady)
{
    // First of all: an end the system asks for from now on waits until the program can act on
    // it, and then ends it as «Esci» does.
    QString notCaught;
    if (!EndSignals::install(&notCaught))
        qWarning().noquote() << QStringLiteral("Segnali di chiusura non intercettati: %1").arg(notCaught);
    // From here to the return, an exit() on any thread is the program's end on exit.
    guiThread = pthread_self();
    programBegun = true;
    programRuns = true;
    const auto programEnded = qScopeGuard([] {
        programRuns = false;
        // An exit() on another thread is ending the process, and calls the program and Qt as it
        // does: main() is not to tear them down under it.
        if (endOnExitBegun) {
            forever
                ::pause();
        }
    });
    // Made before the application object, so that it goes after it.
    std::unique_ptr<ProfileLock> lock;
    int code = 0;
    {
        QApplication app(argc, argv);
        EndSignals endSignals;
        QObject::connect(&endSignals, &EndSignals::requested, &app, askEnd);
        // Once, before any thread of the program reads an image.
        MagickImage::initialise();
        configureApplication(app, QCoreApplication::arguments());
        loadQtTranslations(app);
        // Every window opens within the screen, however small.
        ScreenFitter::install(app);
        if (applicationReady)
            applicationReady(app);
        // Held until everything of the profile has ended: its settings, database and orders
        // are this copy's alone.
        lock = std::make_unique<ProfileLock>(KorvexGlobals::appDataPath);
        if (!lockProfile(*lock, &code))
            return code;
        // Held until the program's end lets it go, whatever ends the process meanwhile.
        heldLock = lock.get();
        bool workerLeftRunning = false;
        QDeadlineTimer waitsEnd;
        code = runMainWindow(app, &workerLeftRunning, &waitsEnd);
        bool thumbnailsLeftRunning = false;
        if (!workerLeftRunning) {
            // The application object waits for the thumbnails being read as it goes: here they
            // are waited for within the end's time.
            thumbnailsLeftRunning = !QThreadPool::globalInstance()->waitForDone(int(waitsEnd.remainingTime()));
            if (thumbnailsLeftRunning)
                qWarning().noquote() << QStringLiteral("Le miniature in lettura non sono terminate in tempo: il "
                                                       "programma termina senza attenderle");
        }
        // The database's close and the lock's release are calls into the profile's folder: one
        // that does not answer (a network folder out of reach) would hold the end there. Asked
        // first, within a moment; a lost lock is not asked.
        const bool folderAnswers = workerLeftRunning || thumbnailsLeftRunning || heldLockAnswers(endFolderCheckMs);
        if (!folderAnswers)
            qWarning().noquote() << QStringLiteral("La cartella del profilo non risponde: il programma termina senza "
                                                   "attenderla, il profilo resta riservato fino al controllo di chi "
                                                   "lo apre");
        if (workerLeftRunning || thumbnailsLeftRunning || !folderAnswers) {
            // The worker (or a login) is inside a call that only its time-out ends, or a
            // thumbnail's reading has yet to end, or the profile's folder does not answer.
            // Nothing of the program may be torn down under them: the process ends here, as a
            // kill would end it. An order file is replaced whole or not at all, and the queue
            // resumes a half-sent order without sending anything twice. The lock is let go when
            // its folder answers in time, and left for a start's watch otherwise.
            if (folderAnswers)
                letGoOfLock();
            std::fflush(nullptr);
            std::_Exit(code);
        }
    }
    KorvexGlobals::closeDatabase();
    // Last: a release the folder does not answer in time leaves its call running, and nothing is
    // torn down under it.
    if (!letGoOfLock()) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}

} // namespace Startup

// The program's exit(), in the C library's place for the whole process (the executable exports
// it to the libraries it loads: Korvex2Client/CMakeLists.txt). Whatever calls exit() while the
// program runs, on whatever thread (Qt's display plugin, the image library, any other), comes
// first of all to the program's end on exit, before any exit handler, thread-local or static
// object goes. Before run(), and on the main thread after it, the C library's exit() as it is.
extern "C" void exit(int status) noexcept
{
    Startup::endOnExit(status);
    using Exit = void (*)(int);
    if (const auto libraryExit = reinterpret_cast<Exit>(::dlsym(RTLD_NEXT, "exit")))
        libraryExit(status);
    std::fflush(nullptr);
    std::_Exit(status);
}
