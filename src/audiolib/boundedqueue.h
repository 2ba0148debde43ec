#pragma once
// A bounded queue of fixed-size records that any number of threads fill and one thread
// empties. Neither side locks, allocates or waits: a record that finds the queue full is
// refused (the caller decides what then), and a producer that loses a race for a cell
// takes the next one. Each cell carries a sequence number that says whose turn it is.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace audiolib {

template <typename T, std::size_t N>
class BoundedQueue {
    static_assert(N >= 2 && (N & (N - 1)) == 0, "a power of two");

public:
    BoundedQueue()
    {
        for (std::size_t i = 0; i < N; ++i)
            cells_[i].turn.store(i, std::memory_order_relaxed);
    }
    BoundedQueue(const BoundedQueue&) = delete;
    BoundedQueue& operator=(const BoundedQueue&) = delete;

    // Any thread. False, with nothing placed, when the queue is full.
    bool push(const T& value) noexcept
    {
        std::size_t pos = tail_.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = cells_[pos & (N - 1)];
            const std::size_t turn = cell.turn.load(std::memory_order_acquire);
            const auto diff = static_cast<std::intptr_t>(turn) - static_cast<std::intptr_t>(pos);
            if (diff == 0) {
                if (tail_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    cell.value = value;
                    cell.turn.store(pos + 1, std::memory_order_release);
                    return true;
                }
            } else if (diff < 0) {
                return false;  // the consumer has not freed this cell yet: full
            } else {
                pos = tail_.load(std::memory_order_relaxed);
            }
        }
    }

    // The one consumer. False when nothing is ready.
    bool pop(T& value) noexcept
    {
        Cell& cell = cells_[head_ & (N - 1)];
        if (cell.turn.load(std::memory_order_acquire) != head_ + 1)
            return false;
        value = cell.value;
        cell.turn.store(head_ + N, std::memory_order_release);
        ++head_;
        return true;
    }

private:
    struct Cell {
        std::atomic<std::size_t> turn{0};
        T value{};
    };
    std::array<Cell, N> cells_;
    std::atomic<std::size_t> tail_{0};
    std::size_t head_ = 0;  // the consumer's own
};

}  // namespace audiolib
