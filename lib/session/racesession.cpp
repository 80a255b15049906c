#include "racesession.h"

#include "lapexportfile.h"
#include "liveresultshub.h"
#include "liveresultspublisher.h"
#include "liveresultsserver.h"
#include "qkworeaderinterface.h"
#include "race.h"
#include "racecourse.h"
#include "racejournal.h"
#include "racejournalactions.h"
#include "racejournalreader.h"
#include "racelink.h"
#include "racepassing.h"
#include "racerebuild.h"
#include "raceresultsfile.h"
#include "racesplittable.h"
#include "racesplitscsvwriter.h"
#include "racesubscriber.h"
#include "startlist.h"
#include "tag.h"
#include "tagtablemodel.h"

#include <QDir>
#include <QFileInfo>
#include <QTime>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <limits>

namespace {

// The lap model counts whole seconds; a resumed race's milliseconds are
// rounded up so that the lap table waits at least as long as the race.
int wholeSeconds(qint64 ms)
{
    return int(qBound(qint64(1), (ms + 999) / 1000, qint64(std::numeric_limits<int>::max())));
}

// Whether a journal's race was stopped: the entries after its last stop are
// those of a race that went on (a resume, or reads), as a rebuild sees them.
void noteStop(const RaceJournalEntry &entry, bool *stopped)
{
    if (entry.type == RaceJournalEntry::Stop)
        *stopped = true;
    else if (entry.type == RaceJournalEntry::Read || entry.type == RaceJournalEntry::Start)
        *stopped = false;
}

QList<QkwoReaderInterface *> living(const QList<QPointer<QkwoReaderInterface>> &readers)
{
    QList<QkwoReaderInterface *> list;
    for (const QPointer<QkwoReaderInterface> &reader : readers) {
        if (reader)
            list << reader;
    }
    return list;
}

const QJsonObject resumedStart{{QStringLiteral("resumed"), true}};

} // namespace

RaceSession::RaceSession(QObject *parent)
    : QObject(parent),
      QkwoTraceModule(QStringLiteral("RaceSession")),
      m_lapModel(new TagTableModel(this)),
      m_export(new LapExportFile(this)),
      m_refresh(new QTimer(this)),
      m_publishTimer(new QTimer(this)),
      m_viewsTimer(new QTimer(this))
{
    m_refresh->setObjectName(QStringLiteral("refreshTimer"));
    m_refresh->setInterval(m_refreshMs);
    connect(m_refresh, &QTimer::timeout, this, &RaceSession::refresh);
    m_viewsTimer->setSingleShot(true);
    connect(m_viewsTimer, &QTimer::timeout, this, &RaceSession::emitResultsChanged);
    m_publishTimer->setSingleShot(true);
    m_publishTimer->setInterval(PublishIntervalMs);
    connect(m_publishTimer, &QTimer::timeout, this, &RaceSession::publishLiveResultsNow);
    connect(m_lapModel, &TagTableModel::newLapDetected, this, [this](const QByteArray &tag, const QDateTime &at) {
        if (m_runState != Running)
            return;
        // A lap the file refuses is kept and reported by the export file's
        // signals; counting goes on either way.
        if (m_export->isOpen())
            m_export->append(tag, at);
        // A lap's reads go to the journal's writer at once.
        if (m_journal)
            m_journal->flush();
        emit lapDetected(tag, at);
    });
    connect(m_export, &LapExportFile::writeFailed, this, &RaceSession::exportWriteFailed);
    connect(m_export, &LapExportFile::caughtUp, this, &RaceSession::exportCaughtUp);
}

RaceSession::~RaceSession()
{
    // Whatever the journal holds goes to disk before the session goes;
    // there is no one left to tell when it cannot.
    if (m_journal) {
        m_journal->disconnect(this);
        m_journal->append(RaceJournalEntry::action(RaceJournalEntry::Stop, journalNow()));
        m_journal->close();
    }
    if (m_link)
        m_link->stop();
    m_liveServer.reset();
}

// --- Settings --------------------------------------------------------------

void RaceSession::setLapRule(int lostSeconds, int ignoreSeconds)
{
    m_lostSeconds = lostSeconds;
    m_ignoreSeconds = ignoreSeconds;
}

void RaceSession::setRaceSettings(const RaceSettings &settings)
{
    m_settings = settings;
}

RaceSettings RaceSession::raceSettings() const
{
    RaceSettings settings = m_settings;
    settings.lostMs = qint64(m_lostSeconds) * 1000;
    settings.ignoreMs = qint64(m_ignoreSeconds) * 1000;
    return settings;
}

void RaceSession::setAttenuation(int attenuation)
{
    m_attenuation = attenuation;
}

void RaceSession::setRefreshInterval(int ms)
{
    m_refreshMs = ms;
    m_refresh->setInterval(ms);
}

bool RaceSession::loadStartList(const QString &path, QString *error)
{
    StartList list;
    if (!list.load(path)) {
        *error = list.errorString();
        return false;
    }
    m_riders = list.riders();
    m_startListFile = QFileInfo(path).absoluteFilePath();
    m_startListNote = list.encodingNote();
    m_startListEncoding = list.encoding();
    trace(1, QStringLiteral("Start list: %1 riders from %2%3.")
                 .arg(m_riders.size())
                 .arg(QDir::toNativeSeparators(m_startListFile),
                      m_startListNote.isEmpty() ? QString() : QStringLiteral(", ") + m_startListNote));
    return true;
}

void RaceSession::setLinkSettings(const MqttSettings &settings, const QByteArray &password)
{
    m_linkSettings = settings;
    m_linkPassword = password;
}

bool RaceSession::takesPassings() const
{
    return m_linkSettings.enabled && !m_linkSettings.fromPoints.trimmed().isEmpty();
}

// --- Readers -----------------------------------------------------------------

QList<QkwoReaderInterface *> RaceSession::attachedReaders() const
{
    return living(m_readers);
}

QList<QkwoReaderInterface *> RaceSession::countingReaders() const
{
    return living(m_counting);
}

bool RaceSession::isCounting(QkwoReaderInterface *reader) const
{
    return reader && m_counting.contains(reader);
}

QStringList RaceSession::readerSignatures() const
{
    QStringList signatures;
    for (QkwoReaderInterface *reader : attachedReaders())
        signatures << reader->signature();
    return signatures;
}

void RaceSession::addReader(QkwoReaderInterface *reader)
{
    if (!reader)
        return;
    // Every attached reader's reads reach the session once, however often
    // it is announced (a functor's connection is never unique by itself);
    // only a run lets them count.
    if (!m_readers.contains(reader)) {
        m_readers.append(reader);
        connect(reader, &QkwoReaderInterface::cyclicInventory, this,
                [this, reader](const QkwoGlobal::TagReadEvent &tag) {
                    // A reader that did not start for this run counts nothing of it.
                    if (m_runState == Running && m_counting.contains(reader))
                        takeRead(reader, tag);
                });
    }
    if (m_runState == Running) {
        if (m_waitingForReader)
            continueWithReader();
        else
            joinRun(reader);
    }
}

