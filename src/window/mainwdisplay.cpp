// The display refresh: every 100 ms the window copies the engine's state into its
// controls (song position and labels, status line, MIDI-input light, mode, channel names,
// meters with their decay, piano and drum-group lights, the current channel's lines) and
// clears the one-shot activity flags the engine raises.
//
// The engine's threads write the bytes read here without locks; the refresh reads each
// one whole and writes back only the decays and clears, never waiting on the engine.

#include "mainw.h"

#include <QLocale>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "channelstate.h"
#include "enginestate.h"
#include "kreMfx.h"
#include "songplayer.h"
#include "ui_mainw.h"
#include "utility.h"
#include "windowutility.h"

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

QColor ToColor(TAlphaColor argb) { return QColor::fromRgba(argb); }

// Texts that come from files, devices or the engine are shown as they are: a name such
// as "<b>Lead" must not be read as markup.
void SetPlainText(QLabel* label, const QString& text)
{
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
}

// Repainting a light whose colour did not change would only cost time.
void SetFill(VRectangle* rect, TAlphaColor argb)
{
    const QColor color = ToColor(argb);
    if (rect->fill() != color)
        rect->setFill(color);
}

void SetTextColor(VLabel* label, TAlphaColor argb)
{
    const QColor color = ToColor(argb);
    if (label->textColor() != color)
        label->setTextColor(color);
}

// The widget's own visibility flag, whatever its parents show (a caption on the hidden
// instrument panel still blinks).
void ToggleShown(QWidget* widget) { widget->setVisible(widget->isHidden()); }

// value truncated toward zero as decimal text; a value beyond 32 bits (or not a number)
// is held to the range rather than converted with undefined results.
QString TruncatedText(double value)
{
    if (std::isnan(value))
        value = 0.0;
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    return QString::number(static_cast<std::int32_t>(std::clamp(std::trunc(value), lo, hi)));
}

// The name shown for channel i: its drum kit on a drum channel, else its instrument. A
// bank or program above 127 (a remap file may name one) has no name.
QString ChannelName(int i)
{
    const unsigned program = ChannelProgram[i].load(relaxed);
    if (IsDrumChannel(static_cast<DWORD>(i)))
        return program < 128 ? QString::fromStdString(DrumKitNames[program]) : QString();
    const unsigned bank = ChannelBank[i].load(relaxed);
    if (bank >= 128 || program >= 128)
        return QString();
    return QString::fromStdString(InstrumentNames[bank][program]);
}

// "%.1f" with the decimal separator of the platform's format settings, without the
// digit grouping that QLocale would otherwise add.
QString OneDecimal(double value)
{
    QLocale locale = QLocale::system();
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(value, 'f', 1);
}

}  // namespace

void TFormMain::DrawingTimerTimer(QObject*)
{
    if (!pianoStop)
        ui_->PaintPiano->repaint();
    RefreshDisplay();
}

