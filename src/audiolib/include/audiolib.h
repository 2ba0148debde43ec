#pragma once
// The project's audio library: output devices, 16-channel MIDI streams on FluidSynth,
// SoundFont banks, event syncs, per-channel effects, MIDI files, encoders and MIDI inputs.
//
// Conventions of the whole interface:
// - Every handle is a 32-bit number; 0 is never a valid handle. A call on handle 0, on a
//   handle that was freed, or with a bad argument fails without effect and sets the error
//   code that BASS_ErrorGetCode returns. A successful call sets the code to BASS_OK.
// - The error code is kept per thread, so a sync or the MIDI-input thread never sees the
//   code of a call made on another thread.
// - Positions and lengths are in bytes of 16-bit stereo at the stream's rate (4 bytes a
//   frame), whatever the output device renders internally.
// - Paths are UTF-8. BASS_UNICODE is accepted wherever a path is and changes nothing: on
//   this platform every path is already Unicode.
// - Every function may be called from any thread, from inside a sync and from the MIDI
//   input procedure. The mixer thread allocates nothing and never waits on a lock that
//   another thread holds for longer than a few microseconds.

#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using QWORD = std::uint64_t;
using BOOL = int;

using HSTREAM = DWORD;
using HSYNC = DWORD;
using HFX = DWORD;
using HSOUNDFONT = DWORD;
using HENCODE = DWORD;
using HPLUGIN = DWORD;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

// ---- Error codes (BASS_ErrorGetCode) ----
enum : int {
    BASS_OK = 0,
    BASS_ERROR_MEM = 1,        // out of memory
    BASS_ERROR_FILEOPEN = 2,   // a file could not be opened
    BASS_ERROR_DRIVER = 3,     // the output device could not be started
    BASS_ERROR_HANDLE = 5,     // handle is 0, unknown or freed
    BASS_ERROR_FORMAT = 6,     // unsupported sample format
    BASS_ERROR_POSITION = 7,   // invalid position
    BASS_ERROR_INIT = 8,       // BASS_Init has not succeeded
    BASS_ERROR_START = 9,      // output is stopped (BASS_Stop)
    BASS_ERROR_ALREADY = 14,   // already initialized / already active
    BASS_ERROR_ILLTYPE = 19,   // illegal type (sync, effect, config option)
    BASS_ERROR_ILLPARAM = 20,  // illegal parameter (channel >= 16, null buffer, ...)
    BASS_ERROR_DEVICE = 23,    // no such device
    BASS_ERROR_NOPLAY = 24,    // the channel is not playing
    BASS_ERROR_NOTAVAIL = 37,  // requested data/record is not available
    BASS_ERROR_DECODE = 38,    // the channel is (or is not) a decoding channel
    BASS_ERROR_FILEFORM = 41,  // unsupported or malformed file
    BASS_ERROR_ENDED = 45,     // the channel has ended
    BASS_ERROR_UNKNOWN = -1,
};

// ---- Configuration (BASS_SetConfig) ----
enum : DWORD {
    BASS_CONFIG_BUFFER = 0,             // playback buffer length in ms (10..5000)
    BASS_CONFIG_UPDATEPERIOD = 1,       // mixer update period in ms (5..100)
    BASS_CONFIG_UPDATETHREADS = 54,     // accepted; the mixer always runs on one thread
    BASS_CONFIG_MIDI_VOICES = 0x10401,  // default polyphony of streams created later (1..1000)
};

// ---- Names other programs see (BASS_SetConfigPtr) ----
// The names the library registers with JACK, the ALSA sequencer and PulseAudio. A value
// is a UTF-8 name of 1..63 bytes (copied), or null for the default. A client or stream
// takes the name set when it opens, so set the names before BASS_Init and before the
// first device listing or MIDI-input call (those open the JACK query client).
enum : DWORD {
    // The output's JACK client, PulseAudio application and stream ("audiolib"); the
    // PulseAudio context that asks for the stream's latency is "<name> latency".
    BASS_CONFIG_NAME_OUTPUT = 0x10700,
    // The MIDI inputs' own JACK clients and the ALSA sequencer client ("audiolib MIDI In").
    BASS_CONFIG_NAME_MIDI_IN = 0x10701,
    // The JACK client that asks the server whether it runs and what ports it holds, one
    // per server for as long as it runs ("audiolib query").
    BASS_CONFIG_NAME_JACK_QUERY = 0x10702,
};

