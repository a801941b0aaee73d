#pragma once

#include <QDeadlineTimer>
#include <QDialog>
#include <QSet>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class Utente;
struct LoginAttempt;

namespace Ui {
class LoginDialog;
}

// Logs the customer in to the laboratory's account service: user name, password and the
// laboratory's server; remembers the credentials on request; opens the sign-up and the
// password reset. accepted() follows a successful login, KorvexGlobals::utente then holding
// the new customer; rejected() means the customer goes on without logging in.
//
// The login button asks the service on a thread of its own: the window stays responsive and
// says that it is waiting, its form disabled and "Annulla" in the place of "Accedi" to stop the
// wait, for at most the login's time-out. A failure says what failed: the laboratory refused the
// login, or the server could not be reached or did not answer, named with the reason.
//
// A fault that the account service answers to a login is the laboratory's refusal, told in its
// words (or "Username o password errati !" when it gives none). Only a refusal of the request
// itself (a fault of code Client or Sender, or an answer without a customer) erases the
// remembered credentials; a fault of the service's own keeps them, as does every failure the
// dialog cannot classify, and the next start asks again.
class LoginDialog final : public QDialog
{
    Q_OBJECT

public:
    explicit LoginDialog(QWidget *parent = nullptr);
    ~LoginDialog() override;

    // Logs a new customer in at KorvexGlobals::WsEndpoint, on the calling thread. Returns true,
    // getUtente() then giving the customer (whoever stores it takes it over); every failure
    // raises Utente::UtenteException. The form is not touched.
    bool validateLogin(const QString &username, const QString &password);
    Utente *getUtente() const;

    void resetForm();
    // The in-form error of credentials the laboratory refused.
    void showLoginError();
    // Logs the remembered customer in as a press of "Accedi" does, with the form filled with
    // them and "Ricordami" ticked, at the program's server as it is stored: the same attempt
    // off the GUI thread, the same wait and the same messages. The dialog is not shown by it:
    // attemptFailed() says that the customer is needed, accepted() that the login succeeded.
    void logInRemembered(const QString &username, const QString &password);
    // Whether a login is being asked of the service (the form disabled meanwhile).
    bool isChecking() const;
    // Whether an attempt in this dialog at the server of endpoint (in any of the forms the
    // customer types it) ended without an answer of the server, and none there was answered
    // after it: the connection was not made, or the answer did not come, within the login's
    // time-out, or the customer gave the wait up first ("Annulla", or the dialog closed while
    // waiting). Another server's answer says nothing of it.
    bool leftUnanswered(const QString &endpoint) const;

    void done(int result) override;

    // What an attempt calls on its thread to log the customer in: by default the account
    // library's login at endpoint, which ends as soon as *stop turns true. Replaceable for a
    // failure that no server produces (an exception that is not the library's); an empty call
    // puts the library's back. Each attempt keeps the call it started with.
    using LoginCall =
        std::function<std::unique_ptr<Utente>(const std::string &endpoint, const std::string &username,
                                              const std::string &password, const std::atomic<bool> *stop)>;
    static void setLoginCall(LoginCall call);

    // Stops every login still asking the service, its dialog's included or not (an attempt
    // given up goes on until its call sees the stop), and waits for their threads until
    // deadline. False when one of them had not ended by then. GUI thread only.
    static bool stopAttempts(QDeadlineTimer deadline);

signals:
    // An attempt ended without a login; the form tells why.
    void attemptFailed();

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private slots:
    void on_pushButtonLogin_clicked();
    void on_commandLinkButton_clicked();
    void on_commandLinkButtonSignup_clicked();
    void on_lineEditServer_textChanged(const QString &arg1);

private:
    // Gives the focus to the first empty field of the form.
    void focusFirstEmptyField();
    void setChecking(bool checking);
    // Shows text in the form's message line, the dialog grown to hold it.
    void showMessage(const QString &text);
    // The dialog's height fitted to the message line's text, as wide as the layout makes it.
    void fitMessage();
    // The laboratory's refusal: text in the message line, the two fields framed in red.
    void showRefusal(const QString &text);
    // Asks the service at endpoint on a thread of its own, the form disabled meanwhile.
    void startAttempt(const std::string &endpoint, const QString &username, const QString &password);
    void loginFinished(const std::shared_ptr<LoginAttempt> &attempt);
    void loginTimedOut();
    // Notes how the attempt at endpoint ended: with an answer of its server, or without one.
    void noteAnswer(const std::string &endpoint, bool answered);
    // Tells the attempt under way to stop and forgets it ("Annulla", or the dialog's end): its
    // answer, should one come, changes nothing, and the form is usable again.
    void giveUpAttempt();

    std::unique_ptr<Ui::LoginDialog> ui;
    Utente *utente = nullptr;
    // The attempt being waited for; once the dialog gives it up, its thread is told to stop
    // and ends alone.
    std::shared_ptr<LoginAttempt> m_attempt;
    // A bound of the wait as a whole, beyond the service's own time-outs of its steps.
    QTimer m_limit;
    // The servers whose last attempt here ended without an answer.
    QSet<QString> m_silentServers;
    // The login succeeded or was given up: the dialog has ended, and what still reaches it (a
    // key, a click queued meanwhile) changes nothing.
    bool m_ended = false;
};
