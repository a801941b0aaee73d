// Every window's form builds, connects all its by-name slots and shows what the window
// puts in it; the small windows' behaviour.

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>

#include "aboutdialog.h"
#include "articoloinviofilecomposer.h"
#include "articolostampafotograficacomposer.h"
#include "articolostampafotograficafotoeditor.h"
#include "gestioneordini.h"
#include "guifixture.h"
#include "keyboard.h"
#include "korvexglobals.h"
#include "logindialog.h"
#include "mainwindow.h"
#include "startup.h"
#include "articolowidget.h"
#include "messagecatcher.h"
#include "modalanswerer.h"
#include "resetpassworddialog.h"
#include "signupdialog.h"
#include "impostazioni.h"
#include "updatesdownloader.h"
#include "updateswaitingdialog.h"
#include "utente.h"
#include "waitingdialog.h"
#include <QListWidget>
#include "korvexglobals.h"
#include "ordinelocaldetails.h"
#include "ordinelocaldetailswidget.h"
#include "ordineupload.h"
#include "ordineuploaddialog.h"
#include "ordineuploaditemwidget.h"
#include "righeordinefilelocaldetails.h"
#include "righeordinestampalocaldetails.h"
#include "shots.h"

// Factory rows let one test body check many windows. Each row builds its window only inside the
// test, after the fixture exists.
class TestForms : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void connectsEverySlotByName_data();
    void connectsEverySlotByName();
    void usableByKeyboardAndNamed_data();
    void usableByKeyboardAndNamed();
    void buttonsNamedAndFocusMarked_data();
    void buttonsNamedAndFocusMarked();
    void pageListFocusMarked();
    void articoloWidgetStartsEmpty();
    void articoloWidgetShowsWhatItIsGiven();
    void aboutDialogShowsRunningVersion();
    void aboutDialogOpensToolkitBox();

private:
    // Built once in initTestCase and shared by every test function.
    std::unique_ptr<GuiFixture> fixture;
};

void TestForms::initTestCase()
{
    Q_INIT_RESOURCE(application);
    fixture = std::make_unique<GuiFixture>();
    // Points the stored settings at a server address on the local machine.
    fixture->storeSettings(QStringLiteral("http://127.0.0.1:9/"));
}

using Factory = std::function<QWidget *()>;
// Lets std::function<QWidget *()> be a Qt Test data column.
Q_DECLARE_METATYPE(Factory)

namespace {

// Makes sure the upload queue exists before the queue window is built. Each test body shuts it
// down after its row.
QWidget *queueWindow()
{
    GuiFixture::ensureUploadQueue();
    return new OrdineUploadDialog;
}

// Rows shared by two tables. summaries adds OrdineLocalDetails only to the slot-connection table.
void addOrderWindows(bool summaries)
{
    QTest::newRow("OrdineUploadDialog") << Factory(queueWindow);
    // The summary's editors are named by their group boxes, not by labels.
    if (summaries) {
        QTest::newRow("OrdineLocalDetails") << Factory([] {
            OrdiniLocal::OrdineLocal o = GuiFixture::sampleOrder();
            return new OrdineLocalDetails(o);
        });
    }
    QTest::newRow("RigheOrdineFileLocalDetails") << Factory([] {
        OrdiniLocal::OrdineRigaFileLocal riga;
        riga.FilePath = QStringLiteral("/dati/doc.pdf");
        return new RigheOrdineFileLocalDetails(riga);
    });
    QTest::newRow("RigheOrdineStampaLocalDetails") << Factory([] {
        OrdiniLocal::OrdineRigaStampaLocal riga = GuiFixture::sampleOrder().righeStampa.first();
        return new RigheOrdineStampaLocalDetails(riga);
    });
}

// Shows the window a row makes as the customer meets it, active; the main window asks for a
// login first, and the customer goes on without one. Empty when the window never got there.
std::unique_ptr<QWidget> showActive(const Factory &make, ModalAnswerer &answerer)
{
    // The answerer is armed before the window is made, so the login dialog the main window opens
    // is caught and rejected.
    answerer.watchDialogs(QStringLiteral("LoginDialog"));
    answerer.answerWith([](QWidget *dialog) { static_cast<QDialog *>(dialog)->reject(); });
    std::unique_ptr<QWidget> window(make());
    window->show();
    // An empty result means the window never reached the screen or focus; each caller's QVERIFY
    // then fails.
    if (!QTest::qWaitForWindowExposed(window.get()))
        return {};
    // Only the main window waits for exactly one login dialog to be answered and for the window to
    // stay visible after it.
    if (qobject_cast<MainWindow *>(window.get()) &&
        !QTest::qWaitFor([&] { return answerer.count() == 1 && window->isVisible(); }))
        return {};
    // The window must be active for focus and Tab presses to reach its widgets.
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window.get()))
        return {};
    return window;
}

} // namespace

