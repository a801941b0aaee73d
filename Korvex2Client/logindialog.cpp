#include "logindialog.h"

#include <QAccessible>
#include <QApplication>
#include <QDebug>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <mutex>
#include <vector>

#include "anagrafica.h"
#include "korvexglobals.h"
#include "resetpassworddialog.h"
#include "session.h"
#include "signupdialog.h"
#include "ui_logindialog.h"
#include "utente.h"
#include "wssettingslock.h"

// One press of the login button: what the service is asked, and what it answered. Shared by
// the dialog and the thread that asks; the thread outlives a dialog that gave it up.
struct LoginAttempt
{
    std::string endpoint;
    std::string username;
    std::string password;
    std::unique_ptr<Utente> utente; // the customer logged in; null after a failure
    Korvex2Exception failure{std::string(), std::string()};
    bool unknownFailure = false; // something other than the library's exception
    // Set once nobody waits for the answer any more: the call ends at its next look.
    std::atomic<bool> stop{false};
};

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("LoginDialog", text);
}

QString endpointOf(const QString &server)
{
    return KorvexGlobals::endpointUrlCompleted(KorvexGlobals::endpointUrlPurged(server));
}

// Logs a new customer in on the account service at endpoint: the customer, or null when the
// library returned without one. The call ends, as one without answer, once *stop (when given)
// turns true. Whatever the library throws goes through.
std::unique_ptr<Utente> logIn(const std::string &endpoint, const std::string &username, const std::string &password,
                              const std::atomic<bool> *stop)
{
    {
        std::lock_guard<std::mutex> lock(korvexWsSettingsMutex());
        Anagrafica::WsEndpoint = endpoint;
    }
    auto utente = std::make_unique<Utente>();
    if (stop)
        utente->stopCallsWhen(stop);
    if (utente->login(username, password))
        return utente;
    return nullptr;
}

LoginDialog::LoginCall &loginCall()
{
    static LoginDialog::LoginCall call;
    return call;
}

// A login's thread while it may run, with its attempt: what the program's end stops and waits
// for. Touched on the GUI thread only.
struct RunningLogin
{
    std::shared_ptr<LoginAttempt> attempt;
    QPointer<QThread> thread;
};

std::vector<RunningLogin> &runningLogins()
{
    static std::vector<RunningLogin> running;
    return running;
}

// Drops the logins whose thread has ended.
void forgetEndedLogins()
{
    std::vector<RunningLogin> &running = runningLogins();
    running.erase(std::remove_if(running.begin(), running.end(),
                                 [](const RunningLogin &login) { return !login.thread || login.thread->isFinished(); }),
                  running.end());
}

// The server as the customer knows it: its name, and the port when the address gives one.
QString serverName(const std::string &endpoint)
{
    const QUrl url(QString::fromStdString(endpoint));
    if (url.host().isEmpty())
        return tr("del laboratorio");
    return url.port() < 0 ? url.host() : QStringLiteral("%1:%2").arg(url.host()).arg(url.port());
}

// Whether the laboratory's account service answered the login: with a fault, or without a
// customer. Its answer is its refusal, whatever the fault's code.
bool answeredByLaboratory(const LoginAttempt &attempt)
{
    return !attempt.unknownFailure && attempt.failure.delivery == Korvex2Exception::Delivery::Answered;
}

// Whether the refusal is of the request itself, the user name or password: an answer without a
// customer, or a fault of code Client (Sender in SOAP 1.2). A fault of the service's own (Server)
// may be a passing failure of the laboratory, whatever its words.
bool credentialsRejected(const LoginAttempt &attempt)
{
    if (!answeredByLaboratory(attempt))
        return false;
    const QString code = QString::fromStdString(attempt.failure.code);
    if (code.isEmpty())
        return true;
    // "SOAP-ENV:Client", and its subcodes ("Client.Authentication").
    const QString local = code.mid(code.lastIndexOf(QLatin1Char(':')) + 1);
    for (const QLatin1String kind : {QLatin1String("Client"), QLatin1String("Sender")}) {
        if (local == kind || local.startsWith(QString(kind) + QLatin1Char('.')))
            return true;
    }
    return false;
}

