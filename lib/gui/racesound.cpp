/*
 * Generates the lap tone and the alarm as WAV files when the object is created, and plays them on
 * request. playLap(), playAlarm() and stopAlarm() all go through play(), which hands the sound to
 * a function set from outside or else to a QSoundEffect made on first use. The first failure, be
 * it in writing the files, finding an output or loading a sound, is reported once, and its stored
 * reason keeps QSoundEffect playback silent from then on.
 */
#include "racesound.h"

#include "qkwotracemodule.h"

#include <QDataStream>
#include <QSaveFile>
#include <QSoundEffect>
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
#include <QAudioDevice>
#include <QMediaDevices>
#else
#include <QAudioDeviceInfo>
#endif
#include <QUrl>
#include <QVector>
#include <QtMath>

namespace {

const QString traceModule = QStringLiteral("RaceSound");

int samplesFor(int ms)
{
    // Multiplies before dividing: 10 / 1000 alone would already be 0 in whole numbers.
    return RaceSound::SampleRate * ms / 1000;
}

// A sine tone with short ramps at both ends: a tone that starts or stops
// at full level clicks.
void appendTone(QVector<qint16> &samples, double frequency, int ms, int rampMs, double level)
{
    const int count = samplesFor(ms);
    // At least 1, because the envelope divides by it.
    const int ramp = qMax(1, samplesFor(rampMs));
    for (int index = 0; index < count; ++index) {
        // The distance to the nearer end sets the volume. With 1000 samples and a ramp of 100,
        // sample 50 plays at half level, sample 974 at a quarter, and the first and last at zero.
        const double envelope = qMin(1.0, qMin(index, count - 1 - index) / double(ramp));
        const double value = level * envelope * qSin(2.0 * M_PI * frequency * index / RaceSound::SampleRate);
        // A level of at most 1 keeps the value within 16 bits; 0.6 peaks at 19660.
        samples.append(qint16(qRound(value * 32767.0)));
    }
}

QByteArray wavOf(const QVector<qint16> &samples)
{
    const quint32 dataBytes = quint32(samples.size()) * 2;
    QByteArray wav;
    QDataStream out(&wav, QIODevice::WriteOnly);
    // WAV numbers are little-endian, while QDataStream writes big-endian by default.
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    // Counts everything after the first 8 bytes of the 44-byte header: three samples are 6 data
    // bytes, so 42 is written here.
    out << quint32(36 + dataBytes);
    out.writeRawData("WAVE", 4);
    out.writeRawData("fmt ", 4);
    out << quint32(16) << quint16(1) << quint16(1) // PCM, mono
        << quint32(RaceSound::SampleRate) << quint32(RaceSound::SampleRate * 2) // byte rate
        << quint16(2) << quint16(16); // block align, bits per sample
    out.writeRawData("data", 4);
    out << dataBytes;
    for (qint16 sample : samples)
        out << sample;
    return wav;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    // QSaveFile puts the file in place only at commit(), so a failed write leaves no half-written
    // sound behind.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

} // namespace

RaceSound::RaceSound(QObject *parent)
    : QObject(parent)
{
    if (!m_folder.isValid()) {
        reportUnavailable(QStringLiteral("no folder for the sound files: %1").arg(m_folder.errorString()));
        return;
    }
    const QString lapPath = m_folder.filePath(QStringLiteral("lap.wav"));
    const QString alarmPath = m_folder.filePath(QStringLiteral("alarm.wav"));
    if (!writeFile(lapPath, lapToneWav()) || !writeFile(alarmPath, alarmWav())) {
        reportUnavailable(QStringLiteral("the sound files could not be written to %1").arg(m_folder.path()));
        return;
    }
    // Set only once both files are written; with an empty path effect() creates no player.
    m_lapPath = lapPath;
    m_alarmPath = alarmPath;
}

RaceSound::~RaceSound() = default;

void RaceSound::setEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    // Cuts off an alarm that is still sounding. play() does not look at m_enabled; playLap() and
    // playAlarm() do.
    if (!enabled)
        play(StopAlarm);
    m_enabled = enabled;
}