void RaceSession::removeReader(QkwoReaderInterface *reader)
{
    if (!reader)
        return;
    m_readers.removeAll(reader);
    m_readers.removeAll(nullptr);
    disconnect(reader, &QkwoReaderInterface::cyclicInventory, this, nullptr);
    const bool wasCounting = m_counting.removeAll(reader) > 0;
    m_counting.removeAll(nullptr);
    m_lastStampMs.remove(reader);
    if (m_runState != Running || !wasCounting)
        return;
    const QString signature = reader->signature();
    if (!m_lostDuringRun.contains(signature))
        m_lostDuringRun << signature;
    noteOutage();
    if (!m_counting.isEmpty()) {
        emit readerLost(signature, m_counting.size());
    } else if (m_waitForReader) {
        m_waitingForReader = true;
        emit readerLost(signature, 0);
        // A reader attached but not counting yet may carry the race on.
        continueWithReader();
    } else {
        emit readerLost(signature, 0);
        endRun();
        emit runEndedByItself();
    }
}

bool RaceSession::setAntennaSettings(const QString &signature, const ReaderAntennaSettings &settings, QString *why)
{
    if (m_runState == Running) {
        for (QkwoReaderInterface *reader : countingReaders()) {
            if (reader->signature() != signature)
                continue;
            QString failure;
            int code = QkwoGlobal::OK;
            if (!sendAntennaSettings(reader, settings, &failure, &code)) {
                if (why)
                    *why = failure;
                // What the reader took of them before it refused is undone:
                // it reads on as it did.
                QString ignored;
                const auto before = m_antennaSettings.constFind(signature);
                sendAntennaSettings(reader, before != m_antennaSettings.cend() ? *before : ReaderAntennaSettings(),
                                    &ignored, &code);
                if (before == m_antennaSettings.cend() || before->powers.isEmpty()) {
                    if (m_attenuation >= 0)
                        reader->setAttenuation(quint16(m_attenuation));
                }
                return false;
            }
        }
    }
    m_antennaSettings.insert(signature, settings);
    return true;
}

bool RaceSession::sendAntennaSettings(QkwoReaderInterface *reader, const ReaderAntennaSettings &settings,
                                      QString *failure, int *code)
{
    const auto reason = [reader](int result) {
        const QString text = reader->failureText();
        return text.isEmpty() ? QStringLiteral("the reader refused (result %1)").arg(result) : text;
    };
    QkwoReaderInterface::AntennaSequence sequence;
    for (const quint16 antenna : settings.antennas) {
        // The reader interface names antennas in a byte.
        if (antenna > 255) {
            *failure = QStringLiteral("Antennas not taken: antenna %1 is beyond 255.").arg(antenna);
            *code = QkwoGlobal::NOK;
            return false;
        }
        sequence.append({quint8(antenna), 0u});
    }
    // Antenna 0 is every antenna: an earlier choice is undone.
    if (sequence.isEmpty())
        sequence.append({quint8(0), 0u});
    *code = reader->setAntennaSequence(sequence);
    if (*code != QkwoGlobal::OK) {
        *failure = QStringLiteral("Antennas not taken: %1.").arg(reason(*code));
        return false;
    }
    for (auto it = settings.powers.cbegin(); it != settings.powers.cend(); ++it) {
        qint16 actual = 0;
        *code = reader->setTransmitPower(it.key(), it.value(), actual);
        if (*code != QkwoGlobal::OK) {
            *failure = QStringLiteral("Transmit power not taken: %1.").arg(reason(*code));
            return false;
        }
        if (actual != it.value())
            emit noticed(QStringLiteral("Reader %1 transmits %2 dBm on antenna %3 (the nearest below %4 dBm)")
                             .arg(reader->signature(), QString::number(actual / 100.0, 'f', 2))
                             .arg(it.key())
                             .arg(QString::number(it.value() / 100.0, 'f', 2)));
    }
    return true;
}

bool RaceSession::startInventoryOn(QkwoReaderInterface *reader, QString *failure, StartResult *result)
{
    const auto refused = [&](bool atAttenuation, int code, bool atAntennas = false) {
        if (result && !result->failedReader) {
            result->failedReader = reader;
            result->failedAtAttenuation = atAttenuation;
            result->failedAtAntennas = atAntennas;
            result->failedResult = code;
        }
        return false;
    };
    const auto own = m_antennaSettings.constFind(reader->signature());
    const bool ownPowers = own != m_antennaSettings.cend() && !own->powers.isEmpty();
    if (m_attenuation >= 0 && !ownPowers) {
        const int code = reader->setAttenuation(quint16(m_attenuation));
        // The attenuation is our own readers' setting; a reader that has no
        // such thing (an LLRP reader) counts with the power it was set up with.
        if (code == QkwoGlobal::NotAvailable) {
            trace(2, QStringLiteral("Reader %1 has no attenuation to set.").arg(reader->signature()));
        } else if (code != QkwoGlobal::OK) {
            *failure = QStringLiteral("Could not communicate with the reader.");
            return refused(true, code);
        }
    }
    if (own != m_antennaSettings.cend()) {
        int code = QkwoGlobal::OK;
        if (!sendAntennaSettings(reader, *own, failure, &code))
            return refused(false, code, true);
    }
    const int code = reader->startCyclicInventory(0);
    if (code != QkwoGlobal::OK) {
        *failure = QStringLiteral("Could not start RFID inventory.");
        return refused(false, code);
    }
    return true;
}

void RaceSession::joinRun(QkwoReaderInterface *reader)
{
    if (m_runState != Running || m_waitingForReader || !reader || m_counting.contains(reader))
        return;
    const QString signature = reader->signature();
    QString failure;
    // A reader that missed an answer is asked all the same: one lost reply
    // leaves it "not responding" until a command gets through.
    if (reader->state() == QkwoReaderInterface::Offline || !startInventoryOn(reader, &failure)) {
        emit readerNotCounting(
            QStringLiteral("Reader %1 did not start counting at %2: %3")
                .arg(signature, QTime::currentTime().toString(QStringLiteral("HH:mm:ss")),
                     failure.isEmpty() ? QStringLiteral("it does not answer.") : failure));
        return;
    }
    m_counting << reader;
    m_lastStampMs.insert(reader, m_markMs);
    placeReaders({signature});
    noteOutage();
    if (m_lostDuringRun.removeAll(signature) > 0) {
        emit readerBack(signature, false, m_lostDuringRun.isEmpty());
    } else {
        trace(1, QStringLiteral("Reader %1 joined the race at %2.")
                     .arg(signature, QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))));
    }
}

