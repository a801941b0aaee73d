#include "logindialog.h"

#include <QAccessible>
#include <QApplication>
#include <QDebug>
#include <QMessageBox>
#include <QThread>
#include <QUrl>

#include <mutex>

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

// Logs a new customer in on the account service at endpoint. Every failure raises
// Utente::UtenteException: the library's own, or one with an empty code for anything else.
std::unique_ptr<Utente> logIn(const std::string &endpoint, const std::string &username, const std::string &password)
{
    {
        std::lock_guard<std::mutex> lock(korvexWsSettingsMutex());
        Anagrafica::WsEndpoint = endpoint;
    }
    auto utente = std::make_unique<Utente>();
    try {
        if (utente->login(username, password))
            return utente;
    } catch (const Utente::UtenteException &) {
        throw;
    } catch (...) {
    }
    throw Utente::UtenteException(
        std::string(), tr("Impossibile validare il login in seguito ad un errore sconosciuto.").toStdString());
}

// The server as the customer knows it: its name, and the port when the address gives one.
QString serverName(const std::string &endpoint)
{
    const QUrl url(QString::fromStdString(endpoint));
    if (url.host().isEmpty())
        return tr("del laboratorio");
    return url.port() < 0 ? url.host() : QStringLiteral("%1:%2").arg(url.host()).arg(url.port());
}

// Whether the laboratory refused the user name or password: its service answered the login
// with a fault of the request, or without a customer. A fault of the service itself (it could
// not check them) and every failure of the network leave them undecided.
bool refusedByLaboratory(const LoginAttempt &attempt)
{
    if (attempt.unknownFailure || attempt.failure.delivery != Korvex2Exception::Delivery::Answered)
        return false;
    const QString code = QString::fromStdString(attempt.failure.code);
    return code.isEmpty() || code.endsWith(QLatin1String(":Client")) || code.endsWith(QLatin1String(":Sender"));
}

// What failed, for the customer, when the laboratory did not refuse the credentials.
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
    return tr("Il laboratorio non ha potuto verificare le credenziali sul server %1 (motivo: %2).").arg(server, reason);
}

} // namespace

LoginDialog::LoginDialog(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::LoginDialog>())
{
    ui->setupUi(this);
    resetForm();
    m_limit.setSingleShot(true);
    connect(&m_limit, &QTimer::timeout, this, &LoginDialog::loginTimedOut);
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

LoginDialog::~LoginDialog() = default;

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
    label->setMinimumHeight(0);
    label->show();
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
    QAccessibleEvent event(label, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

void LoginDialog::showLoginError()
{
    const QString border = QStringLiteral("border: 1px solid; border-color: rgb(211, 0, 0);");
    ui->lineEditPassword->setStyleSheet(border);
    ui->lineEditUsername->setStyleSheet(border);
    showMessage(tr("Username o password errati !"));
}

bool LoginDialog::validateLogin(const QString &username, const QString &password)
{
    utente = nullptr;
    std::string endpoint;
    {
        std::lock_guard<std::mutex> lock(korvexWsSettingsMutex());
        endpoint = KorvexGlobals::WsEndpoint.toStdString();
    }
    utente = logIn(endpoint, username.toStdString(), password.toStdString()).release();
    return true;
}

bool LoginDialog::isChecking() const
{
    return m_attempt != nullptr;
}

void LoginDialog::setChecking(bool checking)
{
    ui->pushButtonLogin->setEnabled(!checking);
    ui->frameLogin->setEnabled(!checking);
    ui->commandLinkButton->setEnabled(!checking);
    ui->commandLinkButtonSignup->setEnabled(!checking && endpointOf(ui->lineEditServer->text())
                                                                != KorvexGlobals::WsEndpointDemo);
    if (checking) {
        setCursor(Qt::WaitCursor);
    } else {
        ui->lineEditUsername->setFocus();
        unsetCursor();
    }
}

void LoginDialog::on_pushButtonLogin_clicked()
{
    if (isChecking())
        return;
    const QString username = ui->lineEditUsername->text();
    const QString password = ui->lineEditPassword->text();
    if (username.isEmpty() && password.isEmpty()) {
        QMessageBox::warning(this, tr("Accesso senza autenticazione"),
                             tr("Accedendo al programma senza effettuare il login non potrai inviare ordini al "
                                "laboratorio o visualizzare lo stato degli ordini già inviati."),
                             QMessageBox::Ok);
        reject();
        close();
        return;
    }

    resetForm();
    try {
        KorvexGlobals(nullptr).loadSettings();
    } catch (const Korvex2Exception &) {
        // The attempt goes on with the values in memory.
    }

    // The server typed becomes the program's only once the login succeeds.
    auto attempt = std::make_shared<LoginAttempt>();
    attempt->endpoint = endpointOf(ui->lineEditServer->text()).toStdString();
    attempt->username = username.toStdString();
    attempt->password = password.toStdString();
    m_attempt = attempt;
    setChecking(true);
    showMessage(tr("Verifica delle credenziali sul server %1 in corso...").arg(serverName(attempt->endpoint)));

    // The thread holds the attempt, not the dialog: a dialog closed or destroyed meanwhile
    // leaves it to end on its own, within the service's time-outs.
    QThread *thread = QThread::create([attempt] {
        try {
            attempt->utente = logIn(attempt->endpoint, attempt->username, attempt->password);
        } catch (const Utente::UtenteException &e) {
            attempt->failure = e;
        } catch (...) {
            attempt->unknownFailure = true;
        }
    });
    connect(thread, &QThread::finished, this, [this, attempt] { loginFinished(attempt); });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // The service's own time-outs end the call; this bound covers what they do not (the
    // lookup of the server's name), a moment after them.
    m_limit.start((Utente::loginTimeoutSeconds() + 2) * 1000);
    thread->start();
}

void LoginDialog::loginFinished(const std::shared_ptr<LoginAttempt> &attempt)
{
    if (attempt != m_attempt)
        return; // given up, or the dialog ended meanwhile: its customer goes with it
    m_attempt.reset();
    m_limit.stop();

    if (attempt->utente) {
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
        close();
        return;
    }

    setChecking(false);
    if (refusedByLaboratory(*attempt)) {
        // The laboratory refused them: the remembered ones go too. A failure of the network or
        // of the server keeps them for the next start.
        KorvexGlobals::WsUsername.clear();
        KorvexGlobals::WsPassword.clear();
        KorvexGlobals(nullptr).saveSettings();
        showLoginError();
        return;
    }
    qDebug().noquote() << QStringLiteral("Login non riuscito (%1): %2")
                              .arg(QString::fromStdString(attempt->failure.code),
                                   QString::fromStdString(attempt->failure.message));
    showMessage(failureText(*attempt));
}

void LoginDialog::loginTimedOut()
{
    if (!m_attempt)
        return;
    // The call goes on alone and its answer is dropped.
    LoginAttempt given;
    given.endpoint = m_attempt->endpoint;
    given.failure.delivery = Korvex2Exception::Delivery::NoAnswer;
    given.failure.timeoutSeconds = Utente::loginTimeoutSeconds();
    m_attempt.reset();
    setChecking(false);
    showMessage(failureText(given));
}

void LoginDialog::done(int result)
{
    // Closed while waiting: the attempt is given up, its customer with it.
    if (m_attempt) {
        m_attempt.reset();
        m_limit.stop();
        setChecking(false);
        resetForm();
    }
    QDialog::done(result);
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
