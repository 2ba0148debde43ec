#pragma once
// What the engine asks of the window. The engine never includes a widget header: the
// window fills this table at start-up, tests fill it with fakes, and with no window the
// defaults write messages to standard error and answer questions with "no".

#include <functional>
#include <string>

struct EngineHooks {
    // A modal message box with one OK button.
    std::function<void(const std::string& text)> ShowMessage;
    // A modal yes/no question; true for yes.
    std::function<bool(const std::string& text)> AskYesNo;
    // Lets the GUI handle its pending events (the export loop calls it between blocks).
    std::function<void()> ProcessMessages;
    // The song loader's calls into the window.
    std::function<void()> ResetTrackVolumes;    // the 16 channel volume sliders back to default
    std::function<bool()> EqualizerSwitchIsOn;  // state of the equalizer switch
    std::function<void()> ReapplyEqualizer;     // the window's equalizer change handler
    // Shows a folder in the platform's file manager (never through a shell).
    std::function<void(const std::string& folder)> OpenFolder;
};

// The one hook table. Unset entries fall back to the defaults described above.
extern EngineHooks Hooks;

// Calls the hook when set, else the default behaviour.
void HookShowMessage(const std::string& text);
bool HookAskYesNo(const std::string& text);
void HookProcessMessages();
void HookResetTrackVolumes();
bool HookEqualizerSwitchIsOn();
void HookReapplyEqualizer();
void HookOpenFolder(const std::string& folder);