bool RaceSession::continueWithReader()
{
    if (!m_waitingForReader)
        return false;
    QkwoReaderInterface *first = nullptr;
    QStringList refused;
    for (QkwoReaderInterface *reader : attachedReaders()) {
        if (m_counting.contains(reader) || reader->state() == QkwoReaderInterface::Offline)
            continue;
        QString failure;
        if (!startInventoryOn(reader, &failure)) {
            refused << reader->signature();
            continue;
        }
        m_counting << reader;
        m_lastStampMs.insert(reader, m_markMs);
        if (!first)
            first = reader;
    }
    if (!first) {
        if (!refused.isEmpty()) {
            emit readerNotCounting(QStringLiteral("The reader %1 did not start counting; the race waits for a reader.")
                                       .arg(refused.join(QStringLiteral(", "))));
        }
        return false;
    }
    m_waitingForReader = false;
    const bool resumed = m_resumed;
    if (m_resumed)
        goOnWithResumed(journalNow());
    // After a resumed race's new start, so that a rebuild meets them in the order they came.
    placeReaders(readerSignatures());
    for (QkwoReaderInterface *reader : countingReaders())
        m_lostDuringRun.removeAll(reader->signature());
    noteOutage();
    emit readerBack(first->signature(), resumed, true);
    return true;
}

void RaceSession::placeReaders(const QStringList &signatures)
{
    if (!m_course || m_runState != Running || !m_placement)
        return;
    const RacePointMap map = m_placement(m_course->pointMap(), signatures);
    if (map == m_course->pointMap())
        return;
    m_course->setPointMap(map);
    if (!m_journal)
        return;
    journal(RaceJournalEntry::action(RaceJournalEntry::Points, journalNow(), map.toData()));
    m_journal->flush();
}

// --- The run -----------------------------------------------------------------

qint64 RaceSession::nowMs() const
{
    return m_lapModel->stampedNowMs();
}

qint64 RaceSession::journalNow()
{
    m_journalLastMs = qMax(nowMs(), m_journalLastMs);
    return m_journalLastMs;
}

void RaceSession::setRunning(bool running)
{
    const RunState state = running ? Running : Stopped;
    if (state == m_runState)
        return;
    m_runState = state;
    if (running)
        m_refresh->start(m_refreshMs);
    else
        m_refresh->stop();
    emit runStateChanged();
}

RaceSession::StartResult RaceSession::start()
{
    StartResult result;
    if (m_runState == Running) {
        result.error = QStringLiteral("The race runs already.");
        return result;
    }
    // Every run begins with an empty table, even one that fails below.
    m_lapModel->clear();
    // Taken before the inventory starts: every read of the run comes later.
    const qint64 startMs = nowMs();

    QString why;
    if (!openExport(&why)) {
        result.error = QStringLiteral("Could not open export file.");
        result.detail = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(m_exportPath), why);
        return result;
    }

    // Every reader that answers counts; one that does not is named, and the
    // others go on without it (or, where every reader must count, the run
    // does not begin).
    m_counting.clear();
    QString lastFailure;
    for (QkwoReaderInterface *reader : attachedReaders()) {
        // Only a reader that is gone is passed over. One that did not answer
        // its last command (a reply lost once) is asked again: if it answers
        // now it counts, as it did before the run's first Start failed.
        if (reader->state() == QkwoReaderInterface::Offline && m_readerPolicy == AnyReader) {
            trace(1, QStringLiteral("Reader %1 is offline: it does not count").arg(reader->signature()));
            continue;
        }
        QString failure;
        if (startInventoryOn(reader, &failure, &result)) {
            m_counting << reader;
            continue;
        }
        lastFailure = failure;
        result.failures << QStringLiteral("Reader %1: %2").arg(reader->signature(), failure);
        if (m_readerPolicy == EveryReader)
            break;
    }
    const bool everyReader = m_readerPolicy == EveryReader;
    if ((everyReader && !result.failures.isEmpty())
        || (m_counting.isEmpty() && !m_resumed && !(result.failures.isEmpty() && takesPassings()))) {
        for (QkwoReaderInterface *reader : countingReaders())
            reader->stopCyclicInventory();
        m_counting.clear();
        if (result.failures.size() > 1 && !everyReader) {
            result.error = QStringLiteral("No reader started counting.");
            result.detail = result.failures.join(QLatin1Char('\n'));
        } else {
            result.error = result.failures.isEmpty() ? QStringLiteral("Could not communicate with the reader.")
                                                     : lastFailure;
            result.detail = result.failures.value(0);
        }
        return result;
    }

    m_lostDuringRun.clear();
    m_held.clear();
    m_lastStampMs.clear();
    m_lateReads = 0;
    // Every read of the run is stamped after this; a resumed race's reads
    // go on from where its journal ended.
    m_markMs = m_resumed ? qMax(startMs, m_race->nowMs()) : startMs;
    m_floorMs = m_resumed ? m_race->nowMs() : std::numeric_limits<qint64>::min();
    for (QkwoReaderInterface *reader : countingReaders())
        m_lastStampMs.insert(reader, m_markMs);
    if (m_resumed) {
        setRunning(true);
        startLink(&result.linkError);
        if (!m_counting.isEmpty() || takesPassings()) {
            if (!m_counting.isEmpty() && startMs < m_race->nowMs())
                emit noticed(QStringLiteral("the clock is %1 ms behind the journal's last entry; reads until then "
                                            "count at the journal's last time in the results")
                                 .arg(m_race->nowMs() - startMs));
            goOnWithResumed(journalNow());
            placeReaders(readerSignatures());
            noteOutage();
        } else {
            m_waitingForReader = true;
            emit resumedWaitingForReader();
        }
    } else {
        newRace(startMs);
        beginJournal(startMs);
        setRunning(true);
        startLink(&result.linkError);
    }
    publishLiveResults();
    emitResultsChanged();
    result.started = true;
    return result;
}

bool RaceSession::openExport(QString *error)
{
    // A Start after a failed one finds the file open already.
    if (m_export->isOpen() && m_export->fileName() == m_exportPath)
        return true;
    m_export->close();
    if (m_exportPath.isEmpty())
        return true;
    if (m_export->open(m_exportPath))
        return true;
    *error = m_export->errorString();
    return false;
}

void RaceSession::goOnWithResumed(qint64 atMs)
{
    m_resumed = false;
    // The time the program was down is a time nobody counted at the line:
    // the laps over it are marked like those over a reader's outage.
    // (One that went down during an outage has it still open: the reader
    // that counts now ends it.)
    if (m_resumedGapFromMs >= 0 && m_race && !m_race->inOutage() && !m_counting.isEmpty()) {
        const qint64 fromMs = qMin(m_resumedGapFromMs, atMs);
        m_race->beginOutage(fromMs);
        journal(RaceJournalEntry::action(RaceJournalEntry::Outage, fromMs,
                                         RaceRebuild::outageData(RaceRebuild::OutageBegan)));
        m_race->endOutage(atMs);
        journal(RaceJournalEntry::action(RaceJournalEntry::Outage, atMs,
                                         RaceRebuild::outageData(RaceRebuild::OutageEnded)));
        m_standingsValid = false;
    }
    m_resumedGapFromMs = -1;
    // Marks where the race went on; a rebuild carries the race through it.
    if (m_journal)
        journal(RaceJournalEntry::action(RaceJournalEntry::Start, atMs, resumedStart));
}

