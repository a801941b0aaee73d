// The photo print editor: opening rows good and bad, paper and format choice, saving and
// closing, replacing a missing image, and the crop area under real mouse events.

#include <functional>

#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QPushButton>
#include <QGroupBox>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QDir>

#include "articolostampafotograficafotoeditor.h"
#include "catalogfixture.h"
#include "korvex2exception.h"
#include "korvexglobals.h"
#include "messagecatcher.h"
#include "modalanswerer.h"
#include "printeditfixture.h"
#include "imageutility.h"
#include "magickimage.h"
#include "testimages.h"

using Editor = ArticoloStampaFotograficaFotoEditor;
using Row = OrdiniLocal::OrdineRigaStampaLocal;

// Drives the photo print editor through its real widgets, each found by object name, so a renamed
// widget in the form breaks these tests. One fixture is built in initTestCase and shared by every
// test; cleanup restores its catalogue after each test function, so tests that delete rows from
// the catalogue or break it do not leak into later ones.
class tst_PhotoEditor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test calls this after every test function and after every data row, so each row starts
    // from the same catalogue.
    void cleanup();
    void formConnectsEverySlotAndTexts();
    void opening_data();
    void opening();
    void tooSmallNotice_data();
    void tooSmallNotice();
    void productFailingToLoadIsShown();
    void listsAreReadAtEachOpening();
    void failingListsLeaveTheConstructor();
    void paperChangeNarrowsFormatsAndSaves();
    void errorsQuestionNoEmitsNothing();
    void closeQuestion_data();
    void closeQuestion();
    void replacingTheImage_data();
    void replacingTheImage();
    void cropAreaGeometry();
    void cropDragClamping_data();
    void cropDragClamping();
    void cropDragInFitModeDoesNothing();
    void imageSmallerThanFormat();
    void noPictureNoDivision();
    void photoInAnotherColourSpaceShownInSrgb();
    void photoBeyondTheLibraryLimits_data();
    void photoBeyondTheLibraryLimits();
    void smallPhotoReadAtItsOwnSize_data();
    void smallPhotoReadAtItsOwnSize();

private:
    // An editor shown at its size, with its drag connected.
    std::unique_ptr<Editor> open(const Row &riga);
    // Clicks Save and returns the row carried by the editor's single dataChanged emission, or a
    // default Row when it was emitted any other number of times.
    static Row saved(Editor &editor, ModalAnswerer *answerer = nullptr);
    // qFatal ends the whole run when the name is missing, so a renamed widget stops the suite at
    // once instead of crashing later on a null pointer.
    template<typename T> static T *child(Editor &editor, const char *name)
    {
        T *widget = editor.findChild<T *>(QLatin1String(name));
        if (!widget)
            qFatal("no %s", name);
        return widget;
    }
    // Sends a press, two moves and a release straight to the preview label, as a left-button drag
    // with the mouse would.
    static void drag(Editor &editor, const QPoint &from, const QPoint &to);
    static QString cropLabel(Editor &editor) { return child<QLabel>(editor, "labelCropAreaSize")->text(); }

    // Created once in initTestCase; it owns the test files and the catalogue that every row reads.
    std::unique_ptr<PrintEditFixture> m_fixture;
    QString m_large;  // 3000 x 2000 quadrants
};

void tst_PhotoEditor::initTestCase()
{
    // Registers the resource collection named application before any editor is built.
    Q_INIT_RESOURCE(application);
    m_fixture = std::make_unique<PrintEditFixture>();
    // A failure here fails initTestCase, and Qt Test then runs none of the other tests.
    QVERIFY2(m_fixture->ok(), qPrintable(m_fixture->error()));
    // The 3000 x 2000 quadrants picture that most tests open; tests that need other sizes write
    // their own files.
    m_large = m_fixture->quadrants(QStringLiteral("grande.png"), QSize(3000, 2000));
}

void tst_PhotoEditor::cleanup()
{
    // Undoes the row deletions and the broken catalogue left by listsAreReadAtEachOpening and
    // failingListsLeaveTheConstructor.
    m_fixture->restoreCatalogue();
}

std::unique_ptr<Editor> tst_PhotoEditor::open(const Row &riga)
{
    // The constructor may throw Korvex2Exception when the catalogue lists cannot be read; callers
    // that expect that build the editor themselves.
    auto editor = std::make_unique<Editor>(riga);
    // A fixed size keeps the preview scale, and with it the drag coordinates such as (200, 200),
    // the same from run to run.
    editor->resize(800, 832);
    editor->show();
    // Only warns: a test whose window was not exposed still runs and fails on its own checks.
    if (!QTest::qWaitForWindowExposed(editor.get()))
        qWarning("editor not exposed");
    // The drag is connected by a 200 ms timer that the editor starts when it is made: one
    // started now, as long, fires after it.
    bool connected = false;
    // The timer is parented to the editor, so it is dropped if the editor goes away first.
    QTimer::singleShot(200, editor.get(), [&connected] { connected = true; });
    // qWaitFor keeps the event loop running until the flag turns true or 60 s pass.
    if (!QTest::qWaitFor([&connected] { return connected; }, 60000))
        qWarning("the editor's drag was not connected");
    return editor;
}

Row tst_PhotoEditor::saved(Editor &editor, ModalAnswerer *answerer)
{
    // The spy exists before the click, so an emission made while the click is being handled is
    // still counted.
    QSignalSpy spy(&editor, &Editor::dataChanged);
    child<QPushButton>(editor, "pushButtonSave")->click();
    if (answerer)
        answerer->waitForCount(answerer->count());
    // Returning an empty Row, rather than reading spy.first(), lets the caller's field comparisons
    // fail with a message instead of asserting on an empty spy.
    if (spy.count() != 1) {
        qWarning("dataChanged emitted %d times", spy.count());
        return Row();
    }
    // Argument 0 of dataChanged is the row; smallPhotoReadAtItsOwnSize reads argument 1, the
    // picture.
    return spy.first().at(0).value<Row>();
}

