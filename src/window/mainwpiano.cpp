// The on-screen piano: the key markers painted over the keyboard picture, the mouse that
// plays the current channel, and the sixteen piano lights that choose whose notes the
// engine marks.

#include "mainw.h"

#include <QBrush>
#include <QColor>
#include <QPainter>
#include <QRectF>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "channelstate.h"
#include "enginestate.h"
#include "utility.h"
#include "windowutility.h"

namespace {

constexpr int FirstKey = 24;
constexpr int LastKey = 108;
constexpr auto relaxed = std::memory_order_relaxed;

// Sender.Tag and CurrentChannel index the sixteen-entry channel tables.
bool IsChannel(int c) { return c >= 0 && c < 16; }

// A sounding key: red 2 d, green 254 - 2 d, blue 1, so velocity 1 is green and 127 red.
// The engine stores MIDI velocities; anything else is kept to that range so a colour
// channel cannot spill into the next one.
TAlphaColor SoundingColor(int dyn)
{
    const auto d = static_cast<TAlphaColor>(std::clamp(dyn, 0, 127));
    return 0xFF00FE01u + d * 0x1FE00u;
}

// One past the last X of key n's range: each key reaches to the next key's marker. The
// last key has no neighbour and ends with its own marker.
int RightBound(int n)
{
    if (n < LastKey)
        return PianoKeys[static_cast<std::size_t>(n + 1)].x;
    return PianoKeys[LastKey].x + TFormMain::KeyMarkerSize[0];
}

// The key whose range holds X rounded to the nearest whole pixel (halves to even, the
// default rounding mode), or -1 when none does.
int KeyAt(float X)
{
    const double r = std::nearbyint(static_cast<double>(X));
    for (int n = FirstKey; n <= LastKey; ++n) {
        if (PianoKeys[static_cast<std::size_t>(n)].x - 1 < r && r < RightBound(n))
            return n;
    }
    return -1;
}

}  // namespace

void TFormMain::PaintPianoPaint(QObject*, QPainter* Canvas) { DrawPiano(Canvas); }

void TFormMain::DrawPiano(QPainter* canvas)
{
    if (!canvas)
        return;
    // Every marker is redrawn, idle ones in the key's own colour: that is what hides a
    // released key. The engine may change a key while this runs; the next tick shows it.
    canvas->save();
    canvas->setOpacity(1.0);
    for (int n = FirstKey; n <= LastKey; ++n) {
        const KEYB_POS& key = PianoKeys[static_cast<std::size_t>(n)];
        const SIMNOTE_TYPE& note = PianoNotes[n];
        const TAlphaColor colour = note.count.load(relaxed) == 0 ? key.cl : SoundingColor(note.dyn.load(relaxed));
        const QRectF marker(key.x, key.y, KeyMarkerSize[0], KeyMarkerSize[1]);
        canvas->fillRect(marker, QBrush(QColor::fromRgba(colour)));
    }
    canvas->restore();
}

void TFormMain::PaintPianoMouseDown(QObject*, Qt::MouseButton, Qt::KeyboardModifiers, float X, float)
{
    const int n = KeyAt(X);
    const int c = CurrentChannel.load(relaxed);
    if (n < 0 || !IsChannel(c))
        return;
    const auto channel = static_cast<DWORD>(c);
    const HSTREAM live = LiveStream.load(relaxed);
    // The player drives the live synthesizer's channels from the song; give the channel
    // the bank and program recorded for it before the note sounds.
    if (PlayerMode.load(relaxed) == 1) {
        SendMidiEvent(live, channel, MIDI_EVENT_BANK, ChannelBank[c].load(relaxed));
        SendMidiEvent(live, channel, MIDI_EVENT_PROGRAM, ChannelProgram[c].load(relaxed));
        ApplyBankFallback(live);
    }
    SendMidiEvent(live, channel, MIDI_EVENT_NOTE, MakeMidiWord(static_cast<std::uint8_t>(n), 127));
    ChannelVelocity[c].store(127, relaxed);
    // The mouse marks its key itself, whatever the channel's piano light says.
    SetPianoNote(static_cast<std::int16_t>(n), 127);
}

void TFormMain::PaintPianoMouseUp(QObject*, Qt::MouseButton, Qt::KeyboardModifiers, float, float)
{
    const int c = CurrentChannel.load(relaxed);
    if (IsChannel(c))
        SendMidiEvent(LiveStream.load(relaxed), static_cast<DWORD>(c), MIDI_EVENT_NOTESOFF, 0);
    ClearPianoNotes();
}

void TFormMain::SwitchOnPiano(QObject* Sender)
{
    const int c = TagOf(Sender);
    if (!IsChannel(c))
        return;
    PianoShow[c].store(PianoShow[c].load(relaxed) == 0 ? 1 : 0, relaxed);
    ClearPianoNotes();
}

void TFormMain::SwitchSoloPiano(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers, float, float)
{
    const int c = TagOf(Sender);
    if (!IsChannel(c))
        return;
    if (Button == Qt::RightButton) {
        const auto shown = std::count_if(std::begin(PianoShow), std::end(PianoShow),
                                         [](const std::atomic<std::uint8_t>& flag) { return flag.load(relaxed) != 0; });
        const bool onlyThisOne = shown == 1 && PianoShow[c].load(relaxed) != 0;
        for (int j = 0; j < 16; ++j)
            PianoShow[j].store(onlyThisOne || j == c ? 1 : 0, relaxed);
    }
    ClearPianoNotes();
}
