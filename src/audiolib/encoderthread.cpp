/*
 * Moves encoding off the rendering thread. write gathers frames into filling_, and push hands each
 * gathered block to a bounded deque. run, on the worker thread, pops blocks and writes them to the
 * inner encoder. One mutex and one condition variable guard the queue and closing_, and each side
 * notifies after every change. finish queues the partial block, sets closing_, joins the worker
 * and then finishes the inner encoder. A failed inner write sets failed_, empties the queue and
 * ends the worker, so the writer's next write or push returns false.
 */
#include "encoderthread.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace audiolib {

namespace {

class ThreadedEncoder final : public BlockEncoder {
public:
    explicit ThreadedEncoder(std::unique_ptr<BlockEncoder> inner) : inner_(std::move(inner)), thread_([this] { run(); })
    {
        // Room for one gathered block: 65536 frames of two samples is 131072 values.
        filling_.reserve(2 * kQueueBlockFrames);
    }
    ~ThreadedEncoder() override { finish(); }

    bool write(const std::int16_t* interleaved, std::size_t frames) override
    {
        if (finished_ || failed_.load(std::memory_order_acquire))
            return false;
        filling_.insert(filling_.end(), interleaved, interleaved + 2 * frames);
        // A block is queued once it holds 65536 frames or more; the last write can carry it past
        // that.
        if (filling_.size() >= 2 * kQueueBlockFrames)
            return push();
        return true;
    }

    bool finish() override
    {
        if (finished_)
            return result_;
        finished_ = true;
        // The partial last block is queued even though push may fail; a failure still shows
        // through failed_ below.
        if (!filling_.empty())
            push();
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
        thread_.join();
        // The inner encoder has written every block or failed (and removed its file).
        result_ = inner_->finish() && !failed_.load(std::memory_order_acquire);
        return result_;
    }

    bool active() const override { return !finished_ && !failed_.load(std::memory_order_acquire); }

private:
    // Queues the gathered block, waiting while the queue is full.
    bool push()
    {
        std::vector<std::int16_t> block;
        block.reserve(2 * kQueueBlockFrames);
        // The swap leaves filling_ as an empty vector with capacity already reserved, so gathering
        // goes on without regrowing.
        block.swap(filling_);
        {
            std::unique_lock lock(mutex_);
            // The writer blocks while four blocks are queued. A failure also wakes it, because the
            // worker clears the queue.
            changed_.wait(lock, [&] { return queue_.size() < kQueueDepth || failed_.load(); });
            if (failed_.load())
                return false;
            queue_.push_back(std::move(block));
        }
        changed_.notify_all();
        return true;
    }

    void run()
    {
        for (;;) {
            std::vector<std::int16_t> block;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return !queue_.empty() || closing_; });
                // Woken with closing_ set and the queue empty, so every queued block has been
                // written and the worker ends.
                if (queue_.empty())
                    return;
                block = std::move(queue_.front());
                queue_.pop_front();
            }
            // Wakes a writer waiting for space in the queue.
            changed_.notify_all();
            if (!inner_->write(block.data(), block.size() / 2)) {
                {
                    std::lock_guard lock(mutex_);
                    failed_.store(true, std::memory_order_release);
                    queue_.clear();
                }
                changed_.notify_all();
                return;
            }
        }
    }

    std::unique_ptr<BlockEncoder> inner_;
    std::vector<std::int16_t> filling_;  // the writer's block being gathered
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<std::int16_t>> queue_;
    bool closing_ = false;
    std::atomic<bool> failed_{false};
    bool finished_ = false;
    bool result_ = false;
    std::thread thread_;  // last: starts once everything it uses is made
};

}  // namespace

std::unique_ptr<BlockEncoder> EncodeOnOwnThread(std::unique_ptr<BlockEncoder> encoder)
{
    return std::make_unique<ThreadedEncoder>(std::move(encoder));
}

}  // namespace audiolib
