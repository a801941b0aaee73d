// The update download against the simulator's update files: a large file arrives whole,
// also through a redirect; every failure is told, leaves no file and rejects; the user's
// stop asks first.

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

#include "filesizelimit.h"
#include "guifixture.h"
#include "labsimulator.h"
#include "modalanswerer.h"
#include "updatesdownloader.h"
#include "updatepackage.h"

namespace {

constexpr qint64 MiB = 1 << 20;

// Fills the file with `size` bytes of pseudo-random data from the fixed seed 7, so every run
// writes the same contents, and returns the SHA-1 of exactly those bytes; a file that cannot be
// opened stops the whole test run.
QByteArray writeFile(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    QCryptographicHash hash(QCryptographicHash::Sha1);
    QByteArray chunk(1 << 16, Qt::Uninitialized);
    QRandomGenerator random(7);
    for (qint64 written = 0; written < size;) {
        // Each pass refills the whole 64 KiB chunk: 65536 / 4 = 16384 words of 32 bits, even when
        // only part of it is written below.
        random.fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
        // The last pass is cut to what remains. A 5 MiB file is exactly 80 full chunks, and the
        // 1000-byte file is a single pass of 1000 bytes.
        const qint64 n = qMin<qint64>(chunk.size(), size - written);
        file.write(chunk.constData(), n);
        // Only the n bytes actually written go into the hash, so it matches the file. The cast to
        // int cannot overflow because n is at most 65536.
        hash.addData(chunk.constData(), static_cast<int>(n));
        written += n;
    }
    return hash.result();
}

// Returns an empty array when the file cannot be opened, so a comparison with a real hash fails
// instead of crashing.
QByteArray sha1Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(&file);
    return hash.result();
}

// Every file below the temporary folder.
QStringList filesIn(const QString &folder)
{
    QStringList files;
    // Hidden files are included and subfolders are searched, so a leftover dot-file or a partial
    // file in a created folder still shows. Folders themselves are not listed, so the tests check
    // them separately.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

// The downloader shows itself as the active modal dialog: leave it to its work.
void leaveOpen(ModalAnswerer &answerer)
{
    // The answerer still counts the downloader's dialog as one box, which is why a download
    // without any message box ends with count() equal to 1.
    answerer.answerWith([](QWidget *) {});
}

} // namespace

class TestUpdatesDownloader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void largeFileArrivesWhole_data();
    void largeFileArrivesWhole();
    void failures_data();
    void failures();
    void destinationWriteFails();
    void escapeAsksFirst();
    void escapeBeforeTheStartAsksNothing();
    void unknownSizeShowsTheBusyBar();
    void barScales_data();
    void barScales();
    void screenshot();

private:
    // Valid only after initTestCase has created the folder. init() removes the folder and creates
    // it again before each test.
    QString tempFolder() const { return temp->path(); }

    std::unique_ptr<GuiFixture> fixture;
    std::unique_ptr<LabSimulator> sim;
    std::unique_ptr<QTemporaryDir> temp;
    // SHA-1 of the 50 MiB update file, kept so that largeFileArrivesWhole can check the downloaded
    // bytes without reading the source file again.
    QByteArray bigHash;
};

void TestUpdatesDownloader::initTestCase()
{
    Q_INIT_RESOURCE(application);
    fixture = std::make_unique<GuiFixture>();
    sim = std::make_unique<LabSimulator>();
    // The simulator's error string becomes the failure message, and no test runs without a
    // simulator.
    QVERIFY2(sim->start(), qPrintable(sim->errorString()));
    // Downloads land in a temporary folder of this test alone (the simulator's is elsewhere).
    temp = std::make_unique<QTemporaryDir>();
    // On Unix QDir::tempPath() reads TMPDIR, so the downloader's temporary files land in this
    // folder. This must be set before any downloader is created.
    qputenv("TMPDIR", QFile::encodeName(temp->path()));
    // Three update files: the 50 MiB file whose hash is kept, the 5 MiB file used by most tests,
    // and a 1000-byte file named "-rf" for the failure row about names that start with a dash.
    bigHash = writeFile(sim->updatesDir() + QStringLiteral("/Korvex2Client.zip"), 50 * MiB);
    writeFile(sim->updatesDir() + QStringLiteral("/piccolo.zip"), 5 * MiB);
    writeFile(sim->updatesDir() + QStringLiteral("/-rf"), 1000);
}

