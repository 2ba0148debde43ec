// The real-time threads allocate and free nothing, and the render thread never waits for
// a lock another thread holds: the render thread while a song plays
// whose events change programs with the automatic effects on, reset the system (GM and
// GS) and so remove the effect presets that the main thread keeps placing on the live
// stream meanwhile; the MIDI input thread while another program plays the same kind of
// traffic into "Vorlane Synth OUT" on JACK. Counted by this program's own global
// operator new and delete and, under a sanitizer, by its allocator hooks (which also see
// FluidSynth's malloc), on every thread the library marks as real-time (the mixer, the
// MIDI input procedures). Lock waits are counted by this program's own
// pthread_mutex_lock, which every std::mutex of the library reaches: on a real-time
// thread, a lock that its first try finds taken is a wait (not under ThreadSanitizer,
// whose own version of the function must stay in place).

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>

#include "Equalizer.h"
#include "channelstate.h"
#include "enginestate.h"
#include "eventfilter.h"
#include "fxpool.h"
#include "internal.h"
#include "jackserver.h"
#include "jacktestclient.h"
#include "kreMfx.h"
#include "library.h"
#include "mididevices.h"
#include "midiengine.h"
#include "songplayer.h"
#include "support/liveengine.h"
#include "support/playerengine.h"
#include "support/smfbuilder.h"
#include "utility.h"
#include "virtualports.h"

// Present only in a sanitizer's runtime.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                         void (*)(const volatile void*)) __attribute__((weak));
extern "C" void __sanitizer_print_stack_trace() __attribute__((weak));

