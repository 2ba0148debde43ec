// The player panel through its widgets: player mode on and off, the transport, position,
// tempo and transposition buttons, the open and export commands with their dialogs and
// messages, the seek by a click on the progress bar, the export's progress and its abort
// by any player control or an engine restart; and a real multi-track song end to end.

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QTimer>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "audiolib.h"
#include "channelstate.h"
#include "dialogs.h"
#include "enginestate.h"
#include "fOpen.h"
#include "mainw.h"
#include "midiengine.h"
#include "songexport.h"
#include "songplayer.h"
#include "support/smfbuilder.h"
#include "support/windowrig.h"
#include "ui_mainw.h"
#include "utility.h"

namespace fs = std::filesystem;
using Track = testsmf::SongTrack;

namespace {

constexpr std::uint16_t Division = 480;  // at 120 bpm a quarter note lasts 0.5 s

void Send(QWidget* widget, QEvent::Type type, QPointF at)
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// A left click inside the control.
void Press(QWidget* widget, QPointF at = {5.5, 4.5})
{
    Send(widget, QEvent::MouseButtonPress, at);
    Send(widget, QEvent::MouseButtonRelease, at);
}

// The loudest sample the song stream has played last (0..1).
float RecentPeak(HSTREAM stream)
{
    std::vector<std::int16_t> samples(2 * 2048);
    const DWORD got = BASS_ChannelGetData(stream, samples.data(), static_cast<DWORD>(samples.size() * 2));
    if (got == static_cast<DWORD>(-1))
        return 0.0f;
    int peak = 0;
    for (std::size_t i = 0; i < got / 2; ++i)
        peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    return static_cast<float>(peak) / 32768.0f;
}

struct Decoded {
    double seconds = 0.0;
    float peak = 0.0f;
};

// A WAV or MP3 file decoded with libsndfile; zero when it cannot be read.
Decoded Decode(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return {};
    std::vector<float> frames(static_cast<std::size_t>(info.frames * info.channels));
    const sf_count_t read = sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    Decoded out;
    out.seconds = info.samplerate > 0 ? static_cast<double>(read) / info.samplerate : 0.0;
    for (const float v : frames)
        out.peak = std::max(out.peak, std::abs(v));
    return out;
}

double PositionPercent() { return SongLengthMs > 0 ? GetSongPositionMs() / SongLengthMs * 100.0 : 0.0; }

}  // namespace

class PlayerTest : public WindowRig {
protected:
    PlayerTest()
    {
        AutoPlay = 0;  // songs load stopped at their start
        StoreOptions();
        form.FormCreate(&form);
        form.show();
        form.DrawingTimer->stop();
        form.InitTimer->stop();
        Dialogs().OpenFileName = [this](const QString& title, const QString& filter, const QString& folder) {
            openDialogs.push_back({title, filter, folder});
            return openAnswer;
        };
        Dialogs().SaveFileName = [this](const QString& title, const QString& filter, const QString& suggested,
                                        const QString& suffix) {
            saveDialogs.push_back({title, filter, suggested, suffix});
            return saveAnswer;
        };
        Desktop().OpenUrl = [this](const QUrl& url) {
            openedFolders << url.toLocalFile();
            return true;
        };
    }

    ~PlayerTest() override
    {
        // The song values outlive the window; the next test starts without a song.
        PlayerMode = 0;
        SongStream = 0;
        SongSync = 0;
        SongPath.clear();
        SongTempo = 0.0f;
        SongTranspose = 0;
        SongPercent = 0.0f;
        SongLengthMs = 0;
        ExportAbort = 0;
        ResetSongOverrides();
    }

    Ui::FormMain& ui() { return form.ui(); }

    void SetPlayerMode(bool on)
    {
        if (ui().SwitchMidiPlayer->isChecked() != on)
            Press(ui().SwitchMidiPlayer);
        ASSERT_EQ(PlayerMode, on ? 1 : 0);
    }

    // Opens path with the open button, the dialog answering with it.
    void Open(const std::string& path)
    {
        openAnswer = QString::fromStdString(path);
        Press(ui().ButtonEjt);
    }