void TestUpdatesDownloader::init()
{
    // Besides resetting the knobs, the folder is emptied, so each test's filesIn checks see only
    // that test's own output. removeRecursively deletes the folder itself, so mkpath must recreate
    // it.
    QVERIFY(sim->resetKnobs());
    QDir(tempFolder()).removeRecursively();
    QDir().mkpath(tempFolder());
}

void TestUpdatesDownloader::cleanup()
{
    // Resetting here as well keeps a knob from a failed test, such as a stall or a slow rate, from
    // affecting the next test.
    QVERIFY(sim->resetKnobs());
}

void TestUpdatesDownloader::largeFileArrivesWhole_data()
{
    QTest::addColumn<bool>("redirect");
    QTest::newRow("direct") << false;
    QTest::newRow("through a redirect") << true;
}

void TestUpdatesDownloader::largeFileArrivesWhole()
{
    QFETCH(bool, redirect);
    QString url = sim->baseUrl() + QStringLiteral("aggiornamenti/Korvex2Client.zip");
    // Slow enough for the bar to move many times.
    LabSimulator::UpdateFileKnob paced;
    paced.rate = 40 * MiB;
    QVERIFY(sim->setUpdateFileKnob(QStringLiteral("Korvex2Client.zip"), paced));
    if (redirect) {
        // Requests for altro.zip are sent on to the real file's address. The location must be read
        // from url before url is changed on the next line.
        LabSimulator::UpdateFileKnob knob;
        knob.location = url;
        QVERIFY(sim->setUpdateFileKnob(QStringLiteral("altro.zip"), knob));
        url = sim->baseUrl() + QStringLiteral("aggiornamenti/altro.zip");
    }
    ModalAnswerer answerer;
    leaveOpen(answerer);
    UpdatesDownloader downloader(url);
    QList<int> values;
    QList<int> maxima;
    // The bar is found by its object name, so renaming it in the dialog makes this pointer null.
    auto *bar = downloader.findChild<QProgressBar *>("progressBar");
    QCOMPARE(bar->maximum(), 0); // busy until the first progress
    // The maximum is recorded with each value, so the order check below allows a drop only at a
    // step where the range changed, as when the busy bar gets its real range.
    connect(bar, &QProgressBar::valueChanged, this, [&](int value) {
        values << value;
        maxima << bar->maximum();
    });
    QCOMPARE(downloader.exec(), int(QDialog::Accepted));
    // Only one box appears, the dialog itself; any error or question box would raise the count.
    QCOMPARE(answerer.count(), 1);
    const QString file = downloader.downloadedFile();
    // Under the redirect the file keeps the name of the address asked for.
    QCOMPARE(QFileInfo(file).fileName(), redirect ? QStringLiteral("altro.zip") : QStringLiteral("Korvex2Client.zip"));
    QVERIFY(file.startsWith(tempFolder() + QLatin1Char('/')));
    QCOMPARE(QFileInfo(file).size(), 50 * MiB);
    QCOMPARE(sha1Of(file), bigHash);
    // The download must be the only file left, with no partial or temporary copy beside it.
    QCOMPARE(filesIn(tempFolder()), QStringList{file});
    // Only the owner enters the folder.
    QCOMPARE(QFile::permissions(QFileInfo(file).absolutePath()) & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
             QFileDevice::Permissions());
    // More than three changes shows the bar moved during the transfer and did not only jump to the
    // end.
    QVERIFY(values.size() > 3);
    for (int i = 1; i < values.size(); ++i)
        QVERIFY(values.at(i) >= values.at(i - 1) || maxima.at(i) != maxima.at(i - 1));
    QCOMPARE(bar->value(), bar->maximum());
    // Once the download has finished, no transfer may still be held.
    QVERIFY(!downloader.CurrentDownload());
}

