// The whole program as a user meets it: the real executable started on a virtual X
// display with a JACK server of the test's own and a fresh home folder whose options pick
// the JACK output and "Vorlane Synth IN". A JACK client plays a song file of four
// instrument tracks into "Vorlane Synth OUT"; the program's output is recorded and must
// hold the song's notes; two screen grabs about half a second apart, mid-song, must show
// the channel names, the meters of the playing channels and the lit piano keys moving;
// the window is then closed the way a person closes it (a close request from the window
// system), the exit question is answered with the Y key, and the program must end with
// status 0 after writing its options. The first grab is kept as program-midsong.png in
// the working folder.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>

#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>
#include <sys/prctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <numbers>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "enginestate.h"
#include "jackserver.h"
#include "jacktestclient.h"
#include "mididevices.h"
#include "smf.h"
#include "support/smfbuilder.h"
#include "support/tempfolder.h"
#include "utility.h"

// Xlib last: its macros (None, Bool, Status...) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kDestination = "QTMMIDIclient:Vorlane Synth OUT";
constexpr const char* kSource = "QTMMIDIclient:Vorlane Synth IN";
constexpr const char* kAudioClient = "Vorlane Synth Driver";

// Polls until done() holds or limit passes; true when it held.
bool WaitFor(std::chrono::milliseconds limit, const std::function<bool()>& done, std::chrono::milliseconds step = 100ms)
{
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

// ---------------------------------------------------------------- the song

// 120 beats a minute, 480 ticks a beat: a beat is 0.5 s. Four tracks play beats 0..7
// (0..4 s): electric piano chords on channel 1, string chords on channel 2, a bass line
// in eighths on channel 3 and a drum kit on channel 10. Beats 8..10 are silent, then the
// piano plays one F#4 alone from 5.5 s to 7 s; the song ends at 8 s.
constexpr std::uint16_t kDivision = 480;
constexpr double kBeat = 0.5;
constexpr double kSectionEnd = 8 * kBeat;
constexpr double kSoloStart = 11 * kBeat;
constexpr double kSoloEnd = 14 * kBeat;
constexpr double kSongEnd = 16 * kBeat;
constexpr std::uint8_t kSoloKey = 66;
const int kPlayingChannels[] = {0, 1, 2, 9};

struct Song {
    std::vector<testsmf::SongTrack> tracks;
    std::set<int> keys;  // every key the song plays
};

Song MakeTestSong()
{
    Song song;
    const auto keep = [&](std::uint8_t key) {
        song.keys.insert(key);
        return key;
    };
    testsmf::SongTrack conductor;
    conductor.tempo(0, 500000).timeSig(0, 4, 2);

    // C, F, G, A minor, twice; the velocities differ from beat to beat so that the
    // meters change even where the keys repeat. The strings hold each chord to the next,
    // so that some keys are lit at every moment of the section. No two tracks share a key:
    // a key's marker goes dark at the first note-off on it, whichever channel sent it.
    const std::uint8_t chords[4][3] = {{60, 64, 67}, {60, 65, 69}, {59, 62, 67}, {60, 64, 69}};
    const std::uint8_t bass[4][2] = {{24, 31}, {29, 24}, {31, 26}, {33, 28}};
    const std::uint8_t velocities[8] = {96, 72, 112, 84, 120, 76, 104, 88};
    testsmf::SongTrack piano, strings, bassLine, drums;
    piano.program(0, 0, 4);
    strings.program(0, 1, 48);
    bassLine.program(0, 2, 33);
    for (std::uint32_t beat = 0; beat < 8; ++beat) {
        const std::uint32_t t = beat * kDivision;
        const std::uint8_t v = velocities[beat];
        for (std::uint8_t key : chords[beat % 4]) {
            piano.note(t, 0, keep(key), 420, v);
            const auto low = static_cast<std::uint8_t>(key - 12);
            strings.note(t, 1, keep(low), kDivision, static_cast<std::uint8_t>(v - 10));
        }
        bassLine.note(t, 2, keep(bass[beat % 4][0]), 220, v);
        bassLine.note(t + 240, 2, keep(bass[beat % 4][1]), 220, static_cast<std::uint8_t>(v - 16));
        drums.note(t, 9, keep(beat % 2 == 0 ? 36 : 38), 120, 110);
        drums.note(t, 9, keep(42), 120, 80);
        drums.note(t + 240, 9, 42, 120, 64);
    }
    piano.note(11 * kDivision, 0, keep(kSoloKey), 3 * kDivision, 100);
    piano.end(16 * kDivision);
    song.tracks = {conductor, piano, strings, bassLine, drums};
    return song;
}

// ---------------------------------------------------------------- the player

// Another application playing a MIDI file: a JACK client that reads the file and sends
// its channel messages from one MIDI port, each at its own frame.
class SongPlayer {
public:
    explicit SongPlayer(const std::string& name)
    {
        jack_status_t status{};
        client_ = jack_client_open(name.c_str(), JackNoStartServer, &status);
        if (!client_)
            return;
        port_ = jack_port_register(client_, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client_, &SongPlayer::Process, this);
        if (!port_ || jack_activate(client_) != 0) {
            jack_client_close(client_);
            client_ = nullptr;
        }
    }
    ~SongPlayer()
    {
        if (client_)
            jack_client_close(client_);
    }
    SongPlayer(const SongPlayer&) = delete;
    SongPlayer& operator=(const SongPlayer&) = delete;

    bool ok() const { return client_ != nullptr; }
    std::string PortName() const { return jack_port_name(port_); }
    jack_nframes_t rate() const { return jack_get_sample_rate(client_); }

    // Reads the file at the server's rate; false when the reader refuses it.
    bool Load(const std::string& path)
    {
        audiolib::SmfSong song;
        if (audiolib::ReadSmfFile(path, rate(), song) != 0)
            return false;
        for (const audiolib::SmfEvent& e : song.events) {
            if (e.kind != audiolib::SmfKind::Channel)
                continue;
            const bool twoBytes = e.command() == 0xC0 || e.command() == 0xD0;
            events_.push_back({e.frame, {e.status, e.data1, e.data2}, twoBytes ? 2u : 3u});
        }
        return !events_.empty();
    }
    // The song starts at the beginning of the next cycle.
    void Play() { playing_.store(true); }
    bool Finished() const { return next_.load() == events_.size(); }
    // JACK frame time of the song's start; 0 until it has started.
    std::uint64_t Origin() const { return origin_.load(); }
    // Seconds of song played so far (negative before it starts).
    double SongTime() const
    {
        const std::uint64_t origin = origin_.load();
        if (origin == 0)
            return -1;
        return (static_cast<double>(jack_frame_time(client_)) - static_cast<double>(origin)) / rate();
    }

private:
    struct Event {
        std::uint64_t frame;
        std::uint8_t bytes[3];
        std::size_t size;
    };

    static int Process(jack_nframes_t frames, void* arg)
    {
        auto& self = *static_cast<SongPlayer*>(arg);
        void* out = jack_port_get_buffer(self.port_, frames);
        jack_midi_clear_buffer(out);
        if (!self.playing_.load())
            return 0;
        const std::uint64_t cycle = jack_last_frame_time(self.client_);
        if (self.origin_.load() == 0)
            self.origin_.store(cycle);
        const std::uint64_t origin = self.origin_.load();
        std::size_t next = self.next_.load();
        while (next < self.events_.size()) {
            const Event& e = self.events_[next];
            const std::uint64_t at = origin + e.frame;
            if (at >= cycle + frames)
                break;
            const auto offset = static_cast<jack_nframes_t>(at > cycle ? at - cycle : 0);
            jack_midi_event_write(out, offset, e.bytes, e.size);
            ++next;
        }
        self.next_.store(next);
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    std::vector<Event> events_;
    std::atomic<bool> playing_{false};
    std::atomic<std::uint64_t> origin_{0};
    std::atomic<std::size_t> next_{0};
};

// ---------------------------------------------------------------- the sound

double Rms(const std::vector<float>& samples, std::size_t from, std::size_t length)
{
    const std::size_t to = std::min(samples.size(), from + length);
    if (from >= to)
        return 0;
    double sum = 0;
    for (std::size_t i = from; i < to; ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

// Index of the first sample in [from, to) whose magnitude exceeds threshold, or to.
std::size_t FirstAbove(const std::vector<float>& samples, std::size_t from, std::size_t to, double threshold)
{
    for (std::size_t i = from; i < std::min(to, samples.size()); ++i)
        if (std::fabs(samples[i]) > threshold)
            return i;
    return to;
}

struct Stretch {
    std::size_t from = 0;
    double rms = 0;
};

// The quietest window of length samples starting in [from, to), tried every step samples.
Stretch Quietest(const std::vector<float>& samples, std::size_t from, std::size_t to, std::size_t length,
                 std::size_t step)
{
    Stretch best{from, 1e9};
    for (std::size_t i = from; i < to && i + length <= samples.size(); i += step) {
        const double r = Rms(samples, i, length);
        if (r < best.rms)
            best = {i, r};
    }
    return best;
}

// Power at one frequency over [from, from + length), Hann-windowed (Goertzel).
double PowerAt(const std::vector<float>& samples, std::size_t from, std::size_t length, double hz, double rate)
{
    const double w = 2 * std::numbers::pi * hz / rate;
    const double coeff = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < length && from + i < samples.size(); ++i) {
        const double phase = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(length);
        const double hann = 0.5 - 0.5 * std::cos(phase);
        const double s = samples[from + i] * hann + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

double KeyHz(double key) { return 440.0 * std::pow(2.0, (key - 69) / 12.0); }

// ---------------------------------------------------------------- the screen

// Positions in the main window's client area, from its layout.
constexpr int kMeterX = 167;  // the meters start here and grow right, two pixels per step
int MeterY(int channel) { return 50 + 16 * channel + 4; }
QRect NameRect(int channel) { return {50, 46 + 16 * channel + 2, 112, 14}; }
const QPoint kDisplayPanel(5 + 300, 25 + 295);
constexpr QRgb kThemeZeroPanel = 0xFF93ECFE;
// Key n's marker on the piano strip (which lies at (-3, 390)): octave by octave from
// key 24, 112 pixels an octave; white keys low on the strip, black keys high.
QPoint MarkerCentre(int key)
{
    static constexpr int offsetX[12] = {0, 8, 16, 24, 32, 48, 56, 64, 72, 80, 88, 96};
    static constexpr int offsetY[12] = {56, 35, 56, 35, 56, 56, 35, 56, 35, 56, 35, 56};
    const int n = key - 24;
    return {-3 + 112 * (n / 12) + offsetX[n % 12] + 4 + 5, 390 + offsetY[n % 12] + 9};
}

int ChannelDistance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// A sounding key's marker: red 2v, green 254 - 2v, blue 1 for velocity v.
bool IsLitMarker(QRgb c) { return qBlue(c) <= 8 && std::abs(qRed(c) + qGreen(c) - 254) <= 8; }

struct DisplayState {
    int meters[16] = {};
    std::set<int> litKeys;
};

DisplayState ReadDisplay(const QImage& window)
{
    DisplayState state;
    for (int c = 0; c < 16; ++c) {
        int x = kMeterX;
        while (x < kMeterX + 64 && ChannelDistance(window.pixel(x, MeterY(c)), 0xFF000000) <= 24)
            ++x;
        state.meters[c] = x - kMeterX;
    }
    for (int key = 24; key <= 108; ++key)
        if (IsLitMarker(window.pixel(MarkerCentre(key))))
            state.litKeys.insert(key);
    return state;
}

std::string Describe(const DisplayState& s)
{
    std::ostringstream out;
    out << "meters";
    for (int m : s.meters)
        out << ' ' << m;
    out << "; lit keys";
    for (int k : s.litKeys)
        out << ' ' << k;
    return out.str();
}

// Pixels of a channel name's box that differ from the box's own background.
int TextPixels(const QImage& window, const QRect& box)
{
    const QRgb background = window.pixel(box.topRight());
    int count = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            count += ChannelDistance(window.pixel(x, y), background) > 40;
    return count;
}

// ---------------------------------------------------------------- the X display

struct TopLevel {
    Window id = 0;
    QRect geometry;  // on the root window
    std::string name;
};

// The client side of the window system, as a desktop or a user at the keyboard uses it.
class XSession {
public:
    XSession() : display_(XOpenDisplay(nullptr))
    {
        // A window may go between two requests about it (the question box closes, the
        // program ends): that is an answer here, not a reason for Xlib to end the test.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~XSession()
    {
        if (display_)
            XCloseDisplay(display_);
    }
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    bool ok() const { return display_ != nullptr; }

    // The mapped top-level windows that process pid made (Qt marks each with its pid).
    std::vector<TopLevel> WindowsOf(pid_t pid)
    {
        std::vector<TopLevel> found;
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count))
            return found;
        const Atom pidAtom = XInternAtom(display_, "_NET_WM_PID", False);
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a{};
            if (!XGetWindowAttributes(display_, children[i], &a) || a.map_state != IsViewable)
                continue;
            if (PidOf(children[i], pidAtom) != pid)
                continue;
            TopLevel w;
            w.id = children[i];
            int x = 0, y = 0;
            Window child = 0;
            XTranslateCoordinates(display_, w.id, root, 0, 0, &x, &y, &child);
            w.geometry = QRect(x, y, a.width, a.height);
            char* name = nullptr;
            if (XFetchName(display_, w.id, &name) && name) {
                w.name = name;
                XFree(name);
            }
            found.push_back(w);
        }
        if (children)
            XFree(children);
        return found;
    }

    // What the close button of a window's frame sends: WM_DELETE_WINDOW.
    void RequestClose(Window w)
    {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, w, False, NoEventMask, &e);
        XFlush(display_);
    }

    // Gives w the keyboard (as a click on it would) and types one key on the keyboard.
    void TypeKey(Window w, KeySym key)
    {
        XSetInputFocus(display_, w, RevertToParent, CurrentTime);
        const KeyCode code = XKeysymToKeycode(display_, key);
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
        XFlush(display_);
    }

private:
    pid_t PidOf(Window w, Atom pidAtom)
    {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        pid_t pid = -1;
        if (XGetWindowProperty(display_, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
                0 &&
            data && items == 1 && format == 32)
            pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
        if (data)
            XFree(data);
        return pid;
    }

    Display* display_;
};

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

fs::path ProgramPath() { return fs::read_symlink("/proc/self/exe").parent_path() / "vorlane-synth"; }

// The engine's own reading of an options file, in this process.
struct StoredOptions {
    int audioDevice, midiInDevice, checkUpgrades;
};
StoredOptions ReadOptions()
{
    LoadOptions();
    return {AudioDevice.load(), MidiInDevice.load(), CheckUpgrades.load()};
}

}  // namespace

TEST(RealProgram, PlaysASongIntoItsPortShowsItAndClosesThroughTheExitQuestion)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
    ASSERT_TRUE(fs::exists(ProgramPath())) << ProgramPath();
    testsupport::JackServer server;
    REQUIRE_JACK(server);

    // A fresh home for the program (and for Qt's own files).
    TempFolder home("vorlane-program");
    const std::string realHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", home.path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    struct RestoreHome {
        std::string home;
        ~RestoreHome() { setenv("HOME", home.c_str(), 1); }
    } restoreHome{realHome};

    int argc = 1;
    char name[] = "e2e_test_program_xvfb";
    char* argv[] = {name, nullptr};
    QGuiApplication gui(argc, argv);
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    XSession x;
    ASSERT_TRUE(x.ok()) << "no X display";

    // The other software is up before the program: its MIDI ports come first in the
    // program's input list, and "Vorlane Synth IN" follows them.
    testsupport::JackTestClient recorder("recorder", kSongEnd + 8);
    SongPlayer player("song-player");
    ASSERT_TRUE(recorder.ok() && player.ok());
    std::vector<std::string> inputs;
    std::int16_t ignored = 0;
    ListMidiInDevices(inputs, ignored);
    const int midiIndex = static_cast<int>(inputs.size());

    const std::string songPath = home.file("song.mid");
    const Song song = MakeTestSong();
    testsmf::WriteSong(songPath, kDivision, song.tracks);
    ASSERT_TRUE(player.Load(songPath));

    InitFolders();
    AudioDevice = 1;  // "Default": the JACK output while a JACK server runs
    MidiInDevice = static_cast<std::int16_t>(midiIndex);
    CheckUpgrades = 0;
    SaveOptions();
    ASSERT_TRUE(fs::exists(OptionsPath)) << OptionsPath;

    QProcess program;
    program.setProgram(QString::fromStdString(ProgramPath().string()));
    program.setWorkingDirectory(QString::fromStdString(ProgramPath().parent_path().string()));
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.setStandardOutputFile(QString::fromStdString(home.file("program.log")));
    // The program goes with the test, also when the test dies of a signal.
    program.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    const auto started = Clock::now();
    program.start();
    ASSERT_TRUE(program.waitForStarted(30000)) << program.errorString().toStdString();
    const pid_t pid = static_cast<pid_t>(program.processId());
    const auto log = [&] { return "\nprogram output:\n" + ReadText(home.file("program.log")); };
    // Whether the program has ended, waiting up to ms for it.
    const auto ended = [&](int ms) {
        if (program.state() != QProcess::NotRunning)
            program.waitForFinished(ms);
        return program.state() == QProcess::NotRunning;
    };
    const auto running = [&] { return !ended(0); };

    // Started: the window is up and the start-up timer has put the stored colour theme on
    // the display (it refreshes the MIDI input list in the same step). A message box of
    // the program's own instead would mean a failed start.
    std::optional<TopLevel> window;
    const auto grab = [](const QRect& r) {
        return QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
    };
    const auto grabWindow = [&] { return grab(window->geometry); };
    bool message = false;
    const bool up = WaitFor(180s, [&] {
        if (!running())
            return true;
        for (const TopLevel& w : x.WindowsOf(pid)) {
            if (w.geometry.size() != QSize(800, 468))
                message = true;
            else
                window = w;
        }
        return message || (window && ChannelDistance(grabWindow().pixel(kDisplayPanel), kThemeZeroPanel) <= 2);
    });
    ASSERT_TRUE(up && running()) << "the program did not come up" << log();
    ASSERT_FALSE(message) << "the program shows a message" << log();
    EXPECT_EQ(window->name, "Vorlane Synth Driver");
    const double startSeconds = std::chrono::duration<double>(Clock::now() - started).count();

    // Its ports: the audio output, the destination, and its input reading "Vorlane Synth IN".
    const bool ports = WaitFor(60s, [&] {
        return recorder.Ports("^" + std::string(kAudioClient) + ":", JackPortIsOutput).size() >= 2 &&
            !recorder.Ports(kDestination).empty() &&
            jack_port_connected(jack_port_by_name(recorder.client(), kSource)) > 0;
    });
    ASSERT_TRUE(ports) << "the program's JACK ports are missing" << log();
    ListMidiInDevices(inputs, ignored);
    ASSERT_GT(inputs.size(), static_cast<std::size_t>(midiIndex));
    EXPECT_NE(inputs[static_cast<std::size_t>(midiIndex)].find("Vorlane Synth IN"), std::string::npos)
        << inputs[static_cast<std::size_t>(midiIndex)];

    ASSERT_EQ(recorder.RecordFrom(kAudioClient), 2);
    ASSERT_TRUE(recorder.Connect(player.PortName(), kDestination));
    recorder.StartRecording();
    recorder.WaitCycles(4);
    player.Play();

    // Mid-song, while all four tracks play: two grabs a little more than a beat apart (the
    // display refreshes every 100 ms), so that they show different chords.
    ASSERT_TRUE(WaitFor(
        30s, [&] { return player.SongTime() >= 1.5; }, 5ms));
    const QImage first = grabWindow();
    const double firstAt = player.SongTime();
    ASSERT_TRUE(WaitFor(
        30s, [&] { return player.SongTime() >= firstAt + 0.6; }, 5ms));
    const QImage second = grabWindow();
    const double secondAt = player.SongTime();
    first.save("program-midsong.png");

    ASSERT_TRUE(WaitFor(60s, [&] { return player.Finished(); }));
    // Two seconds past the end: room for a late output and for the quiet after the solo.
    ASSERT_TRUE(WaitFor(
        30s, [&] { return player.SongTime() >= kSongEnd + 2; }, 20ms));
    std::uint64_t recordStart = 0;
    const std::vector<float> audio = recorder.Recording(&recordStart);

    // ---- The sound. The output's latency may grow on a busy machine (the mixer falling
    // behind puts filler in), so the song's landmarks are looked for where they are heard:
    // each beat of the section after the first sound, then the rest bar as the quietest
    // stretch after it, the solo note as the first sound after the rest, and the quiet
    // after the solo.
    {
        const double rate = player.rate();
        const auto samples = [&](double seconds) { return static_cast<std::size_t>(seconds * rate); };
        const std::size_t songStart = static_cast<std::size_t>(player.Origin() - recordStart);
        const std::size_t halfSecond = samples(0.5);
        const std::size_t onset = FirstAbove(audio, songStart, audio.size(), 1e-3);
        ASSERT_LT(onset, audio.size()) << "nothing was heard" << log();
        const double latency = static_cast<double>(onset - songStart) / rate;
        EXPECT_LT(latency, 2.0) << "the first note came late";

        std::vector<double> beats;
        for (int beat = 0; beat < 8; ++beat)
            beats.push_back(Rms(audio, onset + samples(beat * kBeat), halfSecond));
        const double quietestBeat = *std::min_element(beats.begin(), beats.end());
        // Heard: louder than -60 dB full scale; the quiet stretches below are judged against
        // what was heard, whatever the mix's level.
        EXPECT_GT(quietestBeat, 1e-3) << "a beat of the section was not heard";

        const Stretch rest = Quietest(audio, onset + samples(kSectionEnd + 0.25), onset + samples(kSoloStart + 1.5),
                                      halfSecond, samples(0.05));
        EXPECT_LT(rest.rms, 0.1 * quietestBeat) << "the section's notes did not stop";

        const std::size_t solo = FirstAbove(audio, rest.from + halfSecond, audio.size(), 10 * rest.rms + 1e-3);
        ASSERT_LT(solo, audio.size()) << "the solo note was not heard";
        const double soloAt = static_cast<double>(solo - onset) / rate;
        EXPECT_NEAR(soloAt, kSoloStart, 1.0) << "the solo note came at the wrong time";
        const std::size_t from = solo + samples(0.3);
        const std::size_t length = samples(0.8);
        const double soloRms = Rms(audio, from, length);
        EXPECT_GT(soloRms, 1e-3) << "the solo note was not heard";
        const double f0 = KeyHz(kSoloKey);
        const double power = PowerAt(audio, from, length, f0, rate);
        double margin = 1e9;
        for (double other : {KeyHz(kSoloKey - 1), KeyHz(kSoloKey + 1), f0 / 2}) {
            const double ratio = power / std::max(PowerAt(audio, from, length, other, rate), 1e-30);
            EXPECT_GT(ratio, 5) << "the solo note is not at " << f0 << " Hz (compared with " << other << " Hz)";
            margin = std::min(margin, ratio);
        }
        const Stretch after =
            Quietest(audio, solo + samples(kSoloEnd - kSoloStart + 0.25), audio.size(), halfSecond, samples(0.05));
        EXPECT_LT(after.rms, 0.1 * soloRms) << "the solo note did not stop";

        std::cout << "start-up " << startSeconds << " s, MIDI input " << midiIndex << ", latency " << latency
                  << " s, quietest beat RMS " << quietestBeat << ", rest RMS " << rest.rms << ", solo at " << soloAt
                  << " s, RMS " << soloRms << ", pitch margin " << margin << ", after RMS " << after.rms << "\n";
    }

    // ---- The screen, mid-song.
    {
        const DisplayState a = ReadDisplay(first), b = ReadDisplay(second);
        std::cout << "grab at " << firstAt << " s: " << Describe(a) << "\ngrab at " << secondAt << " s: " << Describe(b)
                  << "\n";
        EXPECT_LT(secondAt, kSectionEnd) << "the second grab came after the section";
        for (const DisplayState* s : {&a, &b}) {
            for (int c = 0; c < 16; ++c) {
                const bool playing = std::find(std::begin(kPlayingChannels), std::end(kPlayingChannels), c) !=
                    std::end(kPlayingChannels);
                if (playing)
                    EXPECT_GE(s->meters[c], 2) << "meter of playing channel " << c + 1 << " is empty";
                else
                    EXPECT_EQ(s->meters[c], 0) << "meter of silent channel " << c + 1 << " moved";
            }
            EXPECT_GE(s->litKeys.size(), 3u) << "too few lit keys";
            for (int key : s->litKeys)
                EXPECT_TRUE(song.keys.count(key)) << "key " << key << " is lit but not in the song";
        }
        EXPECT_NE(a.litKeys, b.litKeys) << "the piano did not move";
        EXPECT_FALSE(std::equal(std::begin(a.meters), std::end(a.meters), std::begin(b.meters)))
            << "the meters did not move";

        // Channel names: each playing melodic channel shows its own program's name, which
        // differs from the name the silent channels share (they all show one and the same).
        const QImage silentName = first.copy(NameRect(5));
        EXPECT_GT(TextPixels(first, NameRect(5)), 20) << "silent channel 6 shows no name";
        EXPECT_EQ(first.copy(NameRect(6)), silentName) << "silent channels 6 and 7 show different names";
        for (int c : kPlayingChannels) {
            EXPECT_GT(TextPixels(first, NameRect(c)), 20) << "channel " << c + 1 << " shows no name";
            EXPECT_NE(first.copy(NameRect(c)), silentName) << "channel " << c + 1 << " shows the default name";
        }
    }

    // ---- Closing: the window's close request, the exit question, Y.
    fs::last_write_time(OptionsPath, fs::file_time_type::clock::now() - std::chrono::hours(1));
    const auto before = fs::last_write_time(OptionsPath);
    x.RequestClose(window->id);
    std::optional<TopLevel> question;
    ASSERT_TRUE(WaitFor(60s,
                        [&] {
                            for (const TopLevel& w : x.WindowsOf(pid))
                                if (w.id != window->id)
                                    question = w;
                            return question.has_value() || !running();
                        }))
        << "no exit question" << log();
    ASSERT_TRUE(question && running()) << "the program ended without asking" << log();
    const QImage asking = grab(question->geometry);
    EXPECT_GT(TextPixels(asking, asking.rect().adjusted(4, 4, -4, -asking.height() / 2)), 50)
        << "the question box is empty";

    // A key typed before the box takes the keyboard is lost: type again while it stays.
    const auto closing = Clock::now();
    for (int attempt = 0; attempt < 6 && running(); ++attempt) {
        const auto windows = x.WindowsOf(pid);
        if (std::any_of(windows.begin(), windows.end(), [&](const TopLevel& w) { return w.id == question->id; }))
            x.TypeKey(question->id, XK_y);
        ended(10000);
    }
    ASSERT_TRUE(ended(60000)) << "the program did not end" << log();
    const double closeSeconds = std::chrono::duration<double>(Clock::now() - closing).count();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << log();
    EXPECT_EQ(program.exitCode(), 0) << log();
    std::cout << "closed " << closeSeconds << " s after the answer\n";

    // It wrote its options on the way out, with the choices it started with.
    ASSERT_TRUE(fs::exists(OptionsPath));
    EXPECT_GT(fs::last_write_time(OptionsPath), before) << "the options were not written";
    EXPECT_EQ(fs::file_size(OptionsPath), static_cast<std::uintmax_t>(OptionsFileSize));
    const StoredOptions stored = ReadOptions();
    EXPECT_EQ(stored.audioDevice, 1);
    EXPECT_EQ(stored.midiInDevice, midiIndex);
    EXPECT_EQ(stored.checkUpgrades, 0);
}
