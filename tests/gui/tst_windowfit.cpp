// Windows on a screen smaller than their forms: the rule that fits a window to a screen's
// available area, and every window of the program shown through the application's fitter on
// the offscreen screen (800x600), where the larger forms do not fit as drawn.

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QLayout>
#include <QListView>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTest>
#include <QWindow>

#include <functional>
#include <memory>

#include "aboutdialog.h"
#include "articoloinviofilecomposer.h"
#include "articolostampafotograficacomposer.h"
#include "articolostampafotograficafotoeditor.h"
#include "articolostampafotograficaitemsettings.h"
#include "gestioneordini.h"
#include "elidedlabel.h"
#include "filelistbox.h"
#include "enginefixture.h"
#include "guifixture.h"
#include "impostazioni.h"
#include "korvexglobals.h"
#include "logindialog.h"
#include "mainwindow.h"
#include "modalanswerer.h"
#include "ordinedetails.h"
#include "ordinelocaldetails.h"
#include "ordineupload.h"
#include "ordineuploaddialog.h"
#include "resetpassworddialog.h"
#include "screenfit.h"
#include "screenfitter.h"
#include "shots.h"
#include "signupdialog.h"
#include "startup.h"
#include "yieldingtoolbutton.h"

using Factory = std::function<QWidget *()>;
Q_DECLARE_METATYPE(Factory)
Q_DECLARE_METATYPE(QMargins)

namespace {

// The size a window was about to show at before anything fitted it: installed on the
// application after the fitter, it sees the window's first show before the fitter does.
class FormSize : public QObject
{
public:
    explicit FormSize(QWidget *window) : m_window(window) { qApp->installEventFilter(this); }
    ~FormSize() override { qApp->removeEventFilter(this); }
    QSize size() const { return m_size; }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && event->type() == QEvent::Show && !m_size.isValid())
            m_size = m_window->size();
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget *m_window;
    QSize m_size;
};

// A file, not on the disk, whose name is longer than any screen is wide.
QString longFileName()
{
    return QStringLiteral("/nessuna/cartella/") + QString(120, QLatin1Char('x'))
        + QStringLiteral("-vacanze-estive-al-mare-con-tutta-la-famiglia.jpg");
}

// The end of the retry line below: the server and the cause, which the line keeps whole.
QString retryCause()
{
    return QStringLiteral(" a ftp.laboratorio-fotografico.example:21 interrotto: il server FTP non ha accettato dati "
                          "per 30 secondi");
}

// What the queue window says while a file is tried again: the file in hand, of a name longer
// than any screen is wide, and the cause.
QString longRetryText()
{
    return QStringLiteral("Nuovo tentativo 2 di 5: Invio di ") + QFileInfo(longFileName()).fileName() + retryCause();
}

} // namespace

class TestWindowFit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void fittedGeometry_data();
    void fittedGeometry();
    void windowsFitTheScreen_data();
    void windowsFitTheScreen();
    void dialogOverItsParentStaysOnScreen();
    void statesFitASmallScreen_data();
    void statesFitASmallScreen();
    void boxOfManyFilesFitsTheScreen_data();
    void boxOfManyFilesFitsTheScreen();
    void boxOfLongTextFitsTheScreen_data();
    void boxOfLongTextFitsTheScreen();
    void elidedLineKeepsTheRest_data();
    void elidedLineKeepsTheRest();

private:
    std::unique_ptr<GuiFixture> fixture;
};

void TestWindowFit::initTestCase()
{
    Q_INIT_RESOURCE(application);
    fixture = std::make_unique<GuiFixture>();
    fixture->storeSettings(QStringLiteral("http://127.0.0.1:9/"));
    ScreenFitter::install(*qApp);
}

void TestWindowFit::cleanup()
{
    Startup::shutdownUploadQueue();
}

