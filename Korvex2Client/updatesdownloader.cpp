/*
 * Downloads one update file over HTTP(S) into a fresh private folder. Each arriving chunk is
 * written to a QSaveFile, which is committed only when the transfer ended with a 2xx status on an
 * http(s) address and, for an unencoded body, with as many bytes as Content-Length announced. The
 * constructor schedules startDownload, which waits until exec() has shown the dialog. The reply's
 * progress, readyRead, error and finished signals then drive the transfer, and a single-shot idle
 * timer, restarted at each sign of data, stops a stalled one. Each failure reaches fail(), which
 * aborts the reply, discards the partial file and folder, shows the box and rejects; downloadEnded
 * makes every handler return once the download has ended.
 */
#include "updatesdownloader.h"

#include <QCoreApplication>
#include <QDir>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QUrl>

#include <cerrno>
#include <limits>

#include "ui_updatesdownloader.h"
#include "systemerror.h"
#include "updatepackage.h"

namespace {

// The box of a failed download: what failed, that the program runs on as it is, and when the
// update comes again.
QString downloadFailure(const QString &what)
{
    return UpdatePackage::failureText(UpdatePackage::Stage::Download, what);
}

} // namespace

UpdatesDownloader::UpdatesDownloader(const QString &url, QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::UpdatesDownloader>())
    , manager(new QNetworkAccessManager(this))
    , url(url)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Tool);
    // True until a request is out, so that before the start a close goes without the question in
    // done() and the idle and error handlers do nothing.
    downloadEnded = true;
    connect(this, &UpdatesDownloader::localError, this, &UpdatesDownloader::onLocalError);
    idle.setSingleShot(true);
    // The interval is in milliseconds: the default 60 seconds gives 60000.
    idle.setInterval(idleTimeoutSeconds() * 1000);
    connect(&idle, &QTimer::timeout, this, &UpdatesDownloader::onIdle);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // startDownload reschedules itself every 200 ms until the dialog is visible.
    QTimer::singleShot(200, this, &UpdatesDownloader::startDownload);
}

UpdatesDownloader::~UpdatesDownloader()
{
    // The reply goes before the manager that owns it.
    if (currentDownload) {
        // Disconnected first so that the abort's errorOccurred and finished signals never reach
        // the handlers of an object being destroyed.
        currentDownload->disconnect(this);
        currentDownload->abort();
        delete currentDownload;
        currentDownload = nullptr;
    }
    // Cancels a half-written file and removes the folder, unless an accepted download's file lives
    // in it: that file outlives the dialog.
    discardFile();
}

int UpdatesDownloader::idleTimeoutSeconds()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("KORVEX2_DOWNLOAD_TIMEOUT", &ok);
    // An unset, non-numeric, zero or negative value gives 60; "5" gives 5.
    return ok && seconds > 0 ? seconds : 60;
}

QNetworkReply *UpdatesDownloader::CurrentDownload() const
{
    return currentDownload;
}

QString UpdatesDownloader::downloadedFile() const
{
    return finishedFile;
}

void UpdatesDownloader::fail(const QString &title, const QString &text)
{
    // Set before the abort so that the onError and onFinished it may trigger return at once.
    downloadEnded = true;
    abortTransfer();
    discardFile();
    QMessageBox::critical(this, title, text, QMessageBox::Ok);
    // reject() goes through done(): with downloadEnded set there is no question, and the reply and
    // file are released again harmlessly.
    reject();
}

void UpdatesDownloader::startDownload()
{
    // A retry scheduled earlier does nothing after a close, while a transfer runs, or after one
    // has completed.
    if (closed || !downloadEnded || currentDownload || !finishedFile.isEmpty())
        return;
    if (!isVisible()) {
        // Not shown yet: the request starts once exec() shows the dialog.
        QTimer::singleShot(200, this, &UpdatesDownloader::startDownload);
        return;
    }
    const QUrl address(url, QUrl::TolerantMode);
    const QString scheme = address.scheme().toLower();
    // An unparsable address or another scheme, such as ftp, stops here before any folder is made.
    if (!address.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        fail(tr("Errore"), downloadFailure(tr("L'indirizzo dell'aggiornamento non è valido: %1.").arg(url)));
        return;
    }
    const QString name = UpdatePackage::fileNameOf(url);
    folder = UpdatePackage::makePrivateFolder();
    const QString destination = folder + QLatin1Char('/') + name;
    // A folder made for a rejected name is removed by discardFile when onLocalError calls fail.
    if (!UpdatePackage::acceptableFileName(name) || folder.isEmpty()) {
        downloadEnded = true;
        emit localError(tr("Impossibile aprire il file locale '%1' per la scrittura.").arg(destination));
        return;
    }
    file = std::make_unique<QSaveFile>(destination);
    // Cleared so that a value left by an earlier call is not reported as open's reason.
    errno = 0;
    if (!file->open(QIODevice::WriteOnly)) {
        downloadEnded = true;
        emit localError(UpdatePackage::withReason(tr("Impossibile aprire il file locale '%1' per la scrittura").arg(destination),
                                                  SystemError::reasonOf(*file, errno)));
        return;
    }

    QNetworkRequest request(address);
    // Redirects stay on http(s) and never go from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    currentDownload = manager->get(request);
    // Counted per request, and compared with Content-Length in onFinished.
    received = 0;
    downloadEnded = false;
    connect(currentDownload, &QNetworkReply::downloadProgress, this, &UpdatesDownloader::onDownloadProgress);
    connect(currentDownload, &QNetworkReply::errorOccurred, this, &UpdatesDownloader::onError);
    connect(currentDownload, &QNetworkReply::readyRead, this, &UpdatesDownloader::onReadyRead);
    connect(currentDownload, &QNetworkReply::finished, this, &UpdatesDownloader::onFinished);
    // Started here as well, so a server that never answers also ends in the idle error.
    idle.start();
}

