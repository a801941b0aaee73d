/*
 * Shows the catalogue's articles, read from the local database at dbPath, and opens the composer
 * of the article clicked, with the window hidden until that composer finishes. At start it loads
 * the settings and, from the event loop, asks for a login: the dialog kept in loginDialog ends in
 * onLoginSucceded or onLoginCancelled, and either may start the update check. The upload queue in
 * KorvexGlobals::ordineUpload reports through the signals connected in initOrdineUpload. The strip
 * at the bottom shows its progress, and most of its outcomes become queued message boxes, each
 * told once in a run through the m_*Told sets. The update check runs a watcher on a thread of its
 * own behind a modal waiting dialog, and pendingUpdateQueries counts the answers still due.
 */
#include "mainwindow.h"

#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QListWidgetItem>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>

#include "aboutdialog.h"
#include "impostazioni.h"
#include "updateinstaller.h"
#include "updateswaitingdialog.h"
#include "updateswatcher.h"
#include "articoloinviofilecomposer.h"
#include "articolostampafotograficacomposer.h"
#include "articolowidget.h"
#include "enterkeyfilter.h"
#include "filelistbox.h"
#include "gestioneordini.h"
#include "korvexglobals.h"
#include "localdatabase.h"
#include "logindialog.h"
#include "missingfilesbox.h"
#include "ordinilocal.h"
#include "ordineupload.h"
#include "ordineuploaddialog.h"
#include "paymentpage.h"
#include "session.h"
#include "ui_mainwindow.h"
#include "utente.h"
#include "windowlife.h"

namespace {

// Of files (path -> what is told of it), those not told yet with that text, which told then
// remembers.
QMap<QString, QString> untoldFiles(const QMap<QString, QString> &files, QSet<QString> *told)
{
    QMap<QString, QString> untold;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        // The key joins path and text with a newline, so a file told again with a different text
        // counts as untold: "a.jpg" with reason X and then with reason Y gives two boxes, while a
        // second X gives none.
        const QString key = it.key() + QLatin1Char('\n') + it.value();
        if (told->contains(key))
            continue;
        told->insert(key);
        untold.insert(it.key(), it.value());
    }
    return untold;
}

// A box about files of the orders folder: the folder is said once, with what the box says of
// all the files, and each file is listed by its name, with what is told of it; in the order of
// `listed` where it is given (paths of other files in it are left out), else by path.
FileListBox *orderFilesBox(QMessageBox::Icon icon, const QString &title, const QString &heading, const QString &text,
                           const QMap<QString, QString> &files, QWidget *parent, QStringList listed = {})
{
    // QMap::keys() comes sorted by path, which is the order used when no `listed` is given.
    if (listed.isEmpty())
        listed = files.keys();
    QStringList folders;
    // Collects the distinct native absolute folders of the files, in the order they are first met.
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString folder = QDir::toNativeSeparators(QFileInfo(it.key()).absolutePath());
        if (!folders.contains(folder))
            folders << folder;
    }
    QString where;
    // The folder is named in the text only when every file sits in the same folder; with two or
    // more folders nothing is said of where they are, and each row shows its full path instead
    // (below).
    if (folders.size() == 1)
        where = QStringLiteral("<p>")
            + QCoreApplication::translate("MainWindow", "I file sono nella cartella <b>%1</b>.")
                  .arg(folders.constFirst().toHtmlEscaped())
            + QStringLiteral("</p>");
    auto *box = new FileListBox(icon, title, heading, QStringLiteral("<p>%1</p>").arg(text) + where, parent);
    for (const QString &file : qAsConst(listed)) {
        // Only the paths in `listed` are shown, so a file of `files` that a non-empty `listed`
        // omits gets no row at all.
        const auto it = files.constFind(file);
        if (it == files.cend())
            continue;
        const QString path = QDir::toNativeSeparators(it.key());
        box->addFile(folders.size() == 1 ? QFileInfo(it.key()).fileName() : path, it.value(), path);
    }
    return box;
}

// The window's fixed height without and with the upload strip. Each is set as both minimum and
// maximum, so the window cannot be resized vertically, and the strip adds 30 pixels.
constexpr int heightWithoutStrip = 430;
constexpr int heightWithStrip = 460;
// The upload strip's bar shows per mille of the order's bytes.
constexpr int progressRange = 1000;

// At rest the entries have no frame. Hover and selection draw a blue frame over a vertical
// grey-to-white gradient, running in opposite directions for the two states.
const char articoliStyle[] =
    "#listWidgetArticoli::item {border:0px transparent;}"
    "#listWidgetArticoli::item:hover {border:1px solid; border-color: rgb(98, 146, 255); "
    "background-color: qlineargradient(spread:pad, x1:0.5, y1:1, x2:0.5, y2:0.011, stop:0 rgba(208, 208, 208, "
    "255), stop:1 rgba(255, 255, 255, 255));}"
    "#listWidgetArticoli::item:selected {border:1px solid; border-color: rgb(98, 146, 255); "
    "background-color: qlineargradient(spread:pad, x1:0.5, y1:0, x2:0.5, y2:1, stop:0 rgba(208, 208, 208, 255), "
    "stop:1 rgba(255, 255, 255, 255));}";

// Where the keyboard is: the current article (the click clears the selection, so the entry
// style alone shows none) and the banner, whose own sheet would hide the style's mark.
const char articoliFocusStyle[] =
    "#listWidgetArticoli::item:focus {border:1px solid; border-color: rgb(98, 146, 255);}";
// Appended to the banner's own style sheet in the constructor, not the window's, since the
// button's sheet would otherwise win over the window's mark.
const char bannerFocusStyle[] =
    "#pushButtonBanner:focus {border-color: rgb(98, 146, 255); border-bottom-color: rgb(98, 146, 255);}";

