// The image file list model and the print card, on real files and the fixture catalogue.

#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QMimeData>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

#include "articolostampafotograficaitemmodel.h"
#include "articolostampafotograficaitemsettings.h"
#include "articolostampafotograficaitemwidget.h"
#include "modalanswerer.h"
#include "printeditfixture.h"
#include "shots.h"

using ItemModel = ArticoloStampaFotograficaItemModel;
using Card = ArticoloStampaFotograficaItemWidget;

namespace {

// Writes the bytes to the path and returns the absolute path, or an empty string if the file
// cannot be opened or fewer bytes were written. listAdmitsEachFileOnce checks that emptiness to
// stop early.
QString write(const QString &path, const QByteArray &bytes = "x")
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return QFileInfo(path).absoluteFilePath();
}

// Builds one local-file URL per path, in order, without checking that the path exists, so folders
// and missing files can be dropped. The caller owns the returned object, and every caller here
// wraps it in a unique_ptr.
QMimeData *urls(const QStringList &paths)
{
    auto *data = new QMimeData;
    QList<QUrl> list;
    for (const QString &path : paths)
        list << QUrl::fromLocalFile(path);
    data->setUrls(list);
    return data;
}

// Gives the model's files as absolute paths in row order, so a whole list can be checked with one
// QCOMPARE.
QStringList paths(const ItemModel &model)
{
    QStringList list;
    for (const QFileInfo &file : model.fileList())
        list << file.absoluteFilePath();
    return list;
}

} // namespace

class TestPrintItems : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void listModelThroughItsChanges();
    void listAdmitsEachFileOnce_data();
    void listAdmitsEachFileOnce();
    void sizeText_data();
    void sizeText();
    void missingAndEmptyEntries();
    void tooltipShowsNamesAsText();
    void setDataAndRemoveRowsRefusals();

    void formsConnectEverySlotByName();
    void cardWithoutRow();
    void cardFormatFirstThenPaper();
    void cardPaperFirst();
    void cardFormatChangeKeepsOrTakesPaper();
    void cardShowingARowChangesNothing();
    void resolution_data();
    void resolution();
    void removeQuestion_data();
    void removeQuestion();
    void cardLook();

private:
    // A new fixture is made in init for each test function and dropped in cleanup. Its catalogue
    // is what the card combos list.
    std::unique_ptr<PrintEditFixture> m_fixture;
    // Answers the modal boxes a test opens. cleanup requires that no box came up that the test did
    // not expect.
    std::unique_ptr<ModalAnswerer> m_answerer;
    // One temporary directory for the whole run. Tests that create links or folders work in their
    // own subdirectory so that files left by earlier rows cannot clash.
    QTemporaryDir m_dir;
};

void TestPrintItems::initTestCase()
{
    // Loads the compiled resources so that the broken-file icon path compared in
    // missingAndEmptyEntries resolves.
    Q_INIT_RESOURCE(application);
    // Registered so QSignalSpy can store the stampaLocalChanged arguments and
    // value<OrdiniLocal::StampaLocal>() can read them back in cardFormatChangeKeepsOrTakesPaper.
    qRegisterMetaType<OrdiniLocal::StampaLocal>("OrdiniLocal::StampaLocal");
    qRegisterMetaType<OrdiniLocal::OrdineRigaStampaLocal>("OrdiniLocal::OrdineRigaStampaLocal");
    QVERIFY(m_dir.isValid());
}

void TestPrintItems::init()
{
    m_fixture = std::make_unique<PrintEditFixture>();
    QVERIFY2(m_fixture->ok(), qPrintable(m_fixture->error()));
    m_answerer = std::make_unique<ModalAnswerer>();
    // Each test reads the catalogue it was given.
    Card::m_formati.clear();
    // m_formati and m_carte are reached through the class, so they are shared by every card.
    // Clearing them makes the next card load again from the fresh fixture.
    Card::m_carte.clear();
}

void TestPrintItems::cleanup()
{
    // The answers and openers not used yet capture the finished test function's locals: they
    // go before anything below runs the event loop.
    if (m_answerer)
        m_answerer->forgetAnswers();
    // The zero-numbers switch is set through the class and so outlives a test.
    // listAdmitsEachFileOnce turns it on for half its rows, and it must not carry into the next
    // test.
    FileIdentity::setFileNumbersZeroForTests(false);
    // A box that came up with no answer set for it counts as unexpected and fails the test that
    // opened it.
    QCOMPARE(m_answerer->unexpected(), 0);
    m_answerer.reset();
    m_fixture.reset();
}