void UpdatesDownloader::onDownloadProgress(qint64 received, qint64 total)
{
    idle.start();
    // An unknown total (0 or -1) turns the bar into a busy indicator.
    if (total <= 0) {
        ui->progressBar->setRange(0, 0);
        return;
    }
    // For a 5 MiB file the range is 0..5242880, and the bar counts bytes.
    if (total <= std::numeric_limits<int>::max()) {
        ui->progressBar->setRange(0, static_cast<int>(total));
        ui->progressBar->setValue(static_cast<int>(qMin(received, total)));
        return;
    }
    // Past 2 GiB the bar counts per mille.
    ui->progressBar->setRange(0, 1000);
    // 1.5 GiB received of 3 GiB gives 1610612736 * 1000 / 3221225472 = 500.
    ui->progressBar->setValue(static_cast<int>(qMin(received, total) * 1000 / total));
}

void UpdatesDownloader::onReadyRead()
{
    // After the end, leftover data is dropped instead of being written to a cancelled or committed
    // file.
    if (!currentDownload || !file || downloadEnded)
        return;
    idle.start();
    const QByteArray data = currentDownload->readAll();
    received += data.size();
    QString reason;
    // localError is emitted to this object in its own thread, so fail() has run by the time this
    // returns.
    if (!data.isEmpty() && !SystemError::write(*file, data, &reason)) {
        emit localError(
            UpdatePackage::withReason(tr("Impossibile scrivere il file locale '%1'").arg(file->fileName()), reason));
    }
}

void UpdatesDownloader::onError(QNetworkReply::NetworkError code)
{
    // After fail() or the user's stop, a later error signal is ignored, so only one box is shown.
    if (downloadEnded || !currentDownload)
        return;
    // What failed in Italian, the network library's words after it.
    const QString reason = currentDownload->errorString();
    const QString host = QUrl(url, QUrl::TolerantMode).host();
    QString what;
    switch (code) {
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::ContentGoneError:
        what = tr("Il file dell'aggiornamento non si trova sul server del laboratorio");
        break;
    case QNetworkReply::RemoteHostClosedError:
        what = tr("La connessione con il server %1 si è interrotta prima della fine del download").arg(host);
        break;
    case QNetworkReply::HostNotFoundError:
        what = tr("Il server %1 non è stato trovato").arg(host);
        break;
    case QNetworkReply::ConnectionRefusedError:
        what = tr("Il server %1 ha rifiutato la connessione").arg(host);
        break;
    case QNetworkReply::TimeoutError:
        what = tr("Il server %1 non ha risposto in tempo").arg(host);
        break;
    default:
        what = tr("Il download dal server %1 non è riuscito").arg(host);
        break;
    }
    // The title carries the numeric code, e.g. "Errore 203" for ContentNotFoundError.
    fail(tr("Errore %1").arg(static_cast<int>(code)), downloadFailure(UpdatePackage::withReason(what, reason)));
}

void UpdatesDownloader::onLocalError(const QString &message)
{
    fail(tr("Errore"), downloadFailure(message));
}

void UpdatesDownloader::onIdle()
{
    if (downloadEnded || !currentDownload)
        return;
    fail(tr("Errore"), downloadFailure(tr("Il server %1 non ha inviato dati per %2 secondi: il download è stato "
                                          "interrotto.")
                                           .arg(QUrl(url, QUrl::TolerantMode).host())
                                           .arg(idleTimeoutSeconds())));
}