// The queue window and the order manager open a local order in the composer of its kind,
// modally; the composer saves and (de)queues its result itself.
template <typename Composer>
void runComposer(const OrdiniLocal::OrdineLocal &ordine, QWidget *parent)
{
    // The composer gets a copy of the const order and runs modally: exec() returns only when it
    // closes, and the composer is destroyed when the function ends.
    OrdiniLocal::OrdineLocal copy = ordine;
    Composer composer(copy, parent);
    composer.setWindowFlags(Qt::Dialog | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    composer.exec();
}

void registerComposers()
{
    // Tells the queue window which composer opens a local order of kind 1 and of kind 2; the
    // constructor does this each time a window is built.
    OrdineUploadDialog::setComposerOpener(1, &runComposer<ArticoloInvioFileComposer>);
    OrdineUploadDialog::setComposerOpener(2, &runComposer<ArticoloStampaFotograficaComposer>);
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(std::make_unique<Ui::MainWindow>())
{
    ui->setupUi(this);
    registerComposers();

    // Builds a comma-separated list of the formats QImageReader reports, for the debug log only;
    // chop(2) drops the ", " after the last one, giving, for example, "bmp, gif, jpg".
    QString formats;
    const QList<QByteArray> readable = QImageReader::supportedImageFormats();
    for (const QByteArray &format : readable)
        formats += QString::fromLatin1(format) + QStringLiteral(", ");
    formats.chop(2);
    qDebug().noquote() << QStringLiteral("QImageReader can read this formats: %1").arg(formats);

    // The macOS focus rectangle is turned off; the focus style sheet marks the current article
    // instead.
    ui->listWidgetArticoli->setAttribute(Qt::WA_MacShowFocusRect, false);
    setStyleSheet(styleSheet() + KorvexGlobals::QToolButtonStyleSheet + KorvexGlobals::QToolButtonFocusStyleSheet
                  + QLatin1String(articoliStyle) + QLatin1String(articoliFocusStyle));
    ui->pushButtonBanner->setStyleSheet(ui->pushButtonBanner->styleSheet() + QLatin1String(bannerFocusStyle));
    // Enter opens the current article, as a click does.
    auto *enterKey = new EnterKeyFilter(this);
    ui->listWidgetArticoli->installEventFilter(enterKey);
    // The index's row picks the item, and the click handler then opens it exactly as a mouse click
    // would.
    connect(enterKey, &EnterKeyFilter::activated, this, [this](const QModelIndex &index) {
        on_listWidgetArticoli_itemClicked(ui->listWidgetArticoli->item(index.row()));
    });
    // Logout appears only once a customer has logged in (onLoginSucceded).
    ui->toolButtonCreaDb->hide();
    ui->toolButtonLogout->hide();

    // The window starts with no customer.
    Session::releaseUtente();
    queueWindowOpen = false;

    // The settings are loaded and written back at once. A Korvex2Exception ends the start here:
    // the box is shown, m_startFailed is set and the constructor returns before the articles, the
    // upload queue and the login, for the caller to check startFailed().
    try {
        KorvexGlobals settings(nullptr);
        settings.loadSettings();
        settings.saveSettings();
    } catch (const Korvex2Exception &e) {
        QMessageBox::critical(this, tr("Impossibile avviare l'applicazione"),
                              tr("Impossibile caricare i dati del servizio") +
                                  QStringLiteral(" (%1).\r\n\r\n").arg(QString::fromStdString(e.message)) +
                                  tr("Una nuova installazione potrebbe risolvere il problema, altrimenti "
                                     "contattare il supporto tecnico"),
                              QMessageBox::Ok);
        m_startFailed = true;
        return;
    }

    // The article ids read from the database; the click handler opens a composer only for these
    // two.
    articoliIds << 1 << 2;
    articoliTable = QStringLiteral("articoli");
    configTable = QStringLiteral("config");
    layoutTable = QStringLiteral("layout");
    // dbPath starts at the program's own database; choosing another file with the
    // database-creation button moves it.
    dbPath = KorvexGlobals::SqlDbHost;
    bannerUrl = QString();

    loadArticoli();

    // Stays false until the queue reports that it started processing, which decides the payment
    // page in finishProcessQueue.
    queueStarted = false;
    // The strip is reset before the queue's signals are connected, so the window starts at its
    // short height.
    hideUploadingWidget();
    initOrdineUpload();

    setCustomLayout();
    // Lets the window paint, then defers the login to the event loop, so the constructor returns
    // first and a failed start can be checked before any login dialog exists.
    QCoreApplication::processEvents();
    QTimer::singleShot(1, this, &MainWindow::loginRequest);
}

MainWindow::~MainWindow()
{
    // A login dialog still open, or still logging the remembered customer in, goes with the
    // window; an attempt under way is told to stop, ends on its own thread and changes nothing.
    delete loginDialog.data();
    // The waiting dialog of an update check still open goes before the check's thread and watcher
    // are released.
    if (updatesWaitingDialog)
        delete updatesWaitingDialog.data();
    releaseUpdatesCheck();
}

bool MainWindow::startFailed() const
{
    return m_startFailed;
}

// ---------------------------------------------------------------------------------------
// Articles and banner

void MainWindow::loadArticoli()
{
    // A missing database file leaves the list empty without a message, unlike listArticoli, which
    // reports it.
    if (!QFileInfo::exists(dbPath))
        return;
    QString error;
    // Only a negative count is an error here: a database with no articles opens the window
    // silently.
    if (listArticoli(&error) < 0)
        QMessageBox::warning(this, tr("Errore"), error, QMessageBox::Ok);
}

// Used by the settings window and the update installer. It returns true only when at least one
// article is listed; zero articles sets an error text of its own, and a negative count keeps the
// error listArticoli wrote.
bool MainWindow::showCatalogue(QString *error)
{
    setCustomLayout();
    const int listed = listArticoli(error);
    if (listed == 0)
        *error = tr("nessun articolo da mostrare");
    return listed > 0;
}

int MainWindow::listArticoli(QString *error)
{
    // Returns before clearing, so a database file that has vanished leaves the articles already
    // listed in place.
    if (!QFileInfo::exists(dbPath)) {
        *error = tr("Il file %1 non esiste.").arg(QDir::toNativeSeparators(dbPath));
        return -1;
    }
    // The list is emptied before the query, so a failing query leaves it empty, with the error in
    // *error.
    clearArticoli();
    QList<LocalDatabase::Articolo> articoli;
    if (!LocalDatabase::articoli(dbPath, articoliTable, articoliIds, &articoli, error))
        return -1;
    for (const LocalDatabase::Articolo &articolo : qAsConst(articoli)) {
        auto *entry = new ArticoloWidget;
        entry->setArticoloId(articolo.id);
        entry->setArticoloImmagine(articolo.immagine);
        entry->setArticoloTitolo(articolo.titolo);
        entry->setArticoloDescrizione(articolo.descrizione);
        auto *item = new QListWidgetItem(ui->listWidgetArticoli);
        // The row takes the entry widget's size, so each article's painted widget fits its row.
        item->setSizeHint(entry->size());
        // The entry is painted by its widget; a screen reader reads the item.
        item->setData(Qt::AccessibleTextRole, articolo.titolo);
        item->setData(Qt::AccessibleDescriptionRole, articolo.descrizione);
        ui->listWidgetArticoli->setItemWidget(item, entry);
    }
    // The count of articles listed, 0 when the table has none.
    return articoli.size();
}

void MainWindow::clearArticoli()
{
    // Takes row 0 until the list is empty. Each entry widget is detached and deleted before its
    // item, which takeItem hands over to the delete.
    while (ui->listWidgetArticoli->count() > 0) {
        QListWidgetItem *item = ui->listWidgetArticoli->item(0);
        QWidget *entry = ui->listWidgetArticoli->itemWidget(item);
        ui->listWidgetArticoli->removeItemWidget(item);
        delete entry;
        delete ui->listWidgetArticoli->takeItem(0);
    }
    ui->listWidgetArticoli->clear();
}

void MainWindow::setCustomLayout()
{
    // The built-in image and no link come first, so a missing database or banner row leaves the
    // default banner, and clicking it does nothing (see the click handler).
    bannerUrl = QString();
    ui->pushButtonBanner->setIcon(QIcon(QStringLiteral(":/Resource/main_window_banner.jpg")));
    if (!QFileInfo::exists(dbPath))
        return;
    LocalDatabase::Banner banner;
    if (!LocalDatabase::banner(dbPath, layoutTable, &banner))
        return;
    ui->pushButtonBanner->setIcon(QIcon(banner.immagine));
    bannerUrl = banner.url;
}

void MainWindow::on_pushButtonBanner_clicked()
{
    // An empty link does nothing; TolerantMode accepts a link as the database stores it, stray
    // characters included.
    if (!bannerUrl.isEmpty())
        QDesktopServices::openUrl(QUrl(bannerUrl, QUrl::TolerantMode));
}

// ---------------------------------------------------------------------------------------
// Window buttons

void MainWindow::on_toolButtonEsci_clicked()
{
    close();
}

void MainWindow::on_listWidgetArticoli_itemClicked(QListWidgetItem *item)
{
    auto *entry = qobject_cast<ArticoloWidget *>(ui->listWidgetArticoli->itemWidget(item));
    // Clearing the selection keeps the clicked entry from staying selected; the focus style still
    // marks it.
    ui->listWidgetArticoli->clearSelection();
    if (!entry)
        return;
    // Each click starts a fresh local order, initialised by OrdiniLocal. An item without an
    // ArticoloWidget, or an id other than 1 and 2, opens nothing.
    OrdiniLocal ordiniLocal;
    OrdiniLocal::OrdineLocal ordine;
    ordiniLocal.initOrdineLocal(ordine);
    switch (entry->id()) {
    case 1:
        showComposer(new ArticoloStampaFotograficaComposer(ordine));
        break;
    case 2:
        showComposer(new ArticoloInvioFileComposer(ordine, nullptr));
        break;
    default:
        break;
    }
}

void MainWindow::showComposer(QDialog *composer)
{
    // The window hides while the composer is open and shows again when the composer's finished()
    // arrives.
    WindowLife::deleteOnClose(composer);
    composer->setWindowFlags(Qt::Dialog | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    hide();
    composer->show();
    connect(composer, &QDialog::finished, this, &QWidget::show);
}

void MainWindow::on_toolButtonInfo_clicked()
{
    // Modal: the dialog is deleted as soon as exec() returns.
    auto *about = new AboutDialog(this);
    about->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    about->exec();
    delete about;
}

void MainWindow::on_toolButtonOrdini_clicked()
{
    auto *window = new GestioneOrdini;
    WindowLife::deleteOnClose(window);
    window->setWindowFlags(Qt::Dialog | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    hide();
    window->show();
    // While the order manager is open, upload errors and missing files are left to it
    // (onOrderUploadError, onFilesNotFound), and openQueueWindow does nothing;
    // onGestioneOrdiniClosed clears the flag.
    queueWindowOpen = true;
    connect(window, &QDialog::finished, this, &MainWindow::onGestioneOrdiniClosed);
}

void MainWindow::onGestioneOrdiniClosed()
{
    queueWindowOpen = false;
    show();
}

void MainWindow::on_toolButtonCreaDb_clicked()
{
    // An empty path means the customer cancelled the file dialog.
    const QString path = QFileDialog::getSaveFileName(this, tr("Salva Database"), QString(),
                                                      tr("SQLite3 DB (*.s3db)"));
    if (path.isEmpty())
        return;
    // The program's own database stays as it is: its connection is open.
    const QString chosen = QFileInfo(path).absoluteFilePath();
    const QStringList inUse = {QFileInfo(KorvexGlobals::SqlDbHost).absoluteFilePath(),
                               QFileInfo(KorvexGlobals::db.databaseName()).absoluteFilePath()};
    // The program's database is refused three ways: by absolute path against SqlDbHost, against
    // the name of the open connection, and, when the file exists, by canonical path, which also
    // catches a link to it.
    if (inUse.contains(chosen) ||
        (QFileInfo::exists(chosen) &&
         QFileInfo(chosen).canonicalFilePath() == QFileInfo(KorvexGlobals::SqlDbHost).canonicalFilePath())) {
        QMessageBox::warning(this, tr("Errore"),
                             tr("Il file scelto è il database in uso dal programma: scegliere un altro file."),
                             QMessageBox::Ok);
        return;
    }

    // dbPath moves before the creation, so a failed creation still leaves dbPath on the chosen
    // file.
    dbPath = chosen;
    const QString error = LocalDatabase::create(chosen, configTable, articoliTable);
    if (!error.isEmpty()) {
        QMessageBox::warning(this, tr("Errore"), error, QMessageBox::Ok);
        return;
    }
    loadArticoli();
    // Settings are reloaded and any Korvex2Exception ignored; a login is then asked again, as at
    // start.
    try {
        KorvexGlobals settings(nullptr);
        settings.loadSettings();
    } catch (const Korvex2Exception &) {
    }
    loginRequest();
}

// ---------------------------------------------------------------------------------------
// Login and logout

namespace {

// How long the login at start may take before its dialog shows the wait: a quick answer shows
// no dialog at all.
constexpr int rememberedLoginQuietMs = 1000;

} // namespace

void MainWindow::loginRequest()
{
    // Lets pending events run for up to 10 ms first, so that a click queued behind this one
    // reaches the check below while the dialog is already shown.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // A second request while the dialog is shown (a double click on the login button lands
    // in the events just processed), or while the remembered customer is being logged in,
    // brings that dialog forward instead of opening another.
    if (loginDialog && (loginDialog->isVisible() || loginDialog->isChecking())) {
        showLoginDialog();
        return;
    }
    // Without a parent the dialog is a window of its own, and the main window can hide while it
    // shows. loginDialog follows the newest dialog.
    auto *dialog = new LoginDialog(nullptr);
    dialog->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    WindowLife::deleteOnClose(dialog);
    loginDialog = dialog;
    connect(dialog, &QDialog::accepted, this, &MainWindow::onLoginSucceded);
    connect(dialog, &QDialog::rejected, this, &MainWindow::onLoginCancelled);

    // Both remembered credentials must be non-empty for the silent login; otherwise the dialog
    // shows at once, empty.
    if (!KorvexGlobals::WsUsername.isEmpty() && !KorvexGlobals::WsPassword.isEmpty()) {
        // The remembered customer is logged in by the dialog's own attempt, off the GUI thread.
        // The dialog is shown only when the customer is needed: its wait, should the
        // laboratory take more than a moment, or the failure with the credentials filled in.
        connect(dialog, &LoginDialog::attemptFailed, this, &MainWindow::showLoginDialog);
        // Tied to the dialog, the timer fires only while the dialog exists. A login that is still
        // being checked after 1000 ms shows the dialog with its wait; an answer within the second
        // ends in accepted() or attemptFailed() first, and then nothing shows here.
        QTimer::singleShot(rememberedLoginQuietMs, dialog, [this, dialog] {
            if (dialog->isChecking())
                showLoginDialog();
        });
        dialog->logInRemembered(KorvexGlobals::WsUsername, KorvexGlobals::WsPassword);
        return;
    }
    showLoginDialog();
}

void MainWindow::showLoginDialog()
{
    // Nothing happens once the dialog is gone. The main window hides only when the dialog is not
    // visible yet; raising and activating happen either way.
    LoginDialog *dialog = loginDialog;
    if (!dialog)
        return;
    if (!dialog->isVisible()) {
        hide();
        dialog->show();
    }
    dialog->raise();
    dialog->activateWindow();
}

void MainWindow::on_toolButtonLogin_clicked()
{
    loginRequest();
}

void MainWindow::onLoginSucceded()
{
    // Without a customer after accepted(), the login counts as failed: the warning is followed by
    // the logout, whose confirmation the customer is asked for.
    show();
    raise();
    if (!KorvexGlobals::utente) {
        QMessageBox::warning(this, tr("Errore login"), tr("Login fallito in seguito ad un errore sconosciuto"),
                             QMessageBox::Ok);
        on_toolButtonLogout_clicked();
        return;
    }
    ui->toolButtonLogin->hide();
    ui->toolButtonLogout->show();
    ui->toolButtonLogout->setText(QString::fromStdString(KorvexGlobals::utente->username));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    // The update check runs modally (waitForUpdatesCheck), so the lines after it run once the
    // check has ended; if it started a new program, the queue is not loaded.
    if (KorvexGlobals::CheckUpdatesAtStartup && !KorvexGlobals::WsEndpoint.isEmpty())
        checkForUpdates();
    if (programReplaced)
        return;

    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    // The queue is loaded only after a login. A non-empty queue shows the strip with a determinate
    // bar, and UploadsAutoStart then starts sending.
    queue->loadQueue();
    if (queue->queueSize() < 1)
        hideUploadingWidget();
    else
        showUploadingWidget(false);
    if (KorvexGlobals::UploadsAutoStart)
        queue->startUpload();
}

void MainWindow::onLoginCancelled()
{
    // A server that left a login in this dialog without an answer (its time-out ran out, or the
    // customer gave the wait up) is not asked for updates as well, whatever another address
    // typed afterwards answered: the customer would wait for it once more.
    const bool serverSilent = loginDialog && loginDialog->leftUnanswered(KorvexGlobals::WsEndpoint);
    if (isHidden())
        show();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    // Without the startup setting or an endpoint there is no check at all. A silent server is only
    // logged, so the customer is not made to wait for it once more.
    if (!KorvexGlobals::CheckUpdatesAtStartup || KorvexGlobals::WsEndpoint.isEmpty())
        return;
    if (serverSilent) {
        qDebug().noquote()
            << QStringLiteral("Controllo degli aggiornamenti non fatto: il server non ha risposto al login");
        return;
    }
    checkForUpdates();
}

void MainWindow::on_toolButtonLogout_clicked()
{
    // No is the default button, so Enter keeps the customer logged in.
    const auto answer = QMessageBox::question(this, tr("Disconnetti"),
                                              tr("Sei sicuro di voler disconnettere l'utente corrente?"),
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    // The queue ends while the customer is still set (the payment page may follow).
    KorvexGlobals::ordineUpload->clearUploads();
    KorvexGlobals::WsUsername.clear();
    KorvexGlobals::WsPassword.clear();
    Session::releaseUtente();
    // A worker that was sending has reported its stop by now, which shows the strip idle;
    // the queue is empty, so the strip goes.
    hideUploadingWidget();
    KorvexGlobals settings(nullptr);
    settings.saveSettings();
    ui->toolButtonLogout->hide();
    ui->toolButtonLogout->setText(tr("Username"));
    ui->toolButtonLogin->show();
}

// ---------------------------------------------------------------------------------------
// Upload strip, upload errors and payment page

void MainWindow::initOrdineUpload()
{
    // The queue is created once and kept in KorvexGlobals; each window connects its own slots to
    // it.
    if (!KorvexGlobals::ordineUpload)
        KorvexGlobals::ordineUpload = new OrdineUpload(nullptr);
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    connect(queue, &OrdineUpload::startProcessingQueue, this, &MainWindow::onStartProcessingQueue);
    // A stop decided by the queue goes through the same handler as the Stop button, so the strip's
    // buttons follow it.
    connect(queue, &OrdineUpload::stopProcessingQueue, this, &MainWindow::on_toolButtonUploadsStop_clicked);
    connect(queue, &OrdineUpload::finishedProcessingQueue, this, &MainWindow::finishProcessQueue);
    connect(queue, &OrdineUpload::CurrentOrderGlobalFileProgress, this, &MainWindow::onUploadGlobalFileProgress);
    connect(queue, &OrdineUpload::orderTerminated, this, &MainWindow::onUploadOrderTerminated);
    // Both signals carry the queue's count, which the strip shows.
    connect(queue, &OrdineUpload::queueChanged, this, &MainWindow::onUploadOrderTerminated);
    connect(queue, &OrdineUpload::errorOccurred, this, &MainWindow::onOrderUploadError);
    connect(queue, &OrdineUpload::filesNotFound, this, &MainWindow::onFilesNotFound);
    // Queued: the boxes open from the event loop, never from inside the queue's own work.
    connect(queue, &OrdineUpload::unreadableOrderFiles, this, &MainWindow::onUnreadableOrderFiles,
            Qt::QueuedConnection);
    connect(queue, &OrdineUpload::orderFileNotRemoved, this, &MainWindow::onOrderFileNotRemoved,
            Qt::QueuedConnection);
    connect(queue, &OrdineUpload::sentRecordReset, this, &MainWindow::onSentRecordReset, Qt::QueuedConnection);
    connect(queue, &OrdineUpload::sentOrderCopies, this, &MainWindow::onSentOrderCopies, Qt::QueuedConnection);
    connect(queue, &OrdineUpload::heldOrderFiles, this, &MainWindow::onHeldOrderFiles, Qt::QueuedConnection);
    connect(queue, &OrdineUpload::sentOrderNotRecorded, this, &MainWindow::onSentOrderNotRecorded,
            Qt::QueuedConnection);
    connect(queue, &OrdineUpload::changesNotSent, this, &MainWindow::onChangesNotSent, Qt::QueuedConnection);
    connect(queue, &OrdineUpload::markedOrderSettled, this, &MainWindow::onMarkedOrderSettled, Qt::QueuedConnection);
    connect(queue, &OrdineUpload::releasedOrderSent, this, &MainWindow::onReleasedOrderSent, Qt::QueuedConnection);
    // The first argument of the signal is not used here.
    connect(
        queue, &OrdineUpload::sentBeforeRemoval, this,
        [this](const QString &, int number, const QString &order) {
            OrdineUploadDialog::tellSentBeforeRemoval(this, number, order);
        },
        Qt::QueuedConnection);
}

void MainWindow::hideUploadingWidget()
{
    // An empty range is reset before hiding, so the next showing starts from a known bar. Heights
    // are fixed at 430 for the window and its central widget.
    ui->progressBarUploads->setRange(0, 0);
    ui->progressBarUploads->setValue(0);
    ui->ProgressLabelUploads->setText(tr("Invio ordine"));
    ui->widgetUploading->hide();
    ui->toolButtonUploadsStart->show();
    ui->toolButtonUploadsStop->hide();
    setMaximumHeight(heightWithoutStrip);
    setMinimumHeight(heightWithoutStrip);
    resize(width(), heightWithoutStrip);
    ui->centralWidget->setMinimumHeight(heightWithoutStrip);
    ui->centralWidget->setMaximumHeight(heightWithoutStrip);
}

void MainWindow::showUploadingWidget(bool marque)
{
    // The central widget is grown before the window's bounds are set to 460.
    ui->centralWidget->setMinimumHeight(heightWithStrip);
    ui->centralWidget->setMaximumHeight(heightWithStrip);
    setMaximumHeight(heightWithStrip);
    setMinimumHeight(heightWithStrip);
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    // Start shows only while the queue is idle and Stop only while it is sending. While the queue
    // is stopping, Stop stays visible but disabled, with a tooltip that explains why.
    const bool processing = queue && queue->processingUploads();
    // Asked to stop, the worker ends at its next safe point (a service call may take a
    // while): Start comes back once it has ended.
    const bool stopping = queue && queue->isStopping();
    ui->toolButtonUploadsStart->setVisible(!processing);
    ui->toolButtonUploadsStop->setVisible(processing);
    ui->toolButtonUploadsStop->setEnabled(!stopping);
    ui->toolButtonUploadsStop->setToolTip(stopping ? tr("Sospensione in corso: l'invio si ferma appena "
                                                        "finisce l'operazione in corso")
                                                   : tr("Sospendi l'invio degli ordini in coda"));
    ui->progressBarUploads->setMinimum(0);
    // marque sets a maximum of 0, which QProgressBar draws as a busy indicator; otherwise the bar
    // runs from 0 to 100 until the first progress signal sets it to per mille.
    if (marque) {
        ui->progressBarUploads->setMaximum(0);
        ui->progressBarUploads->setValue(-1);
    } else {
        ui->progressBarUploads->setMaximum(100);
        ui->progressBarUploads->setValue(0);
    }
    if (stopping)
        ui->ProgressLabelUploads->setText(tr("Sospensione in corso..."));
    else
        ui->ProgressLabelUploads->setText(tr("Invio ordine (%1 in coda) ").arg(queue ? queue->items().size() : 0));
    ui->widgetUploading->show();
}

void MainWindow::onStartProcessingQueue()
{
    // Remembers that this run started, for finishProcessQueue, and shows the busy bar until the
    // first progress arrives.
    queueStarted = true;
    showUploadingWidget(true);
}

void MainWindow::onUploadGlobalFileProgress(qint64 current, qint64 total)
{
    // The range is reset on each report, since a queue start leaves the bar busy. A total of zero
    // or less shows 0.
    ui->progressBarUploads->setRange(0, progressRange);
    if (total <= 0) {
        ui->progressBarUploads->setValue(0);
        return;
    }
    // clamp keeps a current above the total at the full bar. For example, 250 bytes of 1000 gives
    // 0.25, shown as 250 of 1000.
    const double done = std::clamp(static_cast<double>(current) / static_cast<double>(total), 0.0, 1.0);
    ui->progressBarUploads->setValue(static_cast<int>(done * progressRange));
}

void MainWindow::onUploadOrderTerminated(int total)
{
    // While the queue stops the strip says so; the count comes back with the stop.
    if (KorvexGlobals::ordineUpload && KorvexGlobals::ordineUpload->isStopping())
        return;
    // total is the queue's count as the signal gives it.
    ui->ProgressLabelUploads->setText(tr("Invio ordine (%1 in coda) ").arg(total));
}

void MainWindow::on_toolButtonUploadsStop_clicked()
{
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    // terminateUpload only when sending. showUploadingWidget then reads the queue again, so a
    // worker that has not ended yet brings Stop back, disabled.
    if (queue->processingUploads())
        queue->terminateUpload();
    ui->toolButtonUploadsStop->hide();
    ui->toolButtonUploadsStart->show();
    showUploadingWidget(false);
}

void MainWindow::on_toolButtonUploadsStart_clicked()
{
    // Without a customer, Start does nothing. The buttons swap at once, without waiting for the
    // queue's signal.
    if (!KorvexGlobals::utente)
        return;
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    if (!queue->processingUploads())
        queue->startUpload();
    ui->toolButtonUploadsStop->show();
    ui->toolButtonUploadsStart->hide();
}

void MainWindow::onOrderUploadError(const QString &message)
{
    // With the order manager or the queue window open, that window reports the error itself.
    if (queueWindowOpen)
        return;
    // The worker is asked to stop; while it ends, the strip shows the stopping state before the
    // error box.
    KorvexGlobals::ordineUpload->terminateUpload();
    if (KorvexGlobals::ordineUpload->isStopping())
        showUploadingWidget(false);
    OrdineUploadDialog::tellUploadError(this, message);
}

void MainWindow::onFilesNotFound(const QString &uuid, const QList<QFileInfo> &files)
{
    // The missing files are not listed here: the box names the order and offers the queue window.
    Q_UNUSED(files)
    if (queueWindowOpen)
        return;
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    queue->terminateUpload();
    if (queue->isStopping())
        showUploadingWidget(false);
    // The box open for the order asks already.
    if (MissingFilesBox::isOpen(uuid))
        return;
    // A uuid no longer in the queue gives an order with an empty Uuid, and the box then leaves out
    // the order's text.
    const OrdiniLocal::OrdineLocal ordine = queue->ordineAtIndex(queue->index(uuid));
    auto *box = new FileListBox(QMessageBox::Warning, tr("Errore invio ordine"),
                                tr("Si è verificato un errore in fase di invio degli ordini"),
                                (ordine.Uuid.isEmpty() ? QString() : MissingFilesBox::orderText(ordine))
                                    + QStringLiteral("<p>") + tr("Uno o più file non sono stati trovati")
                                    + QStringLiteral("</p>"),
                                this);
    QPushButton *details = box->addButton(tr("Finestra Dettagli"), QDialogButtonBox::AcceptRole);
    box->addButton(tr("Chiudi"), QDialogButtonBox::RejectRole);
    // Called when the box ends with the button clicked. The strip is hidden for an idle, empty
    // queue, and refreshed when the queue is idle or stopping; only "Finestra Dettagli" goes on.
    MissingFilesBox::queue(box, uuid, [this, queue, details](QAbstractButton *clicked) {
        // The strip shows the queue as it is once the box has gone.
        if (!queue->processingUploads() && queue->queueSize() == 0)
            hideUploadingWidget();
        else if (!queue->processingUploads() || queue->isStopping())
            showUploadingWidget(false);
        if (clicked != details)
            return;
        // From the event loop: the queue window runs modally, and the boxes queued behind this
        // one show meanwhile. The restarted worker reports the missing files again, to the
        // queue window. The same run goes on: what it sent before still leads to the payment
        // page.
        QTimer::singleShot(0, this, [this, queue] {
            queue->restartUpload();
            openQueueWindow();
        });
    });
}

void MainWindow::on_toolButtonUploadsDetails_clicked()
{
    openQueueWindow();
}

void MainWindow::openQueueWindow()
{
    // A second call while the window is open returns at once. The window is modal, and the flag is
    // cleared after it is deleted.
    if (queueWindowOpen)
        return;
    auto *window = new OrdineUploadDialog(this);
    queueWindowOpen = true;
    window->exec();
    delete window;
    queueWindowOpen = false;
}

void MainWindow::finishProcessQueue()
{
    // The payment page opens only when this window saw the run start, the run sent an order, and
    // the customer's pagamento is 2; queueStarted is reset in every case.
    hideUploadingWidget();
    // Cancelling or removing the last queued order also ends the queue: only a run that sent
    // an order leads to the payment page (the queue forgets at each start what went before).
    if (queueStarted && KorvexGlobals::ordineUpload->orderSentThisRun() && KorvexGlobals::utente
        && KorvexGlobals::utente->pagamento == 2)
        openPaymentPage();
    queueStarted = false;
}

void MainWindow::onUnreadableOrderFiles(const QMap<QString, QString> &reasons)
{
    // Only paths not yet told with the same reason open a box; a box with nothing new is skipped.
    const QMap<QString, QString> files = untoldFiles(reasons, &m_unreadableTold);
    if (files.isEmpty())
        return;
    FileListBox::queue(orderFilesBox(QMessageBox::Warning, tr("Ordini non leggibili"),
                                     tr("Impossibile leggere alcuni ordini in coda"),
                                     tr("Questi ordini non saranno inviati; i loro file restano dove sono:"), files,
                                     this));
}

void MainWindow::onOrderFileNotRemoved(const QString &uuid, const QString &filePath, const QString &reason)
{
    // Told once per order in a run, whatever the file or reason of later reports.
    if (m_notRemovedTold.contains(uuid))
        return;
    m_notRemovedTold.insert(uuid);
    FileListBox::queue(new FileListBox(
        QMessageBox::Warning, tr("Ordine inviato"), tr("L'ordine è stato inviato, ma il suo file non si può eliminare"),
        tr("Il laboratorio ha ricevuto l'ordine, che non sarà inviato di nuovo. "
           "Il file <b>%1</b> resta sul disco (motivo: %2): puoi eliminarlo a mano.")
            .arg(QDir::toNativeSeparators(filePath).toHtmlEscaped(), reason.toHtmlEscaped()),
        this));
}

void MainWindow::onChangesNotSent(const QString &uuid, const QString &orderNumber, const UnsentChanges &changes)
{
    // One box per order in a run.
    if (m_changesNotSentTold.contains(uuid))
        return;
    m_changesNotSentTold.insert(uuid);
    // Names are escaped and set in bold, joined with commas; an empty text is shown as "nessuno",
    // and any other in guillemets.
    const auto names = [](const QStringList &list) {
        QStringList escaped;
        for (const QString &name : list)
            escaped << QStringLiteral("<b>%1</b>").arg(name.toHtmlEscaped());
        return escaped.join(QStringLiteral(", "));
    };
    const auto quoted = [this](const QString &text) {
        return text.isEmpty() ? tr("nessuno") : QString::fromUtf8("«%1»").arg(text.toHtmlEscaped());
    };
    QString items;
    const auto item = [&items](const QString &text) {
        items += QStringLiteral("<li>") + text + QStringLiteral("</li>");
    };
    // What became of the files added after the sending, by the state the queue reports; no item is
    // written when nothing was added.
    if (!changes.added.isEmpty()) {
        switch (changes.addedState) {
        case UnsentChanges::Added::Saved:
            item(tr("File e stampe aggiunti dopo l'invio: %1. Non sono stati inviati: sono stati salvati in un "
                    "nuovo ordine, fra gli ordini «Da Inviare», con la nota %2. Il laboratorio li riceverà "
                    "quando invierai quell'ordine.")
                     .arg(names(changes.added), quoted(changes.newOrderNote)));
            break;
        case UnsentChanges::Added::AlreadySent:
            item(tr("File e stampe aggiunti dopo l'invio: %1. Erano già stati salvati in un ordine a parte, "
                    "%2: non sono stati salvati di nuovo.")
                     .arg(names(changes.added), changes.addedText.toHtmlEscaped()));
            break;
        case UnsentChanges::Added::Held:
            item(tr("File e stampe aggiunti dopo l'invio: %1. Potrebbero essere già arrivati al laboratorio "
                    "come ordine a parte, e il registro degli ordini inviati non può dirlo: sono stati salvati "
                    "nel file <b>%2</b>, che resta trattenuto e non sarà inviato. Cerca prima fra gli ordini "
                    "\"Inviati\" di \"I tuoi ordini\", dal %3 in poi, un ordine con la nota %4.")
                     .arg(names(changes.added), changes.addedText.toHtmlEscaped(),
                          changes.newOrderDate.toString(QStringLiteral("dd/MM/yyyy")), quoted(changes.newOrderNote)));
            break;
        case UnsentChanges::Added::HeldUntilReadable:
            item(tr("File e stampe aggiunti dopo l'invio: %1. Il registro degli ordini inviati ora non si può "
                    "leggere e non può dire se sono già arrivati al laboratorio come ordine a parte: sono stati "
                    "salvati nel file <b>%2</b>, trattenuto finché il registro non si potrà leggere. Allora, se non "
                    "risulteranno già inviati, diventeranno un nuovo ordine fra gli ordini «Da Inviare», con la nota "
                    "%3, e il laboratorio li riceverà quando invierai quell'ordine.")
                     .arg(names(changes.added), changes.addedText.toHtmlEscaped(), quoted(changes.newOrderNote)));
            break;
        }
    }
    if (!changes.removed.isEmpty())
        item(tr("File e stampe tolti dopo l'invio: %1. Sono ancora nell'ordine presso il laboratorio, che "
                "potrebbe stamparli e addebitarli: se non li vuoi, contatta il laboratorio.")
                 .arg(names(changes.removed)));
    if (!changes.labRemoved.isEmpty())
        item(tr("Il laboratorio non ha più %1: li ha tolti dall'ordine dopo averlo ricevuto, e non saranno "
                "stampati. Nel tuo ordine ci sono ancora: se li vuoi, contatta il laboratorio.")
                 .arg(names(changes.labRemoved)));
    // For each copy count, for example sent 3, now 5, asSent 2: the lab has 3, the order 5, and
    // the lab changed it after receiving 2. With asSent equal to sent, the order changed after
    // sending; with asSent 0, no second sentence is added.
    for (const UnsentChanges::Quantity &quantity : changes.quantities) {
        QString text = tr("Copie di <b>%1</b>: il laboratorio ne ha %2, nel tuo ordine sono %3.")
                           .arg(quantity.name.toHtmlEscaped())
                           .arg(quantity.sent)
                           .arg(quantity.now);
        if (quantity.asSent > 0 && quantity.asSent != quantity.sent)
            text += QLatin1Char(' ') + tr("Il laboratorio ha cambiato il numero dopo averlo ricevuto (ne erano "
                                          "state inviate %1).")
                                           .arg(quantity.asSent);
        else if (quantity.asSent > 0)
            text += QLatin1Char(' ') + tr("Sono state inviate %1 copie: il numero è cambiato nel tuo ordine dopo "
                                          "l'invio.")
                                           .arg(quantity.asSent);
        item(text);
    }
    if (changes.noteChanged)
        item(tr("Note: il laboratorio ha %1, il tuo ordine %2.").arg(quoted(changes.noteSent), quoted(changes.note))
             + (changes.noteChangedByLab ? QLatin1Char(' ') + tr("Il laboratorio le ha cambiate dopo averlo ricevuto.")
                                         : QString()));
    if (changes.clienteFinaleChanged)
        item(tr("Cliente finale: il laboratorio ha %1, il tuo ordine %2.")
                 .arg(quoted(changes.clienteFinaleSent), quoted(changes.clienteFinale))
             + (changes.clienteFinaleChangedByLab
                    ? QLatin1Char(' ') + tr("Il laboratorio lo ha cambiato dopo averlo ricevuto.")
                    : QString()));
    // refused chooses the opening: the lab answered with an error, or its answer was lost. In both
    // cases the order was not sent again.
    FileListBox::queue(new FileListBox(
        QMessageBox::Information, tr("Ordine inviato"),
        tr("Il laboratorio ha già ricevuto l'ordine n° %1").arg(orderNumber.toHtmlEscaped()),
        (changes.refused
                   ? tr("Al primo invio dell'ordine il laboratorio aveva risposto con un errore, ma lo aveva "
                        "ricevuto: l'ordine non è stato inviato di nuovo. Ciò che il laboratorio ha ora è diverso "
                        "dal tuo ordine:")
                   : tr("La risposta del laboratorio al primo invio dell'ordine era andata persa, ma il laboratorio "
                        "lo aveva ricevuto: l'ordine non è stato inviato di nuovo. Ciò che il laboratorio ha ora è "
                        "diverso dal tuo ordine:"))
            + QStringLiteral("<ul>") + items + QStringLiteral("</ul>")
            + tr("Per cambiare l'ordine che il laboratorio ha ricevuto, contatta il laboratorio."),
        this));
}

void MainWindow::onMarkedOrderSettled(const QString &uuid, bool found, int number, const QString &order, bool refused)
{
    Q_UNUSED(uuid)
    // How the first sending ended, as far as the program knows it.
    const QString first = (refused ? tr("Al primo invio dell'%1, il laboratorio aveva risposto con un errore.")
                                   : tr("La risposta del laboratorio al primo invio dell'%1 era andata persa."))
                              .arg(order.toHtmlEscaped());
    const QString where = tr("Lo trovi fra gli ordini \"Inviati\" di \"I tuoi ordini\".");
    // found means the order was already at the lab and not sent again; otherwise it was sent now.
    // A number of 0 or less leaves it out of the heading.
    if (found) {
        const QString heading = number > 0 ? tr("Il laboratorio aveva già ricevuto l'ordine n° %1").arg(number)
                                           : tr("Il laboratorio aveva già ricevuto l'ordine");
        OrdineUploadDialog::tellOrderOutcome(
            this, tr("Ordine già ricevuto"), heading,
            first + QLatin1Char(' ')
                + tr("Il programma lo ha cercato fra i tuoi ordini presso il laboratorio e lo ha trovato: non lo "
                     "ha inviato di nuovo.")
                + QLatin1Char(' ') + where);
        return;
    }
    const QString heading = number > 0 ? tr("L'ordine è stato inviato: n° %1").arg(number)
                                       : tr("L'ordine è stato inviato");
    OrdineUploadDialog::tellOrderOutcome(
        this, tr("Ordine inviato"), heading,
        first + QLatin1Char(' ')
            + tr("Il programma lo ha cercato fra i tuoi ordini presso il laboratorio, dove non c'era, e lo ha "
                 "inviato ora.")
            + QLatin1Char(' ') + where);
}

void MainWindow::onSentRecordReset(const QString &text)
{
    // The record is replaced once: the next read finds the new one sound; one that cannot be
    // replaced is told once in a run.
    if (m_resetTold.contains(text))
        return;
    m_resetTold.insert(text);
    // What became of the record comes first, alone: the boxes about the files it can no longer
    // vouch for follow from it, one at a time.
    auto *box = new FileListBox(QMessageBox::Warning, tr("Registro degli ordini inviati"), QString(), text, this);
    box->setTextToolTip(tr("Cartella: %1").arg(QDir::toNativeSeparators(QFileInfo(SentOrders::path()).absolutePath())));
    // Placed ahead of the boxes already queued.
    FileListBox::queue(box, FileListBox::Place::First);
}

void MainWindow::onSentOrderCopies(const QMap<QString, QString> &files)
{
    // The queue gives each file once, ever, where the record can keep that; once in a run
    // otherwise.
    const QMap<QString, QString> untold = untoldFiles(files, &m_copiesTold);
    if (untold.isEmpty())
        return;
    FileListBox::queue(orderFilesBox(QMessageBox::Information, tr("Copie di ordini già inviati"),
                                     tr("Copie di ordini già inviati"),
                                     tr("Questi file sono copie di ordini che il laboratorio ha già ricevuto: non "
                                        "saranno inviati di nuovo e restano dove sono. Puoi eliminarli."),
                                     untold, this));
}

void MainWindow::onHeldOrderFiles(const QMap<QString, QString> &reasons, const QStringList &listed)
{
    // listed fixes the order of the rows; a path in it without an untold reason is skipped.
    const QMap<QString, QString> untold = untoldFiles(reasons, &m_heldTold);
    if (untold.isEmpty())
        return;
    // As the order manager lists them, by their orders' dates.
    FileListBox::queue(orderFilesBox(QMessageBox::Warning, tr("Ordini trattenuti"),
                                     tr("Alcuni ordini in coda non saranno inviati per ora"),
                                     tr("Non si sa se il laboratorio li ha già ricevuti: inviarli potrebbe duplicarli. "
                                        "Per ognuno, prima cerca fra gli ordini che il laboratorio ha ricevuto (\"I tuoi "
                                        "ordini\", pagina \"Inviati\") uno con la stessa data, lo stesso cliente finale e "
                                        "le stesse righe. Poi decidi in \"I tuoi ordini\", pagina \"Da Inviare\", fra gli "
                                        "\"Ordini trattenuti\": lì puoi chiedere al laboratorio se ce l'ha (quando il file "
                                        "lo permette), eliminarlo, oppure inviarlo se il laboratorio non ce l'ha."),
                                     untold, this, listed));
}

void MainWindow::onReleasedOrderSent(const QString &uuid, int number, const QString &order)
{
    // The uuid is not used; a number of 0 or less leaves it out of the heading.
    Q_UNUSED(uuid)
    OrdineUploadDialog::tellOrderOutcome(
        this, tr("Ordine inviato"),
        number > 0 ? tr("L'ordine è stato inviato: n° %1").arg(number) : tr("L'ordine è stato inviato"),
        tr("Il laboratorio ha ricevuto l'%1, che avevi scelto di inviare fra gli \"Ordini trattenuti\". Lo trovi "
           "fra gli ordini \"Inviati\" di \"I tuoi ordini\".")
            .arg(order.toHtmlEscaped()));
}

void MainWindow::onSentOrderNotRecorded(const QString &uuid, const QString &filePath, int number,
                                        const QString &reason)
{
    // The queue tells a file once per reason, also across restarts; this keeps it once in a
    // run where the file could not remember it.
    const QString key = uuid + QLatin1Char('\n') + reason;
    if (m_notRecordedTold.contains(key))
        return;
    m_notRecordedTold.insert(key);
    QString order = SentOrders::orderName(number);
    // The name from SentOrders begins a sentence here, so its first letter is made uppercase.
    order[0] = order.at(0).toUpper();
    // Told after the boxes before it, never over them: the record's own box may be one.
    auto *box = new FileListBox(
        QMessageBox::Warning, tr("Ordine inviato"),
        tr("L'ordine è stato inviato, ma non si può registrare fra gli ordini inviati"),
        tr("%1 è stato ricevuto dal laboratorio e non sarà inviato di nuovo. Il registro "
           "degli ordini inviati (%2) non si può scrivere (motivo: %3): il file <b>%4</b> "
           "resta sul disco, segnato come inviato, e sarà eliminato al primo avvio in cui "
           "il registro si potrà scrivere. Non eliminarlo né copiarlo a mano.")
            .arg(order.toHtmlEscaped(), QFileInfo(SentOrders::path()).fileName().toHtmlEscaped(),
                 reason.toHtmlEscaped(), QDir::toNativeSeparators(filePath).toHtmlEscaped()),
        this);
    // The full folder appears only in the tooltip; the text names the record's file alone.
    box->setTextToolTip(tr("Cartella: %1").arg(QDir::toNativeSeparators(QFileInfo(SentOrders::path()).absolutePath())));
    FileListBox::queue(box);
}

void MainWindow::openPaymentPage()
{
    const QUrl page = PaymentPage::lastOrderOfToday(*KorvexGlobals::utente, KorvexGlobals::WsEndpoint);
    // No page means nothing to pay here, and a page opened needs no box.
    if (page.isEmpty() || QDesktopServices::openUrl(page))
        return;
    // No browser took the page: the customer copies its address into one.
    const QString address = page.toString(QUrl::FullyEncoded);
    qWarning().noquote() << QStringLiteral("Pagina di pagamento non aperta: %1").arg(address);
    auto *box = new FileListBox(QMessageBox::Warning, tr("Pagamento ordine"),
                                tr("Impossibile aprire la pagina di pagamento"),
                                tr("Per pagare l'ordine, apri questo indirizzo in un browser:<br><br><b>%1</b>")
                                    .arg(address.toHtmlEscaped()),
                                this);
    // The address can be selected and copied from the box.
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    FileListBox::queue(box);
}

// ---------------------------------------------------------------------------------------
// Settings window

void MainWindow::on_toolButtonImpostazioni_clicked()
{
    // Parentless, so the main window can hide while the settings show and return on finished().
    auto *settings = new Impostazioni(nullptr);
    WindowLife::deleteOnClose(settings);
    settings->setWindowFlags(settings->windowFlags() | Qt::WindowCloseButtonHint | Qt::WindowTitleHint);
    // The settings window may outlive this one.
    settings->setCatalogueView([self = QPointer<MainWindow>(this)](QString *error) {
        // Through a QPointer: once the main window is gone, the callback reports success without
        // touching it.
        return !self || self->showCatalogue(error);
    });
    hide();
    settings->show();
    connect(settings, &QDialog::finished, this, &QWidget::show);
}

// ---------------------------------------------------------------------------------------
// Update check after a login

void MainWindow::releaseUpdatesCheck()
{
    ::releaseUpdatesCheck(updatesThread, updatesWatcher);
    // Cleared once the free function has taken the thread and watcher, so the next check builds
    // new ones.
    updatesThread = nullptr;
    updatesWatcher = nullptr;
}

void MainWindow::checkForUpdates()
{
    // A check still under way is released before a new one starts.
    releaseUpdatesCheck();
    updatesThread = new QThread(nullptr);
    updatesWatcher = new UpdatesWatcher(nullptr);
    // The watcher works on its thread, and the check begins when the waiting dialog starts that
    // thread.
    updatesWatcher->moveToThread(updatesThread);
    connect(updatesThread, &QThread::started, updatesWatcher, &UpdatesWatcher::checkForUpdates);
    connect(updatesWatcher, &UpdatesWatcher::newUpdateAvailable, this, &MainWindow::onNewUpdatesAvailable);
    connect(updatesWatcher, &UpdatesWatcher::noUpdatesAvailable, this, &MainWindow::closeUpdatesWaitingDialog);
    connect(updatesWatcher, &UpdatesWatcher::requestTerminated, this, &MainWindow::onUpdatesRequestTerminated);
    connect(updatesWatcher, &UpdatesWatcher::errorOccurred, this, &MainWindow::onUpdatesErrorOccurred);
    // Two answers are expected. Each requestTerminated or errorOccurred of this watcher counts one
    // down, and only an error that reaches zero closes the dialog.
    pendingUpdateQueries = 2;

    waitForUpdatesCheck(updatesThread);
}

void MainWindow::waitForUpdatesCheck(QThread *threadToStart)
{
    // The previous waiting dialog is disconnected before closing, so its rejected() cannot cancel
    // the check that follows.
    if (updatesWaitingDialog) {
        updatesWaitingDialog->disconnect(this);
        updatesWaitingDialog->close();
        delete updatesWaitingDialog.data();
    }
    auto *dialog = new UpdatesWaitingDialog(this);
    updatesWaitingDialog = dialog;
    // Deletes itself once closed. A null thread (from onNewUpdatesAvailable) means the thread is
    // already running.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::rejected, this, &MainWindow::checkForUpdatesCancel);
    dialog->setWindowFlags(dialog->windowFlags() | Qt::Sheet | Qt::Dialog);
    dialog->setUpdatesThread(threadToStart);
    // Modal: the caller goes on only once the dialog has been accepted or rejected.
    dialog->exec();
}

void MainWindow::closeUpdatesWaitingDialog()
{
    // Signals of an older watcher are ignored. A direct call outside any signal has no sender, and
    // goes through.
    if (sender() && sender() != updatesWatcher)
        return;
    pendingUpdateQueries = 0;
    if (updatesWaitingDialog) {
        // The pointer is cleared and the dialog disconnected before accept(), so nothing the
        // dialog emits on closing reaches this window.
        UpdatesWaitingDialog *dialog = updatesWaitingDialog;
        updatesWaitingDialog = nullptr;
        dialog->disconnect(this);
        dialog->accept();
    }
}

void MainWindow::checkForUpdatesCancel()
{
    // The customer gave the wait up. The dialog deletes itself on close, and the thread and
    // watcher are released.
    updatesWaitingDialog = nullptr;
    releaseUpdatesCheck();
}

void MainWindow::onUpdatesRequestTerminated()
{
    // Only the current watcher counts, and never below zero.
    if (sender() == updatesWatcher && pendingUpdateQueries > 0)
        --pendingUpdateQueries;
}

void MainWindow::onUpdatesErrorOccurred(const QString &code, const QString &message)
{
    if (sender() != updatesWatcher)
        return;
    qDebug() << "MainWindow::onUpdatesErrorOccurred" << code << message;
    // An error counts as an answer as well.
    if (pendingUpdateQueries > 0)
        --pendingUpdateQueries;
    // The check's last query failed: nothing more will answer, so the waiting ends.
    if (pendingUpdateQueries == 0)
        closeUpdatesWaitingDialog();
}

void MainWindow::onNewUpdatesAvailable(korvex2__IdComponenteType type)
{
    // Ignores signals of an older watcher, or a watcher already released.
    if (sender() != updatesWatcher || !updatesWatcher)
        return;
    closeUpdatesWaitingDialog();
    // The item is copied before the offer, which may run a long time.
    const AggiornamentoItem item = updatesWatcher->item;
    const UpdateInstaller::Outcome outcome =
        UpdateInstaller::offer(this, type, item, [this](QString *error) { return showCatalogue(error); });
    const bool program = type == korvex2__IdComponenteType__InstallatoreProgramma
                         || type == korvex2__IdComponenteType__Programma;
    // A new program has started: onLoginSucceded stops before loading the queue.
    if (outcome == UpdateInstaller::Outcome::ProgramStarted)
        programReplaced = true;
    if (outcome == UpdateInstaller::Outcome::Declined && program && updatesWatcher) {
        // The data check runs on the check's thread, whose loop is still running. The
        // check goes on until it answers, with the waiting dialog up again: whoever asked
        // for the check (the login) goes on only once the catalogue was offered too.
        pendingUpdateQueries = 1;
        // Queued, so the call runs on the watcher's thread; the single pending answer closes the
        // waiting dialog shown again right after.
        QMetaObject::invokeMethod(updatesWatcher, &UpdatesWatcher::checkForServiceDataUpdates, Qt::QueuedConnection);
        waitForUpdatesCheck(nullptr);
    }
}
