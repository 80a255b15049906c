/*
 * Checks the trace hub from two sides. Tests of standard output, standard error, thread ids and
 * the end of the process start a separate probe program through runProbe and match the bytes it
 * printed. The others call the hub in this process: they set sink levels with init, send lines and
 * look at what the signals or the trace file deliver. Sink levels and the trace file are reached
 * through static calls and outlive a test, so cleanup sets the four sinks back to -1 and closes
 * the file before the next test starts.
 */
#include "qkworingfile.h"
#include "qkwotrace.h"
#include "qkwotracemodule.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// Qt Test runs the private slots in the order of their declaration. A slot whose name ends in
// _data supplies the rows for the slot named before it, which then runs once per row, with cleanup
// after each row.
class tst_QkwoTrace : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void lineFormatOnStandardOutput();
    void threadIdIsTheKernelThreadId();
    void levelZeroDisablesEverything();
    void fatalEndsTheProcessAfterTheLine();
    void linesFromThreadsNeverInterleave();
    void sinkLevels_data();
    void sinkLevels();
    void initChangesOnlyNamedSinks();
    void fileSinkMinusOneOpensNothing();
    void fileSinkWritesLatin1WithCrLf();
    void toHtml_data();
    void toHtml();
    void errorAndWarningSignals();

private:
    // The pointers are optional outputs and are left alone when null. exitCode receives -1 if the
    // probe crashed, so a crash can be told from a normal exit with code 0.
    static QByteArray runProbe(const QString &mode, QByteArray *errOut = nullptr, int *exitCode = nullptr,
                               qint64 *pid = nullptr);
};

// Matches a time such as "[10:00:00.123] ", 15 characters with the space at the end. It checks the
// shape, not the range of the digits.
static const char *const headPattern = "\\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] ";

QByteArray tst_QkwoTrace::runProbe(const QString &mode, QByteArray *errOut, int *exitCode, qint64 *pid)
{
    // TRACE_PROBE has to expand to a string literal, because QStringLiteral builds its data at
    // compile time.
    QProcess process;
    process.start(QStringLiteral(TRACE_PROBE), {mode});
    // Read before the wait, because processId() returns 0 once the process has ended.
    if (pid)
        *pid = process.processId();
    // Blocks for up to 30 seconds. QProcess buffers both channels meanwhile, so they can be read
    // one after the other once the probe has ended.
    process.waitForFinished(30000);
    if (errOut)
        *errOut = process.readAllStandardError();
    // exitCode() has a meaning only after a normal exit, hence the fixed -1 for a crash.
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return process.readAllStandardOutput();
}

void tst_QkwoTrace::cleanup()
{
    // The mask names the four sinks because init leaves the level of a sink it is not given as it
    // was.
    QkwoTrace::init(-1, QkwoTrace::StdOut | QkwoTrace::File | QkwoTrace::Signal | QkwoTrace::HtmlSignal);
    // Closed here too, so that a test which sets a new path or expects no open file does not find
    // the one of the test before.
    QkwoTrace::traceFile()->close();
}

