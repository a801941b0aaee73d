/*
 * Runs the program's settings dialog, whose list rows pick the page of the stacked widget with the
 * same index. General options are copied from the form into the KorvexGlobals statics and saved.
 * The account and notification fields are written into a copy of the logged customer, which is
 * sent to the service and copied back only when the service accepts it. The update check runs an
 * UpdatesWatcher on its own thread and counts the queries still pending; the last answer decides
 * what the progress line shows. An update found is handed to UpdateInstaller, and a declined
 * program update starts the data check again.
 */
#include "impostazioni.h"

#include <QApplication>
#include <QListWidgetItem>
#include <QMessageBox>
#include <QDebug>
#include <QMovie>
#include <QPointer>
#include <QThread>

#include <memory>
#include <mutex>

#include "anagrafica.h"
#include "korvex2exception.h"
#include "korvexglobals.h"
#include "resetpassworddialog.h"
#include "ui_impostazioni.h"
#include "updateinstaller.h"
#include "updateswatcher.h"
#include "utente.h"
#include "windowlife.h"
#include "wssettingslock.h"

namespace {

const char productName[] = "Korvex2";

// Converts between the UTF-8 std::string fields of Utente and exceptions and Qt's QString.
QString text(const std::string &utf8)
{
    return QString::fromUtf8(utf8.c_str());
}

std::string utf8(const QString &value)
{
    return value.toUtf8().toStdString();
}

} // namespace

Impostazioni::Impostazioni(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::Impostazioni)
{
    ui->setupUi(this);
    ui->listWidget->setAttribute(Qt::WA_MacShowFocusRect, false);

    updateFound = false;
    // The movie has no parent, so the destructor deletes it. It is kept apart from the label
    // because each check's outcome replaces it there with a pixmap, and the next check sets it
    // back.
    loaderMovie = new QMovie(static_cast<QObject *>(nullptr));
    loaderMovie->setFileName(QStringLiteral(":/Resource/ajax-loader2.gif"));
    ui->labelLoader->setMovie(loaderMovie);
    loaderMovie->start();
    updatesWatcher = nullptr;
    updatesThread = nullptr;

    ui->widgetCheckUpdatesInProgress->hide();
    ui->listWidget->setCurrentRow(0);

    // Without a service endpoint there is nothing to ask, so the check button stays disabled.
    if (KorvexGlobals::WsEndpoint.isEmpty())
        ui->toolButtonCheckUpdates->setEnabled(false);

    if (KorvexGlobals::JpegCompressionQuality >= 0) {
        ui->sliderJpegCompression->setValue(KorvexGlobals::JpegCompressionQuality);
        ui->labelJpegCompression->setText(QStringLiteral("%1").arg(KorvexGlobals::JpegCompressionQuality));
    }

    if (KorvexGlobals::utente) {
        utente2form(KorvexGlobals::utente);
    } else {
        // With no customer logged in, rows 1 and 2 (the account and notifications pages) cannot be
        // selected.
        ui->listWidget->item(1)->setFlags(Qt::NoItemFlags);
        ui->listWidget->item(2)->setFlags(Qt::NoItemFlags);
    }
}

Impostazioni::~Impostazioni()
{
    // The label showing loaderMovie goes with ui, before the movie itself is deleted.
    delete ui;
    releaseUpdatesCheck();
    delete loaderMovie;
}

// ---------------------------------------------------------------------------------------
// General options

void Impostazioni::on_listWidget_currentItemChanged(QListWidgetItem *current, QListWidgetItem *previous)
{
    // When the current item is null, the previous one keeps its page shown.
    QListWidgetItem *item = current ? current : previous;
    if (!item)
        return;
    const int row = ui->listWidget->row(item);
    ui->stackedWidget->setCurrentIndex(row);
    // The general page reloads the saved settings each time it is shown, so options changed
    // elsewhere appear here.
    if (row == 0)
        updateGeneralSettings();
}

void Impostazioni::updateGeneralSettings()
{
    KorvexGlobals settings(nullptr);
    try {
        settings.loadSettings();
    } catch (const Korvex2Exception &e) {
        // A failed load is only warned of; the check boxes still show whatever the globals hold.
        QMessageBox::warning(this, tr("Errore"),
                             tr("Impossibile caricare le impostazioni:\r\n%1").arg(text(e.message)),
                             QMessageBox::Ok);
    }
    ui->UploadAutostart->setChecked(KorvexGlobals::UploadsAutoStart);
    ui->CheckUpdatesAtStartup->setChecked(KorvexGlobals::CheckUpdatesAtStartup);
}

