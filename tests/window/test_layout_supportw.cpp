// The support window's layout (supportW.ui) built through its generated class and
// compared with a table of every control: kind, parent, place, texts, Tag, style, hints,
// fonts, colours, pictures and the handlers each binds.

#include "ui_supportW.h"

#include <gtest/gtest.h>

#include "support/layouttable.h"

namespace {

using namespace layouttable;

// Registers a QtEnvironment with gtest as a global test environment, so gtest sets it up before
// any test here runs; the constant exists only to make the call during static initialisation.
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Builds the expected entry of each control, all with the form "FormSupport" as parent, followed
// by the four numbers of the control's place.
Table SupportWindowTable()
{
    Table t;
    const QString form = "FormSupport";
    t.Label("LabelTit1", form, 7, 3, 362, 25, kWhiteSmoke).Text("Vorlane Synth Driver for MAC").Bold();
    t.Image("Image1", form, 381, 4, 61, 38).Picture("product_small", 45, 19).On("Click", "Image1Click");
    t.Image("ImageApple", form, 449, 8, 42, 30).Picture("os_logo", 45, 19);
    t.Image("ImageLOgo", form, 379, 48, 113, 65)
        .Picture("logo_large", 128, 65)
        .Hand()
        .Tip("visit www.vorlane.example")
        .On("Click", "ImageLOgoClick");
    t.Label("LabelCredits", form, 8, 162, 377, 99, kCornsilk).Font("", 12).Align(Qt::AlignLeft | Qt::AlignTop);
    t.Button("ButtonClose", form, 392, 256, 97, 33).Text("Close").On("Click", "ButtonCloseClick");
    // The web address label binds to ImageLOgoClick, the same handler as the large logo, so both
    // lead to the same action.
    t.Label("Labelwebsite", form, 7, 266, 210, 25, kWhiteSmoke)
        .Text("www.vorlane.example")
        .Bold()
        .Hand()
        .Hit(true)
        .On("Click", "ImageLOgoClick");
    return t;
}

struct SupportForm {
    Ui::FormSupport ui;
    QWidget window;
    // The members are built in declaration order, so both exist before setupUi fills window with
    // the controls and keeps its pointers to them in ui.
    SupportForm() { ui.setupUi(&window); }
};

// ---- Support window ----

TEST(SupportWindowLayout, WindowSizeTitleAndBackground)
{
    SupportForm f;
    EXPECT_EQ(f.window.objectName(), "FormSupport");
    EXPECT_EQ(f.window.size(), QSize(500, 300));
    EXPECT_EQ(f.window.windowTitle(), "Vorlane Synth Driver for MAC");
    EXPECT_EQ(f.window.property("styleLookup").toString(), "panelstyle");
}

TEST(SupportWindowLayout, EveryControlAsTheLayoutSays)
{
    SupportForm f;
    const Table table = SupportWindowTable();
    // All three checks read the same table, which is built once.
    ExpectLayout(f.window, table);
    ExpectPolishedLook(f.window, table);
    ExpectNothingElse(f.window, table);
}

}  // namespace