void TestWindowFit::fittedGeometry_data()
{
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<QMargins>("frame");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("fitted");

    const QMargins titleBar(8, 40, 8, 8);
    const QRect laptop(0, 0, 1366, 728); // 1366x768 less a panel of 40 at the bottom
    const QRect square(0, 0, 1024, 768);
    QTest::newRow("large screen: unchanged")
        << QRect(560, 104, 800, 832) << QSize(575, 611) << titleBar << QRect(0, 0, 1920, 1040)
        << QRect(560, 104, 800, 832);
    QTest::newRow("frame on the area's edges: unchanged")
        << QRect(8, 40, 1008, 720) << QSize() << titleBar << square << QRect(8, 40, 1008, 720);
    QTest::newRow("one pixel too tall")
        << QRect(8, 40, 1008, 721) << QSize() << titleBar << square << QRect(8, 40, 1008, 720);
    QTest::newRow("too tall: shorter, same width, frame inside")
        << QRect(283, -52, 800, 832) << QSize(575, 611) << titleBar << laptop << QRect(283, 40, 800, 680);
    QTest::newRow("too wide: narrower, same height, frame inside")
        << QRect(-13, 34, 1049, 699) << QSize(819, 500) << titleBar << square << QRect(8, 40, 1008, 699);
    QTest::newRow("minimum taller than the area: minimum, title bar on screen")
        << QRect(0, -116, 800, 832) << QSize(575, 611) << QMargins(2, 2, 2, 2) << QRect(0, 0, 800, 600)
        << QRect(2, 2, 796, 611);
    QTest::newRow("minimum larger than the area both ways: top left")
        << QRect(-50, -50, 1200, 900) << QSize(1100, 800) << titleBar << square << QRect(8, 40, 1100, 800);
    QTest::newRow("fits but past the right edge: moved in")
        << QRect(900, 100, 640, 460) << QSize(640, 460) << titleBar << laptop << QRect(718, 100, 640, 460);
    QTest::newRow("fits but above and left of the area: moved in")
        << QRect(-300, -200, 400, 300) << QSize() << titleBar << laptop << QRect(8, 40, 400, 300);
    QTest::newRow("second screen with a panel on top")
        << QRect(2000, 0, 800, 832) << QSize(575, 611) << QMargins(4, 30, 4, 4) << QRect(1920, 32, 1366, 736)
        << QRect(2000, 62, 800, 702);
    QTest::newRow("no frame: the whole area")
        << QRect(0, 0, 1000, 700) << QSize() << QMargins() << QRect(0, 0, 800, 600) << QRect(0, 0, 800, 600);
}

void TestWindowFit::fittedGeometry()
{
    QFETCH(QRect, geometry);
    QFETCH(QSize, minimum);
    QFETCH(QMargins, frame);
    QFETCH(QRect, available);
    QFETCH(QRect, fitted);
    const QRect result = ScreenFit::fittedGeometry(geometry, minimum.isValid() ? minimum : QSize(0, 0), frame, available);
    QCOMPARE(result, fitted);
}

void TestWindowFit::windowsFitTheScreen_data()
{
    QTest::addColumn<Factory>("make");
    // Larger than the offscreen screen.
    QTest::newRow("photo editor") << Factory([] {
        return new ArticoloStampaFotograficaFotoEditor(GuiFixture::sampleOrder().righeStampa.first(), nullptr);
    });
    QTest::newRow("print composer") << Factory([] {
        OrdiniLocal::OrdineLocal ordine;
        return new ArticoloStampaFotograficaComposer(ordine, nullptr);
    });
    QTest::newRow("file composer") << Factory([] {
        OrdiniLocal::OrdineLocal ordine;
        return new ArticoloInvioFileComposer(ordine, nullptr);
    });
    QTest::newRow("order manager") << Factory([] {
        GuiFixture::ensureUploadQueue();
        return new GestioneOrdini;
    });
    QTest::newRow("sent order details") << Factory([] { return new OrdineDetails; });
    QTest::newRow("local order details") << Factory([] {
        OrdiniLocal::OrdineLocal o = GuiFixture::sampleOrder();
        return new OrdineLocalDetails(o);
    });
    QTest::newRow("queue window") << Factory([] {
        GuiFixture::ensureUploadQueue();
        return new OrdineUploadDialog;
    });
    // Smaller: left as their forms are.
    QTest::newRow("main window") << Factory([] { return new MainWindow; });
    QTest::newRow("login") << Factory([] { return new LoginDialog; });
    QTest::newRow("settings") << Factory([] { return new Impostazioni; });
    QTest::newRow("sign up") << Factory([] { return new SignupDialog; });
    QTest::newRow("password reset") << Factory([] { return new ResetPasswordDialog; });
    QTest::newRow("about") << Factory([] { return new AboutDialog; });
    QTest::newRow("print settings") << Factory([] { return new ArticoloStampaFotograficaItemSettings; });
}