void tst_PhotoEditor::drag(Editor &editor, const QPoint &from, const QPoint &to)
{
    QLabel *foto = child<QLabel>(editor, "Foto");
    // sendEvent delivers each event synchronously, so the crop area has moved by the time this
    // function returns.
    QMouseEvent press(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(foto, &press);
    // Integer midpoint: from (200, 200) to (220, 210) gives a first move to (210, 205).
    const QPoint middle = (from + to) / 2;
    // Moves carry no button of their own but report the left button as held, as real drag moves
    // do.
    QMouseEvent move1(QEvent::MouseMove, middle, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(foto, &move1);
    QMouseEvent move2(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(foto, &move2);
    QMouseEvent release(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(foto, &release);
}

void tst_PhotoEditor::formConnectsEverySlotAndTexts()
{
    // A logged message containing connectSlotsByName means an automatically connected slot found
    // no matching widget or signal.
    MessageCatcher catcher;
    auto editor = open(PrintEditFixture::row(m_large, 1));
    QVERIFY2(catcher.matching(QStringLiteral("connectSlotsByName")).isEmpty(),
             qPrintable(catcher.matching(QStringLiteral("connectSlotsByName")).join('\n')));
    QCOMPARE(editor->windowTitle(), QStringLiteral("Adatta Foto"));
    QVERIFY(child<QGroupBox>(*editor, "groupBoxRegola")->isHidden());
    // The settings column keeps its width; only the preview grows.
    const int column = child<QWidget>(*editor, "widgetMenu")->width();
    const int preview = child<QLabel>(*editor, "Foto")->width();
    editor->resize(1100, 832);
    // Lets the layout apply the new size before the widths are read.
    QTest::qWait(20);
    QCOMPARE(child<QWidget>(*editor, "widgetMenu")->width(), column);
    QVERIFY(child<QLabel>(*editor, "Foto")->width() > preview);
    // The buddy makes the label's mnemonic move focus to the quantity spin box.
    QCOMPARE(child<QLabel>(*editor, "label_16")->buddy(), child<QWidget>(*editor, "qta"));
}

void tst_PhotoEditor::opening_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("idStampa");
    // Bits combine: "missing file, no product" expects 6, the product warning (2) and the file
    // warning (4) together.
    QTest::addColumn<int>("warnings");      // rows shown: 1 generic, 2 product, 4 file
    QTest::addColumn<QString>("carta");
    QTest::addColumn<QString>("formato");
    QTest::addColumn<bool>("settingsEnabled");

    QTest::newRow("good row") << "giusta.png" << 1 << 0 << "Lucida" << "10x15 orizzontale" << true;
    QTest::newRow("missing file") << "manca.jpg" << 4 << 4 << "Opaca" << "10x15 verticale" << false;
    // With no product found, both combo boxes show nothing chosen, and the settings stay enabled.
    QTest::newRow("product id 0") << "giusta.png" << 0 << 2 << "" << "" << true;
    QTest::newRow("product not in catalogue") << "giusta.png" << 99 << 2 << "" << "" << true;
    QTest::newRow("too small") << "piccola.png" << 1 << 1 << "Lucida" << "10x15 orizzontale" << true;
    QTest::newRow("missing file, no product") << "manca.jpg" << 0 << 6 << "" << "" << false;
    // rotta.jpg exists but holds only text, so it gets the file warning and the settings are
    // disabled as for a missing file.
    QTest::newRow("file there, no image in it") << "rotta.jpg" << 1 << 4 << "Lucida" << "10x15 orizzontale" << false;
}

void tst_PhotoEditor::opening()
{
    QFETCH(QString, file);
    QFETCH(int, idStampa);
    QFETCH(int, warnings);
    QFETCH(QString, carta);
    QFETCH(QString, formato);
    QFETCH(bool, settingsEnabled);
    // The files are written again for every row, so each row sees them whatever an earlier test
    // left behind.
    m_fixture->solid(QStringLiteral("giusta.png"), QSize(1800, 1200), Qt::darkCyan);
    m_fixture->solid(QStringLiteral("piccola.png"), QSize(900, 600), Qt::darkCyan);
    m_fixture->bytes(QStringLiteral("rotta.jpg"), "Non è una foto.\n");

    // Seven copies and crop mode; the checked Ritaglia button below confirms the mode is taken
    // from the row.
    Row riga = PrintEditFixture::row(m_fixture->path(file), idStampa, 2, QRectF(), 7);
    ModalAnswerer answerer;
    auto editor = open(riga);
    // Opening shows its problems in the warning widgets only, never in a message box.
    QCOMPARE(answerer.count(), 0);

    QCOMPARE(child<QSpinBox>(*editor, "qta")->value(), 7);
    QVERIFY(child<QRadioButton>(*editor, "radioButtonRitaglia")->isChecked());
    QVERIFY(!child<QRadioButton>(*editor, "radioButtonAdatta")->isChecked());
    QCOMPARE(child<QComboBox>(*editor, "carta")->currentText(), carta);
    QCOMPARE(child<QComboBox>(*editor, "formato")->currentText(), formato);
    QCOMPARE(child<QWidget>(*editor, "widgetWarning")->isVisible(), warnings != 0);
    QCOMPARE(child<QWidget>(*editor, "widgetWarningGeneric")->isVisible(), bool(warnings & 1));
    QCOMPARE(child<QWidget>(*editor, "widgetWarningStampaNotFound")->isVisible(), bool(warnings & 2));
    QCOMPARE(child<QWidget>(*editor, "widgetWarningFileNotFound")->isVisible(), bool(warnings & 4));
    QCOMPARE(child<QLabel>(*editor, "labelWarningFileNotFound_2")->isVisible(), bool(warnings & 4));
    QCOMPARE(child<QGroupBox>(*editor, "groupBoxImpostazioniStampa")->isEnabled(), settingsEnabled);
    QVERIFY(!child<QGroupBox>(*editor, "groupBoxRegola")->isVisible());
    // activeWarnings is nonzero exactly when some warning is shown.
    QCOMPARE(editor->activeWarnings() != 0, warnings != 0);
    // The file is said missing only when it is; one that is there is named.
    if (warnings & 4) {
        // rotta.jpg exists, so it gets the message naming the file with native separators;
        // manca.jpg does not, so it gets the moved-or-deleted message.
        const QString expected = QFileInfo::exists(riga.FilePath)
            ? QStringLiteral("Il file %1 non si può leggere come immagine. Seleziona una nuova immagine o rimuovi la "
                             "stampa.").arg(QDir::toNativeSeparators(riga.FilePath))
            : QStringLiteral("L'immagine non è presente sul computer in uso, probabilmente il file è stato spostato o "
                             "cancellato.");
        QCOMPARE(child<QLabel>(*editor, "labelWarningFileNotFound")->text(), expected);
    }
    if (warnings & 2)
        QCOMPARE(child<QLabel>(*editor, "labelWarningStampaNotFound")->text(),
                 QStringLiteral("Il formato e la carta scelti non sono più disponibili, si prega di "
                                "verificare le preferenze di stampa."));

    // Saving as it stands keeps the row's copies and product.
    if (warnings)
        answerer.answer(QMessageBox::Yes);
    // With warnings, save first asks the errors question, answered Yes above; without them no box
    // may appear.
    const Row out = saved(*editor, &answerer);
    QCOMPARE(out.Qta, 7);
    QCOMPARE(out.IdStampa, idStampa);
    QCOMPARE(out.FilePath, riga.FilePath);
}

// Product 4 is a 1200 x 1800 print and product 1 an 1800 x 1200 one.
void tst_PhotoEditor::tooSmallNotice_data()
{
    QTest::addColumn<QSize>("image");
    QTest::addColumn<int>("idStampa");
    QTest::addColumn<bool>("tooSmall");
    QTest::newRow("3000x2000 on 1200x1800") << QSize(3000, 2000) << 4 << false;
    QTest::newRow("1000x1500 on 1200x1800") << QSize(1000, 1500) << 4 << true;
    // Wide enough but 300 pixels short in height: one short side is enough for the notice.
    QTest::newRow("1500x1500 on 1200x1800") << QSize(1500, 1500) << 4 << true;
    QTest::newRow("2000x1300 on 1800x1200") << QSize(2000, 1300) << 1 << false;
    QTest::newRow("1000x1500 on 1800x1200") << QSize(1000, 1500) << 1 << true;
    // 1799 against 1800 in width only: the notice appears with a single pixel missing.
    QTest::newRow("one pixel short") << QSize(1799, 1200) << 1 << true;
}

void tst_PhotoEditor::tooSmallNotice()
{
    QFETCH(QSize, image);
    QFETCH(int, idStampa);
    QFETCH(bool, tooSmall);
    // Each row overwrites the same file name with its own size.
    const QString file = m_fixture->solid(QStringLiteral("misura.png"), image, Qt::gray);
    auto editor = open(PrintEditFixture::row(file, idStampa));
    QCOMPARE(child<QWidget>(*editor, "widgetWarningGeneric")->isVisible(), tooSmall);
    if (tooSmall)
        QVERIFY(child<QLabel>(*editor, "labelWarningGeneric")->text().startsWith(
            QStringLiteral("La stampa non è ottimale.")));
}

void tst_PhotoEditor::productFailingToLoadIsShown()
{
    // Product 7 names format 0, which the catalogue refuses to read: the editor still opens
    // with the row's copies and picture, and tells why the product is missing.
    ModalAnswerer answerer;
    // The box appears while the editor is being built, so the answer must be set before opening.
    answerer.answer(QMessageBox::Ok);
    auto editor = open(PrintEditFixture::row(m_large, 7, 1, QRectF(), 5));
    // Waits for the one box raised during opening, then checks its title and text.
    QVERIFY(answerer.waitForCount(1));
    QCOMPARE(answerer.last().title, QStringLiteral("Modifica impostazioni di stampa"));
    QVERIFY2(answerer.last().text.startsWith(QStringLiteral("E' necessario specificare un ID valido")),
             qPrintable(answerer.last().text));
    QCOMPARE(child<QSpinBox>(*editor, "qta")->value(), 5);
    QVERIFY(child<QWidget>(*editor, "widgetWarningStampaNotFound")->isVisible());
    // Only the product warning shows; the picture itself was found.
    QVERIFY(!child<QWidget>(*editor, "widgetWarningFileNotFound")->isVisible());
}

void tst_PhotoEditor::listsAreReadAtEachOpening()
{
    auto first = open(PrintEditFixture::row(m_large, 1));
    // The full catalogue offers two papers on this product's list.
    QCOMPARE(child<QComboBox>(*first, "carta")->count(), 2);
    first.reset();
    // A catalogue without a paper that the first opening offered.
    {
        QSqlQuery query(KorvexGlobals::db);
        // Removes every product on paper 2, so the next opening can offer only one paper.
        QVERIFY(query.exec(QStringLiteral("DELETE FROM stampe WHERE carta = 2")));
    }
    auto second = open(PrintEditFixture::row(m_large, 1));
    // One paper left shows the lists are read again when the editor is built, not kept from the
    // first opening.
    QCOMPARE(child<QComboBox>(*second, "carta")->count(), 1);
    second.reset();
    const QString catalogue = KorvexGlobals::SqlDbHost;
    // The catalogue is then broken and built again at the host name saved just before; the rebuild
    // has to succeed for the test to pass.
    m_fixture->breakCatalogue();
    QString error;
    QVERIFY2(catalogfixture::buildFixture(catalogue, &error), qPrintable(error));
}

void tst_PhotoEditor::failingListsLeaveTheConstructor()
{
    m_fixture->breakCatalogue();
    bool thrown = false;
    try {
        // Built directly rather than through open, since construction itself is expected to throw.
        Editor editor(PrintEditFixture::row(m_large, 1));
    } catch (const Korvex2Exception &e) {
        // Only a Korvex2Exception whose message starts this way counts; any other exception
        // escapes and fails the test.
        thrown = QString::fromStdString(e.message).startsWith(QStringLiteral("Impossibile caricare"));
    }
    QVERIFY(thrown);
}

void tst_PhotoEditor::paperChangeNarrowsFormatsAndSaves()
{
    // Product 5: "20x15" on "Lucida"; "Opaca" offers only the two 10x15 formats.
    auto editor = open(PrintEditFixture::row(m_large, 5, 1, QRectF(), 3));
    QComboBox *carta = child<QComboBox>(*editor, "carta");
    QComboBox *formato = child<QComboBox>(*editor, "formato");
    QCOMPARE(formato->currentText(), QStringLiteral("20x15"));
    // setCurrentIndex does not emit activated, which Qt emits only on user interaction, so the
    // signal is raised by hand below.
    carta->setCurrentIndex(carta->findText(QStringLiteral("Opaca")));
    // Invoking a signal through the meta-object emits it, here the QString overload, as a user's
    // choice of paper would.
    QMetaObject::invokeMethod(carta, "activated", Q_ARG(QString, carta->currentText()));
    // On Opaca the format list narrows to two entries and the first, 10x15 orizzontale, becomes
    // current.
    QCOMPARE(formato->count(), 2);
    QCOMPARE(formato->currentText(), QStringLiteral("10x15 orizzontale"));
    child<QSpinBox>(*editor, "qta")->setValue(12);

    const Row out = saved(*editor);
    // The paper and format chosen map to product 3, whose code, description and price replace
    // those of product 5 in the saved row.
    QCOMPARE(out.IdStampa, 3);
    QCOMPARE(out.Codice, QStringLiteral("ST1015O"));
    QCOMPARE(out.Descrizione, QStringLiteral("Stampa 10x15 su carta opaca"));
    QCOMPARE(out.Prezzo, 0.27);
    QCOMPARE(out.FormatoDesc, QStringLiteral("10x15 orizzontale"));
    QCOMPARE(out.CartaDesc, QStringLiteral("Opaca"));
    QCOMPARE(out.Qta, 12);
    // The fit mode the row opened with is kept across the product change.
    QCOMPARE(out.Transformation.Type, 1);
    // The editor hides from a timer after saving, so the check is retried for up to 60 s.
    QTRY_VERIFY_WITH_TIMEOUT(!editor->isVisible(), 60000);
}

void tst_PhotoEditor::errorsQuestionNoEmitsNothing()
{
    ModalAnswerer answerer;
    // manca.jpg does not exist, so saving first asks the errors question.
    auto editor = open(PrintEditFixture::row(m_fixture->path("manca.jpg"), 1));
    QSignalSpy spy(editor.get(), &Editor::dataChanged);
    answerer.answer(QMessageBox::No);
    child<QPushButton>(*editor, "pushButtonSave")->click();
    // The modal box ran and was answered inside the click, so the count is already 1 here.
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().text, QStringLiteral("Sono stati rilevati uno o più errori, continuare ugualmente?"));
    QCOMPARE(answerer.last().defaultButton, QStringLiteral("No"));
    QCOMPARE(spy.count(), 0);
    // Gives any queued close a chance to run before checking that the editor is still shown.
    QTest::qWait(20);
    QVERIFY(editor->isVisible());
}

void tst_PhotoEditor::closeQuestion_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("emitted");
    QTest::addColumn<bool>("open");
    // "Annulla", the window's close box and Escape all end the editor the same way.
    for (const char *how : {"Annulla", "close box", "Escape"}) {
        QTest::addRow("%s, yes saves and closes", how) << how << int(QMessageBox::Yes) << 1 << false;
        QTest::addRow("%s, no closes", how) << how << int(QMessageBox::No) << 0 << false;
        QTest::addRow("%s, abort stays", how) << how << int(QMessageBox::Abort) << 0 << true;
    }
}

void tst_PhotoEditor::closeQuestion()
{
    QFETCH(QString, how);
    QFETCH(int, answer);
    QFETCH(int, emitted);
    QFETCH(bool, open);
    ModalAnswerer answerer;
    // this-> is needed because the fetched bool open hides the member function of that name.
    auto editor = this->open(PrintEditFixture::row(m_large, 1));
    // A changed quantity makes the save that a Yes triggers carry 9 copies, checked below.
    child<QSpinBox>(*editor, "qta")->setValue(9);
    QSignalSpy spy(editor.get(), &Editor::dataChanged);
    // The answer is set before the close is started, because the question is modal and blocks
    // until answered.
    answerer.answer(QMessageBox::StandardButton(answer));
    if (how == QLatin1String("Annulla"))
        child<QPushButton>(*editor, "pushButtonClose")->click();
    else if (how == QLatin1String("close box"))
        editor->close();
    else
        QTest::keyClick(editor.get(), Qt::Key_Escape);
    // Exactly one box for each way of closing.
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().title, QStringLiteral("Salva Immagine"));
    QCOMPARE(answerer.last().text, QStringLiteral("Desideri salvare i cambiamenti apportati alla foto?"));
    QCOMPARE(answerer.last().defaultButton, QStringLiteral("Yes"));
    // The editor closes from a timer; one that stays open is looked at for a while.
    if (open)
        QTest::qWait(30);
    else
        QTRY_VERIFY_WITH_TIMEOUT(!editor->isVisible(), 60000);
    // Only Yes emits dataChanged; No closes without it and Abort keeps the editor open.
    QCOMPARE(spy.count(), emitted);
    QCOMPARE(editor->isVisible(), open);
    if (emitted)
        QCOMPARE(spy.first().at(0).value<Row>().Qta, 9);
    // A close after a save asks nothing.
    QCOMPARE(answerer.unexpected(), 0);
}