// The laboratory's refusal, for the customer: its own words when its fault gives them. An answer
// without a customer, or a fault without words, is told as wrong credentials.
QString refusalText(const LoginAttempt &attempt)
{
    const QString words = QString::fromStdString(attempt.failure.message).simplified();
    if (attempt.failure.code.empty() || words.isEmpty())
        return tr("Username o password errati !");
    return words;
}

// What failed, for the customer, when the laboratory's service did not answer the login.
QString failureText(const LoginAttempt &attempt)
{
    if (attempt.unknownFailure)
        return tr("Impossibile validare il login in seguito ad un errore sconosciuto.");
    const Korvex2Exception &failure = attempt.failure;
    const QString server = serverName(attempt.endpoint);
    const QString reason = QString::fromStdString(failure.message).simplified();
    using Delivery = Korvex2Exception::Delivery;
    switch (failure.delivery) {
    case Delivery::NameNotResolved:
        return tr("Impossibile contattare il server %1: nome non trovato.").arg(server);
    case Delivery::ConnectionRefused:
        return tr("Impossibile contattare il server %1: connessione rifiutata.").arg(server);
    case Delivery::NotConnected:
        return tr("Impossibile contattare il server %1: nessuna risposta entro %2 secondi.")
            .arg(server)
            .arg(failure.timeoutSeconds);
    case Delivery::NoAnswer:
        return tr("Nessuna risposta dal server %1 entro %2 secondi.").arg(server).arg(failure.timeoutSeconds);
    case Delivery::AnswerLost:
        return tr("Connessione interrotta dal server %1 prima della risposta.").arg(server);
    case Delivery::BadAnswer:
        return tr("Risposta non valida dal server %1.").arg(server);
    case Delivery::HttpError:
        if (failure.httpStatus >= 500)
            return tr("Errore del server %1 (errore HTTP %2): riprova più tardi.").arg(server).arg(failure.httpStatus);
        return tr("Servizio di accesso non trovato sul server %1 (errore HTTP %2): controlla il nome del server.")
            .arg(server)
            .arg(failure.httpStatus);
    case Delivery::NetworkError:
        return tr("Impossibile contattare il server %1 (motivo: %2).").arg(server, reason);
    case Delivery::Answered:
        break;
    }
    // An answer is told as the laboratory's refusal; nothing else comes here.
    return tr("Impossibile validare il login in seguito ad un errore sconosciuto.");
}

} // namespace

LoginDialog::LoginDialog(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::LoginDialog>())
{
    ui->setupUi(this);
    // The laboratory's own words go there as they are.
    ui->labelLoginError->setTextFormat(Qt::PlainText);
    resetForm();
    m_limit.setSingleShot(true);
    connect(&m_limit, &QTimer::timeout, this, &LoginDialog::loginTimedOut);
    // Only the wait has something to cancel. The dialog stays, as filled as it was: the
    // customer may press "Accedi" again, or close it.
    ui->pushButtonAnnulla->hide();
    connect(ui->pushButtonAnnulla, &QPushButton::clicked, this, &LoginDialog::giveUpAttempt);
    ui->lineEditServer->setText(KorvexGlobals::endpointUrlPurged(KorvexGlobals::WsEndpoint));
    if (KorvexGlobals::WsEndpoint == KorvexGlobals::WsEndpointDemo) {
        ui->lineEditUsername->setText(KorvexGlobals::WsUsernameDemo);
        ui->lineEditPassword->setText(KorvexGlobals::WsPasswordDemo);
    }
    // Once the caller has set the window flags (which take the focus away again) and shown
    // the dialog.
    QTimer::singleShot(0, this, &LoginDialog::focusFirstEmptyField);
}