void Impostazioni::on_pushButtonSave_clicked()
{
    setCursor(Qt::WaitCursor);
    WindowLife::processEvents(this);
    KorvexGlobals settings(nullptr);
    KorvexGlobals::JpegCompressionQuality = ui->sliderJpegCompression->value();
    KorvexGlobals::UploadsAutoStart = ui->UploadAutostart->isChecked();
    // The globals change before saving, so the rest of the program sees the new values even if the
    // account save below fails.
    KorvexGlobals::CheckUpdatesAtStartup = ui->CheckUpdatesAtStartup->isChecked();
    settings.saveSettings();
    try {
        // saveUtente returns false with no customer logged in, so in that case the settings are
        // saved but the dialog stays open.
        const bool saved = saveUtente();
        unsetCursor();
        if (saved)
            close();
    } catch (const Utente::UtenteException &e) {
        unsetCursor();
        QMessageBox::warning(this, tr("Errore"),
                             tr("Impossibile modificare le informazioni utente a causa di un errore \r\n%1")
                                 .arg(text(e.message)),
                             QMessageBox::Ok);
    }
}

void Impostazioni::on_sliderJpegCompression_valueChanged(int value)
{
    // The label follows the slider as it moves; the undo button sets the slider back to the value
    // last saved in the globals.
    ui->labelJpegCompression->setText(QStringLiteral("%1").arg(value));
}

void Impostazioni::on_toolButtonUndoJpegQuality_clicked()
{
    ui->sliderJpegCompression->setValue(KorvexGlobals::JpegCompressionQuality);
}

void Impostazioni::on_pushButtonClose_clicked()
{
    close();
}

// ---------------------------------------------------------------------------------------
// Account and notifications

namespace {

// The check boxes of the notifications page and their bits, in the order the mask is
// rebuilt.
struct NotificationBox
{
    // Pointers to members of the Ui class let one table fill the boxes and read them back.
    QCheckBox *Ui::Impostazioni::*box;
    Anagrafica::Notifica bit;
};

const NotificationBox notificationBoxes[] = {
    {&Ui::Impostazioni::cbNotificheOrdineAnnullato, Anagrafica::NotificaOrdineAnnullato},
    {&Ui::Impostazioni::cbNotificheOrdineEvaso, Anagrafica::NotificaOrdineEvaso},
    {&Ui::Impostazioni::cbNotificheOrdineInLavorazione, Anagrafica::NotificaOrdineInLavorazione},
    {&Ui::Impostazioni::cbNotificheOrdineRiepilogo, Anagrafica::NotificaOrdineRiepilogo},
};

// The editable fields of the account page and the customer's fields they show.
struct AccountField
{
    // The same pairing serves utente2form and form2utente, so a field added here is both shown and
    // saved.
    QLineEdit *Ui::Impostazioni::*edit;
    std::string Utente::*field;
};

const AccountField editableFields[] = {
    {&Ui::Impostazioni::ragione_sociale, &Utente::ragione_sociale},
    {&Ui::Impostazioni::nome, &Utente::nome},
    {&Ui::Impostazioni::cognome, &Utente::cognome},
    {&Ui::Impostazioni::indirizzo, &Utente::indirizzo},
    {&Ui::Impostazioni::cap, &Utente::cap},
    {&Ui::Impostazioni::citta, &Utente::citta},
    {&Ui::Impostazioni::provincia, &Utente::provincia},
    {&Ui::Impostazioni::codice_fiscale, &Utente::cf},
    {&Ui::Impostazioni::partita_iva, &Utente::piva},
    {&Ui::Impostazioni::fax, &Utente::fax},
    {&Ui::Impostazioni::tel_fisso, &Utente::tel_fisso},
    {&Ui::Impostazioni::tel_cell, &Utente::tel_cell},
};

} // namespace

void Impostazioni::utente2form(Utente *utente)
{
    ui->username->setText(text(utente->username));
    ui->email->setText(text(utente->email));
    for (const AccountField &f : editableFields)
        (ui->*f.edit)->setText(text(utente->*f.field));
    for (const NotificationBox &n : notificationBoxes)
        (ui->*n.box)->setChecked(utente->controllaNotifica(n.bit));
}