    // A song of one note held on channel for the given seconds at 120 bpm, in 4/4.
    std::string WriteSong(const std::string& name, int seconds, std::uint8_t channel = 0, std::uint8_t key = 69)
    {
        Track conductor;
        conductor.tempo(0, 500000).timeSig(0, 4, 2);
        Track notes;
        notes.note(0, channel, key, static_cast<std::uint32_t>(seconds) * 2 * Division - 10);
        const std::string path = songs.file(name);
        testsmf::WriteSong(path, Division, {conductor, notes});
        return path;
    }

    // A song of short notes on channel 0, one every beat, for the given seconds.
    std::string WriteBeats(const std::string& name, int seconds)
    {
        const std::string path = songs.file(name);
        testsmf::WriteBeats(path, Division, seconds);
        return path;
    }

    double PanelOpacity()
    {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(ui().PanelPlayer->graphicsEffect());
        return effect ? effect->opacity() : 1.0;
    }

    // Marks channel 0 of stream with a bank and a volume no reset or fallback sends, so
    // that a system reset reaching the stream shows as volume 100 and a bank fallback
    // (which sends banks and programs only) as bank 0.
    static void Mark(HSTREAM stream)
    {
        BASS_MIDI_StreamEvent(stream, 0, MIDI_EVENT_BANK, 77);
        BASS_MIDI_StreamEvent(stream, 0, MIDI_EVENT_VOLUME, 33);
    }
    static DWORD Value(HSTREAM stream, DWORD channel, DWORD type)
    {
        return BASS_MIDI_StreamGetEvent(stream, channel, type);
    }

    // Locks and a tempo override, as the instrument panel and the tempo buttons leave them.
    static void SetOverrides()
    {
        LockProgram[2] = 40;
        LockBank[2] = 0;
        TempoOverride = 130.0f;
    }
    static void ExpectOverridesCleared()
    {
        for (int c = 0; c < 16; ++c) {
            EXPECT_EQ(LockProgram[c], 255) << c;
            EXPECT_EQ(LockBank[c], 255) << c;
        }
        EXPECT_EQ(TempoOverride, -1.0f);
    }

    TFormMain form;
    TempFolder songs{"vorlane-player-songs"};
    QString openAnswer;
    QString saveAnswer;
    std::vector<QStringList> openDialogs;
    std::vector<QStringList> saveDialogs;
    QStringList openedFolders;
};

