// The real-time threads allocate and free nothing: the render thread while a song plays
// whose events change programs with the automatic effects on, reset the system (GM and
// GS) and so remove the effect presets that the main thread keeps placing on the live
// stream meanwhile; the MIDI input thread while another program plays the same kind of
// traffic into "Vorlane Synth OUT" on JACK. Counted by this program's own global
// operator new and delete and, under a sanitizer, by its allocator hooks (which also see
// FluidSynth's malloc), on every thread the library marks as real-time (the mixer, the
// MIDI input procedures).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>

#include "channelstate.h"
#include "enginestate.h"
#include "eventfilter.h"
#include "fxpool.h"
#include "internal.h"
#include "jackserver.h"
#include "jacktestclient.h"
#include "kreMfx.h"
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
    int news, deletes, mallocs, frees;
};

// From zero; the sanitizer's hooks are installed once.
void StartCounting()
{
    static const bool hooked = __sanitizer_install_malloc_and_free_hooks &&
        __sanitizer_install_malloc_and_free_hooks(MallocHook, FreeHook) != 0;
    if (!hooked)
        testing::Test::RecordProperty("malloc_hooks", "none outside a sanitizer: operator new counted only");
    newCalls = deleteCalls = mallocCalls = freeCalls = 0;
    counting = true;
}

Counts StopCounting()
{
    counting = false;
    return {newCalls.load(), deleteCalls.load(), mallocCalls.load(), freeCalls.load()};
}

void ExpectNothingCounted(const Counts& counts)
{
    EXPECT_EQ(counts.news, 0) << "operator new on a real-time thread";
    EXPECT_EQ(counts.deletes, 0) << "operator delete on a real-time thread";
    EXPECT_EQ(counts.mallocs, 0) << "heap allocations on a real-time thread";
    EXPECT_EQ(counts.frees, 0) << "heap frees on a real-time thread";
    EXPECT_EQ(audiolib::EffectPool::Misses(), 0u) << "effects built on a real-time thread";
}

}  // namespace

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
