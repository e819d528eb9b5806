// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/PulseAudioOutputControl.h"
#include "audio/PulseAudioSirenPlayer.h"
#include "common/SystemClock.h"
#include "responses/SirenResponse.h"

#include "Pulse.h"
#include "QtLoop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

#include <algorithm>
#include <cmath>

using namespace brelt;
using namespace brelt::testing;

namespace {

// Runs the PulseAudio output control and siren player against a live server and checks the outcome
// from outside, through pactl readings and recordings of a sink's monitor. Tests on the fixture
// share one server, so both sinks are put into a known state before and after each test; tests
// that need other sinks, untouched rates or a sink to lose start a private server instead.
// Loudness is judged by the peak of the recorded samples, and the sweep by analyse(), which fits
// measured frequencies to the expected curve. Changes that take time to show are polled for with a
// deadline.
const QString speakers = QStringLiteral("speakers");
const QString headphones = QStringLiteral("headphones");

// The rigs' server: built-in "speakers" at 48 kHz and the default "headphones" at 44.1 kHz.
class PulseRig : public ::testing::Test {
protected:
    void SetUp() override {
        requiredEnv("XDG_RUNTIME_DIR");
        ASSERT_TRUE(pactl({QStringLiteral("info")}).ok())
            << "no PulseAudio: run through scripts/rigs/with-rigs";
        // Resetting here as well as in TearDown keeps the starting state independent of how an
        // earlier test process ended.
        resetSinks();
    }
    void TearDown() override { resetSinks(); }
    // A failing ASSERT returns from this function only and skips the remaining resets. From SetUp
    // that fatal failure keeps the test body from running; called from inside a test, as in the
    // snapshot test, the test carries on after it.
    static void resetSinks() {
        for (const QString& sink : {speakers, headphones}) {
            for (const QStringList& args :
                 {QStringList{QStringLiteral("set-sink-volume"), sink, QStringLiteral("100%")},
                  QStringList{QStringLiteral("set-sink-mute"), sink, QStringLiteral("0")}}) {
                const auto result = pactl(args);
                ASSERT_TRUE(result.ok()) << args.join(' ').toStdString() << ": " << result.err.toStdString();
            }
        }
        // With headphones as the default, a switch to the speakers is a change that the tests can
        // see.
        const auto result = pactl({QStringLiteral("set-default-sink"), headphones});
        ASSERT_TRUE(result.ok()) << result.err.toStdString();
        ASSERT_EQ(defaultSink(), headphones);
    }
};

TEST_F(PulseRig, ForcingSwitchesToTheBuiltInSpeakersUnmutedAtFullVolume) {
    // The speakers start quiet, muted and not the default, so the checks on device, volume and
    // mute each need forcing to have changed something.
    pactl({QStringLiteral("set-sink-volume"), speakers, QStringLiteral("20%")});
    pactl({QStringLiteral("set-sink-mute"), speakers, QStringLiteral("1")});
    PulseAudioOutputControl audio;
    ASSERT_TRUE(audio.forceMaxVolumeOnBuiltInSpeakers());
    EXPECT_EQ(defaultSink(), speakers);
    const auto reading = readSink(speakers);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->percent, (std::vector<int>{100, 100}));
    EXPECT_FALSE(reading->muted);
}

