/*
 * Feeds log lines to QkwoTraceModel and checks the rows it puts into a QStandardItemModel and the
 * CSV file it exports. Before each test, init() builds a fresh pair of models and replaces the
 * message box and the save dialog with lambdas, so that an export runs without waiting for a user.
 * The lambdas share state with the tests: they record into messages and offeredDir and answer with
 * chosenFile. init() leaves chosenFile as it was, so a test sets it before calling exportTrace().
 */
#include "qkwotracemodel.h"

#include <QApplication>
#include <QStandardItemModel>
#include <QStyle>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// One call of the message function, kept so that a test can check how many messages an export gave
// and what they said. The parent widget is not recorded.
struct Message
{
    QMessageBox::Icon icon;
    QString title;
    QString text;
};

// Builds a line as the space-separated trace has it: time, module padded to 25 characters, thread
// between bars, a dash, then the text. "Zirkulo" is followed by 18 spaces, so the line only splits
// into the right fields if a run of spaces counts as one separator.
QString lineOf(const QString &thread, const QString &text, const QString &module = QStringLiteral("Zirkulo"))
{
    return QStringLiteral("[10:11:12.345] ") + module.leftJustified(25, QLatin1Char(' ')) + QLatin1Char('|')
        + thread + QStringLiteral("| - ") + text;
}

QString cell(const QStandardItemModel &model, int row, int column)
{
    return model.item(row, column)->text();
}
} // namespace

class tst_QkwoTraceModel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void traceLineSplitsIntoColumns();
    void exportedLineSplitsIntoColumns();
    void shortLineStaysWhole_data();
    void shortLineStaysWhole();
    void newestLineFirst();
    void alignment();
    void threadColoursCycle();
    void clearRestartsColours();
    void icons_data();
    void icons();
    void exportWritesRowsNewestFirst();
    void exportOfEmptyModel();
    void cancelledExportWritesNothing();
    void unwritableExportReportsError();
    void proposedFileIsDated();

private:
    QStandardItemModel *items = nullptr;
    QkwoTraceModel *trace = nullptr;
    QList<Message> messages;
    // The path the save dialog lambda answers with; empty stands for a cancelled dialog.
    QString chosenFile;
    QString offeredDir;
};

// Qt Test calls this before each test function and each data row, so line numbers and thread
// colours start afresh every time.
void tst_QkwoTraceModel::init()
{
    items = new QStandardItemModel;
    trace = new QkwoTraceModel(items, nullptr, QLatin1Char(' '), items);
    messages.clear();
    trace->setMessageFunction([this](QMessageBox::Icon icon, QWidget *, const QString &title, const QString &text) {
        messages.append({icon, title, text});
    });
    // A wrong caption or filter is answered like a cancelled dialog. The export tests then fail
    // because their file is missing or still has its old content.
    trace->setSaveFileFunction([this](QWidget *, const QString &caption, const QString &dir, const QString &filter) {
        offeredDir = dir;
        if (caption != QLatin1String("Export Trace") || filter != QLatin1String("CSV-File (*.csv)"))
            return QString();
        return chosenFile;
    });
    // Leaves no rows but five columns, the state that clearRestartsColours() checks.
    trace->clear();
}

void tst_QkwoTraceModel::cleanup()
{
    delete items;
    items = nullptr;
}

void tst_QkwoTraceModel::traceLineSplitsIntoColumns()
{
    trace->trace(lineOf(QStringLiteral("0x7f00aa"), QStringLiteral("Start  pressed now")));
    QCOMPARE(items->rowCount(), 1);
    // Column 0 is a running number, padded to eight digits and starting at zero.
    QCOMPARE(cell(*items, 0, 0), QStringLiteral("00000000"));
    QCOMPARE(cell(*items, 0, 1), QStringLiteral("[10:11:12.345]"));
    QCOMPARE(cell(*items, 0, 2), QStringLiteral("Zirkulo"));
    QCOMPARE(cell(*items, 0, 3), QStringLiteral("|0x7f00aa|"));
    // Runs of spaces count as one separator.
    QCOMPARE(cell(*items, 0, 4), QStringLiteral("Start pressed now"));
    QCOMPARE(items->headerData(4, Qt::Horizontal).toString(), QStringLiteral("Message"));
}

void tst_QkwoTraceModel::exportedLineSplitsIntoColumns()
{
    // A second model on the same items, which init() left empty, differing only in its separator.
    // All fields after the thread belong to the message and are joined with spaces, so
    // "first;second" becomes "first second".
    QkwoTraceModel csv(items, nullptr, QLatin1Char(';'));
    csv.trace(QStringLiteral("[10:11:12.345];Zirkulo;|0x1|;first;second"));
    QCOMPARE(cell(*items, 0, 1), QStringLiteral("[10:11:12.345]"));
    QCOMPARE(cell(*items, 0, 2), QStringLiteral("Zirkulo"));
    QCOMPARE(cell(*items, 0, 3), QStringLiteral("|0x1|"));
    QCOMPARE(cell(*items, 0, 4), QStringLiteral("first second"));
}