// Shown on a screen smaller than its form, a window's frame lies within the screen's available
// area wherever its minimum size allows, and the window is never smaller than that minimum; a
// window whose form fits keeps its form's size.
void TestWindowFit::windowsFitTheScreen()
{
    QFETCH(Factory, make);
    ModalAnswerer answerer;
    // The main window asks for a login; the customer goes on without one.
    answerer.watchDialogs(QStringLiteral("LoginDialog"));
    answerer.answerWith([](QWidget *dialog) { static_cast<QDialog *>(dialog)->reject(); });
    std::unique_ptr<QWidget> window(make());
    answerer.ignore(window.get());
    FormSize form(window.get());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    if (qobject_cast<MainWindow *>(window.get()))
        QTRY_VERIFY(answerer.count() == 1 && window->isVisible());

    // What the fitter decided, with the frame it took for the window's: the frame the window
    // system draws is known only once it has framed the window (none on the offscreen screen
    // nor on X without a window manager).
    ScreenFitter::Decision decided;
    QVERIFY(ScreenFitter::decision(window.get(), &decided));
    const QRect available = decided.available;
    const QMargins frame = decided.frame;
    const QRect geometry = decided.geometry;
    const QRect framed = geometry.marginsAdded(frame);
    const QSize minimum = window->minimumSize();
    QCOMPARE(available, window->screen()->availableGeometry());
    // The window has the size the fitter gave it.
    QCOMPARE(window->size(), geometry.size());
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
    saveScreenShot(window.get(), QStringLiteral("fit-") + tag);

    QVERIFY2(geometry.width() >= minimum.width() && geometry.height() >= minimum.height(),
             qPrintable(QStringLiteral("%1x%2 below its minimum %3x%4")
                            .arg(geometry.width()).arg(geometry.height()).arg(minimum.width()).arg(minimum.height())));
    QVERIFY(available.contains(framed.topLeft()));
    const QSize room = available.size().shrunkBy(frame);
    if (minimum.width() <= room.width())
        QVERIFY2(framed.left() >= available.left() && framed.right() <= available.right(),
                 qPrintable(QStringLiteral("frame %1..%2 wider than the area").arg(framed.left()).arg(framed.right())));
    else
        QCOMPARE(geometry.width(), minimum.width());
    if (minimum.height() <= room.height())
        QVERIFY2(framed.top() >= available.top() && framed.bottom() <= available.bottom(),
                 qPrintable(QStringLiteral("frame %1..%2 taller than the area").arg(framed.top()).arg(framed.bottom())));
    else
        QCOMPARE(geometry.height(), minimum.height());
    // Only where the form is larger is it shrunk, down to its minimum.
    QVERIFY(form.size().isValid());
    QCOMPARE(geometry.size(), form.size().boundedTo(room).expandedTo(minimum));
    QCOMPARE(answerer.unexpected(), 0);
}

// A dialog that nobody placed opens over its parent window, as the toolkit places dialogs;
// a parent at the screen's edge leaves it on the screen all the same.
void TestWindowFit::dialogOverItsParentStaysOnScreen()
{
    QWidget parent;
    parent.setGeometry(600, 400, 300, 200);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    GuiFixture::ensureUploadQueue();
    OrdineUploadDialog dialog(&parent);
    dialog.setModal(false);
    FormSize form(&dialog);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QRect available = dialog.screen()->availableGeometry();
    QVERIFY2(available.contains(dialog.frameGeometry()), qPrintable(QStringLiteral("frame at %1,%2 %3x%4")
                                                                        .arg(dialog.frameGeometry().x())
                                                                        .arg(dialog.frameGeometry().y())
                                                                        .arg(dialog.frameGeometry().width())
                                                                        .arg(dialog.frameGeometry().height())));
    // Its form fits: its size is the form's.
    QCOMPARE(dialog.size(), form.size());
}