TEST_F(PulseRig, SnapshotAndRestorePutBackDeviceVolumeBalanceAndMute) {
    // One volume argument sets both channels alike; two set left and right separately.
    struct Case {
        const char* name;
        QStringList volume;
        bool muted;
    };
    const Case cases[] = {
        {"even volume, muted", {QStringLiteral("35%")}, true},
        {"left/right balance", {QStringLiteral("40%"), QStringLiteral("70%")}, false},
    };
    PulseAudioOutputControl audio;
    for (const Case& c : cases) {
        // SetUp runs once per test, not once per case, so the previous case's mute and volume are
        // cleared here.
        resetSinks();
        pactl(QStringList{QStringLiteral("set-sink-volume"), headphones} + c.volume);
        pactl({QStringLiteral("set-sink-mute"), headphones,
               c.muted ? QStringLiteral("1") : QStringLiteral("0")});
        // Taken with readSink rather than from the snapshot, so that the restored volume is
        // compared with a second, separate reading.
        const auto before = readSink(headphones);
        const AudioOutputState snapshot = audio.currentState();
        EXPECT_NE(snapshot.deviceID, 0u) << c.name;
        EXPECT_EQ(snapshot.muted, c.muted) << c.name;
        // channelVolumes is filled only when the channels differ: 35% on both leaves it empty,
        // while 40% and 70% fill it.
        EXPECT_EQ(snapshot.channelVolumes.empty(), c.volume.size() == 1) << c.name;
        if (c.volume.size() == 2) {
            // For the unbalanced case the single volume must equal channel 1, the louder one at
            // 70%.
            EXPECT_EQ(snapshot.volume, snapshot.channelVolumes.at(1)) << c.name;
        }

        ASSERT_TRUE(audio.forceMaxVolumeOnBuiltInSpeakers()) << c.name;
        ASSERT_EQ(defaultSink(), speakers) << c.name;
        EXPECT_TRUE(audio.restore(snapshot)) << c.name;
        EXPECT_EQ(defaultSink(), headphones) << c.name;
        const auto after = readSink(headphones);
        ASSERT_TRUE(before && after);
        EXPECT_EQ(after->percent, before->percent) << c.name;
        EXPECT_EQ(after->muted, before->muted) << c.name;
        // Reading the state again after the restore must give the snapshot itself, so a restored
        // output cannot be told from one that was never forced.
        EXPECT_EQ(audio.currentState(), snapshot) << c.name;
    }
}

// Gives the index of the module that created a sink, the first tab-separated field of its line in
// pactl's short listing, or an empty string if there is none. Requiring a space or the end of the
// line after the name keeps "headphones" from matching a longer name that begins the same way.
QString moduleOf(const QString& sink) {
    const auto modules = pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")});
    for (const QString& line : modules.out.split(QLatin1Char('\n'))) {
        if (line.contains(QStringLiteral("sink_name=") + sink + QLatin1Char(' ')) ||
            line.endsWith(QStringLiteral("sink_name=") + sink)) {
            return line.section(QLatin1Char('\t'), 0, 0);
        }
    }
    return {};
}

// Forcing touches two outputs; the owner gets both back as they were.
TEST_F(PulseRig, RestorePutsBackEveryOutputItTouched) {
    pactl({QStringLiteral("set-sink-volume"), headphones, QStringLiteral("40%")});
    pactl({QStringLiteral("set-sink-mute"), headphones, QStringLiteral("1")});
    // Unequal channels, and values different from those of the headphones, make a lost balance or
    // a mix-up between the two outputs show.
    pactl({QStringLiteral("set-sink-volume"), speakers, QStringLiteral("30%"), QStringLiteral("55%")});
    const auto headphonesBefore = readSink(headphones);
    const auto speakersBefore = readSink(speakers);
    PulseAudioOutputControl audio;
    const AudioOutputState snapshot = audio.currentState();
    EXPECT_EQ(snapshot.deviceName, "headphones");
    // The speakers are recorded too, although they are not the default, because forcing is about
    // to overwrite their 30% and 55%.
    ASSERT_EQ(snapshot.outputs.size(), 2u);
    ASSERT_TRUE(audio.forceMaxVolumeOnBuiltInSpeakers());
    ASSERT_EQ(readSink(speakers)->percent, (std::vector<int>{100, 100}));
    EXPECT_TRUE(audio.restore(snapshot));
    // The default is given up to a second to read as headphones before the volumes are compared.
    EXPECT_TRUE(spinUntil([] { return defaultSink() == headphones; }, 1000));
    EXPECT_EQ(readSink(headphones)->percent, headphonesBefore->percent);
    EXPECT_EQ(readSink(headphones)->muted, headphonesBefore->muted);
    EXPECT_EQ(readSink(speakers)->percent, speakersBefore->percent);
    EXPECT_EQ(readSink(speakers)->muted, speakersBefore->muted);
}

