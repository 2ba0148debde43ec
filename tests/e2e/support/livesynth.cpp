/*
 * Brings up the synthesizer for end-to-end tests and measures the samples the test client records.
 * The constructor works in order: a JACK server, generated bank files in a folder for this
 * process, engine state and audio start, the virtual MIDI ports, selecting the input, then a test
 * client wired to both ports and to the driver's audio. The first step that fails sets problem_
 * and the constructor stops there. FirstSound, Peak, LongestZeroRun and Frequency scan float
 * sample vectors and clamp their ranges to the vector's size.
 */
#include "livesynth.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "channelstate.h"
#include "enginestate.h"
#include "midiengine.h"
#include "mididevices.h"
#include "synthbank.h"
#include "utility.h"
#include "virtualports.h"

namespace e2e {

namespace fs = std::filesystem;

LiveSynth::LiveSynth(int period, double recordSeconds)
    : server_(std::make_unique<testsupport::JackServer>(period, 44100, /*realtime=*/true))
{
    if (!server_->running()) {
        problem_ = "JACK: " + server_->error();
        return;
    }
    // The process id keeps test programs that run at the same time from sharing a bank folder.
    banks_ = fs::temp_directory_path() / ("vorlane-e2e-" + std::to_string(getpid()));
    fs::create_directories(banks_);
    using bankmaker::SynthPreset;
    bankmaker::WriteSyntheticBank(banks_ / "H_DataI.dat", {{"Sine", 0, 43}});
    bankmaker::WriteSyntheticBank(banks_ / "H_DataD.dat", {{"Standard", 128, 40}});
    bankmaker::WriteSyntheticBank(banks_ / "H_DataB.dat", {{"Orchestra", 128, 72}});
    bankmaker::WriteSyntheticBank(banks_ / "H_DataIce.dat", {{"Ice Kit", 128, 96}});
    SetExecutableFolder(banks_.string());

    ResetEngineState();
    AudioDevice = 1;  // the default output: JACK's, while a JACK server runs
    PreloadSamples = 0;
    MasterVolume = 100;
    InitAudioEngine();
    // A zero LiveStream and a status text starting with "!" are both taken as a failed start.
    if (LiveStream.load() == 0 || GetStatusText().starts_with("!")) {
        problem_ = "engine start: " + GetStatusText();
        return;
    }
    CreateVirtualMidiPorts();
    const int in = MidiInputIndex("Vorlane Synth IN");
    if (in < 0) {
        problem_ = "no \"Vorlane Synth IN\" among the MIDI inputs";
        return;
    }
    MidiInDevice = static_cast<std::int16_t>(in);
    SelectMidiIn(static_cast<std::int16_t>(in));

    app_ = std::make_unique<testsupport::JackTestClient>("other-app", recordSeconds);
    // The client's MIDI out is wired to the synth's OUT port and the synth's IN port to the
    // client's MIDI in, and RecordFrom must report 2; the checks short-circuit, so nothing after
    // the first failure is tried.
    if (!app_->ok() || !app_->Connect(app_->MidiOutName(), kDestination) ||
        !app_->Connect(kSource, app_->MidiInName()) || app_->RecordFrom("Vorlane Synth Driver") != 2)
        problem_ = "the test client could not connect to the synthesizer";
}

LiveSynth::~LiveSynth()
{
    // All 32 input slots are freed whether or not they were opened, before the client goes and the
    // audio library is freed.
    for (std::int16_t i = 0; i < 32; ++i)
        BASS_MIDI_InFree(static_cast<DWORD>(i));
    app_.reset();
    BASS_Free();
    for (auto& font : Fonts)
        BASS_MIDI_FontFree(font.font);
    ResetEngineState();
    SetExecutableFolder("");
    std::error_code ignored;
    // banks_ is empty when the JACK server failed, because the constructor returned before setting
    // it.
    if (!banks_.empty())
        fs::remove_all(banks_, ignored);
}

int LiveSynth::MidiInputIndex(const std::string& text)
{
    std::vector<std::string> list;
    std::int16_t stored = 0;
    ListMidiInDevices(list, stored);
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].find(text) != std::string::npos)
            return static_cast<int>(i);
    return -1;
}

long FirstSound(const std::vector<float>& samples, float threshold)
{
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (std::fabs(samples[i]) > threshold)
            return static_cast<long>(i);
    return -1;
}

float Peak(const std::vector<float>& samples, std::size_t from, std::size_t to)
{
    float peak = 0;
    for (std::size_t i = from; i < std::min(to, samples.size()); ++i)
        peak = std::max(peak, std::fabs(samples[i]));
    return peak;
}

std::size_t LongestZeroRun(const std::vector<float>& samples, std::size_t from, std::size_t to)
{
    std::size_t longest = 0, run = 0;
    for (std::size_t i = from; i < std::min(to, samples.size()); ++i) {
        // Only exact zeros count; any nonzero sample, however small, starts the run over.
        run = samples[i] == 0.0f ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

double Frequency(const std::vector<float>& samples, std::size_t from, std::size_t length, double rate)
{
    const std::size_t to = std::min(samples.size(), from + length);
    long first = -1, last = -1, crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i)
        if (samples[i - 1] <= 0 && samples[i] > 0) {
            if (first < 0)
                first = static_cast<long>(i);
            last = static_cast<long>(i);
            ++crossings;
        }
    // With fewer than two crossings there is no whole period to measure, so 0 is returned.
    if (crossings < 2)
        return 0;
    return (crossings - 1) * rate / static_cast<double>(last - first);
}

}  // namespace e2e
