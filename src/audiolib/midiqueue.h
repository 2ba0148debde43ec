#pragma once
// A single-producer, single-consumer queue of whole MIDI messages, each with the time it
// arrived: an input's thread places them, the output's render takes them at the start of
// its next cycle. Neither side locks, allocates or waits; a message that does not fit is
// refused whole (the caller counts it).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "audiolib.h"

namespace audiolib {

class MidiMessageQueue {
public:
    struct Message {
        const BYTE* data = nullptr;
        std::uint32_t length = 0;
        std::int64_t stampUs = 0;  // steady clock, microseconds
        double time = 0.0;         // seconds since the input started (the procedure's time)
        std::uint32_t frame = 0;   // JACK frame time, where the producer has one
    };

    // Sizes the queue and empties it; neither side may run meanwhile.
    void reset(std::size_t capacityBytes)
    {
        buffer_.assign((capacityBytes + 7) / 8 * 8, 0);
        head_.store(0);
        tail_.store(0);
    }

    // Producer side. False, with nothing placed, when the message does not fit.
    bool push(const BYTE* data, std::uint32_t length, std::int64_t stampUs, double time,
              std::uint32_t frame = 0) noexcept
    {
        const std::size_t capacity = buffer_.size();
        const std::size_t need = RecordSize(length);
        const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
        const std::size_t at = static_cast<std::size_t>(tail % capacity);
        const std::size_t toEnd = capacity - at;
        // A record never wraps: when it does not fit before the end, a marker sends the
        // reader back to the start.
        const std::size_t total = need <= toEnd ? need : toEnd + need;
        if (capacity == 0 || total > capacity - (tail - head_.load(std::memory_order_acquire)))
            return false;
        std::size_t pos = at;
        if (need > toEnd) {
            const Header wrap{kWrap, 0, 0, 0.0};
            std::memcpy(&buffer_[pos], &wrap, sizeof wrap.length);
            pos = 0;
        }
        const Header header{length, frame, stampUs, time};
        std::memcpy(&buffer_[pos], &header, sizeof header);
        std::memcpy(&buffer_[pos + sizeof header], data, length);
        tail_.store(tail + total, std::memory_order_release);
        return true;
    }

    // Consumer side: the oldest message, left in place until pop(); false when empty.
    bool front(Message& message) noexcept
    {
        const std::size_t capacity = buffer_.size();
        std::uint64_t head = head_.load(std::memory_order_relaxed);
        const std::uint64_t tail = tail_.load(std::memory_order_acquire);
        if (capacity == 0 || head == tail)
            return false;
        std::size_t at = static_cast<std::size_t>(head % capacity);
        std::uint32_t length = 0;
        std::memcpy(&length, &buffer_[at], sizeof length);
        if (length == kWrap) {
            head += capacity - at;
            head_.store(head, std::memory_order_release);
            if (head == tail)
                return false;
            at = 0;
        }
        Header header;
        std::memcpy(&header, &buffer_[at], sizeof header);
        message = {&buffer_[at + sizeof header], header.length, header.stampUs, header.time, header.frame};
        return true;
    }

    // Consumer side: drops the message front() returned.
    void pop(const Message& message) noexcept
    {
        head_.store(head_.load(std::memory_order_relaxed) + RecordSize(message.length), std::memory_order_release);
    }

private:
    struct Header {
        std::uint32_t length;
        std::uint32_t frame;
        std::int64_t stampUs;
        double time;
    };
    static constexpr std::uint32_t kWrap = 0xFFFFFFFFu;

    static std::size_t RecordSize(std::uint32_t length) { return (sizeof(Header) + length + 7) / 8 * 8; }

    std::vector<BYTE> buffer_;
    std::atomic<std::uint64_t> head_{0};  // consumer's position: bytes taken
    std::atomic<std::uint64_t> tail_{0};  // producer's position: bytes placed
};

}  // namespace audiolib