TEST_F(PlayerTest, PlayerModeOnAndOffResetsInOrderAndKeepsTheSongLoadedAndStopped)
{
    EXPECT_FALSE(ui().ButtonPlay->isEnabled());
    SetPlayerMode(true);
    Open(WriteSong("Song.mid", 20));
    ASSERT_NE(SongStream, 0u);
    const HSTREAM song = SongStream;
    SetPlayerMode(false);

    // On: the system reset happens while still in live mode (the live stream only); the
    // bank fallback after it goes to the song stream.
    Mark(song);
    Mark(LiveStream);
    SetOverrides();
    SongTranspose = 3;
    SetPlayerMode(true);
    EXPECT_EQ(Value(LiveStream, 0, MIDI_EVENT_VOLUME), 100u);
    EXPECT_EQ(Value(song, 0, MIDI_EVENT_VOLUME), 33u);
    EXPECT_EQ(Value(song, 0, MIDI_EVENT_BANK), 0u);
    ExpectOverridesCleared();
    EXPECT_EQ(SongTranspose, 3);
    EXPECT_EQ(SongTempo, 120.0f);
    EXPECT_TRUE(ui().LabelMidiInDisabled->isVisible());
    EXPECT_FALSE(ui().LabelMidiIn->isEnabled());
    EXPECT_FALSE(ui().ComboMidiIn->isEnabled());
    EXPECT_DOUBLE_EQ(PanelOpacity(), 1.0);
    for (QWidget* button :
         {ui().ButtonPlay, ui().ButtonPause, ui().ButtonStop, ui().ButtonRR, ui().ButtonFF, ui().ButtonEjt,
          ui().ButtonTempoM, ui().ButtonTempoP, ui().ButtonToneM, ui().ButtonToneP, ui().ButtonExport})
        EXPECT_TRUE(button->isEnabled()) << button->objectName().toStdString();
    for (VTrackBar* slider : form.TrackDMs)
        EXPECT_FALSE(slider->isEnabled());
    EXPECT_EQ(BASS_ChannelIsActive(song), BASS_ACTIVE_STOPPED);  // entering does not play

    Press(ui().ButtonPlay);
    RunEventLoop(300);
    EXPECT_EQ(BASS_ChannelIsActive(song), BASS_ACTIVE_PLAYING);

    // Off: the song stops where it is; no reset reaches it; the system reset after live
    // mode is back and the bank fallback go to the live stream.
    Mark(song);
    Mark(LiveStream);
    SetOverrides();
    SetPlayerMode(false);
    EXPECT_EQ(BASS_ChannelIsActive(song), BASS_ACTIVE_STOPPED);
    EXPECT_GT(GetSongPositionMs(), 100.0);
    EXPECT_EQ(SongStream, song);
    EXPECT_EQ(Value(song, 0, MIDI_EVENT_VOLUME), 33u);
    EXPECT_EQ(Value(song, 0, MIDI_EVENT_BANK), 77u);
    EXPECT_EQ(Value(LiveStream, 0, MIDI_EVENT_VOLUME), 100u);
    EXPECT_EQ(Value(LiveStream, 0, MIDI_EVENT_BANK), 0u);
    ExpectOverridesCleared();
    EXPECT_FALSE(ui().LabelMidiInDisabled->isVisible());
    EXPECT_TRUE(ui().LabelMidiIn->isEnabled());
    EXPECT_TRUE(ui().ComboMidiIn->isEnabled());
    EXPECT_DOUBLE_EQ(PanelOpacity(), 0.5);
    for (VTrackBar* slider : form.TrackDMs)
        EXPECT_TRUE(slider->isEnabled());

    // The buttons are disabled in live mode: a click plays nothing.
    Press(ui().ButtonPlay);
    EXPECT_EQ(BASS_ChannelIsActive(song), BASS_ACTIVE_STOPPED);
    EXPECT_FALSE(ui().ButtonExport->isEnabled());
}