// ---------------------------------------------------------------------------------------------
// Image file list model

void TestPrintItems::listModelThroughItsChanges()
{
    const QString a = write(m_dir.filePath(QStringLiteral("A.jpg")), QByteArray(1536, 'a'));
    const QString b = write(m_dir.filePath(QStringLiteral("b.png")), QByteArray(10, 'b'));
    const QString gone = m_dir.filePath(QStringLiteral("gone.jpg"));
    const QString folder = m_dir.filePath(QStringLiteral("sub"));
    QVERIFY(QDir().mkpath(folder));

    ItemModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.rowCount(), 0);
    // An empty list totals 0 and still prints the unit, as the sizeText table also shows.
    QCOMPARE(model.totalFilesSizeToString(), QStringLiteral("0 byte"));
    QVERIFY(!model.index(QFileInfo(a)).isValid());
    // Removing from an empty list reports failure instead of succeeding with nothing done.
    QVERIFY(!model.removeItem(QFileInfo(a)));

    model.addFile(QFileInfo(a));
    // Another spelling of the same path is refused; folders and missing files too.
    model.addFile(QFileInfo(m_dir.filePath(QStringLiteral("a.JPG"))));
    model.addFile(QFileInfo(folder));
    model.addFile(QFileInfo(gone));
    // Only the first, existing spelling is kept; the case-changed one is never written to disk.
    QCOMPARE(paths(model), QStringList{a});

    // A drop on row 0 still goes to the end; only the existing file is taken.
    std::unique_ptr<QMimeData> drop(urls({folder, gone, b}));
    QVERIFY(model.dropMimeData(drop.get(), Qt::CopyAction, 0, 0, QModelIndex()));
    QCOMPARE(paths(model), (QStringList{a, b}));
    std::unique_ptr<QMimeData> none(new QMimeData);
    // A drop with no URLs is refused for a copy. The IgnoreAction drop on the next line is
    // accepted even though it adds nothing.
    QVERIFY(!model.dropMimeData(none.get(), Qt::CopyAction, -1, -1, QModelIndex()));
    QVERIFY(model.dropMimeData(none.get(), Qt::IgnoreAction, -1, -1, QModelIndex()));
    // Total of the two listed files: 1536 bytes of A.jpg plus 10 of b.png gives 1546.
    QCOMPARE(model.totalFilesSize(), qint64(1546));

    // Dragged rows leave as URLs, one per cell given.
    std::unique_ptr<QMimeData> out(model.mimeData({model.index(1, 0), model.index(1, 2)}));
    QCOMPARE(out->urls(), (QList<QUrl>{QUrl::fromLocalFile(b), QUrl::fromLocalFile(b)}));
    QCOMPARE(model.mimeTypes(), QStringList{QStringLiteral("text/uri-list")});
    // 7 is Qt::CopyAction | Qt::MoveAction | Qt::LinkAction (1 | 2 | 4).
    QCOMPARE(int(model.supportedDropActions()), 7);

    // Duplicates through the list as given, then the removal of that file takes both.
    model.setFileList({QFileInfo(a), QFileInfo(b), QFileInfo(a)});
    QCOMPARE(model.rowCount(), 3);
    // a.JPG was never created, so it matches no entry even though it differs from a listed path
    // only in case.
    QVERIFY(!model.removeItem(QFileInfo(m_dir.filePath(QStringLiteral("a.JPG")))));
    QVERIFY(model.removeItem(QFileInfo(a)));
    QCOMPARE(paths(model), QStringList{b});
    // removeRows works by position, while removeItem above works by file.
    QVERIFY(model.removeRows(0, 1));
    QCOMPARE(model.rowCount(), 0);
    model.setFileList({});
    QCOMPARE(model.rowCount(), 0);

    // Rows inserted at a place that is not in the list, or none at all, are refused.
    QVERIFY(!model.insertRows(1, 1));
    QVERIFY(!model.insertRows(-1, 1));
    QVERIFY(!model.insertRows(0, 0));
    QVERIFY(model.insertRows(0, 2));
    QCOMPARE(model.rowCount(), 2);
    // The model is reset while the tester is still attached, so the reset signals are checked as
    // well.
    model.ResetModel();
}

