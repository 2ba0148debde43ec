// The main window's colour themes and its two sizes.

#include "enginestate.h"
#include "mainw.h"

#include "ui_mainw.h"
#include "utility.h"
#include "windowutility.h"

namespace {

QColor ToColor(TAlphaColor argb) { return QColor::fromRgba(argb); }

}  // namespace

void TFormMain::ButtonStyClick(QObject* Sender) { ApplyTheme(TagOf(Sender)); }

void TFormMain::ApplyTheme(int theme)
{
    // Theme numbers count from 0 and the style names from 1: theme 2 gives "panelstyledisplay3",
    // set on all three panels alike.
    const QString style = QStringLiteral("panelstyledisplay") + QString::number(theme + 1);
    SetStyleLookup(ui_->Panel1, style);
    SetStyleLookup(ui_->PanelInstruments, style);
    SetStyleLookup(ui_->PanelPlayer, style);
    SetDisplayStyle(static_cast<std::int16_t>(theme));
    // Recolouring runs after SetDisplayStyle, so the labels and LEDs read DisplayColors as they
    // stand once the new display style is set.
    HighlightChannel();
    ApplyDisplayColors();
}

void TFormMain::HighlightChannel()
{
    // Read once, so all sixteen labels agree on one channel even if it changes during the loop.
    const int current = CurrentChannel.load();
    for (int i = 0; i < 16; ++i) {
        VLabel* label = LabelInsts[i];
        if (!label)
            continue;
        const bool chosen = i == current;
        // Every label is rewritten, not only the chosen one, so the previous channel loses both
        // its highlight and its bold.
        label->setTextColor(ToColor(chosen ? DisplayColors.Highlight : DisplayColors.Normal));
        QFont font = label->font();
        font.setBold(chosen);
        label->setFont(font);
    }
    ui_->LabelDispPatchName->setProperty("Tag", current);
}

void TFormMain::ApplyDisplayColors()
{
    for (int i = 0; i < 16; ++i) {
        if (LabelTrs[i])
            LabelTrs[i]->setTextColor(ToColor(DisplayColors.Bright));
        // An LED is lit with Highlight while its track's volume is above 0; at 0 it takes Normal.
        if (RectLeds[i] && TrackVols[i])
            RectLeds[i]->setFill(ToColor(TrackVols[i]->value() > 0 ? DisplayColors.Highlight : DisplayColors.Normal));
    }
    for (VLabel* label : LabelDMs) {
        if (label)
            label->show();
    }
}

void TFormMain::ImageChangeDimClick(QObject*)
{
    // Nothing moves: the compact window shows the top-left of the client area, the title
    // strip and the display.
    if (width() > 799) {
        // Width 800 switches to the compact 462 by 388 size, hiding the piano and setting
        // pianoStop; any width up to 799 restores 800 by 468.
        pianoStop = true;
        ui_->PicturePiano->hide();
        setFixedSize(462, 388);
    } else {
        ui_->PicturePiano->show();
        pianoStop = false;
        setFixedSize(800, 468);
    }
}
