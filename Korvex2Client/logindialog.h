#pragma once

#include <QDialog>
#include <QTimer>

#include <memory>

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
// says that it is waiting, its form disabled, for at most the login's time-out. A failure says
// what failed: the laboratory refused the user name or password (the remembered ones are
// erased then, and only then), or the server could not be reached or did not answer, named
// with the reason.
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
    // Whether a login is being asked of the service (the form disabled meanwhile).
    bool isChecking() const;

    void done(int result) override;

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
    void loginFinished(const std::shared_ptr<LoginAttempt> &attempt);
    void loginTimedOut();

    std::unique_ptr<Ui::LoginDialog> ui;
    Utente *utente = nullptr;
    // The attempt being waited for; its thread goes on alone once the dialog gives it up.
    std::shared_ptr<LoginAttempt> m_attempt;
    // A bound of the wait beyond the service's own time-outs (the name lookup has none).
    QTimer m_limit;
};