void tst_PhotoEditor::replacingTheImage_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<bool>("replaced");
    QTest::addColumn<bool>("cropKept");
    // An image of 2400 x 1600 holds the row's crop at (300, 200) of 1800 x 1200, so the crop is
    // kept.
    QTest::newRow("an image") << "nuova.png" << true << true;
    QTest::newRow("not an image") << "testo.jpg" << false << true;
    // 900 x 600 cannot hold that crop, so a new one is chosen.
    QTest::newRow("a smaller image") << "minore.png" << true << false;
}

void tst_PhotoEditor::replacingTheImage()
{
    QFETCH(QString, chosen);
    QFETCH(bool, replaced);
    QFETCH(bool, cropKept);
    m_fixture->quadrants(QStringLiteral("nuova.png"), QSize(2400, 1600));
    m_fixture->bytes(QStringLiteral("testo.jpg"), "Solo testo.\n");
    m_fixture->quadrants(QStringLiteral("minore.png"), QSize(900, 600));
    const QRectF crop(300, 200, 1800, 1200);
    // sparita.jpg is never written, so the editor opens with the file warning and the link to
    // choose another image.
    const Row riga = PrintEditFixture::row(m_fixture->path("sparita.jpg"), 1, 2, crop, 2);
    const QString path = m_fixture->path(chosen);

    ModalAnswerer answerer;
    auto editor = open(riga);
    // Called for each box the editor shows; only a file dialog is filled in, anything else is left
    // to the answers set with answer.
    answerer.answerWith([path](QWidget *box) {
        auto *dialog = qobject_cast<QFileDialog *>(box);
        if (!dialog)
            return;
        // As a user would: the name typed into the dialog's own field, then Open.
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (name)
            name->setText(path);
        // Queued, so accept runs from the dialog's own event loop once this handler has returned.
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    // A file that is not an image adds a second box, answered Ok, and the old path stays.
    if (!replaced)
        answerer.answer(QMessageBox::Ok);
    // Emits the link signal as a click on the label's link would, which opens the file dialog.
    QMetaObject::invokeMethod(child<QLabel>(*editor, "labelWarningFileNotFound_2"), "linkActivated",
                              Q_ARG(QString, QStringLiteral("#")));
    QVERIFY(answerer.waitForCount(replaced ? 1 : 2));
    // The first box is always the file dialog, whatever comes after it.
    QCOMPARE(answerer.boxes().first().className, QStringLiteral("QFileDialog"));
    QCOMPARE(child<QWidget>(*editor, "widgetWarningFileNotFound")->isVisible(), !replaced);

    if (editor->activeWarnings() != 0)
        answerer.answer(QMessageBox::Yes); // the errors question
    const Row out = saved(*editor, &answerer);
    QCOMPARE(out.FilePath, replaced ? path : riga.FilePath);
    // The saved size follows the chosen file when it replaced the old one.
    QCOMPARE(out.FileSize, replaced ? QFileInfo(path).size() : riga.FileSize);
    QCOMPARE(out.Qta, 2);
    if (cropKept) {
        QCOMPARE(out.Transformation.CropRect, crop);
    } else {
        // Gone with the old image: the new one gets its largest centred area.
        QCOMPARE(out.Transformation.CropRect, QRectF(0, 0, 900, 600));
    }
}

void tst_PhotoEditor::cropAreaGeometry()
{
    // 3000 x 2000 on the 1200 x 1800 format, no crop chosen yet.
    auto editor = open(PrintEditFixture::row(m_large, 4, 2));
    // The slider runs from 0 to 1200; at 1200 the area is the whole 3000 x 2000 image, at 0 it is
    // 1800 x 1200.
    QSlider *slider = child<QSlider>(*editor, "CropAreaSlider");
    QCOMPARE(slider->minimum(), 0);
    QCOMPARE(slider->maximum(), 1200);
    QCOMPARE(slider->value(), 1200);
    QCOMPARE(cropLabel(*editor), QStringLiteral("3000x2000 px"));
    QVERIFY(child<QWidget>(*editor, "widgetCropAreaResize")->isVisible());

    slider->setValue(0);
    QCOMPARE(cropLabel(*editor), QStringLiteral("1800x1200 px"));
    // The preview shades what lies outside the area: the top-left corner is in it, the
    // bottom-right one is not.
    const QImage preview = child<QLabel>(*editor, "Foto")->pixmap(Qt::ReturnByValue).toImage();
    // The top-left corner sits inside the area and keeps quadrant 0's colour within a distance of
    // 20.
    QVERIFY(TestImages::colourDistance(preview.pixel(4, 4), TestImages::quadrantColour(0).rgb()) <= 20);
    const QColor shaded(preview.pixel(preview.width() - 4, preview.height() - 4));
    // The bottom-right corner lies outside the area and is shown darkened, inside these channel
    // bounds.
    QVERIFY2(shaded.red() < 110 && shaded.green() < 100 && shaded.red() > 70, qPrintable(shaded.name()));
    slider->setValue(1200);
    QCOMPARE(cropLabel(*editor), QStringLiteral("3000x2000 px"));

    QToolButton *rotate = child<QToolButton>(*editor, "pushButtonCropRotate");
    rotate->click();
    // Turned, the largest area of the other shape in 3000 x 2000 is 2000 high and 2000 * 2 / 3 =
    // 1333 wide.
    QCOMPARE(cropLabel(*editor), QStringLiteral("1333x2000 px"));
    QCOMPARE(slider->value(), slider->maximum());
    Row out = saved(*editor);
    // Centred: (3000 - 1333) / 2 = 833.5, kept as 833.
    QCOMPARE(out.Transformation.CropRect, QRectF(833, 0, 1333, 2000));
    // Reopening the saved row and turning again brings back the whole-image area.
    editor = open(out);
    child<QToolButton>(*editor, "pushButtonCropRotate")->click();
    QCOMPARE(cropLabel(*editor), QStringLiteral("3000x2000 px"));

    // Smaller, moved, then reset: the largest centred area again.
    child<QSlider>(*editor, "CropAreaSlider")->setValue(0);
    drag(*editor, QPoint(300, 300), QPoint(400, 350));
    // The undo button returns the area to the largest centred size and puts the slider back at its
    // maximum.
    child<QToolButton>(*editor, "toolButtonUndoCropSize")->click();
    QCOMPARE(cropLabel(*editor), QStringLiteral("3000x2000 px"));
    QCOMPARE(child<QSlider>(*editor, "CropAreaSlider")->value(), 1200);
    out = saved(*editor);
    QCOMPARE(out.Transformation.CropRect, QRectF(0, 0, 3000, 2000));
    // Crop mode, as the row was opened with.
    QCOMPARE(out.Transformation.Type, 2);
}

void tst_PhotoEditor::cropDragClamping_data()
{
    QTest::addColumn<QPoint>("step");      // preview pixels
    QTest::addColumn<QPointF>("topLeft");  // expected, full-image pixels; NaN: computed
    // Rows with -1 ask the test to compute the expected corner from the preview's scale.
    const qreal computed = -1;
    QTest::newRow("past the left and top edges") << QPoint(-400, -400) << QPointF(0, 0);
    // The area is 1800 x 1200 in 3000 x 2000, so its top-left corner can go no further than (1200,
    // 800); y stays at 400 here.
    QTest::newRow("past the right edge") << QPoint(2000, 0) << QPointF(1200, 400);
    // The bottom edge stops y at 2000 - 1200 = 800 while x stays at 600.
    QTest::newRow("past the bottom edge") << QPoint(0, 2000) << QPointF(600, 800);
    QTest::newRow("past both far edges") << QPoint(900, 900) << QPointF(1200, 800);
    QTest::newRow("a small step follows the mouse") << QPoint(20, 10) << QPointF(computed, computed);
}

void tst_PhotoEditor::cropDragClamping()
{
    QFETCH(QPoint, step);
    QFETCH(QPointF, topLeft);
    // A 1800 x 1200 area centred at (600, 400) in the 3000 x 2000 image.
    auto editor = open(PrintEditFixture::row(m_large, 1, 2, QRectF(600, 400, 1800, 1200)));
    QCOMPARE(cropLabel(*editor), QStringLiteral("1800x1200 px"));
    // The size of the pixmap actually shown gives the scale from preview pixels to image pixels.
    const QSize shown = child<QLabel>(*editor, "Foto")->pixmap(Qt::ReturnByValue).size();
    // A preview this narrow would make the scale factors too coarse to check.
    QVERIFY(shown.width() > 100);
    const QPoint from(200, 200);
    drag(*editor, from, from + step);
    if (topLeft.x() < 0) {
        // Two moves of half the step and a release on the spot, each scaled and cut.
        const double fx = 3000.0 / shown.width();
        const double fy = 2000.0 / shown.height();
        const QPoint half = step / 2;
        const QPoint rest = step - half;
        // Example: a 750 x 500 preview gives fx = fy = 4; a (20, 10) step splits into (10, 5)
        // twice, so x = 600 + 40 + 40 = 680 and y = 400 + 20 + 20 = 440.
        topLeft = QPointF(600 + int(half.x() * fx) + int(rest.x() * fx), 400 + int(half.y() * fy) + int(rest.y() * fy));
    }
    const Row out = saved(*editor);
    QCOMPARE(out.Transformation.CropRect, QRectF(topLeft, QSizeF(1800, 1200)));
}

void tst_PhotoEditor::cropDragInFitModeDoesNothing()
{
    const QRectF crop(600, 400, 1800, 1200);
    // Fit mode (1) with a crop area stored: the crop controls are hidden.
    auto editor = open(PrintEditFixture::row(m_large, 1, 1, crop));
    QVERIFY(!child<QWidget>(*editor, "widgetCropAreaResize")->isVisible());
    // A drag on the preview in fit mode must not move the stored area.
    drag(*editor, QPoint(200, 200), QPoint(260, 260));
    // Back to crop mode: the area is where it was.
    child<QRadioButton>(*editor, "radioButtonRitaglia")->click();
    QVERIFY(child<QWidget>(*editor, "widgetCropAreaResize")->isVisible());
    const Row out = saved(*editor);
    QCOMPARE(out.Transformation.CropRect, crop);
    // Clicking Ritaglia switches the saved row to crop mode with the same area.
    QCOMPARE(out.Transformation.Type, 2);
}

void tst_PhotoEditor::imageSmallerThanFormat()
{
    const QString file = m_fixture->quadrants(QStringLiteral("stretta.png"), QSize(1000, 600));
    ModalAnswerer answerer;
    auto editor = open(PrintEditFixture::row(file, 1, 2));
    QSlider *slider = child<QSlider>(*editor, "CropAreaSlider");
    // A 1000 x 600 image on the 1800 x 1200 product cannot be cropped smaller than its largest 3:2
    // area, so the slider has a single value.
    QCOMPARE(slider->maximum(), -600);
    QCOMPARE(slider->minimum(), -600);
    QCOMPARE(slider->value(), -600);
    // The largest 3:2 area in 1000 x 600 is 900 x 600.
    QCOMPARE(cropLabel(*editor), QStringLiteral("900x600 px"));
    QVERIFY(child<QWidget>(*editor, "widgetWarningGeneric")->isVisible());
    answerer.answer(QMessageBox::Yes);
    const Row out = saved(*editor, &answerer);
    // Centred: (1000 - 900) / 2 = 50.
    QCOMPARE(out.Transformation.CropRect, QRectF(50, 0, 900, 600));
}

void tst_PhotoEditor::noPictureNoDivision()
{
    // No image and a product with no format: nothing to show, scale or crop.
    ModalAnswerer answerer;
    // Product 99 is not in the catalogue and manca.jpg does not exist, so there is no image and no
    // format to scale or crop against.
    auto editor = open(PrintEditFixture::row(m_fixture->path("manca.jpg"), 99, 2, QRectF(10, 10, 300, 200)));
    QSlider *slider = child<QSlider>(*editor, "CropAreaSlider");
    // Every crop control is used in turn; each must leave the row's area as it was.
    slider->setValue(slider->maximum());
    slider->setValue(slider->minimum());
    drag(*editor, QPoint(10, 10), QPoint(90, 90));
    child<QToolButton>(*editor, "pushButtonCropRotate")->click();
    child<QToolButton>(*editor, "toolButtonUndoCropSize")->click();
    editor->resize(500, 500);
    QCOMPARE(cropLabel(*editor), QStringLiteral("300x200 px"));
    // The preview still holds a pixmap with no image behind it.
    QVERIFY(!child<QLabel>(*editor, "Foto")->pixmap(Qt::ReturnByValue).isNull());
    answerer.answer(QMessageBox::Yes);
    const Row out = saved(*editor, &answerer);
    QCOMPARE(out.FilePath, m_fixture->path("manca.jpg"));
    QCOMPARE(out.Transformation.CropRect, QRectF(10, 10, 300, 200));
}

// The preview shows a photo with a profile of its own in the colours it is printed in (sRGB), as
// the full read through the image library does.
void tst_PhotoEditor::photoInAnotherColourSpaceShownInSrgb()
{
    const QString photo = m_fixture->path(QStringLiteral("adobe.jpg"));
    // A JPEG in Adobe RGB; the colour given is the one stored, not the one printed.
    QVERIFY(TestImages::writeJpegWithProfile(photo, QSize(600, 400), QColor(40, 170, 60), TestImages::adobeRgbProfilePath()));
    // The reference: the image library converting the photo to sRGB.
    const QImage printed = MagickImage::load(photo, TestImages::srgbProfilePath());
    QVERIFY(!printed.isNull());
    const QRgb expected = printed.pixel(300, 200);
    // The profile makes a difference here, or the test would show nothing.
    QVERIFY(TestImages::colourDistance(expected, qRgb(40, 170, 60)) > 20);

    auto editor = open(PrintEditFixture::row(photo, 1, 1));
    const QImage shown = child<QLabel>(*editor, "Foto")->pixmap(Qt::ReturnByValue).toImage();
    QVERIFY(!shown.isNull());
    const QRgb centre = shown.pixel(shown.width() / 2, shown.height() / 2);
    // The preview's centre must match the library's sRGB reading within a distance of 6.
    QVERIFY2(TestImages::colourDistance(centre, expected) <= 6,
             qPrintable(QStringLiteral("%1 against %2").arg(QColor(centre).name(), QColor(expected).name())));
}

// The editor reads the photo at the size its preview shows, as the print list's thumbnails are:
// a photo the image library could not open at its full size (beyond its limits, lowered here)
// opens with every control at hand, and its crop area stays in the photo's own pixels.
void tst_PhotoEditor::photoBeyondTheLibraryLimits_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRectF>("crop");
    // The crop is the largest centred 3:2 area: height 150, width 225, x = (6000 - 225) / 2 =
    // 2887.5, kept as 2887.
    QTest::newRow("strip JPEG, cropped") << "striscia.jpg" << QSize(6000, 150) << QRectF(2887, 0, 225, 150);
    QTest::newRow("tall PNG, cropped") << "torre.png" << QSize(150, 6000) << QRectF(0, 2887, 150, 225);
    // A crop away from the centre, kept in the photo's own pixels.
    QTest::newRow("large photo, cropped") << "grande.jpg" << QSize(5000, 3400) << QRectF(100, 200, 4500, 3000);
}

void tst_PhotoEditor::photoBeyondTheLibraryLimits()
{
    QFETCH(QString, file);
    QFETCH(QSize, size);
    QFETCH(QRectF, crop);
    const QString photo = m_fixture->path(file);
    // The file is written only when missing, so repeated rows and runs reuse it.
    if (!QFileInfo::exists(photo))
        QVERIFY(TestImages::photoLike(size, 4).save(photo, nullptr, 90));
    const TestImages::LoweredLimits limits;

    ModalAnswerer answerer;
    auto editor = open(PrintEditFixture::row(photo, 1, 2, crop, 2));
    // No box appears while opening such a photo.
    QCOMPARE(answerer.count(), 0);
    QVERIFY(child<QWidget>(*editor, "widgetWarningFileNotFound")->isHidden());
    QVERIFY(!child<QLabel>(*editor, "Foto")->pixmap(Qt::ReturnByValue).isNull());
    QVERIFY(child<QGroupBox>(*editor, "groupBoxImpostazioniStampa")->isEnabled());
    QVERIFY(child<QGroupBox>(*editor, "groupBoxAdatta")->isEnabled());
    QVERIFY(child<QRadioButton>(*editor, "radioButtonAdatta")->isEnabled());
    QVERIFY(child<QRadioButton>(*editor, "radioButtonRitaglia")->isChecked());
    // QString::arg on a whole-valued double prints no decimals, so 225 gives "225".
    QCOMPARE(cropLabel(*editor), QStringLiteral("%1x%2 px").arg(crop.width()).arg(crop.height()));

    // The crop area turned keeps to the photo's own pixels: the largest centred area of the
    // turned format (the slider's whole-pixel steps may take a pixel off a side).
    child<QToolButton>(*editor, "pushButtonCropRotate")->click();
    // A landscape crop turns into the portrait 1200 x 1800 shape and back; for 6000 x 150 that is
    // 150 high and 100 wide.
    const QRect turned = imageUtility::calculateCropRect(
        size, crop.width() > crop.height() ? QSize(1200, 1800) : QSize(1800, 1200));
    const QStringList shown = cropLabel(*editor).remove(QStringLiteral(" px")).split(QLatin1Char('x'));
    QCOMPARE(shown.size(), 2);
    QVERIFY2(qAbs(shown.at(0).toInt() - turned.width()) <= 1 && qAbs(shown.at(1).toInt() - turned.height()) <= 1,
             qPrintable(cropLabel(*editor)));

    child<QRadioButton>(*editor, "radioButtonAdatta")->click();
    // Saving asks first only when a warning is active.
    if (editor->activeWarnings() != 0)
        answerer.answer(QMessageBox::Yes);  // the photo is smaller than the print
    const Row out = saved(*editor, &answerer);
    // Fit mode after the Adatta button.
    QCOMPARE(out.Transformation.Type, 1);
    QCOMPARE(out.FilePath, photo);
    QCOMPARE(out.Qta, 2);
    QCOMPARE(answerer.unexpected(), 0);
}

// A photo smaller than the preview's reading box is read at its own size, upright, never
// enlarged: the picture the save hands back, cropped to the whole photo, is the photo's size.
void tst_PhotoEditor::smallPhotoReadAtItsOwnSize_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("upright");
    QTest::newRow("1200x800 PNG") << "piccola.png" << QSize(1200, 800);
    // Stored as 1200 x 800 with orientation 6, it must be read upright as 800 x 1200.
    QTest::newRow("1200x800 JPEG stored turned, EXIF orientation 6") << "girata.jpg" << QSize(800, 1200);
    // Read by the image library: Qt has no reader for it here.
    QTest::newRow("1200x800 TIFF") << "piccola.tif" << QSize(1200, 800);
}