void TestUpdatesDownloader::failures_data()
{
    // The title column takes three forms: "Errore" must match exactly, "Errore*" only has to start
    // with "Errore", and anything else has to start with "Errore " followed by a code. Codes such
    // as 203 are therefore never compared.
    QTest::addColumn<QString>("path");      // below the base address
    QTest::addColumn<QString>("knobFile");  // "" for no knob
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("location");
    // A value of -1 leaves the stall or the drop switched off. Otherwise the row passes 100000, so
    // the fault strikes after that many bytes.
    QTest::addColumn<qint64>("stallAfter");
    QTest::addColumn<qint64>("dropAfter");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("textPart");
    // What failed, in Italian; the network library's own words follow as "(motivo: ...)".
    QTest::newRow("404") << "aggiornamenti/manca.zip" << "" << 0 << "" << qint64(-1) << qint64(-1) << "Errore 203"
                         << "Il file dell'aggiornamento non si trova sul server del laboratorio (motivo: ";
    QTest::newRow("500") << "aggiornamenti/piccolo.zip" << "piccolo.zip" << 500 << "" << qint64(-1) << qint64(-1)
                         << "Errore 403" << "non è riuscito (motivo: ";
    QTest::newRow("redirect to ftp") << "aggiornamenti/piccolo.zip" << "piccolo.zip" << 302
                                     << "ftp://127.0.0.1/piccolo.zip" << qint64(-1) << qint64(-1) << "Errore 4"
                                     << "(motivo: ";
    QTest::newRow("stall") << "aggiornamenti/piccolo.zip" << "piccolo.zip" << 0 << "" << qint64(100000) << qint64(-1)
                           << "Errore" << "non ha inviato dati per 2 secondi: il download è stato interrotto.";
    QTest::newRow("dropped connection") << "aggiornamenti/piccolo.zip" << "piccolo.zip" << 0 << "" << qint64(-1)
                                        << qint64(100000) << "Errore*"
                                        << "si è interrotta prima della fine del download (motivo: ";
    QTest::newRow("name empty") << "aggiornamenti/" << "" << 0 << "" << qint64(-1) << qint64(-1) << "Errore"
                                << "Impossibile aprire il file locale";
    // The empty textPart always matches, so this row relies only on the general checks in
    // failures().
    QTest::newRow("name ..") << "aggiornamenti/%2E%2E" << "" << 0 << "" << qint64(-1) << qint64(-1) << "Errore"
                             << "";
    QTest::newRow("name starting with -") << "aggiornamenti/-rf" << "" << 0 << "" << qint64(-1) << qint64(-1)
                                          << "Errore" << "Impossibile aprire il file locale";
    // The path "ftp" is not appended to the base address: failures() replaces it with a whole ftp
    // address.
    QTest::newRow("not http") << "ftp" << "" << 0 << "" << qint64(-1) << qint64(-1) << "Errore"
                              << "L'indirizzo dell'aggiornamento non è valido";
}

