/*
 * Checks the function that turns control characters into visible escapes before text reaches a
 * terminal. A table gives the spelling of single cases, and a sweep over the first 256 characters
 * shows that no control character survives and no printable one is lost.
 */
#include "terminaltext.h"

#include <QtTest>

class tst_TerminalText : public QObject
{
    Q_OBJECT

private slots:
    void escaped_data();
    void escaped();
    void everyControlCharacterIsEscaped();
};

void tst_TerminalText::escaped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain") << "Finish line 3" << "Finish line 3";
    QTest::newRow("empty") << "" << "";
    // The literal is split before "B" because \x takes every hex digit that follows: "\x07B" would
    // be the single character 0x7B.
    QTest::newRow("title change") << "A\x1b]0;owned\x07" "B" << "A\\e]0;owned\\aB";
    QTest::newRow("screen clear") << "\x1b[2J\x1b[H" << "\\e[2J\\e[H";
    QTest::newRow("forged line") << "Gate\r\nSerial number: 0" << "Gate\\r\\nSerial number: 0";
    QTest::newRow("tab") << "a\tb" << "a\\tb";
    QTest::newRow("backspace, vertical tab, form feed") << "\b\v\f" << "\\b\\v\\f";
    QTest::newRow("NUL") << QString(QChar(0)) << "\\x00";
    QTest::newRow("other C0") << "\x01\x1f" << "\\x01\\x1f";
    QTest::newRow("DEL") << "x\x7f" << "x\\x7f";
    QTest::newRow("C1 NEL") << QStringLiteral("a\u0085b") << "a\\u0085b";
    QTest::newRow("C1 CSI") << QStringLiteral("\u009b2J") << "\\u009b2J";
    QTest::newRow("C1 first and last") << QStringLiteral("\u0080\u009f") << "\\u0080\\u009f";
    QTest::newRow("Latin-1 letters stay") << QStringLiteral("Zielgerade S\u00fcd \u00a0\u00ff")
                                          << QStringLiteral("Zielgerade S\u00fcd \u00a0\u00ff");
    // The last character lies beyond 0xFFFF and is stored as two surrogates; both must pass
    // unchanged.
    QTest::newRow("other scripts stay") << QStringLiteral("\u0417\u0438\u0301 \u6e2c \U0001F3C1")
                                        << QStringLiteral("\u0417\u0438\u0301 \u6e2c \U0001F3C1");
    // A backslash is not doubled, so the result is for display and cannot be turned back with
    // certainty.
    QTest::newRow("backslash stays") << "C:\\gate" << "C:\\gate";
}

void tst_TerminalText::escaped()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(TerminalText::escaped(text), expected);
}

// Whatever a reader sends, nothing a terminal acts upon is left.
void tst_TerminalText::everyControlCharacterIsEscaped()
{
    QString all;
    for (ushort c = 0; c <= 0xFF; ++c)
        all += QChar(c);
    const QString out = TerminalText::escaped(all);
    for (const QChar c : out) {
        const ushort u = c.unicode();
        QVERIFY2(u >= 0x20 && u != 0x7F && (u < 0x80 || u > 0x9F), qPrintable(QString::number(u, 16)));
    }
    // The printable characters are all still there, in order.
    QString ascii;
    for (ushort c = 0x20; c < 0x7F; ++c)
        ascii += QChar(c);
    QString upper;
    for (ushort c = 0xA0; c <= 0xFF; ++c)
        upper += QChar(c);
    // Looking for the printable run together with its neighbours shows that nothing was added,
    // lost or moved at the edges, where 0x1F meets the space and 0x7F meets 0x80.
    QVERIFY(out.contains(QStringLiteral("\\x1f") + ascii + QStringLiteral("\\x7f\\u0080")));
    QVERIFY(out.endsWith(QStringLiteral("\\u009f") + upper));
}

QTEST_GUILESS_MAIN(tst_TerminalText)
#include "tst_terminaltext.moc"
