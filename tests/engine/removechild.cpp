// Removes saved orders with all their files, as the order manager's removal does, in a process
// of its own, and kills itself (SIGKILL) just before it deletes a chosen file, as the program's
// end does to a removal still running after its time, or a power cut.
//
//   engine_removechild --data DIR [--kill-before N] UUID...
//
//   N  the removal's N-th file, counted from 1; 0 (the default): the removal runs to its end
//
// Exit code 0 when every file of the orders went, 2 when one stayed.

#include <csignal>

#include <QCommandLineParser>
#include <QCoreApplication>

#include "korvexglobals.h"
#include "ordersfolder.h"

namespace {

int killBefore = 0;
int files = 0;

void countFile(const QString &)
{
    if (++files == killBefore) {
        std::raise(SIGKILL);
        std::abort();
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Vendrel"));
    QCoreApplication::setApplicationName(QStringLiteral("Korvex2"));

    QCommandLineParser parser;
    const QCommandLineOption data(QStringLiteral("data"), QString(), QStringLiteral("folder"));
    const QCommandLineOption kill(QStringLiteral("kill-before"), QString(), QStringLiteral("file"),
                                  QStringLiteral("0"));
    parser.addOptions({data, kill});
    parser.process(app);
    KorvexGlobals::appDataPath = parser.value(data);
    killBefore = parser.value(kill).toInt();

    OrdersFolder::setRemovalHook(countFile);
    const OrdersFolder::Removal removal =
        OrdersFolder::removeOrders(KorvexGlobals::ordersQueuePath(), parser.positionalArguments());
    return removal.failures.isEmpty() ? 0 : 2;
}