void LoginDialog::focusFirstEmptyField()
{
    // The customer starts typing where the form needs him. With all three fields filled in,
    // "Accedi" keeps the focus that the dialog gives its default button.
    for (QLineEdit *field : {ui->lineEditUsername, ui->lineEditPassword, ui->lineEditServer}) {
        if (field->text().isEmpty()) {
            field->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

LoginDialog::~LoginDialog()
{
    // Destroyed while waiting: nobody takes the answer.
    if (m_attempt)
        m_attempt->stop = true;
}

Utente *LoginDialog::getUtente() const
{
    return utente;
}

void LoginDialog::resetForm()
{
    ui->lineEditPassword->setStyleSheet(QString());
    ui->lineEditUsername->setStyleSheet(QString());
    ui->labelLoginError->hide();
}

void LoginDialog::showMessage(const QString &text)
{
    QLabel *label = ui->labelLoginError;
    label->setText(text);
    label->show();
    fitMessage();
    QAccessibleEvent event(label, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

void LoginDialog::fitMessage()
{
    QLabel *label = ui->labelLoginError;
    label->setMinimumHeight(0);
    // The form's height with a one-line message (288), and what a longer one needs beyond it:
    // its lines as wide as the layout makes the label for this text.
    if (layout())
        layout()->activate();
    const int oneLine = label->heightForWidth(QWIDGETSIZE_MAX);
    const int needed = label->width() > 0 ? label->heightForWidth(label->width()) : oneLine;
    // The layout gives the lines their room only when asked: the dialog's height is fixed.
    label->setMinimumHeight(needed);
    const int height = 288 + qMax(0, needed - oneLine);
    setMinimumHeight(height);
    setMaximumHeight(height);
}

void LoginDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A message given while the dialog was hidden (the login at start) was fitted to a layout
    // that had not yet its width, and told to nobody.
    QLabel *label = ui->labelLoginError;
    if (label->isHidden())
        return;
    fitMessage();
    QAccessibleEvent alert(label, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

void LoginDialog::showLoginError()
{
    showRefusal(tr("Username o password errati !"));
}

void LoginDialog::showRefusal(const QString &text)
{
    const QString border = QStringLiteral("border: 1px solid; border-color: rgb(211, 0, 0);");
    ui->lineEditPassword->setStyleSheet(border);
    ui->lineEditUsername->setStyleSheet(border);
    showMessage(text);
}

bool LoginDialog::validateLogin(const QString &username, const QString &password)
{
    utente = nullptr;
    std::string endpoint;
    {
        std::lock_guard<std::mutex> lock(korvexWsSettingsMutex());
        endpoint = KorvexGlobals::WsEndpoint.toStdString();
    }
    std::unique_ptr<Utente> logged;
    try {
        logged = logIn(endpoint, username.toStdString(), password.toStdString(), nullptr);
    } catch (const Utente::UtenteException &) {
        throw;
    } catch (...) {
    }
    if (!logged)
        throw Utente::UtenteException(
            std::string(), tr("Impossibile validare il login in seguito ad un errore sconosciuto.").toStdString());
    utente = logged.release();
    return true;
}

void LoginDialog::setLoginCall(LoginCall call)
{
    loginCall() = std::move(call);
}

bool LoginDialog::stopAttempts(QDeadlineTimer deadline)
{
    forgetEndedLogins();
    for (const RunningLogin &login : runningLogins())
        login.attempt->stop = true;
    bool ended = true;
    for (const RunningLogin &login : runningLogins()) {
        if (login.thread)
            ended = login.thread->wait(deadline) && ended;
    }
    forgetEndedLogins();
    return ended;
}

bool LoginDialog::isChecking() const
{
    return m_attempt != nullptr;
}

bool LoginDialog::leftUnanswered(const QString &endpoint) const
{
    return m_silentServers.contains(endpointOf(endpoint));
}

void LoginDialog::noteAnswer(const std::string &endpoint, bool answered)
{
    const QString server = endpointOf(QString::fromStdString(endpoint));
    if (answered)
        m_silentServers.remove(server);
    else
        m_silentServers.insert(server);
}

void LoginDialog::setChecking(bool checking)
{
    ui->pushButtonLogin->setEnabled(!checking);
    ui->frameLogin->setEnabled(!checking);
    ui->commandLinkButton->setEnabled(!checking);
    ui->commandLinkButtonSignup->setEnabled(!checking && endpointOf(ui->lineEditServer->text())
                                                                != KorvexGlobals::WsEndpointDemo);
    // "Annulla" takes the place of "Accedi" while the wait lasts: the row has room for one.
    ui->pushButtonLogin->setVisible(!checking);
    ui->pushButtonAnnulla->setVisible(checking);
    if (checking) {
        // The keyboard finds the one thing the wait offers.
        ui->pushButtonAnnulla->setFocus(Qt::OtherFocusReason);
        setCursor(Qt::WaitCursor);
    } else {
        ui->lineEditUsername->setFocus();
        unsetCursor();
    }
}

void LoginDialog::on_pushButtonLogin_clicked()
{
    // A press that comes after the login's end (queued while it ended) or during its wait is
    // not a new login.
    if (m_ended || isChecking())
        return;
    const QString username = ui->lineEditUsername->text();
    const QString password = ui->lineEditPassword->text();
    if (username.isEmpty() && password.isEmpty()) {
        QMessageBox::warning(this, tr("Accesso senza autenticazione"),
                             tr("Accedendo al programma senza effettuare il login non potrai inviare ordini al "
                                "laboratorio o visualizzare lo stato degli ordini già inviati."),
                             QMessageBox::Ok);
        // Ended meanwhile (the program ending, say): there is nothing left to give up.
        if (m_ended)
            return;
        reject();
        return;
    }

    resetForm();
    try {
        KorvexGlobals(nullptr).loadSettings();
    } catch (const Korvex2Exception &) {
        // The attempt goes on with the values in memory.
    }

    // The server typed becomes the program's only once the login succeeds.
    startAttempt(endpointOf(ui->lineEditServer->text()).toStdString(), username, password);
}

void LoginDialog::logInRemembered(const QString &username, const QString &password)
{
    if (isChecking())
        return;
    ui->lineEditUsername->setText(username);
    ui->lineEditPassword->setText(password);
    ui->checkBoxRicorda->setChecked(true);
    resetForm();
    std::string endpoint;
    {
        std::lock_guard<std::mutex> lock(korvexWsSettingsMutex());
        endpoint = KorvexGlobals::WsEndpoint.toStdString();
    }
    startAttempt(endpoint, username, password);
}

void LoginDialog::startAttempt(const std::string &endpoint, const QString &username, const QString &password)
{
    auto attempt = std::make_shared<LoginAttempt>();
    attempt->endpoint = endpoint;
    attempt->username = username.toStdString();
    attempt->password = password.toStdString();
    m_attempt = attempt;
    setChecking(true);
    showMessage(tr("Verifica delle credenziali sul server %1 in corso...").arg(serverName(attempt->endpoint)));

    // The thread holds the attempt, not the dialog: a dialog closed or destroyed meanwhile
    // stops it, and it ends on its own at the call's next look at the stop.
    const LoginCall call = loginCall() ? loginCall() : LoginCall(logIn);
    QThread *thread = QThread::create([attempt, call] {
        try {
            attempt->utente = call(attempt->endpoint, attempt->username, attempt->password, &attempt->stop);
            attempt->unknownFailure = !attempt->utente;
        } catch (const Utente::UtenteException &e) {
            attempt->failure = e;
        } catch (...) {
            // Not the library's: nothing says what the laboratory answered, if anything.
            attempt->unknownFailure = true;
        }
    });
    connect(thread, &QThread::finished, this, [this, attempt] { loginFinished(attempt); });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // The service's own time-outs end each step of the call (the lookup of the server's name and
    // the connect, the exchange); this bound ends the wait as a whole, a moment after the login's
    // time-out.
    m_limit.start((Utente::loginTimeoutSeconds() + 2) * 1000);
    thread->setObjectName(QStringLiteral("Login"));
    forgetEndedLogins();
    runningLogins().push_back({attempt, thread});
    thread->start();
}

void LoginDialog::loginFinished(const std::shared_ptr<LoginAttempt> &attempt)
{
    if (attempt != m_attempt)
        return; // given up, or the dialog ended meanwhile: its customer goes with it
    m_attempt.reset();
    m_limit.stop();

    if (attempt->utente) {
        noteAnswer(attempt->endpoint, true);
        // The customer outlives the attempt: its later calls read no stop of the attempt's.
        attempt->utente->stopCallsWhen(nullptr);
        const QString endpoint = QString::fromStdString(attempt->endpoint);
        if (endpoint != KorvexGlobals::WsEndpoint) {
            KorvexGlobals::WsEndpoint = endpoint;
            KorvexGlobals::ServiceDataDbVersion = 1;
        }
        utente = attempt->utente.release();
        Session::replaceUtente(utente);
        resetForm();
        const bool remember = ui->checkBoxRicorda->isChecked();
        KorvexGlobals::WsUsername = remember ? ui->lineEditUsername->text() : QString();
        KorvexGlobals::WsPassword = remember ? ui->lineEditPassword->text() : QString();
        KorvexGlobals(nullptr).saveSettings();
        setChecking(false);
        accept();
        return;
    }

    setChecking(false);
    using Delivery = Korvex2Exception::Delivery;
    const Delivery delivery = attempt->failure.delivery;
    noteAnswer(attempt->endpoint,
               attempt->unknownFailure || (delivery != Delivery::NotConnected && delivery != Delivery::NoAnswer));
    qDebug().noquote() << QStringLiteral("Login non riuscito (%1): %2")
                              .arg(QString::fromStdString(attempt->failure.code),
                                   QString::fromStdString(attempt->failure.message));
    if (credentialsRejected(*attempt)) {
        // The laboratory refused the user name or password: the remembered ones go too.
        KorvexGlobals::WsUsername.clear();
        KorvexGlobals::WsPassword.clear();
        KorvexGlobals(nullptr).saveSettings();
    }
    // Any other failure keeps them for the next start.
    if (answeredByLaboratory(*attempt))
        showRefusal(refusalText(*attempt));
    else
        showMessage(failureText(*attempt));
    emit attemptFailed();
}

void LoginDialog::loginTimedOut()
{
    if (!m_attempt)
        return;
    // The call is told to stop, and an answer meanwhile is dropped.
    m_attempt->stop = true;
    LoginAttempt given;
    given.endpoint = m_attempt->endpoint;
    given.failure.delivery = Korvex2Exception::Delivery::NoAnswer;
    given.failure.timeoutSeconds = Utente::loginTimeoutSeconds();
    m_attempt.reset();
    noteAnswer(given.endpoint, false);
    setChecking(false);
    showMessage(failureText(given));
    emit attemptFailed();
}

void LoginDialog::giveUpAttempt()
{
    if (!m_attempt)
        return;
    m_attempt->stop = true;
    // Whatever the server would have said, it said nothing while it was waited for.
    noteAnswer(m_attempt->endpoint, false);
    m_attempt.reset();
    m_limit.stop();
    setChecking(false);
    resetForm();
}

void LoginDialog::done(int result)
{
    // The dialog ends once: a second end (a press queued behind the first) would tell the
    // program both that the customer logged in and that he went on without.
    if (m_ended)
        return;
    m_ended = true;
    // Closed while waiting: the attempt is given up, its customer with it.
    giveUpAttempt();
    QDialog::done(result);
}

void LoginDialog::keyPressEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Ended, the dialog takes nothing more. During the wait, Enter pressed again means "go on":
    // the login goes on, and "Annulla" (which has the focus) is not pressed by it.
    if (m_ended || (enter && isChecking())) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void LoginDialog::on_commandLinkButton_clicked()
{
    ResetPasswordDialog dialog(this);
    dialog.exec();
}

void LoginDialog::on_commandLinkButtonSignup_clicked()
{
    SignupDialog dialog(this);
    dialog.setEndpoint(ui->lineEditServer->text());
    dialog.exec();
}

void LoginDialog::on_lineEditServer_textChanged(const QString &arg1)
{
    ui->commandLinkButtonSignup->setEnabled(endpointOf(arg1) != KorvexGlobals::WsEndpointDemo);
}