void tst_PhotoEditor::smallPhotoReadAtItsOwnSize()
{
    QFETCH(QString, file);
    QFETCH(QSize, upright);
    const QString photo = m_fixture->path(file);
    // The upright picture is written; the JPEG writer stores it turned and records orientation 6.
    const QImage picture = TestImages::quadrants(upright);
    if (file.endsWith(QLatin1String(".jpg")))
        QVERIFY(TestImages::writeJpegTurnedWithOrientation6(photo, picture));
    else if (file.endsWith(QLatin1String(".tif")))
        QVERIFY(TestImages::writeTiff(photo, picture));
    else
        QVERIFY(picture.save(photo));

    ModalAnswerer answerer;
    // The crop covers the whole photo in fit mode, so the picture handed back has the photo's
    // size.
    auto editor = open(PrintEditFixture::row(photo, 1, 2, QRectF(QPointF(0, 0), QSizeF(upright)), 1));
    QCOMPARE(cropLabel(*editor), QStringLiteral("%1x%2 px").arg(upright.width()).arg(upright.height()));
    QSignalSpy spy(editor.get(), &Editor::dataChanged);
    // The photo is smaller than the print: the save asks first.
    answerer.answer(QMessageBox::Yes);
    child<QPushButton>(*editor, "pushButtonSave")->click();
    QCOMPARE(spy.count(), 1);
    // Argument 1 of dataChanged is the picture as a QPixmap.
    const QImage read = spy.first().at(1).value<QPixmap>().toImage();
    QCOMPARE(read.size(), upright);
    // Upright: red at the top left, blue at the bottom left.
    QVERIFY(TestImages::colourDistance(read.pixel(10, 10), TestImages::quadrantColour(0).rgb()) <= 12);
    QVERIFY(TestImages::colourDistance(read.pixel(10, upright.height() - 10), TestImages::quadrantColour(3).rgb())
            <= 12);
    QCOMPARE(answerer.unexpected(), 0);
}

// QTEST_MAIN builds a full QApplication, which the editor's widgets need.
QTEST_MAIN(tst_PhotoEditor)
#include "tst_photoeditor.moc"
