/*
 * Checks that RaceSound plays, counts and falls silent as asked, that its WAV data is well formed,
 * and that the real output behaves with or without a sound device. The playing tests swap the
 * output for a lambda through setPlayFunction() and read back the order of requests. The tone
 * tests work on the WAV bytes: samplesOf() cuts off the header and signChanges() measures pitch by
 * counting zero crossings. That cut relies on the 44-byte header that wavHeader() pins down.
 */
#include "racesound.h"

#include "qkwotrace.h"

#include <QApplication>
#include <QDataStream>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

class tst_RaceSound : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function, also when a failed check left it early, so the
    // trace level set by realOutputIsHarmless() can't leak into another test.
    void cleanup() { QkwoTrace::init(-1, QkwoTrace::Signal); }
    void enabledByDefault();
    void disabledPlaysNothing();
    void enabledCounts();
    void disablingStopsTheAlarm();
    void emptyPlayFunctionRestoresDefault();
    void wavHeader_data();
    void wavHeader();
    void tonesFadeInAndOut_data();
    void tonesFadeInAndOut();
    void alarmHasTwoTones();
    void realOutputIsHarmless();

private:
    // Expects 16-bit mono samples after a 44-byte header. Shorter input gives an empty list, which
    // tonesFadeInAndOut() rules out before it calls first() and last().
    static QVector<qint16> samplesOf(const QByteArray &wav)
    {
        QVector<qint16> samples;
        QDataStream in(wav.mid(44));
        // QDataStream reads big-endian unless told otherwise, while WAV stores the low byte first:
        // 00 01 must read as 256, not 1.
        in.setByteOrder(QDataStream::LittleEndian);
        while (!in.atEnd()) {
            qint16 sample = 0;
            in >> sample;
            samples.append(sample);
        }
        return samples;
    }
    // Compares neighbours inside the window only, so a count of 0 or 1 gives 0; from + count must
    // not pass the end of the list. Zero counts as positive: 5, -3, 0, 2 gives two changes.
    static int signChanges(const QVector<qint16> &samples, int from, int count)
    {
        int changes = 0;
        for (int index = from + 1; index < from + count; ++index) {
            if ((samples.at(index - 1) < 0) != (samples.at(index) < 0))
                ++changes;
        }
        return changes;
    }
};

void tst_RaceSound::enabledByDefault()
{
    RaceSound sound;
    QVERIFY(sound.isEnabled());
    QCOMPARE(sound.lapsPlayed(), 0);
    QCOMPARE(sound.alarmsPlayed(), 0);
}

void tst_RaceSound::disabledPlaysNothing()
{
    RaceSound sound;
    QVector<RaceSound::Sound> played;
    sound.setPlayFunction([&](RaceSound::Sound s) { played.append(s); });
    sound.setEnabled(false);
    QVERIFY(!sound.isEnabled());
    sound.playLap();
    sound.playAlarm();
    sound.playLap();
    QCOMPARE(sound.lapsPlayed(), 0);
    QCOMPARE(sound.alarmsPlayed(), 0);
    // Looks for the two sounds rather than for an empty list, so a StopAlarm sent by
    // setEnabled(false) would not fail the test.
    QVERIFY(!played.contains(RaceSound::LapTone));
    QVERIFY(!played.contains(RaceSound::Alarm));
}

void tst_RaceSound::enabledCounts()
{
    RaceSound sound;
    QVector<RaceSound::Sound> played;
    sound.setPlayFunction([&](RaceSound::Sound s) { played.append(s); });
    sound.playLap();
    sound.playLap();
    sound.playAlarm();
    sound.stopAlarm();
    sound.playLap();
    QCOMPARE(sound.lapsPlayed(), 3);
    QCOMPARE(sound.alarmsPlayed(), 1);
    // Stopping reaches the play function as a request of its own but counts as neither lap nor
    // alarm.
    const QVector<RaceSound::Sound> expected = {RaceSound::LapTone, RaceSound::LapTone, RaceSound::Alarm,
                                                RaceSound::StopAlarm, RaceSound::LapTone};
    QCOMPARE(played, expected);

    // Off and on again: counting goes on where it was.
    sound.setEnabled(false);
    sound.playLap();
    sound.setEnabled(true);
    sound.playLap();
    QCOMPARE(sound.lapsPlayed(), 4);
}

void tst_RaceSound::disablingStopsTheAlarm()
{
    RaceSound sound;
    QVector<RaceSound::Sound> played;
    sound.setPlayFunction([&](RaceSound::Sound s) { played.append(s); });
    sound.playAlarm();
    sound.setEnabled(false);
    QCOMPARE(played, (QVector<RaceSound::Sound>{RaceSound::Alarm, RaceSound::StopAlarm}));
    sound.setEnabled(false);
    QCOMPARE(played.size(), 2);
}

void tst_RaceSound::emptyPlayFunctionRestoresDefault()
{
    RaceSound sound;
    int calls = 0;
    sound.setPlayFunction([&](RaceSound::Sound) { ++calls; });
    sound.playLap();
    sound.setPlayFunction(RaceSound::PlayFunction());
    sound.playLap();
    // The second lap goes past the lambda yet still counts: one call, two laps.
    QCOMPARE(calls, 1);
    QCOMPARE(sound.lapsPlayed(), 2);
}

void tst_RaceSound::wavHeader_data()
{
    QTest::addColumn<bool>("alarm");
    QTest::addColumn<int>("ms");
    QTest::newRow("lap tone") << false << int(RaceSound::LapToneMs);
    QTest::newRow("alarm") << true << int(RaceSound::AlarmMs);
}