using Setup = std::function<void(QWidget *)>;
Q_DECLARE_METATYPE(Setup)

void TestWindowFit::statesFitASmallScreen_data()
{
    QTest::addColumn<Factory>("make");
    QTest::addColumn<QStringList>("alerts"); // the buttons that answer the boxes it opens
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("shown"); // a widget that the state shows
    const QString longName = longFileName();
    const auto printOrder = [](const QString &path) {
        return Factory([path] {
            OrdiniLocal::OrdineLocal ordine = GuiFixture::sampleOrder();
            ordine.righeStampa = {EngineFixture::printRow(path)};
            return new ArticoloStampaFotograficaComposer(ordine, nullptr);
        });
    };
    const auto fileOrder = [](const QString &path) {
        return Factory([path] {
            OrdiniLocal::OrdineLocal ordine = GuiFixture::sampleOrder();
            ordine.righeStampa.clear();
            ordine.righeFile = {EngineFixture::fileRow(path)};
            return new ArticoloInvioFileComposer(ordine, nullptr);
        });
    };
    const Setup nothing = [](QWidget *) {};
    // The prints (files) selected: the panel of the selected prints shows what they share.
    const Setup selectAll = [](QWidget *window) {
        for (const char *name : {"listViewFotoPrint", "listViewSelectedFiles"}) {
            if (auto *view = window->findChild<QListView *>(QString::fromLatin1(name)))
                view->selectAll();
        }
    };
    // A queued order (nobody starts the queue) whose file in hand has a long name.
    const Setup sendingALongName = [longName](QWidget *) {
        OrdiniLocal::OrdineLocal ordine = GuiFixture::sampleOrder();
        ordine.Attivo = true;
        ordine.ClienteFinale = QString(80, QLatin1Char('c'));
        KorvexGlobals::ordineUpload->append(ordine);
        emit KorvexGlobals::ordineUpload->currentProcessingFileChanged(QFileInfo(longName));
    };
    const QString missing = QStringLiteral("/nessuna/cartella/IMG_0042.jpg");

    QTest::newRow("print composer, missing files")
        << printOrder(missing) << QStringList{"Continua"} << nothing << "toolButtonRemoveInvalid";
    QTest::newRow("print composer, missing files, prints selected")
        << printOrder(missing) << QStringList{"Continua"} << selectAll << "toolButtonRemoveInvalid";
    QTest::newRow("print composer, long file name")
        << printOrder(longName) << QStringList{"Continua"} << selectAll << "toolButtonRemoveInvalid";
    QTest::newRow("file composer, missing files")
        << fileOrder(QStringLiteral("/nessuna/cartella/documento.pdf")) << QStringList{"Continua"} << nothing
        << "toolButtonRemoveInvalid";
    QTest::newRow("file composer, long file name, selected")
        << fileOrder(longName) << QStringList{"Continua"} << selectAll << "toolButtonRemoveInvalid";
    QTest::newRow("photo editor, missing file") << Factory([longName] {
        return new ArticoloStampaFotograficaFotoEditor(EngineFixture::printRow(longName), nullptr);
    }) << QStringList() << nothing << "widgetWarningFileNotFound";
    QTest::newRow("queue window, long file name") << Factory([] {
        GuiFixture::ensureUploadQueue();
        return new OrdineUploadDialog;
    }) << QStringList() << sendingALongName << "labelCurrentProcessingFile";
    QTest::newRow("queue window, trying again") << Factory([] {
        GuiFixture::ensureUploadQueue();
        return new OrdineUploadDialog;
    }) << QStringList() << Setup([sendingALongName](QWidget *window) {
        sendingALongName(window);
        emit KorvexGlobals::ordineUpload->retryTextChanged(longRetryText());
    }) << "labelRetry";
    QTest::newRow("order manager, long file name") << Factory([] {
        GuiFixture::ensureUploadQueue();
        return new GestioneOrdini;
    }) << QStringList() << Setup([sendingALongName](QWidget *window) {
        // Its queue page ("In coda").
        window->findChild<QStackedWidget *>(QStringLiteral("stackedWidget"))->setCurrentIndex(0);
        sendingALongName(window);
    }) << "labelCurrentProcessingFile";
}

