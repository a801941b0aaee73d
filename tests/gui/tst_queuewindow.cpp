// The upload queue window on the laboratory simulator, with real order files and the upload
// engine: cancelling and removing orders while the queue sends, the failures it answers, its
// counts, buttons, selection and progress.

#include <QAccessible>
#include <QApplication>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>

#include "boxesshown.h"
#include "elidedlabel.h"
#include "enginefixture.h"
#include "filelistbox.h"
#include "filesizelimit.h"
#include "korvexglobals.h"
#include "labsimulator.h"
#include "missingfilesbox.h"
#include "modalanswerer.h"
#include "ordinefile.h"
#include "ordersfolder.h"
#include "ordineupload.h"
#include "ordineuploaddialog.h"
#include "ordineuploaditemwidget.h"
#include "screenfit.h"
#include "sentorders.h"
#include "shots.h"
#include "takenelsewhere.h"

namespace {

QToolButton *button(QWidget *window, const char *name)
{
    return window->findChild<QToolButton *>(QString::fromLatin1(name));
}

QString labelText(QWidget *window, const char *name)
{
    auto *label = window->findChild<QLabel *>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("(missing)");
}

} // namespace

class TestQueueWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void cancelAndRemoveWhileSending_data();
    void cancelAndRemoveWhileSending();
    void removeTakesTheOrdersCopiesAlong();
    void fileOfTheOrderThatStaysIsTold_data();
    void fileOfTheOrderThatStaysIsTold();
    void cancelledHeadKeepsItsSentRowWhenResent();
    void cancelAnsweredAfterTheOrderWasSent();
    void cancelWhenTheFileCannotBeWritten();
    void cancelAtAnyMomentOfTheSend();
    void requestFromTheDetailsWindowWhileTheQueueMoves_data();
    void requestFromTheDetailsWindowWhileTheQueueMoves();
    void detailsFollowTheOrderSentWhileOpen();
    void detailsActionMeetsAnOrderMovedUnheard_data();
    void detailsActionMeetsAnOrderMovedUnheard();
    void lostAnswerToldOnceTheCallEnded_data();
    void lostAnswerToldOnceTheCallEnded();
    void removalTheLaboratoryTookFirstIsReportedSent_data();
    void removalTheLaboratoryTookFirstIsReportedSent();
    void uploadErrorShowsTheMessageAsText();
    void retryToldWhileTheServerTakesNoData_data();
    void retryToldWhileTheServerTakesNoData();
    void missingFiles_data();
    void missingFiles();
    void missingFilesReportedAgainWhileTheirBoxIsOpen();
    void missingFilesBoxClosesWhenItsOrderLeavesTheQueue_data();
    void missingFilesBoxClosesWhenItsOrderLeavesTheQueue();
    void runErrorWaitsForTheWindowsQuestion_data();
    void runErrorWaitsForTheWindowsQuestion();
    void missingFilesBoxWaitsForTheRunsErrorBox();
    void missingFilesBoxGoneWithItsWindowLetsTheRunGoOn();
    void noBoxOfTheRunOnceTheProfileIsLost();
    void orderOfUnknownKindMovesToTheSavedOrders();
    void countsAndEmptyQueue_data();
    void countsAndEmptyQueue();
    void buttonsSelectionAndProgress();
    void doubleClickOpensDetails();

private:
    OrdiniLocal::OrdineLocal savedOrder(const QString &note, int prints, int files);
    // Two queued orders in the queue window: the first refused by the laboratory, the second
    // with a file missing (returned); the run not started.
    OrdiniLocal::OrdineLocal openOnARefusedAndAMissingOrder();
    OrdineUploadItemWidget *cardOf(const QString &uuid) const;
    QStringList labNotes() const;

    std::unique_ptr<EngineFixture> m_fixture;
    std::unique_ptr<ModalAnswerer> m_answerer;
    std::unique_ptr<OrdineUploadDialog> m_window;
    int m_seed = 0;
};

void TestQueueWindow::initTestCase()
{
    Q_INIT_RESOURCE(application);
    qRegisterMetaType<QList<QFileInfo>>("QList<QFileInfo>");
}

void TestQueueWindow::init()
{
    m_fixture = std::make_unique<EngineFixture>();
    QVERIFY2(m_fixture->isValid(), qPrintable(m_fixture->errorString()));
    QVERIFY2(m_fixture->startLab(), qPrintable(m_fixture->errorString()));
    KorvexGlobals::ordineUpload = new OrdineUpload(nullptr);
    m_answerer = std::make_unique<ModalAnswerer>();
}

void TestQueueWindow::cleanup()
{
    // The answers and openers not used yet capture the finished test function's locals: they
    // go before anything below runs the event loop.
    if (m_answerer)
        m_answerer->forgetAnswers();
    OrdineUploadDialog::setComposerOpener(1, nullptr);
    m_window.reset();
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    if (queue && queue->processingUploads()) {
        QSignalSpy stopped(queue, &OrdineUpload::stopProcessingQueue);
        queue->terminateUpload();
        stopped.wait(20000);
    }
    delete queue;
    KorvexGlobals::ordineUpload = nullptr;
    m_answerer.reset();
    m_fixture.reset();
}

OrdiniLocal::OrdineLocal TestQueueWindow::savedOrder(const QString &note, int prints, int files)
{
    ++m_seed;
    OrdiniLocal::OrdineLocal ordine = EngineFixture::order();
    ordine.Note = note;
    // Orders made later are younger and go later.
    ordine.Data = QDateTime::currentDateTime().addSecs(m_seed - 1000);
    for (int i = 0; i < prints; ++i) {
        ordine.righeStampa << EngineFixture::printRow(
            m_fixture->photo(QStringLiteral("%1-foto%2.jpg").arg(m_seed).arg(i), QSize(1600, 1200), m_seed * 10 + i));
    }
    for (int i = 0; i < files; ++i) {
        ordine.righeFile << EngineFixture::fileRow(
            m_fixture->bytesFile(QStringLiteral("%1-file%2.bin").arg(m_seed).arg(i), 150000, m_seed * 10 + i));
    }
    if (!m_fixture->save(ordine))
        qWarning("order not saved");
    return ordine;
}

OrdineUploadItemWidget *TestQueueWindow::cardOf(const QString &uuid) const
{
    for (OrdineUploadItemWidget *card : m_window->findChildren<OrdineUploadItemWidget *>()) {
        if (card->Ordine().Uuid == uuid)
            return card;
    }
    return nullptr;
}

QStringList TestQueueWindow::labNotes() const
{
    QStringList notes;
    for (const EngineFixture::LabOrder &order : m_fixture->labState().orders)
        notes << order.note;
    return notes;
}

// ---------------------------------------------------------------------------------------
// Cancel and remove while the head order is being sent

void TestQueueWindow::cancelAndRemoveWhileSending_data()
{
    QTest::addColumn<QString>("action"); // the card's button
    QTest::addColumn<bool>("head");      // the order being sent, else the waiting one
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("headFile"); // "gone", "active", "inactive"
    QTest::addColumn<QString>("waitingFile");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<bool>("headStopped");

    const QStringList both{"testa", "in attesa"};
    QTest::newRow("cancel the head") << "toolButtonAnnulla" << true << true << "inactive" << "gone"
                                     << QStringList{"in attesa"} << true;
    QTest::newRow("cancel the waiting order") << "toolButtonAnnulla" << false << true << "gone" << "inactive"
                                              << QStringList{"testa"} << false;
    QTest::newRow("cancel the head, No") << "toolButtonAnnulla" << true << false << "gone" << "gone" << both << false;
    QTest::newRow("cancel the waiting order, No") << "toolButtonAnnulla" << false << false << "gone" << "gone" << both
                                                  << false;
    QTest::newRow("remove the head") << "toolButtonRemove" << true << true << "gone" << "gone"
                                     << QStringList{"in attesa"} << true;
    QTest::newRow("remove the waiting order") << "toolButtonRemove" << false << true << "gone" << "gone"
                                              << QStringList{"testa"} << false;
    QTest::newRow("remove the head, No") << "toolButtonRemove" << true << false << "gone" << "gone" << both << false;
    QTest::newRow("remove the waiting order, No") << "toolButtonRemove" << false << false << "gone" << "gone" << both
                                                  << false;
}

void TestQueueWindow::cancelAndRemoveWhileSending()
{
    QFETCH(QString, action);
    QFETCH(bool, head);
    QFETCH(bool, yes);
    QFETCH(QString, headFile);
    QFETCH(QString, waitingFile);
    QFETCH(QStringList, sent);
    QFETCH(bool, headStopped);

    const OrdiniLocal::OrdineLocal first = savedOrder(QStringLiteral("testa"), 2, 0);
    const OrdiniLocal::OrdineLocal second = savedOrder(QStringLiteral("in attesa"), 0, 1);
    // The head's worker waits in its second print's product call once the first row went up:
    // the laboratory holds that call until the card's question has been answered.
    LabSimulator &lab = m_fixture->lab();
    QVERIFY(lab.holdAnswer(QStringLiteral("ottieniStampa"), 1, 1));

    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    m_window = std::make_unique<OrdineUploadDialog>();
    m_window->setAutoClose(false);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QSignalSpy files(queue, &OrdineUpload::fileTerminated);
    QSignalSpy stopped(queue, &OrdineUpload::stopProcessingQueue);
    QSignalSpy finished(queue, &OrdineUpload::finishedProcessingQueue);
    QTest::mouseClick(button(m_window.get(), "toolButtonStart"), Qt::LeftButton);
    QVERIFY(files.wait(60000));
    QTRY_COMPARE_WITH_TIMEOUT(lab.heldCalls(), 1, 60000);
    QVERIFY(queue->isSending(first.Uuid));

    const QString target = head ? first.Uuid : second.Uuid;
    m_answerer->answer(yes ? QMessageBox::Yes : QMessageBox::No);
    OrdineUploadItemWidget *card = cardOf(target);
    QVERIFY(card);
    QTest::mouseClick(button(card, qPrintable(action)), Qt::LeftButton);
    QCOMPARE(m_answerer->count(), 1);
    const QString title = action == QLatin1String("toolButtonAnnulla") ? QStringLiteral("Annulla invio ordine")
                                                                       : QStringLiteral("Elimina");
    QCOMPARE(m_answerer->last().title, title);
    QCOMPARE(m_answerer->last().defaultButton, QStringLiteral("&No").remove(QLatin1Char('&')));
    QVERIFY(lab.releaseHeld());

    QVERIFY(finished.wait(60000));
    QTRY_VERIFY_WITH_TIMEOUT(!queue->processingUploads(), 60000);
    QCOMPARE(!stopped.isEmpty(), headStopped);
    QCOMPARE(labNotes(), sent);

    auto state = [&](const QString &uuid) {
        OrdiniLocal::OrdineLocal onDisk;
        if (!m_fixture->load(uuid, onDisk))
            return QStringLiteral("gone");
        return onDisk.Attivo ? QStringLiteral("active") : QStringLiteral("inactive");
    };
    QCOMPARE(state(first.Uuid), headFile);
    QCOMPARE(state(second.Uuid), waitingFile);
    if (headFile == QLatin1String("inactive")) {
        // The row that went up keeps its state: it is not sent again.
        QCOMPARE(m_fixture->sentRows(first.Uuid), 1);
    }
    // The window shows the empty queue.
    QTRY_VERIFY(m_window->findChildren<OrdineUploadItemWidget *>().isEmpty());
    QVERIFY(m_window->findChild<QWidget *>(QStringLiteral("frameEmptyQueue"))->isVisible());
    QCOMPARE(m_answerer->unexpected(), 0);
    // A head taken out after its first row went up leaves that file's record, unsent.
    if (!(head && yes)) {
        const QString fault = m_fixture->checkNoDuplicateOrOrphan();
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }
}