void RaceSound::playLap()
{
    if (!m_enabled)
        return;
    // Counts the tones asked for while enabled, whether or not an output can play them.
    ++m_lapsPlayed;
    play(LapTone);
}

void RaceSound::playAlarm()
{
    if (!m_enabled)
        return;
    ++m_alarmsPlayed;
    play(Alarm);
}

void RaceSound::stopAlarm()
{
    play(StopAlarm);
}

void RaceSound::setPlayFunction(PlayFunction play)
{
    // The function replaces the sound output entirely, including the check for a device. An empty
    // one brings the output back.
    m_play = std::move(play);
}

QByteArray RaceSound::lapToneWav()
{
    QVector<qint16> samples;
    appendTone(samples, 880.0, LapToneMs, 10, 0.6);
    return wavOf(samples);
}

QByteArray RaceSound::alarmWav()
{
    // Two tones in turn, unlike the single lap tone, so the alarm is told
    // apart without looking.
    QVector<qint16> samples;
    // Four equal steps, at 600, 900, 600 and 900 Hz.
    const int step = AlarmMs / 4;
    for (int half = 0; half < 4; ++half)
        appendTone(samples, half % 2 == 0 ? 600.0 : 900.0, step, 5, 0.7);
    return wavOf(samples);
}

void RaceSound::play(Sound sound)
{
    if (m_play) {
        m_play(sound);
        return;
    }
    // Handled before the output check, so stopping neither looks for a device nor creates a
    // player.
    if (sound == StopAlarm) {
        if (m_alarmEffect)
            m_alarmEffect->stop();
        return;
    }
    if (!outputAvailable())
        return;
    QSoundEffect *player = effect(sound);
    if (!player || player->status() == QSoundEffect::Error)
        return;
    // A sound asked for while it still plays starts again from the beginning.
    if (player->isPlaying())
        player->stop();
    player->play();
}

QSoundEffect *RaceSound::effect(Sound sound)
{
    // A reference to the member, so that the player created below is kept for the next call.
    QSoundEffect *&player = sound == Alarm ? m_alarmEffect : m_lapEffect;
    const QString path = sound == Alarm ? m_alarmPath : m_lapPath;
    if (player || path.isEmpty())
        return player;
    player = new QSoundEffect(this);
    player->setLoopCount(sound == Alarm ? AlarmRepeats : 1);
    // Connected before setSource(), so that an error while loading is caught too.
    connect(player, &QSoundEffect::statusChanged, this, [this, player] {
        if (player->status() == QSoundEffect::Error)
            reportUnavailable(QStringLiteral("no sound output, the race goes on silently"));
    });
    player->setSource(QUrl::fromLocalFile(path));
    return player;
}

bool RaceSound::outputAvailable()
{
    // The device is looked up once per object; later calls go by the stored reason, which other
    // failures set as well.
    if (!m_outputChecked) {
        m_outputChecked = true;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        const bool none = QMediaDevices::defaultAudioOutput().isNull();
#else
        const bool none = QAudioDeviceInfo::defaultOutputDevice().isNull();
#endif
        // Without a sound server every sound effect would try to reach it
        // again, and say so on standard error each time.
        if (none)
            reportUnavailable(QStringLiteral("no sound output device or sound server, the race goes on silently"));
    }
    return m_unavailableReason.isEmpty();
}

void RaceSound::reportUnavailable(const QString &reason)
{
    // The first reason stands; later failures are neither traced nor signalled.
    if (m_unavailableReported)
        return;
    m_unavailableReported = true;
    m_unavailableReason = reason;
    Qkwo::trace(traceModule, 1, QStringLiteral("Sounds off: %1").arg(reason));
    emit unavailable(reason);
}