// A file is listed once, as the file system tells files apart: two names that differ in case
// only are two files here, while the same path, a link, "./" and ".." lead to the listed file.
// A drop of several paths reports all it left out once, with the listed path each duplicates.
// Alike on a file system that gives 0 as every file's number (some network and FUSE mounts):
// the paths it resolves tell its files apart.
void TestPrintItems::listAdmitsEachFileOnce_data()
{
    // Each row runs once with real file numbers and once with every number forced to 0, and the
    // tag suffix keeps the row names unique. A refused entry reads "path=listed path it matches",
    // and the part after "=" is empty when no listed file matches.
    QTest::addColumn<bool>("numbersZero");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QStringList>("refused");
    for (const bool zero : {false, true}) {
        const QString suffix = zero ? QStringLiteral(", files without numbers") : QString();
        const auto row = [&suffix](const char *tag) -> QTestData & { return QTest::newRow(qPrintable(QLatin1String(tag) + suffix)); };
        row("names that differ in case") << zero << QStringList{"Case.jpg", "case.jpg"}
                                         << QStringList{"Case.jpg", "case.jpg"} << QStringList();
        row("same path twice") << zero << QStringList{"Case.jpg", "Case.jpg"} << QStringList{"Case.jpg"}
                               << QStringList{"Case.jpg=Case.jpg"};
        row("through ./ and ..") << zero << QStringList{"Case.jpg", "./Case.jpg", "sub/../Case.jpg"}
                                 << QStringList{"Case.jpg"}
                                 << QStringList{"Case.jpg=Case.jpg", "Case.jpg=Case.jpg"};
        // link.jpg is a link to case.jpg, and sublink is a link to the test's own folder, so
        // sublink/case.jpg reaches case.jpg through a linked directory. Both are refused as
        // case.jpg, and Case.jpg is still taken as a different file.
        row("links") << zero << QStringList{"case.jpg", "link.jpg", "sublink/case.jpg", "Case.jpg"}
                     << QStringList{"case.jpg", "Case.jpg"}
                     << QStringList{"link.jpg=case.jpg", "sublink/case.jpg=case.jpg"};
        // The folder sub is left out without a report, while gone.jpg is reported with nothing
        // after "=".
        row("gone and folder") << zero << QStringList{"Case.jpg", "gone.jpg", "sub"} << QStringList{"Case.jpg"}
                               << QStringList{"gone.jpg="};
    }
}

void TestPrintItems::listAdmitsEachFileOnce()
{
    QFETCH(bool, numbersZero);
    QFETCH(QStringList, names);
    QFETCH(QStringList, listed);
    QFETCH(QStringList, refused);
    FileIdentity::setFileNumbersZeroForTests(numbersZero);
    // Each data row gets its own folder named after its tag, because QFile::link fails if the link
    // already exists from an earlier row.
    const QString base = m_dir.filePath(QStringLiteral("identity-%1").arg(QTest::currentDataTag()));
    QVERIFY(QDir().mkpath(base + QStringLiteral("/sub")));
    QVERIFY(!write(base + QStringLiteral("/Case.jpg")).isEmpty());
    // The two files get different contents and sizes, so they are different files, not just two
    // names.
    QVERIFY(!write(base + QStringLiteral("/case.jpg"), "other").isEmpty());
    QVERIFY(QFile::link(base + QStringLiteral("/case.jpg"), base + QStringLiteral("/link.jpg")));
    QVERIFY(QFile::link(base, base + QStringLiteral("/sublink")));
    auto absolute = [&base](const QString &name) { return QFileInfo(base + QLatin1Char('/') + name).absoluteFilePath(); };

    // One by one, then the same names as one drop on an empty list.
    for (bool drop : {false, true}) {
        ItemModel model;
        // A drop reports at most one filesRefused signal holding every refusal. Adding files one
        // at a time sends one signal for each refused file, as the two counts below check.
        QSignalSpy spy(&model, &ItemModel::filesRefused);
        QList<FileIdentity::RefusedFile> told;
        if (drop) {
            QStringList all;
            for (const QString &name : names)
                all << base + QLatin1Char('/') + name;
            std::unique_ptr<QMimeData> data(urls(all));
            QVERIFY(model.dropMimeData(data.get(), Qt::CopyAction, -1, -1, QModelIndex()));
            QCOMPARE(spy.count(), refused.isEmpty() ? 0 : 1);
            if (!refused.isEmpty())
                told = spy.first().first().value<QList<FileIdentity::RefusedFile>>();
        } else {
            for (const QString &name : names)
                model.addFile(QFileInfo(base + QLatin1Char('/') + name));
            QCOMPARE(spy.count(), refused.size());
            for (const QList<QVariant> &signal : qAsConst(spy))
                told += signal.first().value<QList<FileIdentity::RefusedFile>>();
        }
        QStringList expected;
        for (const QString &name : listed)
            expected << absolute(name);
        QCOMPARE(paths(model), expected);
        QStringList reported;
        for (const FileIdentity::RefusedFile &file : qAsConst(told))
            reported << QDir(base).relativeFilePath(file.path) + QLatin1Char('=')
                            + (file.sameAs.isEmpty() ? QString() : QDir(base).relativeFilePath(file.sameAs));
        QStringList wanted;
        for (const QString &entry : refused) {
            const QString path = entry.section(QLatin1Char('='), 0, 0);
            const QString sameAs = entry.section(QLatin1Char('='), 1);
            // The path side goes through the same absolute-then-relative step as the listed names.
            // So "./Case.jpg" must come back as "Case.jpg", and "link.jpg" must come back as the
            // link's own name, not its target. The sameAs side is compared as written.
            wanted << QDir(base).relativeFilePath(absolute(path)) + QLatin1Char('=') + sameAs;
        }
        QCOMPARE(reported, wanted);
    }
}