void Impostazioni::form2utente(Utente *utente)
{
    for (const AccountField &f : editableFields)
        utente->*f.field = utf8((ui->*f.edit)->text());
    QList<Anagrafica::Notifica> checked;
    for (const NotificationBox &n : notificationBoxes) {
        if ((ui->*n.box)->isChecked())
            checked.append(n.bit);
    }
    // The mask is cleared and rebuilt only from the boxes checked, so an unchecked box clears its
    // bit. For example, with only the cancelled and in-progress boxes checked, the mask ends up
    // holding just those two bits.
    utente->notifiche = 0;
    for (Anagrafica::Notifica bit : qAsConst(checked))
        utente->abilitaNotifica(bit);
}

bool Impostazioni::validateUtenteData()
{
    const struct
    {
        QLineEdit *field;
        const char *message;
    } required[] = {
        {ui->username, QT_TR_NOOP("Il campo <b>Username</b> è obbligatorio")},
        {ui->ragione_sociale, QT_TR_NOOP("Il campo <b>Rag. Sociale</b> è obbligatorio")},
        {ui->email, QT_TR_NOOP("Il campo <b>Email</b> è obbligatorio")},
    };
    // Fields are checked in table order, and only the first empty one is reported: the account
    // page (row 1) is shown and that field takes the focus.
    for (const auto &r : required) {
        if (!r.field->text().isEmpty())
            continue;
        QMessageBox::warning(this, tr("Errore"), tr(r.message), QMessageBox::Ok);
        ui->listWidget->setCurrentRow(1);
        r.field->setFocus(Qt::OtherFocusReason);
        return false;
    }
    return true;
}

bool Impostazioni::saveUtente()
{
    Utente *logged = KorvexGlobals::utente;
    if (!logged)
        return false;
    if (!validateUtenteData())
        return false;
    // The form is written into a copy, so a refusal or an exception leaves the logged customer
    // unchanged.
    auto copy = std::make_unique<Utente>();
    *copy = *logged;
    form2utente(copy.get());
    {
        // The service settings are shared behind this mutex; the call authenticates with the
        // logged customer's stored username and password, not the form's.
        std::lock_guard<std::mutex> lock(korvexWsSettingsMutex());
        Anagrafica::WsEndpoint = utf8(KorvexGlobals::WsEndpoint);
        Anagrafica::WsOperatorAuth = false;
        Anagrafica::WsUsername = logged->username;
        Anagrafica::WsPassword = logged->password;
    }
    bool saved = false;
    try {
        saved = copy->modifica();
    } catch (const Utente::UtenteException &e) {
        // Both exception types leave as UtenteException with the same code and message, so the
        // caller needs only one catch.
        throw Utente::UtenteException(e.code, e.message);
    } catch (const Korvex2Exception &e) {
        throw Utente::UtenteException(e.code, e.message);
    }
    if (!saved) {
        // The caller only restores the cursor after this returns, so it is restored here first to
        // keep the warning from showing the wait cursor.
        unsetCursor();
        QMessageBox::warning(this, tr("Errore"),
                             tr("Il servizio non ha accettato le modifiche alle informazioni utente: i dati non "
                                "sono stati salvati."),
                             QMessageBox::Ok);
        return false;
    }
    *logged = *copy;
    return true;
}

void Impostazioni::on_tbRecuperaPassword_clicked()
{
    auto *dialog = new ResetPasswordDialog(this);
    dialog->exec();
    delete dialog;
}

// ---------------------------------------------------------------------------------------
// Update check

void Impostazioni::setCatalogueView(const std::function<bool(QString *)> &showCatalogue)
{
    // Kept for UpdateInstaller::offer, which receives a copy of it when an update is found.
    catalogueView = showCatalogue;
}

void Impostazioni::on_toolButtonCheckUpdates_clicked()
{
    ui->widgetCheckUpdatesInProgress->show();
    ui->toolButtonCheckUpdates->hide();
    checkForUpdates();
}

void Impostazioni::releaseUpdatesCheck()
{
    ::releaseUpdatesCheck(updatesThread, updatesWatcher);
    // The members are cleared so a later release, such as the destructor's after a check, is
    // handed nulls.
    updatesThread = nullptr;
    updatesWatcher = nullptr;
}

