/*
 * Each Hook function calls its entry in the one table when that entry is set; an empty entry falls
 * back to writing to standard error, answering no or false, or doing nothing.
 */
#include "enginehooks.h"

#include <iostream>

EngineHooks Hooks;

void HookShowMessage(const std::string& text)
{
    if (Hooks.ShowMessage)
        Hooks.ShowMessage(text);
    else
        std::cerr << text << '\n';
}

bool HookAskYesNo(const std::string& text)
{
    if (Hooks.AskYesNo)
        return Hooks.AskYesNo(text);
    // The question is still printed, so a run without a window shows what was declined.
    std::cerr << text << " (no window: answered no)\n";
    return false;
}

void HookProcessMessages()
{
    if (Hooks.ProcessMessages)
        Hooks.ProcessMessages();
}

void HookResetTrackVolumes()
{
    if (Hooks.ResetTrackVolumes)
        Hooks.ResetTrackVolumes();
}

bool HookEqualizerSwitchIsOn() { return Hooks.EqualizerSwitchIsOn ? Hooks.EqualizerSwitchIsOn() : false; }

void HookReapplyEqualizer()
{
    if (Hooks.ReapplyEqualizer)
        Hooks.ReapplyEqualizer();
}

void HookOpenFolder(const std::string& folder)
{
    if (Hooks.OpenFolder)
        Hooks.OpenFolder(folder);
    else
        std::cerr << "Exported files are in: " << folder << '\n';
}
