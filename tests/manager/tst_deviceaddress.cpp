/*
 * Checks how DeviceAddress::parse() splits a device text into kind, host, port and path, and which
 * texts it turns down. The accepted rows compare every field, with a default filled in where a
 * network address names no port. The refused rows check the form of the error and that the address
 * handed in is kept. Each slot runs once per row of its _data partner, and the rows do not depend
 * on one another.
 */
#include "deviceaddress.h"

#include <QtTest>

class tst_DeviceAddress : public QObject
{
    Q_OBJECT

private slots:
    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
};

void tst_DeviceAddress::accepted_data()
{
    // QFETCH has to name the same type as the column, so the enum is converted to int in each row;
    // plain literals are stored as QString.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("path");

    QTest::newRow("tcp with port") << "tcp:192.168.1.20:4001" << int(DeviceAddress::Tcp) << "192.168.1.20" << 4001
                                   << QString();
    // The text names no port, so tcp gets 12345; an llrp address gets 5084 instead.
    QTest::newRow("tcp, the reader's default port") << "tcp:10.0.0.5" << int(DeviceAddress::Tcp) << "10.0.0.5"
                                                    << 12345 << QString();
    QTest::newRow("tcp host name") << "tcp:reader-7.local:80" << int(DeviceAddress::Tcp) << "reader-7.local" << 80
                                   << QString();
    // The brackets mark where the host ends, so its own colons are not taken for the one before
    // the port. They are not part of the host handed out.
    QTest::newRow("tcp IPv6 with port") << "tcp:[::1]:4001" << int(DeviceAddress::Tcp) << "::1" << 4001
                                        << QString();
    QTest::newRow("tcp IPv6 without port") << "tcp:[fe80::1]" << int(DeviceAddress::Tcp) << "fe80::1" << 12345
                                           << QString();
    QTest::newRow("serial path") << "serial:/dev/ttyACM0" << int(DeviceAddress::Serial) << QString() << 0
                                 << "/dev/ttyACM0";
    QTest::newRow("serial port name") << "serial:ttyUSB1" << int(DeviceAddress::Serial) << QString() << 0
                                      << "ttyUSB1";
    // For serial the first colon alone separates; the rest is the path, so the 1 is no port and
    // port stays 0.
    QTest::newRow("serial path with a colon") << "serial:/dev/serial/by-id/usb-x:1" << int(DeviceAddress::Serial)
                                              << QString() << 0 << "/dev/serial/by-id/usb-x:1";
    QTest::newRow("usb") << "usb" << int(DeviceAddress::Usb) << QString() << 0 << QString();
    QTest::newRow("llrp, the LLRP port") << "llrp:192.168.1.30" << int(DeviceAddress::Llrp) << "192.168.1.30" << 5084
                                         << QString();
    QTest::newRow("llrp with port") << "llrp:reader.local:15084" << int(DeviceAddress::Llrp) << "reader.local"
                                    << 15084 << QString();
    QTest::newRow("llrp IPv6") << "llrp:[::1]" << int(DeviceAddress::Llrp) << "::1" << 5084 << QString();
}

void tst_DeviceAddress::accepted()
{
    QFETCH(QString, text);
    QFETCH(int, kind);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, path);
    DeviceAddress address;
    QString error;
    QVERIFY2(DeviceAddress::parse(text, address, &error), qPrintable(error));
    QCOMPARE(int(address.kind), kind);
    QCOMPARE(address.host, host);
    QCOMPARE(int(address.port), port);
    QCOMPARE(address.path, path);
    // The text is kept as it was given, without a default port added.
    QCOMPARE(address.text, text);
}

void tst_DeviceAddress::refused_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("no kind") << "192.168.1.20:4001";
    QTest::newRow("unknown kind") << "udp:10.0.0.1:5";
    QTest::newRow("kind in capitals") << "TCP:10.0.0.1";
    QTest::newRow("usb with a number") << "usb:1";
    QTest::newRow("tcp without host") << "tcp:";
    QTest::newRow("tcp port only") << "tcp::4001";
    QTest::newRow("tcp empty port") << "tcp:10.0.0.1:";
    // Ports run from 1 to 65535; 0 and 65536 lie just outside either end.
    QTest::newRow("tcp port 0") << "tcp:10.0.0.1:0";
    QTest::newRow("tcp port too big") << "tcp:10.0.0.1:65536";
    QTest::newRow("tcp negative port") << "tcp:10.0.0.1:-1";
    // QString::toInt() would take a plus sign and blanks around a number. These rows hold the port
    // to digits alone.
    QTest::newRow("tcp port with a plus sign") << "tcp:10.0.0.1:+9";
    QTest::newRow("tcp port after a blank") << "tcp:10.0.0.1: 9";
    QTest::newRow("tcp port before a blank") << "tcp:10.0.0.1:9 ";
    QTest::newRow("tcp port after a tab") << "tcp:10.0.0.1:\t9";
    QTest::newRow("tcp IPv6 port with a plus sign") << "tcp:[::1]:+4001";
    // Without brackets 4001 could be the port or the last group of the address, so the text is
    // refused, not guessed at.
    QTest::newRow("tcp IPv6 unbracketed") << "tcp:fe80::1:4001";
    QTest::newRow("tcp IPv6 unclosed") << "tcp:[::1:4001";
    // After the closing bracket comes a colon with a port, or nothing.
    QTest::newRow("tcp IPv6 junk after bracket") << "tcp:[::1]4001";
    QTest::newRow("serial without path") << "serial:";
    QTest::newRow("llrp without host") << "llrp:";
    QTest::newRow("llrp port 0") << "llrp:10.0.0.1:0";
    QTest::newRow("llrp IPv6 unbracketed") << "llrp:fe80::1:5084";
}

void tst_DeviceAddress::refused()
{
    QFETCH(QString, text);
    DeviceAddress address;
    // Filled in beforehand, so that a parse that writes fields before it finds the fault would
    // show.
    address.kind = DeviceAddress::Serial;
    address.path = QStringLiteral("untouched");
    QString error;
    QVERIFY(!DeviceAddress::parse(text, address, &error));
    // Whatever the reason, the error is a single line that starts with DEVICE.
    QVERIFY(error.startsWith(QLatin1String("DEVICE")));
    QVERIFY(!error.contains(QLatin1Char('\n')));
    // A refused text leaves the address as it was.
    QCOMPARE(address.path, QStringLiteral("untouched"));
}

QTEST_GUILESS_MAIN(tst_DeviceAddress)
#include "tst_deviceaddress.moc"
