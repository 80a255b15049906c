/*
 * Runs one parser over two tables of address texts, those it must take and those it must refuse.
 * An accepted text has to give the right kind, a normalised text for the manager and the text as
 * it was typed; a refused one has to give an error and leave the target alone. Qt Test pairs each
 * table with its test through the _data suffix and runs the test once per row, so a new case needs
 * only a new row.
 */
#include "readeraddress.h"

#include <QtTest>

class tst_ReaderAddress : public QObject
{
    Q_OBJECT
private slots:
    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
};

void tst_ReaderAddress::accepted_data()
{
    // Column names and types must match the QFETCH lines in accepted(); the kind travels as an
    // int, so the enum needs no metatype.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("managerText");
    QTest::newRow("tcp with port") << "tcp:192.168.1.20:4001" << int(ReaderAddress::Tcp) << "192.168.1.20:4001";
    QTest::newRow("tcp, the reader's default port") << "tcp:10.0.0.5" << int(ReaderAddress::Tcp) << "10.0.0.5:12345";
    // 65535 and 1 are the ends of the port range; their neighbours 65536 and 0 are among the
    // refused texts.
    QTest::newRow("tcp loopback") << "tcp:127.0.0.1:65535" << int(ReaderAddress::Tcp) << "127.0.0.1:65535";
    QTest::newRow("tcp lowest port") << "tcp:127.0.0.1:1" << int(ReaderAddress::Tcp) << "127.0.0.1:1";
    // The manager reads its text back with the same parser: IPv6 stays bracketed.
    QTest::newRow("tcp IPv6 loopback") << "tcp:[::1]:4001" << int(ReaderAddress::Tcp) << "[::1]:4001";
    QTest::newRow("tcp IPv6, the reader's default port") << "tcp:[fe80::1]" << int(ReaderAddress::Tcp)
                                                         << "[fe80::1]:12345";
    // The five zero groups shrink to "::", so different spellings of one address give the same
    // manager text.
    QTest::newRow("tcp IPv6 written long") << "tcp:[2001:db8:0:0:0:0:0:7]:80" << int(ReaderAddress::Tcp)
                                           << "[2001:db8::7]:80";
    // Brackets are accepted around IPv4 but dropped from the manager text, unlike those of IPv6.
    QTest::newRow("tcp IPv4 in brackets") << "tcp:[10.0.0.5]:80" << int(ReaderAddress::Tcp) << "10.0.0.5:80";
    QTest::newRow("serial path") << "serial:/dev/ttyACM0" << int(ReaderAddress::Serial) << "/dev/ttyACM0";
    QTest::newRow("serial port name") << "serial:ttyUSB1" << int(ReaderAddress::Serial) << "ttyUSB1";
    // Only the colon after the scheme separates; the later ":1" stays part of the path.
    QTest::newRow("serial path with a colon") << "serial:/dev/serial/by-id/usb-x:1" << int(ReaderAddress::Serial)
                                              << "/dev/serial/by-id/usb-x:1";
}

void tst_ReaderAddress::accepted()
{
    QFETCH(QString, text);
    QFETCH(int, kind);
    QFETCH(QString, managerText);

    ReaderAddress address;
    QString error;
    QVERIFY2(ReaderAddress::parse(text, address, &error), qPrintable(error));
    QCOMPARE(int(address.kind), kind);
    QCOMPARE(address.managerText, managerText);
    QCOMPARE(address.text, text);
}

void tst_ReaderAddress::refused_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("no scheme") << "127.0.0.1:4001";
    QTest::newRow("unknown scheme") << "udp:10.0.0.1:5";
    QTest::newRow("usb, the window's own business") << "usb";
    QTest::newRow("tcp without host") << "tcp:";
    QTest::newRow("tcp port only") << "tcp::4001";
    QTest::newRow("tcp empty port") << "tcp:10.0.0.1:";
    QTest::newRow("tcp port 0") << "tcp:10.0.0.1:0";
    QTest::newRow("tcp port too big") << "tcp:10.0.0.1:65536";
    QTest::newRow("tcp port not a number") << "tcp:10.0.0.1:http";
    // Qt's own number conversion takes a leading plus and surrounding blanks, so this row and the
    // next two hold the port to plain digits.
    QTest::newRow("tcp port with a plus sign") << "tcp:10.0.0.1:+9";
    QTest::newRow("tcp port after a blank") << "tcp:10.0.0.1: 9";
    QTest::newRow("tcp port before a blank") << "tcp:10.0.0.1:9 ";
    QTest::newRow("tcp host name") << "tcp:reader-7.local:4001";
    QTest::newRow("tcp localhost by name") << "tcp:localhost";
    // "fe80::1:4001" is itself a valid IPv6 address, so without brackets the port cannot be told
    // from a last group.
    QTest::newRow("tcp IPv6 unbracketed") << "tcp:fe80::1:4001";
    QTest::newRow("tcp IPv6 unclosed") << "tcp:[::1:4001";
    QTest::newRow("tcp IPv6 port 0") << "tcp:[::1]:0";
    QTest::newRow("tcp host name in brackets") << "tcp:[reader-7.local]:4001";
    QTest::newRow("serial without path") << "serial:";
}

void tst_ReaderAddress::refused()
{
    QFETCH(QString, text);
    ReaderAddress address;
    // Set beforehand so that a refused parse that writes to its target shows: a tcp row that
    // stored its kind before failing would no longer read Serial.
    address.kind = ReaderAddress::Serial;
    address.managerText = QStringLiteral("untouched");
    QString error;
    QVERIFY(!ReaderAddress::parse(text, address, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!error.contains(QLatin1Char('\n')));
    QCOMPARE(address.managerText, QStringLiteral("untouched"));
    QCOMPARE(int(address.kind), int(ReaderAddress::Serial));
}

// Needs no display, as only a QCoreApplication is created.
QTEST_GUILESS_MAIN(tst_ReaderAddress)
#include "tst_readeraddress.moc"
