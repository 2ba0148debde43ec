#include "midiengine.h"

#include "channelstate.h"
#include "enginestate.h"
#include "eventfilter.h"
#include "kreMfx.h"
#include "songexport.h"
#include "utility.h"

#include "midisystem.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FileNotFoundError::FileNotFoundError(const std::string& path, const std::string& reason)
    : std::runtime_error("Cannot open file \"" + path + "\". " + reason + "."), path_(path)
{
}

namespace {

constexpr DWORD OutputRate = 44100;
constexpr DWORD UpdatePeriodMs = 10;
constexpr DWORD UpdateThreads = 10;

// Status texts of a failed preload, by bank (the first bank reports 2/5).
constexpr const char* PreloadFailedTexts[FontCount] = {
    "!ERROR: Smp 2/5 Failed",
    "!ERROR: Smp 3/5 Failed",
    "!ERROR: Smp 4/5 Failed",
    "!ERROR: Smp 5/5 Failed",
};

}  // namespace

std::int64_t GetFileSize(const std::string& path)
{
    // Not waiting at the open: a FIFO in a bank's place would wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw FileNotFoundError(path, std::strerror(errno));
    struct stat info {};
    const bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    if (!ok)
        throw FileNotFoundError(path, "Not a file");
    return static_cast<std::int64_t>(info.st_size);
}

void SetMasterVolume(std::int16_t percent)
{
    const float volume = static_cast<float>(percent) / 100.0f;
    for (const BASS_MIDI_FONT& font : Fonts)
        BASS_MIDI_FontSetVolume(font.font, volume);
}

std::int32_t GetOutputLatency()
{
    BASS_INFO info{};
    if (!BASS_GetInfo(&info))
        return 0;
    return static_cast<std::int32_t>(info.latency);
}

bool AudioOutputLost() { return BASS_OutputState() == BASS_ACTIVE_STALLED; }

void NameAudioClients()
{
    BASS_SetConfigPtr(BASS_CONFIG_NAME_OUTPUT, "Vorlane Synth Driver");
    BASS_SetConfigPtr(BASS_CONFIG_NAME_MIDI_IN, "Vorlane Synth MIDI In");
    BASS_SetConfigPtr(BASS_CONFIG_NAME_JACK_QUERY, "vorlane-query");
}

void ShutDownAudioEngine()
{
    // Every input number, listed or not: an open input whose source has gone is no longer
    // listed. Freeing one that is not open does nothing.
    for (DWORD device = 0; device < 32; ++device)
        BASS_MIDI_InFree(device);
    BASS_Free();
    audiolib::CloseVirtualPorts();
}

void InitAudioEngine()
{
    NameAudioClients();
    // An export renders on the output released below: it ends first, as aborted, so no
    // truncated file is left behind as if saved.
    AbortExport();
    // Release the previous start; freeing the output ends every stream of it. At the
    // first start the handles are 0 and these calls simply fail.
    for (const BASS_MIDI_FONT& font : Fonts)
        BASS_MIDI_FontUnload(font.font, -1, -1);
    BASS_PluginFree(0);
    BASS_Stop();
    BASS_Free();
    ParserSync = 0;
    // The streams made below must not start with the previous start's banks: they would
    // keep those banks loaded beside the new ones for as long as they live (the parser
    // for good, the live stream in its replaced banks).
    BASS_MIDI_StreamSetFonts(0, nullptr, 0);

    SetStatusText("");
    // Whether a step of this start reported an error; such a text stays visible at the end.
    bool startFailed = false;
    const auto fail = [&startFailed](const char* text) {
        SetStatusText(text);
        startFailed = true;
    };

    const std::int16_t device = AudioDevice;
    if (!BASS_Init(device, OutputRate, 0, nullptr, nullptr))
        fail("!Init Error");
    // A negative device number reaches the library as a huge one and is refused there.
    if (!BASS_SetDevice(static_cast<DWORD>(device)))
        fail("!ERROR: INVALID AUDIO DEVICE");
    if (device == 0)
        fail("!NO SOUND DEVICE");
    BASS_Update(UpdatePeriodMs);

    BASS_SetConfig(BASS_CONFIG_BUFFER, static_cast<DWORD>(BufferLength.load()));
    BASS_SetConfig(BASS_CONFIG_UPDATEPERIOD, UpdatePeriodMs);
    BASS_SetConfig(BASS_CONFIG_UPDATETHREADS, UpdateThreads);
    BASS_SetConfig(BASS_CONFIG_MIDI_VOICES, static_cast<DWORD>(Polyphony.load()));

    ParserStream = BASS_MIDI_StreamCreate(16, 0, 1);
    LiveStream = BASS_MIDI_StreamCreate(16, 0, 1);
    BASS_ChannelPlay(LiveStream, FALSE);

    const std::string folder = ExecutableFolder();
    for (int i = 0; i < FontCount; ++i)
        FontPaths[i] = folder + FontFileNames[i];
    for (const BASS_MIDI_FONT& font : Fonts)
        BASS_MIDI_FontFree(font.font);
    for (int i = 0; i < FontCount; ++i)
        Fonts[i].font = BASS_MIDI_FontInit(FontPaths[i].c_str(), BASS_UNICODE);

    // A missing melodic or drum bank ends the start here, with the error naming the file.
    DrumBankSize = static_cast<std::int32_t>(GetFileSize(FontPaths[1]));
    MelodicBankSize = static_cast<std::int32_t>(GetFileSize(FontPaths[0]));

    for (BASS_MIDI_FONT& font : Fonts) {
        font.preset = -1;
        font.bank = 0;
    }
    BASS_MIDI_StreamSetFonts(0, Fonts, FontCount);
    BASS_MIDI_StreamSetFonts(LiveStream, Fonts, FontCount);
    // The samples of the live stream's presets, chosen just now, are in memory before the
    // first note can come: a note that finds its samples missing stays silent.
    BASS_MIDI_StreamLoadSamples(LiveStream);

    if (PreloadSamples != 0) {
        for (int i = 0; i < FontCount; ++i) {
            if (!BASS_MIDI_FontLoad(Fonts[i].font, -1, -1))
                fail(PreloadFailedTexts[i]);
        }
    }

    SetMasterVolume(MasterVolume);
    InitAutoMfxTable();
    ResetMidiSystem(0);

    // Channels above 16 reach the library as channel numbers it refuses.
    const std::int16_t muted = MuteChannel;
    if (muted > 0)
        BASS_MIDI_StreamEvent(LiveStream, static_cast<DWORD>(muted - 1), MIDI_EVENT_MIXLEVEL, 0);

    ParserSync = BASS_ChannelSetSync(ParserStream, BASS_SYNC_MIDI_EVENT | BASS_SYNC_MIXTIME, 0, MidiEventSync, nullptr);

    // A start whose steps all went well clears the line; an error text of this start stays,
    // so that a failed start never reads as a good one.
    if (!startFailed)
        SetStatusText("");
}
