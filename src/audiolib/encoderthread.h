#pragma once
// An encoder on a thread of its own: the rendering thread hands it blocks through a
// bounded queue and goes on rendering while the file is encoded and written.
//
// Blocks are gathered into large ones (kQueueBlockFrames) before they are queued, so the
// file is written in large pieces. Nothing is dropped: when the queue is full the writer
// waits for the encoder (an export is not real-time). A failed write (disk full) shows in
// the next write() or in finish(), and the inner encoder has removed its file by then.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "encoder.h"

namespace audiolib {

inline constexpr std::size_t kQueueBlockFrames = 65536;
inline constexpr std::size_t kQueueDepth = 4;

// Runs encoder on a new thread; the returned encoder takes its blocks.
std::unique_ptr<BlockEncoder> EncodeOnOwnThread(std::unique_ptr<BlockEncoder> encoder);

}  // namespace audiolib