void TestQueueWindow::removeTakesTheOrdersCopiesAlong()
{
    // Two queued orders, each with a copy of its file under another name.
    const OrdiniLocal::OrdineLocal removed = savedOrder(QStringLiteral("eliminato"), 1, 0);
    const OrdiniLocal::OrdineLocal kept = savedOrder(QStringLiteral("tenuto"), 1, 0);
    const QString folder = KorvexGlobals::ordersQueuePath() + QLatin1Char('/');
    for (const OrdiniLocal::OrdineLocal &ordine : {removed, kept})
        QVERIFY(QFile::copy(folder + ordine.Uuid + QStringLiteral(".kv2"), folder + ordine.Uuid + QStringLiteral(" - Copia.kv2")));
    KorvexGlobals::ordineUpload->loadQueue();
    m_window = std::make_unique<OrdineUploadDialog>();
    m_window->setAutoClose(false);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));

    m_answerer->answer(QMessageBox::Yes);
    QTest::mouseClick(button(cardOf(removed.Uuid), "toolButtonRemove"), Qt::LeftButton);
    QCOMPARE(m_answerer->count(), 1);
    QCOMPARE(m_answerer->last().title, QStringLiteral("Elimina"));
    QStringList left{kept.Uuid + QStringLiteral(" - Copia.kv2"), kept.Uuid + QStringLiteral(".kv2")};
    left.sort(Qt::CaseInsensitive);
    QCOMPARE(m_fixture->orderFiles(), left);
    m_window.reset();

    // After a restart the removed order does not come back through a copy; the other goes once
    // and its copy stays, told as sent.
    delete KorvexGlobals::ordineUpload;
    KorvexGlobals::ordineUpload = new OrdineUpload(nullptr);
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    QSignalSpy finished(queue, &OrdineUpload::finishedProcessingQueue);
    QSignalSpy told(queue, &OrdineUpload::sentOrderCopies);
    QSignalSpy unreadable(queue, &OrdineUpload::unreadableOrderFiles);
    queue->startUpload();
    QCOMPARE(queue->queueSize(), 1);
    QCOMPARE(queue->ordineAtIndex(0).Uuid, kept.Uuid);
    QVERIFY(finished.wait(60000));
    QTRY_VERIFY_WITH_TIMEOUT(!queue->processingUploads(), 60000);
    QCOMPARE(labNotes(), QStringList{QStringLiteral("tenuto")});
    QCOMPARE(m_fixture->orderFiles(), QStringList{kept.Uuid + QStringLiteral(" - Copia.kv2")});
    QVERIFY(!told.isEmpty());
    const QMap<QString, QString> files = told.last().at(0).value<QMap<QString, QString>>();
    const QString copy = folder + kept.Uuid + QStringLiteral(" - Copia.kv2");
    QCOMPARE(files.keys(), QStringList{copy});
    QVERIFY2(files.value(copy).startsWith(QStringLiteral("già inviato il ")), qPrintable(files.value(copy)));
    QCOMPARE(told.count(), 1);
    QCOMPARE(unreadable.count(), 0);
    QCOMPARE(m_answerer->unexpected(), 0);
}

namespace {

// A file of the order that another program holds as a folder of its name at the moment it is
// removed: its removal fails with the system's reason.
QString heldFile;

void holdFileAsAFolder(const QString &path)
{
    if (path == heldFile && QFile::remove(path))
        QDir().mkpath(path + QStringLiteral("/dentro"));
}

} // namespace

void TestQueueWindow::fileOfTheOrderThatStaysIsTold_data()
{
    QTest::addColumn<QString>("action"); // the card's button
    QTest::addColumn<bool>("sending");   // the order's worker is sending it meanwhile
    QTest::addColumn<bool>("copy");      // the file that stays: a copy, else the order's own
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("told");
    QTest::addColumn<QString>("shot"); // the picture of the box, when pictures are taken
    const QString saved = QStringLiteral("resta salvato, intero, nella pagina \"Da Inviare\"");
    QTest::newRow("«Elimina», a copy stays")
        << "toolButtonRemove" << false << true << "Elimina"
        << QStringList{"Impossibile eliminare l'ordine: una sua copia, il file %1, non si può eliminare "
                       "(motivo: è una cartella).",
                       "L'ordine non sarà inviato", saved}
        << "removal-copy-stays";
    QTest::newRow("«Annulla invio», a copy stays")
        << "toolButtonAnnulla" << false << true << "Annulla invio ordine"
        << QStringList{"L'invio dell'ordine è stato annullato",
                       "Una sua copia, il file %1, non si può eliminare (motivo: è una cartella)"}
        << "cancel-copy-stays";
    QTest::newRow("«Elimina» on the order being sent, its own file stays once the worker ended")
        << "toolButtonRemove" << true << false << "Elimina"
        << QStringList{"Impossibile eliminare l'ordine: il suo file %1 non si può eliminare (motivo: è una cartella)."}
        << "removal-own-file-stays";
}

// A cancel or a removal that cannot take a file of the order tells which file stayed and why,
// and where the order is: the order leaves the queue and is not sent.
void TestQueueWindow::fileOfTheOrderThatStaysIsTold()
{
    QFETCH(QString, action);
    QFETCH(bool, sending);
    QFETCH(bool, copy);
    QFETCH(QString, title);
    QFETCH(QStringList, told);
    QFETCH(QString, shot);
    const OrdiniLocal::OrdineLocal ordine = savedOrder(QStringLiteral("trattenuto"), 2, 0);
    const QString folder = KorvexGlobals::ordersQueuePath() + QLatin1Char('/');
    const QString own = folder + ordine.Uuid + QStringLiteral(".kv2");
    const QString copyPath = folder + ordine.Uuid + QStringLiteral(" - Copia.kv2");
    if (copy)
        QVERIFY(QFile::copy(own, copyPath));
    heldFile = copy ? copyPath : own;
    OrdersFolder::setRemovalHook(holdFileAsAFolder);
    const auto unhook = qScopeGuard([] { OrdersFolder::setRemovalHook(nullptr); });

    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    LabSimulator &lab = m_fixture->lab();
    m_window = std::make_unique<OrdineUploadDialog>();
    m_window->setAutoClose(false);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    if (sending) {
        // The worker waits in its second print's product call, once the first row went up.
        QVERIFY(lab.holdAnswer(QStringLiteral("ottieniStampa"), 1, 1));
        QSignalSpy files(queue, &OrdineUpload::fileTerminated);
        QTest::mouseClick(button(m_window.get(), "toolButtonStart"), Qt::LeftButton);
        QVERIFY(files.wait(60000));
        QTRY_COMPARE_WITH_TIMEOUT(lab.heldCalls(), 1, 60000);
        QVERIFY(queue->isSending(ordine.Uuid));
    } else {
        queue->loadQueue();
        m_window->loadQueue();
    }

    m_answerer->answer(QMessageBox::Yes);
    m_answerer->answerWith([&](QWidget *box) {
        saveScreenShot(box, QStringLiteral("queuewindow-%1").arg(shot));
        static_cast<QMessageBox *>(box)->button(QMessageBox::Ok)->click();
    });
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("non eliminat")));
    QTest::mouseClick(button(cardOf(ordine.Uuid), qPrintable(action)), Qt::LeftButton);
    if (sending) {
        QVERIFY(lab.releaseHeld());
        QVERIFY(m_answerer->waitForCount(2, 60000));
        QTRY_VERIFY_WITH_TIMEOUT(!queue->processingUploads(), 60000);
    }
    QCOMPARE(m_answerer->count(), 2);
    const ModalAnswerer::Box box = m_answerer->last();
    QCOMPARE(box.title, title);
    QCOMPARE(box.icon, QMessageBox::Warning);
    for (const QString &part : told) {
        const QString expected = part.contains(QLatin1String("%1"))
            ? part.arg(QDir::toNativeSeparators(heldFile)) : part;
        QVERIFY2(box.text.contains(expected), qPrintable(box.text));
    }
    // Out of the queue, and not sent; kept whole under its own name where a copy stayed.
    QCOMPARE(queue->index(ordine.Uuid), -1);
    QTRY_VERIFY(!cardOf(ordine.Uuid));
    if (copy) {
        OrdiniLocal::OrdineLocal onDisk;
        QVERIFY(m_fixture->load(ordine.Uuid, onDisk));
        QVERIFY(!onDisk.Attivo);
        QCOMPARE(onDisk.righeStampa.size(), 2);
    }
    QCOMPARE(lab.counts().orders, 0);
    QCOMPARE(m_answerer->unexpected(), 0);
}