void TestPrintItems::sizeText_data()
{
    QTest::addColumn<quint64>("size");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << quint64(0) << QStringLiteral("0 byte");
    QTest::newRow("1023") << quint64(1023) << QStringLiteral("1023 byte");
    // The unit moves up at exactly 1024. 1536 bytes is 1.5 KB.
    QTest::newRow("1024") << quint64(1024) << QStringLiteral("1 KB");
    QTest::newRow("1536") << quint64(1536) << QStringLiteral("1.5 KB");
    // 1048575 is one byte short of 1024 × 1024, so it stays in KB and rounds up to "1024 KB". It
    // becomes "1 MB" only at 1048576.
    QTest::newRow("1048575") << quint64(1048575) << QStringLiteral("1024 KB");
    QTest::newRow("1048576") << quint64(1048576) << QStringLiteral("1 MB");
    // 3 × 1073741824 is 3 × 1024³ bytes.
    QTest::newRow("3 GB") << quint64(3) * 1073741824ULL << QStringLiteral("3 GB");
}

void TestPrintItems::sizeText()
{
    QFETCH(quint64, size);
    QFETCH(QString, text);
    ItemModel model;
    QCOMPARE(model.fileSizeToString(size), text);
}

void TestPrintItems::missingAndEmptyEntries()
{
    const QString gone = m_dir.filePath(QStringLiteral("gone.jpg"));
    ItemModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // setFileList takes a missing file that addFile would refuse. insertRows(1, 1) then adds an
    // empty entry at the end, because position 1 equals the row count.
    model.setFileList({QFileInfo(gone)});
    QVERIFY(model.insertRows(1, 1));

    QCOMPARE(model.data(model.index(0, 2)).toString(), QStringLiteral("0 byte"));
    const QString tip = model.data(model.index(0, 1), Qt::ToolTipRole).toString();
    QVERIFY2(tip.startsWith(QStringLiteral("<h4>Il file non esiste, fai doppio click per sostituirlo</h4>")), qPrintable(tip));
    // With no file there is no size to show, so the tooltip ends in "--" instead of a size.
    QVERIFY(tip.endsWith(QStringLiteral(": --")));
    const QIcon broken = model.data(model.index(0, 0), Qt::DecorationRole).value<QIcon>();
    // Icons are compared by drawing both at 32 pixels, since two QIcon objects cannot be compared
    // directly.
    QCOMPARE(broken.pixmap(32).toImage(),
             QIcon(QPixmap(QStringLiteral(":/Resource/128x128/broken-file-access.png"))).pixmap(32).toImage());
    // Only column 0 carries an icon.
    QVERIFY(!model.data(model.index(0, 1), Qt::DecorationRole).isValid());

    // The entry made by insertRows: no name, no path, no tooltip, the broken-file icon.
    QCOMPARE(model.data(model.index(1, 0)).toString(), QString());
    QCOMPARE(model.data(model.index(1, 1)).toString(), QString());
    QCOMPARE(model.data(model.index(1, 2)).toString(), QStringLiteral("0 byte"));
    QVERIFY(!model.data(model.index(1, 0), Qt::ToolTipRole).isValid());
    QVERIFY(!model.data(model.index(1, 0), Qt::DecorationRole).value<QIcon>().isNull());
    // Both the missing file and the empty inserted entry count as invalid.
    QCOMPARE(model.invalidFilesList().size(), 2);
    // 129 is Qt::AlignLeft (1) | Qt::AlignVCenter (128).
    QCOMPARE(model.data(model.index(0, 0), Qt::TextAlignmentRole).toInt(), 129);

    // Row headers count from 1, not 0.
    QCOMPARE(model.headerData(0, Qt::Vertical).toString(), QStringLiteral("1"));
    QCOMPARE(model.headerData(2, Qt::Horizontal).toString(), QStringLiteral("Dimensione"));
    // The model has three columns, so section 3 has no header, and only the display text is given
    // for headers.
    QVERIFY(!model.headerData(3, Qt::Horizontal).isValid());
    QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
}

