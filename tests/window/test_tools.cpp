// The tools menu, the support windows, the web pages and the audio/MIDI setup program.
// The desktop's opener and launcher are recorders: no browser or program ever starts.

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QMouseEvent>

#include <filesystem>
#include <set>
#include <vector>

#include "fOpen.h"
#include "mainw.h"
#include "support/windowrig.h"
#include "supportW.h"
#include "ui_mainw.h"
#include "ui_supportW.h"
#include "utility.h"
#include "webutility.h"

namespace fs = std::filesystem;

// Failures show texts, not code units.
void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

// A left click in the middle of a control, as the user makes it.
void Click(QWidget* widget)
{
    // The point is the centre of the middle pixel. The press carries LeftButton in its button
    // state and the release carries NoButton, as in a real click.
    const QPointF at(widget->width() / 2 + 0.5, widget->height() / 2 + 0.5);
    QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

// Collects every top-level TFormSupport, hidden ones included, because topLevelWidgets also lists
// hidden windows. This lets a test see that closing a window only hides it.
std::vector<TFormSupport*> SupportWindows()
{
    std::vector<TFormSupport*> windows;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* support = qobject_cast<TFormSupport*>(w))
            windows.push_back(support);
    }
    return windows;
}

}  // namespace

class ToolsTest : public WindowRig {
protected:
    ToolsTest()
    {
        // Before the form is built, the desktop's opener, launcher and executable lookup are
        // replaced by recorders. The destructor puts back the default DesktopServices.
        Desktop().OpenUrl = [this](const QUrl& url) {
            // Stored fully encoded, so the expected addresses show percent escapes such as %20.
            opened << url.toString(QUrl::FullyEncoded);
            return true;
        };
        Desktop().StartDetached = [this](const QString& program, const QStringList& arguments) {
            started.push_back({program, arguments});
            return true;
        };
        Desktop().FindExecutable = [this](const QString& name) {
            // An executable is found only if its name is in installed, and then as
            // /usr/bin/<name>.
            return installed.count(name) ? QStringLiteral("/usr/bin/") + name : QString();
        };
        form.FormCreate(&form);
        form.show();
    }
    ~ToolsTest() override { Desktop() = DesktopServices{}; }

    struct Start {
        QString program;
        QStringList arguments;
        bool operator==(const Start&) const = default;
    };
    QStringList opened;
    std::vector<Start> started;
    std::set<QString> installed;
    TFormMain form;
};

TEST_F(ToolsTest, ToolsButtonShowsTheFiveItemsAtThePointer)
{
    // The cursor is placed first, so that the menu's position can be compared with the pointer.
    QCursor::setPos(200, 150);
    Click(form.ui().ButtonTools);
    EXPECT_TRUE(form.PopupTools->isVisible());
    EXPECT_EQ(form.PopupTools->pos(), QCursor::pos());
    QStringList names;
    for (QAction* action : form.PopupTools->actions())
        names << action->text();
    EXPECT_EQ(names, (QStringList{"Options", "Support", "Help / Guide", "Check Upgrades", "Exit"}));
    form.PopupTools->hide();
    // Each named handler must be bound, that is, absent from the form's list of unbound handlers.
    for (const char* handler : {"MenuItemSupportClick", "LabelAppModeClick", "MenuItemHelpClick",
                                "MenuItemCheckUpgradeClick", "ImageLOgoClick", "ButtonMidiPanelClick"})
        EXPECT_FALSE(form.UnboundHandlers().contains(handler)) << handler;
}

TEST_F(ToolsTest, EveryOpeningMakesOneMoreSupportWindowAndCloseOnlyHides)
{
    // Counted first, because support windows from earlier tests may still exist while hidden.
    const std::size_t before = SupportWindows().size();
    form.MenuItemSupport->trigger();
    // FormSupport points at the newest support window after each opening.
    TFormSupport* first = FormSupport;
    Click(form.ui().LabelAppMode);
    TFormSupport* second = FormSupport;

    ASSERT_EQ(SupportWindows().size(), before + 2);
    ASSERT_NE(first, second);
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(second->isVisible());
    EXPECT_TRUE(first->UnboundHandlers().isEmpty());
    EXPECT_EQ(first->ui().LabelTit1->text(), "Vorlane Synth Driver for MAC v:4.0.2");
    EXPECT_EQ(first->ui().LabelCredits->text().split('\n').size(), 5);

    Click(first->ui().ButtonClose);
    EXPECT_FALSE(first->isVisible());
    EXPECT_TRUE(second->isVisible());
    EXPECT_EQ(SupportWindows().size(), before + 2);
    EXPECT_EQ(FormSupport, second);
    // The support windows are not among the main window's controls.
    EXPECT_EQ(FindControl(&form, "ImageLOgo"), form.ui().ImageLOgo);
    EXPECT_TRUE(form.isVisible());
}

