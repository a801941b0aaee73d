// "Rimuovi Selezionati" of the order manager on many saved orders, offscreen, beside a
// baseline in the same run:
//
//  - the removal: every other saved order selected on the page "Da Inviare", the button
//    clicked and its question answered, from the answer until the page lists the others
//    again (the files gone, the page read again and usable);
//  - the baseline: the same order files, written back, removed one by one with QFile::remove;
//  - the removal's own part without the window: OrdersFolder::removeOrders on the same files,
//    written back again.
//
// 150 of 300 and 500 of 1,000 saved orders; the removal of the 500 is also set against the one
// of the 150 (3.3 times the orders: a cost that grew with the square of the orders would make
// it some 11 times). Then the memory: the heap the window takes once it lists the orders, and
// the peak and the current resident size of the process, and its heap in use, once it is closed. The program's allocator
// settings are taken, as main() does, unless --plain-allocator is given.
//
// Usage: bench_removal [repetitions] [--plain-allocator]   (default 3; medians are reported)

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QSet>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "allocatorsettings.h"
#include "benchsupport.h"
#include "enginefixture.h"
#include "gestioneordini.h"
#include "korvexglobals.h"
#include "ordersfolder.h"
#include "ordineupload.h"
#include "ordineuploaditemwidget.h"

namespace {

using bench::median;
using bench::waitFor;

// A widget of the order manager's own pages: the embedded queue window has widgets of the
// same names.
template <class T> T *child(QWidget *window, const char *name)
{
    for (T *widget : window->findChildren<T *>(QString::fromLatin1(name))) {
        bool queueWindow = false;
        for (QObject *o = widget->parent(); o && o != window; o = o->parent())
            queueWindow = queueWindow || o->inherits("OrdineUploadDialog");
        if (!queueWindow)
            return widget;
    }
    return nullptr;
}

// Answers Yes to the next question box, from the event loop it runs (a progress window is
// left alone), and starts the clock as it does.
void answerYes(QElapsedTimer *clock)
{
    auto *timer = new QTimer;
    timer->setInterval(1);
    QObject::connect(timer, &QTimer::timeout, [timer, clock] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        timer->stop();
        timer->deleteLater();
        clock->start();
        box->button(QMessageBox::Yes)->click();
    });
    timer->start();
}

// A field of /proc/self/status in MiB (VmRSS: resident now, VmHWM: the peak).
double statusMiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// The memory the C library's allocator has handed out and not had back, in MiB (-1 where
// that cannot be told).
double heapInUseMiB()
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
#else
    return -1;
#endif
}

struct Run
{
    double removal = 0;  // ms
    double baseline = 0; // ms
    double listed = 0;   // MiB of heap more in use once the window lists the orders
    double files = 0;    // ms of OrdersFolder::removeOrders alone on the same orders
};

