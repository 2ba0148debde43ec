// The main window's ways out of the synthesizer: the support windows, the help and home
// pages, the update check and the audio/MIDI settings program.

#include "mainw.h"

#include <memory>
#include <vector>

#include "fOpen.h"
#include "supportW.h"
#include "utility.h"
#include "webutility.h"

// A plain child object of the main window, so the support windows (top-level windows of
// their own) are not among the main window's controls that name lookups search.
class TFormMain::SupportWindowList : public QObject {
public:
    using QObject::QObject;
    std::vector<std::unique_ptr<TFormSupport>> windows;
};

// A JACK or PipeWire patch bay first, then the PulseAudio volume control.
const QStringList TFormMain::AudioMidiSetupPrograms = {
    QStringLiteral("qjackctl"), QStringLiteral("qpwgraph"), QStringLiteral("helvum"),
    QStringLiteral("carla"),    QStringLiteral("pavucontrol"),
};

namespace {

constexpr const char* kNoSetupProgram = "!No Audio/MIDI setup program (qjackctl, qpwgraph, helvum, carla, pavucontrol)";

}  // namespace

void TFormMain::MenuItemSupportClick(QObject*)
{
    if (!supportWindows_)
        supportWindows_ = new SupportWindowList(this);
    auto window = std::make_unique<TFormSupport>();
    window->show();
    supportWindows_->windows.push_back(std::move(window));
}

void TFormMain::LabelAppModeClick(QObject* Sender) { MenuItemSupportClick(Sender); }

void TFormMain::MenuItemHelpClick(QObject*) { OpenUrl(UtilityStrings.HelpPageUrl); }

void TFormMain::MenuItemCheckUpgradeClick(QObject*) { CheckForUpgrade(false); }

void TFormMain::ImageLOgoClick(QObject*) { OpenUrl(UtilityStrings.HomePageUrl); }

void TFormMain::ButtonMidiPanelClick(QObject*)
{
    const QString program = TURL::FirstInstalled(AudioMidiSetupPrograms);
    if (program.isEmpty()) {
        SetStatusText(kNoSetupProgram);
        return;
    }
    TURL::Start(program, {});
}