QList<QkwoReaderInterface *> RaceSession::stopReaders(const QList<QkwoReaderInterface *> &readers,
                                                      QList<int> *results)
{
    QList<QkwoReaderInterface *> refused;
    const QList<QkwoReaderInterface *> toStop = readers.isEmpty() ? countingReaders() : readers;
    for (QkwoReaderInterface *reader : toStop) {
        // One lost meanwhile has nothing left to stop.
        if (!m_counting.contains(reader))
            continue;
        const int result = reader->stopCyclicInventory();
        if (result == QkwoGlobal::OK)
            continue;
        refused << reader;
        if (results)
            *results << result;
    }
    return refused;
}

void RaceSession::endRun(bool journalStop)
{
    if (m_runState != Running && !m_journal)
        return;
    m_refresh->stop();
    // Whatever waited for the other readers counts before the end.
    release(std::numeric_limits<qint64>::max());
    if (!m_export->writePending() && m_export->pendingLaps() > 0)
        emit lapsNotSaved(m_export->pendingLaps(), m_export->fileName(), m_export->errorString());
    m_export->close();
    const qint64 stopMs = journalNow();
    if (m_race)
        m_race->stop(stopMs);
    if (m_course)
        m_course->stop(stopMs);
    if (journalStop) {
        endJournal();
    } else if (m_journal) {
        m_journal->sync();
        m_journal->close();
        delete m_journal;
        m_journal = nullptr;
    }
    m_waitingForReader = false;
    m_resumed = false;
    m_counting.clear();
    m_lostDuringRun.clear();
    setRunning(false);
    publishLiveResultsNow();
    emitResultsChanged();
}

void RaceSession::refresh()
{
    if (m_runState != Running)
        return;
    const qint64 mark = nextMark();
    release(mark);
    m_lapModel->evaluateAt(mark, m_lostSeconds, m_ignoreSeconds);
    noteClockStep();
    if (m_race && m_race->isRunning()) {
        m_race->advance(mark);
        if (m_course)
            m_course->advance(mark);
    }
    publishLiveResults();
    emit refreshed();
    emitResultsChanged();
}

void RaceSession::noteClockStep()
{
    const qint64 now = nowMs();
    const qint64 step = m_clockWatch.check(now);
    if (step == 0 || !m_journal)
        return;
    trace(1, QStringLiteral("The time of day stepped by %1 ms; lap times keep to the steady clock").arg(step));
    QJsonObject data;
    data.insert(QStringLiteral("stepMs"), double(step));
    data.insert(QStringLiteral("wallMs"), double(m_clockWatch.lastWallMs()));
    journal(RaceJournalEntry::action(RaceJournalEntry::ClockStep, journalNow(), data));
}

qint64 RaceSession::clockNowMs() const
{
    // Stamped reads and unstamped ones (timed with the time of day) share
    // one time line; where a test moves only one of the clocks, the later
    // one is now.
    return qMax(m_lapModel->timeOf(QkwoGlobal::TagReadEvent()), nowMs());
}

qint64 RaceSession::nextMark()
{
    const qint64 now = clockNowMs();
    qint64 mark = now;
    for (QkwoReaderInterface *reader : countingReaders()) {
        const qint64 last = m_lastStampMs.value(reader, m_markMs);
        const int inFlight = reader->reportsInFlight();
        // Reads waiting in its queue are stamped no earlier than its last
        // one; with none waiting, one may be between its stamp and the
        // queue for a moment; a reader without a queue announces each read
        // as it is stamped.
        const qint64 readerMark = inFlight > 0 ? last : inFlight == 0 ? qMax(last, now - m_allowanceMs) : now;
        mark = qMin(mark, readerMark);
    }
    m_markMs = qMax(m_markMs, mark);
    return m_markMs;
}

void RaceSession::takeRead(QkwoReaderInterface *reader, const QkwoGlobal::TagReadEvent &tag)
{
    HeldRead held{tag, RaceJournalActions::read(tag, m_lapModel->timeOf(tag), reader->signature())};
    // A resumed race whose computer's clock is behind its journal: until
    // the clock catches up, reads count at the journal's last time (said
    // at the start).
    held.read.atMs = qMax(held.read.atMs, m_floorMs);
    qint64 &last = m_lastStampMs[reader];
    last = qMax(last, held.read.atMs);
    if (held.read.atMs < m_markMs) {
        // Placed where it belongs would change what was counted already;
        // the race refuses it, as its replay will.
        if (m_lateReads++ == 0)
            warning(QStringLiteral("A read came %1 ms behind the race's event time; such reads are refused")
                        .arg(m_markMs - held.read.atMs));
        countRead(held);
        return;
    }
    // Mostly in order: the back is the place.
    auto at = m_held.end();
    while (at != m_held.begin() && std::prev(at)->read.atMs > held.read.atMs)
        --at;
    m_held.insert(at, std::move(held));
    release(nextMark());
}

void RaceSession::release(qint64 markMs)
{
    while (!m_held.empty() && m_held.front().read.atMs <= markMs) {
        const HeldRead held = std::move(m_held.front());
        m_held.pop_front();
        countRead(held);
    }
}

void RaceSession::countRead(const HeldRead &held)
{
    const QkwoGlobal::TagReadEvent &tag = held.tag;
    const RaceRead &read = held.read;
    // The lap table and the export are the finish line's; a split's reads
    // go to the course (and the journal) only.
    const RaceTimingPoint point = m_course ? m_course->pointOf(read) : RaceTimingPoint();
    if (point.role == RaceTimingPoint::Finish)
        m_lapModel->cyclicInventory(tag, m_lostSeconds, m_ignoreSeconds);
    // The lap table skips reads without a tag id; so do the race and the journal.
    if (tag.tagId.isEmpty() || (!m_journal && !m_race))
        return;
    m_journalLastMs = qMax(m_journalLastMs, read.atMs);
    if (m_race && m_race->isRunning()) {
        if (m_course)
            m_course->addReadAt(point, read);
        else
            m_race->addRead(read);
    }
    // In the order the race took it: a replay counts it the same.
    if (m_journal)
        m_journal->append(read);
}

// --- The race and its journal ------------------------------------------------

void RaceSession::newRace(qint64 startMs)
{
    // The link speaks for the course that goes now.
    stopLink();
    m_received.clear();
    m_journalledPassages.clear();
    m_publishAllOnLink = false;
    m_wasLinked = false;
    m_journalledLink = MqttSettings();
    emit raceAboutToBeReplaced();
    delete m_course;
    m_course = nullptr;
    delete m_race;
    m_race = new Race(this);
    ++m_raceGeneration;
    m_race->setSettings(raceSettings());
    m_race->setRiders(m_riders);
    m_race->start(startMs);
    // The readers attached now stand where they were put; the others are
    // finish lines until they come.
    m_course = new RaceCourse(m_race, this);
    if (m_placement)
        m_course->setPointMap(m_placement(RacePointMap(), readerSignatures()));
    connectRace();
    emit raceReplaced();
}

