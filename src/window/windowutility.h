#pragma once
// Window-side utilities: the on-screen piano's key geometry, the version, and the
// display colours of the five colour themes.

#include <array>
#include <cstdint>

// 32-bit ARGB colour.
using TAlphaColor = std::uint32_t;

// ---- Version ----
inline constexpr const char* VersionText = "4.0.2";   // as shown in the titles
inline constexpr std::int32_t CurrentVersion = 4002;  // compared by the update check

// ---- Piano key geometry ----

// One key's marker in the coordinates of the piano paint box: left and top edge, and
// the marker's colour while the key is silent.
struct KEYB_POS {
    std::int16_t x = 0;
    std::int16_t y = 0;
    TAlphaColor cl = 0;
};

// Indexed by MIDI note; notes 24..108 (85 keys) are laid out, every other entry is zero.
extern std::array<KEYB_POS, 128> PianoKeys;

// Offsets of the twelve notes of an octave, C first: an octave is 112 px, white keys 16
// px apart, each black key 8 px right of the white key before it.
inline constexpr std::array<std::int16_t, 12> KeyOffsetX = {0, 8, 16, 24, 32, 48, 56, 64, 72, 80, 88, 96};
inline constexpr std::array<std::int16_t, 12> KeyOffsetY = {56, 35, 56, 35, 56, 56, 35, 56, 35, 56, 35, 56};

// Lays out notes 24..108; the entries outside stay zero.
void InitKeyboardLayout();

// ---- Colour themes ----

inline constexpr int ThemeCount = 5;

// The four colours the window paints its labels and lights with, by role.
struct DisplayColorSet {
    TAlphaColor Bright;
    TAlphaColor Dark;
    TAlphaColor Highlight;
    TAlphaColor Normal;
};

struct Theme {
    TAlphaColor panelFill;  // fill of the theme's panel style, for reference and tests
    DisplayColorSet colors;
};

// Themes 0..4: light blue, yellow (with the orange colours), green, ice, red / orange.
inline constexpr std::array<Theme, ThemeCount> Themes = {{
    {0xFF93ECFE, {0xFF93ECFE, 0xFF013A46, 0xFF000000, 0xFF0186A0}},
    {0xFFFDE54B, {0xFFF18300, 0xFF482A07, 0xFF000000, 0xFF835300}},
    {0xFF9EC970, {0xFF9EC970, 0xFF234F15, 0xFF000000, 0xFF476626}},
    {0xFFF1F7FC, {0xFFF1F7FC, 0xFF172129, 0xFF000000, 0xFF98AAB9}},
    {0xFFF18300, {0xFFF18300, 0xFF482A07, 0xFF000000, 0xFF835300}},
}};

// The colours in force; theme 4's set until a theme is applied.
inline constexpr DisplayColorSet InitialDisplayColors = Themes[4].colors;
extern DisplayColorSet DisplayColors;

// DisplayStyle := the low 8 bits of theme; for themes 0..4 the display colours become
// that theme's, any other number leaves them as they are.
void SetDisplayStyle(std::int16_t theme);
