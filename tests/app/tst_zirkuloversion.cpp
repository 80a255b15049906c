/*
 * Starts each of three programs with --version and expects "name version" on standard output, then
 * reads the version back from the CPack configuration. Both are compared with ZIRKULO_VERSION, so
 * a program or package built with another number fails. The ZIRKULO_ macros must be string
 * literals, because QStringLiteral wraps them, and the programs and the configuration must exist
 * before the test runs.
 */
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

// The product has one version, set in the top CMakeLists: each program's
// --version and the package say it alike.
class tst_ZirkuloVersion : public QObject
{
    Q_OBJECT

private slots:
    void programSaysTheVersion_data();
    void programSaysTheVersion();
    void packageHasTheVersion();
};

void tst_ZirkuloVersion::programSaysTheVersion_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("name");
    QTest::newRow("window") << QStringLiteral(ZIRKULO_APP) << "Zirkulo";
    QTest::newRow("reader tool") << QStringLiteral(ZIRKULO_READER) << "zirkulo-reader";
    QTest::newRow("simulator") << QStringLiteral(ZIRKULO_SIM) << "zirkulo-sim";
}

void tst_ZirkuloVersion::programSaysTheVersion()
{
    QFETCH(QString, program);
    QFETCH(QString, name);
    // As from a terminal with no display: the answer needs none.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // An inherited platform choice such as offscreen would let a program that opens a display pass
    // by luck.
    for (const QString &variable : {QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("DISPLAY"),
                                QStringLiteral("WAYLAND_DISPLAY")})
        environment.remove(variable);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, {QStringLiteral("--version")});
    // False after 60 seconds, and also when the program could not be started.
    QVERIFY(process.waitForFinished(60000));
    // Checked first, since the exit code means nothing after a crash.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    QCOMPARE(out, QStringLiteral("%1 %2\n").arg(name, QStringLiteral(ZIRKULO_VERSION)));
}

void tst_ZirkuloVersion::packageHasTheVersion()
{
    QFile config(QStringLiteral(ZIRKULO_CPACK_CONFIG));
    QVERIFY2(config.open(QIODevice::ReadOnly), qPrintable(config.fileName()));
    // Multiline lets ^ and $ match at each line, not just at the ends of the text.
    const QRegularExpression version(QStringLiteral("^set\\(CPACK_PACKAGE_VERSION \"([^\"]*)\"\\)$"),
                                     QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = version.match(QString::fromUtf8(config.readAll()));
    QVERIFY(match.hasMatch());
    QCOMPARE(match.captured(1), QStringLiteral(ZIRKULO_VERSION));
}

QTEST_GUILESS_MAIN(tst_ZirkuloVersion)
#include "tst_zirkuloversion.moc"
