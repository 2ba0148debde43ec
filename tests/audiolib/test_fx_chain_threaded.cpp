// Effects set, changed and removed on control threads while the mixer runs the chain.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "fxchain.h"
#include "support/signals.h"

using audiolib::FxChain;
using namespace testsig;

// Runs a mixer thread that keeps processing a 128-frame sine through one chain while two control
// threads each add 300 effects, set and read back equalizer parameters, and remove each effect
// four rounds after adding it. Afterwards every processed sample must have been finite, the chain
// must be empty, and processing must leave the sine unchanged.
TEST(FxChainThreaded, ChangesWhileProcessingStayWholeAndEndDry)
{
    FxChain chain(kRate);
    std::atomic<bool> stop{false};
    std::atomic<bool> allFinite{true};

    std::thread mixer([&] {
        const Stereo source = Sine(500.0, 0.5, 128);
        Stereo block = source;
        while (!stop.load()) {
            // Reset each pass so the effects always work on the fresh sine rather than on their
            // own earlier output.
            block = source;
            chain.process(block.left.data(), block.right.data(), block.size());
            for (std::size_t i = 0; i < block.size(); ++i) {
                if (!std::isfinite(block.left[i]) || !std::isfinite(block.right[i])) {
                    allFinite = false;
                }
            }
        }
    });

    auto control = [&](DWORD firstId) {
        const DWORD types[] = {BASS_FX_DX8_COMPRESSOR, BASS_FX_DX8_DISTORTION, BASS_FX_DX8_FLANGER,
                               BASS_FX_DX8_PARAMEQ};
        for (DWORD round = 0; round < 300; ++round) {
            // Ids 1 to 300 and 100001 to 100300 never overlap between the two threads.
            const DWORD id = firstId + round;
            ASSERT_TRUE(chain.add(id, types[round % 4], int(round % 3)));
            if (types[round % 4] == BASS_FX_DX8_PARAMEQ) {
                const BASS_DX8_PARAMEQ p{float(200 + round), 12.0f, float(round % 30) - 15.0f};
                ASSERT_TRUE(chain.setParameters(id, &p));
                BASS_DX8_PARAMEQ back{};
                ASSERT_TRUE(chain.getParameters(id, &back));
                EXPECT_EQ(back.fCenter, p.fCenter);
                EXPECT_EQ(back.fGain, p.fGain);
            }
            // At most four of this thread's effects are live at once: round 4 removes round 0's
            // id.
            if (round >= 4) {
                ASSERT_TRUE(chain.remove(id - 4));
            }
        }
        // The last four ids, +296 to +299, are never reached by the removal in the loop.
        for (DWORD id = firstId + 296; id < firstId + 300; ++id) {
            ASSERT_TRUE(chain.remove(id));
        }
    };
    std::thread first(control, 1);
    std::thread second(control, 100001);
    first.join();
    second.join();
    // Set only after both control threads have joined, so the mixer runs through every change.
    stop = true;
    mixer.join();

    EXPECT_TRUE(allFinite.load());
    EXPECT_EQ(chain.size(), 0u);
    const Stereo dry = Sine(500.0, 0.5, 128);
    Stereo out = dry;
    chain.process(out.left.data(), out.right.data(), out.size());
    EXPECT_EQ(out.left, dry.left);
}
