// The instrument panel, driven through the real widgets: opening it from a channel name or
// the patch lines, the family and kit lists, a voice pick with its preset swaps, absent-kit
// fallback, automatic effect and player-mode lock, the lock light and the exit button.
// Offscreen, on "No sound", with name and presence tables filled by each test.

#include <QMouseEvent>

#include <string>

#include "audiolib.h"
#include "channelstate.h"
#include "enginestate.h"
#include "eventfilter.h"
#include "kreMfx.h"
#include "mainw.h"
#include "midiengine.h"
#include "soundnames.h"
#include "support/windowrig.h"
#include "ui_mainw.h"
#include "utility.h"
#include "windowutility.h"

namespace {

void Press(QWidget* control, QEvent::Type type, Qt::MouseButton button)
{
    const QPointF at(11.5, 5.5);
    QMouseEvent event(type, at, control->mapToGlobal(at), button,
                      type == QEvent::MouseButtonPress ? button : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(control, &event);
}

void Click(QWidget* control, Qt::MouseButton button = Qt::LeftButton)
{
    Press(control, QEvent::MouseButtonPress, button);
    Press(control, QEvent::MouseButtonRelease, button);
}

void ClearSoundTables()
{
    for (int b = 0; b < 128; ++b) {
        for (int p = 0; p < 128; ++p) {
            InstrumentNames[b][p].clear();
            InstrumentPresent[b][p] = 0;
        }
    }
    for (int k = 0; k < 128; ++k) {
        DrumKitNames[k].clear();
        DrumKitPresent[k] = 0;
    }
}

// As the name build leaves absent sounds: named "Unknown ...", not present.
void MarkAllAbsent()
{
    for (int b = 0; b < 128; ++b)
        for (int p = 0; p < 128; ++p)
            InstrumentNames[b][p] = "Unknown Inst " + std::to_string(p);
    for (int k = 0; k < 128; ++k)
        DrumKitNames[k] = "Unknown Drum " + std::to_string(k);
}

void AddInstrument(int bank, int program)
{
    InstrumentNames[bank][program] = "Voice " + std::to_string(bank) + "-" + std::to_string(program);
    InstrumentPresent[bank][program] = 1;
}

void AddKit(int kit, bool present = true)
{
    DrumKitNames[kit] = "Kit " + std::to_string(kit);
    DrumKitPresent[kit] = present ? 1 : 0;
}

DWORD Live(DWORD channel, DWORD type) { return BASS_MIDI_StreamGetEvent(LiveStream, channel, type); }

// Bank 77 and program 99 are sent by nothing here: they show that a channel got no pick.
void MarkLiveChannels()
{
    for (DWORD c = 0; c < 16; ++c) {
        BASS_MIDI_StreamEvent(LiveStream, c, MIDI_EVENT_BANK, 77);
        BASS_MIDI_StreamEvent(LiveStream, c, MIDI_EVENT_PROGRAM, 99);
    }
}

}  // namespace

class InstrumentPanelTest : public WindowRig {
protected:
    InstrumentPanelTest()
    {
        form.FormCreate(&form);
        form.show();
        ClearSoundTables();
        MarkAllAbsent();
        ResetSongOverrides();
        for (int c = 0; c < 16; ++c) {
            ChannelBank[c] = 0;
            ChannelProgram[c] = 0;
            ChannelMfx[c] = 0;
        }
        CurrentChannel = 0;
        SecondDrumChannel = -1;
        PlayerMode = 0;
        AutoMfx = 1;
        LedLock = 0;
        MarkLiveChannels();
    }
    ~InstrumentPanelTest() override
    {
        PlayerMode = 0;
        SongStream = 0;
        LedLock = 0;
        CurrentChannel = 0;
        ResetSongOverrides();
        ClearSoundTables();
    }

    Ui::FormMain& ui() { return form.ui(); }
    bool PanelShown() { return ui().PanelInstruments->isVisible(); }
    QString Voice(int j) { return form.LabelInstrs[j]->text(); }