void TestForms::connectsEverySlotByName_data()
{
    QTest::addColumn<Factory>("make");
    QTest::newRow("ArticoloWidget") << Factory([] { return new ArticoloWidget; });
    QTest::newRow("AboutDialog") << Factory([] { return new AboutDialog; });
    QTest::newRow("ResetPasswordDialog") << Factory([] { return new ResetPasswordDialog; });
    QTest::newRow("SignupDialog") << Factory([] { return new SignupDialog; });
    QTest::newRow("LoginDialog") << Factory([] { return new LoginDialog; });
    QTest::newRow("MainWindow") << Factory([] { return new MainWindow; });
    // Settings and updates.
    QTest::newRow("Impostazioni") << Factory([] { return new Impostazioni; });
    QTest::newRow("UpdatesDownloader") << Factory([] { return new UpdatesDownloader(QStringLiteral("http://127.0.0.1:9/a.zip")); });
    QTest::newRow("UpdatesWaitingDialog") << Factory([] { return new UpdatesWaitingDialog; });
    QTest::newRow("WaitingDialog") << Factory([] { return new WaitingDialog; });
    addOrderWindows(true);
    QTest::newRow("OrdineUploadItemWidget") << Factory([] {
        OrdiniLocal::OrdineLocal o = GuiFixture::sampleOrder();
        return new OrdineUploadItemWidget(o);
    });
    QTest::newRow("OrdineLocalDetailsWidget") << Factory([] {
        OrdiniLocal::OrdineLocal o = GuiFixture::sampleOrder();
        return new OrdineLocalDetailsWidget(o);
    });
}

void TestForms::connectsEverySlotByName()
{
    QFETCH(Factory, make);
    // The catcher is built before the window, so any connectSlotsByName warning printed while the
    // form is set up is captured.
    MessageCatcher catcher;
    std::unique_ptr<QWidget> window(make());
    QVERIFY(window);
    QCOMPARE(catcher.matching(QStringLiteral("connectSlotsByName")), QStringList());
    // The window is destroyed before the upload queue is shut down, and the next row starts from
    // neither.
    window.reset();
    Startup::shutdownUploadQueue();
}

void TestForms::usableByKeyboardAndNamed_data()
{
    QTest::addColumn<Factory>("make");
    QTest::newRow("AboutDialog") << Factory([] { return new AboutDialog; });
    QTest::newRow("ResetPasswordDialog") << Factory([] { return new ResetPasswordDialog; });
    QTest::newRow("SignupDialog") << Factory([] { return new SignupDialog; });
    QTest::newRow("LoginDialog") << Factory([] { return new LoginDialog; });
    QTest::newRow("MainWindow") << Factory([] { return new MainWindow; });
    // Settings and updates. The settings window is modal by its form; here it is looked at
    // as a plain window, its general page and, with a customer, its account page.
    QTest::newRow("Impostazioni") << Factory([] {
        // Modality is dropped so the dialog is checked as a plain window.
        auto *dialog = new Impostazioni;
        dialog->setModal(false);
        return dialog;
    });
    QTest::newRow("Impostazioni account") << Factory([] {
        // The customer exists only while the dialog is constructed and is deleted before the
        // window is shown. Row 1 of the page list is then made current.
        KorvexGlobals::utente = new Utente;
        KorvexGlobals::utente->username = "demo";
        auto *dialog = new Impostazioni;
        delete KorvexGlobals::utente;
        KorvexGlobals::utente = nullptr;
        dialog->setModal(false);
        dialog->findChild<QListWidget *>(QStringLiteral("listWidget"))->setCurrentRow(1);
        return dialog;
    });
    QTest::newRow("UpdatesWaitingDialog") << Factory([] { return new UpdatesWaitingDialog; });
    addOrderWindows(false);
}