void tst_RaceSound::wavHeader()
{
    QFETCH(bool, alarm);
    QFETCH(int, ms);
    RaceSound sound;
    const QString path = alarm ? sound.alarmSoundPath() : sound.lapSoundPath();
    QVERIFY(!path.isEmpty());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray wav = file.readAll();
    QCOMPARE(wav, alarm ? RaceSound::alarmWav() : RaceSound::lapToneWav());

    // Dividing before doubling cuts to whole samples: 120 ms gives 44100 * 120 / 1000 = 5292
    // samples, or 10584 bytes.
    const quint32 dataBytes = quint32(RaceSound::SampleRate) * quint32(ms) / 1000 * 2;
    QCOMPARE(wav.size(), int(44 + dataBytes));
    QDataStream in(wav);
    in.setByteOrder(QDataStream::LittleEndian);
    char tag[4];
    quint32 riffSize = 0, fmtSize = 0, sampleRate = 0, byteRate = 0, dataSize = 0;
    quint16 format = 0, channels = 0, blockAlign = 0, bits = 0;
    in.readRawData(tag, 4);
    QCOMPARE(QByteArray(tag, 4), QByteArray("RIFF"));
    in >> riffSize;
    // RIFF counts what follows its own size field: the 44 header bytes less the first 8, plus the
    // samples.
    QCOMPARE(riffSize, 36 + dataBytes);
    in.readRawData(tag, 4);
    QCOMPARE(QByteArray(tag, 4), QByteArray("WAVE"));
    in.readRawData(tag, 4);
    QCOMPARE(QByteArray(tag, 4), QByteArray("fmt "));
    in >> fmtSize >> format >> channels >> sampleRate >> byteRate >> blockAlign >> bits;
    QCOMPARE(fmtSize, quint32(16));
    QCOMPARE(format, quint16(1));
    QCOMPARE(channels, quint16(1));
    QCOMPARE(sampleRate, quint32(44100));
    QCOMPARE(byteRate, quint32(88200));
    QCOMPARE(blockAlign, quint16(2));
    QCOMPARE(bits, quint16(16));
    in.readRawData(tag, 4);
    QCOMPARE(QByteArray(tag, 4), QByteArray("data"));
    in >> dataSize;
    QCOMPARE(dataSize, dataBytes);
}

void tst_RaceSound::tonesFadeInAndOut_data()
{
    QTest::addColumn<QByteArray>("wav");
    QTest::newRow("lap tone") << RaceSound::lapToneWav();
    QTest::newRow("alarm") << RaceSound::alarmWav();
}

void tst_RaceSound::tonesFadeInAndOut()
{
    QFETCH(QByteArray, wav);
    const QVector<qint16> samples = samplesOf(wav);
    QVERIFY(!samples.isEmpty());
    // No click at the ends, yet loud in the middle.
    QVERIFY(qAbs(int(samples.first())) < 500);
    QVERIFY(qAbs(int(samples.last())) < 500);
    int peak = 0;
    for (qint16 sample : samples)
        peak = qMax(peak, qAbs(int(sample)));
    QVERIFY(peak > 16000);
    // Only a sample of -32768 can break this limit; converting to int before qAbs() keeps its
    // absolute value representable.
    QVERIFY(peak <= 32767);
}

void tst_RaceSound::alarmHasTwoTones()
{
    const QVector<qint16> alarm = samplesOf(RaceSound::alarmWav());
    const int quarter = alarm.size() / 4;
    // A tone of f Hz changes sign 2 f times a second.
    const int low = signChanges(alarm, 0, quarter);
    // Both windows are equally long, so 450 changes against 300 means a tone one and a half times
    // as high. The pair of samples across the border belongs to neither window.
    const int high = signChanges(alarm, quarter, quarter);
    QVERIFY2(qAbs(low - 300) <= 6, qPrintable(QString::number(low)));
    QVERIFY2(qAbs(high - 450) <= 6, qPrintable(QString::number(high)));
    const QVector<qint16> lap = samplesOf(RaceSound::lapToneWav());
    const int lapChanges = signChanges(lap, 0, lap.size());
    QVERIFY2(qAbs(lapChanges - 211) <= 4, qPrintable(QString::number(lapChanges))); // 880 Hz for 0.12 s
}

void tst_RaceSound::realOutputIsHarmless()
{
    QkwoTrace::init(1, QkwoTrace::Signal);
    QSignalSpy traces(QkwoTrace::instance(), &QkwoTrace::traceSignal);
    {
        // No play function is set, so the default output is used. The block ends the RaceSound's
        // life before the trace lines are counted, so lines from its destruction count too.
        RaceSound sound;
        QSignalSpy gone(&sound, &RaceSound::unavailable);
        for (int lap = 0; lap < 10; ++lap)
            sound.playLap();
        sound.playAlarm();
        // Runs the event loop, so that failures reported later can arrive before the next sounds
        // are asked for.
        QTest::qWait(300);
        sound.playLap();
        sound.stopAlarm();
        sound.playAlarm();
        QTest::qWait(300);
        QCOMPARE(sound.lapsPlayed(), 11);
        QCOMPARE(sound.alarmsPlayed(), 2);
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY(QApplication::topLevelWidgets().isEmpty());
        // A machine without sound says so once, with why, for the window to
        // show; one with sound says nothing.
        QVERIFY(gone.count() <= 1);
        QCOMPARE(gone.count() == 1, !sound.unavailableReason().isEmpty());
        if (gone.count() == 1)
            QCOMPARE(gone.at(0).at(0).toString(), sound.unavailableReason());
    }
    int soundLines = 0;
    for (const QList<QVariant> &line : qAsConst(traces)) {
        if (line.at(0).toString().contains(QLatin1String("RaceSound")))
            ++soundLines;
    }
    QVERIFY(soundLines <= 1);
}

QTEST_MAIN(tst_RaceSound)
#include "tst_racesound.moc"
