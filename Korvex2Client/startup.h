#pragma once

#include <functional>

class ProfileLock;
class QApplication;
class QDeadlineTimer;
class QStringList;

// The steps of main() after the application object exists, kept here so that the tests
// run them as the program does.
namespace Startup {

// Library paths, organisation, application name with the optional profile suffix (the
// first argument after the program), version, data folder and colour profile.
void configureApplication(QApplication &app, const QStringList &arguments);

// Qt's own texts in Italian, as the program's: the standard buttons of the message boxes
// ("Sì", "No", "Mostra dettagli..."), the file dialogs, the context menus of the fields.
// Read from Qt's translations folder; without them the texts stay English, and false.
bool loadQtTranslations(QApplication &app);

// Takes the profile's lock (one running copy per profile) before anything of the profile is
// read. A copy that another running copy holds the lock against tells the customer so, naming
// the lock file, and ends with exit code 0; a lock that cannot be made is told with its reason, exit code -1.
// False in both cases, with the code in *exitCode. A program started by an update to
// replace this one waits a while for its predecessor to let the lock go, and a start while a
// copy is ending (its window gone) waits a while for that copy. A lock written elsewhere is
// watched for up to about a minute behind a dialog that names its computer; «Annulla» ends the
// start with nothing taken, exit code 0. Once taken, the lock is marked as ending when the event
// loop is left: `lock` must outlive the application object. Should the lock be lost later (see
// ProfileLock), the queue is stopped, the customer told why (and which order open in a composer
// was not saved and is lost), and the event loop left once the box is closed, with exit code 0
// (another copy holds the profile) or -1 (it could not be kept).
bool lockProfile(ProfileLock &lock, int *exitCode);

// How long the program's end may take, from the customer's "Esci" (or the main window's close)
// to the process's end, whatever the worker of an order being sent is doing.
constexpr int endOfProgramWaitMs = 5000;
// Of that time, what the end keeps for its own steps after its waits for the worker and for the
// thumbnails being read (the lock's release, the process's end, timers late on a busy machine).
constexpr int endOfProgramReserveMs = 1500;

// Shows the main window and runs the event loop. Returns the loop's exit code, or -1 when
// the settings or the local database could not be loaded; the code of a lost profile (see
// lockProfile) when it was lost before the loop began. Before the main window goes, an
// order being sent is stopped (it resumes at the next start) and the upload queue deleted.
// The end is measured from the moment the last window closed (the customer's click), or the
// loop's end when the program ended otherwise: what runs before the wait comes out of the
// same time (an order manager still open stops its threads then). A login still asking the
// laboratory is stopped and waited for within the same time. A worker (or a login) still inside
// a call of the laboratory endOfProgramWaitMs less endOfProgramReserveMs after that moment is not
// waited for any longer, whatever the call (an order record begun is looked for at the
// laboratory at the next start), nor is a thread an order manager could not wait for:
// *workerLeftRunning is then set and the queue, the customer and the window are left as they
// are, for the process's end (see run). *waitsEnd, when given, is when the end's waits must be
// over. An end the system asked for (see run) ends the loop as the last window's close does, or
// keeps it from starting.
int runMainWindow(QApplication &app, bool *workerLeftRunning = nullptr, QDeadlineTimer *waitsEnd = nullptr);

// Stops the upload queue, waits for its worker thread (at most waitMs; -1: until it ends) and
// deletes the queue. False, with the queue left as it is, when the worker did not end.
bool shutdownUploadQueue(int waitMs = -1);

// The program, as main() runs it once the allocator and the resources are set up: the
// application object, its identity, Qt's texts, the profile's lock, the main window. The lock
// is let go last, after the application object and the local database connection. The
// thumbnails being read are waited for within the end's time.
// SIGTERM, SIGINT and SIGHUP, caught from the first moment, end the program as «Esci» does (a
// start still watching a lock gives up, with nothing taken); the session manager's end comes as
// Qt's quit, the same road. Should the process be ended under the program by exit(), on any
// thread (Qt does so on the GUI thread when the display's connection breaks; the image library
// where it meets an error it cannot go on from), nothing is torn down: the lock is let go and
// the process ends at once, with the code exit() was given; on the GUI thread the order being
// sent is first stopped within the end's time, the program's own end's when it was already
// ending, whose code it then keeps.
// When the worker of an order being sent, a login, or a thumbnail's reading, does not end in
// time, the process ends at once, as after a kill: the order resumes at the next start.
// applicationReady, when given, runs once the application object exists (the tests watch the
// program from there).
int run(int &argc, char **argv, const std::function<void(QApplication &)> &applicationReady = {});

} // namespace Startup