void TestQueueWindow::cancelledHeadKeepsItsSentRowWhenResent()
{
    const OrdiniLocal::OrdineLocal first = savedOrder(QStringLiteral("annullato"), 2, 0);
    // Cancelled while the laboratory holds the second print's product call.
    LabSimulator &lab = m_fixture->lab();
    QVERIFY(lab.holdAnswer(QStringLiteral("ottieniStampa"), 1, 1));
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    m_window = std::make_unique<OrdineUploadDialog>();
    m_window->setAutoClose(false);
    m_window->show();
    QSignalSpy files(queue, &OrdineUpload::fileTerminated);
    QSignalSpy finished(queue, &OrdineUpload::finishedProcessingQueue);
    queue->startUpload();
    QVERIFY(files.wait(60000));
    QTRY_COMPARE_WITH_TIMEOUT(lab.heldCalls(), 1, 60000);
    m_answerer->answer(QMessageBox::Yes);
    QTest::mouseClick(button(cardOf(first.Uuid), "toolButtonAnnulla"), Qt::LeftButton);
    QVERIFY(lab.releaseHeld());
    QVERIFY(finished.count() > 0 || finished.wait(60000));
    QTRY_VERIFY_WITH_TIMEOUT(!queue->processingUploads(), 60000);

    OrdiniLocal::OrdineLocal onDisk;
    QVERIFY(m_fixture->load(first.Uuid, onDisk));
    QVERIFY(!onDisk.Attivo);
    QVERIFY(onDisk.righeStampa.at(0).Inviata);
    const QString sentId = onDisk.righeStampa.at(0).WsFileId;
    QVERIFY(!sentId.isEmpty());

    // Sent again later: the laboratory holds the first file once.
    onDisk.Attivo = true;
    QVERIFY(m_fixture->save(onDisk));
    finished.clear();
    queue->startUpload();
    QVERIFY(finished.wait(60000));
    QCOMPARE(labNotes(), QStringList{"annullato"});
    const EngineFixture::LabState labState = m_fixture->labState();
    QCOMPARE(labState.files.size(), 2);
    QVERIFY(labState.files.contains(sentId));
    const QString fault = m_fixture->checkNoDuplicateOrOrphan();
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void TestQueueWindow::cancelAnsweredAfterTheOrderWasSent()
{
    const OrdiniLocal::OrdineLocal only = savedOrder(QStringLiteral("unico"), 0, 1);
    // The laboratory holds the file record until the question is up.
    LabSimulator &lab = m_fixture->lab();
    QVERIFY(lab.holdAnswer(QStringLiteral("inserisciFile"), 1));
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    m_window = std::make_unique<OrdineUploadDialog>();
    m_window->setAutoClose(false);
    m_window->show();
    QSignalSpy finished(queue, &OrdineUpload::finishedProcessingQueue);
    queue->startUpload();
    QTRY_COMPARE_WITH_TIMEOUT(lab.heldCalls(), 1, 60000);
    QTRY_VERIFY(cardOf(only.Uuid));

    // The question stays open while the queue sends the order; Yes comes afterwards.
    bool sentBeforeYes = false;
    m_answerer->answerWith([&](QWidget *box) {
        QVERIFY(lab.releaseHeld());
        sentBeforeYes = QTest::qWaitFor([&] { return !finished.isEmpty(); }, 60000);
        static_cast<QMessageBox *>(box)->button(QMessageBox::Yes)->click();
    });
    m_answerer->answer(QMessageBox::Ok);
    QTest::mouseClick(button(cardOf(only.Uuid), "toolButtonAnnulla"), Qt::LeftButton);
    QVERIFY(sentBeforeYes);
    // The customer is told that the order went, with its number, rather than nothing.
    QVERIFY(m_answerer->waitForCount(2));
    QCOMPARE(m_answerer->last().title, QStringLiteral("Ordine inviato"));
    QCOMPARE(m_fixture->labState().orders.size(), 1);
    const QString number = QString::number(m_fixture->labState().orders.constFirst().numero);
    QVERIFY2(m_answerer->last().text.contains(
                 QString::fromUtf8("L'ordine era già stato inviato al laboratorio: n° %1").arg(number)),
             qPrintable(m_answerer->last().text));
    QVERIFY2(m_answerer->last().text.contains(QStringLiteral("contatta il laboratorio")), qPrintable(m_answerer->last().text));
    QTRY_VERIFY_WITH_TIMEOUT(!queue->processingUploads(), 60000);
    // Nothing more asked, warned or written after the answer: the order file stays gone.
    QTest::qWait(200);
    QCOMPARE(m_answerer->count(), 2);
    QVERIFY(m_fixture->orderFiles().isEmpty());
    QCOMPARE(labNotes(), QStringList{"unico"});
    QTRY_VERIFY(m_window->findChildren<OrdineUploadItemWidget *>().isEmpty());
}

void TestQueueWindow::cancelWhenTheFileCannotBeWritten()
{
    const OrdiniLocal::OrdineLocal ordine = savedOrder(QStringLiteral("non scrivibile"), 1, 1);
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    queue->loadQueue();
    m_window = std::make_unique<OrdineUploadDialog>();
    m_window->show();

    std::unique_ptr<FileSizeLimit> limit;
    m_answerer->answerWith([&](QWidget *box) {
        limit = std::make_unique<FileSizeLimit>(256);
        static_cast<QMessageBox *>(box)->button(QMessageBox::Yes)->click();
    });
    m_answerer->answerWith([&](QWidget *box) {
        limit.reset();
        static_cast<QMessageBox *>(box)->button(QMessageBox::Ok)->click();
    });
    QTest::mouseClick(button(cardOf(ordine.Uuid), "toolButtonAnnulla"), Qt::LeftButton);
    QCOMPARE(m_answerer->count(), 2);
    const ModalAnswerer::Box warning = m_answerer->last();
    QCOMPARE(warning.icon, QMessageBox::Warning);
    QVERIFY2(warning.text.contains(QStringLiteral("Impossibile scrivere il file")), qPrintable(warning.text));

    // Still queued and active, on disk as in the queue.
    QCOMPARE(queue->index(ordine.Uuid), 0);
    OrdiniLocal::OrdineLocal onDisk;
    QVERIFY(m_fixture->load(ordine.Uuid, onDisk));
    QVERIFY(onDisk.Attivo);
    QVERIFY(cardOf(ordine.Uuid));
    QCOMPARE(m_answerer->unexpected(), 0);
}

void TestQueueWindow::cancelAtAnyMomentOfTheSend()
{
    // The window and the worker write the same order file: cancelled as the queue starts, in
    // the middle of a row (the laboratory holds the row's file record, before or after storing
    // it) and as the worker reports a row, the file keeps every row the worker recorded, the
    // worker stops after the row it is in, and sent again the order reaches the laboratory
    // once, each file once. The laboratory holds every new file record until the cancel has
    // been answered, so that each cancel falls where it is meant to at any speed.
    const OrdiniLocal::OrdineLocal ordine = savedOrder(QStringLiteral("a tratti"), 0, 6);
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    LabSimulator &lab = m_fixture->lab();
    m_window = std::make_unique<OrdineUploadDialog>();
    m_window->setAutoClose(false);
    m_window->show();

    enum class At { Start, HeldRow, RowReported };
    struct Round
    {
        At at;
        int released;   // new file records answered before the cancel
        bool afterWork; // the held record is stored by the laboratory before the cancel
    };
    // At most five of the six rows go: the last cancel still finds a row to hold.
    const QList<Round> rounds{{At::Start, 0, false},
                              {At::HeldRow, 0, false},
                              {At::HeldRow, 1, true},
                              {At::RowReported, 1, false}};
    int questions = 0;
    for (const Round &round : rounds) {
        OrdiniLocal::OrdineLocal onDisk;
        QVERIFY(m_fixture->load(ordine.Uuid, onDisk));
        onDisk.Attivo = true;
        QVERIFY(m_fixture->save(onDisk));
        int recorded = 0; // rows with a file record: sent, or going without a new one
        for (const OrdiniLocal::OrdineRigaFileLocal &riga : qAsConst(onDisk.righeFile))
            recorded += !riga.WsFileId.isEmpty();
        const int sentBefore = m_fixture->sentRows(ordine.Uuid);
        // Rows sent, and reported by the worker, once the round's records were answered.
        const int expectedSent = round.at == At::Start ? sentBefore : recorded + round.released;

        QVERIFY(lab.holdAnswer(QStringLiteral("inserisciFile"), -1, 0, round.afterWork));
        QSignalSpy files(queue, &OrdineUpload::fileTerminated);
        queue->startUpload();
        QVERIFY(queue->processingUploads());
        for (int i = 0; i < round.released; ++i) {
            QTRY_COMPARE_WITH_TIMEOUT(lab.heldCalls(), 1, 60000);
            QVERIFY(lab.releaseHeld(QStringLiteral("inserisciFile"), 1));
        }
        if (round.at == At::HeldRow)
            QTRY_COMPARE_WITH_TIMEOUT(lab.heldCalls(), 1, 60000);
        else if (round.at == At::RowReported)
            QTRY_COMPARE_WITH_TIMEOUT(files.count(), expectedSent, 60000);
        QTRY_VERIFY(cardOf(ordine.Uuid));
        m_answerer->answer(QMessageBox::Yes);
        QTest::mouseClick(button(cardOf(ordine.Uuid), "toolButtonAnnulla"), Qt::LeftButton);
        QCOMPARE(m_answerer->count(), ++questions);
        // The worker was asked to stop: the held record may now be answered.
        QVERIFY(lab.resetKnobs());
        QTRY_VERIFY_WITH_TIMEOUT(!queue->processingUploads(), 60000);

        QVERIFY(m_fixture->load(ordine.Uuid, onDisk));
        QVERIFY(!onDisk.Attivo);
        QCOMPARE(m_fixture->sentRows(ordine.Uuid), expectedSent);
        for (const OrdiniLocal::OrdineRigaFileLocal &riga : qAsConst(onDisk.righeFile))
            QVERIFY(!riga.Inviata || !riga.WsFileId.isEmpty());
        QCOMPARE(queue->queueSize(), 0);
        QVERIFY(labNotes().isEmpty());
    }
    QCOMPARE(m_answerer->unexpected(), 0);

    OrdiniLocal::OrdineLocal onDisk;
    QVERIFY(m_fixture->load(ordine.Uuid, onDisk));
    onDisk.Attivo = true;
    QVERIFY(m_fixture->save(onDisk));
    QSignalSpy finished(queue, &OrdineUpload::finishedProcessingQueue);
    queue->startUpload();
    QVERIFY(finished.wait(60000));
    QCOMPARE(labNotes(), QStringList{"a tratti"});
    QCOMPARE(m_fixture->labState().orders.at(0).rows.size(), 6);
    const QString fault = m_fixture->checkNoDuplicateOrOrphan();
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void TestQueueWindow::requestFromTheDetailsWindowWhileTheQueueMoves_data()
{
    // The removed order ended before the customer's yes (the laboratory took it while the
    // question was open), else the laboratory lets its file record go only once the program
    // has acted on the yes.
    QTest::addColumn<bool>("endsBeforeTheAnswer");
    QTest::newRow("removed while its file record is held") << false;
    QTest::newRow("ends before the answer") << true;
}

void TestQueueWindow::requestFromTheDetailsWindowWhileTheQueueMoves()
{
    QFETCH(bool, endsBeforeTheAnswer);
    // The request comes from a details window opened on a card; while its question is
    // open the head order ends, the queue changes and then ends: the cards, the details window
    // and their handlers are still on the stack, and must outlive them.
    const OrdiniLocal::OrdineLocal head = savedOrder(QStringLiteral("testa"), 0, 1);
    const OrdiniLocal::OrdineLocal waiting = savedOrder(QStringLiteral("in attesa"), 0, 1);
    // The laboratory holds the second order's file record: it is still being sent at the
    // answer.
    LabSimulator &lab = m_fixture->lab();
    QVERIFY(lab.holdAnswer(QStringLiteral("inserisciFile"), 1, 1));
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    m_window = std::make_unique<OrdineUploadDialog>();
    m_window->setAutoClose(false);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QSignalSpy terminated(queue, &OrdineUpload::orderTerminated);
    QSignalSpy finished(queue, &OrdineUpload::finishedProcessingQueue);
    QSignalSpy sentBeforeRemoval(queue, &OrdineUpload::sentBeforeRemoval);
    queue->startUpload();
    QTRY_VERIFY(cardOf(waiting.Uuid));

    bool released = false;
    m_answerer->answerWith([&](QWidget *details) {
        QTest::mouseClick(details->findChild<QToolButton *>(QStringLiteral("toolButtonRemove")), Qt::LeftButton);
        if (!endsBeforeTheAnswer) {
            // The yes has been acted on: the worker was asked to stop, the order left the queue.
            QVERIFY(queue->index(waiting.Uuid) < 0);
            QVERIFY(!queue->isSending(waiting.Uuid) || queue->isStopping());
            released = lab.releaseHeld();
        }
    });
    bool movedMeanwhile = false;
    m_answerer->answerWith([&](QWidget *box) {
        movedMeanwhile = QTest::qWaitFor([&] { return !terminated.isEmpty() && lab.heldCalls() == 1; }, 60000);
        if (endsBeforeTheAnswer) {
            released = lab.releaseHeld();
            QVERIFY(QTest::qWaitFor([&] { return terminated.size() == 2; }, 60000));
        }
        static_cast<QMessageBox *>(box)->button(QMessageBox::Yes)->click();
    });
    if (endsBeforeTheAnswer) {
        m_answerer->answerWith([](QWidget *box) {
            saveScreenShot(box, QStringLiteral("coda-inviato-prima-della-rimozione"));
            qobject_cast<FileListBox *>(box)->okButton()->click();
        });
    }
    QTest::mouseClick(button(cardOf(waiting.Uuid), "toolButtonDetails"), Qt::LeftButton);
    QVERIFY(m_answerer->waitForCount(endsBeforeTheAnswer ? 3 : 2));
    QCOMPARE(m_answerer->count(), endsBeforeTheAnswer ? 3 : 2);
    QCOMPARE(m_answerer->boxes().at(0).className, QStringLiteral("OrdineLocalDetails"));
    QVERIFY(movedMeanwhile);
    QVERIFY(released);

    // The removed order, being sent, is not queued again while its worker ends: the queue
    // reports its end.
    QVERIFY(finished.count() > 0 || finished.wait(60000));
    QTRY_VERIFY_WITH_TIMEOUT(!queue->processingUploads(), 60000);
    QCOMPARE(queue->queueSize(), 0);
    QVERIFY(!m_fixture->orderFileExists(waiting.Uuid));
    QTRY_VERIFY(m_window->findChildren<OrdineUploadItemWidget *>().isEmpty());
    if (endsBeforeTheAnswer) {
        // Sent before the yes: told as sent, with its number, never removed in silence.
        QCOMPARE(labNotes(), (QStringList{"testa", "in attesa"}));
        const QString number = QString::number(m_fixture->labState().orders.at(1).numero);
        QCOMPARE(m_answerer->last().title, QStringLiteral("Ordine inviato"));
        QVERIFY2(m_answerer->last().text.contains(
                     QString::fromUtf8("L'ordine era già stato inviato al laboratorio: n° %1").arg(number)),
                 qPrintable(m_answerer->last().text));
        // Named so that the customer finds it among several.
        QVERIFY2(m_answerer->last().text.contains(waiting.Data.toString(QStringLiteral("dd/MM/yyyy - hh:mm:ss"))),
                 qPrintable(m_answerer->last().text));
    } else {
        QCOMPARE(labNotes(), QStringList{"testa"});
    }
    // Either way the queue itself reports no order that went after its removal.
    QCOMPARE(sentBeforeRemoval.count(), 0);
    QCOMPARE(m_answerer->unexpected(), 0);
    Q_UNUSED(head)
}

// The details of the order being sent, open when the laboratory takes it: they say so, with its
// number there, and offer nothing that no longer applies; the file count says the files went.
// Closed, they ask nothing of the queue.
void TestQueueWindow::detailsFollowTheOrderSentWhileOpen()
{
    const OrdiniLocal::OrdineLocal only = savedOrder(QStringLiteral("seguito"), 0, 3);
    LabSimulator &lab = m_fixture->lab();
    QVERIFY(lab.holdAnswer(QStringLiteral("inserisciOrdine"), 1, 0, true));
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    m_window = std::make_unique<OrdineUploadDialog>();
    m_window->setAutoClose(false);
    m_window->show();
    queue->startUpload();
    QTRY_COMPARE_WITH_TIMEOUT(lab.heldCalls(), 1, 60000);
    QTRY_VERIFY(cardOf(only.Uuid));

    struct Seen
    {
        bool cancelOffered = false;
        bool followed = false;
        QString state;
        QString rows;
        QStringList buttons;
        bool markShown = true;
    } seen;
    m_answerer->answerWith([&](QWidget *details) {
        const auto shown = [details](const char *name) {
            return !details->findChild<QToolButton *>(QString::fromLatin1(name))->isHidden();
        };
        seen.cancelOffered = shown("toolButtonAnnulla") && shown("toolButtonRemove");
        auto *state = details->findChild<QLabel *>(QStringLiteral("labelState"));
        if (!lab.releaseHeld())
            return;
        seen.followed = QTest::qWaitFor([state] { return !state->isHidden(); }, 60000);
        seen.state = state->text();
        seen.rows = labelText(details, "labelTopDescriptionRiepilogo").split(QStringLiteral("\r\n")).value(1);
        for (const char *name : {"toolButtonAnnulla", "toolButtonUpload", "toolButtonEdit", "toolButtonRemove",
                                 "toolButtonClose"}) {
            if (shown(name))
                seen.buttons << QString::fromLatin1(name);
        }
        seen.markShown = !details->findChild<QLabel *>(QStringLiteral("labelMark"))->isHidden();
        saveScreenShot(details, QStringLiteral("dettagli-ordine-inviato-mentre-aperti-%1x%2")
                                    .arg(details->screen()->size().width())
                                    .arg(details->screen()->size().height()));
        QTest::mouseClick(details->findChild<QToolButton *>(QStringLiteral("toolButtonClose")), Qt::LeftButton);
    });
    QTest::mouseClick(button(cardOf(only.Uuid), "toolButtonDetails"), Qt::LeftButton);
    QVERIFY(m_answerer->waitForCount(1, 60000));
    QTRY_VERIFY_WITH_TIMEOUT(!queue->processingUploads(), 60000);

    QVERIFY(seen.cancelOffered);
    QVERIFY(seen.followed);
    const int number = m_fixture->labState().orders.constFirst().numero;
    QVERIFY(number > 0);
    QCOMPARE(seen.state, QString::fromUtf8("L'ordine è stato inviato al laboratorio: n° %1. Lo trovi fra gli ordini "
                                           "\"Inviati\" di \"I tuoi ordini\".")
                             .arg(number));
    QCOMPARE(seen.buttons, QStringList{QStringLiteral("toolButtonClose")});
    QCOMPARE(seen.rows, QStringLiteral("3 file inviati"));
    QVERIFY(!seen.markShown);
    // Closed: nothing asked, nothing sent twice.
    QCOMPARE(m_answerer->count(), 1);
    QCOMPARE(labNotes(), QStringList{"seguito"});
    QCOMPARE(m_answerer->unexpected(), 0);
}

void TestQueueWindow::detailsActionMeetsAnOrderMovedUnheard_data()
{
    // What became of the queued order while its details were open, the window not told (the
    // queue read its folder again while nothing it holds changed): sent (recorded with its
    // number), its sending cancelled elsewhere (its file saved inactive), or its file gone.
    QTest::addColumn<QString>("moved");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("told");
    QTest::addColumn<QString>("rows");

    QTest::newRow("sent, elimina") << "sent" << "toolButtonRemove" << "Elimina"
                                   << "L'ordine è già stato inviato al laboratorio: n° 7." << "2 file inviati";
    QTest::newRow("sent, annulla invio") << "sent" << "toolButtonAnnulla" << "Annulla invio ordine"
                                         << "L'ordine è già stato inviato al laboratorio: n° 7." << "2 file inviati";
    QTest::newRow("saved, annulla invio") << "saved" << "toolButtonAnnulla" << "Annulla invio ordine"
                                          << "è fra gli ordini salvati, nella pagina \"Da Inviare\""
                                          << "2 file da inviare";
    QTest::newRow("gone, elimina") << "gone" << "toolButtonRemove" << "Elimina"
                                   << "L'ordine non è più in coda di invio." << "2 file";
}

// An action of the details that meets an order moved meanwhile, unheard, says where the order is
// now (sent: "già inviato" with its number) and emits nothing: the queue window asks nothing.
// The details then show it as they would have, had they been told.
void TestQueueWindow::detailsActionMeetsAnOrderMovedUnheard()
{
    QFETCH(QString, moved);
    QFETCH(QString, action);
    QFETCH(QString, title);
    QFETCH(QString, told);
    QFETCH(QString, rows);
    const OrdiniLocal::OrdineLocal order = savedOrder(QStringLiteral("spostato"), 0, 2);
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    queue->loadQueue();
    m_window = std::make_unique<OrdineUploadDialog>();
    m_window->setAutoClose(false);
    m_window->show();
    QTRY_VERIFY(cardOf(order.Uuid));
    const QString file = OrdineFile::path(KorvexGlobals::ordersQueuePath(), order.Uuid);

    bool movedUnheard = false;
    QString state;
    QStringList buttons;
    m_answerer->answerWith([&](QWidget *details) {
        {
            const QSignalBlocker unheard(queue);
            if (moved == QLatin1String("sent")) {
                SentOrders::Entry entry;
                entry.uuid = order.Uuid;
                entry.number = 7;
                movedUnheard = SentOrders::add(entry) && QFile::remove(file);
            } else if (moved == QLatin1String("saved")) {
                OrdiniLocal::OrdineLocal saved = order;
                saved.Attivo = false;
                movedUnheard = m_fixture->save(saved);
            } else {
                movedUnheard = QFile::remove(file);
            }
            queue->loadQueue();
        }
        movedUnheard = movedUnheard && queue->index(order.Uuid) < 0
            && !details->findChild<QToolButton *>(QString(action))->isHidden();
        QTest::mouseClick(details->findChild<QToolButton *>(QString(action)), Qt::LeftButton);
        // Still open once the box is answered, as the order is now; then closed by the customer.
        if (!details->isVisible())
            return;
        state = labelText(details, "labelState");
        for (QToolButton *b : details->findChildren<QToolButton *>()) {
            if (!b->isHidden())
                buttons << b->objectName();
        }
        buttons << labelText(details, "labelTopDescriptionRiepilogo").split(QStringLiteral("\r\n")).value(1);
        saveShot(details, QStringLiteral("dettagli-ordine-spostato-") + moved);
        details->close();
    });
    m_answerer->answerWith([&](QWidget *box) {
        saveShot(box, QStringLiteral("dettagli-azione-su-ordine-") + moved);
        static_cast<QMessageBox *>(box)->button(QMessageBox::Ok)->click();
    });
    QTest::mouseClick(button(cardOf(order.Uuid), "toolButtonDetails"), Qt::LeftButton);
    QVERIFY(m_answerer->waitForCount(2));
    QVERIFY(movedUnheard);
    const ModalAnswerer::Box box = m_answerer->boxes().at(1);
    QCOMPARE(box.title, title);
    QCOMPARE(box.icon, QMessageBox::Information);
    QVERIFY2(box.text.startsWith(OrdineUploadItemWidget::orderName(order)), qPrintable(box.text));
    QVERIFY2(box.text.contains(told), qPrintable(box.text));
    // The window says it too, and offers only to close.
    QVERIFY2(!state.isEmpty() && state != QStringLiteral("(missing)"), qPrintable(state));
    QCOMPARE(buttons, (QStringList{QStringLiteral("toolButtonClose"), rows}));
    // Nothing reached the queue window: no question was asked, the file is as it was left.
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QCOMPARE(m_answerer->count(), 2);
    QCOMPARE(QFileInfo::exists(file), moved == QLatin1String("saved"));
    QCOMPARE(m_answerer->unexpected(), 0);
}

void TestQueueWindow::removalTheLaboratoryTookFirstIsReportedSent_data()
{
    QTest::addColumn<QString>("action"); // the card's button
    QTest::newRow("remove") << "toolButtonRemove";
    QTest::newRow("cancel") << "toolButtonAnnulla";
}

void TestQueueWindow::removalTheLaboratoryTookFirstIsReportedSent()
{
    QFETCH(QString, action);
    // The laboratory holds the order record's call: the worker asked to stop cannot take the
    // order back, and the laboratory keeps it.
    const OrdiniLocal::OrdineLocal only = savedOrder(QStringLiteral("unico"), 0, 1);
    LabSimulator &lab = m_fixture->lab();
    QVERIFY(lab.holdAnswer(QStringLiteral("inserisciOrdine"), 1, 0, true));
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    m_window = std::make_unique<OrdineUploadDialog>();
    m_window->setAutoClose(false);
    m_window->show();
    QSignalSpy sentBeforeRemoval(queue, &OrdineUpload::sentBeforeRemoval);
    queue->startUpload();
    QTRY_COMPARE_WITH_TIMEOUT(lab.heldCalls(), 1, 60000);
    QTRY_VERIFY(cardOf(only.Uuid));
    m_answerer->answer(QMessageBox::Yes);
    QTest::mouseClick(button(cardOf(only.Uuid), qPrintable(action)), Qt::LeftButton);
    QCOMPARE(m_answerer->count(), 1);
    QVERIFY(queue->isStopping());
    QVERIFY(lab.releaseHeld());

    QVERIFY(sentBeforeRemoval.count() > 0 || sentBeforeRemoval.wait(60000));
    QTRY_VERIFY_WITH_TIMEOUT(!queue->processingUploads(), 60000);
    QCOMPARE(sentBeforeRemoval.count(), 1);
    QCOMPARE(labNotes(), QStringList{"unico"});
    QCOMPARE(sentBeforeRemoval.at(0).at(0).toString(), only.Uuid);
    // Its number, where the worker learned it before it stopped (the stop ends the question for it).
    const int number = sentBeforeRemoval.at(0).at(1).toInt();
    QVERIFY(number == 0 || number == m_fixture->labState().orders.constFirst().numero);
    QVERIFY2(sentBeforeRemoval.at(0).at(2).toString().contains(only.Data.toString(QStringLiteral("dd/MM/yyyy - hh:mm:ss"))),
             qPrintable(sentBeforeRemoval.at(0).at(2).toString()));
    // Counted as sent: its file is gone, and nothing comes back to send it again.
    QVERIFY(queue->wasSent(only.Uuid));
    QTRY_VERIFY(m_fixture->orderFiles().isEmpty());
    QCOMPARE(m_answerer->unexpected(), 0);
}

void TestQueueWindow::lostAnswerToldOnceTheCallEnded_data()
{
    // What becomes of the order record's call, which the laboratory holds first (after storing
    // the order, or before, for a refusal).
    QTest::addColumn<QString>("end");
    QTest::newRow("answered") << "answered";
    QTest::newRow("answer dropped") << "dropped";
    QTest::newRow("refused") << "refused";
}

// While the laboratory answers the order's record, the order file bears the mark of the
// insertion, and a reload of the queue from the folder reads it: nothing the customer reads (the
// card, the details, the question of "Annulla") says that an answer was lost. Once the call has
// ended without its answer, the card and the details say so in the same run, in the window open
// then; a refusal is told as what it is, an error the laboratory answered, after which the
// program looks the order up before sending it again; an answer leaves them as they were. At the
// next start (a new queue reading the order file as the run left it) the same; the run then
// looks the order up before it sends anything, and tells what came of it.
void TestQueueWindow::lostAnswerToldOnceTheCallEnded()
{
    QFETCH(QString, end);
    const bool dropped = end == QLatin1String("dropped");
    const bool refused = end == QLatin1String("refused");
    const OrdiniLocal::OrdineLocal first = savedOrder(QStringLiteral("registrato"), 0, 1);
    LabSimulator &lab = m_fixture->lab();
    QVERIFY(lab.holdAnswer(QStringLiteral("inserisciOrdine"), 1, 0, !refused));
    if (dropped)
        QVERIFY(lab.control(QJsonObject{{"action", "dropAnswer"}, {"operation", "inserisciOrdine"}}));
    if (refused)
        QVERIFY(lab.injectFault(QStringLiteral("inserisciOrdine"), QStringLiteral("Archivio ordini occupato")));
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    m_window = std::make_unique<OrdineUploadDialog>();
    m_window->setAutoClose(false);
    m_window->show();
    QSignalSpy finished(queue, &OrdineUpload::finishedProcessingQueue);
    queue->startUpload();
    QTRY_COMPARE_WITH_TIMEOUT(lab.heldCalls(), 1, 60000);
    OrdiniLocal::OrdineLocal onDisk;
    QVERIFY(m_fixture->load(first.Uuid, onDisk));
    QVERIFY(!onDisk.InserimentoIniziato.isNull());

    // Meanwhile the customer queues another order, as a composer's send does: the queue reads
    // the folder again, the first order's mark with it, and the cards are rebuilt.
    OrdiniLocal::OrdineLocal second = savedOrder(QStringLiteral("accodato"), 0, 1);
    queue->startUpload();
    QVERIFY(queue->append(second));
    QVERIFY(!queue->items().constFirst().InserimentoIniziato.isNull());
    QTRY_VERIFY(cardOf(first.Uuid) && cardOf(second.Uuid));
    const auto markOnCard = [this](const QString &uuid) {
        auto *label = cardOf(uuid)->findChild<QLabel *>(QStringLiteral("labelMark"));
        return label && !label->isHidden() ? label->text() : QString();
    };
    const auto markInDetails = [this](const QString &uuid) {
        QString text = QStringLiteral("(not opened)");
        m_answerer->answerWith([&text](QWidget *details) {
            auto *label = details->findChild<QLabel *>(QStringLiteral("labelMark"));
            text = label && !label->isHidden() ? label->text() : QString();
            details->close();
        });
        QTest::mouseClick(button(cardOf(uuid), "toolButtonDetails"), Qt::LeftButton);
        return text;
    };
    QCOMPARE(markOnCard(first.Uuid), QString());
    QCOMPARE(markInDetails(first.Uuid), QString());
    m_answerer->answer(QMessageBox::No);
    QTest::mouseClick(button(cardOf(first.Uuid), "toolButtonAnnulla"), Qt::LeftButton);
    QVERIFY2(!m_answerer->last().text.contains(QStringLiteral("risposta")), qPrintable(m_answerer->last().text));
    QVERIFY2(!m_answerer->last().text.contains(QStringLiteral("potrebbe")), qPrintable(m_answerer->last().text));
    QVERIFY(!queue->tellsLostAnswer(onDisk));
    saveScreenShot(m_window.get(), QStringLiteral("coda-registrazione-in-corso-") + end);

    if (!dropped && !refused) {
        // The laboratory answers: the order is sent once, and nothing was ever said of a loss.
        QVERIFY(lab.releaseHeld());
        QVERIFY(finished.wait(60000));
        QTRY_VERIFY_WITH_TIMEOUT(!queue->processingUploads(), 60000);
        QCOMPARE(labNotes(), (QStringList{"registrato", "accodato"}));
        QCOMPARE(lab.requests(QStringLiteral("inserisciOrdine")).size(), 2);
        QCOMPARE(m_answerer->count(), 2);
        QCOMPARE(m_answerer->unexpected(), 0);
        return;
    }

    m_answerer->answerWith([end](QWidget *box) {
        saveScreenShot(box, QStringLiteral("coda-errore-registrazione-") + end);
        qobject_cast<FileListBox *>(box)->okButton()->click();
    });
    QVERIFY(lab.releaseHeld());
    QVERIFY(m_answerer->waitForCount(3, 60000));
    QCOMPARE(m_answerer->last().title, QStringLiteral("Errore invio ordine"));
    QVERIFY2(m_answerer->last().text.contains(refused ? QStringLiteral("Archivio ordini occupato")
                                                      : QStringLiteral("non ha risposto")),
             qPrintable(m_answerer->last().text));
    // Either way the box says that the order stays queued and what the next run does: a refusal
    // as the card tells it (the laboratory may have recorded the order all the same).
    for (const QString &part :
         refused ? QStringList{QStringLiteral("l'ordine resta in coda"),
                               QStringLiteral("lo cerca prima fra i tuoi ordini presso il laboratorio"),
                               QStringLiteral("Se non parte, annulla l'invio")}
                 : QStringList{QStringLiteral("al prossimo avvio dell'invio il programma lo verificherà")})
        QVERIFY2(m_answerer->last().text.contains(part), qPrintable(part + QStringLiteral("\n") + m_answerer->last().text));
    QTRY_VERIFY_WITH_TIMEOUT(!queue->processingUploads(), 60000);
    QCOMPARE(labNotes(), dropped ? QStringList{"registrato"} : QStringList());
    // The order file keeps its mark either way, for the next run to look for the order.
    QVERIFY(m_fixture->load(first.Uuid, onDisk));
    QVERIFY(!onDisk.InserimentoIniziato.isNull());
    const QString mark = OrdineUploadItemWidget::markText(onDisk);
    QVERIFY2(mark.contains(refused ? QStringLiteral("Il laboratorio ha risposto con un errore")
                                   : QStringLiteral("risposta persa")),
             qPrintable(mark));
    QVERIFY2(!refused || mark.contains(QStringLiteral("prima di inviarlo di nuovo il programma lo cerca")),
             qPrintable(mark));
    // The window open meanwhile tells it at once, on that order's card alone.
    QTRY_COMPARE(markOnCard(first.Uuid), mark);
    QCOMPARE(markOnCard(second.Uuid), QString());
    saveScreenShot(m_window.get(), QStringLiteral("coda-appena-dopo-la-registrazione-") + end);
    // In the same run, cards rebuilt from the folder: told where it happened, and only there.
    queue->loadQueue();
    m_window.reset();
    m_window = std::make_unique<OrdineUploadDialog>();
    m_window->setAutoClose(false);
    m_window->show();
    QVERIFY(cardOf(first.Uuid) && cardOf(second.Uuid));
    QCOMPARE(markOnCard(first.Uuid), mark);
    QCOMPARE(markInDetails(first.Uuid), mark);
    QCOMPARE(markOnCard(second.Uuid), QString());
    // "Annulla" says how the call ended, and where the order goes from there.
    const auto cancelSays = [this, dropped](const QString &text) {
        QCOMPARE(text.contains(QStringLiteral("la risposta del laboratorio non è arrivata")), dropped);
        QCOMPARE(text.contains(QStringLiteral("potrebbe")), dropped);
        QCOMPARE(text.contains(QStringLiteral("il laboratorio ha risposto con un errore")), !dropped);
        QCOMPARE(text.contains(QStringLiteral("lo cerca prima fra i tuoi ordini presso il laboratorio")), !dropped);
        QVERIFY2(text.endsWith(QStringLiteral("Annullare l'invio?")), qPrintable(text));
    };
    m_answerer->answer(QMessageBox::No);
    QTest::mouseClick(button(cardOf(first.Uuid), "toolButtonAnnulla"), Qt::LeftButton);
    cancelSays(m_answerer->last().text);
    saveScreenShot(m_window.get(), QStringLiteral("coda-dopo-la-registrazione-") + end);
    QCOMPARE(m_answerer->unexpected(), 0);

    // The next start: the order file as the run left it, read by a queue that knows nothing of
    // that run. The file says how the call ended.
    QCOMPARE(OrdineFile::insertionRefused(onDisk), refused);
    m_window.reset();
    delete queue;
    queue = KorvexGlobals::ordineUpload = new OrdineUpload(nullptr);
    queue->loadQueue();
    m_window = std::make_unique<OrdineUploadDialog>();
    m_window->setAutoClose(false);
    m_window->show();
    QVERIFY(cardOf(first.Uuid) && cardOf(second.Uuid));
    QCOMPARE(markOnCard(first.Uuid), mark);
    QCOMPARE(markInDetails(first.Uuid), mark);
    m_answerer->answer(QMessageBox::No);
    QTest::mouseClick(button(cardOf(first.Uuid), "toolButtonAnnulla"), Qt::LeftButton);
    cancelSays(m_answerer->last().text);
    saveScreenShot(m_window.get(), QStringLiteral("coda-al-riavvio-") + end);

    // Its run looks the order up first: found where the laboratory stored it (not sent again),
    // sent now where it refused it; what came of it reported with the laboratory's number, and
    // how the first call ended. The other order goes once.
    QSignalSpy settled(queue, &OrdineUpload::markedOrderSettled);
    QSignalSpy nextFinished(queue, &OrdineUpload::finishedProcessingQueue);
    queue->startUpload();
    QVERIFY(nextFinished.wait(60000));
    QCOMPARE(settled.count(), 1);
    QCOMPARE(settled.at(0).at(0).toString(), first.Uuid);
    QCOMPARE(settled.at(0).at(1).toBool(), dropped);
    QCOMPARE(labNotes(), (QStringList{"registrato", "accodato"}));
    QCOMPARE(settled.at(0).at(2).toInt(), m_fixture->labState().orders.constFirst().numero);
    QCOMPARE(settled.at(0).at(4).toBool(), refused);
    QCOMPARE(lab.requests(QStringLiteral("inserisciOrdine")).size(), refused ? 3 : 2);
    QCOMPARE(m_answerer->unexpected(), 0);
}

// ---------------------------------------------------------------------------------------
// Failures the window answers

void TestQueueWindow::uploadErrorShowsTheMessageAsText()
{
    savedOrder(QStringLiteral("errore"), 0, 1);
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    queue->loadQueue();
    m_window = std::make_unique<OrdineUploadDialog>();
    m_window->show();
    // One at a time with the program's other boxes.
    bool queued = false;
    m_answerer->answerWith([&queued](QWidget *box) {
        queued = FileListBox::current() == box;
        box->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    });
    emit queue->errorOccurred(QStringLiteral("Impossibile inviare <foto&1>.jpg\nFault: a < b"));
    QVERIFY(m_answerer->waitForCount(1));
    QTRY_VERIFY(!FileListBox::current());
    QVERIFY(queued);
    QCOMPARE(m_answerer->last().icon, QMessageBox::Critical);
    QCOMPARE(m_answerer->last().title, QStringLiteral("Errore invio ordine"));
    QCOMPARE(m_answerer->last().text,
             QString::fromUtf8("<h3>Si è verificato un errore in fase di invio degli ordini</h3>"
                               "Impossibile inviare &lt;foto&amp;1&gt;.jpg<br>Fault: a &lt; b"));
}

void TestQueueWindow::retryToldWhileTheServerTakesNoData_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("everyTime"); // every upload stalls, and the customer stops the queue
    // The FTP time-out, in seconds (30 for the customer): a stalled attempt lasts as long, and
    // the held reply of the second upload must be let go within it.
    QTest::addColumn<int>("timeout");

    const QString longName = QStringLiteral("vacanze estive al mare con tutta la famiglia, stampa 30x45 per la "
                                            "cornice grande del soggiorno (copia definitiva).jpg");
    // Past what the buffers of the line take before the server must read.
    QTest::newRow("larger than the buffers, once") << (40 << 20) << QStringLiteral("grande.bin") << false << 8;
    // Taken whole by the buffers at once, while the server has none of it.
    QTest::newRow("smaller than the buffers, once") << 1500000 << longName << false << 8;
    QTest::newRow("smaller than the buffers, every time, stopped") << 1500000 << longName << true << 4;
}

void TestQueueWindow::retryToldWhileTheServerTakesNoData()
{
    QFETCH(int, size);
    QFETCH(QString, name);
    QFETCH(bool, everyTime);
    QFETCH(int, timeout);
    const QString tag = QString::fromLatin1(QTest::currentDataTag())
                            .replace(QLatin1String(", "), QLatin1String("-"))
                            .replace(QLatin1Char(' '), QLatin1Char('-'));
    // The laboratory's FTP server opens the first upload's data connection (every upload's)
    // and never reads from it; otherwise the second upload is received whole, and its reply
    // held: the row has not ended while that upload has moved.
    qputenv("KORVEX2_FTP_TIMEOUT", QByteArray::number(timeout));
    const auto restore = qScopeGuard([] { qunsetenv("KORVEX2_FTP_TIMEOUT"); });
    LabSimulator &lab = m_fixture->lab();
    QVERIFY(lab.control(QJsonObject{{"action", "ftpStallUploads"}, {"times", everyTime ? 5 : 1}}));
    if (!everyTime)
        QVERIFY(lab.holdFtpUploads(1, 1));

    OrdiniLocal::OrdineLocal ordine = EngineFixture::order();
    ordine.Note = QStringLiteral("fermo");
    ordine.righeFile << EngineFixture::fileRow(m_fixture->bytesFile(name, size, 77));
    QVERIFY(m_fixture->save(ordine));
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    queue->loadQueue();
    m_window = std::make_unique<OrdineUploadDialog>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    auto *line = m_window->findChild<ElidedLabel *>(QStringLiteral("labelRetry"));
    QVERIFY(line);
    QVERIFY(line->isHidden());
    auto *fileBar = m_window->findChild<QProgressBar *>(QStringLiteral("progressBarFile"));
    auto *orderBar = m_window->findChild<QProgressBar *>(QStringLiteral("progressBarOrdine"));
    QVERIFY(fileBar && orderBar);

    // The most the bars showed before the first retry was told, in thousandths.
    int fileShown = 0;
    int orderShown = 0;
    bool told = false;
    connect(fileBar, &QProgressBar::valueChanged, m_window.get(), [&](int value) {
        if (!told && fileBar->maximum() > 0)
            fileShown = std::max(fileShown, value);
    });
    connect(orderBar, &QProgressBar::valueChanged, m_window.get(), [&](int value) {
        if (!told && orderBar->maximum() > 0)
            orderShown = std::max(orderShown, value);
    });

    // What the window shows at each change of the line (this handler runs after the window's),
    // what a screen reader reads of it, and what a queue window opened then shows: the line,
    // and the file in hand, by name, to the eye and to a screen reader.
    struct Seen
    {
        QString text;
        bool shown = false;
        QString read;
        QString lateText;
        bool lateShown = false;
        QString lateLineShows; // the line as a window opened then shows it
        bool lateLineHasRoom = false;
        QString lateFile;
        int lateFileWidth = 0;
        QString lateFileRead;
    };
    QList<Seen> seen;
    const QMetaObject::Connection watch = connect(queue, &OrdineUpload::retryTextChanged, m_window.get(), [&] {
        told = true;
        Seen now;
        now.text = line->text();
        now.shown = line->isVisible();
        if (QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(line))
            now.read = accessible->text(QAccessible::Name);
        OrdineUploadDialog late;
        auto *lateLine = late.findChild<ElidedLabel *>(QStringLiteral("labelRetry"));
        now.lateText = lateLine->text();
        now.lateShown = !lateLine->isHidden();
        // Laid out as it shows; no event is handled here, so this handler never runs nested.
        late.resize(m_window->size());
        late.show();
        now.lateLineShows = lateLine->shownText();
        now.lateLineHasRoom = lateLine->height() >= lateLine->heightForWidth(lateLine->width());
        auto *lateFile = late.findChild<ElidedLabel *>(QStringLiteral("labelCurrentProcessingFile"));
        now.lateFile = lateFile->text();
        now.lateFileWidth = lateFile->width();
        if (QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(lateFile))
            now.lateFileRead = accessible->text(QAccessible::Name);
        if (seen.isEmpty()) {
            saveShot(&late, QStringLiteral("queue-retry-late-") + tag);
            saveShot(m_window.get(), QStringLiteral("queue-retry-") + tag);
        }
        late.hide();
        seen << now;
    });
    const auto unwatch = qScopeGuard([watch] { disconnect(watch); });
    QSignalSpy files(queue, &OrdineUpload::fileTerminated);
    QSignalSpy finished(queue, &OrdineUpload::finishedProcessingQueue);
    queue->startUpload();

    // Shown from the failed attempt on, with its number and its cause in the FTP client's words,
    // naming the file as the customer chose it.
    QTRY_VERIFY_WITH_TIMEOUT(!seen.isEmpty(), 120000);
    const QString fileName = QFileInfo(name).fileName();
    const QString cause = QStringLiteral(" a 127.0.0.1:%1 interrotto: il server FTP non ha accettato dati per %2 secondi")
                              .arg(lab.ftpPort())
                              .arg(timeout);
    const auto retry = [&](int attempt) {
        return QStringLiteral("Nuovo tentativo %1 di 5: Invio di ").arg(attempt) + fileName + cause;
    };
    QCOMPARE(seen.at(0).text, retry(2));
    // At the window's width the line keeps the attempt and the cause whole; only a long name
    // gives way, and the line has the room of its lines.
    QVERIFY2(seen.at(0).lateLineShows.startsWith(QStringLiteral("Nuovo tentativo 2 di 5: Invio di "))
                 && seen.at(0).lateLineShows.endsWith(cause),
             qPrintable(seen.at(0).lateLineShows));
    QCOMPARE(seen.at(0).lateLineShows.contains(QStringLiteral("…")), name.size() > 50);
    QVERIFY(seen.at(0).lateLineHasRoom);
    QVERIFY(seen.at(0).shown);
    QCOMPARE(seen.at(0).read, seen.at(0).text);
    QCOMPARE(seen.at(0).lateText, seen.at(0).text);
    QVERIFY(seen.at(0).lateShown);
    // A window opened after the file started names it, with room for it, and a screen reader
    // hears the name.
    QCOMPARE(seen.at(0).lateFile, fileName);
    QVERIFY2(seen.at(0).lateFileWidth > 200, qPrintable(QString::number(seen.at(0).lateFileWidth)));
    QVERIFY2(seen.at(0).lateFileRead.contains(fileName), qPrintable(seen.at(0).lateFileRead));
    QCOMPARE(labelText(m_window.get(), "labelCurrentProcessingFile"), fileName);

    // The bars never showed more than the server took of the stalled upload: what it read and
    // what its side of the line holds unread, as the simulator tells once the upload ended.
    const auto shownNoMoreThanTaken = [&] {
        qint64 took = -1;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const QJsonValue &entry : lab.status().value(QStringLiteral("ftpUploads")).toArray()) {
                    const QJsonObject upload = entry.toObject();
                    if (upload.contains(QStringLiteral("unread"))) {
                        took = qint64(upload.value(QStringLiteral("bytes")).toDouble()
                                      + upload.value(QStringLiteral("unread")).toDouble());
                        return true;
                    }
                }
                return false;
            }(),
            30000);
        QVERIFY2(took >= 0 && took < size, qPrintable(QString::number(took)));
        QVERIFY2(qint64(fileShown) * size <= took * 1000,
                 qPrintable(QStringLiteral("%1‰ of %2 shown, %3 taken").arg(fileShown).arg(size).arg(took)));
        QVERIFY2(qint64(orderShown) * size <= took * 1000,
                 qPrintable(QStringLiteral("%1‰ of %2 shown, %3 taken").arg(orderShown).arg(size).arg(took)));
    };

    if (everyTime) {
        // The next attempt takes no data either: the line goes on to its number, never cleared
        // between them; a stop clears it.
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 2, 120000);
        QCOMPARE(seen.at(1).text, retry(3));
        QVERIFY(seen.at(1).shown);
        QCOMPARE(seen.at(1).lateFile, fileName);
        QSignalSpy stopped(queue, &OrdineUpload::stopProcessingQueue);
        QTest::mouseClick(button(m_window.get(), "toolButtonStop"), Qt::LeftButton);
        QVERIFY(stopped.wait(60000));
        QTRY_COMPARE(seen.size(), 3);
        QCOMPARE(seen.at(2).text, QString());
        QVERIFY(!seen.at(2).shown);
        QVERIFY(!seen.at(2).lateShown);
        QCOMPARE(seen.at(2).lateFile, QStringLiteral("..."));
        QVERIFY(line->isHidden());
        QCOMPARE(queue->retryText(), QString());
        QVERIFY(files.isEmpty());
        QCOMPARE(lab.counts().orders, 0);
        QCOMPARE(m_answerer->count(), 0);
        shownNoMoreThanTaken();
        return;
    }

    // Gone once the second attempt has taken more than the first: the server now holds the
    // whole file and the row waits for its reply.
    QTRY_COMPARE_WITH_TIMEOUT(lab.heldFtpUploads(), 1, 120000);
    QTRY_COMPARE(seen.size(), 2);
    QVERIFY(files.isEmpty());
    QCOMPARE(seen.at(1).text, QString());
    QVERIFY(!seen.at(1).shown);
    QVERIFY(!seen.at(1).lateShown);
    QVERIFY(line->isHidden());

    // The row and the order end with nothing more told.
    QVERIFY(lab.releaseFtpUploads());
    QVERIFY(finished.wait(60000));
    QCOMPARE(files.size(), 1);
    QCOMPARE(seen.size(), 2);
    QCOMPARE(queue->retryText(), QString());
    QCOMPARE(labNotes(), QStringList{QStringLiteral("fermo")});
    QCOMPARE(m_answerer->count(), 0);
    shownNoMoreThanTaken();
}