TEST_F(ToolsTest, FiveClicksOnTheSmallLogoCountInThatWindowOnly)
{
    form.MenuItemSupport->trigger();
    TFormSupport* first = FormSupport;
    for (int i = 0; i < 5; ++i)
        Click(first->ui().Image1);
    // staticclick counts per window: a new window starts at 0, and clicks on the first window
    // leave the second one's count alone.
    EXPECT_EQ(first->staticclick, 5u);
    EXPECT_TRUE(first->ui().LabelCredits->isVisible());

    form.MenuItemSupport->trigger();
    TFormSupport* second = FormSupport;
    EXPECT_EQ(second->staticclick, 0u);
    EXPECT_TRUE(second->ui().LabelCredits->isVisible());
    Click(first->ui().Image1);
    EXPECT_EQ(first->staticclick, 6u);
    EXPECT_EQ(second->staticclick, 0u);
}

TEST_F(ToolsTest, HelpAndLogosOpenTheirPageAsOneAddress)
{
    form.MenuItemSupport->trigger();
    Ui::FormSupport& support = FormSupport->ui();
    const QString home = "http://www.vorlane.example/";
    struct Case {
        const char* name;
        std::function<void()> act;
        QString page;
    };
    const std::vector<Case> cases = {
        {"Help / Guide", [&] { form.MenuItemHelp->trigger(); }, "http://www.vorlane.example/news.php?news=231"},
        {"main logo", [&] { Click(form.ui().ImageLOgo); }, home},
        {"support logo", [&] { Click(support.ImageLOgo); }, home},
        {"web-site label", [&] { Click(support.Labelwebsite); }, home},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        opened.clear();
        c.act();
        // Each action opens exactly one address.
        EXPECT_EQ(opened, QStringList{c.page});
    }
    EXPECT_TRUE(started.empty());
}

TEST_F(ToolsTest, SetupButtonStartsTheFirstInstalledSettingsProgram)
{
    struct Case {
        std::set<QString> installed;
        QString program;  // empty: none starts
    };
    const std::vector<Case> cases = {
        {{"qjackctl", "qpwgraph", "helvum", "carla", "pavucontrol"}, "/usr/bin/qjackctl"},
        {{"pavucontrol", "helvum"}, "/usr/bin/helvum"},
        {{"pavucontrol"}, "/usr/bin/pavucontrol"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program.toStdString());
        // Programs are tried in order: qjackctl first, helvum before pavucontrol. With none
        // installed, nothing starts and the status text begins with the message, which the
        // rfind(..., 0) == 0 prefix test checks.
        installed = c.installed;
        started.clear();
        // The status is cleared first, so a success must leave it empty.
        SetStatusText("");
        Click(form.ui().ButtonMidiPanel);
        if (c.program.isEmpty()) {
            EXPECT_TRUE(started.empty());
            EXPECT_EQ(GetStatusText().rfind("!No Audio/MIDI setup program", 0), 0u) << GetStatusText();
        } else {
            EXPECT_EQ(started, (std::vector<Start>{{c.program, {}}}));
            EXPECT_EQ(GetStatusText(), "");
        }
    }
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(ToolsTest, OpenHandsOverWebAddressesAndFoldersOnly)
{
    const fs::path folder = home.path();
    // A local folder, given as a plain path or as a file URL, is expected to open as this file
    // URL.
    const QString folderUrl = QUrl::fromLocalFile(QString::fromStdString(folder.string())).toString();
    struct Case {
        QString command;
        QString opened;  // empty: refused
    };
    const std::vector<Case> cases = {
        {"http://www.vorlane.example/news.php?news=231", "http://www.vorlane.example/news.php?news=231"},
        {"https://www.vorlane.example/", "https://www.vorlane.example/"},
        // Quotes, blanks and separators stay inside the one address.
        {"http://www.vorlane.example/a b?q=\";rm -rf ~;\"", "http://www.vorlane.example/a%20b?q=%22;rm%20-rf%20~;%22"},
        {QString::fromStdString(folder.string()), folderUrl},
        {folderUrl, folderUrl},
        {"-a \"Audio MIDI Setup\"", ""},
        {"/bin/sh", ""},
        {"file:///bin/sh", ""},
        {"javascript:alert(1)", ""},
        {"ftp://www.vorlane.example/", ""},
        {"relative/folder", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.toStdString());
        opened.clear();
        // Only http and https addresses and absolute local folders reach the opener, each as one
        // address. Every other command opens nothing.
        TURL::Open(c.command);
        EXPECT_EQ(opened, c.opened.isEmpty() ? QStringList{} : QStringList{c.opened});
    }
    EXPECT_TRUE(started.empty());
}