// A headset reconnecting or a USB device plugged in again comes back as a new output with the same name.
TEST_F(PulseRig, AnOutputReloadedMeanwhileIsRestoredByName) {
    pactl({QStringLiteral("set-sink-volume"), headphones, QStringLiteral("35%")});
    pactl({QStringLiteral("set-sink-mute"), headphones, QStringLiteral("1")});
    PulseAudioOutputControl audio;
    const AudioOutputState snapshot = audio.currentState();
    ASSERT_TRUE(audio.forceMaxVolumeOnBuiltInSpeakers());
    // The index has to be looked up while the module is still loaded, as its line leaves the
    // listing with it.
    const QString module = moduleOf(headphones);
    ASSERT_FALSE(module.isEmpty());
    ASSERT_TRUE(pactl({QStringLiteral("unload-module"), module}).ok());
    // The sink returns under the same name but with a new index, so an index remembered from
    // before would no longer find it.
    ASSERT_TRUE(pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                       QStringLiteral("sink_name=headphones"), QStringLiteral("norewinds=1"),
                       QStringLiteral("rate=44100"),
                       QStringLiteral("sink_properties=\"device.form_factor=headphone device.bus=usb "
                                      "device.description=Headphones\"")})
                    .ok());
    // The restore can only find the sink by name once the server lists it again.
    ASSERT_TRUE(spinUntil([] { return readSink(headphones).has_value(); }, 3000));
    EXPECT_TRUE(audio.restore(snapshot));
    EXPECT_TRUE(spinUntil([] { return defaultSink() == headphones; }, 1000));
    EXPECT_EQ(readSink(headphones)->percent, (std::vector<int>{35, 35}));
    EXPECT_TRUE(readSink(headphones)->muted);
}

// Mixers (and a server that remembers streams by role) may leave the siren's stream muted and quiet.
TEST_F(PulseRig, ASirenStreamMutedInAMixerSoundsAtFullVolumeNextTime) {
    auto clock = std::make_shared<SystemClock>();
    auto player = std::make_shared<PulseAudioSirenPlayer>();
    auto siren = std::make_shared<SirenResponse>(player, std::make_shared<PulseAudioOutputControl>(), clock);
    // Firing also moves the default to the speakers, which is why the recording further down
    // listens to their monitor.
    siren->fire(AlarmContext{TriggerID("power"), clock->now()});
    ASSERT_TRUE(siren->isSounding());
    QString input;
    ASSERT_TRUE(spinUntil(
        [&] {
            const auto inputs = pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")}).out;
            const auto at = inputs.indexOf(QStringLiteral("media.name = \"Brelt siren\""));
            if (at < 0) {
                return false;
            }
            // In pactl's listing the "Sink Input #" heading comes before the stream's properties,
            // so the last heading before the siren's name is its own. With headings #4 and #7
            // ahead of the match, this yields "7".
            input =
                inputs.left(at).section(QStringLiteral("Sink Input #"), -1).section(QLatin1Char('\n'), 0, 0);
            return true;
        },
        2000));
    ASSERT_TRUE(pactl({QStringLiteral("set-sink-input-mute"), input, QStringLiteral("1")}).ok());
    ASSERT_TRUE(pactl({QStringLiteral("set-sink-input-volume"), input, QStringLiteral("15%")}).ok());
    // The tampered state stands for a moment before the stream ends, so that a server that
    // remembers streams can have taken it in.
    spinFor(300);
    siren->reset();
    spinFor(300);

    siren->fire(AlarmContext{TriggerID("power"), clock->now()});
    ASSERT_TRUE(siren->isSounding());
    spinFor(300);
    const auto samples = recordMonitor(speakers, 800);
    float peak = 0;
    for (float v : samples) {
        peak = std::max(peak, std::abs(v));
    }
    // PulseAudio volumes follow a cubic curve: a stream still at 15% would peak near 0.9 × 0.15³,
    // about 0.003, and a muted one at 0.
    EXPECT_NEAR(peak, 0.9f, 0.03f);
    siren->reset();
}