namespace {

QAbstractButton *buttonNamed(QWidget *box, const QString &text)
{
    for (QAbstractButton *b : box->findChildren<QAbstractButton *>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

} // namespace

void TestQueueWindow::missingFiles_data()
{
    QTest::addColumn<bool>("composer"); // a composer of file orders is wired
    QTest::addColumn<int>("missingFiles");
    QTest::newRow("cancelling only") << false << 1;
    QTest::newRow("with a composer") << true << 1;
    QTest::newRow("30 files missing") << false << 30;
}

void TestQueueWindow::missingFiles()
{
    QFETCH(bool, composer);
    QFETCH(int, missingFiles);
    OrdiniLocal::OrdineLocal ordine = savedOrder(QStringLiteral("mancante"), 0, missingFiles + 1);
    QStringList missingPaths;
    for (int i = 1; i <= missingFiles; ++i) {
        missingPaths << ordine.righeFile.at(i).FilePath;
        QVERIFY(QFile::remove(missingPaths.last()));
    }
    // The card's copy is older than the file: the composer gets the file.
    OrdiniLocal::OrdineLocal onDisk = ordine;
    onDisk.Note = QStringLiteral("nota nel file");
    QVERIFY(m_fixture->save(onDisk));
    QStringList edited;
    if (composer) {
        OrdineUploadDialog::setComposerOpener(1, [&](const OrdiniLocal::OrdineLocal &o, QWidget *parent) {
            edited << o.Note + QStringLiteral(" / ") + QString::fromLatin1(parent->metaObject()->className());
        });
    }

    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    queue->loadQueue();
    m_window = std::make_unique<OrdineUploadDialog>();
    m_window->setAutoClose(false);
    m_window->show();
    QSignalSpy finished(queue, &OrdineUpload::finishedProcessingQueue);
    // Missing files, then (composer) edit; missing files again, cancel, No; missing files
    // again, cancel, Yes.
    // The box of many files lies within a screen of 1024x768 with its buttons.
    bool fits = false;
    if (composer) {
        m_answerer->answer(QStringLiteral("Modifica Ordine"));
        m_answerer->answer(QStringLiteral("Annulla Invio"));
    } else {
        m_answerer->answerWith([&fits](QWidget *w) {
            auto *box = qobject_cast<FileListBox *>(w);
            if (!box) {
                w->close();
                return;
            }
            const QRect screen(0, 0, 1024, 728);
            box->fitInto(screen);
            QAbstractButton *annulla = buttonNamed(box, QStringLiteral("Annulla Invio"));
            fits = screen.contains(box->geometry().marginsAdded(ScreenFit::assumedFrame)) && annulla
                && box->rect().contains(QRect(annulla->mapTo(box, QPoint()), annulla->size()));
            saveShot(box, QStringLiteral("coda-file-mancanti-%1").arg(box->fileList()->count()));
            if (annulla)
                annulla->click();
        });
    }
    m_answerer->answer(QMessageBox::No);
    m_answerer->answer(QStringLiteral("Annulla Invio"));
    m_answerer->answer(QMessageBox::Yes);
    queue->startUpload();
    QVERIFY(finished.wait(60000));
    QTRY_VERIFY_WITH_TIMEOUT(!queue->processingUploads(), 10000);
    QCOMPARE(m_answerer->pending(), 0);
    QCOMPARE(m_answerer->unexpected(), 0);

    const QList<ModalAnswerer::Box> boxes = m_answerer->boxes();
    const ModalAnswerer::Box missing = boxes.first();
    QCOMPARE(missing.title, QStringLiteral("Errore invio ordine"));
    QCOMPARE(missing.icon, QMessageBox::Warning);
    QCOMPARE(missing.buttons, composer ? (QStringList{"Modifica Ordine", "Annulla Invio"}) : QStringList{"Annulla Invio"});
    QVERIFY2(missing.text.contains(QStringLiteral("oppure annulla l'invio")), qPrintable(missing.text));
    // The files missing in the box's list, each by its name over where it was.
    QCOMPARE(missing.className, QStringLiteral("FileListBox"));
    QCOMPARE(missing.items.size(), missingFiles);
    for (const QString &path : qAsConst(missingPaths)) {
        const QString line = QFileInfo(path).fileName() + QStringLiteral(": ") + QDir::toNativeSeparators(path);
        QVERIFY2(missing.items.contains(line), qPrintable(line + QLatin1Char('\n') + missing.items.join(QLatin1Char('\n'))));
    }
    QCOMPARE(fits, !composer);
    QCOMPARE(boxes.at(composer ? 2 : 1).title, QStringLiteral("Annulla invio ordine"));
    QCOMPARE(boxes.at(composer ? 3 : 2).title, QStringLiteral("Errore invio ordine"));
    QCOMPARE(edited, composer ? QStringList{"nota nel file / OrdineUploadDialog"} : QStringList());

    // Cancelled: saved, no longer queued; nothing went to the laboratory.
    QVERIFY(m_fixture->load(ordine.Uuid, onDisk));
    QVERIFY(!onDisk.Attivo);
    QCOMPARE(onDisk.Note, QStringLiteral("nota nel file"));
    QCOMPARE(queue->queueSize(), 0);
    QVERIFY(labNotes().isEmpty());
}

// The queue starts again while the box of an order's missing files is up, and its worker meets
// the same missing file: the box already open asks, no second one. Its answer is the one that
// counts.
void TestQueueWindow::missingFilesReportedAgainWhileTheirBoxIsOpen()
{
    const OrdiniLocal::OrdineLocal ordine = savedOrder(QStringLiteral("mancante"), 0, 2);
    QVERIFY(QFile::remove(ordine.righeFile.at(1).FilePath));
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    queue->loadQueue();
    // Counted before the window hears of them: the window's answer to the first report is
    // still on the stack when the second comes.
    int reports = 0;
    QObject counter;
    connect(queue, &OrdineUpload::filesNotFound, &counter, [&reports] { ++reports; });
    m_window = std::make_unique<OrdineUploadDialog>();
    m_window->setAutoClose(false);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QSignalSpy finished(queue, &OrdineUpload::finishedProcessingQueue);

    int boxesWhenReportedAgain = -1;
    m_answerer->answerWith([&](QWidget *w) {
        auto *box = qobject_cast<FileListBox *>(w);
        QVERIFY(box);
        queue->restartUpload();
        // Once the second report has been handled and its worker has ended: "Annulla Invio".
        auto *poll = new QTimer(box);
        connect(poll, &QTimer::timeout, box, [&, box, poll] {
            if (reports < 2 || queue->processingUploads())
                return;
            poll->stop();
            boxesWhenReportedAgain = m_answerer->count();
            if (QAbstractButton *annulla = buttonNamed(box, QStringLiteral("Annulla Invio")))
                annulla->click();
        });
        poll->start(20);
    });
    m_answerer->answer(QMessageBox::Yes);
    queue->startUpload();
    QTRY_VERIFY_WITH_TIMEOUT(finished.count() > 0 && !queue->processingUploads(), 60000);

    QCOMPARE(reports, 2);
    QCOMPARE(boxesWhenReportedAgain, 1);
    const QList<ModalAnswerer::Box> boxes = m_answerer->boxes();
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes.at(0).title, QStringLiteral("Errore invio ordine"));
    QCOMPARE(boxes.at(1).title, QStringLiteral("Annulla invio ordine"));
    QCOMPARE(m_answerer->unexpected(), 0);
    OrdiniLocal::OrdineLocal onDisk;
    QVERIFY(m_fixture->load(ordine.Uuid, onDisk));
    QVERIFY(!onDisk.Attivo);
    QTRY_VERIFY(m_window->findChildren<OrdineUploadItemWidget *>().isEmpty());
    QVERIFY(labNotes().isEmpty());
}

void TestQueueWindow::missingFilesBoxClosesWhenItsOrderLeavesTheQueue_data()
{
    QTest::addColumn<bool>("sent"); // the file comes back and the order is sent; else removed
    QTest::addColumn<QStringList>("notes");
    QTest::newRow("sent meanwhile") << true << QStringList{"mancante", "dopo"};
    QTest::newRow("removed meanwhile") << false << QStringList{"dopo"};
}

// While the box of an order's missing files is up, the order leaves the queue: the box has
// nothing left to ask and closes by itself, the run goes on, and the cards and buttons show the
// queue as it is.
void TestQueueWindow::missingFilesBoxClosesWhenItsOrderLeavesTheQueue()
{
    QFETCH(bool, sent);
    QFETCH(QStringList, notes);
    const OrdiniLocal::OrdineLocal ordine = savedOrder(QStringLiteral("mancante"), 0, 2);
    const OrdiniLocal::OrdineLocal after = savedOrder(QStringLiteral("dopo"), 0, 1);
    const QString missing = ordine.righeFile.at(1).FilePath;
    const QString aside = missing + QStringLiteral(".da-parte");
    QVERIFY(QFile::rename(missing, aside));
    // The next order waits in its order record until the test has looked at the window.
    LabSimulator &lab = m_fixture->lab();
    QVERIFY(lab.holdAnswer(QStringLiteral("inserisciOrdine"), 1, sent ? 1 : 0));

    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    queue->loadQueue();
    m_window = std::make_unique<OrdineUploadDialog>();
    m_window->setAutoClose(false);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QSignalSpy finished(queue, &OrdineUpload::finishedProcessingQueue);
    QPointer<QWidget> shown;
    m_answerer->answerWith([&](QWidget *w) {
        shown = w;
        if (sent) {
            QVERIFY(QFile::rename(aside, missing));
            queue->restartUpload();
        } else {
            QVERIFY(queue->removeItem(ordine.Uuid, true));
        }
    });
    queue->startUpload();
    QTRY_VERIFY_WITH_TIMEOUT(lab.heldCalls() == 1 && !(shown && shown->isVisible()), 60000);

    QCOMPARE(m_answerer->count(), 1);
    QCOMPARE(m_answerer->last().title, QStringLiteral("Errore invio ordine"));
    QTRY_VERIFY(!cardOf(ordine.Uuid) && cardOf(after.Uuid));
    QCOMPARE(m_window->findChildren<OrdineUploadItemWidget *>().size(), 1);
    QVERIFY(button(m_window.get(), "toolButtonStop")->isVisible());
    QVERIFY(button(m_window.get(), "toolButtonStart")->isHidden());

    QVERIFY(lab.releaseHeld());
    QTRY_VERIFY_WITH_TIMEOUT(finished.count() > 0 && !queue->processingUploads(), 60000);
    QCOMPARE(labNotes(), notes);
    OrdiniLocal::OrdineLocal onDisk;
    QVERIFY(!m_fixture->load(ordine.Uuid, onDisk));
    QCOMPARE(m_answerer->count(), 1);
    QCOMPARE(m_answerer->unexpected(), 0);
}

void TestQueueWindow::runErrorWaitsForTheWindowsQuestion_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("title");
    QTest::newRow("annulla invio") << "toolButtonAnnulla" << "Annulla invio ordine";
    QTest::newRow("elimina") << "toolButtonRemove" << "Elimina";
}

