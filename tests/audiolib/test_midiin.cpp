// MIDI inputs: the message splitting, the argument checks, and real inputs on a JACK
// server of the test's own with RtMidi sources playing into them.

#include <gtest/gtest.h>
#include <rtmidi/RtMidi.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audiolib.h"
#include "jackserver.h"
#include "midiin.h"
#include "midisystem.h"

namespace {

using Bytes = std::vector<BYTE>;
using namespace std::chrono_literals;

// Copies each message the splitter hands to the callback into its own byte vector, in callback
// order, so a case can be compared with one EXPECT_EQ; scratch is new on every call, so nothing
// carries from one case to the next.
std::vector<Bytes> Split(const Bytes& in)
{
    std::vector<Bytes> out;
    std::vector<BYTE> scratch;
    audiolib::SplitMidiMessages(in.data(), in.size(), scratch,
                                [&](const BYTE* b, DWORD n) { out.emplace_back(b, b + n); });
    return out;
}

TEST(SplitMidiMessages, GivesWholeMessages)
{
    struct Case {
        const char* what;
        Bytes in;
        std::vector<Bytes> out;
    };
    // Each case gives its input bytes and the expected messages in order. The expectations spell
    // out the rules: running status repeats 0x90 for 62, 0; a real-time byte such as 0xF8 comes
    // out at once and is taken out of the message it interrupts; an unterminated sysex is given as
    // it stands when a status byte or the end arrives; short channel messages and stray data bytes
    // are dropped; a sysex clears running status, so 62, 0 after it is lost.
    const Case cases[] = {
        {"one note-on", {0x90, 60, 100}, {{0x90, 60, 100}}},
        {"running status", {0x90, 60, 100, 62, 0}, {{0x90, 60, 100}, {0x90, 62, 0}}},
        {"program change then pitch bend", {0xC3, 5, 0xE3, 0, 64}, {{0xC3, 5}, {0xE3, 0, 64}}},
        {"clock inside a note", {0x90, 60, 0xF8, 100}, {{0xF8}, {0x90, 60, 100}}},
        {"sysex whole", {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, {{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}}},
        {"clock inside sysex", {0xF0, 0x41, 0xF8, 0x10, 0xF7}, {{0xF8}, {0xF0, 0x41, 0x10, 0xF7}}},
        {"unterminated sysex before a note", {0xF0, 0x01, 0x02, 0x90, 60, 100}, {{0xF0, 0x01, 0x02}, {0x90, 60, 100}}},
        {"unterminated sysex at the end", {0xF0, 0x01, 0x02}, {{0xF0, 0x01, 0x02}}},
        {"sysex ends running status", {0x90, 60, 100, 0xF0, 0xF7, 62, 0}, {{0x90, 60, 100}, {0xF0, 0xF7}}},
        {"stray data bytes", {0x10, 0x20, 0xFE}, {{0xFE}}},
        {"note cut short", {0x90, 60, 0xB0, 7, 100}, {{0xB0, 7, 100}}},
        {"note cut by the end", {0x90, 60}, {}},
        {"song position and tune request", {0xF2, 1, 2, 0xF6}, {{0xF2, 1, 2}, {0xF6}}},
        {"real-time burst", {0xFA, 0xF8, 0xFC, 0xFF}, {{0xFA}, {0xF8}, {0xFC}, {0xFF}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Split(c.in), c.out) << c.what;
}

// Gathers what an input delivers. Collect appends to messages, devices and times together under
// the mutex, so index i in all three describes the same delivery.
struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Bytes> messages;
    std::vector<DWORD> devices;
    std::vector<double> times;

    // Returns false if fewer than count messages arrive within the limit. The predicate is checked
    // under the lock before waiting, so a delivery that came before the wait still counts.
    bool WaitFor(std::size_t count, std::chrono::milliseconds limit = 3000ms)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return messages.size() >= count; });
    }
    // Returns a copy taken under the lock, so the caller can read it while deliveries go on.
    std::vector<Bytes> Messages()
    {
        std::lock_guard lock(mutex);
        return messages;
    }
};

