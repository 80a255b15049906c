/*
 * Drives the banner through its three states, Hidden, Lost and Back, and checks what the user sees
 * in each. The tests call showLost(), showBack() and setDetail(), then read both the banner's own
 * getters and the child widgets, which are found by object name. A click on the button is the way
 * back to Hidden, and it is announced by acknowledged(). The last test saves a picture of the
 * banner in a window of fixed width.
 */
#include "readerlostbanner.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

class tst_ReaderLostBanner : public QObject
{
    Q_OBJECT

private slots:
    void hiddenAtFirst();
    void showLost();
    void detailLine();
    void backStaysUntilAcknowledged();
    void acknowledgeHides();
    void lostAgainAfterBack();
    void textsArePlainText();
    void notModal();
    void screenshot();

private:
    // Found by object name, so renaming the button in the banner makes this return null;
    // hiddenAtFirst() checks for that before using it.
    static QPushButton *button(ReaderLostBanner &banner)
    {
        return banner.findChild<QPushButton *>(QStringLiteral("acknowledgeButton"));
    }
    static QLabel *label(ReaderLostBanner &banner, const char *name)
    {
        return banner.findChild<QLabel *>(QLatin1String(name));
    }
};

void tst_ReaderLostBanner::hiddenAtFirst()
{
    QWidget window;
    // The window owns the banner and deletes it when it goes out of scope. The banner is made
    // before show(), and Qt shows such children along with their parent unless they were hidden
    // explicitly, so this also tests that the banner hides itself.
    auto *banner = new ReaderLostBanner(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(banner->objectName(), QStringLiteral("readerLostBanner"));
    QVERIFY(!banner->isShowing());
    QVERIFY(!banner->isVisible());
    QCOMPARE(banner->state(), ReaderLostBanner::Hidden);
    QVERIFY(button(*banner));
    QCOMPARE(button(*banner)->text(), QStringLiteral("Acknowledge"));
}

void tst_ReaderLostBanner::showLost()
{
    QWidget window;
    auto *banner = new ReaderLostBanner(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    banner->showLost(QStringLiteral("Reader lost: tcp:10.0.0.5:4001"));
    // isShowing() and isVisible() are checked side by side because isVisible() is true only while
    // the window is on screen as well; that is why the window is shown and waited for first.
    QVERIFY(banner->isShowing());
    QVERIFY(banner->isVisible());
    QCOMPARE(banner->state(), ReaderLostBanner::Lost);
    QCOMPARE(banner->text(), QStringLiteral("Reader lost: tcp:10.0.0.5:4001"));
    QCOMPARE(label(*banner, "readerLostText")->text(), banner->text());
    QVERIFY(label(*banner, "readerLostText")->font().bold());
    QCOMPARE(banner->palette().color(QPalette::Window), ReaderLostBanner::lostColor());
    // A child widget does not paint its own palette's background by default; without this flag the
    // colour would be set but not seen.
    QVERIFY(banner->autoFillBackground());
    QCOMPARE(label(*banner, "readerLostText")->palette().color(QPalette::WindowText), QColor(Qt::white));
    QVERIFY(banner->palette().color(QPalette::Window).red() > 150);
    QVERIFY(button(*banner)->isVisible());
}

void tst_ReaderLostBanner::detailLine()
{
    QWidget window;
    auto *banner = new ReaderLostBanner(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    banner->showLost(QStringLiteral("Reader lost"));
    // Without a detail the second line is hidden, not just empty.
    QVERIFY(!label(*banner, "readerLostDetail")->isVisible());
    const QString detail = QStringLiteral("Reconnecting to tcp:10.0.0.5:4001: next attempt at 14:02:31");
    banner->setDetail(detail);
    QCOMPARE(banner->detail(), detail);
    QVERIFY(label(*banner, "readerLostDetail")->isVisible());
    QCOMPARE(banner->text(), QStringLiteral("Reader lost"));
    // An empty detail hides the line again, so the caller needs no separate call to clear it.
    banner->setDetail(QString());
    QVERIFY(!label(*banner, "readerLostDetail")->isVisible());
    // A new state says its own things: the old detail goes.
    banner->setDetail(detail);
    banner->showBack(QStringLiteral("Reader back"));
    QVERIFY(banner->detail().isEmpty());
    QVERIFY(!label(*banner, "readerLostDetail")->isVisible());
}

void tst_ReaderLostBanner::backStaysUntilAcknowledged()
{
    QWidget window;
    auto *banner = new ReaderLostBanner(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy acknowledged(banner, &ReaderLostBanner::acknowledged);
    banner->showLost(QStringLiteral("Reader lost"));
    banner->showBack(QStringLiteral("Reader back at 14:03:10: laps between 14:01:55 and 14:03:10 may be missing"));
    QCOMPARE(banner->state(), ReaderLostBanner::Back);
    QVERIFY(banner->isShowing());
    QVERIFY(banner->isVisible());
    QVERIFY(banner->text().startsWith(QStringLiteral("Reader back")));
    QCOMPARE(banner->palette().color(QPalette::Window), ReaderLostBanner::backColor());
    QVERIFY(ReaderLostBanner::backColor() != ReaderLostBanner::lostColor());
    // Gives the event loop 50 ms, so a banner that hid itself by a short or zero timer would be
    // caught.
    QTest::qWait(50);
    QVERIFY(banner->isVisible());
    QCOMPARE(acknowledged.count(), 0);
}

void tst_ReaderLostBanner::acknowledgeHides()
{
    QWidget window;
    auto *banner = new ReaderLostBanner(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy acknowledged(banner, &ReaderLostBanner::acknowledged);
    banner->showLost(QStringLiteral("Reader lost"));
    // The button works in the Lost state too: the user may dismiss the banner before the reader is
    // back.
    QTest::mouseClick(button(*banner), Qt::LeftButton);
    QCOMPARE(acknowledged.count(), 1);
    QVERIFY(!banner->isShowing());
    QVERIFY(!banner->isVisible());
    QCOMPARE(banner->state(), ReaderLostBanner::Hidden);

    // After being dismissed the banner can be used again, and from Hidden it may go straight to
    // Back.
    banner->showBack(QStringLiteral("Reader back"));
    QVERIFY(banner->isVisible());
    QTest::mouseClick(button(*banner), Qt::LeftButton);
    QCOMPARE(acknowledged.count(), 2);
    QVERIFY(!banner->isShowing());
}

void tst_ReaderLostBanner::lostAgainAfterBack()
{
    QWidget window;
    auto *banner = new ReaderLostBanner(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    banner->showLost(QStringLiteral("Reader lost"));
    banner->showBack(QStringLiteral("Reader back"));
    // No click in between: the new loss replaces the unread Back message, its text and its colour.
    banner->showLost(QStringLiteral("Reader lost again"));
    QCOMPARE(banner->state(), ReaderLostBanner::Lost);
    QCOMPARE(banner->text(), QStringLiteral("Reader lost again"));
    QCOMPARE(banner->palette().color(QPalette::Window), ReaderLostBanner::lostColor());
}

void tst_ReaderLostBanner::textsArePlainText()
{
    // No parent and no show() are needed, as the texts and formats can be read from a hidden
    // widget.
    ReaderLostBanner banner;
    banner.showLost(QStringLiteral("<b>lost</b> <img src=x>"));
    banner.setDetail(QStringLiteral("<a href=\"x\">here</a>"));
    // With Qt's default, AutoText, a label guesses the format, and a text with tags like these
    // would be drawn as rich text.
    QCOMPARE(label(banner, "readerLostText")->textFormat(), Qt::PlainText);
    QCOMPARE(label(banner, "readerLostDetail")->textFormat(), Qt::PlainText);
    QCOMPARE(label(banner, "readerLostText")->text(), QStringLiteral("<b>lost</b> <img src=x>"));
}

void tst_ReaderLostBanner::notModal()
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *banner = new ReaderLostBanner(&window);
    auto *other = new QPushButton(QStringLiteral("Start"), &window);
    // The layout keeps banner and button apart, so the click below lands on a button that is not
    // covered.
    layout->addWidget(banner);
    layout->addWidget(other);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    banner->showLost(QStringLiteral("Reader lost"));
    QVERIFY(!banner->isWindow());
    QVERIFY(!QApplication::activeModalWidget());
    QSignalSpy clicked(other, &QPushButton::clicked);
    QTest::mouseClick(other, Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
    QVERIFY(banner->isVisible());
}

void tst_ReaderLostBanner::screenshot()
{
    QWidget window;
    window.setFixedWidth(1000);
    auto *layout = new QVBoxLayout(&window);
    // Without margins the banner gets the full 1000 pixels of the window, which the width check
    // relies on.
    layout->setContentsMargins(0, 0, 0, 0);
    auto *banner = new ReaderLostBanner(&window);
    layout->addWidget(banner);
    // The order matters: a change of state can drop the detail, as detailLine() shows, so the
    // detail is set afterwards.
    banner->showLost(QStringLiteral("Reader lost: tcp:10.0.0.5:4001 stopped answering at 14:01:55"));
    banner->setDetail(QStringLiteral("Reconnecting to tcp:10.0.0.5:4001: next attempt at 14:02:31"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(banner->width(), 1000);
    const QLabel *detail = label(*banner, "readerLostDetail");
    // bottom() and right() name the last pixel inside, so "less than" means that the label and the
    // button fit completely.
    QVERIFY(detail->geometry().bottom() < banner->height());
    QVERIFY(button(*banner)->geometry().right() < banner->width());
    const QPixmap picture = banner->grab();
    // A pixmap's width is in device pixels, so this holds at a device pixel ratio of 1.
    QCOMPARE(picture.width(), 1000);
    // A point close to the corner, away from the texts, shows the plain background.
    QCOMPARE(picture.toImage().pixelColor(2, 2), ReaderLostBanner::lostColor());
    // The path is a macro that the build has to define as a string literal, because QStringLiteral
    // accepts nothing else.
    const QString target = QStringLiteral(ZIRKULO_BANNER_SCREENSHOT_PATH);
    QVERIFY(QDir().mkpath(QFileInfo(target).path()));
    QVERIFY(picture.save(target, "PNG"));
}

QTEST_MAIN(tst_ReaderLostBanner)
#include "tst_readerlostbanner.moc"