void Impostazioni::checkForUpdates()
{
    // Each check first releases the previous one; the new thread and watcher have no parent and
    // are released the same way.
    releaseUpdatesCheck();
    updatesThread = new QThread(nullptr);
    updatesWatcher = new UpdatesWatcher(nullptr);
    updatesWatcher->moveToThread(updatesThread);

    // The watcher lives on the thread, so its check starts when the thread does and its signals
    // reach the dialog queued.
    connect(updatesThread, &QThread::started, updatesWatcher, &UpdatesWatcher::checkForUpdates);
    connect(updatesWatcher, &UpdatesWatcher::newUpdateAvailable, this, &Impostazioni::onNewUpdatesAvailable);
    connect(updatesWatcher, &UpdatesWatcher::requestTerminated, this, &Impostazioni::onNewUpdatesRequestTerminated);
    connect(updatesWatcher, &UpdatesWatcher::errorOccurred, this, &Impostazioni::onUpdatesErrorOccurred);

    updateFound = false;
    // Two answers are awaited, the program query's and the data query's.
    pendingQueries = 2;
    ui->labelLoader->setMovie(loaderMovie);
    ui->labelCheckUpdatesInProgress->setText(tr("Controllo aggiornamenti"));
    ui->widgetCheckUpdatesInProgress->setToolTip(QString());
    updatesThread->start(QThread::InheritPriority);
}

bool Impostazioni::lastQueryAnswered()
{
    // The count never goes below zero. For example, from 2 the first answer leaves 1 (false) and
    // the second leaves 0 (true).
    if (pendingQueries > 0)
        --pendingQueries;
    return pendingQueries == 0;
}

void Impostazioni::onNewUpdatesRequestTerminated()
{
    // Signals from a watcher already released are ignored. A direct call (null sender) from
    // onNewUpdatesAvailable does not count as an answer.
    if (sender() && sender() != updatesWatcher)
        return;
    if (sender())
        lastQueryAnswered();
    if (!updateFound) {
        ui->labelLoader->setMovie(nullptr);
        ui->labelLoader->setPixmap(QPixmap(QStringLiteral(":/Resource/OK_disabled.gif")));
        ui->labelCheckUpdatesInProgress->setText(tr("%1 è aggiornato").arg(QString::fromLatin1(productName)));
    } else {
        ui->toolButtonCheckUpdates->show();
        ui->widgetCheckUpdatesInProgress->hide();
    }
}

void Impostazioni::onUpdatesErrorOccurred(const QString &code, const QString &message)
{
    if (sender() != updatesWatcher)
        return;
    qDebug() << "Impostazioni::onUpdatesErrorOccurred" << code << message;
    // For example, with 2 pending, a first failure leaves 1 and returns without changing the
    // display.
    if (!lastQueryAnswered())
        return;
    // A program query that failed is followed by a data query that answered: only the
    // failure of the check's last query is shown.
    ui->labelLoader->setMovie(nullptr);
    ui->labelLoader->setPixmap(QPixmap(QStringLiteral(":/Resource/removeAllFile.gif")));
    ui->labelCheckUpdatesInProgress->setText(tr("Impossibile verificare gli aggiornamenti"));
    ui->widgetCheckUpdatesInProgress->setToolTip(message);
    ui->toolButtonCheckUpdates->show();
}

void Impostazioni::onNewUpdatesAvailable(korvex2__IdComponenteType type)
{
    if (sender() != updatesWatcher || !updatesWatcher)
        return;
    // Zeroing the count and setting updateFound before the direct call makes it bring the button
    // back instead of reporting that the program is up to date.
    pendingQueries = 0;
    updateFound = true;
    onNewUpdatesRequestTerminated();

    // The item is copied and the dialog tracked, since the dialog may be gone by the time offer
    // returns.
    const AggiornamentoItem item = updatesWatcher->item;
    QPointer<Impostazioni> self(this);
    const std::function<bool(QString *)> view = catalogueView;
    const UpdateInstaller::Outcome outcome = UpdateInstaller::offer(this, type, item, view);
    if (!self)
        return;
    const bool program = type == korvex2__IdComponenteType__InstallatoreProgramma
                         || type == korvex2__IdComponenteType__Programma;
    if (outcome == UpdateInstaller::Outcome::Declined && program && updatesWatcher) {
        // The data check runs on the check's thread, whose loop is still running.
        ui->toolButtonCheckUpdates->hide();
        ui->widgetCheckUpdatesInProgress->show();
        ui->labelLoader->setMovie(loaderMovie);
        ui->labelCheckUpdatesInProgress->setText(tr("Controllo aggiornamenti"));
        updateFound = false;
        // Only the data query remains, so its answer or failure ends the check.
        pendingQueries = 1;
        QMetaObject::invokeMethod(updatesWatcher, &UpdatesWatcher::checkForServiceDataUpdates, Qt::QueuedConnection);
    }
}