// The run fails on the laboratory while the window asks about an order: the run's box opens
// once the question has been answered, not over it.
void TestQueueWindow::runErrorWaitsForTheWindowsQuestion()
{
    QFETCH(QString, action);
    QFETCH(QString, title);
    const OrdiniLocal::OrdineLocal ordine = savedOrder(QStringLiteral("rifiutato"), 0, 1);
    LabSimulator &lab = m_fixture->lab();
    QVERIFY(lab.injectFault(QStringLiteral("inserisciFile"), QStringLiteral("Archivio file occupato")));
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    queue->loadQueue();
    m_window = std::make_unique<OrdineUploadDialog>();
    m_window->setAutoClose(false);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));

    // While the question is up the run starts and fails; its box is queued by then.
    bool failed = false;
    int waitingWhileAsked = -1;
    QStringList shownWhileAsked;
    m_answerer->answerWith([&](QWidget *question) {
        QSignalSpy error(queue, &OrdineUpload::errorOccurred);
        queue->startUpload();
        failed = error.wait(60000)
            && QTest::qWaitFor([] { return FileListBox::current() || FileListBox::waiting() > 0; }, 10000);
        waitingWhileAsked = FileListBox::waiting();
        shownWhileAsked = boxesShown();
        static_cast<QMessageBox *>(question)->button(QMessageBox::No)->click();
    });
    QStringList shownWithTheError;
    m_answerer->answerWith([&](QWidget *box) {
        shownWithTheError = boxesShown();
        qobject_cast<FileListBox *>(box)->okButton()->click();
    });
    QTest::mouseClick(button(cardOf(ordine.Uuid), qPrintable(action)), Qt::LeftButton);
    QVERIFY(m_answerer->waitForCount(2, 60000));
    QTRY_VERIFY(!FileListBox::current());

    QVERIFY(failed);
    QCOMPARE(waitingWhileAsked, 1);
    QCOMPARE(shownWhileAsked, QStringList{title});
    QCOMPARE(shownWithTheError, QStringList{QStringLiteral("Errore invio ordine")});
    const QList<ModalAnswerer::Box> boxes = m_answerer->boxes();
    QCOMPARE(boxes.at(0).title, title);
    QCOMPARE(boxes.at(1).title, QStringLiteral("Errore invio ordine"));
    QVERIFY2(boxes.at(1).text.contains(QStringLiteral("Archivio file occupato")), qPrintable(boxes.at(1).text));
    QCOMPARE(m_answerer->unexpected(), 0);
    // Answered "No": the order stays queued.
    QCOMPARE(queue->index(ordine.Uuid), 0);
}

