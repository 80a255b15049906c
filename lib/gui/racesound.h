#ifndef RACESOUND_H
#define RACESOUND_H

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <functional>

class QSoundEffect;

// The race's sounds: a short tone for every counted lap and an alarm when
// the reader is lost, so the organiser hears the line without watching it.
//
// The sounds are made at run time as small WAV files in a folder of the
// object's own. Without a working sound output (no sound server, no
// device) requests are accepted and nothing is heard: a lap counter must
// never stop or ask because of its speaker. One trace line says so.
class RaceSound : public QObject
{
    Q_OBJECT
public:
    enum Sound { LapTone, Alarm, StopAlarm };
    // Plays, or stops, a sound; the default one uses Qt's sound effects.
    using PlayFunction = std::function<void(Sound)>;

    explicit RaceSound(QObject *parent = nullptr);
    ~RaceSound() override;

    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }

    // A lap tone while one still plays starts it again: a bunch of riders
    // crossing together is heard as a burst, not as a queue that lags behind.
    void playLap();
    // The alarm sounds a few times and ends by itself; stopAlarm() ends it
    // at once, e.g. when the loss is acknowledged.
    void playAlarm();
    void stopAlarm();

    // Requests accepted while enabled.
    int lapsPlayed() const { return m_lapsPlayed; }
    int alarmsPlayed() const { return m_alarmsPlayed; }

    // Replaces the playing, for tests and for front ends that play
    // differently; an empty function restores the default.
    void setPlayFunction(PlayFunction play);

    // The generated files; empty when they could not be written.
    QString lapSoundPath() const { return m_lapPath; }
    QString alarmSoundPath() const { return m_alarmPath; }

    static constexpr int SampleRate = 44100;
    static constexpr int LapToneMs = 120;
    static constexpr int AlarmMs = 1000;
    static constexpr int AlarmRepeats = 3;
    // Why there is no sound to be heard (no sound server, no output
    // device); empty while none is known. Asked of the system once, at the
    // first sound, so that a machine without sound is not asked again for
    // every lap.
    QString unavailableReason() const { return m_unavailableReason; }

    // 16-bit PCM mono WAV files of the two sounds.
    static QByteArray lapToneWav();
    static QByteArray alarmWav();

signals:
    // Once, when the machine turns out to have no sound output.
    void unavailable(const QString &reason);

private:
    void play(Sound sound);
    QSoundEffect *effect(Sound sound);
    bool outputAvailable();
    void reportUnavailable(const QString &reason);

    bool m_enabled = true;
    int m_lapsPlayed = 0;
    int m_alarmsPlayed = 0;
    bool m_unavailableReported = false;
    bool m_outputChecked = false;
    QString m_unavailableReason;
    PlayFunction m_play;
    QTemporaryDir m_folder;
    QString m_lapPath;
    QString m_alarmPath;
    // Made on first use, so a board with sounds off never opens the output.
    QSoundEffect *m_lapEffect = nullptr;
    QSoundEffect *m_alarmEffect = nullptr;
};

#endif // RACESOUND_H