void RaceSession::connectRace()
{
    connect(m_race, &Race::lapCounted, this, &RaceSession::lapCounted);
    // A passage's reads go to the journal's writer at once, and the
    // passing to the pages.
    connect(m_race, &Race::passageAnnounced, this, [this](const QString &key, const RacePassage &passage) {
        if (m_journal) {
            journalPassage(key, passage);
            m_journal->flush();
        }
        publishLiveResults();
    });
    connect(m_race, &Race::resultsChanged, this, &RaceSession::noteResultsChanged);
    connect(m_race, &Race::undoStateChanged, this, &RaceSession::undoStateChanged);
    // A split passing's reads go to the journal's writer at once, as a
    // finish passage's do.
    connect(m_course, &RaceCourse::splitAnnounced, this,
            [this](const QString &point, const QString &key, const RacePassage &passage) {
                if (m_journal)
                    m_journal->flush();
                emit splitAnnounced(point, key, passage);
                noteResultsChanged();
            });
    connect(m_course, &RaceCourse::splitsChanged, this, &RaceSession::noteResultsChanged);
}

bool RaceSession::openJournal(const QString &folder, QString *error)
{
    return openJournalAs(folder, QString(), error);
}

bool RaceSession::openJournalAs(const QString &folder, const QString &raceId, QString *error, RaceJournalLock *lock)
{
    delete m_journal;
    m_journal = nullptr;
    auto *opened = new RaceJournal(this);
    connect(opened, &RaceJournal::writeFailed, this, &RaceSession::journalWriteFailed);
    connect(opened, &RaceJournal::caughtUp, this, &RaceSession::journalCaughtUp);
    if (!opened->open(folder, raceId, lock)) {
        if (error)
            *error = opened->errorString();
        delete opened;
        return false;
    }
    m_journal = opened;
    return true;
}

void RaceSession::beginJournal(qint64 startMs)
{
    // A journal opened before the start (the command line's --journal)
    // takes this race; otherwise the front end names the folder.
    if (!m_journal && m_journalFolder) {
        const QString folder = m_journalFolder(m_exportPath, QDateTime::fromMSecsSinceEpoch(startMs));
        QString why;
        if (!folder.isEmpty() && !openJournalAs(folder, QString(), &why))
            emit journalNotOpened(why);
    }
    if (!m_journal)
        return;
    m_journalLastMs = startMs;
    m_raceFolder = QFileInfo(m_journal->path()).absolutePath();
    // The run's clock and the time of day agree from here on, until a step.
    m_clockWatch = RaceClockWatch(m_wallClock);
    m_clockWatch.check(startMs);
    journal(RaceJournalEntry::action(RaceJournalEntry::NewRace, startMs));
    journal(RaceJournalEntry::action(RaceJournalEntry::Settings, startMs,
                                     RaceJournalActions::settingsData(m_race->settings())));
    if (!m_riders.isEmpty()) {
        journal(RaceJournalEntry::action(RaceJournalEntry::StartList, startMs,
                                         RaceRebuild::startListData(m_startListFile, m_riders)));
    }
    journal(RaceJournalEntry::action(RaceJournalEntry::Start, startMs));
    // Where each reader stands, when any is placed: a rebuild routes the
    // reads that follow by it.
    if (!m_course->pointMap().isEmpty())
        journal(RaceJournalEntry::action(RaceJournalEntry::Points, startMs, m_course->pointMap().toData()));
}

void RaceSession::journalPassage(const QString &riderKey, const RacePassage &passage)
{
    // A first read's time is the read itself: the journal has it already.
    if (m_race->settings().passageTime == RaceSettings::First || passage.source != RacePassage::Detected
        || passage.status != RacePassage::Counted || m_journalledPassages.contains(passage.id))
        return;
    m_journalledPassages.insert(passage.id);
    journal(RaceJournalEntry::action(RaceJournalEntry::Passage, journalNow(),
                                     RaceJournalActions::passageData(riderKey, passage)));
}

void RaceSession::journal(const RaceJournalEntry &entry)
{
    if (!m_journal)
        return;
    m_journalLastMs = qMax(m_journalLastMs, entry.atMs);
    m_journal->append(entry);
}

void RaceSession::endJournal()
{
    if (!m_journal)
        return;
    journal(RaceJournalEntry::action(RaceJournalEntry::Stop, journalNow()));
    if (!m_journal->sync())
        emit journalNotSaved(m_journal->pendingEntries(), m_journal->path(), m_journal->errorString());
    m_journal->close();
    delete m_journal;
    m_journal = nullptr;
}

bool RaceSession::isUnfinished(const QString &folder)
{
    const JournalState state = journalState(folder);
    return state.unfinished && state.damagedLines == 0;
}

RaceSession::JournalState RaceSession::journalState(const QString &folder)
{
    JournalState state;
    if (folder.isEmpty() || !QFileInfo::exists(RaceJournal::filePath(folder)))
        return state;
    RaceJournalReader reader;
    bool stopped = false;
    bool any = false;
    state.readable = reader.read(
        folder,
        [&](const RaceJournalEntry &entry) {
            any = true;
            noteStop(entry, &stopped);
        },
        RaceJournalReader::SkipDamagedLines);
    if (!state.readable)
        return state;
    state.unfinished = any && !stopped;
    state.damagedLines = reader.skippedLines();
    state.firstDamagedLine = reader.firstSkippedLine();
    return state;
}

bool RaceSession::resumeFrom(const QString &folder, QString *error, RaceJournalReader::Option option)
{
    if (m_runState != Stopped) {
        *error = QStringLiteral("a race is running");
        return false;
    }
    // Before the journal is read: what another counter still appends would
    // be missing from the race, and both would go on appending. A lock that
    // cannot be taken for another reason (no such folder) is left to the
    // reader and the journal's open() below to word.
    RaceJournalLock lock;
    if (QFileInfo::exists(RaceJournal::filePath(folder)) && !lock.lock(folder) && lock.heldElsewhere()) {
        *error = QStringLiteral("%1: %2").arg(RaceJournal::filePath(folder), lock.errorString());
        return false;
    }
    RaceJournalReader reader;
    auto rebuilt = std::make_unique<Race>(this);
    // The course is rebuilt with the race: the journal's points route its
    // reads to the finish line or their splits, as the live race did.
    auto rebuiltCourse = std::make_unique<RaceCourse>(rebuilt.get(), this);
    RaceRebuild rebuild;
    rebuild.begin(*rebuiltCourse, RaceRebuild::Overrides(), {});
    // The journal as a stream, into the race as it is read: a long race's
    // journal is far larger than the race. Kept are only the passings other
    // machines sent, for the link's subscriber to take again.
    QVector<QByteArray> received;
    QSet<int> journalledPassages;
    bool linked = false;
    MqttSettings link;
    const bool rebuiltOk = rebuild.rebuildFrom(reader, folder, option, [&](const RaceJournalEntry &entry) {
        if (entry.type == RaceJournalEntry::Received) {
            received.append(RaceRebuild::receivedMessage(entry.data));
        } else if (entry.type == RaceJournalEntry::Passage) {
            const QJsonValue id = entry.data.value(QLatin1String("passage"));
            if (id.isDouble())
                journalledPassages.insert(id.toInt());
        } else if (entry.type == RaceJournalEntry::Link) {
            linked = true;
            link = MqttSettings::fromJournalData(entry.data);
        }
    });
    if (!rebuiltOk) {
        *error = rebuild.errorString();
        return false;
    }
    for (const QString &note : reader.notes())
        emit noticed(note);

    stopLink();
    emit raceAboutToBeReplaced();
    delete m_course;
    delete m_race;
    m_race = rebuilt.release();
    ++m_raceGeneration;
    m_course = rebuiltCourse.release();
    connectRace();
    // The lap table counts as the race did.
    m_lostSeconds = wholeSeconds(m_race->settings().lostMs);
    m_ignoreSeconds = wholeSeconds(m_race->settings().ignoreMs);
    m_settings = m_race->settings();
    m_raceFolder = QDir(folder).absolutePath();
    m_received = received;
    m_journalledPassages = journalledPassages;
    m_wasLinked = linked;
    m_journalledLink = link;
    // A resumed race goes out again whole; receivers keep one copy of each.
    m_publishAllOnLink = true;
    m_resumed = true;
    QString why;
    if (!openJournalAs(m_raceFolder, reader.raceId(), &why, &lock))
        emit journalNotOpened(why);
    m_journalLastMs = qMax(rebuild.lastMs(), m_race->nowMs());
    m_resumedGapFromMs = rebuild.endsStopped() ? -1 : m_journalLastMs;
    m_clockWatch = RaceClockWatch(m_wallClock);
    m_clockWatch.check(nowMs());
    trace(1, QStringLiteral("Resumed the race journalled in ") + m_raceFolder);
    emit raceReplaced();
    return true;
}

