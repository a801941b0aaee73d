/*
 * A plain dialog that builds a file-sending order from a list of paths and writes it.
 * on_addFile_clicked only appends the picked paths to the list widget. on_sendOrder_clicked turns
 * each path still on disk into a row of a new order and reports the missing ones in one box. It
 * then refuses an empty order and asks whether to queue the order. It writes the order through
 * OrdiniLocal::SaveXML and, only when that write succeeds, hands it to the upload queue and
 * accepts the dialog.
 */
#include "articoloinviofilecomposertest.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QUuid>

#include "filelistbox.h"
#include "korvexglobals.h"
#include "ordinilocal.h"
#include "ordineupload.h"
#include "ui_articoloinviofilecomposertest.h"
#include "utente.h"

ArticoloInvioFileComposerTest::ArticoloInvioFileComposerTest(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::ArticoloInvioFileComposerTest)
{
    ui->setupUi(this);
}

ArticoloInvioFileComposerTest::~ArticoloInvioFileComposerTest()
{
    delete ui;
}

void ArticoloInvioFileComposerTest::on_addFile_clicked()
{
    const QStringList files = QFileDialog::getOpenFileNames(
        this, QStringLiteral("Seleziona uno o più file da aggiungere"), QString(),
        QStringLiteral("Images (*.png *.xpm *.jpg);;Photoshop (*.psd);;Archivi Compressi (*.zip *.rar *.7z)"));
    for (const QString &file : files)
        ui->listWidget->addItem(file);
}

void ArticoloInvioFileComposerTest::on_sendOrder_clicked()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Lets the wait cursor show before the disk is checked for every listed path.
    QApplication::processEvents();
    OrdiniLocal ordiniLocal;

    OrdiniLocal::OrdineLocal ordine;
    ordine.Uuid = QUuid::createUuid().toString();
    ordine.Attivo = true;
    // With no user logged in the order is written with user 0.
    ordine.Utente = KorvexGlobals::utente ? KorvexGlobals::utente->Getid() : 0;
    ordine.WsId = QString();
    ordine.Data = QDateTime::currentDateTime();
    ordine.DataUltimaModifica = ordine.Data;
    ordine.Inviato = false;
    ordine.Note = QString();
    ordine.ClienteFinale = QString();
    ordine.Priorita = -1;
    ordine.Spedizione = 0;

    QStringList missing;
    for (int i = 0; i < ui->listWidget->count(); ++i) {
        const QString path = ui->listWidget->item(i)->text();
        const QFileInfo file(path);
        // A folder or a file that is gone goes into missing instead of becoming a row. For
        // example, three paths with one deleted give two rows and one name in the box.
        if (!file.exists() || !file.isFile()) {
            missing << path;
            continue;
        }
        OrdiniLocal::OrdineRigaFileLocal riga;
        riga.WsFileId = QString();
        riga.Codice = QStringLiteral("artfile");
        riga.Descrizione = tr("Invio File");
        riga.TipoRiga = 1;
        riga.FilePath = path;
        riga.FileSize = file.size();
        riga.Inviata = false;
        ordine.righeFile.append(riga);
    }
    QApplication::restoreOverrideCursor();

    if (!missing.isEmpty()) {
        FileListBox box(QMessageBox::Warning, tr("File non trovati"), tr("File non trovati"),
                        tr("Questi file non esistono più e non faranno parte dell'ordine:"), this);
        for (const QString &path : qAsConst(missing))
            box.addFile(QDir::toNativeSeparators(path), QString());
        box.exec();
    }
    // Checked after the box, so when every path was missing the user sees both the list and this
    // warning, and nothing is written.
    if (ordine.righeFile.isEmpty()) {
        QMessageBox::warning(this, tr("Ordine vuoto"), tr("L'ordine non contiene file da inviare: non è stato salvato."));
        return;
    }

    const QMessageBox::StandardButton answer = QMessageBox::question(
        this, tr("Ordine in coda"),
        tr("Desideri mettere questo ordine in coda per l'invio?\r\n\r\nSe scegli 'No', puoi abilitare l'invio "
           "dell'ordine in un secondo momento"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    // Answering No still saves the order, only not active.
    ordine.Attivo = answer == QMessageBox::Yes;

    QApplication::setOverrideCursor(Qt::WaitCursor);
    QApplication::processEvents();
    QString error;
    const bool written = ordiniLocal.SaveXML(ordine, QString(), &error);
    QApplication::restoreOverrideCursor();
    // A failed write keeps the dialog open and never reaches the upload queue.
    if (!written) {
        QMessageBox::warning(this, tr("Ordine non salvato"),
                             tr("Impossibile salvare l'ordine.") + QStringLiteral("\r\n\r\n") + error);
        return;
    }
    // The order is already on disk here; it is queued and the upload started only when the global
    // uploader exists.
    if (KorvexGlobals::ordineUpload) {
        KorvexGlobals::ordineUpload->append(ordine);
        KorvexGlobals::ordineUpload->startUpload();
    }
    accept();
}