// Every window in the states it takes after it was shown (missing files, a long file name, the
// selected prints' panel) keeps a minimum size whose frame fits a 1024x768 screen: the bars
// give way (a button's text goes to its tooltip, a long name is elided) and the window stays
// as the fitter made it.
void TestWindowFit::statesFitASmallScreen()
{
    QFETCH(Factory, make);
    QFETCH(QStringList, alerts);
    QFETCH(Setup, setup);
    QFETCH(QString, shown);
    ModalAnswerer answerer;
    for (const QString &answer : alerts)
        answerer.answer(answer);
    std::unique_ptr<QWidget> window(make());
    answerer.ignore(window.get());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTRY_COMPARE(answerer.count(), alerts.size());
    setup(window.get());
    QWidget *part = window->findChild<QWidget *>(shown);
    QVERIFY(part);
    QTRY_VERIFY(part->isVisible());
    window->layout()->activate();

    // A 1024x768 screen, the window framed with a title bar and borders.
    const QSize room = QSize(1024, 768).shrunkBy(ScreenFit::assumedFrame);
    const QSize minimum = window->minimumSize().expandedTo(window->minimumSizeHint());
    QVERIFY2(minimum.width() <= room.width() && minimum.height() <= room.height(),
             qPrintable(QStringLiteral("minimum %1x%2").arg(minimum.width()).arg(minimum.height())));
    // On its own screen it keeps the size the fitter gave it wherever its minimum allows.
    ScreenFitter::Decision decided;
    QVERIFY(ScreenFitter::decision(window.get(), &decided));
    const QSize screenRoom = decided.available.size().shrunkBy(decided.frame);
    if (minimum.width() <= screenRoom.width())
        QVERIFY2(window->width() <= screenRoom.width(), qPrintable(QString::number(window->width())));
    if (minimum.height() <= screenRoom.height())
        QVERIFY2(window->height() <= screenRoom.height(), qPrintable(QString::number(window->height())));

    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1String(", "), QLatin1String("-"))
                            .replace(QLatin1Char(' '), QLatin1Char('-'));
    saveScreenShot(window.get(), QStringLiteral("state-") + tag);

    // A button that gave way: at the window's minimum it shows its icon alone, its text stays
    // its name for a screen reader; with room it shows its whole text again.
    if (auto *button = qobject_cast<YieldingToolButton *>(part)) {
        window->resize(window->minimumSize());
        QTRY_VERIFY(button->isTextHidden());
        QVERIFY(button->isTextShortened());
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(button);
        QVERIFY(accessible);
        QCOMPARE(accessible->text(QAccessible::Name), button->text());
        window->resize(1600, window->height());
        QTRY_VERIFY(!button->isTextShortened());
    }
    if (auto *label = qobject_cast<ElidedLabel *>(part)) {
        QCOMPARE(label->text(), shown == QLatin1String("labelRetry") ? longRetryText()
                                                                      : QFileInfo(longFileName()).fileName());
        QVERIFY(label->isElided());
        // The retry line shortens the file's name, and shows the attempt and the cause whole.
        if (shown == QLatin1String("labelRetry")) {
            const QString seen = label->shownText();
            QVERIFY2(seen.startsWith(QStringLiteral("Nuovo tentativo 2 di 5: Invio di xxx")), qPrintable(seen));
            QVERIFY2(seen.endsWith(QStringLiteral("famiglia.jpg") + retryCause()), qPrintable(seen));
            QVERIFY2(seen.contains(QStringLiteral("…")), qPrintable(seen));
        }
    }
    QCOMPARE(answerer.unexpected(), 0);
}