// --- Corrections -------------------------------------------------------------

void RaceSession::journalCorrection(RaceJournalEntry::Type type, qint64 atMs, const QJsonObject &data)
{
    const RaceJournalEntry entry = RaceJournalEntry::action(type, atMs, data);
    if (m_journal) {
        journal(entry);
        m_journal->flush();
        return;
    }
    // After the run the race can still be corrected: its journal is opened
    // again for the entry, so that a rebuild gives the corrected results.
    if (m_raceFolder.isEmpty())
        return;
    RaceJournal later;
    if (!later.open(m_raceFolder)) {
        emit correctionNotJournalled(later.errorString());
        return;
    }
    later.append(entry);
    if (!later.close())
        emit correctionNotJournalled(later.errorString());
}

bool RaceSession::applyCorrection(const std::function<bool()> &change, RaceJournalEntry::Type type,
                                  const QJsonObject &data)
{
    if (!m_race || !m_race->isStarted())
        return false;
    // The race is brought up to its event time first (not beyond: reads
    // still on their way count at their stamps), so that the correction
    // lands where the journal puts it and a rebuild applies it at the same
    // place.
    qint64 now = m_race->nowMs();
    if (m_race->isRunning()) {
        const qint64 mark = nextMark();
        release(mark);
        m_race->advance(mark);
        if (m_course)
            m_course->advance(mark);
        now = qMax(now, m_race->nowMs());
    } else {
        now = qMax(qMax(nowMs(), m_journalLastMs), now);
    }
    if (!change())
        return false;
    m_journalLastMs = qMax(m_journalLastMs, now);
    journalCorrection(type, now, data);
    publishLiveResults();
    emitResultsChanged();
    return true;
}

bool RaceSession::addLapNow(const QString &riderKey)
{
    if (!m_race)
        return false;
    return addLapAt(riderKey, qMax(nowMs(), m_race->nowMs()));
}

bool RaceSession::addLapAt(const QString &riderKey, qint64 atMs)
{
    if (!m_race || m_race->rider(riderKey).key.isEmpty())
        return false;
    return applyCorrection([&] { return m_race->addLap(riderKey, atMs) != 0; }, RaceJournalEntry::Correction,
                           RaceRebuild::addLapData(riderKey, atMs));
}

bool RaceSession::deleteLap(int passageId)
{
    return applyCorrection([&] { return m_race->deleteLap(passageId); }, RaceJournalEntry::Correction,
                           RaceRebuild::deleteLapData(passageId));
}

bool RaceSession::deleteLastLap(const QString &riderKey)
{
    if (!m_race)
        return false;
    const RaceRiderLaps rider = m_race->rider(riderKey);
    // The latest lap that counts; a rider with none but refused passages
    // loses the latest of those.
    for (int i = rider.passages.size() - 1; i >= 0; --i) {
        if (rider.passages.at(i).status == RacePassage::Counted)
            return deleteLap(rider.passages.at(i).id);
    }
    return !rider.passages.isEmpty() && deleteLap(rider.passages.last().id);
}

bool RaceSession::moveLap(int passageId, qint64 atMs)
{
    return applyCorrection([&] { return m_race->moveLap(passageId, atMs); }, RaceJournalEntry::Correction,
                           RaceRebuild::moveLapData(passageId, atMs));
}

bool RaceSession::startWaveNow(const QString &wave)
{
    if (!m_race || !m_race->isRunning())
        return false;
    const qint64 atMs = qMax(nowMs(), m_race->nowMs());
    return applyCorrection([&] { return m_race->startWave(wave, atMs); }, RaceJournalEntry::Correction,
                           RaceRebuild::waveStartData(wave, atMs));
}

bool RaceSession::setGunTime(qint64 atMs)
{
    return applyCorrection([&] { return m_race->setGunTime(atMs); }, RaceJournalEntry::Correction,
                           RaceRebuild::gunData(atMs));
}

bool RaceSession::setWaveStart(const QString &wave, qint64 atMs)
{
    return applyCorrection([&] { return m_race->setWaveStart(wave, atMs); }, RaceJournalEntry::Correction,
                           RaceRebuild::waveTimeData(wave, atMs));
}

bool RaceSession::setStatus(const QString &riderKey, RaceRiderLaps::Status status, const QString &reason)
{
    return applyCorrection([&] { return m_race->setStatus(riderKey, status, reason); }, RaceJournalEntry::Correction,
                           RaceRebuild::statusData(riderKey, status, reason.trimmed()));
}

bool RaceSession::addPenalty(const QString &riderKey, qint64 ms, const QString &reason)
{
    return applyCorrection([&] { return m_race->addPenalty(riderKey, ms, reason); }, RaceJournalEntry::Correction,
                           RaceRebuild::penaltyData(riderKey, ms, reason.trimmed()));
}

// Why a bib typed at the line cannot take a passage, for the operator.
static bool refuseBib(const Race *race, const QString &bib, QString *why)
{
    QString reason;
    if (!race || !race->isStarted())
        reason = QStringLiteral("no race has started");
    else if (bib.trimmed().isEmpty())
        reason = QStringLiteral("no bib given");
    else if (race->rider(bib.trimmed()).key.isEmpty() || !race->rider(bib.trimmed()).known)
        reason = QStringLiteral("bib %1 is not on the start list").arg(bib.trimmed());
    else if (race->riderStartMs(bib.trimmed()) < 0)
        reason = QStringLiteral("bib %1 has not started yet").arg(bib.trimmed());
    if (reason.isEmpty())
        return false;
    if (why)
        *why = reason;
    return true;
}

bool RaceSession::typedBib(const QString &bib, QString *why)
{
    if (refuseBib(m_race, bib, why))
        return false;
    return addLapNow(bib.trimmed());
}

