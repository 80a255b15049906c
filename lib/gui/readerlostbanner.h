#ifndef READERLOSTBANNER_H
#define READERLOSTBANNER_H

#include <QColor>
#include <QFrame>

class QLabel;
class QPushButton;

// A banner across the top of the main window while the reader is lost.
// Unlike a message box it does not stop the race: laps from other readers
// and corrections go on while it shows. It stays until the organiser
// acknowledges it, also after the reader came back, so a gap in the laps
// is never missed by someone who was away from the screen.
class ReaderLostBanner : public QFrame
{
    Q_OBJECT
public:
    enum State { Hidden, Lost, Back };

    explicit ReaderLostBanner(QWidget *parent = nullptr);

    // Shows the banner in red with this text; clears the detail line.
    void showLost(const QString &text);
    // A second line under the text, e.g. the next reconnection attempt;
    // empty hides the line.
    void setDetail(const QString &text);
    // Whether the banner offers "Try now" (while a reconnection waits).
    void setTryNowOffered(bool offered);
    bool isTryNowOffered() const;
    // The reader came back: shows the banner in dark amber with this text
    // until it is acknowledged; clears the detail line.
    void showBack(const QString &text);

    bool isShowing() const { return m_state != Hidden; }
    State state() const { return m_state; }
    QString text() const;
    QString detail() const;

    static QColor lostColor() { return QColor(0xb7, 0x1c, 0x1c); }
    static QColor backColor() { return QColor(0x8a, 0x5a, 0x00); }

signals:
    void acknowledged();
    void tryNowRequested();

private:
    void show(State state, const QString &text);
    void acknowledge();

    State m_state = Hidden;
    QLabel *m_textLabel = nullptr;
    QLabel *m_detailLabel = nullptr;
    QPushButton *m_acknowledgeButton = nullptr;
    QPushButton *m_tryNowButton = nullptr;
};

#endif // READERLOSTBANNER_H