// ---- Flags ----
enum : DWORD {
    BASS_STREAM_DECODE = 0x200000,  // stream is pulled with BASS_ChannelGetData, never played
    BASS_UNICODE = 0x80000000,      // paths are Unicode (always so here)
    BASS_POS_BYTE = 0,              // position mode: bytes
};

// BASS_ChannelIsActive results.
enum : DWORD {
    BASS_ACTIVE_STOPPED = 0,
    BASS_ACTIVE_PLAYING = 1,
    BASS_ACTIVE_STALLED = 2,
    BASS_ACTIVE_PAUSED = 3,
};

// ---- Records ----
struct BASS_INFO {
    DWORD flags;
    DWORD hwsize;
    DWORD hwfree;
    DWORD freesam;
    DWORD free3d;
    DWORD minrate;
    DWORD maxrate;
    BOOL eax;
    DWORD minbuf;  // minimum buffer length in ms
    DWORD dsver;
    DWORD latency;  // the device's own delay in ms (0 on "No sound"), without BASS_CONFIG_BUFFER
    DWORD initflags;
    DWORD speakers;
    DWORD freq;  // output rate in Hz
};

enum : DWORD {
    BASS_DEVICE_ENABLED = 1,
    BASS_DEVICE_DEFAULT = 2,
    BASS_DEVICE_INIT = 4,
};

struct BASS_DEVICEINFO {
    const char* name;  // UTF-8, valid until BASS_Free or the next device scan
    const char* driver;
    DWORD flags;
};

struct BASS_MIDI_DEVICEINFO {
    const char* name;  // UTF-8, valid until the next input scan
    DWORD id;
    DWORD flags;
};

struct BASS_MIDI_FONT {
    HSOUNDFONT font;
    int preset;  // -1 = every preset
    int bank;    // base bank; 0 here
};

struct BASS_MIDI_EVENT {
    DWORD event;
    DWORD param;
    DWORD chan;
    DWORD tick;
    DWORD pos;  // byte position of the event in the rendered song
};

struct BASS_MIDI_MARK {
    DWORD track;
    DWORD pos;
    const char* text;  // zero-terminated, owned by the stream
};

enum : DWORD {
    BASS_MIDI_MARK_MARKER = 0,
    BASS_MIDI_MARK_CUE = 1,
    BASS_MIDI_MARK_LYRIC = 2,
    BASS_MIDI_MARK_TEXT = 3,
    BASS_MIDI_MARK_TIMESIG = 4,  // text like "4/4 24 8"
    BASS_MIDI_MARK_KEYSIG = 5,
};

// ---- MIDI events (BASS_MIDI_StreamEvent, syncs, BASS_MIDI_StreamGetEvent) ----
// Parameters: NOTE = key | velocity << 8 (velocity 0 = note-off); PROGRAM, BANK,
// VOLUME, PAN, EXPRESSION, REVERB, CHORUS, MODULATION and the other controllers 0..127;
// PITCH 0..16383 (8192 centre); CONTROL = controller | value << 8;
// KEYPRES = key | pressure << 8; TEMPO in microseconds per quarter note;
// MIXLEVEL percent of the normal level (100 normal, 0 silent, up to 200);
// TRANSPOSE semitones + 100, applied to the notes that follow.
enum : DWORD {
    MIDI_EVENT_NOTE = 1,
    MIDI_EVENT_PROGRAM = 2,
    MIDI_EVENT_CHANPRES = 3,
    MIDI_EVENT_PITCH = 4,
    MIDI_EVENT_PITCHRANGE = 5,
    MIDI_EVENT_DRUMS = 6,
    MIDI_EVENT_FINETUNE = 7,
    MIDI_EVENT_COARSETUNE = 8,
    MIDI_EVENT_MASTERVOL = 9,
    MIDI_EVENT_BANK = 10,
    MIDI_EVENT_MODULATION = 11,
    MIDI_EVENT_VOLUME = 12,
    MIDI_EVENT_PAN = 13,
    MIDI_EVENT_EXPRESSION = 14,
    MIDI_EVENT_SUSTAIN = 15,
    MIDI_EVENT_SOUNDOFF = 16,
    MIDI_EVENT_RESET = 17,
    MIDI_EVENT_NOTESOFF = 18,
    MIDI_EVENT_PORTAMENTO = 19,
    MIDI_EVENT_PORTATIME = 20,
    MIDI_EVENT_PORTANOTE = 21,
    MIDI_EVENT_MODE = 22,
    MIDI_EVENT_REVERB = 23,
    MIDI_EVENT_CHORUS = 24,
    MIDI_EVENT_CUTOFF = 25,
    MIDI_EVENT_RESONANCE = 26,
    MIDI_EVENT_RELEASE = 27,
    MIDI_EVENT_ATTACK = 28,
    MIDI_EVENT_SOFT = 42,
    MIDI_EVENT_SYSTEM = 61,
    MIDI_EVENT_TEMPO = 62,
    MIDI_EVENT_CONTROL = 64,
    MIDI_EVENT_KEYPRES = 80,
    MIDI_EVENT_BANK_LSB = 81,
    MIDI_EVENT_SYSEX = 99,  // sync only: a system-exclusive message the stream passed on
    MIDI_EVENT_END = 100,   // sync only: a song stream reached its end
    MIDI_EVENT_MIXLEVEL = 0x10000,
    MIDI_EVENT_TRANSPOSE = 0x10001,
};