// Neither sink is internal, so there is nothing to switch to: hdmi stays the default and is raised
// from 10% to 100%.
TEST(PulseWithoutBuiltIn, TheCurrentDefaultIsDrivenToFullVolume) {
    PrivatePulse server(QStringLiteral(
        "load-module module-null-sink sink_name=usb norewinds=1 "
        "sink_properties=\"device.form_factor=headset\"\n"
        "load-module module-null-sink sink_name=hdmi norewinds=1 sink_properties=\"device.form_factor=tv\"\n"
        "set-default-sink hdmi\n"));
    pactl({QStringLiteral("set-sink-volume"), QStringLiteral("hdmi"), QStringLiteral("10%")});
    PulseAudioOutputControl audio;
    ASSERT_TRUE(audio.forceMaxVolumeOnBuiltInSpeakers());
    EXPECT_EQ(defaultSink(), QStringLiteral("hdmi"));
    EXPECT_EQ(readSink(QStringLiteral("hdmi"))->percent, (std::vector<int>{100, 100}));
}

TEST(PulseWithoutServer, NeutralStateAndWritesFailWithAStatus) {
    const char* previous = std::getenv("PULSE_SERVER");
    // Copied because setenv may invalidate the storage that getenv pointed to. Afterwards the
    // pointer serves only to tell whether the variable was set.
    const std::string saved = previous ? previous : "";
    ::setenv("PULSE_SERVER", "unix:/nonexistent/pulse/native", 1);
    PulseAudioOutputControl audio(500);
    // Reading the state without a server gives a default-constructed value instead of an error;
    // the writes below are what report failure.
    EXPECT_EQ(audio.currentState(), AudioOutputState{});
    const auto forced = audio.forceMaxVolumeOnBuiltInSpeakers();
    ASSERT_FALSE(forced);
    // The selector is a Core Audio property name even though the backend here is PulseAudio.
    EXPECT_EQ(forced.error().selector, "kAudioHardwarePropertyDefaultOutputDevice");
    EXPECT_LT(forced.error().status, 0);
    EXPECT_FALSE(audio.restore(AudioOutputState{3, 0.5f, false, {}, {}, {}}));
    PulseAudioSirenPlayer player(500);
    EXPECT_FALSE(player.start());
    EXPECT_FALSE(player.isPlaying());
    // A variable that was not set before is removed rather than left empty, since the two are not
    // the same to code that reads it.
    previous ? ::setenv("PULSE_SERVER", saved.c_str(), 1) : ::unsetenv("PULSE_SERVER");
}

struct ToneCheck {
    std::size_t windows = 0;
    // Starts huge so that the first offset tried replaces it. If no window gave a frequency it
    // ends as 0, a perfect score, so it means something only together with windows or peak.
    double worstHzError = 1e9;
    float peak = 0;
    bool channelsEqual = true;
};

// Frequencies in 50 ms windows against the 700 → 1100 → 700 Hz sweep, at the best-fitting start offset.
ToneCheck analyse(const std::vector<float>& interleaved, double rate) {
    ToneCheck check;
    std::vector<float> mono(interleaved.size() / 2);
    for (std::size_t i = 0; i < mono.size(); ++i) {
        // Frequency and peak are measured on the left channel alone; the right one is only
        // required to be identical, sample by sample.
        mono[i] = interleaved[2 * i];
        check.channelsEqual = check.channelsEqual && interleaved[2 * i] == interleaved[2 * i + 1];
    }
    // Skip silence before the stream began.
    std::size_t start = 0;
    // If no sample reaches 0.05, start ends at the size of the recording, the window loop never
    // runs, and the result holds no windows and a peak of 0.
    while (start < mono.size() && std::abs(mono[start]) < 0.05f) {
        ++start;
    }
    // 50 ms is 2400 samples at 48 kHz and 2205 at 44.1 kHz.
    const auto window = static_cast<std::size_t>(rate * 0.05);
    std::vector<std::pair<double, double>> measured; // (time since start of sound, Hz)
    // The first window after the onset is left out, and so is a remainder shorter than a window at
    // the end.
    for (std::size_t b = start + window; b + window <= mono.size(); b += window) {
        float peak = 0;
        for (std::size_t i = b; i < b + window; ++i) {
            peak = std::max(peak, std::abs(mono[i]));
        }
        check.peak = std::max(check.peak, peak);
        // A window without a clear frequency still counts towards the peak but not towards
        // windows.
        if (auto hz = toneFrequency(mono, b, b + window, rate)) {
            // Each frequency is dated to the middle of its window, because the tone moves within
            // it. At 48 kHz the first one lies at (2400 + 1200) / 48000 = 0.075 s.
            measured.emplace_back(static_cast<double>(b - start + window / 2) / rate, *hz);
        }
    }
    check.windows = measured.size();
    // The recording can begin anywhere in the one-second sweep, so each millisecond of it is tried
    // as the starting phase and the offset with the smallest worst error wins. One offset must fit
    // all windows, so a gap that delays the rest of the sweep cannot be fitted away.
    for (int offsetMs = 0; offsetMs < 1000; ++offsetMs) {
        double worst = 0;
        for (const auto& [t, hz] : measured) {
            // x runs from 0 to 2 over one cycle, rising below 1 and falling above it. A phase of
            // 0.75 s gives x = 1.5 and so 700 + 0.5 × 400 = 900 Hz.
            const double x = std::fmod(t + offsetMs / 1000.0, 1.0) / 0.5;
            const double expected = 700 + (x < 1 ? x : 2 - x) * 400;
            worst = std::max(worst, std::abs(hz - expected));
        }
        check.worstHzError = std::min(check.worstHzError, worst);
    }
    return check;
}