// The input procedure given to BASS_MIDI_InInit, with user pointing to that call's Received. It
// notifies only after the lock is released, so a woken waiter can take the lock at once.
void Collect(DWORD device, double time, const BYTE* buffer, DWORD length, void* user)
{
    auto& rx = *static_cast<Received*>(user);
    {
        std::lock_guard lock(rx.mutex);
        rx.messages.emplace_back(buffer, buffer + length);
        rx.devices.push_back(device);
        rx.times.push_back(time);
    }
    rx.changed.notify_all();
}

// Every call must return FALSE and leave the listed error. Indices 32 and 40 give
// BASS_ERROR_DEVICE, while 5, never initialised, gives BASS_ERROR_INIT instead.
TEST(MidiIn, RefusesBadArguments)
{
    BASS_MIDI_DEVICEINFO info{};
    Received rx;
    const struct {
        const char* what;
        std::function<BOOL()> call;
        int error;
    } cases[] = {
        {"info without a record", [&] { return BASS_MIDI_InGetDeviceInfo(0, nullptr); }, BASS_ERROR_ILLPARAM},
        {"info of input 32", [&] { return BASS_MIDI_InGetDeviceInfo(32, &info); }, BASS_ERROR_DEVICE},
        {"init of input 32", [&] { return BASS_MIDI_InInit(32, Collect, &rx); }, BASS_ERROR_DEVICE},
        {"init without a procedure", [&] { return BASS_MIDI_InInit(0, nullptr, nullptr); }, BASS_ERROR_ILLPARAM},
        {"start of an input never opened", [&] { return BASS_MIDI_InStart(5); }, BASS_ERROR_INIT},
        {"stop of an input never opened", [&] { return BASS_MIDI_InStop(5); }, BASS_ERROR_INIT},
        {"free of an input never opened", [&] { return BASS_MIDI_InFree(5); }, BASS_ERROR_INIT},
        {"start of input 40", [&] { return BASS_MIDI_InStart(40); }, BASS_ERROR_DEVICE},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(BASS_ErrorGetCode(), c.error) << c.what;
    }
}

// Three sources on a JACK server of the test's own: they are the library's inputs 0..2.
class MidiInOnJack : public testing::Test {
protected:
    // The three virtual ports are opened in the order a, b, c, which is the order the listing test
    // expects as inputs 0, 1 and 2.
    void SetUp() override
    {
        REQUIRE_JACK(server_);
        for (const char* name : {"source-a", "source-b", "source-c"}) {
            auto out = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, "vorlane-test-sources");
            out->openVirtualPort(name);
            sources_.push_back(std::move(out));
        }
    }
    // Frees every index from 0 to 31 so no test leaves an input open for the next; freeing one
    // never opened only fails with BASS_ERROR_INIT.
    void TearDown() override
    {
        for (DWORD i = 0; i < 32; ++i)
            BASS_MIDI_InFree(i);
    }
    // source indexes sources_, so it must be 0, 1 or 2.
    void Send(int source, const Bytes& bytes) { sources_[source]->sendMessage(&bytes); }

    // Declared before sources_, so it is destroyed after them and the ports close while the server
    // is still there.
    testsupport::JackServer server_;
    std::vector<std::unique_ptr<RtMidiOut>> sources_;
};

TEST_F(MidiInOnJack, ListsTheSourcesInOrder)
{
    EXPECT_EQ(audiolib::ChooseMidiBackend(), audiolib::MidiBackend::Jack);
    const char* expected[] = {"source-a", "source-b", "source-c"};
    for (DWORD i = 0; i < 3; ++i) {
        BASS_MIDI_DEVICEINFO info{};
        ASSERT_TRUE(BASS_MIDI_InGetDeviceInfo(i, &info)) << i;
        // The listed name only has to contain the port name, not equal it.
        EXPECT_NE(std::string(info.name).find(expected[i]), std::string::npos) << info.name;
        EXPECT_EQ(info.id, i);
    }
    BASS_MIDI_DEVICEINFO info{};
    // Index 3, one past the last source, must fail with BASS_ERROR_DEVICE.
    EXPECT_FALSE(BASS_MIDI_InGetDeviceInfo(3, &info));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DEVICE);
}

