#ifndef SCOREBOARDWINDOW_H
#define SCOREBOARDWINDOW_H

#include "raceresultrow.h"
#include "racerider.h"

#include <QString>
#include <QVector>
#include <QWidget>

class QComboBox;
class QLabel;
class QScreen;

// One passage as the scoreboard shows it; lap 0 is the passage that starts
// the first lap and has no lap time.
struct ScoreboardPassing
{
    QString bib;
    QString name;
    int lap = 0;
    qint64 lapMs = -1;
};

// The race for the crowd, on a second screen: the race clock, the leading
// riders and the latest passings in large, high-contrast letters.
//
// The letter size follows the height of the screen the window is on, so the
// board reads the same from a distance on any screen; as many rows are shown
// as fit. Rows are a fixed pool of labels whose texts change in place, so a
// board updated several times a second does not flicker.
class ScoreboardWindow : public QWidget
{
    Q_OBJECT
public:
    explicit ScoreboardWindow(QWidget *parent = nullptr);

    void setTitle(const QString &title);
    QString title() const;
    // Time since the race's start; shown without tenths, which would only
    // blur on a board read from afar.
    void setRaceClock(qint64 elapsedMs);
    QString raceClockText() const;
    // The clock as text, for a race whose waves each have their own.
    void setRaceClockText(const QString &text);
    // Where the race stands (RaceProgress::statusText()), in a line of its
    // own under the title: laps to go, the leader in, who is still out.
    void setRaceStatus(const QString &text);
    QString raceStatusText() const;
    // The table in rank order (the overall one, or the category's chosen
    // on the board); the first rows that fit are shown.
    void setResults(const QVector<RaceResultRow> &table);
    // The board's chooser: All, then each category. The one chosen stays
    // while it is among them; otherwise All is.
    void setCategories(const QStringList &categories);
    // Empty: all riders.
    QString category() const;
    bool setCategory(const QString &category);
    void setPassings(const QVector<ScoreboardPassing> &newestFirst);
    // The latest passings of the riders of a category (empty: all riders),
    // newest first, at most limit: what the board shows beside the
    // category's standings. The rule of which passings count is the race's
    // (RacePassing::latest).
    static QVector<ScoreboardPassing> passingsOf(const QVector<RaceRiderLaps> &riders, const QString &category,
                                                 int limit);

    // Goes full screen on the given screen.
    void showOnScreen(QScreen *screen);

    // Sizes the letters as on a screen of this many lines rather than the
    // window's own, for a preview of the board on a smaller screen; 0
    // follows the window's screen again.
    void setReferenceScreenHeight(int lines);

    int letterPixelSize() const;
    // 48 px on a screen of 1080 lines, in proportion on others: letters of
    // that size are read from about ten metres. Never below 24 px.
    static int letterPixelSizeFor(int screenHeight);
    // m:ss or h:mm:ss, the seconds cut rather than rounded as race times are.
    static QString formatClock(qint64 ms);

    // Rows of each table that fit the window and are shown.
    int resultRowsShown() const { return m_resultRowsShown; }
    int passingRowsShown() const { return m_passingRowsShown; }

signals:
    // The operator chose another table on the board; its owner sends it.
    void categoryChanged(const QString &category);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    enum ResultColumn { Rank, ResultBib, ResultName, Laps, LastLap, ResultColumns };
    enum PassingColumn { PassingBib, PassingName, Lap, LapTime, PassingColumns };

    QLabel *makeLabel(Qt::Alignment alignment, bool highlight);
    // A row of labels named after table, column and row, e.g. resultName3;
    // index -1 makes the heading row, e.g. resultHeaderName.
    QVector<QLabel *> makeRow(int columns, int index);
    void toggleFullScreen();
    void onScreenChanged(QScreen *screen);
    void relayout();
    void fillResults();
    void fillPassings();
    // Sets the text cut to the label's width with an ellipsis; the whole
    // text stays in the tool tip.
    static void setElided(QLabel *label, const QString &text);

    QString m_title;
    QVector<RaceResultRow> m_results;
    QVector<ScoreboardPassing> m_passings;
    int m_referenceScreenHeight = 0;
    int m_resultRowsShown = 0;
    int m_passingRowsShown = 0;
    bool m_screenWatched = false;

    QLabel *m_titleLabel = nullptr;
    QLabel *m_clockLabel = nullptr;
    QLabel *m_statusLabel = nullptr;
    QComboBox *m_categoryCombo = nullptr;
    bool m_fillingCategories = false;
    QString m_status;
    QVector<QLabel *> m_resultHeader;
    QVector<QLabel *> m_passingHeader;
    QVector<QVector<QLabel *>> m_resultRows;
    QVector<QVector<QLabel *>> m_passingRows;
};

#endif // SCOREBOARDWINDOW_H
