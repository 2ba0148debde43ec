// The main window's layout (mainw.ui) built through its generated class and compared
// with a table of every control: kind, parent, place, texts, Tag, ranges, start state,
// style, hints, fonts, colours, pictures and the handlers each binds.

#include "ui_mainw.h"
#include "widgets.h"

#include <gtest/gtest.h>

#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>

#include <utility>

#include "support/layouttable.h"

namespace {

using namespace layouttable;

// Registered at namespace scope, so the environment is added during static initialisation, before
// any test in this file runs; gtest owns the object, and the returned pointer is kept only so that
// the call happens.
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Builds numbered object names with no padding: N("LabelInstr", 59) gives "LabelInstr59", and
// N("RectLed", 5) gives "RectLed5" rather than "RectLed05". The prefix is read as Latin-1, so only
// plain ASCII prefixes are passed.
QString N(const char* prefix, int i) { return QString::fromLatin1(prefix) + QString::number(i); }

// Builds the expected table afresh on every call, so no test shares or changes another's copy.
// Entries name their parent by object name, so a child's x and y are relative to that parent
// rather than to the window, as with the track numbers placed inside "RectLed<i>".
Table MainWindowTable()
{
    Table t;
    // Object name of the top-level widget, used as the parent of every direct child of the window.
    const QString form = "FormMain";

    // Title strip.
    t.Label("LabelAppMode", form, 6, -1, 339, 25, kGold).Hand().Hit(true).On("Click", "LabelAppModeClick");
    // Unlike its three neighbours, this button binds MouseDown to SwitchSoloTrack, the handler the
    // channel LEDs use, and carries Tag 3, the same Tag as RectLed3, whose caption reads 4. The
    // four buttons sit 24 px apart, at x 344, 368, 392 and 416.
    t.Button("ButtonMelody", form, 344, 4, 22, 16)
        .Text("M")
        .Tag(3)
        .Tip("Melody (tr.4) ON/Off")
        .On("MouseDown", "SwitchSoloTrack");
    t.Button("ButtonBassAndDrum", form, 368, 4, 22, 16)
        .Text("B")
        .Tip("Bass and Drum")
        .On("Click", "ButtonBassAndDrumClick");
    t.Button("ButtonDrums", form, 392, 4, 22, 16).Text("D").Tip("Drum Only").On("Click", "ButtonDrumsClick");
    t.Button("ButtonAll", form, 416, 4, 22, 16).Text("A").Tip("All channels active").On("Click", "ButtonAllClick");

    // Display panel.
    t.Add("VPanel", "Panel1", form, 5, 25, 452, 358).Style("panelstyledisplayDimOff");
    // Children of Panel1 are placed relative to the panel, so x 0 here is window x 5.
    const QString p1 = "Panel1";
    t.Image("Image1", p1, 13, 3, 15, 10).Picture("keyboard_icon", 18, 13).Hint("Instruments to visual piano");
    // A negative y puts this caption partly above Panel1's top edge; LabelTopRight and the
    // instrument panel's captions do the same.
    t.Label("Label2", p1, 30, -4, 105, 23, kBlack)
        .Text("ON  VoiceName")
        .Font("Roboto", 9)
        .Weight(kMedium)
        .Style("buttonstylelabel");
    t.Label("Label4", p1, 229, 1, 105, 15, kBlack)
        .Text("GAIN")
        .Font("Roboto", 9)
        .Weight(kMedium)
        .Align(kCentred)
        .Style("buttonstylelabel");
    t.Label("LabelTopRight", p1, 344, -2, 81, 25, kBlack).Font("", 13).Bold().Style("buttonstylelabel");
    t.Image("ImageChangeDim", p1, 425, 2, 25, 25)
        .Picture("change_size", 20, 20)
        .Hand()
        .Tip("Change dimensions")
        .On("Click", "ImageChangeDimClick");
    // Like every label in this table that binds a Click, it is marked Hit(true).
    t.Label("LabelDmReset", p1, 336, 35, 102, 15, kBlack)
        .Text("DRUMEDIT RESET")
        .Font("Roboto", 9)
        .Bold()
        .Underline()
        .Align(kCentred)
        .Style("buttonstylelabel")
        .Hand()
        .Hit(true)
        .Tip("Reset all drum edit values to default values")
        .On("Click", "LabelDmResetClick");
    t.Label("LabelStatus", p1, 8, 277, 433, 35, kBlack).Bold();
    t.Label("LabelDispPatchName", p1, 11, 309, 217, 25, kBlack)
        .Text("001-1 Vorlane Piano")
        .Font("", 14)
        .Bold()
        .Style("labelstyleBlack")
        .Hit(true)
        .On("Click", "LabelDispPatchNameClick");
    // Shares LabelDispPatchNameClick with the patch-name line above, so a click on either line
    // runs the same handler.
    t.Label("LabelMFX", p1, 11, 328, 214, 20, kBlack)
        .Text("Mfx")
        .Bold()
        .Hit(true)
        .On("Click", "LabelDispPatchNameClick");
    // Pairs a caption label with its value label; the six pairs form two rows of three, at y 309
    // and y 325.
    struct Info {
        const char* caption;
        QRect captionAt;
        const char* captionText;
        const char* value;
        QRect valueAt;
        const char* valueText;
    };
    // Each caption ends just left of its value, e.g. "Track:" spans x 228 to 268 and its value
    // starts at 271, which is why captions are right-aligned.
    const Info info[] = {
        {"Label5", {228, 309, 40, 20}, "Track:", "labelTrack", {271, 309, 33, 20}, "0"},
        {"Label7", {296, 309, 32, 20}, "Vol:", "LabelVol", {335, 309, 37, 20}, "127"},
        {"Label9", {367, 309, 38, 20}, "Pan:", "LabelPan", {406, 309, 38, 20}, "127"},
        {"Label8", {226, 325, 31, 20}, "Rev:", "LabelRev", {263, 325, 40, 20}, "64"},
        {"Label10", {300, 325, 32, 20}, "Cho:", "LabelCho", {337, 325, 42, 20}, "16"},
        {"Label12", {367, 325, 38, 20}, "Exp:", "LabelExp", {406, 325, 38, 20}, "127"},
    };
    // Adds two entries per pair: the caption right-aligned and the value with default alignment,
    // both bold and kept on one line.
    for (const Info& i : info) {
        const QRect& c = i.captionAt;
        const QRect& v = i.valueAt;
        t.Label(i.caption, p1, c.x(), c.y(), c.width(), c.height(), kBlack)
            .Text(i.captionText)
            .Bold()
            .NoWrap()
            .Align(kRight);
        t.Label(i.value, p1, v.x(), v.y(), v.width(), v.height(), kBlack).Text(i.valueText).Bold().NoWrap();
    }
    // Four 2 px strips line Panel1's edges. The top and bottom strips are 452 wide at y 0 and y
    // 356 (356 + 2 = 358, the panel height); the left and right strips are 358 tall at x 0 and x
    // 450.
    t.Rect("Line1", p1, 0, 0, 452, 2).Fill(kBlack, 0);
    t.Rect("Line2", p1, 450, 0, 2, 358).Fill(kBlack, 0);
    t.Rect("Line3", p1, 0, 356, 452, 2).Fill(kBlack, 0);
    t.Rect("Line4", p1, 0, 0, 2, 358).Fill(kBlack, 0);

    // Channel rows, 16 px apart.
    for (int i = 0; i < 16; ++i) {
        // Row i sits 16·i px below row 0. For row 15, LabelInst starts at y 21 + 240 = 261 and
        // RectPiano ends at 266 + 10 = 276, just above LabelStatus at 277.
        const int dy = 16 * i;
        // Binds two handlers, SwitchOnPiano on Click and SwitchSoloPiano on MouseDown; Tag i is
        // the zero-based channel index the row belongs to.
        t.Rect(N("RectPiano", i), p1, 14, 26 + dy, 11, 10)
            .Fill(kSlateGray, 0)
            .Tag(i)
            .On("Click", "SwitchOnPiano")
            .On("MouseDown", "SwitchSoloPiano");
        t.Rect(N("RectLed", i), p1, 30, 26 + dy, 11, 10).Fill(kSlateGray, 0).Tag(i).On("MouseDown", "SwitchSoloTrack");
        // Parented to its own LED at (0, 0) with the LED's 11×10 size, so the number covers the
        // rectangle exactly. The text is i + 1 while Tag stays i, e.g. row 0 reads "1" with Tag 0.
        t.Label(N("LabelTr", i), N("RectLed", i), 0, 0, 11, 10, kDimGray)
            .Text(QString::number(i + 1))
            .Tag(i)
            .Font("", 8)
            .Weight(kMedium)
            .Align(kCentred)
            .NoWrap();
        // All sixteen rows share the handlers LabelInst0Click and Click_onDisplay; only Tag i
        // tells them apart.
        t.Label(N("LabelInst", i), p1, 45, 21 + dy, 117, 20, kDimGray)
            .Tag(i)
            .NoWrap()
            .Hit(true)
            .On("Click", "LabelInst0Click")
            .On("MouseDown", "Click_onDisplay");
        t.Rect(N("RectMeter", i), p1, 162, 25 + dy, 64, 9).Fill(kBlack).Tag(i);
        // The volume sliders share TrackAutoDblClick with the drum-group sliders below; Tag i ties
        // each slider to its row.
        t.Slider(N("TrackVol", i), p1, 232, 24 + dy, 97, 11)
            .Range(0, 200, 100)
            .Tag(i)
            .Style("trackbarstyle2")
            .On("Change", "TrackVolChange")
            .On("DblClick", "TrackAutoDblClick");
    }

    // Drum groups.
    const std::pair<const char*, int> drums[] = {{"BD", 49},    {"SN", 78},     {"TOM", 107},   {"HHAT", 135},
                                                 {"SHCY", 161}, {"PERC1", 188}, {"PERC2", 214}, {"OTHER", 242}};
    // Each slider sits 13 px below its caption, e.g. BD at y 49 with its slider at 62, and OTHER
    // at y 242 with its slider at 255.
    for (int g = 0; g < 8; ++g) {
        const int y = drums[g].second;
        t.Label(N("LabelDM", g), p1, 343, y, 33, 15, kDimGray)
            .Text(drums[g].first)
            .Tag(g)
            .Font("Roboto", 9)
            .Weight(kMedium)
            .Style("buttonstylelabel");
        // The object name uses a lower-case "m"; NumberedFamiliesAreComplete checks that the other
        // spelling still resolves to it.
        t.Slider(N("TrackDm", g), p1, 344, y + 13, 89, 11)
            .Range(0, 200, 100)
            .Tag(g)
            .Style("trackbarstyle2")
            .On("Change", "TrackDmChange")
            .On("DblClick", "TrackAutoDblClick");
    }

    // Instrument panel.
    t.Add("VPanel", "PanelInstruments", form, 8, 26, 446, 354).Hidden().Style("panelstyledisplay1");
    // Its window rectangle, x 8 to 454 and y 26 to 380, lies inside Panel1's rectangle, x 5 to 457
    // and y 25 to 383. Hidden at start; when shown it covers the display, as OverlapOrder checks
    // through sibling order.
    const QString pi = "PanelInstruments";
    // The light and the caption below both bind RectLedLockClick, so a click on either one runs
    // the same handler.
    t.Rect("RectLedLook", pi, 5, 2, 14, 10).Fill(QColor(0x83, 0x53, 0x00), 0).On("Click", "RectLedLockClick");
    t.Label("LabelLockInst", pi, 28, -6, 114, 25, kBlack)
        .Text("Lock when change")
        .Font("Roboto", 9)
        .Weight(kMedium)
        .Style("buttonstylelabel")
        .Hit(true)
        .On("Click", "RectLedLockClick");
    t.Label("LabelFamilyType", pi, 131, -6, 120, 25, kBlack)
        .Text("Instrumental Voices :")
        .Font("Roboto", 9)
        .Weight(kMedium)
        .Align(kRight)
        .Style("buttonstylelabel");
    t.Label("LabelInstrCurrVoice", pi, 258, -3, 194, 20, kBlack).Text("Piano").Bold().NoWrap();
    // The sixteen names follow the General MIDI family order, and the loop gives label i Tag i, so
    // the Tag is the family index.
    const char* const families[] = {"Piano", "Chrom.", "Organ",  "Guitar", "Bass",  "Strings", "Ensemble", "Brass",
                                    "Reed",  "Pipe",   "S.Lead", "S.Pad",  "S.Efx", "Ethnic",  "Perc.",    "Efx"};
    // Family rows run 16 px apart from y 13, so the last, "Efx", sits at y 253. All of them share
    // LabelFamilyClick.
    for (int i = 0; i < 16; ++i)
        t.Label(N("LabelFamily", i), pi, 5, 13 + 16 * i, 69, 21, kBlack)
            .Text(families[i])
            .Tag(i)
            .Hit(true)
            .NoWrap()
            .On("Click", "LabelFamilyClick");
    // Label j goes in column j / 20 and row j % 20, e.g. j = 45 lands in column 2 (x 325), row 5
    // (y 15 + 80 = 95).
    const int columnX[] = {76, 199, 325};
    for (int j = 0; j < 60; ++j)
        t.Label(N("LabelInstr", j), pi, columnX[j / 20], 15 + 16 * (j % 20), 116, 20, kBlack)
            .Text("Piano")
            .Hit(true)
            .NoWrap();
    t.Rect("RectExitInst", pi, 0, 324, 55, 27).Transparent().On("Click", "RectExitInstClick");
    // The caption lets clicks through to the rectangle around it, so "EXIT" closes the panel.
    t.Label("LabelInstExit", pi, 2, 325, 47, 23, kBlack).Text("EXIT").Bold().Underline().Align(kCentred).Tag(15);

    // Right column.
    t.Button("ButtonTools", form, 746, 7, 47, 23)
        .Text("Refresh")
        .Style("buttonstyleMenu")
        .Tip("Tools menu")
        .On("Click", "ButtonToolsClick");
    t.Label("Label1", form, 470, 23, 81, 25, kWhiteSmoke).Text("Volume");
    t.Slider("TrackBarMainVolume", form, 560, 23, 167, 22).Range(0, 100, 0).On("Change", "TrackBarMainVolumeChange");
    // The list starts with no items in the layout.
    t.Add("VComboBox", "ComboAudio", form, 471, 48, 255, 26).Items({}).On("Change", "ComboAudioChange");
    t.Button("ButtonRefreshAudio", form, 733, 49, 61, 24)
        .Text("Refresh")
        .Tip("Refresh Audio Devices")
        .On("Click", "ButtonRefreshAudioClick");
    t.Label("LabelMidiIn", form, 471, 77, 65, 25, kWhiteSmoke).Text("Midi IN");
    t.Rect("RectangleMidiIn", form, 535, 82, 21, 11).Fill(QColor(0xF1, 0x83, 0x00), 1, 3);
    t.Add("VComboBox", "ComboMidiIn", form, 472, 100, 254, 26).Items({}).On("Change", "ComboMidiInChange");
    t.Button("ButtonRefreshMidiIn", form, 733, 100, 62, 26)
        .Text("Refresh")
        .Tip("Refresh Midi Devices")
        .On("Click", "ButtonRefreshMidiInClick");
    // Sits over the lower part of ComboMidiIn (y 100 to 126) and starts hidden;
    // HiddenPanelsStayHiddenWhenTheWindowShows checks it stays hidden when the window is shown.
    t.Label("LabelMidiInDisabled", form, 470, 119, 217, 26, kGold).Text("!Midi IN Disabled in Player mode").Hidden();
    t.Button("ButtonMidiPanel", form, 467, 143, 155, 27)
        .Text("Open Audio/Midi Setup")
        .On("Click", "ButtonMidiPanelClick");
    t.Label("Label22", form, 468, 172, 89, 25, kWhiteSmoke).Text("Equalizer");
    t.Add("VSwitch", "SwitchEqualizer", form, 559, 175, 65, 17).On("Switch", "SwitchEqualizerSwitch");
    // Six sliders 24 px apart, from x 643 to 763. Vertical and Inverted together are what
    // EqualizerSlidersHaveTheirMinimumAtTheTop relies on: a value of -15 draws its handle above
    // the middle.
    for (int b = 0; b < 6; ++b)
        t.Slider(N("TrackEqu", b), form, 643 + 24 * b, 136, 19, 97)
            .Vertical()
            .Inverted()
            .Range(-15, 15, 0)
            .Tag(b)
            .On("Change", "TrackEqChange")
            .On("DblClick", "TrackEqDblClick");
    t.Label("Label23", form, 645, 231, 89, 25, kWhiteSmoke).Text("80    200    500").Font("", 10);
    t.Label("Label25", form, 719, 231, 72, 25, kWhiteSmoke).Text("1K    4K    12K").Font("", 10);
    struct Preset {
        int x, y;
        const char* text;
        const char* hint;
    };
    // A grid of two rows (y 197 and 215) by three columns (x 557, 581 and 605).
    const Preset presets[] = {{557, 197, "F", "Preset Flat"},      {581, 197, "L", "Preset Loudness"},
                              {605, 197, "B", "Preset More Bass"}, {557, 215, "H", "Preset More High"},
                              {581, 215, "P", "Preset Pop Music"}, {605, 215, "D", "Preset Dance"}};
    // Counting from 1 makes both the names (ButtonEqP1 to ButtonEqP6) and the Tags one-based,
    // unlike TrackEqu0 to TrackEqu5.
    for (int n = 1; n <= 6; ++n) {
        const Preset& p = presets[n - 1];
        t.Button(N("ButtonEqP", n), form, p.x, p.y, 22, 16)
            .Text(p.text)
            .Tip(p.hint)
            .Tag(n)
            .On("Click", "ButtonEqPClick");
    }
    t.Image("ImageLOgo", form, 468, 198, 47, 30)
        .Picture("logo_small", 46, 24)
        .Hand()
        .Tip("visit www.vorlane.example")
        .On("Click", "ImageLOgoClick");
    t.Label("Label21", form, 468, 237, 89, 25, kWhiteSmoke).Text("Ice Remap ");
    t.Add("VSwitch", "SwitchRemap", form, 559, 241, 65, 17).On("Switch", "SwitchRemapSwitch");
    // Uses the same CtrlButtons handler as the transport row, whose Tags run 0 to 9, so Tag 10
    // continues that numbering. Disabled at start.
    t.Button("ButtonExport", form, 656, 261, 134, 25)
        .Text("Export >> Audio")
        .Tag(10)
        .Disabled()
        .On("Click", "CtrlButtons");
    t.Label("Label16", form, 468, 262, 89, 25, kWhiteSmoke).Text("Midi / Player");
    t.Add("VSwitch", "SwitchMidiPlayer", form, 559, 266, 65, 17).On("Switch", "SwitchMidiPlayerSwitch");
    // PanelPlayer sits inside it at (2, 2) with size 325×64, leaving a 2 px margin on every side:
    // 2 + 325 + 2 = 329 and 2 + 64 + 2 = 68.
    t.Rect("RectPlayer", form, 464, 286, 329, 68).Fill(kBlack, 2, 3);

    // Song box.
    t.Add("VPanel", "PanelPlayer", "RectPlayer", 2, 2, 325, 64).Opacity(0.5).Style("panelstyledisplay1");
    const QString pp = "PanelPlayer";
    // Returns the entry by reference so a caller can chain further setters after the shared ones,
    // as LabelTitle does with its own Font call.
    auto song = [&](const QString& name, int x, int y, int w, int h, const QString& text) -> Control& {
        return t.Label(name, pp, x, y, w, h, kBlack).Text(text).Font("", 10).Bold().Style("buttonstylelabel");
    };
    song("LabelTitle", 4, -2, 317, 22, "No Song Loaded").Font("", 13);
    song("Label11", 4, 16, 53, 19, "Current:");
    song("LabelCurrent", 60, 16, 37, 19, "00:00");
    song("Label14", 108, 16, 53, 19, "Duration");
    song("LabelTotal", 156, 16, 37, 19, "00:00");
    t.Image("Image9", pp, 207, 16, 25, 17).Picture("tempo", 16, 22);
    song("Ltempo", 231, 16, 37, 19, "120");
    t.Image("Image10", pp, 270, 17, 24, 17).Picture("transpose", 16, 22);
    song("Ltone", 292, 16, 26, 19, "0");
    song("Label15", 4, 30, 53, 19, "Time Sig:");
    song("LTsig", 60, 29, 37, 19, "-");
    song("Label17", 108, 30, 53, 19, "Percent:");
    song("Lpos", 156, 30, 37, 19, "0 %");
    t.Add("VProgressBar", "ProgressBarPlayer", pp, 4, 48, 316, 13)
        .Range(0, 100, 0)
        .Style("progressbarstyle2hor")
        .On("MouseDown", "ProgressBarPlayerMouseDown");

    // Transport row: the first six show a glyph image centred in the button.
    struct Transport {
        const char* name;
        int x, width, tag;
        const char* face;   // the caption, or the name of the glyph image
        const char* glyph;  // the glyph's picture; nullptr for a caption
        // Entries that omit the weight take Normal; only ButtonToneM gives one, kSemiLight.
        int weight = QFont::Normal;
    };
    // The glyph buttons are 33 wide and step 34 px, up to x 634; the caption buttons are 30 wide
    // and step 31 px, e.g. 668 then 699. Tags do not follow position: stop is 0, play is 1.
    const Transport transport[] = {
        {"ButtonPlay", 464, 33, 1, "Image3", "play"},
        {"ButtonPause", 498, 33, 2, "Image4", "pause"},
        {"ButtonStop", 532, 33, 0, "Image5", "stop"},
        {"ButtonRR", 566, 33, 3, "Image6", "rewind"},
        {"ButtonFF", 600, 33, 4, "Image7", "forward"},
        {"ButtonEjt", 634, 33, 5, "Image8", "open"},
        {"ButtonTempoM", 668, 30, 6, "-", nullptr},
        {"ButtonTempoP", 699, 30, 7, "+", nullptr},
        {"ButtonToneM", 730, 30, 8, "b", nullptr, kSemiLight},
        {"ButtonToneP", 761, 30, 9, "#", nullptr},
    };
    for (const Transport& b : transport) {
        // Every transport button starts disabled and shares CtrlButtons, so its Tag is the only
        // thing that tells them apart.
        Control& button = t.Button(b.name, form, b.x, 356, b.width, 25)
                              .Tag(b.tag)
                              .Disabled()
                              .Style("buttonstylePlay")
                              .Weight(b.weight)
                              .On("Click", "CtrlButtons");
        // Caption buttons show their face text directly and get no image child.
        if (!b.glyph) {
            button.Text(b.face);
            continue;
        }
        // Glyph buttons get an empty caption; their face field names the image child added next,
        // parented to the button by name.
        button.Text("");
        // The image spans the button's full 33 px width from y 3, and Hit(false) is recorded so
        // the click is expected to reach the button beneath rather than the image.
        t.Image(b.face, b.name, 0, 3, 33, 19).Picture(b.glyph, 27, 28).Hit(false);
    }

    // Piano strip.
    t.Image("PicturePiano", form, -2, 391, 802, 77).Picture("piano", 802, 78).Stretch();
    // Starts 1 px left of and above PicturePiano and is 2 px wider, so it covers the picture.
    // OverlapOrder checks that it is the later sibling, which puts it on top.
    t.Add("VPaintBox", "PaintPiano", form, -3, 390, 804, 75)
        .On("Paint", "PaintPianoPaint")
        .On("MouseDown", "PaintPianoMouseDown")
        .On("MouseUp", "PaintPianoMouseUp");

    // Options panel.
    t.Add("VPanel", "PanelOptions", form, 463, 76, 332, 305).Hidden();
    // The panel's rectangle, x 463 to 795 and y 76 to 381, covers most of the right column;
    // OverlapOrder requires it to lie above more than 20 of those controls.
    const QString po = "PanelOptions";
    t.Label("Label3", po, 3, 3, 94, 25, kWhiteSmoke).Text("AudioBuffer(ms)");
    t.Slider("TrackBuffer", po, 96, 4, 167, 22)
        .Range(20, 500, 500)
        .On("Change", "TrackBufferChange")
        .On("DblClick", "TrackBufferDblClick");
    t.Label("LabelBuffer", po, 268, 2, 58, 25, kWhiteSmoke).Text("100");
    t.Label("Label6", po, 3, 27, 94, 25, kWhiteSmoke).Text("Auto set latency");
    struct Latency {
        QRect at;
        const char* text;
        QColor color;
    };
    const Latency latency[] = {{{100, 24, 54, 32}, "Very Low", QColor(0xFF, 0xA0, 0x7A)},
                               {{154, 24, 44, 31}, "Low", QColor(0xFF, 0xA5, 0x00)},
                               {{194, 24, 54, 31}, "Medium", QColor(0xFF, 0xFF, 0x00)},
                               {{246, 23, 77, 38}, "Default Midiplayer", QColor(0x90, 0xEE, 0x90)}};
    for (int k = 0; k < 4; ++k) {
        const Latency& l = latency[k];
        // The name counts from 1 while Tag k counts from 0, so LabelLatency1 carries Tag 0;
        // ThemeButtonsAndLatencyLabels checks this pairing.
        t.Label(N("LabelLatency", k + 1), po, l.at.x(), l.at.y(), l.at.width(), l.at.height(), l.color)
            .Text(l.text)
            .Tag(k)
            .Underline()
            .Align(kCentred)
            .Hand()
            .Hit(true)
            .On("Click", "ButtonLatencyClick");
    }
    t.Add("QCheckBox", "CheckBoxEFX", po, 2, 52, 295, 25).Text("Add master effects to Drumkit");
    t.Add("QCheckBox", "CheckBoxMfx", po, 2, 75, 295, 25).Text("Add MFX to enhance sounds");
    t.Label("Label18", po, 4, 105, 142, 25, kWhiteSmoke).Text("Polyphony notes");
    t.Add("VComboBox", "ComboPoly", po, 184, 105, 137, 25)
        .Items({"8", "16", "24", "32", "40", "48", "56", "64", "72", "80", "88", "96", "104", "112", "120", "128"});
    t.Label("Label19", po, 4, 134, 152, 25, kWhiteSmoke).Text("Start with muted track");
    // Index 0 is "-off-", so item n reads n for tracks 1 to 16, making 17 items in all.
    t.Add("VComboBox", "ComboMuteTr", po, 184, 134, 137, 25)
        .Items({"-off-", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15", "16"});
    t.Add("QCheckBox", "CheckBoxAutoPlay", po, 2, 159, 183, 25).Text("Autoplay loaded songs");
    t.Label("Label20", po, 186, 169, 145, 25, kWhiteSmoke).Text("Export Quality");
    t.Add("QCheckBox", "CheckBoxUpgrades", po, 2, 183, 183, 25).Text("Autocheck Upgrades");
    t.Add("VComboBox", "ComboExportQuality", po, 185, 193, 137, 25)
        .Items({"Wave", "MP3 128 kbps", "MP3 192 kbps", "MP3 320 kbps"});
    t.Add("QCheckBox", "CheckBoxPreload", po, 2, 207, 199, 25).Text("Preload samples when start");
    t.Label("Label13", po, 5, 233, 89, 25, kWhiteSmoke).Text("Display colors");
    struct Theme {
        int tag, x;
        const char* caption;
        const char* hint;
        QColor color;
    };
    // Listed in x order, but "R" carries Tag 4 and sits at x 160, left of "I" with Tag 3 at x 183.
    // Names come from the Tag, so ButtonSty4 is the one further left.
    const Theme themes[] = {{0, 91, "B", "Light Blue", QColor(0x01, 0x86, 0xA0)},
                            {1, 114, "Y", "Yellow", QColor(0xE9, 0xFB, 0xA5)},
                            {2, 137, "G", "Green", QColor(0x46, 0xA6, 0x27)},
                            {4, 160, "R", "Red / Orange", QColor(0x83, 0x53, 0x00)},
                            {3, 183, "I", "Ice / White", QColor(0xBF, 0xD8, 0xED)}};
    for (const Theme& th : themes)
        t.Button(N("ButtonSty", th.tag), po, th.x, 235, 22, 20)
            .Text(th.caption)
            .Tip(th.hint)
            .Tag(th.tag)
            .Caption(th.color)
            .Weight(QFont::Bold)
            .On("Click", "ButtonStyClick");
    t.Button("ButtonCancel", po, 7, 275, 61, 24)
        .Text("Cancel")
        .Tip("Refresh Audio Devices")
        .On("Click", "ButtonCancelClick");
    t.Button("ButtonApply", po, 265, 274, 61, 24)
        .Text("Apply")
        .Tip("Refresh Audio Devices")
        .On("Click", "ButtonApplyClick");
    return t;
}

// Position of w among its parent's children. Qt paints later siblings over earlier ones, so a
// higher index means drawn on top. Only valid for widgets that have a parent.
int SiblingIndex(QWidget* w) { return w->parentWidget()->children().indexOf(w); }

// setupUi creates every control as a child of window, so the widgets are destroyed with it. The
// generated Ui members only point at them.
struct MainForm {
    Ui::FormMain ui;
    QWidget window;
    MainForm() { ui.setupUi(&window); }
    // Searches all descendants by object name and returns nullptr when none matches; callers here
    // dereference the result unchecked.
    QWidget* Find(const QString& name) { return window.findChild<QWidget*>(name); }
};

// ---- Main window ----

TEST(MainWindowLayout, WindowSizeTitleAndBackground)
{
    MainForm f;
    EXPECT_EQ(f.window.objectName(), "FormMain");
    // 800 matches the piano picture's span from x -2 to x 800, and 468 is its bottom edge, 391 +
    // 77.
    EXPECT_EQ(f.window.size(), QSize(800, 468));
    EXPECT_EQ(f.window.windowTitle(), "Vorlane Synth Driver");
    EXPECT_EQ(f.window.property("styleLookup").toString(), "panelstylesteel");
}

TEST(MainWindowLayout, EveryControlAsTheLayoutSays)
{
    MainForm f;
    // Built once and used for both checks, so both compare against the same entries.
    const Table table = MainWindowTable();
    ExpectLayout(f.window, table);
    ExpectPolishedLook(f.window, table);
}

TEST(MainWindowLayout, NoControlBeyondTheLayout)
{
    MainForm f;
    ExpectNothingElse(f.window, MainWindowTable());
}

TEST(MainWindowLayout, NumberedFamiliesAreComplete)
{
    MainForm f;
    const std::pair<const char*, int> families[] = {{"RectMeter", 16}, {"RectPiano", 16},  {"LabelInst", 16},
                                                    {"RectLed", 16},   {"TrackVol", 16},   {"LabelFamily", 16},
                                                    {"LabelTr", 16},   {"LabelInstr", 60}, {"LabelDM", 8},
                                                    {"TrackDm", 8},    {"TrackEqu", 6}};
    for (const auto& [prefix, count] : families)
        for (int i = 0; i < count; ++i) {
            SCOPED_TRACE(N(prefix, i).toStdString());
            // Requiring exactly one match catches a duplicated name as well as a missing one.
            EXPECT_EQ(f.window.findChildren<QWidget*>(N(prefix, i)).size(), 1);
        }
    // Checks that the instrument list stops at index 59, its 60th label.
    EXPECT_EQ(f.window.findChild<QWidget*>(N("LabelInstr", 60)), nullptr);
    // The window looks the drum-group sliders up as "TrackDM<g>".
    for (int g = 0; g < 8; ++g)
        EXPECT_EQ(FindControl(&f.window, N("TrackDM", g)), f.Find(N("TrackDm", g)));
    // Instrument names run down each column of 20, then on to the next column.
    EXPECT_EQ(f.Find("LabelInstr19")->geometry().topLeft(), QPoint(76, 15 + 16 * 19));
    // Index 20, the 21st label, starts the second column back at the top row.
    EXPECT_EQ(f.Find("LabelInstr20")->geometry().topLeft(), QPoint(199, 15));
    EXPECT_EQ(f.Find("LabelInstr59")->geometry().topLeft(), QPoint(325, 15 + 16 * 19));
}

TEST(MainWindowLayout, ThemeButtonsAndLatencyLabels)
{
    MainForm f;
    // ButtonSty4 lies further left than ButtonSty3 although its Tag is higher.
    EXPECT_LT(f.Find("ButtonSty4")->x(), f.Find("ButtonSty3")->x());
    for (int n = 1; n <= 4; ++n)
        EXPECT_EQ(TagOf(f.Find(N("LabelLatency", n))), n - 1);
}

// A vertical slider whose minimum sits at the top: the handle of -15 is above the middle.
TEST(MainWindowLayout, EqualizerSlidersHaveTheirMinimumAtTheTop)
{
    // initStyleOption is protected; a using-declaration in a derived class names it.
    struct Probe : QSlider {
        using QSlider::initStyleOption;
    };
    MainForm f;
    for (int b = 0; b < 6; ++b) {
        SCOPED_TRACE(b);
        // ASSERT stops this pass before the member-pointer call if the control is missing or is
        // not a VTrackBar.
        auto* eq = qobject_cast<VTrackBar*>(f.Find(N("TrackEqu", b)));
        ASSERT_NE(eq, nullptr);
        QStyleOptionSlider option;
        (eq->*(&Probe::initStyleOption))(&option);
        // Moves both the position and the value to the probe point, then asks the style where it
        // would draw the handle, using the slider's own orientation and appearance from the filled
        // option.
        auto handleCentreY = [&](int position) {
            option.sliderPosition = position;
            option.sliderValue = position;
            return eq->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, eq).center().y();
        };
        // With a height of 97, the middle is 48 (integer division), so the minimum's handle centre
        // must lie above y 48 and the maximum's below it.
        EXPECT_LT(handleCentreY(eq->minimum()), eq->height() / 2);
        EXPECT_GT(handleCentreY(eq->maximum()), eq->height() / 2);
    }
}

TEST(MainWindowLayout, HiddenPanelsStayHiddenWhenTheWindowShows)
{
    MainForm f;
    // Showing the window shows only its children that were not explicitly hidden, so controls
    // marked Hidden in the layout keep isVisible() false.
    f.window.show();
    for (const char* name : {"PanelInstruments", "PanelOptions", "LabelMidiInDisabled"})
        EXPECT_FALSE(f.Find(name)->isVisible()) << name;
    for (const char* name : {"Panel1", "LabelAppMode", "RectPlayer", "LabelTitle", "PaintPiano"})
        EXPECT_TRUE(f.Find(name)->isVisible()) << name;
}

TEST(MainWindowLayout, OverlapOrder)
{
    MainForm f;
    // Both panels are direct children of the window, so their sibling indices are comparable.
    EXPECT_GT(SiblingIndex(f.Find("PanelInstruments")), SiblingIndex(f.Find("Panel1")));
    EXPECT_GT(SiblingIndex(f.Find("PaintPiano")), SiblingIndex(f.Find("PicturePiano")));
    // The options panel lies above every control of the window it overlaps.
    QWidget* options = f.Find("PanelOptions");
    // Counts the controls actually compared, so the loop cannot pass without checking anything.
    int overlapped = 0;
    for (QObject* o : f.window.children()) {
        auto* w = qobject_cast<QWidget*>(o);
        // Only direct child widgets are considered, so every geometry is in the window's
        // coordinates. Non-widget children, the panel itself and controls that do not touch it are
        // skipped.
        if (!w || w == options || !w->geometry().intersects(options->geometry()))
            continue;
        ++overlapped;
        EXPECT_LT(SiblingIndex(w), SiblingIndex(options)) << w->objectName().toStdString();
    }
    // More than 20 overlapped controls shows the right column really was compared against the
    // panel.
    EXPECT_GT(overlapped, 20);
}

}  // namespace