// Clients that come and go on the server, as a client of its own sees them.
class ClientWatcher {
public:
    // Opens the watcher's own client without starting a server. On any failure client_ stays null
    // and ok() reports false.
    ClientWatcher()
    {
        jack_status_t status{};
        client_ = jack_client_open("vorlane-test-watcher", JackNoStartServer, &status);
        if (!client_)
            return;
        // The lambda captures nothing, so it converts to the plain function pointer JACK takes,
        // and this comes back as its last argument. Every client registration or unregistration on
        // the server adds one.
        jack_set_client_registration_callback(
            client_, [](const char*, int, void* self) { ++static_cast<ClientWatcher*>(self)->changes; }, this);
        // A client that fails to activate is closed and nulled here, so the destructor does not
        // close it a second time.
        if (jack_activate(client_) != 0) {
            jack_client_close(client_);
            client_ = nullptr;
        }
    }
    ~ClientWatcher()
    {
        if (client_)
            jack_client_close(client_);
    }
    bool ok() const { return client_ != nullptr; }
    // Atomic because the callback increments it on JACK's notification thread while the test reads
    // it on its own.
    std::atomic<int> changes{0};

private:
    jack_client_t* client_ = nullptr;
};

// A client closed while its notification thread handles another client's coming or going
// can hang the process's JACK calls for good: asking about the server and listing the
// MIDI inputs and audio devices open and close no client.
TEST_F(MidiInOnJack, ListingTheDevicesOpensAndClosesNoClient)
{
    BASS_MIDI_DEVICEINFO info{};
    // The first listing lets the library open its own client before the watcher exists, so that
    // client's arrival is never counted.
    ASSERT_TRUE(BASS_MIDI_InGetDeviceInfo(0, &info));  // the library's own client, once
    ClientWatcher watcher;
    ASSERT_TRUE(watcher.ok());
    std::this_thread::sleep_for(100ms);
    for (int round = 0; round < 5; ++round) {
        EXPECT_TRUE(audiolib::JackServerRunning());
        EXPECT_EQ(audiolib::ChooseMidiBackend(), audiolib::MidiBackend::Jack);
        // Each loop walks indices until the first one that fails, so it lists every MIDI input and
        // then every audio device.
        for (DWORD i = 0; BASS_MIDI_InGetDeviceInfo(i, &info); ++i) {}
        BASS_DEVICEINFO device{};
        for (DWORD d = 0; BASS_GetDeviceInfo(d, &device); ++d) {}
    }
    std::this_thread::sleep_for(200ms);  // notices arrive on the watcher's own thread
    // Zero means none of the five rounds opened or closed a client on the server.
    EXPECT_EQ(watcher.changes.load(), 0);
}