void TestUpdatesDownloader::failures()
{
    QFETCH(QString, path);
    QFETCH(QString, knobFile);
    QFETCH(int, status);
    QFETCH(QString, location);
    QFETCH(qint64, stallAfter);
    QFETCH(qint64, dropAfter);
    QFETCH(QString, title);
    QFETCH(QString, textPart);
    // Rows without a knob file ask for a missing file or an unusable name, served as the simulator
    // serves it by default.
    if (!knobFile.isEmpty()) {
        LabSimulator::UpdateFileKnob knob;
        knob.status = status;
        knob.location = location;
        knob.stallAfter = stallAfter;
        knob.dropAfter = dropAfter;
        QVERIFY(sim->setUpdateFileKnob(knobFile, knob));
    }
    // A stalled download ends after the idle time-out: 2 s here (60 s for every other download
    // of these tests, which a busy machine never comes near).
    if (stallAfter >= 0)
        qputenv("KORVEX2_DOWNLOAD_TIMEOUT", "2");
    // The guard unsets the variable when the function exits, also when a QCOMPARE returns early,
    // so the 2-second time-out never reaches the next row.
    const auto restore = qScopeGuard([] { qunsetenv("KORVEX2_DOWNLOAD_TIMEOUT"); });
    const QString url = path == QLatin1String("ftp") ? QStringLiteral("ftp://127.0.0.1/piccolo.zip")
                                                       : sim->baseUrl() + path;
    ModalAnswerer answerer;
    leaveOpen(answerer);
    // Answers are queued in order: the first box, the dialog, is left open, and the second, the
    // error box, gets Ok. So exactly two boxes are expected.
    answerer.answer(QMessageBox::Ok);
    UpdatesDownloader downloader(url);
    QCOMPARE(downloader.exec(), int(QDialog::Rejected));
    QCOMPARE(answerer.count(), 2);
    QCOMPARE(answerer.unexpected(), 0);
    const ModalAnswerer::Box box = answerer.last();
    QCOMPARE(box.icon, QMessageBox::Critical);
    // A connection cut may come as the network library's error ("Errore 2") or as a body
    // shorter than announced ("Errore"): either is told.
    if (title == QLatin1String("Errore"))
        QCOMPARE(box.title, title);
    else if (title == QLatin1String("Errore*"))
        QVERIFY2(box.title.startsWith(QStringLiteral("Errore")), qPrintable(box.title));
    else
        QVERIFY2(box.title.startsWith(QStringLiteral("Errore ")), qPrintable(box.title));
    // The row-specific part of the message, which comes before the library's own reason.
    QVERIFY2(box.text.contains(textPart), qPrintable(box.text));
    // Every failure says what did not happen, that the program runs on, and when the update
    // comes again.
    QVERIFY2(box.text.contains(QStringLiteral("Impossibile scaricare l'aggiornamento")), qPrintable(box.text));
    QVERIFY2(box.text.contains(QStringLiteral("Il programma continua a funzionare come prima")), qPrintable(box.text));
    // The box text is HTML, so the shared sentence is compared in its escaped form.
    QVERIFY2(box.text.contains(UpdatePackage::offeredAgainText().toHtmlEscaped()), qPrintable(box.text));
    QVERIFY(downloader.downloadedFile().isEmpty());
    QCOMPARE(filesIn(tempFolder()), QStringList());
    // No subfolder may remain either, so on failure the downloader must also remove any folder it
    // created for the file.
    QVERIFY(QDir(tempFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

void TestUpdatesDownloader::destinationWriteFails()
{
    ModalAnswerer answerer;
    leaveOpen(answerer);
    answerer.answer(QMessageBox::Ok);
    UpdatesDownloader downloader(sim->baseUrl() + QStringLiteral("aggiornamenti/piccolo.zip"));
    int result = -1;
    {
        // The limit holds only inside this block, so it covers exec() but not the checks after it.
        // The 5 MiB file is larger than the 1 MiB limit, so writing the file fails partway
        // through.
        FileSizeLimit limit(MiB);
        QVERIFY(limit.ok());
        result = downloader.exec();
    }
    QCOMPARE(result, int(QDialog::Rejected));
    QCOMPARE(answerer.count(), 2);
    // A write failure has the bare title, with no number after it.
    QCOMPARE(answerer.last().title, QStringLiteral("Errore"));
    QVERIFY2(answerer.last().text.contains(QStringLiteral("Impossibile scaricare l'aggiornamento")),
             qPrintable(answerer.last().text));
    QVERIFY2(answerer.last().text.contains(QStringLiteral("<p>Impossibile scrivere il file locale '")),
             qPrintable(answerer.last().text));
    // The system's reason, in Italian (the file-size limit stands for a full disk here).
    QVERIFY2(answerer.last().text.contains(QStringLiteral("(motivo: il file supera la dimensione massima consentita)")),
             qPrintable(answerer.last().text));
    // The part already written must be deleted.
    QCOMPARE(filesIn(tempFolder()), QStringList());
}

void TestUpdatesDownloader::escapeAsksFirst()
{
    LabSimulator::UpdateFileKnob slow;
    // The slow rate keeps the 5 MiB transfer going long enough for two Escapes and the questions
    // they raise.
    slow.rate = 1 * MiB;
    QVERIFY(sim->setUpdateFileKnob(QStringLiteral("piccolo.zip"), slow));
    // Escape once the bar has moved; answered No, the transfer goes on: Escape again once the
    // bar has moved after the No, answered Yes. (If the bar never moved again, Escape comes
    // after a minute all the same, and the check below fails.)
    auto answerer = std::make_unique<ModalAnswerer>();
    // -1 means no Escape yet and 0 means the first Escape has been scheduled. After the No it
    // holds the bar value read at that moment.
    int valueAtNo = -1;
    int valueBeforeYes = -1;
    answerer->answerWith([&](QWidget *box) {
        auto *bar = box->findChild<QProgressBar *>("progressBar");
        // Fallback: if the bar never moves after the No, Escape still comes 60000 ms later. The
        // timer is parented to the dialog, so it dies with it.
        auto *lastEscape = new QTimer(box);
        lastEscape->setSingleShot(true);
        connect(lastEscape, &QTimer::timeout, box, [box] { QTest::keyClick(box, Qt::Key_Escape); });
        connect(bar, &QProgressBar::valueChanged, box, [&, box, bar, lastEscape](int value) {
            // Ignores values of zero or less and everything after the second Escape has been
            // scheduled.
            if (value <= 0 || valueBeforeYes >= 0)
                return;
            if (valueAtNo < 0) {
                valueAtNo = 0; // once
                // Deferred with a zero timeout so the key press does not run inside the bar's
                // signal. The question box opens and is answered No before keyClick returns, so
                // valueAtNo is read after the No. Meanwhile valueAtNo is 0 and the timer is idle,
                // so changes to the bar do nothing.
                QTimer::singleShot(0, box, [&, box, bar, lastEscape] {
                    QTest::keyClick(box, Qt::Key_Escape);
                    valueAtNo = bar->value();
                    lastEscape->start(60000);
                });
            } else if (lastEscape->isActive() && value > valueAtNo) {
                lastEscape->stop();
                valueBeforeYes = value;
                QTimer::singleShot(0, box, [box] { QTest::keyClick(box, Qt::Key_Escape); });
            }
        });
    });
    // These answers go to the two question boxes in order; the dialog itself was handled by the
    // callback above.
    answerer->answer(QMessageBox::No);
    answerer->answer(QMessageBox::Yes);
    UpdatesDownloader downloader(sim->baseUrl() + QStringLiteral("aggiornamenti/piccolo.zip"));
    QCOMPARE(downloader.exec(), int(QDialog::Rejected));
    QVERIFY2(valueBeforeYes > valueAtNo, qPrintable(QStringLiteral("%1 %2").arg(valueAtNo).arg(valueBeforeYes)));
    QCOMPARE(answerer->count(), 3);
    QCOMPARE(answerer->unexpected(), 0);
    const QList<ModalAnswerer::Box> boxes = answerer->boxes();
    answerer.reset();
    // Index 0 is the dialog, and 1 and 2 are the two questions. A default of No means a stray
    // Enter never stops the download.
    for (int i = 1; i < 3; ++i) {
        QCOMPARE(boxes.at(i).title, QStringLiteral("Chiudi"));
        QCOMPARE(boxes.at(i).text, QStringLiteral("Sicuro di voler interrompere il download dell'aggiornamento?"));
        QCOMPARE(boxes.at(i).defaultButton, QStringLiteral("No"));
    }
    QVERIFY(downloader.downloadedFile().isEmpty());
    QCOMPARE(filesIn(tempFolder()), QStringList());

    // After the end nothing is asked.
    ModalAnswerer after;
    leaveOpen(after);
    UpdatesDownloader done(sim->baseUrl() + QStringLiteral("aggiornamenti/piccolo.zip"));
    QCOMPARE(done.exec(), int(QDialog::Accepted));
    // Calling reject() directly on a finished download must not ask anything, so the count stays
    // at 1.
    done.reject();
    QCOMPARE(after.count(), 1);
}

void TestUpdatesDownloader::escapeBeforeTheStartAsksNothing()
{
    ModalAnswerer answerer;
    // Escape arrives as soon as the dialog shows, before any progress, and must close it without a
    // question.
    answerer.answerWith([](QWidget *box) { QTest::keyClick(box, Qt::Key_Escape); });
    UpdatesDownloader downloader(sim->baseUrl() + QStringLiteral("aggiornamenti/piccolo.zip"));
    QCOMPARE(downloader.exec(), int(QDialog::Rejected));
    // The wait lets a late box or a late file appear before the checks.
    QTest::qWait(500);
    QCOMPARE(answerer.count(), 1);
    QVERIFY(!downloader.CurrentDownload());
    QCOMPARE(QDir(tempFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void TestUpdatesDownloader::unknownSizeShowsTheBusyBar()
{
    LabSimulator::UpdateFileKnob knob;
    // Without a Content-Length the total is unknown, so the bar is expected to stay busy (maximum
    // 0) for as long as the transfer runs.
    knob.noContentLength = true;
    knob.rate = 4 * MiB;
    QVERIFY(sim->setUpdateFileKnob(QStringLiteral("piccolo.zip"), knob));
    ModalAnswerer answerer;
    leaveOpen(answerer);
    UpdatesDownloader downloader(sim->baseUrl() + QStringLiteral("aggiornamenti/piccolo.zip"));
    auto *bar = downloader.findChild<QProgressBar *>("progressBar");
    bool busyWhileRunning = false;
    QTimer probe;
    // Polled every 50 ms inside exec()'s event loop. One busy reading while a download is in
    // progress is enough.
    connect(&probe, &QTimer::timeout, this, [&] {
        if (downloader.CurrentDownload() && bar->maximum() == 0)
            busyWhileRunning = true;
    });
    probe.start(50);
    QCOMPARE(downloader.exec(), int(QDialog::Accepted));
    QVERIFY(busyWhileRunning);
    // The whole file arrives even though its size was never announced.
    QCOMPARE(QFileInfo(downloader.downloadedFile()).size(), 5 * MiB);
}

void TestUpdatesDownloader::barScales_data()
{
    constexpr qint64 GiB = qint64(1) << 30;
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("value");
    QTest::newRow("unknown total: busy") << qint64(5000) << qint64(-1) << 0 << -1;
    QTest::newRow("bytes") << qint64(5) << qint64(10) << 10 << 5;
    // 2 GiB - 1 is 2147483647, the largest int, so the byte count is still used as the maximum.
    QTest::newRow("just under 2 GiB") << qint64(1) << qint64(2 * GiB - 1) << int(2 * GiB - 1) << 1;
    // Past the int range the bar counts in 1000 steps: 3 GiB out of 6 GiB gives 1000 × 3 / 6 =
    // 500.
    QTest::newRow("6 GiB, half") << 3 * GiB << 6 * GiB << 1000 << 500;
    QTest::newRow("6 GiB, whole") << 6 * GiB << 6 * GiB << 1000 << 1000;
}

void TestUpdatesDownloader::barScales()
{
    QFETCH(qint64, received);
    QFETCH(qint64, total);
    QFETCH(int, maximum);
    QFETCH(int, value);
    // The dialog is never run, so port 9 is never contacted; the address only has to be accepted.
    UpdatesDownloader downloader(QStringLiteral("http://127.0.0.1:9/a.zip"));
    auto *bar = downloader.findChild<QProgressBar *>("progressBar");
    // The slot is called by name, which works only while onDownloadProgress stays a slot or
    // invokable; otherwise invokeMethod returns false.
    QVERIFY(QMetaObject::invokeMethod(&downloader, "onDownloadProgress", Q_ARG(qint64, received), Q_ARG(qint64, total)));
    QCOMPARE(bar->maximum(), maximum);
    // With a busy bar the value is not meaningful, so it is checked only when the maximum is
    // positive.
    if (maximum > 0)
        QCOMPARE(bar->value(), value);
}

void TestUpdatesDownloader::screenshot()
{
    LabSimulator::UpdateFileKnob slow;
    slow.rate = 2 * MiB;
    QVERIFY(sim->setUpdateFileKnob(QStringLiteral("piccolo.zip"), slow));
    const QString folder = QString::fromLocal8Bit(qgetenv("KORVEX_BINARY_DIR")) + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    // Removing the old picture makes the final check prove that this run took one. It also lets
    // the handler's exists() check keep only the first frame.
    QFile::remove(folder + QStringLiteral("/updatesdownloader.png"));
    ModalAnswerer answerer;
    // The picture once the bar has moved, while the download goes on.
    answerer.answerWith([folder](QWidget *box) {
        auto *bar = box->findChild<QProgressBar *>("progressBar");
        connect(bar, &QProgressBar::valueChanged, box, [box, folder](int value) {
            const QString shot = folder + QStringLiteral("/updatesdownloader.png");
            // The picture is taken once, at the first positive value, while the transfer is still
            // running.
            if (value > 0 && !QFile::exists(shot))
                box->grab().save(shot);
        });
    });
    UpdatesDownloader downloader(sim->baseUrl() + QStringLiteral("aggiornamenti/piccolo.zip"));
    QCOMPARE(downloader.exec(), int(QDialog::Accepted));
    QVERIFY(QFile::exists(folder + QStringLiteral("/updatesdownloader.png")));
}

// Runs the private slots in their declared order, with init and cleanup around each test and
// initTestCase first.
QTEST_MAIN(TestUpdatesDownloader)
#include "tst_updatesdownloader.moc"