TEST_F(PulseRig, TheSirenIsHeardSweepingOnTheSpeakers) {
    // No output control takes part in this test, so the default is set by hand.
    pactl({QStringLiteral("set-default-sink"), speakers});
    PulseAudioSirenPlayer player;
    ASSERT_TRUE(player.start());
    EXPECT_TRUE(player.isPlaying());
    // The sink's current rate: 48 kHz unless an earlier stream switched it to its alternate rate.
    ASSERT_TRUE(player.connectedSampleRate());
    // Kept in a local because the player reports no rate once stopped, and the analysis runs after
    // that.
    const double rate = *player.connectedSampleRate();
    // A mismatch would shift the pitch: samples computed for 44.1 kHz but played at 48 kHz turn
    // 700 Hz into about 762 Hz.
    EXPECT_EQ(player.oscillatorSampleRate(), rate);
    EXPECT_TRUE(player.start()) << "a second start while ready is a no-op";
    // What a loaded machine does to the player: takes the processor away for a while. Twice held up for
    // 150 ms while it plays, a siren with too little buffered falls silent each time and its sweep resumes
    // late.
    QProcess loadedMachine;
    // The signals come from a separate shell because a stopped process cannot wake itself. SIGSTOP
    // halts all threads of this process, at roughly 0.4 s and 0.95 s, so both pauses are meant to
    // fall within the recording.
    loadedMachine.start(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"),
         QStringLiteral("for i in 1 2; do sleep 0.4; kill -STOP %1; sleep 0.15; kill -CONT %1; done")
             .arg(QCoreApplication::applicationPid())});
    ASSERT_TRUE(loadedMachine.waitForStarted(5000));
    const auto samples = recordMonitor(speakers, 1400, static_cast<int>(rate));
    ASSERT_TRUE(loadedMachine.waitForFinished(5000));
    if (const auto latency = player.latencySeconds()) {
        std::cout << "siren stream latency: " << *latency * 1000 << " ms\n";
    }
    EXPECT_EQ(player.underflows(), 0u) << "each is a gap in the siren";
    player.stop();
    EXPECT_FALSE(player.isPlaying());
    EXPECT_FALSE(player.connectedSampleRate());

    const ToneCheck check = analyse(samples, rate);
    // 18 windows of 50 ms make 0.9 s of measured sound.
    EXPECT_GE(check.windows, 18u) << "about a second of sound";
    EXPECT_TRUE(check.channelsEqual);
    EXPECT_NEAR(check.peak, 0.9f, 0.02f);
    // The sweep moves 40 Hz within one window, and the average over a window centred on a turning
    // point lies 10 Hz from the value there, so the limit has to be wider than that.
    EXPECT_LE(check.worstHzError, 15.0);
}

