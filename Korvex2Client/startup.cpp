#include "startup.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QStringList>
#include <QThreadPool>
#include <QTranslator>

#include "gestioneordini.h"
#include "korvexglobals.h"
#include "logindialog.h"
#include "magickimage.h"
#include "mainwindow.h"
#include "ordineupload.h"
#include "profilelock.h"
#include "screenfitter.h"
#include "session.h"

namespace Startup {

namespace {

const char baseApplicationName[] = "Korvex2";

QString tr(const char *text, const char *disambiguation = nullptr, int n = -1)
{
    return QCoreApplication::translate("Startup", text, disambiguation, n);
}

// The profile suffix of the running program (empty for the plain profile).
QString profileName()
{
    return QCoreApplication::applicationName().mid(int(qstrlen(baseApplicationName)));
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
    const ProfileLock::Result result = lock.acquire(ProfileLock::takePredecessorFromEnvironment());
    if (result == ProfileLock::Result::Acquired) {
        // Once the event loop has returned the window is gone: a start meanwhile waits for this
        // copy to end instead of being sent to that window.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [&lock] { lock.markEnding(); });
        return true;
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
        // The boot before this one of this very computer leaves such a lock too (a power cut, a
        // restart): its time tells, once it is old enough.
        if (owner.secondsUntilOld > 0) {
            const int seconds = owner.secondsUntilOld;
            const QString wait = seconds <= 90 ? tr("%n secondi", nullptr, seconds)
                                               : tr("%n minuti", nullptr, (seconds + 59) / 60);
            text += QStringLiteral("\r\n\r\n")
                    + tr("Quel computer ha l'identificativo di questo (è stato copiato dallo stesso disco), oppure il "
                         "file è rimasto dall'avvio precedente di questo computer: in tal caso riapri il programma fra "
                         "%1, e il profilo sarà preso da questo.")
                          .arg(wait);
        }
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
    auto *window = new MainWindow;
    if (window->startFailed()) {
        delete window;
        shutdownUploadQueue();
        return -1;
    }
    window->show();
    // The last window closed: the customer's "Esci" or the window's close, and the loop ends.
    QElapsedTimer endAsked;
    const QMetaObject::Connection closing =
        QObject::connect(&app, &QGuiApplication::lastWindowClosed, &app, [&endAsked] { endAsked.start(); });
    // Ended otherwise (an update, the desktop's session), or a window closed long before:
    // measured from the loop's end, before the windows still open stop their threads (an order
    // manager does, out of the same time). Connected before any such window exists, so that it
    // comes first.
    const auto measureFromHere = [&endAsked] {
        if (!endAsked.isValid() || endAsked.hasExpired(endOfProgramWaitMs))
            endAsked.start();
    };
    const QMetaObject::Connection quitting =
        QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, measureFromHere);
    const int code = app.exec();
    QObject::disconnect(closing);
    QObject::disconnect(quitting);
    measureFromHere();
    const QDeadlineTimer deadline(qMax<qint64>(0, endOfProgramWaitMs - endOfProgramReserveMs - endAsked.elapsed()),
                                  Qt::PreciseTimer);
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
    // Made before the application object, so that it goes after it.
    std::unique_ptr<ProfileLock> lock;
    int code = 0;
    {
        QApplication app(argc, argv);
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
        if (workerLeftRunning || thumbnailsLeftRunning) {
            // The worker (or a login) is inside a call that only its time-out ends, or a
            // thumbnail's reading has yet to end. Nothing of the program may be torn down under
            // them: the process ends here, as a kill would end it. An order file is replaced whole or not at
            // all, and the queue resumes a half-sent order without sending anything twice.
            lock->release();
            std::fflush(nullptr);
            std::_Exit(code);
        }
    }
    KorvexGlobals::closeDatabase();
    return code;
}

} // namespace Startup