// Compares the probe's output line by line with eight patterns that cover short, exact and
// overlong names, the three kinds of message and a data dump.
void tst_QkwoTrace::lineFormatOnStandardOutput()
{
    int exitCode = -1;
    QByteArray err;
    const QByteArray out = runProbe(QStringLiteral("format"), &err, &exitCode);
    QCOMPARE(exitCode, 0);

    // Splitting at the line feed leaves the carriage return at the end of each piece and one empty
    // piece after the last line, which is why one piece more than the expected lines must come
    // out.
    const QList<QByteArray> lines = out.split('\n');
    const QString head = QString::fromLatin1(headPattern);
    // At least four lower-case hex digits: 0x02f8 fits and so does 0x1a2b3.
    const QString tid = QStringLiteral("\\|0x[0-9a-f]{4,}\\| - ");
    // The name column is padded to 25 characters: "Probe" has 5 and gets 20 spaces, the name with
    // exactly 25 gets none, and the one with 31 is not cut. Names and messages go into the pattern
    // unescaped, which works as long as they hold no character special to regular expressions.
    const QStringList expected = {
        head + QStringLiteral("Probe                    ") + tid + QStringLiteral("hello"),
        head + QStringLiteral("Offset                   ") + tid + QStringLiteral("WARNING: offset warns"),
        head + QStringLiteral("Probe                    ") + tid + QStringLiteral("ERROR: broken"),
        head + QStringLiteral("ExactlyTwentyFiveCharsXYZ") + tid + QStringLiteral("exact"),
        head + QStringLiteral("AModuleNameLongerThanTwentyFive") + tid + QStringLiteral("longer"),
        head + QStringLiteral("Probe                    ") + tid
            + QStringLiteral("Received 3 Bytes: 0x4b 0x57 0x4f "),
        head + QStringLiteral("Free                     ") + tid + QStringLiteral("free line"),
        head + QStringLiteral("Free                     ") + tid + QStringLiteral("WARNING: free warning"),
    };
    // Every line ends in CR LF and nothing follows the last one.
    QCOMPARE(lines.size(), expected.size() + 1);
    QVERIFY(lines.last().isEmpty());
    for (int i = 0; i < expected.size(); ++i) {
        // Anchored at both ends, so extra text before the time or after the message fails the
        // match.
        const QRegularExpression re(QLatin1Char('^') + expected.at(i) + QStringLiteral("\r$"));
        QVERIFY2(re.match(QString::fromLatin1(lines.at(i))).hasMatch(),
                 qPrintable(QStringLiteral("line %1: %2").arg(i).arg(QString::fromLatin1(lines.at(i)))));
    }

    // Errors also reach standard error, warnings of modules do not.
    const QRegularExpression errLine(QLatin1Char('^') + head + QStringLiteral("Probe {20}") + tid
                                     + QStringLiteral("ERROR: broken\r\n$"));
    // Without the multiline option the anchors refer to the whole text, so standard error must
    // hold this line alone. A warning printed there as well would fail the match.
    QVERIFY2(errLine.match(QString::fromLatin1(err)).hasMatch(), err.constData());
}

void tst_QkwoTrace::threadIdIsTheKernelThreadId()
{
    // The main thread's kernel id is the process id.
    qint64 pid = 0;
    // The same mode as in the format test, whose first line ends in "hello". The process id is
    // fetched as well.
    const QByteArray out = runProbe(QStringLiteral("format"), nullptr, nullptr, &pid);
    QVERIFY(pid > 0);
    // Process id 760 gives "|0x02f8| - hello", padded to four digits. The bars on both sides make
    // sure that the whole id is compared, not the tail of a longer one.
    const QByteArray expected = "|" + QStringLiteral("0x%1").arg(pid, 4, 16, QLatin1Char('0')).toLatin1() + "| - hello";
    QVERIFY2(out.contains(expected), out.constData());
}

void tst_QkwoTrace::levelZeroDisablesEverything()
{
    QByteArray err;
    int exitCode = -1;
    // The exit code is compared before the two outputs, so a crashed probe, reported as -1, is not
    // taken for a silent one.
    const QByteArray out = runProbe(QStringLiteral("disabled"), &err, &exitCode);
    QCOMPARE(exitCode, 0);
    QCOMPARE(out, QByteArray());
    QCOMPARE(err, QByteArray());
}

void tst_QkwoTrace::fatalEndsTheProcessAfterTheLine()
{
    QByteArray err;
    // Starts at 0, the one value the check below rejects, so the test cannot pass on the initial
    // value. Both a nonzero exit code and the -1 of a crash count as the end of the process.
    int exitCode = 0;
    const QByteArray out = runProbe(QStringLiteral("fatal"), &err, &exitCode);
    QVERIFY(exitCode != 0);
    QVERIFY(out.contains("| - FATAL: the end\r\n"));
    QVERIFY(err.contains("| - FATAL: the end"));
    QVERIFY(!out.contains("never written"));
}

void tst_QkwoTrace::linesFromThreadsNeverInterleave()
{
    const QByteArray out = runProbe(QStringLiteral("threads"));
    const QList<QByteArray> lines = out.split('\n');
    // Four workers with 500 lines each, plus the empty piece after the last line feed: 2001.
    QCOMPARE(lines.size(), 4 * 500 + 1);
    // "Worker" and its digit take 7 characters, so 18 spaces fill the column of 25. If two threads
    // mixed their output, a line would break this pattern; the order of the workers' lines is left
    // open.
    const QRegularExpression re(QLatin1Char('^') + QString::fromLatin1(headPattern)
                                + QStringLiteral("Worker\\d {18}\\|0x[0-9a-f]{4,}\\| - line \\d+ of worker \\d x{40}\r$"));
    for (int i = 0; i < lines.size() - 1; ++i)
        QVERIFY2(re.match(QString::fromLatin1(lines.at(i))).hasMatch(), lines.at(i).constData());
}

