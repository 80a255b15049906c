#include "serveaddress.h"

#include <QtTest>

class tst_ServeAddress : public QObject
{
    Q_OBJECT

private slots:
    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
};

void tst_ServeAddress::accepted_data()
{
    // Column names and types must match the QFETCH lines in accepted(), because Qt looks them up
    // by name at run time.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::newRow("port only stays on this machine") << "8080" << "127.0.0.1" << 8080;
    // Port 0 is a legal input and comes through as 0; choosing a real port is not part of parsing.
    QTest::newRow("any free port") << "0" << "127.0.0.1" << 0;
    QTest::newRow("local network") << "0.0.0.0:8080" << "0.0.0.0" << 8080;
    QTest::newRow("one address") << "192.168.1.20:80" << "192.168.1.20" << 80;
    QTest::newRow("localhost") << "localhost:9000" << "127.0.0.1" << 9000;
    // The brackets separate the colons of the IPv6 address from the one before the port, and are
    // gone from the parsed address.
    QTest::newRow("IPv6 in brackets") << "[::1]:8080" << "::1" << 8080;
    QTest::newRow("spaces around") << " 8080 " << "127.0.0.1" << 8080;
    QTest::newRow("highest port") << "65535" << "127.0.0.1" << 65535;
}

void tst_ServeAddress::accepted()
{
    QFETCH(QString, text);
    QFETCH(QString, address);
    QFETCH(int, port);
    ServeAddress serve;
    QString error;
    QVERIFY2(ServeAddress::parse(text, serve, &error), qPrintable(error));
    QCOMPARE(serve.address, QHostAddress(address));
    QCOMPARE(int(serve.port), port);
}

void tst_ServeAddress::refused_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");
    QTest::newRow("empty") << ""
                           << "No port given: expected [ADDRESS:]PORT, e.g. 8080 or 0.0.0.0:8080.";
    // One above the highest accepted port, 65535, so the two rows together pin the upper limit.
    QTest::newRow("port too big") << "65536" << "\"65536\" is not a port: expected a number from 0 to 65535.";
    QTest::newRow("negative") << "-1" << "\"-1\" is not a port: expected a number from 0 to 65535.";
    QTest::newRow("plus sign") << "+80" << "\"+80\" is not a port: expected a number from 0 to 65535.";
    QTest::newRow("no port after colon") << "0.0.0.0:"
                                         << "\"\" is not a port: expected a number from 0 to 65535.";
    QTest::newRow("host name") << "example.org:80"
                               << "\"example.org\" is not a numeric address (like 0.0.0.0 or 192.168.1.20).";
    QTest::newRow("shorthand address") << "10.1:80"
                                       << "\"10.1\" is not a numeric address (like 0.0.0.0 or 192.168.1.20).";
    QTest::newRow("unclosed bracket") << "[::1:80" << "\"[::1:80\" is not [ADDRESS]:PORT.";
}

void tst_ServeAddress::refused()
{
    QFETCH(QString, text);
    QFETCH(QString, error);
    ServeAddress serve;
    // A value no row contains, so a parser that wrote the port before refusing would be noticed.
    serve.port = 1234;
    QString reason;
    QVERIFY(!ServeAddress::parse(text, serve, &reason));
    QCOMPARE(reason, error);
    // Unchanged on refusal.
    QCOMPARE(int(serve.port), 1234);
    QCOMPARE(serve.address, QHostAddress(QHostAddress::LocalHost));
}

QTEST_APPLESS_MAIN(tst_ServeAddress)
#include "tst_serveaddress.moc"