// One run: orders saved orders, every other one up to removed of them taken off.
bool runOnce(EngineFixture &fixture, const QString &rowFile, int orders, int removed, Run *run)
{
    const QString folder = KorvexGlobals::ordersQueuePath();
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    QStringList all;
    for (int i = 0; i < orders; ++i) {
        OrdiniLocal::OrdineLocal ordine = EngineFixture::order();
        ordine.Utente = 0;
        ordine.Attivo = false;
        ordine.ClienteFinale = QStringLiteral("Cliente %1").arg(i);
        ordine.Data = QDateTime::currentDateTime();
        ordine.righeFile << EngineFixture::fileRow(rowFile);
        if (!fixture.save(ordine))
            return false;
        all << ordine.Uuid;
    }
    QSet<QString> chosen;
    for (int i = 0; i < orders && chosen.size() < removed; i += 2)
        chosen.insert(all.at(i));

    // The baseline: the same files removed one by one, then written back as they were.
    QList<QPair<QString, QByteArray>> files;
    const auto writeBack = [&files] {
        for (const auto &file : qAsConst(files)) {
            QFile back(file.first);
            if (!back.open(QIODevice::WriteOnly) || back.write(file.second) != file.second.size())
                return false;
        }
        return true;
    };
    {
        for (const QString &uuid : qAsConst(chosen)) {
            QFile file(folder + QLatin1Char('/') + uuid + QStringLiteral(".kv2"));
            if (!file.open(QIODevice::ReadOnly))
                return false;
            files.append({file.fileName(), file.readAll()});
        }
        QElapsedTimer clock;
        clock.start();
        for (const auto &file : qAsConst(files)) {
            if (!QFile::remove(file.first))
                return false;
        }
        run->baseline = clock.nsecsElapsed() / 1e6;
        if (!writeBack())
            return false;
    }

    const bool debug = qEnvironmentVariableIsSet("BENCH_DEBUG");
    if (debug)
        std::fprintf(stderr, "files written: RSS %.0f MiB, peak %.0f MiB, in use %.0f MiB\n", statusMiB("VmRSS"),
                     statusMiB("VmHWM"), heapInUseMiB());
    const double before = heapInUseMiB();
    // Without a customer the window opens on "Da Inviare", read at once.
    auto window = std::make_unique<GestioneOrdini>();
    window->show();
    auto *list = child<QListWidget>(window.get(), "listWidgetOrdiniUpload");
    auto *count = child<QLabel>(window.get(), "labelOrdiniSalvatiCount");
    auto *pages = child<QStackedWidget>(window.get(), "stackedWidget");
    if (!waitFor([&] { return list->count() == orders; }, 60000)) {
        std::fprintf(stderr, "the page did not list the %d orders\n", orders);
        return false;
    }
    waitFor([] { return false; }, 100);
    run->listed = heapInUseMiB() - before;
    if (debug)
        std::fprintf(stderr, "listed: RSS %.0f MiB, peak %.0f MiB, in use %.0f MiB\n", statusMiB("VmRSS"),
                     statusMiB("VmHWM"), heapInUseMiB());
    for (int row = 0; row < list->count(); ++row) {
        auto *card = qobject_cast<OrdineUploadItemWidget *>(list->itemWidget(list->item(row)));
        if (card && chosen.contains(card->Ordine().Uuid))
            list->item(row)->setSelected(true);
    }
    QCoreApplication::processEvents();
    auto *button = child<QToolButton>(window.get(), "toolButtonRemoveSelected");
    const QString expected = QStringLiteral("Trovati <b>%1</b> ordini").arg(orders - removed);

    QElapsedTimer clock;
    answerYes(&clock);
    // Clicked from the event loop, as the customer's click is; the time runs from the answer.
    QTimer::singleShot(0, button, &QToolButton::click);
    const bool done = waitFor(
        [&] {
            return list->count() == orders - removed && count->text() == expected && pages->widget(1)->isEnabled();
        },
        600000);
    run->removal = clock.nsecsElapsed() / 1e6;
    if (!done) {
        std::fprintf(stderr, "the page did not list the %d orders left\n", orders - removed);
        return false;
    }
    if (debug)
        std::fprintf(stderr, "removed: RSS %.0f MiB, peak %.0f MiB, in use %.0f MiB\n", statusMiB("VmRSS"),
                     statusMiB("VmHWM"), heapInUseMiB());
    for (const QString &uuid : qAsConst(chosen)) {
        if (QFile::exists(folder + QLatin1Char('/') + uuid + QStringLiteral(".kv2"))) {
            std::fprintf(stderr, "an order file is still there\n");
            return false;
        }
    }
    window.reset();
    // The cards the list dropped go once the event loop runs.
    waitFor([] { return false; }, 200);

    // The removal's own part, without the window: the same files written back and removed.
    if (!writeBack())
        return false;
    QElapsedTimer alone;
    alone.start();
    const OrdersFolder::Removal removal = OrdersFolder::removeOrders(folder, chosen.values());
    run->files = alone.nsecsElapsed() / 1e6;
    if (removal.removed.size() != removed || !removal.failures.isEmpty()) {
        std::fprintf(stderr, "removeOrders did not remove the orders\n");
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    bool plainAllocator = false;
    for (int i = 1; i < argc; ++i)
        plainAllocator = plainAllocator || qstrcmp(argv[i], "--plain-allocator") == 0;
    if (!plainAllocator)
        AllocatorSettings::keepImageBuffers();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(application);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type != QtDebugMsg)
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });
    const int repetitions = argc > 1 && argv[1][0] != '-' ? std::max(1, atoi(argv[1])) : 3;

    EngineFixture fixture;
    if (!fixture.isValid()) {
        std::fprintf(stderr, "%s\n", qPrintable(fixture.errorString()));
        return 1;
    }
    // The saved orders of nobody: no customer; the program's upload queue, empty.
    fixture.logout();
    KorvexGlobals::ordineUpload = new OrdineUpload;
    const QString rowFile = fixture.bytesFile(QStringLiteral("riga.bin"), 4096);

    struct Case
    {
        int orders;
        int removed;
        double removal;
        double baseline;
    };
    std::vector<Case> cases = {{300, 150, 0, 0}, {1000, 500, 0, 0}};
    for (Case &c : cases) {
        std::vector<double> removal, baseline, listed, files;
        for (int r = 0; r < repetitions; ++r) {
            Run run;
            if (!runOnce(fixture, rowFile, c.orders, c.removed, &run))
                return 1;
            removal.push_back(run.removal);
            baseline.push_back(run.baseline);
            listed.push_back(run.listed);
            files.push_back(run.files);
        }
        c.removal = median(removal);
        c.baseline = median(baseline);
        std::printf("%d of %d saved orders: removal %.1f ms, QFile::remove of the same files %.2f ms, ratio %.1f "
                    "(the files alone, OrdersFolder::removeOrders: %.1f ms, ratio %.1f); memory: the window listing "
                    "them +%.0f MiB in use, then peak %.0f MiB, now %.0f MiB resident (window closed; in use "
                    "%.0f MiB)\n",
                    c.removed, c.orders, c.removal, c.baseline, c.removal / c.baseline, median(files),
                    median(files) / c.baseline, median(listed), statusMiB("VmHWM"), statusMiB("VmRSS"),
                    heapInUseMiB());
        std::fflush(stdout);
    }
    std::printf("500 of 1,000 against 150 of 300: removal x%.2f (orders x3.33; their square x11.1), "
                "QFile::remove x%.2f\n",
                cases[1].removal / cases[0].removal, cases[1].baseline / cases[0].baseline);
    delete KorvexGlobals::ordineUpload;
    KorvexGlobals::ordineUpload = nullptr;
    return 0;
}