namespace {

std::atomic<bool> counting{false};
std::atomic<int> newCalls{0};
std::atomic<int> deleteCalls{0};
std::atomic<int> mallocCalls{0};
std::atomic<int> freeCalls{0};
std::atomic<int> lockWaits{0};

bool Counted() noexcept { return counting.load(std::memory_order_relaxed) && audiolib::detail::OnRealtimeThread(); }

// The first few counted calls print where they came from (the sanitizer's printer does
// not use the heap).
void Count(std::atomic<int>& calls) noexcept
{
    if (calls.fetch_add(1) < 3 && __sanitizer_print_stack_trace)
        __sanitizer_print_stack_trace();
}

void* Allocate(std::size_t size)
{
    if (Counted())
        Count(newCalls);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* AllocateAligned(std::size_t size, std::align_val_t align)
{
    if (Counted())
        Count(newCalls);
    const auto a = static_cast<std::size_t>(align);
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}

void Release(void* p) noexcept
{
    if (p && Counted())
        Count(deleteCalls);
    std::free(p);
}

void MallocHook(const volatile void*, std::size_t)
{
    if (Counted())
        Count(mallocCalls);
}

void FreeHook(const volatile void* p)
{
    if (p && Counted())
        Count(freeCalls);
}

struct Counts {
    int news, deletes, mallocs, frees, lockWaits;
};

// From zero; the sanitizer's hooks are installed once.
void StartCounting()
{
    static const bool hooked = __sanitizer_install_malloc_and_free_hooks &&
        __sanitizer_install_malloc_and_free_hooks(MallocHook, FreeHook) != 0;
    if (!hooked)
        testing::Test::RecordProperty("malloc_hooks", "none outside a sanitizer: operator new counted only");
    newCalls = deleteCalls = mallocCalls = freeCalls = lockWaits = 0;
    counting = true;
}

Counts StopCounting()
{
    counting = false;
    return {newCalls.load(), deleteCalls.load(), mallocCalls.load(), freeCalls.load(), lockWaits.load()};
}

void ExpectNothingCounted(const Counts& counts)
{
    EXPECT_EQ(counts.news, 0) << "operator new on a real-time thread";
    EXPECT_EQ(counts.deletes, 0) << "operator delete on a real-time thread";
    EXPECT_EQ(counts.mallocs, 0) << "heap allocations on a real-time thread";
    EXPECT_EQ(counts.frees, 0) << "heap frees on a real-time thread";
    EXPECT_EQ(audiolib::EffectPool::Misses(), 0u) << "effects built on a real-time thread";
}

constexpr bool kLocksCounted =
#if defined(__SANITIZE_THREAD__)
    false;
#else
    true;
#endif

}  // namespace

#if !defined(__SANITIZE_THREAD__)
namespace {
using MutexLock = int (*)(pthread_mutex_t*);
// The next definition (the C library's, or a sanitizer's in front of it), found on first
// use; a global rather than a function's static, whose guard may itself take a lock.
std::atomic<MutexLock> nextMutexLock{nullptr};
}  // namespace

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    MutexLock next = nextMutexLock.load(std::memory_order_acquire);
    if (!next) {
        next = reinterpret_cast<MutexLock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
        nextMutexLock.store(next, std::memory_order_release);
    }
    if (Counted() && pthread_mutex_trylock(mutex) == 0)
        return 0;
    if (Counted())
        Count(lockWaits);
    return next(mutex);
}
#endif

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    try {
        return Allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void* operator new(std::size_t n, std::align_val_t a) { return AllocateAligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return AllocateAligned(n, a); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try {
        return AllocateAligned(n, a);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t& t) noexcept
{
    return operator new(n, a, t);
}
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }

namespace {

using namespace std::chrono_literals;
using Track = testsmf::SongTrack;

// Programs whose automatic effect differs in type, the one with two effects (bank 64,
// program 26) and one without any, so that every change replaces what the last placed.
struct Instrument {
    std::uint8_t bank, program;
};
constexpr Instrument kInstruments[] = {{0, 29}, {0, 2}, {0, 18}, {0, 10}, {64, 26}, {0, 0}, {1, 22}};

// Events seen on the render thread, so that the count of zero means something.
std::atomic<int> programChanges{0};
std::atomic<int> resets{0};

void CountEvents(HSYNC, DWORD, DWORD data, void*)
{
    const DWORD type = data >> 24;
    if (type == MIDI_EVENT_PROGRAM)
        ++programChanges;
    else if (type == MIDI_EVENT_SYSTEM)
        ++resets;
}

TEST(RealtimeThreads, RenderingASongWithProgramChangesResetsAndEffectPresetsAllocatesNothing)
{
    PlayerEngine engine;
    AutoPlay = 1;
    AutoMfx = 1;

    // 3 s: every half beat each melodic channel changes instrument and plays a note;
    // every two beats a GM System On or a GS Reset.
    constexpr std::uint16_t division = 96;
    Track track;
    track.tempo(0, 250000);
    int programsSent = 0;
    for (std::uint32_t step = 0; step < 24; ++step) {
        const std::uint32_t tick = step * division / 2;
        if (step % 8 == 2)
            track.at(tick, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
        else if (step % 8 == 6)
            track.at(tick, {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7});
        for (std::uint8_t ch = 0; ch < 16; ++ch) {
            if (ch == 9)
                continue;
            const Instrument& in = kInstruments[(step + ch) % std::size(kInstruments)];
            track.bank(tick, ch, in.bank);
            track.program(tick, ch, in.program);
            track.note(tick, ch, static_cast<std::uint8_t>(48 + ch), division / 4);
            ++programsSent;
        }
    }
    const std::string path = engine.file("changes.mid");
    testsmf::WriteSong(path, division, {track});

    StartCounting();
    LoadMidiFile(path, false, false);
    ASSERT_NE(BASS_ChannelSetSync(SongStream, BASS_SYNC_MIDI_EVENT | BASS_SYNC_MIXTIME, 0, CountEvents, nullptr), 0u);
    ASSERT_EQ(BASS_ChannelIsActive(SongStream), BASS_ACTIVE_PLAYING);
    // Meanwhile the user places presets on the live stream, which the resets take away.
    const auto limit = std::chrono::steady_clock::now() + 10s;
    for (DWORD round = 0; BASS_ChannelIsActive(SongStream) == BASS_ACTIVE_PLAYING; ++round) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the song did not end";
        for (DWORD ch = 0; ch < 16; ++ch)
            SetChannelMfx(LiveStream, ch, (round + ch) % MfxPresetCount, MfxLiveSet);
        std::this_thread::sleep_for(5ms);
    }
    ExpectNothingCounted(StopCounting());
    EXPECT_GE(programChanges.load(), programsSent * 9 / 10) << "the song's program changes were not played";
    EXPECT_GE(resets.load(), 4);
    // The last instrument's effect is in place: channel 0 ended on (step 23 + 0) % 7.
    const Instrument& last = kInstruments[23 % std::size(kInstruments)];
    EXPECT_EQ(ChannelMfx[0].load(), AutoMfxFor(last.program, last.bank));
    if (AutoMfxFor(last.program, last.bank) != 0) {
        EXPECT_NE(MfxHandles[MfxSongSet][0].load(), 0u);
    }
}

TEST(RealtimeThreads, TheMidiInputOnJackAllocatesNothing)
{
#if defined(__SANITIZE_THREAD__)
    // JACK hands port buffers from one client to the next in ways the thread checker
    // cannot see: clients of one process (here the sender, the port pair and the input)
    // look racy to it. The allocation counts are taken in the other builds.
    GTEST_SKIP() << "JACK clients of one process under the thread checker";
#endif
    testsupport::JackServer server(256);
    REQUIRE_JACK(server);
    PlayerEngine engine;  // the output on "No sound": the mixer renders the live stream
    PlayerMode = 0;
    AutoMfx = 1;
    struct CloseInputs {
        ~CloseInputs() { CloseMidiInputs(); }
    } closeInputs;
    ASSERT_TRUE(OpenVirtualInput());
    testsupport::JackTestClient app("vorlane-player");
    ASSERT_TRUE(app.ok());
    ASSERT_TRUE(app.Connect(app.MidiOutName(), kVirtualDestination));

    using Bytes = testsupport::Bytes;
    const Bytes gmOn = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    const Bytes gsReset = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
    const Bytes restored = {0xF0, 0x4D, 0x4D, 0x4D, 0x10, 0xF7};
    const std::uint64_t filteredBefore = MidiInMessages.load();
    std::size_t sent = 0;
    StartCounting();
    for (std::uint32_t step = 0; step < 40; ++step) {
        std::vector<Bytes> batch;
        if (step % 8 == 3)
            batch.push_back(step % 16 == 3 ? gmOn : gsReset);
        if (step == 20)
            batch.push_back(restored);
        for (std::uint8_t ch = 0; ch < 16; ++ch) {
            if (ch == 9)
                continue;
            const Instrument& instrument = kInstruments[(step + ch) % std::size(kInstruments)];
            const auto status = [&](std::uint8_t kind) { return static_cast<unsigned char>(kind | ch); };
            batch.push_back({status(0xB0), 0, instrument.bank});
            batch.push_back({status(0xC0), instrument.program});
            batch.push_back({status(0x90), static_cast<unsigned char>(48 + ch), 100});
            batch.push_back({status(0x80), static_cast<unsigned char>(48 + ch), 0});
        }
        sent += batch.size();
        app.Send(batch);
        app.WaitCycles(2);
    }
    const auto limit = std::chrono::steady_clock::now() + 5s;
    while (MidiInMessages.load() - filteredBefore < sent && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(100ms);
    ExpectNothingCounted(StopCounting());
    EXPECT_GE(MidiInMessages.load() - filteredBefore, sent * 9 / 10) << "the input did not receive the traffic";
}

}  // namespace

namespace {

// Everything the window's main thread does to a playing song while its render runs: 100
// seeks, 2,000 program changes and notes on the song and the live stream, the equalizer's
// sliders and the multi-effects, and the song's own program changes placing automatic
// effects from the render thread. The render thread neither waits nor allocates.
// Runs on the output the engine has started.
void WorkOnAPlayingSong(PlayerEngine& engine)
{
    AutoPlay = 1;
    AutoMfx = 1;

    // 30 s: every beat each melodic channel changes instrument and plays a note.
    constexpr std::uint16_t division = 96;
    Track track;
    track.tempo(0, 500000);
    for (std::uint32_t step = 0; step < 60; ++step) {
        const std::uint32_t tick = step * division;
        for (std::uint8_t ch = 0; ch < 16; ++ch) {
            if (ch == 9)
                continue;
            const Instrument& in = kInstruments[(step + ch) % std::size(kInstruments)];
            track.bank(tick, ch, in.bank);
            track.program(tick, ch, in.program);
            track.note(tick, ch, static_cast<std::uint8_t>(48 + ch), division / 2);
        }
    }
    const std::string path = engine.file("long.mid");
    testsmf::WriteSong(path, division, {track});
    LoadMidiFile(path, false, false);
    const HSTREAM song = SongStream.load();
    const HSTREAM live = LiveStream.load();
    ASSERT_EQ(BASS_ChannelIsActive(song), BASS_ACTIVE_PLAYING);
    if (EqState == 0)
        InitEqualizerPair(song, live);
    const QWORD length = BASS_ChannelGetLength(song, BASS_POS_BYTE);
    ASSERT_GT(length, 0u);
    const std::uint64_t cyclesBefore = audiolib::detail::OutputCycles();

    StartCounting();
    QWORD lastSeek = 0;
    for (int i = 0; i < 2000; ++i) {
        const DWORD ch = static_cast<DWORD>(i % 16);
        const HSTREAM target = i % 2 ? live : song;
        BASS_MIDI_StreamEvent(target, ch, MIDI_EVENT_PROGRAM, static_cast<DWORD>(i % 128));
        BASS_MIDI_StreamEvent(target, ch, MIDI_EVENT_NOTE, MakeMidiWord(60 + i % 12, i % 3 ? 90 : 0));
        if (i % 20 == 0) {
            // Seeks spread over the first half of the song, so that it keeps playing.
            lastSeek = (length / 2) * static_cast<QWORD>(i / 20) / 100 / 4 * 4;
            ASSERT_TRUE(BASS_ChannelSetPosition(song, lastSeek, BASS_POS_BYTE));
        }
        if (i % 50 == 0) {
            const float g = static_cast<float>(i % 24) - 12.0f;
            SetEqualizerGains(g, -g, g / 2, -g / 2, g / 3, 0.0f);
            SetChannelMfx(live, ch, static_cast<DWORD>(i / 50) % MfxPresetCount, MfxLiveSet);
        }
        // Spread over half a second and more, as a hand on the controls would.
        if (i % 4 == 0)
            std::this_thread::sleep_for(1ms);
    }
    // The last commands reach the render within a few of its cycles.
    const std::uint64_t sent = audiolib::detail::OutputCycles();
    const auto limit = std::chrono::steady_clock::now() + 5s;
    while (audiolib::detail::OutputCycles() < sent + 4 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(2ms);
    const Counts counts = StopCounting();

    ExpectNothingCounted(counts);
    if (kLocksCounted) {
        EXPECT_EQ(counts.lockWaits, 0) << "the render thread waited for a lock another thread held";
    }
    EXPECT_GT(audiolib::detail::OutputCycles(), cyclesBefore + 10) << "the render did not run meanwhile";
    // What was sent took effect: the live stream's last program, and the song plays on
    // from the last seek.
    EXPECT_EQ(BASS_MIDI_StreamGetEvent(live, 15, MIDI_EVENT_PROGRAM), DWORD(1999 % 128));
    EXPECT_GE(BASS_ChannelGetPosition(song, BASS_POS_BYTE), lastSeek);
    EXPECT_EQ(BASS_ChannelIsActive(song), BASS_ACTIVE_PLAYING);
}

TEST(RealtimeThreads, TheMainThreadsWorkOnAPlayingSongNeverMakesTheRenderWait)
{
    PlayerEngine engine;
    WorkOnAPlayingSong(engine);
}

TEST(RealtimeThreads, TheMainThreadsWorkNeverMakesTheRenderWaitOnJackAtAPeriodOf64)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "JACK clients of one process under the thread checker";
#endif
    testsupport::JackServer server(64);
    REQUIRE_JACK(server);
    PlayerEngine engine;
    // Started again on the default output: JACK's.
    FreeEngine();
    AudioDevice = 1;
    InitAudioEngine();
    PlayerMode = 1;
    BASS_DEVICEINFO info{};
    ASSERT_TRUE(BASS_GetDeviceInfo(1, &info));
    ASSERT_NE(info.flags & BASS_DEVICE_INIT, 0u) << "the engine did not start on JACK";
    WorkOnAPlayingSong(engine);
}

}  // namespace

namespace {

// A song that changes a melodic channel's program millions of times at its first tick,
// with the automatic effects on: while the render works through them (each placing an
// effect), the window's display tick still gets the song's position and state at once.
TEST(RealtimeThreads, ABurstOfProgramChangesLeavesTheDisplayTickAnswering)
{
    PlayerEngine engine;
    AutoPlay = 1;
    AutoMfx = 1;
#if defined(__SANITIZE_THREAD__)
    constexpr std::uint32_t kChanges = 200'000;  // the thread checker is slow enough with fewer
#else
    constexpr std::uint32_t kChanges = 2'000'000;
#endif
    // Running status: each change is a zero delta and its program, two bytes.
    testsmf::Bytes body = {0x00, 0xC0, 29};
    body.reserve(2 * kChanges + 16);
    for (std::uint32_t i = 1; i < kChanges; ++i) {
        body.push_back(0x00);
        body.push_back(kInstruments[i % std::size(kInstruments)].program);
    }
    for (const std::uint8_t b : {0x60, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00})
        body.push_back(b);
    testsmf::Bytes file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k'};
    for (int shift = 24; shift >= 0; shift -= 8)
        file.push_back(static_cast<std::uint8_t>(body.size() >> shift));
    file.insert(file.end(), body.begin(), body.end());
    const std::string path = engine.file("dense.mid");
    testsmf::WriteFile(path, file);

    programChanges = 0;
    LoadMidiFile(path, false, false);
    const HSTREAM song = SongStream.load();
    ASSERT_NE(song, 0u);
    ASSERT_NE(
        BASS_ChannelSetSync(song, BASS_SYNC_MIDI_EVENT | BASS_SYNC_MIXTIME, MIDI_EVENT_PROGRAM, CountEvents, nullptr),
        0u);
    // Ticks for a second, as the window's timer asks: the longest answer is what the
    // window would freeze for.
    const int before = programChanges.load();
    std::chrono::steady_clock::duration longest{};
    const auto end = std::chrono::steady_clock::now() + 1s;
    while (std::chrono::steady_clock::now() < end) {
        const auto asked = std::chrono::steady_clock::now();
        BASS_ChannelGetPosition(song, BASS_POS_BYTE);
        BASS_ChannelIsActive(song);
        BASS_ChannelGetLength(song, BASS_POS_BYTE);
        longest = std::max(longest, std::chrono::steady_clock::now() - asked);
        std::this_thread::sleep_for(10ms);
    }
    const int after = programChanges.load();
    EXPECT_GT(after, before) << "the render was not working through the program changes";
    EXPECT_LT(std::chrono::duration<double>(longest).count(), 0.25) << "a display tick waited for the render";
    // Stopped, the song leaves the mix with the rest of its burst undone: the render
    // stops working through it within moments.
    ASSERT_TRUE(BASS_ChannelStop(song));
    const auto limit = std::chrono::steady_clock::now() + 5s;
    int seen = programChanges.load();
    for (;;) {
        std::this_thread::sleep_for(50ms);
        const int now = programChanges.load();
        if (now == seen)
            break;
        seen = now;
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the render kept playing the stopped song's burst";
    }
    EXPECT_LT(seen, static_cast<int>(kChanges));
}

}  // namespace
