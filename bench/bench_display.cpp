// Cost of the display tick on the main thread: the window started offscreen on "No
// sound" with small generated banks in a temporary HOME, all sixteen channels busy
// (levels, names, piano and drum-group lights set before every tick) and all 85 piano keys
// sounding. Times DrawingTimerTimer (the piano repaint included) over a few hundred ticks
// and prints the median per tick as a share of the 100 ms tick; the repaints the tick
// leaves for the event loop are timed apart. Goal: under 2 % for the tick.
//
//   bench_display [ticks]      ticks: default 300

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "application.h"
#include "benchutil.h"
#include "channelstate.h"
#include "dialogs.h"
#include "enginestate.h"
#include "mainw.h"
#include "soundnames.h"
#include "ui_mainw.h"
#include "synthbank.h"
#include "utility.h"

namespace {

constexpr double kTickMs = 100.0;

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// Every channel busy: a level, a name that changes now and then, its piano light, and
// every drum group and the MIDI input active since the last tick.
void MakeChannelsBusy(int tick)
{
    for (int c = 0; c < 16; ++c) {
        ChannelVelocity[c] = static_cast<std::uint8_t>(60 + (tick * 7 + c * 5) % 68);
        ChannelProgram[c] = static_cast<std::uint8_t>((c + tick / 10) % 128);
        ChannelBank[c] = static_cast<std::uint8_t>(c % 4);
        PianoShow[c] = static_cast<std::uint8_t>((tick + c) % 2);
    }
    for (auto& group : DrumGroupActivity)
        group = 1;
    MidiInActivity = 1;
    CurrentChannel = tick % 16;
    for (int note = 24; note <= 108; ++note)
        SetPianoNote(static_cast<std::int16_t>(note), static_cast<std::int16_t>(1 + (note + tick) % 127));
}

}  // namespace

int main(int argc, char** argv)
{
    const int ticks = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;

    TempFolder home("vorlane-bench-display-home");
    TempFolder banks("vorlane-bench-display-banks");
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    int appArgc = 1;
    QApplication app(appArgc, argv);
    SetUpApplication(app);
    Dialogs().ShowMessage = [](const QString& text) { std::fprintf(stderr, "message: %s\n", qPrintable(text)); };
    Dialogs().AskYesNo = [](const QString&) { return true; };

    bankmaker::WriteSyntheticBank(banks.path() / "H_DataI.dat", {{"Piano", 0, 43}, {"Organ", 0, 16}});
    bankmaker::WriteSyntheticBank(banks.path() / "H_DataD.dat", {{"Standard", 128, 40}});
    bankmaker::WriteSyntheticBank(banks.path() / "H_DataB.dat", {{"Orchestra", 128, 72}});
    bankmaker::WriteSyntheticBank(banks.path() / "H_DataIce.dat", {{"Ice Kit", 128, 96}});
    SetExecutableFolder(banks.path().string());
    NamesBuilt = 1;  // the generated banks are not the shipped ones
    for (int b = 0; b < 4; ++b)
        for (int p = 0; p < 128; ++p)
            InstrumentNames[b][p] = "Instrument " + std::to_string(b) + "-" + std::to_string(p);
    for (int k = 0; k < 128; ++k)
        DrumKitNames[k] = "Kit " + std::to_string(k);

    ResetEngineState();
    AudioDevice = 0;
    PreloadSamples = 0;
    CheckUpgrades = 0;
    RemapEnabled = 0;
    InitFolders();
    SaveOptions();

    std::vector<double> tickMs;
    std::vector<double> deferredMs;
    int pianoRepaints = 0;
    {
        TFormMain form;
        form.FormCreate(&form);
        form.show();
        // Only the benchmark ticks; the theme the start-up timer would apply comes now.
        form.DrawingTimer->stop();
        form.InitTimer->stop();
        form.ApplyTheme(DisplayStyle.load());
        QCoreApplication::processEvents();
        SetStatusText("Benchmark: every channel busy");
        PaintCounter pianoPaints;
        form.ui().PaintPiano->installEventFilter(&pianoPaints);

        for (int t = 0; t < ticks; ++t) {
            MakeChannelsBusy(t);
            const auto start = bench::Clock::now();
            form.DrawingTimerTimer(form.DrawingTimer);
            tickMs.push_back(bench::SecondsSince(start) * 1000.0);
            const auto later = bench::Clock::now();
            QCoreApplication::processEvents();
            deferredMs.push_back(bench::SecondsSince(later) * 1000.0);
        }
        form.ui().PaintPiano->removeEventFilter(&pianoPaints);
        pianoRepaints = pianoPaints.paints;
    }
    ShutDownEngine();
    SetExecutableFolder("");

    const double tick = Median(tickMs);
    const double deferred = Median(deferredMs);
    std::printf("display tick, %d ticks, 16 channels busy, 85 keys sounding; the piano painted %d times\n", ticks,
                pianoRepaints);
    std::printf("  DrawingTimerTimer (piano repaint included): median %.3f ms = %.2f %% of the %.0f ms tick "
                "(goal < 2 %%)\n",
                tick, tick / kTickMs * 100.0, kTickMs);
    std::printf("  repaints left to the event loop:            median %.3f ms = %.2f %%\n", deferred,
                deferred / kTickMs * 100.0);
    std::printf("  together:                                   %.2f %%\n", (tick + deferred) / kTickMs * 100.0);
    return 0;
}