TEST_F(MidiInOnJack, DeliversEveryMessageWholeFromTheOpenInputOnly)
{
    Received rx;
    // A second init of the same open index must fail with BASS_ERROR_ALREADY, and input 1 must
    // still work afterwards.
    ASSERT_TRUE(BASS_MIDI_InInit(1, Collect, &rx));
    EXPECT_FALSE(BASS_MIDI_InInit(1, Collect, &rx));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
    ASSERT_TRUE(BASS_MIDI_InStart(1));

    // 4096 bytes: 0xF0, then 0x11 filler, then 0xF7, to check that a long sysex arrives as one
    // message.
    Bytes bigSysex(4096, 0x11);
    bigSysex.front() = 0xF0;
    bigSysex.back() = 0xF7;
    const std::vector<Bytes> sent = {
        {0x90, 60, 100}, bigSysex, {0xF8}, {0xFE}, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, {0x80, 60, 0},
    };
    // Input 0 was never initialised, so this note must not reach rx; the checks below that every
    // device is 1 would catch it.
    Send(0, {0x90, 1, 1});  // input 0 is not open
    for (const Bytes& m : sent) {
        Send(1, m);
        std::this_thread::sleep_for(10ms);  // one message per JACK period
    }
    // The result is not checked here, because the count assertion below reports any shortfall
    // together with the heads listing; the extra 100 ms lets a surplus or duplicate message arrive
    // before the count.
    rx.WaitFor(sent.size());
    std::this_thread::sleep_for(100ms);
    const auto got = rx.Messages();
    // Builds "first byte/size" for each message received, printed only if the count is wrong.
    std::string heads;
    for (const Bytes& m : got)
        heads += std::to_string(m[0]) + "/" + std::to_string(m.size()) + " ";
    ASSERT_EQ(got.size(), sent.size()) << heads;
    for (std::size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(got[i], sent[i]) << "message " << i;
    // The lock is held because devices and times are read directly while Collect may still run.
    // Times must never be negative and never go backwards.
    std::lock_guard lock(rx.mutex);
    for (std::size_t i = 0; i < rx.devices.size(); ++i) {
        EXPECT_EQ(rx.devices[i], 1u);
        EXPECT_GE(rx.times[i], 0.0);
        if (i > 0) {
            EXPECT_GE(rx.times[i], rx.times[i - 1]);
        }
    }
}

TEST_F(MidiInOnJack, AnUnterminatedSysexDoesNotStopLaterMessages)
{
    Received rx;
    ASSERT_TRUE(BASS_MIDI_InInit(0, Collect, &rx));
    ASSERT_TRUE(BASS_MIDI_InStart(0));
    Send(0, {0xF0, 0x01, 0x02});
    std::this_thread::sleep_for(20ms);
    Send(0, {0x90, 60, 100});
    std::this_thread::sleep_for(20ms);
    Send(0, {0x80, 60, 0});
    // Waits for two messages, not three, and only the last two are compared, because the cut-off
    // sysex may or may not come through as a message of its own.
    ASSERT_TRUE(rx.WaitFor(2));
    std::this_thread::sleep_for(100ms);
    const auto got = rx.Messages();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[got.size() - 2], (Bytes{0x90, 60, 100}));
    EXPECT_EQ(got.back(), (Bytes{0x80, 60, 0}));
}

TEST_F(MidiInOnJack, OnlyAStartedInputDeliversAndAFreedOneOpensAgain)
{
    Received rx;
    ASSERT_TRUE(BASS_MIDI_InInit(2, Collect, &rx));
    // The input is open but not started, so this note must be dropped; the final comparison shows
    // that only 2, 2 was kept.
    Send(2, {0x90, 1, 1});  // opened, not started
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(BASS_MIDI_InStart(2));
    Send(2, {0x90, 2, 2});
    ASSERT_TRUE(rx.WaitFor(1));
    // After the stop, note 3, 3 must be dropped as well.
    ASSERT_TRUE(BASS_MIDI_InStop(2));
    Send(2, {0x90, 3, 3});
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(rx.Messages(), (std::vector<Bytes>{{0x90, 2, 2}}));

    // After the free, start fails with BASS_ERROR_INIT, just as for an input never opened. A fresh
    // init on the same index with the same rx works again, so note 4, 4 is appended after 2, 2.
    ASSERT_TRUE(BASS_MIDI_InFree(2));
    EXPECT_FALSE(BASS_MIDI_InStart(2));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
    ASSERT_TRUE(BASS_MIDI_InInit(2, Collect, &rx));
    ASSERT_TRUE(BASS_MIDI_InStart(2));
    Send(2, {0x90, 4, 4});
    ASSERT_TRUE(rx.WaitFor(2));
    EXPECT_EQ(rx.Messages().back(), (Bytes{0x90, 4, 4}));
}

}  // namespace