void tst_QkwoTraceModel::shortLineStaysWhole_data()
{
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<QString>("line");
    // One field short: lineOf() gives at least five with a one-word text, as the dash counts too.
    QTest::newRow("four words") << QChar(' ') << QStringLiteral("only four short words");
    QTest::newRow("three fields") << QChar(';') << QStringLiteral("a;b;c");
}

void tst_QkwoTraceModel::shortLineStaysWhole()
{
    QFETCH(QChar, separator);
    QFETCH(QString, line);
    QkwoTraceModel model(items, nullptr, separator);
    model.trace(line);
    // A line with too few fields is kept unsplit in the message column instead of being dropped.
    QCOMPARE(cell(*items, 0, 4), line);
    QVERIFY(cell(*items, 0, 1).isEmpty());
    QVERIFY(cell(*items, 0, 3).isEmpty());
    // Without a thread field there is nothing to choose a colour by, so the background stays
    // unset.
    QVERIFY(!items->item(0, 4)->data(Qt::BackgroundRole).isValid());
}

void tst_QkwoTraceModel::newestLineFirst()
{
    trace->trace(lineOf(QStringLiteral("0x1"), QStringLiteral("one")));
    trace->trace(lineOf(QStringLiteral("0x1"), QStringLiteral("two")));
    QCOMPARE(cell(*items, 0, 4), QStringLiteral("two"));
    // Numbers follow arrival, not the row: the second line sits in row 0 but carries number 1.
    QCOMPARE(cell(*items, 0, 0), QStringLiteral("00000001"));
    QCOMPARE(cell(*items, 1, 0), QStringLiteral("00000000"));
}

void tst_QkwoTraceModel::alignment()
{
    trace->trace(lineOf(QStringLiteral("0x1"), QStringLiteral("text")));
    const Qt::Alignment centred = Qt::AlignHCenter | Qt::AlignVCenter;
    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
    const QList<Qt::Alignment> expected = {centred, centred, left, centred, left};
    for (int column = 0; column < 5; ++column)
        QCOMPARE(items->item(0, column)->textAlignment(), expected.at(column));
}

void tst_QkwoTraceModel::threadColoursCycle()
{
    const QList<QColor> palette = {Qt::darkGreen, Qt::darkBlue, Qt::darkCyan, Qt::darkMagenta,
                                   Qt::darkRed,   Qt::darkYellow, Qt::darkGray};
    // Eight threads on seven colours: thread 7 gets colour 7 % 7 = 0, the one thread 0 has.
    for (int thread = 0; thread < 8; ++thread)
        trace->trace(lineOf(QStringLiteral("0x%1").arg(thread), QStringLiteral("line")));
    // A known thread keeps its colour; this line must not take the next one in the cycle.
    trace->trace(lineOf(QStringLiteral("0x2"), QStringLiteral("again")));
    // Row 0 is the newest line.
    QCOMPARE(items->item(0, 2)->background().color(), palette.at(2));
    QCOMPARE(items->item(1, 0)->background().color(), palette.at(0)); // the eighth thread
    // Nine lines were traced, so the first line of thread n is in row 8 - n: thread 0 in row 8,
    // thread 6 in row 2. The checks read different columns because the whole row is coloured.
    for (int thread = 0; thread < 7; ++thread)
        QCOMPARE(items->item(8 - thread, 4)->background().color(), palette.at(thread));
    QCOMPARE(items->item(0, 1)->foreground().color(), QColor(Qt::white));
}

void tst_QkwoTraceModel::clearRestartsColours()
{
    trace->trace(lineOf(QStringLiteral("0xa"), QStringLiteral("line")));
    trace->trace(lineOf(QStringLiteral("0xb"), QStringLiteral("line")));
    trace->clear();
    QCOMPARE(items->rowCount(), 0);
    QCOMPARE(items->columnCount(), 5);
    // 0xb was the second thread before the clear and is the first one now, so it gets the first
    // colour.
    trace->trace(lineOf(QStringLiteral("0xb"), QStringLiteral("line")));
    QCOMPARE(items->item(0, 0)->background().color(), QColor(Qt::darkGreen));
    QCOMPARE(cell(*items, 0, 0), QStringLiteral("00000000"));
}

