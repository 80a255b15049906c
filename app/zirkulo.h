#ifndef ZIRKULO_H
#define ZIRKULO_H

#include "qkworeadermanager.h"
#include "raceclockwatch.h"
#include "qkwotagreadevent.h"
#include "qkwotracemodule.h"
#include "readeraddress.h"

#include <QByteArray>
#include <QColor>
#include <QDateTime>
#include <QList>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class LapExportFile;
class QLabel;
class QShowEvent;
class QTimer;
class QkwoKwoAboutDialog;
class QkwoReaderInterface;
class RaceJournal;
class TagTableModel;
class TagTableProxy;

namespace Ui {
class Zirkulo;
}

// The main window: the lap table, the settings panel, Start and Stop, the
// status bar and the lap export file. It works with one reader at a time:
// the first one announced to gotReader, and when that one is lost, the
// first other announced reader that is still online.
class Zirkulo : public QMainWindow, public QkwoTraceModule
{
    Q_OBJECT
    Q_INTERFACES(QkwoTraceModule)
public:
    enum RunState { Stopped, Running };

    // Modal boxes, the file dialog and the desktop's URL handler go through
    // these, so that tests can answer them instead of a person.
    using MessageFunction = std::function<void(QMessageBox::Icon icon, const QString &title, const QString &text)>;
    // The same, with the box's detail text (empty where the box has none).
    using DetailedMessageFunction = std::function<void(QMessageBox::Icon icon, const QString &title,
                                                       const QString &text, const QString &detail)>;
    using SaveFileFunction =
        std::function<QString(const QString &caption, const QString &startPath, const QString &filter)>;
    using OpenUrlFunction = std::function<bool(const QUrl &url)>;
    // Asks for a reader address, proposing one; a null string is Cancel.
    using AddressFunction = std::function<QString(const QString &proposal)>;
    // Asks a question whose answers are the button texts; the result is the
    // index of the answer chosen, -1 when the box went away without one.
    using QuestionFunction = std::function<int(QMessageBox::Icon icon, const QString &title, const QString &text,
                                               const QStringList &answers)>;
    // Picks a new run's race folder from the export file and the start;
    // tests put the journal where they want it, or where it cannot go.
    using JournalFolderFunction = std::function<QString(const QString &exportFile, const QDateTime &startedAt)>;

    explicit Zirkulo(QWidget *parent = nullptr);
    ~Zirkulo() override;

    // Called once right after construction; the arguments are not
    // interpreted and the result is always true.
    bool init(QStringList arguments);

    RunState currentRunState() const { return runState; }
    QkwoReaderInterface *reader() const { return currentReader; }
    QkwoReaderManager *manager() const { return readerManager; }

    void setMessageFunction(MessageFunction function);
    void setMessageFunction(DetailedMessageFunction function);
    void setSaveFileFunction(SaveFileFunction function);
    void setOpenUrlFunction(OpenUrlFunction function);
    void setAddressFunction(AddressFunction function);
    void setQuestionFunction(QuestionFunction function);
    void setJournalFolderFunction(JournalFolderFunction function);
    // The time of day a run's clock is held against, to notice a step of it.
    void setWallClock(RaceClockWatch::WallClock clock) { wallClock = std::move(clock); }

    // Attaches the reader at address through the manager; a failure is
    // shown as a message naming the address and the manager's result. A
    // reader attached there already becomes the current one instead, unless
    // a run is going on with another.
    QkwoReaderManager::Result connectToReader(const ReaderAddress &address);
    // The reader named on the command line: proposed by Connect to
    // Reader... until an address is entered there, and attached once the
    // window is shown, so that a failure is reported over the window.
    void connectToReaderWhenShown(const ReaderAddress &address);
    static QString resultText(QkwoReaderManager::Result result);

    // The export file proposed on a first run: on the desktop, or in the
    // home folder where there is no desktop folder.
    static QString defaultExportPath();
    // The user manual: doc/ beside the executable in the build tree,
    // ../share/doc/zirkulo/ from an installed one.
    static QString userManualPath();

signals:
    void showSplashMessage(QString message, int alignment, QColor color);

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void gotReader(QkwoReaderInterface *reader);
    void lostReader(QkwoReaderInterface *reader);
    void start();
    void stop();
    void evaluate();
    void cyclicInventory(const QkwoGlobal::TagReadEvent &tag);
    void newLapDetected(QByteArray tag, QDateTime detectionTime);
    void newTagEntry();
    void openExportFile();
    void exportWriteFailed(const QString &reason);
    void exportCaughtUp();
    void journalWriteFailed(const QString &reason, const QString &path);
    void journalCaughtUp(const QString &path);
    void helpRequested();
    void connectToReaderRequested();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void makeCurrent(QkwoReaderInterface *reader);
    void connectPendingReader();
    void loadSettings();
    void saveSettings();
    void updateStatus();
    void startReaderDiscovery();
    void showMessage(QMessageBox::Icon icon, const QString &title, const QString &text,
                     const QString &detail = QString());
    int ask(QMessageBox::Icon icon, const QString &title, const QString &text, const QStringList &answers);
    // Ends a run, whether the reader confirmed the stop or not.
    void endRun();
    // The export line of the status bar; the label is made at its first text.
    void setExportStatus(const QString &text);
    // The journal's line, the same way.
    void setJournalStatus(const QString &text);
    // A new run's journal: the race folder, its header, the new race, the
    // settings and the start. A journal that cannot be opened is said once;
    // the run goes on without it.
    void beginJournal(qint64 startMs);
    // Journals the stop, waits until the journal is on disk and closes it.
    void endJournal();
    // Journals a step of the time of day, which the run's times do not follow.
    void noteClockStep();
    QLabel *addStatusLabel();
    static QString iconPath(const QString &name);

    Ui::Zirkulo *ui;
    QkwoKwoAboutDialog *aboutDialog;
    quint32 refreshRate = 500;
    quint8 attenuation = 0;
    QString filePath;
    quint32 lostTime = 5;
    quint32 ignoreTime = 20;
    TagTableModel *model;
    TagTableProxy *proxy;
    QkwoReaderManager *readerManager = nullptr;
    QkwoReaderInterface *currentReader = nullptr;
    // Every reader announced and not lost, in the order they came.
    QList<QPointer<QkwoReaderInterface>> readers;
    QString readerProposal;
    std::optional<ReaderAddress> pendingReader;
    QLabel *statusIcon = nullptr;
    QString readerText;
    QLabel *readerLabel = nullptr;
    QLabel *exportLabel = nullptr;
    QLabel *journalLabel = nullptr;
    QTimer *refreshTimer;
    RunState runState = Stopped;
    LapExportFile *exportFile;
    // The running race's journal; null between runs.
    RaceJournal *journal = nullptr;
    RaceClockWatch::WallClock wallClock;
    RaceClockWatch clockWatch;
    // The journal's latest time: its stop comes no earlier.
    qint64 journalLastMs = 0;

    MessageFunction messageFunction;
    DetailedMessageFunction detailedMessageFunction;
    SaveFileFunction saveFileFunction;
    OpenUrlFunction openUrlFunction;
    AddressFunction addressFunction;
    QuestionFunction questionFunction;
    JournalFolderFunction journalFolderFunction;
};

#endif // ZIRKULO_H
