// The encoder thread: every frame reaches the file's encoder in order, in large blocks,
// with the writer held back (not dropping) while the queue is full; a failed write shows
// in the writer's next calls and in finish().

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "encoderthread.h"

namespace {

// Records what it is given; slow, and failing from a given block on when asked.
class FakeEncoder final : public audiolib::BlockEncoder {
public:
    FakeEncoder(std::vector<std::int16_t>& got, std::vector<std::size_t>& blocks, int failAt)
        : got_(got), blocks_(blocks), failAt_(failAt)
    {
    }
    bool write(const std::int16_t* samples, std::size_t frames) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (failAt_ >= 0 && static_cast<int>(blocks_.size()) >= failAt_)
            return false;
        got_.insert(got_.end(), samples, samples + 2 * frames);
        blocks_.push_back(frames);
        return true;
    }
    bool finish() override { return failAt_ < 0; }
    bool active() const override { return true; }

private:
    std::vector<std::int16_t>& got_;
    std::vector<std::size_t>& blocks_;
    int failAt_;
};

TEST(EncoderThread, EveryFrameArrivesInOrderInLargeBlocks)
{
    std::vector<std::int16_t> got;
    std::vector<std::size_t> blocks;
    auto encoder = audiolib::EncodeOnOwnThread(std::make_unique<FakeEncoder>(got, blocks, -1));
    std::vector<std::int16_t> sent;
    std::vector<std::int16_t> piece;
    // Far more than the queue holds, in pieces of odd sizes as a render hands them out.
    for (std::size_t i = 0; sent.size() < 2 * audiolib::kQueueBlockFrames * (audiolib::kQueueDepth + 6); ++i) {
        piece.resize(2 * (1 + i * 37 % 9000));
        for (auto& s : piece)
            s = static_cast<std::int16_t>(sent.size() + (&s - piece.data()));
        sent.insert(sent.end(), piece.begin(), piece.end());
        ASSERT_TRUE(encoder->write(piece.data(), piece.size() / 2));
    }
    ASSERT_TRUE(encoder->finish());
    EXPECT_EQ(got, sent);
    for (std::size_t i = 0; i + 1 < blocks.size(); ++i)
        EXPECT_GE(blocks[i], audiolib::kQueueBlockFrames) << "block " << i;
    EXPECT_FALSE(encoder->active());
}

TEST(EncoderThread, FailedWriteReachesTheWriterAndFinish)
{
    std::vector<std::int16_t> got;
    std::vector<std::size_t> blocks;
    auto encoder = audiolib::EncodeOnOwnThread(std::make_unique<FakeEncoder>(got, blocks, 2));
    const std::vector<std::int16_t> piece(2 * 4096, 7);
    bool refused = false;
    for (int i = 0; i < 1000 && !refused; ++i)
        refused = !encoder->write(piece.data(), 4096);
    EXPECT_TRUE(refused) << "the writer never learnt of the failed write";
    EXPECT_FALSE(encoder->active());
    EXPECT_FALSE(encoder->finish());
    EXPECT_EQ(blocks.size(), 2u);
}

}  // namespace