void tst_QkwoTrace::sinkLevels_data()
{
    QTest::addColumn<int>("sinkLevel");
    QTest::addColumn<int>("moduleOffset");
    QTest::addColumn<int>("lineLevel");
    QTest::addColumn<bool>("passes");

    // A line passes when its level plus the module offset lies between 0 and the sink level. So 1
    // + 6 = 7 passes a sink at 7 but not one at 1, and -2 + 6 = 4 passes a sink at 9, while -1 + 0
    // is dropped although it is below 3.
    QTest::newRow("level within sink") << 3 << 0 << 3 << true;
    QTest::newRow("level above sink") << 3 << 0 << 4 << false;
    QTest::newRow("offset pushes above") << 1 << 6 << 1 << false;
    QTest::newRow("offset within") << 7 << 6 << 1 << true;
    QTest::newRow("negative level") << 3 << 0 << -1 << false;
    QTest::newRow("negative with offset") << 9 << 6 << -2 << true;
}

void tst_QkwoTrace::sinkLevels()
{
    QFETCH(int, sinkLevel);
    QFETCH(int, moduleOffset);
    QFETCH(int, lineLevel);
    QFETCH(bool, passes);

    QkwoTrace::init(sinkLevel, QkwoTrace::Signal | QkwoTrace::HtmlSignal);
    // The spies are created anew for each row, so their counts start at 0.
    QSignalSpy plain(QkwoTrace::instance(), &QkwoTrace::traceSignal);
    QSignalSpy html(QkwoTrace::instance(), &QkwoTrace::traceSignalHTML);
    QkwoTraceModule module(QStringLiteral("Levels"), moduleOffset);
    module.trace(lineLevel, QStringLiteral("a <b> & \"c\""));
    QCOMPARE(plain.count(), passes ? 1 : 0);
    QCOMPARE(html.count(), passes ? 1 : 0);
    if (passes) {
        // The plain signal carries the text unchanged, the HTML signal the same line escaped and
        // wrapped. Only the end is compared, since time and thread id vary.
        QVERIFY(plain.at(0).at(0).toString().endsWith(QStringLiteral("| - a <b> & \"c\"")));
        QVERIFY(html.at(0).at(0).toString().endsWith(QStringLiteral("a &lt;b&gt; &amp; &quot;c&quot;</html>")));
    }
}

void tst_QkwoTrace::initChangesOnlyNamedSinks()
{
    QkwoTrace::init(4, QkwoTrace::Signal);
    QkwoTrace::init(2, QkwoTrace::HtmlSignal);
    QCOMPARE(QkwoTrace::sinkLevel(QkwoTrace::Signal), 4);
    QCOMPARE(QkwoTrace::sinkLevel(QkwoTrace::HtmlSignal), 2);
    // Named by neither call, so it still has the -1 that cleanup set after the test before.
    QCOMPARE(QkwoTrace::sinkLevel(QkwoTrace::StdOut), -1);
    QVERIFY(QkwoTrace::isEnabled());

    QSignalSpy plain(QkwoTrace::instance(), &QkwoTrace::traceSignal);
    QSignalSpy html(QkwoTrace::instance(), &QkwoTrace::traceSignalHTML);
    QkwoTraceModule module(QStringLiteral("Sinks"));
    module.trace(3, QStringLiteral("three"));
    // Level 3 fits under the 4 of the plain signal but not under the 2 of the HTML signal.
    QCOMPARE(plain.count(), 1);
    QCOMPARE(html.count(), 0);

    // All levels 0: tracing is off, even at level 0.
    QkwoTrace::init(0, QkwoTrace::Signal | QkwoTrace::HtmlSignal);
    QVERIFY(!QkwoTrace::isEnabled());
    module.warning(QStringLiteral("quiet"));
    // A warning goes out at level 0, which a sink at 0 would pass by its level alone. The
    // unchanged count shows that the enabled state is respected too.
    QCOMPARE(plain.count(), 1);
}

