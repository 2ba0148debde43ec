#pragma once
// Every picture of the two windows, drawn in code so that each can be redrawn and
// reviewed as source. Icons that sit on the light display panels are dark; everything on
// the steel background, the dark panels and the buttons is light on transparent.

#include <QImage>
#include <QString>

#include <vector>

struct Picture {
    QString file;  // name in src/window/images
    int width;
    int height;
    QImage (*draw)(int width, int height);
};

// All pictures, in a fixed order.
const std::vector<Picture>& AllPictures();

// The keyboard picture's key geometry, in the picture's own pixels. The window shows the
// picture at (-2, 391) and paints 11 x 18 key markers on a strip at (-3, 390) whose x
// offsets within an octave are 0, 8, 16, ... (see the key-marker table of the window), so
// a marker at strip x lies at picture x - 1: the keys are laid out so that every white
// marker is centred on its key and every black marker covers its black key.
namespace piano {
constexpr int kWhiteKeys = 50;    // C to C over seven octaves and one key
constexpr int kWhitePitch = 16;   // white key n spans [16 n, 16 n + 16), its left column the separator
constexpr int kBlackWidth = 11;   // centred on the boundary between two white keys
constexpr int kBlackHeight = 53;  // rows 0..52
// Boundaries (in white keys from the octave's C) that carry a black key: C#, D#, F#, G#, A#.
constexpr int kBlackAfter[5] = {1, 2, 4, 5, 6};
}  // namespace piano