// Every field, button and list that the customer can reach is named for a screen reader (by
// its own text, its label or an accessible name), every line edit has its label as buddy, and
// Tab goes round all of them.
void TestForms::usableByKeyboardAndNamed()
{
    QFETCH(Factory, make);
    ModalAnswerer answerer;
    std::unique_ptr<QWidget> window = showActive(make, answerer);
    QVERIFY(window);

    QList<QWidget *> reachable;
    // Reachable means a line edit, button or item view that is visible, enabled and takes focus by
    // Tab.
    for (QWidget *w : window->findChildren<QWidget *>()) {
        const bool input = qobject_cast<QLineEdit *>(w) || qobject_cast<QAbstractButton *>(w) ||
                           qobject_cast<QAbstractItemView *>(w);
        if (input && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
            reachable.append(w);
    }
    QVERIFY(!reachable.isEmpty());

    const QList<QLabel *> labels = window->findChildren<QLabel *>();
    for (QWidget *w : window->findChildren<QWidget *>()) {
        const bool shown = w->isVisible();
        if (qobject_cast<QLineEdit *>(w) && shown) {
            const bool buddied = std::any_of(labels.begin(), labels.end(), [w](QLabel *l) { return l->buddy() == w; });
            QVERIFY2(buddied, qPrintable(w->objectName() + " has no label as buddy"));
        }
        // Progress bars need an accessible name too, although Tab never reaches them.
        if ((reachable.contains(w) || qobject_cast<QProgressBar *>(w)) && shown) {
            QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
            QVERIFY(a);
            QVERIFY2(!a->text(QAccessible::Name).trimmed().isEmpty(), qPrintable(w->objectName() + " has no name"));
        }
    }

    reachable.first()->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), reachable.first());
    QSet<QWidget *> visited;
    // 2n + 2 presses go twice round a chain of n reachable widgets even when a few other focusable
    // widgets sit in it. With n = 5 that is 12 presses. The focus is recorded before each press.
    for (int i = 0; i < 2 * reachable.size() + 2; ++i) {
        visited.insert(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    for (QWidget *w : qAsConst(reachable))
        QVERIFY2(visited.contains(w), qPrintable(w->objectName() + " is not reached by Tab"));
    QCOMPARE(answerer.unexpected(), 0);
    window.reset();
    Startup::shutdownUploadQueue();
}

void TestForms::buttonsNamedAndFocusMarked_data()
{
    QTest::addColumn<Factory>("make");
    QTest::newRow("MainWindow") << Factory([] { return new MainWindow; });
    QTest::newRow("ArticoloStampaFotograficaComposer") << Factory([] {
        OrdiniLocal::OrdineLocal ordine;
        return new ArticoloStampaFotograficaComposer(ordine, nullptr);
    });
    QTest::newRow("ArticoloInvioFileComposer") << Factory([] {
        OrdiniLocal::OrdineLocal ordine;
        return new ArticoloInvioFileComposer(ordine, nullptr);
    });
    QTest::newRow("OrdineUploadDialog") << Factory(queueWindow);
    QTest::newRow("GestioneOrdini") << Factory([] {
        GuiFixture::ensureUploadQueue();
        auto *manager = new GestioneOrdini;
        manager->setModal(false);
        return manager;
    });
    QTest::newRow("ResetPasswordDialog") << Factory([] { return new ResetPasswordDialog; });
    QTest::newRow("ArticoloStampaFotograficaFotoEditor") << Factory([] {
        OrdiniLocal::OrdineRigaStampaLocal riga = GuiFixture::sampleOrder().righeStampa.first();
        auto *editor = new ArticoloStampaFotograficaFotoEditor(riga, nullptr);
        editor->setModal(false);
        return editor;
    });
}

// A screen reader names every button, by its text or, where it shows only its icon, by its
// tooltip; and a customer moving with Tab sees where he is: every button that Tab reaches is
// drawn otherwise while it holds the focus.
void TestForms::buttonsNamedAndFocusMarked()
{
    QFETCH(Factory, make);
    ModalAnswerer answerer;
    std::unique_ptr<QWidget> window = showActive(make, answerer);
    QVERIFY(window);

    QList<QAbstractButton *> buttons;
    for (QAbstractButton *b : window->findChildren<QAbstractButton *>()) {
        // Zero-sized buttons are left out: they can hold the focus but show nothing.
        if (b->isVisible() && b->isEnabled() && (b->focusPolicy() & Qt::TabFocus) && !b->size().isEmpty())
            buttons.append(b);
    }
    QVERIFY(!buttons.isEmpty());
    // The naming check covers every visible button, including those Tab skips. A name needs a word
    // character, so one made only of symbols fails.
    for (QAbstractButton *b : window->findChildren<QAbstractButton *>()) {
        if (!b->isVisible())
            continue;
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(b);
        QVERIFY(a);
        const QString name = a->text(QAccessible::Name);
        QVERIFY2(name.contains(QRegularExpression(QStringLiteral("\\w"))),
                 qPrintable(b->objectName() + " is named '" + name + "'"));
    }

    // Each button as it looks without the focus, then as Tab leaves it.
    if (QWidget *focused = QApplication::focusWidget())
        focused->clearFocus();
    QList<QImage> plain;
    for (QAbstractButton *b : qAsConst(buttons))
        plain.append(b->grab().toImage());
    QSet<QAbstractButton *> marked;
    // Stops once every button has been seen focused, or after three presses per child widget.
    for (int i = 0; i < 3 * window->findChildren<QWidget *>().size() && marked.size() < buttons.size(); ++i) {
        Keyboard::press(Qt::Key_Tab);
        const int at = buttons.indexOf(qobject_cast<QAbstractButton *>(QApplication::focusWidget()));
        if (at < 0 || marked.contains(buttons.at(at)))
            continue;
        QAbstractButton *b = buttons.at(at);
        // The button drawn with focus must differ from its unfocused image.
        QVERIFY2(b->grab().toImage() != plain.at(at), qPrintable(b->objectName() + " shows no focus"));
        // A screenshot is saved only for the first focused button, named after the data tag.
        if (marked.isEmpty())
            saveShot(window.get(), QStringLiteral("focus-") + QString::fromLatin1(QTest::currentDataTag()));
        marked.insert(b);
    }
    for (QAbstractButton *b : qAsConst(buttons))
        QVERIFY2(marked.contains(b), qPrintable(b->objectName() + " is not reached by Tab"));
    QCOMPARE(answerer.unexpected(), 0);
    window.reset();
    Startup::shutdownUploadQueue();
}

namespace {

// Whether a picture is framed by the focus blue, rgb(98, 146, 255): its outermost rows and
// columns all of that colour.
bool framedInFocusBlue(const QImage &image)
{
    const QRgb blue = qRgb(98, 146, 255);
    // Only the red, green and blue bits are compared; alpha is masked off.
    const auto isBlue = [&image, blue](int x, int y) { return (image.pixel(x, y) & 0xFFFFFF) == (blue & 0xFFFFFF); };
    // A picture under 3 pixels wide or high has no frame with an inside, so it counts as unframed.
    if (image.width() < 3 || image.height() < 3)
        return false;
    for (int x = 0; x < image.width(); ++x) {
        if (!isBlue(x, 0) || !isBlue(x, image.height() - 1))
            return false;
    }
    for (int y = 0; y < image.height(); ++y) {
        if (!isBlue(0, y) || !isBlue(image.width() - 1, y))
            return false;
    }
    return true;
}

} // namespace

// The order manager's page list shows where the keyboard is: while it has the focus, its
// frame is the blue of the other focusable controls and the current page is the selected one,
// also after the arrow keys; without the focus the frame is grey again.
void TestForms::pageListFocusMarked()
{
    // A customer logged in: all three pages can be chosen.
    KorvexGlobals::utente = new Utente;
    KorvexGlobals::utente->username = "demo";
    // The guard deletes the customer on every exit, including a failed check that returns early,
    // so later tests start logged out.
    const auto logout = qScopeGuard([] {
        delete KorvexGlobals::utente;
        KorvexGlobals::utente = nullptr;
    });
    ModalAnswerer answerer;
    std::unique_ptr<QWidget> window = showActive(
        [] {
            GuiFixture::ensureUploadQueue();
            auto *manager = new GestioneOrdini;
            manager->setModal(false);
            return manager;
        },
        answerer);
    QVERIFY(window);
    auto *pages = window->findChild<QListWidget *>(QStringLiteral("listWidget"));
    QVERIFY(pages);
    QCOMPARE(pages->currentRow(), 0);

    if (QWidget *focused = QApplication::focusWidget())
        focused->clearFocus();
    QTRY_VERIFY(!pages->hasFocus());
    const QImage plain = pages->grab().toImage();
    QVERIFY2(!framedInFocusBlue(plain), "a focus mark without the focus");
    // Without the focus the frame is the grey 200,200,200, sampled at the left edge halfway down.
    QCOMPARE(plain.pixelColor(0, plain.height() / 2), QColor(200, 200, 200));

    pages->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(pages->hasFocus());
    // Row 0 is checked first; Down then moves to row 1, which must be both current and the only
    // selected row.
    for (int row : {0, 1}) {
        saveShot(window.get(), QStringLiteral("focus-pagelist-%1").arg(row));
        QVERIFY2(framedInFocusBlue(pages->grab().toImage()), qPrintable(QStringLiteral("no focus mark on page %1").arg(row)));
        QCOMPARE(pages->selectedItems(), QList<QListWidgetItem *>{pages->item(row)});
        if (row == 0) {
            Keyboard::press(Qt::Key_Down);
            QTRY_COMPARE(pages->currentRow(), 1);
        }
    }
    QCOMPARE(answerer.unexpected(), 0);
    window.reset();
    Startup::shutdownUploadQueue();
}

void TestForms::articoloWidgetStartsEmpty()
{
    ArticoloWidget entry;
    // A new entry has id 0, empty texts and no picture, and its picture label is 90×90.
    QCOMPARE(entry.id(), 0);
    auto *titolo = entry.findChild<QLabel *>(QStringLiteral("labelArticoloTitolo"));
    auto *descrizione = entry.findChild<QLabel *>(QStringLiteral("labelArticoloDescrizione"));
    auto *immagine = entry.findChild<QLabel *>(QStringLiteral("labelArticoloImmagine"));
    QVERIFY(titolo && descrizione && immagine);
    QVERIFY(titolo->text().isEmpty());
    QVERIFY(descrizione->text().isEmpty());
    QVERIFY(immagine->pixmap(Qt::ReturnByValue).isNull());
    QCOMPARE(immagine->size(), QSize(90, 90));
}

void TestForms::articoloWidgetShowsWhatItIsGiven()
{
    ArticoloWidget entry;
    // 300×40 has a shape far from the 90×90 label, so a kept aspect ratio would show.
    QPixmap wide(300, 40);
    wide.fill(Qt::red);
    entry.setArticoloId(2);
    entry.setArticoloTitolo(QStringLiteral("Invio File"));
    entry.setArticoloDescrizione(QStringLiteral("Invia un file al laboratorio fotografico"));
    entry.setArticoloImmagine(wide);
    entry.show();
    QVERIFY(QTest::qWaitForWindowExposed(&entry));

    QCOMPARE(entry.id(), 2);
    auto *immagine = entry.findChild<QLabel *>(QStringLiteral("labelArticoloImmagine"));
    // The label keeps the pixmap at its own size and stretches it only when drawing.
    QCOMPARE(immagine->pixmap(Qt::ReturnByValue).size(), QSize(300, 40));
    // Stretched to the label, aspect ratio not kept.
    QCOMPARE(immagine->size(), QSize(90, 90));
    QVERIFY(immagine->hasScaledContents());
    QCOMPARE(entry.findChild<QLabel *>(QStringLiteral("labelArticoloTitolo"))->text(), QStringLiteral("Invio File"));
}

void TestForms::aboutDialogShowsRunningVersion()
{
    AboutDialog about;
    QCOMPARE(about.findChild<QLabel *>(QStringLiteral("labelVersion"))->text(), QStringLiteral("V 2.1.13"));
    QCOMPARE(about.findChild<QLabel *>(QStringLiteral("labelTitle"))->text(), QStringLiteral("Korvex"));
    QCOMPARE(about.windowTitle(), QStringLiteral("Informazioni su..."));
    // The resize is ignored; the box keeps 390×327.
    about.resize(800, 800);
    QCOMPARE(about.size(), QSize(390, 327));
    // The pictures of the box come from the resource collection.
    QVERIFY(!about.findChild<QLabel *>(QStringLiteral("labelIco"))->pixmap(Qt::ReturnByValue).isNull());
    QVERIFY(!QPixmap(QStringLiteral(":/Resource/AboutBg.jpg")).isNull());
}

void TestForms::aboutDialogOpensToolkitBox()
{
    AboutDialog about;
    about.show();
    ModalAnswerer answerer;
    // OK is queued before the click, so the modal message box the button opens is closed and
    // recorded.
    answerer.answer(QMessageBox::Ok);
    QTest::mouseClick(about.findChild<QPushButton *>(QStringLiteral("pushButtonAboutQt")), Qt::LeftButton);
    QVERIFY(answerer.waitForCount(1));
    QCOMPARE(answerer.last().className, QStringLiteral("QMessageBox"));
    QVERIFY(answerer.last().text.contains(QStringLiteral("Qt")));
    QCOMPARE(answerer.unexpected(), 0);
}

QTEST_MAIN(TestForms)
#include "tst_forms.moc"