// While the box of the run's error is up the run goes on and meets an order's missing files:
// their box waits until the error's has closed, then asks as ever.
void TestQueueWindow::missingFilesBoxWaitsForTheRunsErrorBox()
{
    const OrdiniLocal::OrdineLocal missing = openOnARefusedAndAMissingOrder();
    QVERIFY(!QTest::currentTestFailed());
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    QSignalSpy finished(queue, &OrdineUpload::finishedProcessingQueue);

    bool asked = false;
    int waitingBehind = -1;
    QStringList shownWithTheError;
    m_answerer->answerWith([&](QWidget *w) {
        auto *box = qobject_cast<FileListBox *>(w);
        QVERIFY(box);
        // The refused order goes now; the next one's files are missing.
        queue->restartUpload();
        asked = QTest::qWaitFor([&] { return MissingFilesBox::isOpen(missing.Uuid); }, 60000);
        waitingBehind = FileListBox::waiting();
        shownWithTheError = boxesShown();
        box->okButton()->click();
    });
    QStringList shownWithTheMissingFiles;
    m_answerer->answerWith([&](QWidget *box) {
        shownWithTheMissingFiles = boxesShown();
        if (QAbstractButton *annulla = buttonNamed(box, QStringLiteral("Annulla Invio")))
            annulla->click();
    });
    m_answerer->answer(QMessageBox::Yes);
    queue->startUpload();
    QTRY_VERIFY_WITH_TIMEOUT(finished.count() > 0 && !queue->processingUploads(), 60000);

    QVERIFY(asked);
    QCOMPARE(waitingBehind, 1);
    QCOMPARE(shownWithTheError, QStringList{QStringLiteral("Errore invio ordine")});
    QCOMPARE(shownWithTheMissingFiles, QStringList{QStringLiteral("Errore invio ordine")});
    const QList<ModalAnswerer::Box> boxes = m_answerer->boxes();
    QCOMPARE(boxes.size(), 3);
    QVERIFY2(boxes.at(0).text.contains(QStringLiteral("Archivio file occupato")), qPrintable(boxes.at(0).text));
    QCOMPARE(boxes.at(1).buttons, QStringList{QStringLiteral("Annulla Invio")});
    QCOMPARE(boxes.at(1).items.size(), 1);
    QCOMPARE(boxes.at(2).title, QStringLiteral("Annulla invio ordine"));
    QCOMPARE(m_answerer->unexpected(), 0);
    // The refused order went once the run went on; the other's sending was cancelled.
    QCOMPARE(labNotes(), QStringList{QStringLiteral("rifiutato")});
    OrdiniLocal::OrdineLocal onDisk;
    QVERIFY(m_fixture->load(missing.Uuid, onDisk));
    QVERIFY(!onDisk.Attivo);
}