void TestWindowFit::boxOfManyFilesFitsTheScreen_data()
{
    // The area windows may use (a panel of 40 at the bottom); none: the offscreen screen's,
    // where the box fits itself as it shows.
    QTest::addColumn<QRect>("available");
    QTest::addColumn<int>("files");
    QTest::newRow("1024x768, 10 files") << QRect(0, 0, 1024, 728) << 10;
    QTest::newRow("1366x768, 10 files") << QRect(0, 0, 1366, 728) << 10;
    QTest::newRow("this screen, 10 files") << QRect() << 10;
    QTest::newRow("1024x768, 40 files") << QRect(0, 0, 1024, 728) << 40;
    QTest::newRow("1366x768, 1 file") << QRect(0, 0, 1366, 728) << 1;
}

// A box that lists many files, each told at length, lies within the screen with its buttons,
// says once what every file's text repeats, and lets each file be read whole by scrolling its
// list, by the keyboard and by a screen reader.
void TestWindowFit::boxOfManyFilesFitsTheScreen()
{
    QFETCH(QRect, available);
    QFETCH(int, files);
    const QString common = QStringLiteral("Non si sa se il laboratorio l'ha già ricevuto: il registro degli ordini "
                                          "inviati è stato ricostruito il 11/12/2026 alle 09:00 da uno danneggiato e "
                                          "vi possono mancare ordini già inviati.");
    FileListBox box(QMessageBox::Warning, QStringLiteral("Ordini trattenuti"),
                    QStringLiteral("Alcuni ordini in coda non saranno inviati per ora"),
                    QStringLiteral("<p>Non si sa se il laboratorio li ha già ricevuti: inviarli potrebbe duplicarli. "
                                   "I loro file restano dove sono.</p>"));
    QStringList names;
    for (int i = 0; i < files; ++i) {
        const QString uuid = QStringLiteral("{00000000-0000-4000-8000-%1}").arg(i, 12, 10, QLatin1Char('0'));
        names << uuid + QStringLiteral(" - Copia.kv2");
        box.addFile(names.last(),
                    QStringLiteral("ordine del 10/12/2026 - 09:%1:30, cliente finale: Studio %2, 4 righe (mare.jpg, "
                                   "monti.jpg, lago.jpg e altre 1). ")
                            .arg(i % 60, 2, 10, QLatin1Char('0'))
                            .arg(i)
                        + common
                        + QStringLiteral(" Cercalo prima fra gli ordini del laboratorio dal 10/12/2026 in poi, nella "
                                         "pagina \"Inviati\" di \"I tuoi ordini\": se c'è già, questo file è la copia di "
                                         "un ordine inviato e puoi eliminarlo; solo se non c'è, rinomina il file in "
                                         "%1.kv2 per inviarlo.")
                              .arg(uuid),
                    QStringLiteral("/home/cliente/.Korvex2/orders_queue/") + names.last());
    }
    if (available.isValid())
        box.fitInto(available);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    if (!available.isValid())
        available = box.screen()->availableGeometry();
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
    saveShot(&box, QStringLiteral("filelistbox-") + tag);

    // Within the area with a window's frame around it, its buttons inside it.
    const QRect frame = box.geometry().marginsAdded(ScreenFit::assumedFrame);
    QVERIFY2(available.contains(frame), qPrintable(QStringLiteral("frame at %1,%2 %3x%4")
                                                       .arg(frame.x())
                                                       .arg(frame.y())
                                                       .arg(frame.width())
                                                       .arg(frame.height())));
    QPushButton *ok = box.okButton();
    QVERIFY(ok->isVisible());
    QVERIFY(box.rect().contains(QRect(ok->mapTo(&box, QPoint()), ok->size())));
    // The keyboard starts on the default button, and goes from the list to it and back.
    QVERIFY(ok->isDefault());
    QCOMPARE(box.focusWidget(), ok);
    QListWidget *list = box.fileList();
    QVERIFY(list->isVisible());
    QVERIFY(list->focusPolicy() & Qt::TabFocus);
    QVERIFY(box.rect().contains(QRect(list->mapTo(&box, QPoint()), list->size())));

    // What every file's text repeats is said once, above the list.
    QCOMPARE(box.text().count(common.toHtmlEscaped()), files > 1 ? 1 : 0);
    // An entry a file, each read whole once scrolled to.
    QCOMPARE(list->count(), files);
    QAccessibleInterface *view = QAccessible::queryAccessibleInterface(list);
    QVERIFY(view);
    QCOMPARE(view->role(), QAccessible::List);
    QCOMPARE(view->childCount(), files);
    for (int i = 0; i < files; ++i) {
        QListWidgetItem *item = list->item(i);
        list->scrollToItem(item);
        const QRect shown = list->visualItemRect(item);
        QVERIFY2(list->viewport()->rect().contains(shown), qPrintable(QString::number(i)));
        const QModelIndex index = list->model()->index(i, 0);
        QVERIFY(shown.height() >= list->itemDelegate()->sizeHint(QStyleOptionViewItem(), index).height());
        const QString read = view->child(i)->text(QAccessible::Name);
        QVERIFY2(read.startsWith(names.at(i) + QStringLiteral(": ordine del 10/12/2026")), qPrintable(read));
        QVERIFY2(read.contains(QStringLiteral("rinomina il file in %1.kv2").arg(names.at(i).left(38))), qPrintable(read));
        QCOMPARE(read.contains(common), files == 1);
    }
    // A list taller than the box scrolls; the box is no taller than the area allows.
    if (files >= 10)
        QVERIFY(list->verticalScrollBar()->maximum() > 0 || frame.height() < available.height());
    if (available.height() > 700 && files == 1)
        QVERIFY(list->verticalScrollBar()->maximum() == 0);
}