    TFormMain form;
};

TEST_F(InstrumentPanelTest, OpensFromAChannelNameOnItsProgramsFamilyAndClosesWithExit)
{
    ChannelProgram[3] = 37;  // family 4, "Bass"
    Click(form.LabelInsts[3], Qt::RightButton);
    EXPECT_FALSE(PanelShown());

    form.panelinstrcycles = 50;
    Click(form.LabelInsts[3]);
    ASSERT_TRUE(PanelShown());
    EXPECT_EQ(CurrentChannel, 3);
    EXPECT_EQ(form.panelinstrcycles, 0u);
    EXPECT_EQ(ui().LabelFamilyType->text(), "Instrumental voices");
    for (int f = 0; f < 16; ++f) {
        SCOPED_TRACE(f);
        EXPECT_TRUE(form.LabelFamilys[f]->isVisible());
        EXPECT_EQ(form.LabelFamilys[f]->font().bold(), f == 4);
        EXPECT_EQ(form.LabelFamilys[f]->textColor().rgba(), f == 4 ? DisplayColors.Highlight : DisplayColors.Normal);
    }
    EXPECT_EQ(form.LabelFamilys[4]->text(), "Bass");

    Click(ui().RectExitInst, Qt::RightButton);
    EXPECT_TRUE(PanelShown());
    Click(ui().RectExitInst);
    EXPECT_FALSE(PanelShown());

    // A remap may give a channel bank and program above 127: the panel lists family 0.
    ChannelProgram[5] = 200;
    ChannelBank[5] = 200;
    Click(form.LabelInsts[5]);
    EXPECT_TRUE(PanelShown());
    EXPECT_TRUE(form.LabelFamilys[0]->font().bold());
    EXPECT_EQ(ChannelProgram[5], 200);
}

TEST_F(InstrumentPanelTest, PatchAndEffectLinesOpenOnTheCurrentChannel)
{
    for (VLabel* line : {ui().LabelDispPatchName, ui().LabelMFX}) {
        SCOPED_TRACE(line->objectName().toStdString());
        ui().PanelInstruments->hide();
        CurrentChannel = 6;
        ChannelProgram[6] = 90;       // family 11
        line->setProperty("Tag", 2);  // whatever the line held before
        Click(line);
        EXPECT_TRUE(PanelShown());
        EXPECT_EQ(CurrentChannel, 6);
        EXPECT_TRUE(form.LabelFamilys[11]->font().bold());
    }
}

TEST_F(InstrumentPanelTest, ListsTheFamilyProgramByProgramUpToSixtyVoices)
{
    // Family 1: program 8 in 40 banks, program 9 in 30, program 15 in one: 71 voices.
    for (int b = 0; b < 40; ++b)
        AddInstrument(b, 8);
    for (int b = 0; b < 30; ++b)
        AddInstrument(b + 10, 9);
    AddInstrument(0, 15);  // not reached
    Click(form.LabelInsts[0]);
    Click(form.LabelFamilys[1]);

    EXPECT_TRUE(form.LabelFamilys[1]->font().bold());
    EXPECT_FALSE(form.LabelFamilys[0]->font().bold());
    for (int j = 0; j < 60; ++j) {
        SCOPED_TRACE(j);
        const int program = j < 40 ? 8 : 9;
        const int bank = j < 40 ? j : j - 40 + 10;
        EXPECT_EQ(form.Voicelist[j].PC, program);
        EXPECT_EQ(form.Voicelist[j].MSB, bank);
        EXPECT_EQ(Voice(j).toStdString(), InstrumentNames[bank][program]);
        EXPECT_TRUE(form.LabelInstrs[j]->isEnabled());
    }

    // A short family: the rest read "-" and take no click, though Voicelist still holds
    // the longer list's entries.
    AddInstrument(0, 16);
    AddInstrument(4, 23);
    InstrumentNames[1][16] = "";  // a name never built is no voice
    Click(form.LabelFamilys[2]);
    EXPECT_EQ(Voice(0), "Voice 0-16");
    EXPECT_EQ(Voice(1), "Voice 4-23");
    for (int j = 2; j < 60; ++j) {
        EXPECT_EQ(Voice(j), "-") << j;
        EXPECT_FALSE(form.LabelInstrs[j]->isEnabled()) << j;
    }
    LedLock = 1;
    Click(form.LabelInstrs[5]);
    form.ChangePatchOnClick(form.LabelInstrs[5]);
    EXPECT_EQ(Live(0, MIDI_EVENT_PROGRAM), 99u);
    EXPECT_EQ(ChannelProgram[0], 0);
}

TEST_F(InstrumentPanelTest, PicksSendTheSwappedProgramAndRecordTheListedOne)
{
    AddInstrument(0, 24);
    AddInstrument(0, 26);
    AddInstrument(5, 24);
    LedLock = 1;
    ChannelProgram[4] = 24;
    Click(form.LabelInsts[4]);
    ASSERT_EQ(Voice(0), "Voice 0-24");
    ASSERT_EQ(Voice(1), "Voice 5-24");
    ASSERT_EQ(Voice(2), "Voice 0-26");

    Click(form.LabelInstrs[0], Qt::RightButton);
    EXPECT_EQ(Live(4, MIDI_EVENT_PROGRAM), 99u);

    struct Case {
        int label;
        DWORD bankSent, programSent;
        int program;
        int mfx;  // automatic effect of the listed program and bank
    };
    for (const Case& t : {Case{0, 0, 123, 24, 15}, Case{1, 5, 24, 24, 0}, Case{2, 0, 122, 26, 14}}) {
        SCOPED_TRACE(t.label);
        ChannelMfx[4] = 99;
        form.panelinstrcycles = 70;
        Click(form.LabelInstrs[t.label]);
        EXPECT_EQ(Live(4, MIDI_EVENT_BANK), t.bankSent);
        EXPECT_EQ(Live(4, MIDI_EVENT_PROGRAM), t.programSent);
        EXPECT_EQ(ChannelBank[4], t.bankSent);
        EXPECT_EQ(ChannelProgram[4], t.program);
        EXPECT_EQ(ChannelMfx[4], t.mfx);
        EXPECT_EQ(form.panelinstrcycles, 0u);
        EXPECT_TRUE(PanelShown());  // the lock light is on
    }
    EXPECT_NE(MfxHandles[MfxLiveSet][4], 0u);  // program 26, bank 0: a live effect
    EXPECT_EQ(LockProgram[4], 255);            // live mode locks nothing
    EXPECT_EQ(Live(3, MIDI_EVENT_PROGRAM), 99u);

    // Without the automatic effect the channel keeps its own; with the light off the
    // pick closes the panel.
    AutoMfx = 0;
    LedLock = 0;
    ChannelMfx[4] = 3;
    Click(form.LabelInstrs[0]);
    EXPECT_EQ(ChannelMfx[4], 3);
    EXPECT_FALSE(PanelShown());
}

TEST_F(InstrumentPanelTest, DrumChannelsListTheKitsAndSendTheirSwapsOrTheFallback)
{
    for (int kit : {0, 8, 40, 56})
        AddKit(kit);
    AddKit(25, false);
    AddInstrument(0, 0);
    LedLock = 1;
    ChannelProgram[9] = 37;  // the family does not matter on a drum channel
    ChannelMfx[9] = 6;

    Click(form.LabelInsts[9]);
    EXPECT_EQ(ui().LabelFamilyType->text(), "Drumkits List");
    EXPECT_EQ(form.LabelFamilys[0]->text(), "Drum kit");
    EXPECT_TRUE(form.LabelFamilys[0]->font().bold());
    EXPECT_EQ(form.LabelFamilys[0]->textColor().rgba(), DisplayColors.Highlight);
    for (int f = 1; f < 16; ++f)
        EXPECT_FALSE(form.LabelFamilys[f]->isVisible()) << f;
    Click(form.LabelFamilys[0]);
    const char* kits[] = {"Kit 0", "Kit 8", "Kit 25", "Kit 40", "Kit 56", "-"};
    for (int j = 0; j < 6; ++j)
        EXPECT_EQ(Voice(j), kits[j]) << j;

    struct Case {
        int label;
        DWORD sent;
    };
    for (const Case& t : {Case{0, 40}, Case{1, 56}, Case{2, 40}, Case{3, 0}, Case{4, 8}}) {
        SCOPED_TRACE(t.label);
        BASS_MIDI_StreamEvent(LiveStream, 9, MIDI_EVENT_BANK, 77);
        Click(form.LabelInstrs[t.label]);
        EXPECT_EQ(Live(9, MIDI_EVENT_BANK), 0u);
        EXPECT_EQ(Live(9, MIDI_EVENT_PROGRAM), t.sent);
        EXPECT_EQ(ChannelProgram[9], form.Voicelist[t.label].PC);
        EXPECT_EQ(ChannelMfx[9], 6);  // no automatic effect on a drum channel
    }

    // Channel index 10 lists kits only while it is the second drum channel; going back to
    // a melodic list restores the family labels.
    SecondDrumChannel = 11;
    Click(form.LabelInsts[10]);
    EXPECT_EQ(Voice(0), "Kit 0");
    SecondDrumChannel = -1;
    Click(form.LabelInsts[10]);
    EXPECT_EQ(Voice(0), "Voice 0-0");
    EXPECT_EQ(ui().LabelFamilyType->text(), "Instrumental voices");
    EXPECT_EQ(form.LabelFamilys[0]->text(), "Piano");
    for (int f = 1; f < 16; ++f)
        EXPECT_TRUE(form.LabelFamilys[f]->isVisible()) << f;
}

TEST_F(InstrumentPanelTest, PlayerModePickLocksTheChannelAgainstTheSongsProgramChanges)
{
    const HSTREAM song = BASS_MIDI_StreamCreate(16, BASS_STREAM_DECODE, 44100);
    ASSERT_NE(song, 0u);
    SongStream = song;
    PlayerMode = 1;
    AddInstrument(0, 24);
    ChannelProgram[2] = 24;
    Click(form.LabelInsts[2]);
    Click(form.LabelInstrs[0]);

    EXPECT_EQ(BASS_MIDI_StreamGetEvent(song, 2, MIDI_EVENT_BANK), 0u);
    EXPECT_EQ(BASS_MIDI_StreamGetEvent(song, 2, MIDI_EVENT_PROGRAM), 123u);
    EXPECT_EQ(Live(2, MIDI_EVENT_PROGRAM), 123u);
    EXPECT_EQ(LockBank[2], 0);
    EXPECT_EQ(LockProgram[2], 123);
    EXPECT_EQ(ChannelProgram[2], 24);
    // The song's effect follows the sent program (123: none), the live one the listed.
    EXPECT_EQ(ChannelMfx[2], 15);
    EXPECT_EQ(MfxHandles[MfxSongSet][2], 0u);
    EXPECT_NE(MfxHandles[MfxLiveSet][2], 0u);
    EXPECT_FALSE(PanelShown());

    // The song changes programs on the locked channel and on a free one.
    for (DWORD c : {2u, 3u}) {
        BASS_MIDI_StreamEvent(song, c, MIDI_EVENT_PROGRAM, 5);
        MidiEventSync(0, song, (MIDI_EVENT_PROGRAM << 24) | (c << 16) | 5, nullptr);
    }
    EXPECT_EQ(BASS_MIDI_StreamGetEvent(song, 2, MIDI_EVENT_PROGRAM), 123u);
    EXPECT_EQ(BASS_MIDI_StreamGetEvent(song, 3, MIDI_EVENT_PROGRAM), 5u);
    BASS_StreamFree(song);

    // With no song loaded the sends go nowhere, but the channel is locked all the same.
    SongStream = 0;
    AddInstrument(7, 33);
    ChannelProgram[6] = 33;
    Click(form.LabelInsts[6]);
    Click(form.LabelInstrs[0]);
    EXPECT_EQ(LockBank[6], 7);
    EXPECT_EQ(LockProgram[6], 33);
    EXPECT_EQ(Live(6, MIDI_EVENT_BANK), 7u);
    EXPECT_EQ(Live(6, MIDI_EVENT_PROGRAM), 33u);
}

TEST_F(InstrumentPanelTest, LockLightAndItsCaptionTurnTheOptionOver)
{
    Click(ui().RectLedLook);
    EXPECT_EQ(LedLock, 1);
    Click(ui().LabelLockInst, Qt::RightButton);
    Click(ui().RectLedLook, Qt::RightButton);
    EXPECT_EQ(LedLock, 1);
    Click(ui().LabelLockInst);
    EXPECT_EQ(LedLock, 0);
}