void tst_QkwoTrace::fileSinkMinusOneOpensNothing()
{
    QTemporaryDir dir;
    // The path is set before init, because init with a level above 0 is what opens the file.
    QVERIFY(QkwoTrace::traceFile()->setPath(dir.path()));
    QkwoTrace::init(-1, QkwoTrace::File);
    QCOMPARE(QkwoTrace::sinkLevel(QkwoTrace::File), -1);
    QVERIFY(!QkwoTrace::traceFile()->isOpen());
    // An empty directory shows that no file was created, not even one that was closed again.
    QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

void tst_QkwoTrace::fileSinkWritesLatin1WithCrLf()
{
    QTemporaryDir dir;
    QVERIFY(QkwoTrace::traceFile()->setPath(dir.path()));
    QkwoTrace::init(2, QkwoTrace::File);
    QVERIFY(QkwoTrace::traceFile()->isOpen());
    QkwoTraceModule module(QStringLiteral("FileSink"));
    // The last letter is U+00E9, a single byte 0xe9 in Latin-1 but two bytes, 0xc3 0xa9, in UTF-8.
    module.trace(2, QStringLiteral("caf\u00e9"));
    module.trace(3, QStringLiteral("filtered"));
    // Closed before the file is read back, so that nothing of the line is still waiting in a
    // buffer.
    QkwoTrace::traceFile()->close();

    QFile file(dir.filePath(QStringLiteral("trcFile1.txt")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    QVERIFY2(content.endsWith("| - caf\xe9\r\n"), content.constData());
    // One line feed means one line: the text at level 3 was held back by the sink at level 2.
    QCOMPARE(content.count('\n'), 1);
}

void tst_QkwoTrace::toHtml_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("html");
    QTest::newRow("plain") << QStringLiteral("abc") << QStringLiteral("<html>abc</html>");
    QTest::newRow("quote") << QStringLiteral("say \"hi\"") << QStringLiteral("<html>say &quot;hi&quot;</html>");
    QTest::newRow("ampersand first") << QStringLiteral("&quot;") << QStringLiteral("<html>&amp;quot;</html>");
    // Guards the order of the replacements: an ampersand escaped after the angle brackets would
    // escape the new entities once more.
    QTest::newRow("angles") << QStringLiteral("<b>") << QStringLiteral("<html>&lt;b&gt;</html>");
    QTest::newRow("empty") << QString() << QStringLiteral("<html></html>");
}

void tst_QkwoTrace::toHtml()
{
    QFETCH(QString, line);
    QFETCH(QString, html);
    QCOMPARE(QkwoTrace::toHtml(line), html);
}

void tst_QkwoTrace::errorAndWarningSignals()
{
    // Hub errors and warnings ignore levels and the enabled flag.
    QSignalSpy errors(QkwoTrace::instance(), &QkwoTrace::errorSignal);
    QSignalSpy warnings(QkwoTrace::instance(), &QkwoTrace::warningSignal);
    QkwoTrace::error(QStringLiteral("e"));
    QkwoTrace::warning(QStringLiteral("w"));
    // The sinks are still at -1 from cleanup here, yet the signal arrives.
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("e"));
    QCOMPARE(warnings.count(), 1);

    // A module error goes to the hub at level 0 and to errorSignal.
    QkwoTrace::init(1, QkwoTrace::Signal);
    QSignalSpy plain(QkwoTrace::instance(), &QkwoTrace::traceSignal);
    QkwoTraceModule module(QStringLiteral("Err"), 6);
    module.error(QStringLiteral("bad"));
    // The sink is at 1 and the module offset is 6, so the error arrives only because the offset is
    // not added to it.
    QCOMPARE(plain.count(), 1);
    QCOMPARE(errors.count(), 2);
    // Index 1, because index 0 is the hub error "e" from above. A module error reaches errorSignal
    // as the complete formatted line, whereas the hub error carried the bare text.
    QCOMPARE(errors.at(1).at(0).toString(), plain.at(0).at(0).toString());
    QVERIFY(plain.at(0).at(0).toString().endsWith(QStringLiteral("| - ERROR: bad")));
}

// Supplies main() with a QCoreApplication, so no display is needed. The moc file is included at
// the end because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(tst_QkwoTrace)
#include "tst_qkwotrace.moc"