int RaceSession::addLooseTimeNow()
{
    if (!m_race || !m_race->isStarted())
        return 0;
    const qint64 atMs = qMax(nowMs(), m_race->nowMs());
    int id = 0;
    applyCorrection([&] { return (id = m_race->addLooseTime(atMs)) != 0; }, RaceJournalEntry::Correction,
                    RaceRebuild::looseTimeData(atMs));
    return id;
}

int RaceSession::lastLooseTime() const
{
    return m_race && !m_race->looseTimes().isEmpty() ? m_race->looseTimes().constLast().id : 0;
}

bool RaceSession::assignLooseTime(int looseId, const QString &bib, QString *why)
{
    if (refuseBib(m_race, bib, why))
        return false;
    if (applyCorrection([&] { return m_race->assignLooseTime(looseId, bib.trimmed()); }, RaceJournalEntry::Correction,
                        RaceRebuild::assignTimeData(looseId, bib.trimmed())))
        return true;
    if (why)
        *why = QStringLiteral("the time is before bib %1 started, or was given a bib already").arg(bib.trimmed());
    return false;
}

bool RaceSession::assignTag(const QByteArray &tagId, const QString &bib, QString *why)
{
    if (refuseBib(m_race, bib, why))
        return false;
    if (applyCorrection([&] { return m_race->assignTag(tagId, bib.trimmed()); }, RaceJournalEntry::Correction,
                        RaceRebuild::assignTagData(tagId, bib.trimmed())))
        return true;
    if (why)
        *why = QStringLiteral("tag %1 is on the start list or was never read").arg(Race::unknownKey(tagId));
    return false;
}

bool RaceSession::undo()
{
    if (!canUndo())
        return false;
    return applyCorrection([&] { return m_race->undo(); }, RaceJournalEntry::Undo);
}

bool RaceSession::redo()
{
    if (!canRedo())
        return false;
    return applyCorrection([&] { return m_race->redo(); }, RaceJournalEntry::Redo);
}

bool RaceSession::canUndo() const
{
    return m_race && m_race->isStarted() && m_race->canUndo();
}

bool RaceSession::canRedo() const
{
    return m_race && m_race->isStarted() && m_race->canRedo();
}

QString RaceSession::undoText() const
{
    return canUndo() ? m_race->undoText() : QString();
}

QString RaceSession::redoText() const
{
    return canRedo() ? m_race->redoText() : QString();
}

bool RaceSession::writeResults(const QString &path, QString *error) const
{
    if (!m_race || !m_race->isStarted()) {
        *error = QStringLiteral("no race has started");
        return false;
    }
    return RaceResultsFile::write(*m_race, path, error, m_course, m_resultsTitle, m_resultsOrganiser);
}

bool RaceSession::writeSplits(const QString &path, QString *error) const
{
    if (!m_course) {
        *error = QStringLiteral("no race has started");
        return false;
    }
    return RaceSplitsCsvWriter::write(*m_course, path, error);
}

// --- Live results ------------------------------------------------------------

bool RaceSession::serveLiveResults(const ServeAddress &address, QString *error)
{
    stopLiveResults();
    if (!m_liveHub)
        m_liveHub = std::make_unique<LiveResultsHub>();
    auto server = std::make_unique<LiveResultsServer>(m_liveHub.get());
    if (!server->listen(address.address, address.port)) {
        *error = server->errorString();
        return false;
    }
    m_liveServer = std::move(server);
    m_livePublisher = std::make_unique<LiveResultsPublisher>(m_liveHub.get());
    publishLiveResultsNow();
    // The first page to come finds the race, not an empty document.
    m_livePublisher->flush();
    return true;
}

void RaceSession::stopLiveResults()
{
    if (!m_liveServer)
        return;
    m_livePublisher.reset();
    m_liveServer->stop();
    m_liveServer.reset();
    trace(1, QStringLiteral("Live results stopped"));
}

QString RaceSession::liveResultsUrl() const
{
    return m_liveServer && m_liveServer->isListening() ? m_liveServer->url() : QString();
}

void RaceSession::noteResultsChanged()
{
    // A change after a quiet spell is shown at once; those that follow
    // within the interval (a mass passage, a recount of every rider) are
    // shown together at its end, so that views of a large field keep up.
    if (m_viewsTimer->isActive())
        return;
    if (!m_viewsShown.isValid() || m_viewsShown.elapsed() >= ViewsIntervalMs) {
        emitResultsChanged();
        return;
    }
    m_viewsTimer->start(int(ViewsIntervalMs - m_viewsShown.elapsed()));
}

void RaceSession::emitResultsChanged()
{
    m_viewsTimer->stop();
    m_viewsShown.start();
    emit resultsChanged();
}

void RaceSession::publishLiveResults()
{
    if (!m_liveServer || !m_liveHub)
        return;
    // However many passings come, the pages get a few updates a second:
    // each one is the race as it stands then.
    if (!m_publishTimer->isActive())
        m_publishTimer->start();
}

void RaceSession::publishLiveResultsNow()
{
    m_publishTimer->stop();
    if (!m_liveServer || !m_livePublisher)
        return;
    if (!m_race || !m_race->isStarted()) {
        m_livePublisher->post(LiveRaceClock(), RaceResults(), QVector<RacePassing>(), RaceSplitTable());
        return;
    }
    // What the race is now is taken here; the JSON is written elsewhere.
    const qint64 now = m_race->isRunning() ? qMax(nowMs(), m_race->nowMs()) : 0;
    const RaceResults standing = results();
    m_livePublisher->post(LiveResultsHub::clockOf(m_race, now), standing,
                          RacePassing::latest(riders(), LiveResultsHub::DefaultPassingsShown),
                          RaceSplitTable(m_course, standing.overall()));
}

void RaceSession::updateStandings() const
{
    if (!m_race) {
        m_standingRiders.clear();
        m_standingResults = RaceResults();
        m_standingsValid = false;
        return;
    }
    const quint64 revision = m_course ? m_course->revision() : m_race->revision();
    if (m_standingsValid && m_standingsGeneration == m_raceGeneration && m_standingsRevision == revision)
        return;
    m_standingRiders = m_course ? m_course->riders() : m_race->riders();
    m_standingResults = RaceResults(m_standingRiders, m_race->startMs());
    m_standingsGeneration = m_raceGeneration;
    m_standingsRevision = revision;
    m_standingsValid = true;
}

bool RaceSession::finishCounted() const
{
    for (QkwoReaderInterface *reader : m_counting) {
        if (!reader)
            continue;
        const RaceTimingPoint point = m_course ? m_course->pointMap().pointFor(reader->signature(), RacePointMap::AllAntennas)
                                               : RaceTimingPoint();
        if (point.role == RaceTimingPoint::Finish)
            return true;
    }
    return false;
}