void tst_QkwoTraceModel::icons_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("icon");
    QTest::newRow("warning") << QStringLiteral("WARNING: low power") << int(QStyle::SP_MessageBoxWarning);
    QTest::newRow("error") << QStringLiteral("ERROR: no response") << int(QStyle::SP_MessageBoxCritical);
    QTest::newRow("fatal") << QStringLiteral("FATAL: gone") << int(QStyle::SP_MessageBoxCritical);
    // The word counts only in capitals and at the start of the message; -1 stands for no icon.
    QTest::newRow("word elsewhere") << QStringLiteral("got a WARNING") << -1;
    QTest::newRow("lower case") << QStringLiteral("warning: x") << -1;
}

void tst_QkwoTraceModel::icons()
{
    QFETCH(QString, text);
    QFETCH(int, icon);
    trace->trace(lineOf(QStringLiteral("0x1"), text));
    if (icon < 0) {
        QVERIFY(items->item(0, 0)->icon().isNull());
        QVERIFY(items->item(0, 4)->icon().isNull());
        return;
    }
    const QIcon expected = QApplication::style()->standardIcon(QStyle::StandardPixmap(icon));
    // QIcon has no comparison operator, so both icons are rendered at the same size and compared
    // as images.
    const QImage expectedImage = expected.pixmap(16).toImage();
    QCOMPARE(items->item(0, 0)->icon().pixmap(16).toImage(), expectedImage);
    QCOMPARE(items->item(0, 4)->icon().pixmap(16).toImage(), expectedImage);
    QVERIFY(items->item(0, 1)->icon().isNull());
}

void tst_QkwoTraceModel::exportWritesRowsNewestFirst()
{
    QTemporaryDir dir;
    chosenFile = dir.filePath(QStringLiteral("trace.csv"));
    // The chosen file already exists. Its old line must be gone afterwards, which an export that
    // appends would not manage.
    QFile old(chosenFile);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("left over from an earlier export that was much longer\n");
    old.close();

    trace->trace(lineOf(QStringLiteral("0x1"), QStringLiteral("first")));
    // The literal is split before the "e" because a hex escape takes in every hex digit that
    // follows, and "e" is one.
    trace->trace(lineOf(QStringLiteral("0x2"), QString::fromUtf8("Gr\xC3\xBC\xC3\x9F" "e")));
    trace->exportTrace();

    QFile file(chosenFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The umlaut and the sharp s come out as one byte each, FC and DF, not as UTF-8. The running
    // number is not exported, and only the header has spaces after its semicolons.
    const QByteArray expected = "Time; Class; Thread; Message\n"
                                "[10:11:12.345];Zirkulo;|0x2|;Gr\xFC\xDF" "e\n"
                                "[10:11:12.345];Zirkulo;|0x1|;first\n";
    QCOMPARE(file.readAll(), expected);
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.first().icon, QMessageBox::Information);
    QCOMPARE(messages.first().title, QStringLiteral("Export"));
    QCOMPARE(messages.first().text, QStringLiteral("The trace was successfully exported."));
}

void tst_QkwoTraceModel::exportOfEmptyModel()
{
    QTemporaryDir dir;
    chosenFile = dir.filePath(QStringLiteral("empty.csv"));
    trace->exportTrace();
    QFile file(chosenFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // With no rows the file is still written and holds just the header.
    QCOMPARE(file.readAll(), QByteArray("Time; Class; Thread; Message\n"));
}

void tst_QkwoTraceModel::cancelledExportWritesNothing()
{
    chosenFile.clear();
    trace->trace(lineOf(QStringLiteral("0x1"), QStringLiteral("first")));
    trace->exportTrace();
    // A cancelled dialog is neither a success nor an error, so no message may appear.
    QVERIFY(messages.isEmpty());
}

void tst_QkwoTraceModel::unwritableExportReportsError()
{
    QTemporaryDir dir;
    // Opening a file for writing does not create its folders, so this path fails although the
    // temporary folder exists.
    chosenFile = dir.filePath(QStringLiteral("missing/folder/trace.csv"));
    trace->exportTrace();
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.first().icon, QMessageBox::Critical);
    QCOMPARE(messages.first().title, QStringLiteral("Error"));
    QCOMPARE(messages.first().text, QStringLiteral("Could not open file."));
}

void tst_QkwoTraceModel::proposedFileIsDated()
{
    // Cancels the export; the lambda has recorded the proposed path by then.
    chosenFile.clear();
    trace->exportTrace();
    QVERIFY(offeredDir.endsWith(QStringLiteral("/Trace_") + QDate::currentDate().toString(Qt::ISODate)));
    QVERIFY(offeredDir.startsWith(QDir::homePath()));
}

// QTEST_MAIN supplies the application object that styles and icons need. The moc file is included
// below because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(tst_QkwoTraceModel)
#include "tst_qkwotracemodel.moc"