void TestPrintItems::tooltipShowsNamesAsText()
{
    // The name holds an arg-style "%2" and HTML tags, to check that it reaches the tooltip as
    // plain text.
    const QString odd = write(m_dir.filePath(QStringLiteral("a%2<b>.jpg")), QByteArray(2048, 'x'));
    ItemModel model;
    model.addFile(QFileInfo(odd));
    QCOMPARE(model.rowCount(), 1);
    const QString tip = model.data(model.index(0, 0), Qt::ToolTipRole).toString();
    // arg() fills only the lowest-numbered marker, %1, so the "%2" in the expected name stays
    // literal. The 2048 bytes show as "2 KB".
    QCOMPARE(tip, QStringLiteral("<i>Nome</i>: a%2&lt;b&gt;.jpg<br /><i>Percorso</i>: %1<br /><i>Dimensione</i>: 2 KB")
                      .arg(odd.toHtmlEscaped()));
    // The display role gives the name unescaped.
    QCOMPARE(model.data(model.index(0, 0)).toString(), QStringLiteral("a%2<b>.jpg"));
}

void TestPrintItems::setDataAndRemoveRowsRefusals()
{
    const QString a = write(m_dir.filePath(QStringLiteral("one.jpg")));
    const QString b = write(m_dir.filePath(QStringLiteral("two.jpg")));
    const QString c = write(m_dir.filePath(QStringLiteral("three.jpg")));
    ItemModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    for (const QString &path : {a, b, c})
        model.addFile(QFileInfo(path));
    // setData refuses a folder, a missing file, any role other than the default edit role, and an
    // invalid index. The list is left unchanged by all four.
    QVERIFY(!model.setData(model.index(0, 0), m_dir.path()));
    QVERIFY(!model.setData(model.index(0, 0), m_dir.filePath(QStringLiteral("gone.jpg"))));
    QVERIFY(!model.setData(model.index(0, 0), b, Qt::DisplayRole));
    QVERIFY(!model.setData(QModelIndex(), b));
    QCOMPARE(paths(model), (QStringList{a, b, c}));
    // An already listed file is taken by setData: the list then holds it twice.
    QVERIFY(model.setData(model.index(0, 1), b));
    QCOMPARE(paths(model), (QStringList{b, b, c}));
    // Rows 2 and 3 would end at 4, past the three rows. Negative starts and zero counts are
    // refused too.
    QVERIFY(!model.removeRows(2, 2));
    QVERIFY(!model.removeRows(-1, 1));
    QVERIFY(!model.removeRows(0, 0));
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.fileInfo(c).absoluteFilePath(), c);
    // An index past the end gives an empty QFileInfo instead of failing.
    QCOMPARE(model.fileInfo(model.index(5, 0)).filePath(), QString());
}

// ---------------------------------------------------------------------------------------------
// Print card

namespace {
QStringList g_connectWarnings;
// While installed, this handler keeps only warnings that mention connectSlotsByName. Every other
// message is dropped, not passed to the previous handler.
void catchConnectWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg && message.contains(QLatin1String("connectSlotsByName")))
        g_connectWarnings << message;
}
} // namespace