void RaceSession::noteOutage()
{
    if (m_runState != Running || !m_race)
        return;
    const bool open = m_race->inOutage();
    const bool counted = finishCounted();
    if (counted == !open)
        return;
    // Journalled, so that a resumed or replayed race marks the same laps.
    const qint64 now = qMax(journalNow(), m_race->nowMs());
    if (counted)
        m_race->endOutage(now);
    else
        m_race->beginOutage(now);
    journal(RaceJournalEntry::action(RaceJournalEntry::Outage, now,
                                     RaceRebuild::outageData(counted ? RaceRebuild::OutageEnded
                                                                     : RaceRebuild::OutageBegan)));
    if (m_journal)
        m_journal->flush();
    m_standingsValid = false;
}

QVector<RaceOutage> RaceSession::outages() const
{
    return m_race ? m_race->outages() : QVector<RaceOutage>();
}

int RaceSession::ridersDueDuringLastOutage() const
{
    if (!m_race || m_race->outages().isEmpty() || m_race->inOutage())
        return 0;
    const RaceOutage o = m_race->outages().constLast();
    int due = 0;
    for (const RaceRiderLaps &rider : m_race->riders()) {
        qint64 last = -1;
        qint64 lap = -1;
        for (const RacePassage &p : rider.passages) {
            if (p.status != RacePassage::Counted || p.atMs > o.fromMs)
                continue;
            if (last >= 0)
                lap = p.atMs - last;
            last = p.atMs;
        }
        if (last >= 0 && lap > 0 && last + lap >= o.fromMs && last + lap <= o.toMs)
            ++due;
    }
    return due;
}

QVector<RaceRiderLaps> RaceSession::riders() const
{
    updateStandings();
    return m_standingRiders;
}

RaceResults RaceSession::results() const
{
    updateStandings();
    return m_standingResults;
}

QVector<RaceUnknownTag> RaceSession::unknownTags() const
{
    QVector<RaceUnknownTag> tags;
    if (!m_race || m_race->startList().isEmpty())
        return tags;
    for (const RaceRiderLaps &rider : riders()) {
        if (rider.known)
            continue;
        RaceUnknownTag tag;
        tag.key = rider.key;
        tag.tagId = rider.rider.tagIds.value(0, QByteArray::fromHex(rider.key.toLatin1()));
        tag.passages = rider.passages.size();
        for (const RacePassage &passage : rider.passages)
            tag.lastSeenMs = qMax(tag.lastSeenMs, passage.atMs);
        // The lap table has every read, the race a time per passage only.
        if (const Tag *read = m_lapModel->tagOf(tag.tagId))
            tag.lastSeenMs = qMax(tag.lastSeenMs, read->lastSeen().toMSecsSinceEpoch());
        tags << tag;
    }
    return tags;
}

// --- Link ----------------------------------------------------------------------

bool RaceSession::startLink(QString *error)
{
    QString why;
    auto fail = [&](const QString &text) {
        *error = text;
        return false;
    };
    MqttSettings settings = m_linkSettings;
    if (!settings.enabled || !m_course || m_link)
        return true;
    // The journal's own id names this machine's passings and finds its
    // session on the broker again after a resume. A machine that only
    // takes passings may run without a journal, under an id of its own.
    QString source = m_journal ? m_journal->raceId() : QString();
    if (source.isEmpty()) {
        if (settings.publish)
            return fail(QStringLiteral("the race has no journal to keep them."));
        source = QUuid::createUuid().toString(QUuid::WithoutBraces);
    }
    if (m_wasLinked) {
        const QString conflict = linkSettingsConflict();
        if (!conflict.isEmpty())
            return fail(conflict);
        // Not given again: the race goes on as it was linked.
        if (settings.raceId.isEmpty())
            settings.raceId = m_journalledLink.raceId;
        if (settings.raceKeyFile.isEmpty())
            settings.raceKeyFile = m_journalledLink.raceKeyFile;
    }
    if (settings.raceId.isEmpty())
        settings.raceId = source;
    m_linkRaceId = settings.raceId;
    QByteArray password = m_linkPassword;
    if (password.isEmpty() && !settings.passwordFile.isEmpty()) {
        if (!settings.readPassword(&password, &why))
            return fail(why);
        if (!why.isEmpty())
            trace(1, why);
    }
    QByteArray raceKey;
    if (!settings.raceKeyFile.isEmpty()) {
        if (!settings.readRaceKey(&raceKey, &why))
            return fail(why);
        if (!why.isEmpty())
            trace(1, why);
    }
    m_link = new RaceLink(m_course, this);
    m_link->setRaceKey(raceKey);
    if (RaceSubscriber *in = m_link->subscriber(settings)) {
        in->setClock([this] { return nowMs(); });
        // What the journal kept counts again before anything new comes.
        for (const QByteArray &message : qAsConst(m_received))
            in->take(message);
        connect(in, &RaceSubscriber::refused, this,
                [this](const QString &text) { emit noticed(QStringLiteral("MQTT: %1; left out").arg(text)); });
    }
    connect(m_link, &RaceLink::received, this, [this](const QByteArray &message) {
        if (m_journal)
            journal(RaceJournalEntry::action(RaceJournalEntry::Received, journalNow(),
                                             RaceRebuild::receivedData(message)));
        emit linkReceived(message);
        publishLiveResults();
        noteResultsChanged();
    });
    connect(m_link, &RaceLink::refused, this,
            [this](const QString &text) { emit noticed(QStringLiteral("MQTT: %1; left out").arg(text)); });
    connect(m_link, &RaceLink::statusChanged, this, &RaceSession::linkChanged);
    connect(m_link, &RaceLink::brokerRefused, this, &RaceSession::linkRefused);
    if (!m_link->start(settings, password, source, &why)) {
        delete m_link;
        m_link = nullptr;
        return fail(why);
    }
    // Journalled when it changes, so that a resume finds the race under
    // the same id on the broker.
    if (m_journal && (!m_wasLinked || m_journalledLink.journalData() != settings.journalData())) {
        journal(RaceJournalEntry::action(RaceJournalEntry::Link, journalNow(), settings.journalData()));
        m_journal->flush();
    }
    m_wasLinked = true;
    m_journalledLink = settings;
    if (m_publishAllOnLink)
        m_link->publishAll();
    m_publishAllOnLink = false;
    m_received.clear();
    emit linkChanged();
    return true;
}

QString RaceSession::linkSettingsConflict() const
{
    if (!m_wasLinked || !m_linkSettings.enabled || m_linkSettings.raceId.isEmpty()
        || m_journalledLink.raceId.isEmpty() || m_linkSettings.raceId == m_journalledLink.raceId)
        return QString();
    const QString which = m_raceFolder.isEmpty()
                              ? QStringLiteral("this race")
                              : QStringLiteral("the race in %1").arg(QDir::toNativeSeparators(m_raceFolder));
    return QStringLiteral("%1 is race \"%2\" on the broker, not \"%3\"; give \"%2\" or none to go on with it")
        .arg(which, m_journalledLink.raceId, m_linkSettings.raceId);
}

void RaceSession::stopLink()
{
    if (!m_link)
        return;
    m_link->stop();
    delete m_link;
    m_link = nullptr;
    emit linkChanged();
}

bool RaceSession::drainLink(int timeoutMs)
{
    return !m_link || m_link->backlog() == 0 || m_link->drain(timeoutMs);
}