// The server's number for the siren's stream, or an empty string while it has none.
QString sirenInput() {
    // The server is asked afresh on each call, so this can be polled for the stream's arrival and
    // its departure.
    const auto inputs = pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")}).out;
    const auto at = inputs.indexOf(QStringLiteral("media.name = \"Brelt siren\""));
    return at < 0
               ? QString()
               : inputs.left(at).section(QStringLiteral("Sink Input #"), -1).section(QLatin1Char('\n'), 0, 0);
}

// An empty recording gives 0, the same as silence.
float peakOf(const std::vector<float>& samples) {
    float peak = 0;
    for (float v : samples) {
        peak = std::max(peak, std::abs(v));
    }
    return peak;
}

// Armed, the siren waits on the server paused; firing only lets it play, at full volume whatever a mixer did
// to it meanwhile. Disarmed, nothing of it is left on the server.
TEST_F(PulseRig, APreparedSirenIsSilentUntilStartedAndLeavesNothingBehind) {
    pactl({QStringLiteral("set-default-sink"), speakers});
    {
        // The scope ends this player before the next one is made, so that a stream found later
        // belongs to the second player.
        PulseAudioSirenPlayer player;
        player.prepare();
        EXPECT_FALSE(player.isPlaying());
        ASSERT_TRUE(spinUntil([] { return !sirenInput().isEmpty(); }, 2000));
        player.stop();
        EXPECT_TRUE(spinUntil([] { return sirenInput().isEmpty(); }, 2000))
            << "a preparation is undone by stop";
    }
    PulseAudioSirenPlayer player;
    player.prepare();
    player.prepare(); // a second preparation keeps the first stream
    ASSERT_TRUE(spinUntil([] { return !sirenInput().isEmpty(); }, 2000));
    // The server gives each new stream its own number, so finding the same one after start() shows
    // that the stream was reused.
    const QString input = sirenInput();
    EXPECT_LT(peakOf(recordMonitor(speakers, 300)), 0.01f) << "prepared is silent";
    ASSERT_TRUE(pactl({QStringLiteral("set-sink-input-mute"), input, QStringLiteral("1")}).ok());
    ASSERT_TRUE(pactl({QStringLiteral("set-sink-input-volume"), input, QStringLiteral("15%")}).ok());

    ASSERT_TRUE(player.start());
    EXPECT_TRUE(player.isPlaying());
    EXPECT_EQ(sirenInput(), input) << "the prepared stream plays, not a new one";
    const auto samples = recordMonitor(speakers, 1000);
    EXPECT_NEAR(peakOf(samples), 0.9f, 0.03f);
    // This must be the rate of the recording; another value would scale each measured frequency by
    // the same factor.
    const ToneCheck check = analyse(samples, 48000);
    EXPECT_LE(check.worstHzError, 15.0) << "the sweep from its start, unbroken";
    player.stop();
    EXPECT_TRUE(spinUntil([] { return sirenInput().isEmpty(); }, 2000));
}

TEST(PulseRates, TheStreamTakesTheBuiltInSpeakersRate) {
    PrivatePulse server(twoSinks);
    pactl({QStringLiteral("set-default-sink"), speakers});
    PulseAudioSirenPlayer player;
    ASSERT_TRUE(player.start());
    EXPECT_EQ(player.connectedSampleRate(), 48000.0);
    EXPECT_EQ(player.oscillatorSampleRate(), 48000.0);
}

TEST(PulseRates, WithoutSpeakersTheStreamFollowsTheDefaultSinksRate) {
    // A fresh server: a shared one may have switched the sink to its alternate rate for an earlier stream.
    PrivatePulse server(
        QStringLiteral("load-module module-null-sink sink_name=headphones norewinds=1 rate=44100 "
                       "sink_properties=\"device.form_factor=headphone device.bus=usb\"\n"
                       "load-module module-null-sink sink_name=tv norewinds=1 rate=48000 "
                       "sink_properties=\"device.form_factor=tv\"\n"
                       "set-default-sink headphones\n"));
    PulseAudioSirenPlayer player;
    ASSERT_TRUE(player.start());
    // The tv sink runs at 48 kHz, so 44.1 kHz shows that the rate came from the default sink.
    EXPECT_EQ(player.connectedSampleRate(), 44100.0);
    EXPECT_EQ(player.oscillatorSampleRate(), 44100.0);
    const auto samples = recordMonitor(headphones, 600, 44100);
    EXPECT_NEAR(analyse(samples, 44100).peak, 0.9f, 0.02f);
}