// The queue window goes while its missing files box still waits behind the run's error box:
// nobody answers it, and the run is not left stopped for it.
void TestQueueWindow::missingFilesBoxGoneWithItsWindowLetsTheRunGoOn()
{
    const OrdiniLocal::OrdineLocal missing = openOnARefusedAndAMissingOrder();
    QVERIFY(!QTest::currentTestFailed());
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    QSignalSpy notFound(queue, &OrdineUpload::filesNotFound);

    bool asked = false;
    m_answerer->answerWith([&](QWidget *w) {
        auto *box = qobject_cast<FileListBox *>(w);
        QVERIFY(box);
        queue->restartUpload();
        asked = QTest::qWaitFor([&] { return MissingFilesBox::isOpen(missing.Uuid); }, 60000);
        // The error box (the window's own) closes, and the window goes before the next box
        // can show.
        box->okButton()->click();
        m_window.reset();
    });
    queue->startUpload();
    QVERIFY(QTest::qWaitFor([&] { return asked; }, 60000));
    // The run came back to the order (its files told again, to nobody now): it was not left
    // waiting for an answer that cannot come.
    QTRY_VERIFY_WITH_TIMEOUT(notFound.count() >= 2, 60000);
    QVERIFY(!MissingFilesBox::isOpen(missing.Uuid));
    QCOMPARE(m_answerer->count(), 1);
    queue->terminateUpload();
    QTRY_VERIFY_WITH_TIMEOUT(!queue->processingUploads(), 60000);
}