void TestWindowFit::boxOfLongTextFitsTheScreen_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<int>("lines"); // of the text
    QTest::addColumn<int>("files");
    QTest::addColumn<bool>("scrolls"); // the text
    QTest::newRow("1024x768, short text") << QRect(0, 0, 1024, 728) << 3 << 0 << false;
    QTest::newRow("1024x768, long text") << QRect(0, 0, 1024, 728) << 60 << 0 << true;
    QTest::newRow("1366x768, long text") << QRect(0, 0, 1366, 728) << 60 << 0 << true;
    // The list gives up its room first, down to its least.
    QTest::newRow("1024x768, some text and 40 files") << QRect(0, 0, 1024, 728) << 6 << 40 << false;
    QTest::newRow("1024x768, long text and 40 files") << QRect(0, 0, 1024, 728) << 60 << 40 << true;
}

// A text longer than the screen (a server's fault, an error page) scrolls within the box, which
// lies within the screen with its buttons; the keyboard reaches the text and scrolls it. A text
// that fits takes no stop of the keyboard.
void TestWindowFit::boxOfLongTextFitsTheScreen()
{
    QFETCH(QRect, available);
    QFETCH(int, lines);
    QFETCH(int, files);
    QFETCH(bool, scrolls);
    QStringList text;
    for (int i = 1; i <= lines; ++i)
        text << QStringLiteral("Riga %1 della risposta del server: servizio non disponibile, riprovare più tardi").arg(i);
    FileListBox box(QMessageBox::Critical, QStringLiteral("Errore invio ordine"),
                    QStringLiteral("Si è verificato un errore in fase di invio degli ordini"),
                    text.join(QStringLiteral("<br>")));
    for (int i = 0; i < files; ++i)
        box.addFile(QStringLiteral("foto %1.jpg").arg(i), QStringLiteral("Il file non si trova più."));
    box.fitInto(available);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    saveShot(&box, QStringLiteral("filelistbox-testo-")
                       + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1String(", "), QLatin1String("-"))
                             .replace(QLatin1Char(' '), QLatin1Char('-')));

    const QRect frame = box.geometry().marginsAdded(ScreenFit::assumedFrame);
    QVERIFY2(available.contains(frame), qPrintable(QStringLiteral("%1x%2").arg(frame.width()).arg(frame.height())));
    const auto inside = [&box](QWidget *part) {
        return part->isVisible() && box.rect().contains(QRect(part->mapTo(&box, QPoint()), part->size()));
    };
    QVERIFY(inside(box.okButton()));
    auto *area = box.findChild<QScrollArea *>(QStringLiteral("scrollAreaText"));
    QVERIFY(area);
    QVERIFY(inside(area));
    QCOMPARE(area->verticalScrollBar()->maximum() > 0, scrolls);
    QCOMPARE(bool(area->focusPolicy() & Qt::TabFocus), scrolls);
    if (files > 0) {
        QVERIFY(inside(box.fileList()));
        QVERIFY(box.fileList()->height() >= 96);
    }
    if (!scrolls)
        return;
    // Its least, three or four lines, stays in sight.
    QVERIFY(area->viewport()->height() >= 3 * area->fontMetrics().lineSpacing());
    area->setFocus();
    QTest::keyClick(area, Qt::Key_PageDown);
    QVERIFY(area->verticalScrollBar()->value() > 0);
}

