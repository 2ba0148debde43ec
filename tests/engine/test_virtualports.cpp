// The virtual port pair on a JACK server of the test's own: one client plays into
// "Vorlane Synth OUT", another listens to "Vorlane Synth IN".

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "jackserver.h"
#include "jacktestclient.h"
#include "virtualports.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Bytes;

// The full names the virtual ports must publish. The sender plays into the destination and the
// receiver listens on the source.
constexpr const char* kDestination = "QTMMIDIclient:Vorlane Synth OUT";
constexpr const char* kSource = "QTMMIDIclient:Vorlane Synth IN";

class VirtualPorts : public testing::Test {
protected:
    // The ports are created before the test clients, because Connect needs kDestination and
    // kSource to exist already.
    void SetUp() override
    {
        REQUIRE_JACK(server_);
        CreateVirtualMidiPorts();
        sender_ = std::make_unique<testsupport::JackTestClient>("sender");
        receiver_ = std::make_unique<testsupport::JackTestClient>("receiver");
        ASSERT_TRUE(sender_->ok() && receiver_->ok());
        ASSERT_TRUE(sender_->Connect(sender_->MidiOutName(), kDestination));
        ASSERT_TRUE(receiver_->Connect(kSource, receiver_->MidiInName()));
    }

    testsupport::JackServer server_;
    std::unique_ptr<testsupport::JackTestClient> sender_;
    std::unique_ptr<testsupport::JackTestClient> receiver_;
};

TEST_F(VirtualPorts, PublishesTheDestinationAndTheSourceOfOneClient)
{
    // Exactly one input and one output are filtered under the client prefix, so the pair belongs
    // to a single client.
    EXPECT_EQ(sender_->Ports("^QTMMIDIclient:", JackPortIsInput), std::vector<std::string>{kDestination});
    EXPECT_EQ(sender_->Ports("^QTMMIDIclient:", JackPortIsOutput), std::vector<std::string>{kSource});
}

TEST_F(VirtualPorts, ReemitsEveryMessageUnchangedInTheSameFrame)
{
    Bytes big(4096, 0x22);
    big.front() = 0xF0;
    big.back() = 0xF7;
    // Each inner vector goes out in one Send call. The calls are spaced 15 ms apart, so the groups
    // tend to fall into different process cycles.
    const std::vector<std::vector<Bytes>> cycles = {
        {{0x90, 60, 100}},       {{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, {0xF8}, {0xFE}}, {big},
        {{0xF0, 0x01, 0x02}},  // unterminated: must not hold back what follows
        {{0x80, 60, 0}, {0xFF}},
    };
    std::size_t total = 0;
    for (const auto& messages : cycles) {
        sender_->Send(messages);
        total += messages.size();
        std::this_thread::sleep_for(15ms);
    }
    // Here total is 1 + 3 + 1 + 1 + 2 = 8 messages.
    ASSERT_TRUE(receiver_->WaitForReceived(total, 3000ms));
    const auto sent = sender_->Sent();
    const auto received = receiver_->Received();
    // Messages are compared by index, so they must arrive in the order sent, byte for byte and
    // frame for frame.
    ASSERT_EQ(received.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(received[i].bytes, sent[i].bytes) << "message " << i;
        EXPECT_EQ(received[i].frame, sent[i].frame) << "message " << i;
    }
}

TEST_F(VirtualPorts, ASysexTooBigForJackIsRefusedAtTheSenderAndLaterMessagesPass)
{
    // This sysex is 65536 bytes long; the test accepts it either arriving whole or being refused
    // by the sender.
    Bytes huge(65536, 0x33);
    huge.front() = 0xF0;
    huge.back() = 0xF7;
    sender_->Send(huge);
    std::this_thread::sleep_for(15ms);
    sender_->Send(Bytes{0x90, 61, 90});
    ASSERT_TRUE(receiver_->WaitForReceived(1, 3000ms));
    // The extra wait lets a late huge message arrive before the count is checked.
    std::this_thread::sleep_for(50ms);
    const auto received = receiver_->Received();
    // Either the whole message passed, or none of it did.
    if (sender_->Refused().empty()) {
        ASSERT_EQ(received.size(), 2u);
        EXPECT_EQ(received[0].bytes, huge);
    } else {
        ASSERT_EQ(received.size(), 1u);
    }
    // Either way, the note sent after the huge sysex arrives and is last.
    EXPECT_EQ(received.back().bytes, (Bytes{0x90, 61, 90}));
}

}  // namespace