void TFormMain::RefreshDisplay()
{
    if (Closing)
        return;
    // The arrays are filled at the window's start; a tick before that has nothing to show.
    if (!RectMeters[15] || !LabelInsts[15] || !RectPianos[15] || !LabelDMs[7])
        return;
    Ui::FormMain& ui = *ui_;

    // Instrument panel: closes itself after 100 ticks left alone; its caption blinks.
    if (panelinstrcycles > 99) {
        ui.PanelInstruments->hide();
    } else {
        if (panelinstrcycles % 4 == 0)
            ToggleShown(ui.LabelInstExit);
        ++panelinstrcycles;
    }

    panelcycles = panelcycles > 999 ? 0 : panelcycles + 1;

    if (PlayerMode.load(relaxed) != 0) {
        double pos = GetSongPositionMs();
        if (!std::isfinite(pos))
            pos = 0.0;
        const std::int32_t length = SongLengthMs.load(relaxed);
        const float percent = length > 0 ? static_cast<float>(pos / length * 100.0) : 0.0f;
        SongPercent.store(percent, relaxed);
        ui.Lpos->setText(OneDecimal(percent) + QLatin1Char('%'));
        // The bar ignores a value outside its range: a song played past its end shows full.
        const double barValue = std::isnan(percent) ? 0.0 : std::clamp<double>(percent, 0.0, 100.0);
        ui.ProgressBarPlayer->setValue(static_cast<int>(std::lrint(barValue)));
        constexpr double lo = std::numeric_limits<std::int32_t>::min();
        constexpr double hi = std::numeric_limits<std::int32_t>::max();
        const auto positionMs = static_cast<std::int32_t>(std::clamp(std::trunc(pos), lo, hi));
        SongPositionMs.store(positionMs, relaxed);
        ui.LabelCurrent->setText(QString::fromStdString(FormatMinSec(positionMs)));
        ui.PanelPlayer->update();
    }

    // Status line: four ticks shown, four hidden, whatever it says.
    if (panelcycles % 4 == 0)
        ToggleShown(ui.LabelStatus);
    SetPlainText(ui.LabelStatus, QString::fromStdString(GetStatusText()));

    SetPlainText(ui.LabelTitle, QString::fromStdString(SongFileName));
    SetPlainText(ui.LabelTotal, QString::fromStdString(SongLengthText));
    ui.Ltempo->setText(TruncatedText(SongTempo.load(relaxed)));
    ui.Ltone->setText(QString::number(SongTranspose.load(relaxed)));
    SetPlainText(ui.LTsig, QString::fromStdString(SongTimeSig));

    // Read here, cleared at the end only if nothing new arrived in between.
    std::uint8_t midiIn = MidiInActivity.load(relaxed);
    SetFill(ui.RectangleMidiIn, midiIn != 0 ? DisplayColors.Bright : DisplayColors.Dark);

    const unsigned mode = SynthMode.load(relaxed);
    ui.LabelTopRight->setText(QStringLiteral("Mode ") +
                              (mode < std::size(ModeNames) ? QString::fromLatin1(ModeNames[mode]) : QString()));

    std::array<QString, 16> names;
    for (int i = 0; i < 16; ++i) {
        names[i] = ChannelName(i);
        SetPlainText(LabelInsts[i], names[i]);
    }

    for (int i = 0; i < 16; ++i) {
        std::uint8_t level = ChannelVelocity[i].load(relaxed);
        VRectangle* meter = RectMeters[i];
        meter->resize(level / 2, meter->height());
        // A level the engine set since the read wins over the decay of the old one.
        ChannelVelocity[i].compare_exchange_strong(level, level >= 8 ? static_cast<std::uint8_t>(level - 7) : 0,
                                                   relaxed);
        SetFill(RectPianos[i], PianoShow[i].load(relaxed) != 0 ? DisplayColors.Highlight : DisplayColors.Normal);
    }

    for (int g = 0; g < 8; ++g) {
        // Read and cleared in one step, so a group sounding now lights on the next tick.
        const bool sounded = DrumGroupActivity[g].exchange(0, relaxed) != 0;
        SetTextColor(LabelDMs[g], sounded ? DisplayColors.Highlight : DisplayColors.Normal);
    }

    const int c = std::clamp<std::int32_t>(CurrentChannel.load(relaxed), 0, 15);
    const QString patch = QString::number(ChannelProgram[c].load(relaxed)) + QLatin1Char('-') +
        QString::number(ChannelBank[c].load(relaxed)) + QLatin1Char(' ') + names[c];
    SetPlainText(ui.LabelDispPatchName, patch);

    if (!ui.PanelInstruments->isHidden()) {
        SetPlainText(ui.LabelInstrCurrVoice, patch);
        SetFill(ui.RectLedLook, LedLock.load(relaxed) != 0 ? DisplayColors.Highlight : DisplayColors.Normal);
    }

    ui.labelTrack->setText(QString::number(c + 1));
    ui.LabelVol->setText(QString::number(ChannelVolume[c].load(relaxed)));
    ui.LabelExp->setText(QString::number(ChannelExpression[c].load(relaxed)));
    ui.LabelPan->setText(QString::number(ChannelPan[c].load(relaxed)));

    if (AutoMfx.load(relaxed) != 0) {
        const unsigned mfx = ChannelMfx[c].load(relaxed);
        ui.LabelMFX->setText(QStringLiteral("MFX: ") +
                             (mfx < std::size(MfxNames) ? QString::fromLatin1(MfxNames[mfx]) : QString()));
    } else {
        ui.LabelMFX->setText(QStringLiteral("MFX DISABLED"));
    }

    const auto sendText = [](std::uint8_t value) {
        return value == 255 ? QStringLiteral("AUTO") : QString::number(value);
    };
    ui.LabelRev->setText(sendText(ChannelReverb[c].load(relaxed)));
    ui.LabelCho->setText(sendText(ChannelChorus[c].load(relaxed)));

    MidiInActivity.compare_exchange_strong(midiIn, 0, relaxed);
}