void UpdatesDownloader::onFinished()
{
    idle.stop();
    // A finished that comes after the end only releases the reply.
    if (downloadEnded || !currentDownload) {
        releaseReply();
        return;
    }
    // Reads a last chunk that no readyRead delivered; a write failure there ends the download,
    // which the check below sees.
    onReadyRead();
    if (downloadEnded)
        return;
    const int status = currentDownload->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString finalScheme = currentDownload->url().scheme().toLower();
    if (currentDownload->error() != QNetworkReply::NoError) {
        onError(currentDownload->error());
        return;
    }
    // A 204 passes; a 304, a 404 or a final address that is no longer http(s) fails here.
    if (status < 200 || status > 299 || (finalScheme != QLatin1String("http") && finalScheme != QLatin1String("https"))) {
        const QString reason = currentDownload->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        fail(tr("Errore %1").arg(status),
             downloadFailure(UpdatePackage::withReason(tr("Il server del laboratorio non ha dato il file "
                                                          "dell'aggiornamento"),
                                                       QStringLiteral("HTTP %1 %2").arg(status).arg(reason))));
        return;
    }
    // A connection closed before the end may come as a transfer that ended well: the body is
    // whole only when it is as long as the server announced (when it came as it was sent).
    const QVariant announced = currentDownload->header(QNetworkRequest::ContentLengthHeader);
    const QByteArray encoding = currentDownload->rawHeader("Content-Encoding").trimmed().toLower();
    // Content-Length 1000 with 800 bytes received and no encoding fails; with gzip the received
    // length is the decoded one, so the check is skipped.
    if (announced.isValid() && (encoding.isEmpty() || encoding == "identity") && announced.toLongLong() != received) {
        fail(tr("Errore"),
             downloadFailure(UpdatePackage::withReason(
                 tr("La connessione con il server %1 si è interrotta prima della fine del download")
                     .arg(QUrl(url, QUrl::TolerantMode).host()),
                 tr("ricevuti %1 byte su %2").arg(received).arg(announced.toLongLong()))));
        return;
    }
    errno = 0;
    // Only a successful commit puts the file at its destination name; until then it is a temporary
    // file.
    if (!file->commit()) {
        const QString reason = SystemError::reasonOf(*file, errno);
        // The failed save file goes now. fail() then removes the folder, because finishedFile is
        // still empty.
        file.reset();
        emit localError(UpdatePackage::withReason(tr("Impossibile scrivere il file locale '%1'").arg(folder), reason));
        return;
    }
    // Set before anything can call discardFile, so that the folder with the file is kept.
    finishedFile = file->fileName();
    file.reset();
    releaseReply();
    ui->progressBar->setRange(0, 100);
    ui->progressBar->setValue(100);
    // Set before accept() so that done() does not ask the stop question.
    downloadEnded = true;
    emit downloadFinished();
    accept();
}

void UpdatesDownloader::abortTransfer()
{
    idle.stop();
    if (!currentDownload)
        return;
    QNetworkReply *reply = currentDownload;
    // After an error or the end there is nothing to abort.
    if (reply->error() != QNetworkReply::NoError || reply->isFinished())
        return; // ended already
    // The abort's own cancellation error must not reach onError and show a failure box.
    disconnect(reply, &QNetworkReply::errorOccurred, this, &UpdatesDownloader::onError);
    reply->abort();
    // The abort's finished() may have released the reply already.
    if (currentDownload == reply)
        connect(reply, &QNetworkReply::errorOccurred, this, &UpdatesDownloader::onError);
}

void UpdatesDownloader::releaseReply()
{
    if (!currentDownload)
        return;
    currentDownload->disconnect(this);
    // deleteLater, because this may run inside a slot the reply itself emitted, such as
    // onFinished.
    currentDownload->deleteLater();
    currentDownload = nullptr;
}

void UpdatesDownloader::discardFile()
{
    if (file) {
        file->cancelWriting();
        file.reset();
    }
    // The folder stays once finishedFile names a file inside it.
    if (!folder.isEmpty() && finishedFile.isEmpty()) {
        QDir(folder).removeRecursively();
        folder.clear();
    }
}

void UpdatesDownloader::done(int result)
{
    // Closing a running download asks first; No returns and leaves the transfer running.
    if (!downloadEnded && result == QDialog::Rejected) {
        const auto answer =
            QMessageBox::question(this, tr("Chiudi"), tr("Sicuro di voler interrompere il download dell'aggiornamento?"),
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
        // The transfer ended while the question was shown: its own end closed the dialog.
        if (downloadEnded)
            return;
        downloadEnded = true;
        closed = true;
        abortTransfer();
        releaseReply();
        discardFile();
        QDialog::done(QDialog::Rejected);
        return;
    }
    // An accepted result, or a rejection after the end or before the start; no later startDownload
    // may begin a request.
    closed = true;
    if (result == QDialog::Rejected) {
        // A rejection after a failure or before the start: the reply and any partial file go.
        releaseReply();
        discardFile();
    }
    QDialog::done(result);
}
