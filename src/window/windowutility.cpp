/*
 * Lays out the on-screen piano's key markers and switches the display colours between themes,
 * filling the globals the window paints from.
 */
#include "windowutility.h"

#include "enginestate.h"
#include "utility.h"

std::array<KEYB_POS, 128> PianoKeys{};
DisplayColorSet DisplayColors = InitialDisplayColors;

void InitKeyboardLayout()
{
    constexpr int firstNote = 24;
    constexpr int keyCount = 85;
    constexpr int octaveWidth = 112;
    for (int n = 0; n < keyCount; ++n) {
        const int octave = n / 12;
        const int k = n % 12;
        KEYB_POS& key = PianoKeys[static_cast<std::size_t>(firstNote + n)];
        // Each octave starts 112 px further right, plus a 4 px margin. For example, n = 13 is note
        // 37: octave 1, k = 1, a black key at x = 112 + 8 + 4 = 124 and y = 35.
        key.x = static_cast<std::int16_t>(octaveWidth * octave + KeyOffsetX[static_cast<std::size_t>(k)] + 4);
        key.y = KeyOffsetY[static_cast<std::size_t>(k)];
        const bool black = k == 1 || k == 3 || k == 6 || k == 8 || k == 10;
        key.cl = black ? 0xFF000000u : 0xFFFFFFFFu;
    }
}

void SetDisplayStyle(std::int16_t theme)
{
    // DisplayStyle takes the low byte even when the theme is out of range. For example, 260 stores
    // 4 but leaves the colours unchanged.
    DisplayStyle = static_cast<std::uint8_t>(theme & 0xFF);
    if (theme >= 0 && theme < ThemeCount)
        DisplayColors = Themes[static_cast<std::size_t>(theme)].colors;
}