// MIDI_EVENT_SYSTEM parameters.
enum : DWORD {
    MIDI_SYSTEM_DEFAULT = 0,
    MIDI_SYSTEM_GM1 = 1,
    MIDI_SYSTEM_GM2 = 2,
    MIDI_SYSTEM_XG = 3,
    MIDI_SYSTEM_GS = 4,
};

// BASS_MIDI_StreamEvents modes.
enum : DWORD {
    BASS_MIDI_EVENTS_STRUCT = 0,        // events are BASS_MIDI_EVENT records
    BASS_MIDI_EVENTS_RAW = 0x10000,     // events are raw MIDI bytes
    BASS_MIDI_EVENTS_SYNC = 0x1000000,  // run the event syncs before returning
};

// ---- Syncs ----
enum : DWORD {
    BASS_SYNC_END = 2,               // a stream reached its end
    BASS_SYNC_MIDI_EVENT = 0x10004,  // param: event type to watch, 0 = every type
    BASS_SYNC_MIXTIME = 0x40000000,  // run on the thread that processes the stream
};

// data: bits 0..15 event parameter, 16..23 MIDI channel, 24..31 event type.
using SYNCPROC = void(HSYNC handle, DWORD channel, DWORD data, void* user);

// ---- Effects ----
enum : DWORD {
    BASS_FX_DX8_COMPRESSOR = 1,
    BASS_FX_DX8_DISTORTION = 2,
    BASS_FX_DX8_FLANGER = 4,
    BASS_FX_DX8_PARAMEQ = 7,
};

struct BASS_DX8_COMPRESSOR {
    float fGain;       // output gain in dB, -60..60
    float fAttack;     // ms, 0.01..500
    float fRelease;    // ms, 50..3000
    float fThreshold;  // dB, -60..0
    float fRatio;      // 1..100
    float fPredelay;   // look-ahead in ms, 0..4
};

struct BASS_DX8_DISTORTION {
    float fGain;                   // dB, -60..0
    float fEdge;                   // percent, 0..100
    float fPostEQCenterFrequency;  // Hz, 100..8000
    float fPostEQBandwidth;        // Hz, 100..8000
    float fPreLowpassCutoff;       // Hz, 100..8000
};

enum : DWORD {
    BASS_DX8_PHASE_NEG_180 = 0,
    BASS_DX8_PHASE_NEG_90 = 1,
    BASS_DX8_PHASE_ZERO = 2,
    BASS_DX8_PHASE_90 = 3,
    BASS_DX8_PHASE_180 = 4,
};

struct BASS_DX8_FLANGER {
    float fWetDryMix;  // percent wet, 0..100
    float fDepth;      // percent of the delay swept by the LFO, 0..100
    float fFeedback;   // percent, -99..99
    float fFrequency;  // LFO rate in Hz, 0..10
    DWORD lWaveform;   // 0 triangle, 1 sine
    float fDelay;      // ms, 0..4
    DWORD lPhase;      // left/right LFO phase difference, BASS_DX8_PHASE_*
};

