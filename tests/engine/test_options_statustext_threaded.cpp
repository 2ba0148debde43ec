// The status line is written from the MIDI input thread and the main thread at once; a
// reader must always see one whole text, never a mix of two.

#include "utility.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

TEST(StatusText, ConcurrentWritersNeverTearTheText)
{
    const std::string longText = "!" + std::string(200, 'x');
    const std::string shortText = "MIDI input ready";
    SetStatusText(shortText);

    std::atomic<bool> stop{false};
    const auto writer = [&stop](const std::string& text) {
        while (!stop.load(std::memory_order_relaxed))
            SetStatusText(text);
    };
    std::thread first(writer, longText);
    std::thread second(writer, shortText);

    int torn = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::string seen = GetStatusText();
        if (seen != longText && seen != shortText)
            ++torn;
    }
    stop = true;
    first.join();
    second.join();
    EXPECT_EQ(torn, 0);
}

TEST(StatusText, LongTextIsCutAtTheCapacity)
{
    SetStatusText(std::string(StatusTextCapacity + 40, 'y'));
    EXPECT_EQ(GetStatusText(), std::string(StatusTextCapacity, 'y'));
    SetStatusText("");
    EXPECT_EQ(GetStatusText(), "");
}
