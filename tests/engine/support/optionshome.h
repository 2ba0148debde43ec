#pragma once
// A test of the engine's own files: every option at its default, a temporary HOME with
// no XDG_CONFIG_HOME (so the Documents folder and the options file lie below it), and the
// engine's messages collected instead of shown.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "enginehooks.h"
#include "enginestate.h"
#include "support/tempfolder.h"

class OptionsHome : public ::testing::Test {
protected:
    // prefix: start of the temporary HOME's name.
    explicit OptionsHome(const std::string& prefix) : home(prefix) {}

    void SetUp() override
    {
        ResetEngineState();
        ::setenv("HOME", home.path().c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        Hooks.ShowMessage = [this](const std::string& text) { messages.push_back(text); };
    }
    void TearDown() override
    {
        Hooks.ShowMessage = nullptr;
        ResetEngineState();
    }

    TempFolder home;
    std::vector<std::string> messages;  // texts the engine showed, in order
};