void TestPrintItems::formsConnectEverySlotByName()
{
    g_connectWarnings.clear();
    // connectSlotsByName warns when a slot named on_<object>_<signal> finds no match. The handler
    // is installed before the forms are built so that any such warning is caught.
    const QtMessageHandler previous = qInstallMessageHandler(catchConnectWarnings);
    {
        Card card;
        ArticoloStampaFotograficaItemSettings settings;
        QCOMPARE(settings.windowTitle(), QStringLiteral("Impostazioni di stampa"));
        QCOMPARE(settings.size(), QSize(447, 220));
        QCOMPARE(settings.findChild<QSpinBox *>(QStringLiteral("qta"))->maximum(), 10000);
        // Checks that the label's keyboard shortcut moves focus to the paper combo.
        QCOMPARE(settings.findChild<QLabel *>(QStringLiteral("label_4"))->buddy(),
                 settings.findChild<QWidget *>(QStringLiteral("carta")));
        QCOMPARE(card.findChild<QLabel *>(QStringLiteral("labelFormato"))->buddy(),
                 card.findChild<QWidget *>(QStringLiteral("formato")));
    }
    qInstallMessageHandler(previous);
    QVERIFY2(g_connectWarnings.isEmpty(), qPrintable(g_connectWarnings.join(QLatin1Char('\n'))));
}

void TestPrintItems::cardWithoutRow()
{
    Card card;
    QSignalSpy changed(&card, &Card::stampaLocalChanged);
    // A card with no row starts at quantity 1 with neither combo chosen and no warning shown.
    QCOMPARE(card.findChild<QSpinBox *>(QStringLiteral("qta"))->value(), 1);
    QCOMPARE(card.findChild<QComboBox *>(QStringLiteral("formato"))->currentIndex(), -1);
    QCOMPARE(card.findChild<QComboBox *>(QStringLiteral("carta"))->currentIndex(), -1);
    QVERIFY(card.findChild<QWidget *>(QStringLiteral("widgetWarning"))->isHidden());
    QCOMPARE(card.getLastWarningType(), 0);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(card.size(), QSize(327, 174));
    // Zero and negative quantities leave the quantity at 1, while a positive value is taken.
    card.setQta(0);
    card.setQta(-3);
    QCOMPARE(card.qta(), 1);
    card.setQta(7);
    QCOMPARE(card.qta(), 7);
}

void TestPrintItems::cardFormatFirstThenPaper()
{
    Card card;
    QSignalSpy changed(&card, &Card::stampaLocalChanged);
    auto *formato = card.findChild<QComboBox *>(QStringLiteral("formato"));
    auto *carta = card.findChild<QComboBox *>(QStringLiteral("carta"));
    // Choosing the format first narrows the paper combo to the papers offered for it.
    formato->setCurrentIndex(formato->findText(QStringLiteral("10x15 verticale")));
    // Only Opaca has that format; no file, no paper picked: the paper is to be set.
    QCOMPARE(carta->count(), 1);
    QCOMPARE(carta->currentIndex(), -1);
    QCOMPARE(card.warningMessage(), QStringLiteral("Impostare la carta"));
    QCOMPARE(card.getLastWarningType(), int(Card::StampaWarning));
    // The format label is coloured while paper is missing, and the style is cleared once the paper
    // is set below.
    QVERIFY(card.findChild<QLabel *>(QStringLiteral("labelFormato"))->styleSheet().contains(QStringLiteral("#760000")));

    carta->setCurrentIndex(0);
    QCOMPARE(formato->currentText(), QStringLiteral("10x15 verticale"));
    const OrdiniLocal::OrdineRigaStampaLocal riga = card.ordineRigaStampaLocal();
    // Format and paper together pick product 4 and its price.
    QCOMPARE(riga.IdStampa, 4);
    QCOMPARE(riga.FormatoDesc, QStringLiteral("10x15 verticale"));
    QCOMPARE(riga.CartaDesc, QStringLiteral("Opaca"));
    QCOMPARE(riga.Prezzo, 0.27);
    QCOMPARE(card.getLastWarningType(), 0);
    QVERIFY(card.findChild<QWidget *>(QStringLiteral("widgetWarning"))->isHidden());
    QVERIFY(card.findChild<QLabel *>(QStringLiteral("labelFormato"))->styleSheet().isEmpty());
    // The card held no product before: nothing is reported.
    QCOMPARE(changed.count(), 0);
}

