// The instrument panel: lists the voices of one instrument family (or the drum kits on a
// drum channel) and gives the current channel the voice picked, on the live stream and,
// in player mode, on the song stream too, where it locks the channel to that voice.
//
// Main thread only. The channel state, the locks and ChannelMfx written here are read by
// the engine's threads without locks; each is a relaxed atomic written whole.

#include <QFont>
#include <QString>

#include <string_view>

#include "channelstate.h"
#include "enginestate.h"
#include "kreMfx.h"
#include "mainw.h"
#include "ui_mainw.h"
#include "utility.h"
#include "windowutility.h"

namespace {

constexpr int FamilyCount = 16;
constexpr int ListedVoices = 60;
// The kit a drum channel falls back to when the one asked for is absent.
constexpr std::uint8_t FallbackKit = 40;

constexpr const char* FamilyNames[FamilyCount] = {
    "Piano", "Chrom.", "Organ",  "Guitar", "Bass",  "Strings", "Ensemble", "Brass",
    "Reed",  "Pipe",   "S.Lead", "S.Pad",  "S.Efx", "Ethnic",  "Perc.",    "Efx",
};

// Absent sounds carry names beginning with "Unknown"; a name never built is empty and
// would show as a blank label that still takes clicks.
bool Listable(const std::string& name) { return !name.empty() && std::string_view(name).substr(0, 7) != "Unknown"; }

void Emphasise(VLabel* label, bool on)
{
    label->setTextColor(QColor::fromRgba(on ? DisplayColors.Highlight : DisplayColors.Normal));
    QFont font = label->font();
    font.setBold(on);
    label->setFont(font);
}

}  // namespace

void TFormMain::LabelInst0Click(QObject* Sender) { OpenInstrumentPanel(Sender); }

void TFormMain::LabelDispPatchNameClick(QObject* Sender)
{
    if (Sender == nullptr)
        return;
    Sender->setProperty("Tag", CurrentChannel.load());
    OpenInstrumentPanel(Sender);
}

void TFormMain::LabelFamilyClick(QObject* Sender) { SelectInstrument(static_cast<std::int16_t>(TagOf(Sender))); }

void TFormMain::RectExitInstClick(QObject*) { ui_->PanelInstruments->hide(); }

void TFormMain::RectLedLockClick(QObject*) { LedLock = static_cast<std::uint8_t>(LedLock.load() == 0 ? 1 : 0); }

void TFormMain::OpenInstrumentPanel(QObject* Sender)
{
    const int channel = TagOf(Sender);
    if (channel < 0 || channel > 15)
        return;
    CurrentChannel = channel;
    // A remap entry may have set a program past 127, which belongs to no family.
    const std::uint8_t program = ChannelProgram[channel].load();
    SelectInstrument(static_cast<std::int16_t>(program > 127 ? 0 : program / 8));
    ui_->PanelInstruments->show();
}

void TFormMain::SelectInstrument(std::int16_t family)
{
    if (LabelInstrs[0] == nullptr)  // the control arrays are not built yet
        return;
    if (family < 0 || family >= FamilyCount)
        family = 0;
    panelinstrcycles = 0;
    for (VLabel* label : LabelInstrs) {
        label->setText(QStringLiteral("-"));
        label->setEnabled(false);
    }

    int listed = 0;
    auto list = [&](const std::string& name, int program, int bank) {
        if (listed >= ListedVoices || !Listable(name))
            return;
        Voicelist[listed] = {name, static_cast<std::int16_t>(program), static_cast<std::int16_t>(bank)};
        LabelInstrs[listed]->setText(QString::fromStdString(name));
        LabelInstrs[listed]->setEnabled(true);
        ++listed;
    };

    if (IsDrumChannel(static_cast<DWORD>(CurrentChannel.load()))) {
        ui_->LabelFamilyType->setText(QStringLiteral("Drumkits List"));
        LabelFamilys[0]->setText(QStringLiteral("Drum kit"));
        LabelFamilys[0]->show();
        for (int f = 1; f < FamilyCount; ++f)
            LabelFamilys[f]->hide();
        Emphasise(LabelFamilys[0], true);
        for (int kit = 0; kit < 128; ++kit)
            list(DrumKitNames[kit], kit, 0);
        return;
    }

    ui_->LabelFamilyType->setText(QStringLiteral("Instrumental voices"));
    LabelFamilys[0]->setText(QString::fromLatin1(FamilyNames[0]));
    for (VLabel* label : LabelFamilys) {
        label->show();
        Emphasise(label, false);
    }
    Emphasise(LabelFamilys[family], true);
    // Program by program through the family, each program's banks from the lowest up.
    for (int i = 0; i < 8; ++i) {
        const int program = 8 * family + i;
        for (int bank = 0; bank < 128; ++bank)
            list(InstrumentNames[bank][program], program, bank);
    }
}

void TFormMain::ChangePatchOnClick(QObject* Sender)
{
    const int index = TagOf(Sender);
    // A "-" label lists no voice: its entry is left over from an earlier list.
    if (index < 0 || index >= ListedVoices || LabelInstrs[index] == nullptr || !LabelInstrs[index]->isEnabled())
        return;
    const int current = CurrentChannel.load();
    if (current < 0 || current > 15)
        return;
    const DWORD c = static_cast<DWORD>(current);
    const DYSP_VOICE_TYPE& v = Voicelist[index];
    const auto program = static_cast<std::uint8_t>(v.PC & 0x7F);
    const auto bank = static_cast<std::uint8_t>(v.MSB & 0x7F);
    panelinstrcycles = 0;

    // Bank 0 numbers some presets differently from the MIDI programs; an absent sound
    // falls back to its bank-0 preset (a melodic voice) or to the standard kit.
    const bool drum = IsDrumChannel(c);
    std::uint8_t sent = 0;
    if (drum) {
        sent = KitSwapOf(program);
        if (DrumKitPresent[sent].load() == 0)
            sent = FallbackKit;
    } else if (bank == 0 || InstrumentPresent[bank][program].load() == 0) {
        sent = MelodicSwapOf(program);
    } else {
        sent = program;
    }
    const bool autoMfx = AutoMfx.load() != 0 && !drum;

    if (PlayerMode.load() == 1) {
        // Without a song the handle is not valid: the sends fail, the locks hold all the
        // same. The song's later bank and program changes on c give way to the locks.
        const HSTREAM song = SongStream.load();
        SendMidiEvent(song, c, MIDI_EVENT_BANK, bank);
        SendMidiEvent(song, c, MIDI_EVENT_PROGRAM, sent);
        ChannelBank[c] = bank;
        ChannelProgram[c] = program;
        LockBank[c] = bank;
        LockProgram[c] = sent;
        if (autoMfx) {
            // As the filter does for a locked song channel: the program after the swap.
            ChannelMfx[c] = AutoMfxFor(sent, bank);
            SetChannelMfx(song, c, ChannelMfx[c].load(), MfxSongSet);
        }
    }

    const HSTREAM live = LiveStream.load();
    SendMidiEvent(live, c, MIDI_EVENT_BANK, bank);
    SendMidiEvent(live, c, MIDI_EVENT_PROGRAM, sent);
    ChannelBank[c] = bank;
    ChannelProgram[c] = program;
    if (autoMfx) {
        // As the filter does for live input: the program before the swap.
        ChannelMfx[c] = AutoMfxFor(program, bank);
        SetChannelMfx(live, c, ChannelMfx[c].load(), MfxLiveSet);
    }

    if (LedLock.load() == 0)
        ui_->PanelInstruments->hide();
}
