#include <gtest/gtest.h>

#include <thread>

#include "internal.h"

// The error code belongs to the thread that made the call.
TEST(ErrorCode, IsKeptPerThread)
{
    audiolib::detail::SetError(BASS_ERROR_HANDLE);
    int seenOnOtherThread = -2;
    std::thread other([&] {
        seenOnOtherThread = BASS_ErrorGetCode();
        audiolib::detail::SetError(BASS_ERROR_ILLPARAM);
    });
    other.join();
    EXPECT_EQ(seenOnOtherThread, BASS_OK);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
}