TEST_F(PulseRig, TheVolumeHoldUndoesTamperingWithinASecond) {
    auto clock = std::make_shared<SystemClock>();
    auto audio = std::make_shared<PulseAudioOutputControl>();
    auto player = std::make_shared<PulseAudioSirenPlayer>();
    pactl({QStringLiteral("set-sink-volume"), headphones, QStringLiteral("45%")});
    const auto headphonesBefore = readSink(headphones);
    auto siren = std::make_shared<SirenResponse>(player, audio, clock);
    const AlarmContext context{TriggerID("power"), clock->now()};
    siren->fire(context);
    EXPECT_TRUE(siren->isSounding());
    // Had this replaced the snapshot, reset() would bring back the speakers at 100% instead of the
    // headphones at 45%.
    siren->fire(context); // a second firing must not snapshot the forced state

    pactl({QStringLiteral("set-sink-volume"), speakers, QStringLiteral("10%")});
    pactl({QStringLiteral("set-sink-mute"), speakers, QStringLiteral("1")});
    // Volume and mute must both be right in the same reading; the half second beyond the promised
    // one is slack for polling.
    ASSERT_TRUE(spinUntil(
        [&] {
            const auto r = readSink(speakers);
            return r && !r->muted && r->percent == std::vector<int>{100, 100};
        },
        1500));
    pactl({QStringLiteral("set-default-sink"), headphones});
    ASSERT_TRUE(spinUntil([&] { return defaultSink() == speakers; }, 1500));

    siren->reset();
    // Checked without waiting: the player has stopped and the outputs are restored by the time
    // reset() returns.
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(defaultSink(), headphones) << "the snapshot from the first fire";
    EXPECT_EQ(readSink(headphones)->percent, headphonesBefore->percent);
    pactl({QStringLiteral("set-sink-volume"), speakers, QStringLiteral("10%")});
    // Longer than the second within which the hold undoes tampering, so a hold still running would
    // have raised the 10% again.
    spinFor(1300);
    EXPECT_EQ(readSink(speakers)->percent, (std::vector<int>{10, 10})) << "no forcing after the reset";
}

TEST(PulseSinkLoss, SoundResumesOnTheNewDefaultWithinASecond) {
    PrivatePulse server(twoSinks);
    auto clock = std::make_shared<SystemClock>();
    auto player = std::make_shared<PulseAudioSirenPlayer>();
    auto siren = std::make_shared<SirenResponse>(player, std::make_shared<PulseAudioOutputControl>(), clock);
    siren->fire(AlarmContext{TriggerID("lid"), clock->now()});
    ASSERT_TRUE(siren->isSounding());
    ASSERT_EQ(defaultSink(), speakers);

    const auto modules = pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")});
    QString speakersModule;
    for (const QString& line : modules.out.split(QLatin1Char('\n'))) {
        if (line.contains(QStringLiteral("sink_name=speakers"))) {
            speakersModule = line.section(QLatin1Char('\t'), 0, 0);
        }
    }
    ASSERT_FALSE(speakersModule.isEmpty());
    // Unloading the module takes away the very sink that the siren was forced onto.
    ASSERT_TRUE(pactl({QStringLiteral("unload-module"), speakersModule}).ok());
    spinFor(1500);
    const auto samples = recordMonitor(headphones, 500, 44100);
    float peak = 0;
    for (float v : samples) {
        peak = std::max(peak, std::abs(v));
    }
    // Looser than the other peak checks, as the question here is whether there is sound at all on
    // the other sink, not its exact level.
    EXPECT_GT(peak, 0.8f) << "the siren plays on the remaining sink";
    EXPECT_EQ(readSink(headphones)->percent, (std::vector<int>{100, 100}));
    siren->reset();
}

} // namespace