struct BASS_DX8_PARAMEQ {
    float fCenter;     // Hz, 80..16000 (and below a third of the rate)
    float fBandwidth;  // semitones, 1..36
    float fGain;       // dB, -15..15
};

// ---- Encoders ----
enum : DWORD {
    BASS_ENCODE_PCM = 0x40,          // write the samples as a WAV file, no encoder program
    BASS_ENCODE_AUTOFREE = 0x40000,  // the encoder ends when its source stream is freed
};

using ENCODEPROC = void(HENCODE handle, DWORD channel, const void* buffer, DWORD length, void* user);

// ---- MIDI input ----
// Called on the library's input thread with one whole message (system exclusive whole,
// real-time bytes as messages of their own).
using MIDIINPROC = void(DWORD device, double time, const BYTE* buffer, DWORD length, void* user);

// ================= Functions =================

// Output. device: 0 = "No sound" (a real-time clock, output discarded), 1 = the default
// output, 2.. = the devices the backend lists. freq is the output rate in Hz.
BOOL BASS_Init(int device, DWORD freq, DWORD flags, void* win, const void* clsid);
BOOL BASS_SetDevice(DWORD device);
BOOL BASS_Free();
BOOL BASS_Stop();
BOOL BASS_Start();
// The output's state: BASS_ACTIVE_PLAYING while it runs, BASS_ACTIVE_PAUSED after
// BASS_Stop, BASS_ACTIVE_STALLED when its device went away under it (the JACK server it
// played on shut down: nothing sounds until BASS_Free and a new BASS_Init), and
// BASS_ACTIVE_STOPPED (with BASS_ERROR_INIT) when none is started.
DWORD BASS_OutputState();
BOOL BASS_Update(DWORD length);
BOOL BASS_SetConfig(DWORD option, DWORD value);
DWORD BASS_GetConfig(DWORD option);
// Pointer options (BASS_CONFIG_NAME_*). Setting fails with BASS_ERROR_ILLTYPE for any
// other option and BASS_ERROR_ILLPARAM for an empty or too long name. Getting returns the
// name in use, in storage that lives as long as the process (its text changes when the
// option is set again), or null with BASS_ERROR_ILLTYPE.
BOOL BASS_SetConfigPtr(DWORD option, const void* value);
const void* BASS_GetConfigPtr(DWORD option);
int BASS_ErrorGetCode();
BOOL BASS_GetInfo(BASS_INFO* info);
BOOL BASS_GetDeviceInfo(DWORD device, BASS_DEVICEINFO* info);
BOOL BASS_PluginFree(HPLUGIN handle);

// Channels (streams and the per-MIDI-channel handles of BASS_MIDI_StreamGetChannel).
BOOL BASS_ChannelPlay(DWORD handle, BOOL restart);
BOOL BASS_ChannelStop(DWORD handle);
BOOL BASS_ChannelPause(DWORD handle);
DWORD BASS_ChannelIsActive(DWORD handle);
QWORD BASS_ChannelGetLength(DWORD handle, DWORD mode);    // (QWORD)-1 on failure
QWORD BASS_ChannelGetPosition(DWORD handle, DWORD mode);  // (QWORD)-1 on failure
BOOL BASS_ChannelSetPosition(DWORD handle, QWORD pos, DWORD mode);
double BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos);   // negative on failure
QWORD BASS_ChannelSeconds2Bytes(DWORD handle, double secs);  // (QWORD)-1 on failure
// Renders (decoding stream) or copies the latest output (playing stream) as 16-bit
// stereo; returns the bytes written, or (DWORD)-1 on failure or at the end.
DWORD BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length);
HSYNC BASS_ChannelSetSync(DWORD handle, DWORD type, QWORD param, SYNCPROC* proc, void* user);
BOOL BASS_ChannelRemoveSync(DWORD handle, HSYNC sync);
BOOL BASS_StreamFree(HSTREAM handle);

HFX BASS_ChannelSetFX(DWORD handle, DWORD type, int priority);
BOOL BASS_ChannelRemoveFX(DWORD handle, HFX fx);
BOOL BASS_FXSetParameters(HFX handle, const void* params);
BOOL BASS_FXGetParameters(HFX handle, void* params);