void TestPrintItems::cardPaperFirst()
{
    Card card;
    auto *formato = card.findChild<QComboBox *>(QStringLiteral("formato"));
    auto *carta = card.findChild<QComboBox *>(QStringLiteral("carta"));
    // Choosing the paper first narrows the formats to two but chooses none. No product comes of
    // it, so IdStampa stays 0 and there is no warning.
    carta->setCurrentIndex(carta->findText(QStringLiteral("Opaca")));
    QCOMPARE(formato->currentIndex(), -1);
    QCOMPARE(formato->count(), 2);
    QCOMPARE(card.getLastWarningType(), 0);
    QCOMPARE(card.ordineRigaStampaLocal().IdStampa, 0);
}

void TestPrintItems::cardFormatChangeKeepsOrTakesPaper()
{
    const QString photo = m_fixture->solid(QStringLiteral("big.png"), QSize(3000, 2000), Qt::green);
    OrdiniLocal::OrdineRigaStampaLocal riga = PrintEditFixture::row(photo, 3); // format 1, Opaca
    Card card(riga);
    QSignalSpy changed(&card, &Card::stampaLocalChanged);
    auto *formato = card.findChild<QComboBox *>(QStringLiteral("formato"));
    auto *carta = card.findChild<QComboBox *>(QStringLiteral("carta"));
    // Both combos show the row's product when the card is built from it.
    QCOMPARE(formato->currentText(), QStringLiteral("10x15 orizzontale"));
    QCOMPARE(carta->currentText(), QStringLiteral("Opaca"));

    formato->setCurrentIndex(formato->findText(QStringLiteral("10x15 verticale")));
    QCOMPARE(carta->currentText(), QStringLiteral("Opaca"));
    // Opaca is offered for the vertical format too, so the paper is kept and the product moves
    // from 3 to 4.
    QCOMPARE(card.ordineRigaStampaLocal().IdStampa, 4);
    QCOMPARE(changed.count(), 1);
    // Argument 1 is the new product and argument 2 the one before. Argument 0 is not checked here.
    QCOMPARE(changed.at(0).at(1).value<OrdiniLocal::StampaLocal>().id, 4);
    QCOMPARE(changed.at(0).at(2).value<OrdiniLocal::StampaLocal>().id, 3);

    // 20x15 is offered on Lucida alone: the paper becomes the narrowed list's first.
    formato->setCurrentIndex(formato->findText(QStringLiteral("20x15")));
    QCOMPARE(carta->currentText(), QStringLiteral("Lucida"));
    QCOMPARE(card.ordineRigaStampaLocal().IdStampa, 5);
    // Each product change sends exactly one signal.
    QCOMPARE(changed.count(), 2);
}

void TestPrintItems::cardShowingARowChangesNothing()
{
    // Products 1 and 2 share format and paper: showing a row of product 2 keeps it.
    const QString photo = m_fixture->solid(QStringLiteral("p.png"), QSize(2000, 1400), Qt::blue);
    OrdiniLocal::OrdineRigaStampaLocal riga = PrintEditFixture::row(photo, 2, 2, QRectF(10, 20, 300, 200), 3);
    Card card(riga);
    const OrdiniLocal::OrdineRigaStampaLocal shown = card.ordineRigaStampaLocal();
    QCOMPARE(shown.IdStampa, 2);
    QCOMPARE(shown.Qta, 3);
    QCOMPARE(shown.Transformation.CropRect, QRectF(10, 20, 300, 200));
    // The product code comes from product 2 itself, not from another product with the same format
    // and paper.
    QCOMPARE(shown.Codice, QStringLiteral("ST1015L2"));
    // The quantity spin box shows the row's quantity, 3.
    QCOMPARE(card.findChild<QSpinBox *>(QStringLiteral("qta"))->value(), 3);
}

void TestPrintItems::resolution_data()
{
    QTest::addColumn<QSize>("photo");
    QTest::addColumn<int>("idStampa");
    QTest::addColumn<bool>("warned");
    // Format 1: 1800 x 1200; format 2: 1200 x 1800; format 3: 2362 x 1800.
    QTest::newRow("3000x2000 on 1800x1200") << QSize(3000, 2000) << 1 << false;
    QTest::newRow("3000x2000 on 1200x1800") << QSize(3000, 2000) << 4 << false;
    QTest::newRow("2000x1300 on 1800x1200") << QSize(2000, 1300) << 1 << false;
    QTest::newRow("1000x400 on 1800x1200") << QSize(1000, 400) << 1 << true;
    QTest::newRow("1000x1500 on 1800x1200") << QSize(1000, 1500) << 1 << true;
    QTest::newRow("1500x1500 on 1200x1800") << QSize(1500, 1500) << 4 << true;
    QTest::newRow("2000x2000 on 2362x1800") << QSize(2000, 2000) << 5 << true;
}