void TestWindowFit::elidedLineKeepsTheRest_data()
{
    QTest::addColumn<bool>("wrap");
    QTest::addColumn<QString>("part");  // shortened first
    QTest::addColumn<QString>("room");  // the label's width: "all", "rest" (the rest and a little), "less"
    QTest::addColumn<bool>("restWhole"); // the text around the part is shown whole

    const QString name = QStringLiteral("vacanze estive al mare con tutta la famiglia (copia definitiva).jpg");
    QTest::newRow("one line, room for all") << false << name << "all" << true;
    QTest::newRow("one line, the name shortened") << false << name << "rest" << true;
    QTest::newRow("one line, too narrow for the rest") << false << name << "less" << false;
    QTest::newRow("one line, no part named") << false << QString() << "rest" << false;
    QTest::newRow("one line, a part the text does not hold") << false << QStringLiteral("altro.jpg") << "rest" << false;
    QTest::newRow("wrapped, room for all") << true << name << "all" << true;
    QTest::newRow("wrapped, the name shortened") << true << name << "less" << true;
    QTest::newRow("wrapped, no part named") << true << QString() << "less" << true;
}

// A line of a file's name among other words: where room is short, the name gives way and the
// words around it stay whole; on one line, where even they do not fit, the line is elided in
// its middle; wrapped, they go on more lines. Whatever it shows fits its width, and its text
// stays whole.
void TestWindowFit::elidedLineKeepsTheRest()
{
    QFETCH(bool, wrap);
    QFETCH(QString, part);
    QFETCH(QString, room);
    QFETCH(bool, restWhole);
    const QString name = QStringLiteral("vacanze estive al mare con tutta la famiglia (copia definitiva).jpg")
        + (wrap ? QString(100, QLatin1Char('x')) : QString());
    const QString before = QStringLiteral("Nuovo tentativo 2 di 5: Invio di ");
    const QString after = retryCause();
    const QString text = before + name + after;

    ElidedLabel label;
    label.setWordWrap(wrap);
    label.setShortenedFirst(part);
    label.setText(text);
    const QFontMetrics metrics = label.fontMetrics();
    const int rest = metrics.horizontalAdvance(before + after);
    const int width = room == QLatin1String("all") ? metrics.horizontalAdvance(text) + 10
        : room == QLatin1String("rest")            ? rest + metrics.horizontalAdvance(QStringLiteral("vacanze…jpg"))
                                                   : rest / 2;
    const int margins = label.contentsMargins().left() + label.contentsMargins().right();
    label.resize(width + margins, wrap ? label.heightForWidth(width + margins) : 30);

    const QString shown = label.shownText();
    QCOMPARE(label.text(), text);
    const bool whole = room == QLatin1String("all") || (wrap && part.isEmpty());
    QCOMPARE(label.isElided(), !whole);
    if (wrap && room != QLatin1String("all")) // on the lines it needs
        QVERIFY(label.heightForWidth(width + margins) >= 3 * metrics.lineSpacing());
    else if (!wrap)
        QVERIFY2(metrics.horizontalAdvance(shown) <= width, qPrintable(shown));
    if (whole) {
        QCOMPARE(shown, text);
        return;
    }
    QVERIFY2(shown.contains(QStringLiteral("…")), qPrintable(shown));
    QCOMPARE(shown.startsWith(before) && shown.endsWith(after), restWhole);
    if (restWhole)
        QVERIFY2(shown.size() > before.size() + after.size() + 1, qPrintable(shown)); // some of the name stays
}

QTEST_MAIN(TestWindowFit)
#include "tst_windowfit.moc"