// Once another computer has taken the profile, the boxes the program raises by itself show no
// more: the one waiting behind the box shown, and one queued afterwards, go unseen.
void TestQueueWindow::noBoxOfTheRunOnceTheProfileIsLost()
{
    const auto runBox = [] {
        return new FileListBox(QMessageBox::Critical, QStringLiteral("Errore invio ordine"),
                               QStringLiteral("Si è verificato un errore in fase di invio degli ordini"), QString());
    };
    m_answerer->answerWith([](QWidget *) {}); // the first box, left open
    QPointer<FileListBox> shown = runBox();
    QPointer<FileListBox> waiting = runBox();
    FileListBox::queue(shown);
    FileListBox::queue(waiting);
    QTRY_VERIFY(shown->isVisible());
    QCOMPARE(FileListBox::waiting(), 1);

    ProfileTakenElsewhere taken;
    QVERIFY(taken.lose());

    shown->okButton()->click();
    QPointer<FileListBox> after = runBox();
    FileListBox::queue(after);
    QTRY_VERIFY(!waiting && !after);
    QVERIFY(!FileListBox::current());
    QCOMPARE(FileListBox::waiting(), 0);
    QCOMPARE(m_answerer->count(), 1);
}

OrdiniLocal::OrdineLocal TestQueueWindow::openOnARefusedAndAMissingOrder()
{
    savedOrder(QStringLiteral("rifiutato"), 0, 1);
    const OrdiniLocal::OrdineLocal missing = savedOrder(QStringLiteral("mancante"), 0, 2);
    [&] {
        QVERIFY(QFile::remove(missing.righeFile.at(1).FilePath));
        QVERIFY(m_fixture->lab().injectFault(QStringLiteral("inserisciFile"), QStringLiteral("Archivio file occupato")));
        KorvexGlobals::ordineUpload->loadQueue();
        m_window = std::make_unique<OrdineUploadDialog>();
        m_window->setAutoClose(false);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }();
    return missing;
}

void TestQueueWindow::orderOfUnknownKindMovesToTheSavedOrders()
{
    const OrdiniLocal::OrdineLocal empty = savedOrder(QStringLiteral("senza righe"), 0, 0);
    const OrdiniLocal::OrdineLocal other = savedOrder(QStringLiteral("altro"), 0, 1);
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    queue->loadQueue();
    m_window = std::make_unique<OrdineUploadDialog>();
    m_window->show();
    m_answerer->answer(QMessageBox::Ok);
    QVERIFY(!m_window->modificaOrdine(empty.Uuid));
    QCOMPARE(m_answerer->count(), 1);
    QCOMPARE(m_answerer->last().title, QStringLiteral("Modifica Ordine"));
    QVERIFY(m_answerer->last().text.startsWith(QStringLiteral("Impossibile avviare la modifica dell'ordine")));
    // As the message says: saved, no longer queued; the other order stays.
    OrdiniLocal::OrdineLocal onDisk;
    QVERIFY(m_fixture->load(empty.Uuid, onDisk));
    QVERIFY(!onDisk.Attivo);
    QCOMPARE(queue->index(empty.Uuid), -1);
    QCOMPARE(queue->index(other.Uuid), 0);
    // An order that is not shown, or whose kind has no composer yet, opens nothing.
    QVERIFY(!m_window->modificaOrdine(QStringLiteral("{nessuno}")));
    QTRY_VERIFY(cardOf(other.Uuid));
    QVERIFY(!m_window->modificaOrdine(other.Uuid));
    QCOMPARE(m_answerer->count(), 1);
    QCOMPARE(m_answerer->unexpected(), 0);
}

// ---------------------------------------------------------------------------------------
// Counts, buttons, selection, progress

void TestQueueWindow::countsAndEmptyQueue_data()
{
    QTest::addColumn<int>("orders");
    QTest::addColumn<QString>("count");
    QTest::newRow("none") << 0 << "<b>0</b> Ordini in coda";
    QTest::newRow("one") << 1 << "<b>1</b> Ordine in coda";
    QTest::newRow("two") << 2 << "<b>2</b> Ordini in coda";
}

void TestQueueWindow::countsAndEmptyQueue()
{
    QFETCH(int, orders);
    QFETCH(QString, count);
    for (int i = 0; i < orders; ++i)
        savedOrder(QStringLiteral("ordine %1").arg(i), 1, 1);
    KorvexGlobals::ordineUpload->loadQueue();
    m_window = std::make_unique<OrdineUploadDialog>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QCOMPARE(labelText(m_window.get(), "labelOrdiniUploadCount"), count);
    QCOMPARE(m_window->findChildren<OrdineUploadItemWidget *>().size(), orders);
    QCOMPARE(m_window->findChild<QWidget *>(QStringLiteral("frameEmptyQueue"))->isVisible(), orders == 0);
    QCOMPARE(m_window->findChild<QWidget *>(QStringLiteral("frame"))->isVisible(), orders > 0);
    QCOMPARE(button(m_window.get(), "toolButtonStart")->isVisible(), orders > 0);
    QVERIFY(button(m_window.get(), "toolButtonStop")->isHidden());
    QVERIFY(button(m_window.get(), "toolButtonHide")->isVisible());
    if (orders == 0) {
        saveShot(m_window.get(), QStringLiteral("queue-empty"));
        // Start and stop signals of the queue leave the buttons hidden.
        emit KorvexGlobals::ordineUpload->stopProcessingQueue();
        QVERIFY(button(m_window.get(), "toolButtonStart")->isHidden());
    }
    // "Nascondi" closes the window.
    QTest::mouseClick(button(m_window.get(), "toolButtonHide"), Qt::LeftButton);
    QVERIFY(m_window->isHidden());
}

void TestQueueWindow::buttonsSelectionAndProgress()
{
    const OrdiniLocal::OrdineLocal first = savedOrder(QStringLiteral("Rossi <b>&</b> C."), 2, 0);
    savedOrder(QStringLiteral("secondo"), 0, 1);
    savedOrder(QStringLiteral("terzo"), 1, 1);
    // The head's worker waits in its second print's product call, held by the laboratory
    // until the queue is stopped.
    LabSimulator &lab = m_fixture->lab();
    QVERIFY(lab.holdAnswer(QStringLiteral("ottieniStampa"), 1, 1));
    OrdineUpload *queue = KorvexGlobals::ordineUpload;
    queue->loadQueue();
    m_window = std::make_unique<OrdineUploadDialog>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    auto *list = m_window->findChild<QListWidget *>(QStringLiteral("listWidgetOrdiniUpload"));
    QToolButton *start = button(m_window.get(), "toolButtonStart");
    QToolButton *stop = button(m_window.get(), "toolButtonStop");

    // Idle: nothing can be selected.
    QVERIFY(start->isVisible() && stop->isHidden());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(list->item(1)).center());
    QVERIFY(list->selectedItems().isEmpty());

    QSignalSpy files(queue, &OrdineUpload::fileTerminated);
    QSignalSpy fileChanged(queue, &OrdineUpload::currentProcessingFileChanged);
    QTest::mouseClick(start, Qt::LeftButton);
    QVERIFY(stop->isVisible() && start->isHidden());
    QVERIFY(files.wait(60000));
    QTRY_COMPARE_WITH_TIMEOUT(lab.heldCalls(), 1, 60000);
    // Sending: the head stays selected whatever is clicked.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(list->item(2)).center());
    QCOMPARE(list->selectedItems(), QList<QListWidgetItem *>{list->item(0)});
    QCOMPARE(list->currentRow(), 0);
    // The name of the file being sent shows as typed.
    QVERIFY(!fileChanged.isEmpty());
    QCOMPARE(labelText(m_window.get(), "labelCurrentProcessingFile"),
             fileChanged.last().at(0).value<QFileInfo>().fileName());
    QCOMPARE(m_window->findChild<QLabel *>(QStringLiteral("labelCurrentProcessingFile"))->textFormat(), Qt::PlainText);

    // Byte counts past 32 bits, in thousandths.
    constexpr qint64 GiB = qint64(1) << 30;
    emit queue->CurrentOrderGlobalFileProgress(3 * GiB, 5 * GiB);
    QCOMPARE(m_window->findChild<QProgressBar *>(QStringLiteral("progressBarOrdine"))->text(), QStringLiteral("60%"));
    emit queue->CurrentOrderCurrentFileProgress(1, 3);
    QCOMPARE(m_window->findChild<QProgressBar *>(QStringLiteral("progressBarFile"))->text(), QStringLiteral("33%"));
    saveShot(m_window.get(), QStringLiteral("queue-sending"));

    // A left double click on a waiting order opens its details while the head stays selected.
    m_answerer->answerWith([](QWidget *details) { details->close(); });
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                       list->visualItemRect(list->item(1)).topLeft() + QPoint(2, 2));
    QVERIFY(m_answerer->waitForCount(1));
    QCOMPARE(m_answerer->last().className, QStringLiteral("OrdineLocalDetails"));
    QCOMPARE(list->selectedItems(), QList<QListWidgetItem *>{list->item(0)});

    // Stopping: wait cursor and both buttons off until the worker has ended.
    QSignalSpy stopped(queue, &OrdineUpload::stopProcessingQueue);
    QTest::mouseClick(stop, Qt::LeftButton);
    QVERIFY(QGuiApplication::overrideCursor());
    QVERIFY(!start->isEnabled() && !stop->isEnabled());
    QVERIFY(lab.releaseHeld());
    QVERIFY(stopped.wait(60000));
    QVERIFY(!QGuiApplication::overrideCursor());
    QVERIFY(start->isEnabled() && stop->isEnabled());
    QVERIFY(start->isVisible() && stop->isHidden());
    QVERIFY(list->selectedItems().isEmpty());
    QCOMPARE(m_window->findChild<QProgressBar *>(QStringLiteral("progressBarOrdine"))->value(), 0);
    QCOMPARE(queue->queueSize(), 3);
    QCOMPARE(m_answerer->count(), 1);
    Q_UNUSED(first)
}

void TestQueueWindow::doubleClickOpensDetails()
{
    const OrdiniLocal::OrdineLocal ordine = savedOrder(QStringLiteral("dettagli"), 1, 0);
    KorvexGlobals::ordineUpload->loadQueue();
    m_window = std::make_unique<OrdineUploadDialog>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    auto *list = m_window->findChild<QListWidget *>(QStringLiteral("listWidgetOrdiniUpload"));
    const QPoint at = list->visualItemRect(list->item(0)).topLeft() + QPoint(2, 2);

    QTest::mouseDClick(list->viewport(), Qt::RightButton, Qt::NoModifier, at);
    QTest::qWait(100);
    QCOMPARE(m_answerer->count(), 0);

    m_answerer->answerWith([](QWidget *details) { details->close(); });
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QVERIFY(m_answerer->waitForCount(1));
    QCOMPARE(m_answerer->last().className, QStringLiteral("OrdineLocalDetails"));
    QCOMPARE(m_answerer->unexpected(), 0);
    QVERIFY(cardOf(ordine.Uuid));
}

QTEST_MAIN(TestQueueWindow)
#include "tst_queuewindow.moc"
