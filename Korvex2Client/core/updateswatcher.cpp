/*
 * Asks the update service whether a newer program or newer service data exist, and reports the
 * answer through signals. A check starts with beginCheck(), which sets one deadline for all its
 * queries. Each query goes through getAggiornamentoItem(). It writes the shared service settings
 * under a mutex, limits the call to the whole seconds left, and stores the answer in `item`.
 * query() turns failures into errorOccurred(). programUpdates() and serviceDataUpdates() then
 * compare `item` with the built-in program version or with the data version captured at
 * construction.
 */
#include "updateswatcher.h"

#include <mutex>

#include "korvexglobals.h"
#include "wssettingslock.h"

UpdatesWatcher::UpdatesWatcher(QObject *parent)
    : QObject(parent)
    , endpoint(KorvexGlobals::WsEndpoint.toStdString())
    , dataVersion(KorvexGlobals::ServiceDataDbVersion)
{
    // Registering the enum lets newUpdateAvailable carry it over queued connections between
    // threads.
    qRegisterMetaType<korvex2__IdComponenteType>("korvex2__IdComponenteType");
}

bool UpdatesWatcher::isNewer(int major, int minor, int build, int refMajor, int refMinor, int refBuild)
{
    // The first part that differs decides: 2.1.14 against 2.1.13 is newer (14 > 13), while 2.0.99
    // against 2.1.13 is not, because minor 0 < 1 settles it before the build is looked at.
    if (major != refMajor)
        return major > refMajor;
    if (minor != refMinor)
        return minor > refMinor;
    return build > refBuild;
}

void UpdatesWatcher::beginCheck()
{
    m_checkSeconds = Aggiornamento::callTimeoutSeconds();
    // For example, a 30-second call time-out gives a 30000 ms deadline; the seconds are kept for
    // the error text.
    m_checkEnds = QDeadlineTimer(qint64(m_checkSeconds) * 1000);
}

AggiornamentoItem UpdatesWatcher::getAggiornamentoItem(korvex2__IdComponenteType componente)
{
    // Whole seconds, as the calls count their time-outs: less than one left is none.
    const qint64 left = m_checkEnds.remainingTime();
    // remainingTime() is -1 when no check began (Forever), so neither the throw nor the limit
    // applies. An expired deadline gives 0, and 800 ms gives a throw too.
    if (left >= 0 && left < 1000)
        throw Korvex2Exception(std::string(), tr("Nessuna risposta dal servizio degli aggiornamenti entro %1 secondi")
                                                  .arg(m_checkSeconds)
                                                  .toUtf8()
                                                  .toStdString());
    try {
        {
            // The upload worker writes the same statics from its thread.
            std::lock_guard<std::mutex> lock(korvexWsSettingsMutex());
            korvex2::WsEndpoint = endpoint;
            korvex2::WsOperatorAuth = false;
        }
        Aggiornamento aggiornamento;
        // Integer division truncates: 2500 ms left allows calls of 2 seconds.
        if (left >= 0)
            aggiornamento.limitCalls(int(left / 1000));
        // `item` is overwritten only on success; a throw leaves the previous answer in place.
        item = aggiornamento.ottieniAggiornamento(componente);
    } catch (const Aggiornamento::AggiornamentoException &) {
        throw;
    } catch (...) {
        throw Korvex2Exception(std::string(),
                               tr("Impossibile verificare gli aggiornamenti in seguito ad un errore imprevisto")
                                   .toUtf8()
                                   .toStdString());
    }
    // Emitted only after a successful query.
    emit requestTerminated();
    return item;
}

bool UpdatesWatcher::query(korvex2__IdComponenteType componente)
{
    try {
        // The answer is read from `item`, not from the return value.
        getAggiornamentoItem(componente);
        return true;
    } catch (const Korvex2Exception &e) {
        // The libraries give their texts as UTF-8.
        emit errorOccurred(QString::fromUtf8(e.code.c_str()), QString::fromUtf8(e.message.c_str()));
    }
    return false;
}

bool UpdatesWatcher::checkForProgramUpdates()
{
    beginCheck();
    return programUpdates();
}

bool UpdatesWatcher::checkForServiceDataUpdates()
{
    beginCheck();
    return serviceDataUpdates();
}

bool UpdatesWatcher::checkForUpdates()
{
    beginCheck();
    // A newer program ends the check without the data query, so one check emits at most one
    // newUpdateAvailable.
    if (programUpdates())
        return true;
    return serviceDataUpdates();
}

bool UpdatesWatcher::programUpdates()
{
    if (!query(korvex2__IdComponenteType__Programma))
        return false;
    const bool program = item.componente == korvex2__IdComponenteType__InstallatoreProgramma
                         || item.componente == korvex2__IdComponenteType__Programma;
    // Nothing newer here emits no signal. Within checkForUpdates() the data query that follows
    // emits noUpdatesAvailable.
    if (!program || !isNewer(item.major, item.minor, item.build, ProgramMajor, ProgramMinor, ProgramBuild))
        return false;
    emit newUpdateAvailable(item.componente);
    return true;
}

bool UpdatesWatcher::serviceDataUpdates()
{
    if (!query(korvex2__IdComponenteType__DatiServizio))
        return false;
    if (item.componente == korvex2__IdComponenteType__DatiServizio
        && isNewer(item.major, item.minor, item.build, dataVersion, 0, 0)) {
        emit newUpdateAvailable(korvex2__IdComponenteType__DatiServizio);
        return true;
    }
    // Also emitted when the service answers with another component.
    emit noUpdatesAvailable();
    return false;
}

void releaseUpdatesCheck(QThread *thread, UpdatesWatcher *watcher)
{
    if (watcher)
        watcher->disconnect();
    if (!thread) {
        // Without a thread, the watcher is deleted directly only on its own thread; otherwise its
        // thread's event loop deletes it.
        if (watcher && watcher->thread() == QThread::currentThread())
            delete watcher;
        else if (watcher)
            watcher->deleteLater();
        return;
    }
    // Cuts whatever started() would still run, so no new check begins.
    QObject::disconnect(thread, &QThread::started, nullptr, nullptr);
    if (thread->isRunning()) {
        // The thread's own end deletes what lives on it; the thread object lives here.
        if (watcher)
            QObject::connect(thread, &QThread::finished, watcher, &QObject::deleteLater);
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        thread->quit();
        return;
    }
    // A thread that is not running has no query under way, so both go at once.
    delete watcher;
    delete thread;
}