void TestPrintItems::resolution()
{
    QFETCH(QSize, photo);
    QFETCH(int, idStampa);
    QFETCH(bool, warned);
    const QString file = m_fixture->solid(QStringLiteral("r.png"), photo, Qt::red);
    OrdiniLocal::OrdineRigaStampaLocal riga = PrintEditFixture::row(file, idStampa);
    Card card(riga);
    // A low-resolution photo gives a generic warning, not the paper-missing one, and the warning
    // panel is visible exactly when that message is set.
    QCOMPARE(card.warningMessage() == QStringLiteral("La stampa non è ottimale"), warned);
    QCOMPARE(card.getLastWarningType(), warned ? int(Card::GenericWarning) : 0);
    QCOMPARE(!card.findChild<QWidget *>(QStringLiteral("widgetWarning"))->isHidden(), warned);
}

void TestPrintItems::removeQuestion_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("removed");
    QTest::newRow("No") << int(QMessageBox::No) << 0;
    QTest::newRow("Yes") << int(QMessageBox::Yes) << 1;
}

void TestPrintItems::removeQuestion()
{
    QFETCH(int, answer);
    QFETCH(int, removed);
    Card card;
    QSignalSpy remove(&card, &Card::remove);
    QSignalSpy duplicate(&card, &Card::duplicate);
    // The answer is set before the click so that the modal question box is answered as soon as it
    // comes up.
    m_answerer->answer(QMessageBox::StandardButton(answer));
    QTest::mouseClick(card.findChild<QWidget *>(QStringLiteral("pushButtonRemove")), Qt::LeftButton);
    QCOMPARE(m_answerer->count(), 1);
    QCOMPARE(m_answerer->last().title, QStringLiteral("Rimuovi Stampa"));
    QCOMPARE(m_answerer->last().text, QStringLiteral("Desideri rimuovere la stampa selezionata?"));
    // No is the default button, so pressing Enter keeps the print.
    QCOMPARE(m_answerer->last().defaultButton, QStringLiteral("No"));
    QCOMPARE(remove.count(), removed);
    if (removed)
        QCOMPARE(remove.at(0).at(0).toInt(), -1);
    // Duplicating asks no question and is sent whatever the earlier answer was.
    QTest::mouseClick(card.findChild<QWidget *>(QStringLiteral("pushButtonAddCopy")), Qt::LeftButton);
    QCOMPARE(duplicate.count(), 1);
}

void TestPrintItems::cardLook()
{
    const QString photo = m_fixture->quadrants(QStringLiteral("look.png"), QSize(900, 600));
    // A 900x600 photo on product 1, whose format needs 1800x1200, is half the size on each side,
    // so the shot shows the low-resolution warning.
    OrdiniLocal::OrdineRigaStampaLocal riga = PrintEditFixture::row(photo, 1);
    Card card(riga);
    // The thumbnail is scaled to fit within 149x127 while keeping the photo's 3:2 shape.
    card.setThumb(QPixmap(photo).scaled(149, 127, Qt::KeepAspectRatio));
    card.show();
    QVERIFY(QTest::qWaitForWindowExposed(&card));
    QCOMPARE(card.warningMessage(), QStringLiteral("La stampa non è ottimale"));
    saveShot(&card, QStringLiteral("print-card"));
    Card empty;
    empty.show();
    auto *formato = empty.findChild<QComboBox *>(QStringLiteral("formato"));
    // Choosing only a format leaves the paper missing, and that state is what the second shot
    // shows.
    formato->setCurrentIndex(0);
    // Waits until the window is on screen before the shot, so the widget has been laid out and
    // painted.
    QVERIFY(QTest::qWaitForWindowExposed(&empty));
    saveShot(&empty, QStringLiteral("print-card-paper-missing"));
}

// QTEST_MAIN creates the application and runs the private slots in the order declared, with init
// and cleanup around each one.
QTEST_MAIN(TestPrintItems)
#include "tst_printitems.moc"