TEST_F(PlayerTest, RewindAndForwardStepFromTheShownPercentAndStopAtTheEnds)
{
    SetPlayerMode(true);
    Open(WriteSong("Ten.mid", 10));
    ASSERT_GT(SongLengthMs, 9000);
    const struct {
        float shown;
        QWidget* button;
        double percent;
    } cases[] = {{0.4f, ui().ButtonRR, 0.0},     // asks for -1 %: the start
                 {99.6f, ui().ButtonFF, 100.0},  // asks for 101 %: the end
                 {2.5f, ui().ButtonRR, 1.0},     // 2.5 rounds to 2
                 {3.5f, ui().ButtonFF, 5.0},     // 3.5 rounds to 4
                 {50.2f, ui().ButtonFF, 51.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        SongPercent = c.shown;
        Press(c.button);
        EXPECT_NEAR(PositionPercent(), c.percent, 0.05);
    }

    Press(ui().ButtonPlay);
    Press(ui().ButtonPause);
    EXPECT_EQ(BASS_ChannelIsActive(SongStream), BASS_ACTIVE_PAUSED);
    Press(ui().ButtonStop);
    EXPECT_EQ(BASS_ChannelIsActive(SongStream), BASS_ACTIVE_STOPPED);
    EXPECT_EQ(GetSongPositionMs(), 0.0);
}

TEST_F(PlayerTest, TempoButtonsSendTheTempoWithinTheRange)
{
    SetPlayerMode(true);
    // No song has set a tempo yet: nothing moves and nothing is sent.
    for (QWidget* button : {ui().ButtonTempoP, ui().ButtonTempoM}) {
        Press(button);
        EXPECT_EQ(SongTempo, 0.0f);
        EXPECT_EQ(TempoOverride, -1.0f);
    }

    Open(WriteSong("Tempo.mid", 10));
    ASSERT_EQ(SongTempo, 120.0f);
    const struct {
        float start;
        QWidget* button;
        float tempo;
        DWORD sent;
    } cases[] = {{120, ui().ButtonTempoP, 121, 495867}, {41, ui().ButtonTempoM, 40, 1500000},
                 {40, ui().ButtonTempoM, 40, 1500000},  {249, ui().ButtonTempoP, 250, 240000},
                 {250, ui().ButtonTempoP, 250, 240000}, {300, ui().ButtonTempoP, 300, 200000},
                 {300, ui().ButtonTempoM, 299, 200668}, {20, ui().ButtonTempoM, 20, 3000000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        SongTempo = c.start;
        BASS_MIDI_StreamEvent(SongStream, 0, MIDI_EVENT_TEMPO, 1);
        Press(c.button);
        EXPECT_EQ(SongTempo, c.tempo);
        EXPECT_EQ(TempoOverride, c.tempo);
        EXPECT_EQ(Value(SongStream, 0, MIDI_EVENT_TEMPO), c.sent);
    }
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(PlayerTest, TranspositionReachesTheMelodicChannelsOnly)
{
    SetPlayerMode(true);
    Open(WriteSong("Tone.mid", 10));
    const struct {
        std::int32_t start;
        QWidget* button;
        std::int32_t transpose;
    } cases[] = {{0, ui().ButtonToneP, 1},     {11, ui().ButtonToneP, 12},   {12, ui().ButtonToneP, 12},
                 {-12, ui().ButtonToneM, -12}, {-11, ui().ButtonToneM, -12}, {11, ui().ButtonToneM, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        SongTranspose = c.start;
        for (DWORD ch = 0; ch < 16; ++ch)
            BASS_MIDI_StreamEvent(SongStream, ch, MIDI_EVENT_TRANSPOSE, 100);
        SecondDrumChannel = 9;  // channel 8 is a drum channel too
        Press(c.button);
        EXPECT_EQ(SongTranspose, c.transpose);
        for (DWORD ch = 0; ch < 16; ++ch) {
            const bool drum = ch == 8 || ch == 9;
            EXPECT_EQ(Value(SongStream, ch, MIDI_EVENT_TRANSPOSE), drum ? 100u : DWORD(c.transpose + 100)) << ch;
        }
    }

    // The sound-off that goes with it: a note held on a melodic channel ends, even with the
    // value at its limit; notes held on the two drum channels play on.
    const struct {
        const char* name;
        std::vector<std::uint8_t> channels;
        bool sounds;
    } notes[] = {{"melodic", {0}, false}, {"drums", {8, 9}, true}};
    for (const auto& n : notes) {
        SCOPED_TRACE(n.name);
        Track held;
        for (const std::uint8_t ch : n.channels)
            held.note(0, ch, 60, 40 * Division);
        testsmf::WriteSong(songs.file("Held.mid"), Division, {held});
        Open(songs.file("Held.mid"));
        SecondDrumChannel = 9;
        SongTranspose = 12;
        Press(ui().ButtonPlay);
        RunEventLoop(400);
        // Sounding: well above the sound-off's silence below (the synth plays at 0.15 gain).
        ASSERT_GT(RecentPeak(SongStream), 0.005f);
        Press(ui().ButtonToneP);
        if (n.sounds) {
            RunEventLoop(400);
            EXPECT_GT(RecentPeak(SongStream), 0.005f);
        } else {
            // The notes last 20 s: silence within 2 s is the sound-off's.
            float peak = 1.0f;
            for (int wait = 0; wait < 20 && peak >= 0.0003f; ++wait) {
                RunEventLoop(100);
                peak = RecentPeak(SongStream);
            }
            EXPECT_LT(peak, 0.0003f);
        }
        Press(ui().ButtonStop);
    }
}

TEST_F(PlayerTest, OpenAndExportDialogsAndTheirMessages)
{
    SetPlayerMode(true);
    // Export right after start: no song, no dialog.
    Press(ui().ButtonExport);
    EXPECT_EQ(messages, QStringList{"Nothing to export"});
    EXPECT_TRUE(saveDialogs.empty());

    // Open: a name that is no file, a folder, then a cancelled dialog; the song is unchanged.
    messages.clear();
    const std::string tune = WriteSong("Tune.kar", 4);
    Open(tune);
    ASSERT_EQ(SongPath, tune);
    const HSTREAM song = SongStream;
    for (const std::string& path : {songs.file("missing.mid"), songs.path().string()}) {
        Open(path);
        EXPECT_EQ(SongPath, tune);
        EXPECT_EQ(SongStream, song);
    }
    EXPECT_EQ(messages, (QStringList{"File does not exist.", "File does not exist."}));
    Open("");
    EXPECT_EQ(SongStream, song);
    EXPECT_EQ(messages.size(), 2);
    ASSERT_FALSE(openDialogs.empty());
    EXPECT_EQ(openDialogs.back(), (QStringList{"", "Midi files (*.mid *.kar *.midi)", ""}));

    // The proposed name: the song's without its extension, in the export folder. The
    // dialogs are cancelled: nothing is written.
    const std::string mySong = WriteSong("My Song.midi", 4);
    const QString folder = QString::fromStdString(ExportFolder);
    const struct {
        std::string song;
        std::int16_t quality;
        QStringList dialog;  // title, filter, proposed path, default suffix
    } cases[] = {
        {mySong, 2, {"Export your midifile in .mp3", "MP3 file (*.mp3)", folder + "/My Song.mp3", "mp3"}},
        {mySong, 0, {"Export your midifile in .wav", "Wave file (*.wav)", folder + "/My Song.wav", "wav"}},
        {tune, 1, {"Export your midifile in .mp3", "MP3 file (*.mp3)", folder + "/Tune.mp3", "mp3"}},
    };
    messages.clear();
    for (const auto& c : cases) {
        Open(c.song);
        ExportQuality = c.quality;
        saveDialogs.clear();
        Press(ui().ButtonExport);
        ASSERT_EQ(saveDialogs.size(), 1u);
        EXPECT_EQ(saveDialogs[0], c.dialog);
    }
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_TRUE(fs::is_empty(ExportFolder));

    // The song's file gone since it was loaded: nothing to export, said so, no dialog.
    fs::remove(tune);
    saveDialogs.clear();
    Press(ui().ButtonExport);
    EXPECT_EQ(messages,
              QStringList{"Nothing to export: the song's file " + QString::fromStdString(tune) + " no longer exists"});
    EXPECT_TRUE(saveDialogs.empty());
}

TEST_F(PlayerTest, SongReplacedByGarbageWhileLoadedLeavesNoSongShown)
{
    SetPlayerMode(true);
    const std::string path = WriteSong("Gone.mid", 20);
    Open(path);
    form.DrawingTimerTimer(form.DrawingTimer);
    ASSERT_EQ(ui().LabelTitle->text(), "Gone.mid");

    std::ofstream(path, std::ios::trunc) << "not a MIDI file any more";
    saveAnswer = QString::fromStdString(songs.file("out.wav"));
    ExportQuality = 0;
    Press(ui().ButtonExport);
    form.DrawingTimerTimer(form.DrawingTimer);

    EXPECT_EQ(messages,
              QStringList{"Cannot export: the song " + QString::fromStdString(path) + " could not be loaded"});
    EXPECT_EQ(ui().LabelTitle->text(), "No song loaded");
    EXPECT_EQ(ui().LabelTotal->text(), "00:00");
    EXPECT_EQ(SongStream, 0u);
    EXPECT_TRUE(GetStatusText().starts_with("Error Loading midifile #")) << GetStatusText();
    EXPECT_FALSE(fs::exists(songs.file("out.wav")));
}

TEST_F(PlayerTest, ExportShowsItsProgressAndTheFolderOnYes)
{
    SetPlayerMode(true);
    Open(WriteBeats("Beats.mid", 30));
    ExportQuality = 0;
    saveAnswer = QString::fromStdString(ExportFolder + "/Beats.wav");
    answers = {true};

    // A timer that runs whenever the window gets its events: each time it runs the
    // display refresh, as the window's own timer does every 100 ms, and reads the bar.
    std::vector<int> shown;
    QTimer sampler;
    sampler.setInterval(0);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (!ExportRunning())
            return;
        form.DrawingTimerTimer(form.DrawingTimer);
        shown.push_back(ui().ProgressBarPlayer->value());
    });
    sampler.start();
    Press(ui().ButtonExport);
    sampler.stop();

    ASSERT_GT(shown.size(), 10u);
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    EXPECT_LE(shown.front(), 5);
    EXPECT_GE(shown.back(), 90);
    EXPECT_EQ(questions, QStringList{"File saved in: " + saveAnswer + "\r\nFind file on disk ?"});
    EXPECT_EQ(openedFolders, QStringList{QString::fromStdString(ExportFolder) + "/"});
    EXPECT_NEAR(Decode(saveAnswer.toStdString()).seconds, SongLengthMs / 1000.0, 0.1);
}

TEST_F(PlayerTest, AnyPlayerControlOrAnEngineRestartDuringAnExportAbortsIt)
{
    SetPlayerMode(true);
    Open(WriteBeats("Long.mid", 60));
    const std::string target = songs.file("out.mp3");
    ExportQuality = 1;

    struct Case {
        QString name;
        std::function<void()> act;
    };
    std::vector<Case> cases;
    for (QWidget* button :
         {ui().ButtonStop, ui().ButtonPlay, ui().ButtonPause, ui().ButtonRR, ui().ButtonFF, ui().ButtonEjt,
          ui().ButtonTempoM, ui().ButtonTempoP, ui().ButtonToneM, ui().ButtonToneP, ui().ButtonExport})
        cases.push_back({button->objectName(), [button] { Press(button); }});
    // A seek or the end of player mode would leave a file with a gap or cut short.
    cases.push_back({"ProgressBarPlayer", [this] { Press(ui().ProgressBarPlayer, {158.0, 5.5}); }});
    cases.push_back({"SwitchMidiPlayer", [this] { Press(ui().SwitchMidiPlayer); }});
    cases.push_back({"ButtonRefreshAudio", [this] { Press(ui().ButtonRefreshAudio); }});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        SetPlayerMode(true);
        messages.clear();
        questions.clear();
        saveDialogs.clear();
        saveAnswer = QString::fromStdString(target);
        openAnswer.clear();
        const int starts = form.EngineStarts();
        bool acted = false;
        QTimer::singleShot(0, &form, [&] {
            acted = ExportRunning() && fs::exists(ExportPartPath(target));
            c.act();
        });
        Press(ui().ButtonExport);

        EXPECT_TRUE(acted);
        EXPECT_FALSE(ExportRunning());
        EXPECT_FALSE(fs::exists(target));
        EXPECT_FALSE(fs::exists(ExportPartPath(target)));
        EXPECT_EQ(messages, QStringList{"Conversion aborted by user"});
        EXPECT_TRUE(questions.isEmpty());
        EXPECT_EQ(saveDialogs.size(), 1u);  // pressed again, the export button asks for no second file
        EXPECT_NE(BASS_ChannelGetLength(SongStream, BASS_POS_BYTE), static_cast<QWORD>(-1));  // loaded again
        if (c.name == "ButtonRefreshAudio") {
            EXPECT_EQ(form.EngineStarts(), starts + 1);
        }
    }
}

TEST_F(PlayerTest, ApplyDuringAnExportReportsOnlyTheAbortAndLeavesNoSongLoaded)
{
    SetPlayerMode(true);
    Open(WriteBeats("Long.mid", 60));
    const std::string target = songs.file("out.wav");
    ExportQuality = 0;
    saveAnswer = QString::fromStdString(target);
    QTimer::singleShot(0, &form, [&] {
        form.MenuItemOptions->trigger();
        Press(ui().ButtonApply);
    });
    Press(ui().ButtonExport);

    EXPECT_FALSE(ExportRunning());
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(messages, QStringList{"Conversion aborted by user"});
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_EQ(GetStatusText().find("Error Loading"), std::string::npos) << GetStatusText();
    EXPECT_TRUE(SongPath.empty());
    EXPECT_EQ(SongStream, 0u);
    form.DrawingTimerTimer(form.DrawingTimer);
    EXPECT_EQ(ui().LabelTitle->text(), "No Song Loaded");
}

TEST_F(PlayerTest, ClickOnTheProgressBarSeeksInEitherMode)
{
    SetPlayerMode(true);
    Open(WriteSong("Seek.mid", 10));
    VProgressBar* bar = ui().ProgressBarPlayer;
    ASSERT_EQ(bar->width(), 316);
    const struct {
        bool player;
        double x;
        double percent;
    } cases[] = {{true, 158.0, 50.0}, {true, 315.9, 99.0}, {true, 0.5, 0.0}, {false, 79.5, 25.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        SetPlayerMode(c.player);
        Send(bar, QEvent::MouseButtonPress, {c.x, 5.5});
        Send(bar, QEvent::MouseButtonRelease, {c.x, 5.5});
        EXPECT_NEAR(PositionPercent(), c.percent, 0.05);
    }
    EXPECT_EQ(BASS_ChannelIsActive(SongStream), BASS_ACTIVE_STOPPED);
}

// A multi-track song from the system's MIDI files, played, moved, changed and exported.
TEST_F(PlayerTest, RealSongPlaysSeeksAndExportsComplete)
{
    std::vector<fs::path> found;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator("/usr/share/planetblupi",
                                                    fs::directory_options::skip_permission_denied, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file() && it->path().extension() == ".mid")
            found.push_back(it->path());
    }
    if (found.empty())
        GTEST_SKIP() << "no MIDI files of planetblupi-music-midi under /usr/share";
    SetPlayerMode(true);
    // The shortest song (these last ten minutes and more): the shortest export.
    fs::path path;
    std::int32_t shortest = 0;
    for (const fs::path& candidate : found) {
        LoadMidiFile(candidate.string(), false, false);
        if (SongStream != 0 && (path.empty() || SongLengthMs < shortest)) {
            path = candidate;
            shortest = SongLengthMs;
        }
    }
    ASSERT_FALSE(path.empty());
    SCOPED_TRACE(path.string());

    Open(path.string());
    ASSERT_EQ(SongPath, path.string());
    ASSERT_GT(SongLengthMs, 20000);
    ASSERT_GT(SongTempo, 0.0f);

    Press(ui().ButtonPlay);
    RunEventLoop(500);
    EXPECT_EQ(BASS_ChannelIsActive(SongStream), BASS_ACTIVE_PLAYING);
    EXPECT_GT(GetSongPositionMs(), 0.0);

    Press(ui().ProgressBarPlayer, {158.0, 5.5});
    EXPECT_NEAR(PositionPercent(), 50.0, 1.0);

    const float tempo = SongTempo;
    Press(ui().ButtonTempoP);
    EXPECT_EQ(TempoOverride, tempo + 1.0f);
    EXPECT_EQ(Value(SongStream, 0, MIDI_EVENT_TEMPO), static_cast<DWORD>(60000000.0 / (tempo + 1.0f)));
    Press(ui().ButtonToneP);
    EXPECT_EQ(Value(SongStream, 0, MIDI_EVENT_TRANSPOSE), 101u);
    RunEventLoop(300);
    EXPECT_EQ(BASS_ChannelIsActive(SongStream), BASS_ACTIVE_PLAYING);
    Press(ui().ButtonStop);
    EXPECT_EQ(GetSongPositionMs(), 0.0);

    // Back to the song's own tempo (leaving player mode clears the override) for an export
    // that lasts as long as the song; the transposition stays.
    SetPlayerMode(false);
    SetPlayerMode(true);
    ExportQuality = 1;
    Press(ui().ButtonExport);
    ASSERT_EQ(saveDialogs.size(), 1u);
    saveAnswer = saveDialogs[0][2];
    saveDialogs.clear();
    Press(ui().ButtonExport);
    EXPECT_TRUE(messages.isEmpty()) << messages.join("; ").toStdString();
    EXPECT_EQ(questions.size(), 1);
    const Decoded d = Decode(saveAnswer.toStdString());
    EXPECT_NEAR(d.seconds, SongLengthMs / 1000.0, 0.2);
    EXPECT_GT(d.peak, 0.01f);
    EXPECT_EQ(SongPath, path.string());
    EXPECT_EQ(BASS_ChannelIsActive(SongStream), BASS_ACTIVE_STOPPED);
}