// MIDI streams.
HSTREAM BASS_MIDI_StreamCreate(DWORD channels, DWORD flags, DWORD freq);
// A song stream from a Standard MIDI File (format 0, 1 or 2; .mid, .midi, .kar): file is
// a UTF-8 path, or with mem the file's bytes (length of them from offset). Malformed files
// are refused with BASS_ERROR_FILEFORM; songs are at most four hours long. Its position
// runs on the song's own time line, so a tempo sent to the stream changes how fast the
// position moves, not the song's length.
HSTREAM BASS_MIDI_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags, DWORD freq);
BOOL BASS_MIDI_StreamEvent(HSTREAM handle, DWORD chan, DWORD event, DWORD param);
// Returns the number of events processed, or (DWORD)-1 on failure.
DWORD BASS_MIDI_StreamEvents(HSTREAM handle, DWORD mode, const void* events, DWORD length);
// The channel's current value of an event type ((DWORD)-1 on failure); TEMPO on channel 0.
DWORD BASS_MIDI_StreamGetEvent(HSTREAM handle, DWORD chan, DWORD event);
// The song's events of one type (0 = all) on one track (-1 = all); with events null only
// the count. Returns (DWORD)-1 on failure.
DWORD BASS_MIDI_StreamGetEvents(HSTREAM handle, int track, DWORD filter, BASS_MIDI_EVENT* events);
BOOL BASS_MIDI_StreamGetMark(HSTREAM handle, DWORD type, DWORD index, BASS_MIDI_MARK* mark);
HSTREAM BASS_MIDI_StreamGetChannel(HSTREAM handle, DWORD chan);
// handle 0 sets the banks of every stream created later.
BOOL BASS_MIDI_StreamSetFonts(HSTREAM handle, const BASS_MIDI_FONT* fonts, DWORD count);
BOOL BASS_MIDI_StreamLoadSamples(HSTREAM handle);

// Sound banks (SoundFont 2).
HSOUNDFONT BASS_MIDI_FontInit(const void* file, DWORD flags);
BOOL BASS_MIDI_FontFree(HSOUNDFONT handle);
BOOL BASS_MIDI_FontLoad(HSOUNDFONT handle, int preset, int bank);
BOOL BASS_MIDI_FontUnload(HSOUNDFONT handle, int preset, int bank);
BOOL BASS_MIDI_FontSetVolume(HSOUNDFONT handle, float volume);
float BASS_MIDI_FontGetVolume(HSOUNDFONT handle);
// The preset's name, or null when the bank does not hold it. Valid while the font lives.
const char* BASS_MIDI_FontGetPreset(HSOUNDFONT handle, int preset, int bank);

// MIDI inputs 0..31.
BOOL BASS_MIDI_InGetDeviceInfo(DWORD device, BASS_MIDI_DEVICEINFO* info);
BOOL BASS_MIDI_InInit(DWORD device, MIDIINPROC* proc, void* user);
BOOL BASS_MIDI_InFree(DWORD device);
BOOL BASS_MIDI_InStart(DWORD device);
BOOL BASS_MIDI_InStop(DWORD device);

// Encoders. An encoder attaches to a decoding stream (its file is written on the thread
// that pulls the stream) and receives every block the stream decodes. It ends, finishing
// its file, with BASS_Encode_Stop or when its stream is freed. A path that cannot be
// created fails the start call (BASS_ERROR_FILEOPEN); a write that fails later stops the
// encoder and removes its file.
// BASS_Encode_Start needs BASS_ENCODE_PCM: it writes a 16-bit WAV file at cmdline (a
// path); no program is ever run and proc must be null.
HENCODE BASS_Encode_Start(DWORD handle, const char* cmdline, DWORD flags, ENCODEPROC* proc, void* user);
// options "-b <kbit/s>" (like "-b  192"): constant bit rate; any other option is refused.
HENCODE BASS_Encode_MP3_StartFile(DWORD handle, const char* options, DWORD flags, const char* filename);
// BASS_ACTIVE_PLAYING while the encoder writes, else BASS_ACTIVE_STOPPED.
DWORD BASS_Encode_IsActive(DWORD handle);
BOOL BASS_Encode_Stop(DWORD handle);
