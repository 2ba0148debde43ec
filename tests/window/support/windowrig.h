#pragma once
// What the window tests share: one QApplication with the style book, a temporary HOME
// (never the user's), small generated sound banks, stored options written by the test,
// and the dialog seam answered by the test.

#include <gtest/gtest.h>

#include <QApplication>
#include <QString>
#include <QStringList>

#include <deque>
#include <filesystem>
#include <functional>

#include "support/tempfolder.h"

// The process's application, made on first use with the style book applied.
QApplication& TestApp();
// Destroys the application made by TestApp, as a program's main does before it ends.
void EndTestApp();

// Every option at its default value ("No sound" as the audio device).
void SetDefaultOptions();

// Runs the event loop for ms milliseconds.
void RunEventLoop(int ms);

// Runs the event loop until condition() holds, for at most timeoutMs; returns whether it
// held. For what the window does on its own timers: a loaded machine may run them late,
// so the wait ends on the condition, never on a fixed time.
bool RunEventLoopUntil(const std::function<bool()>& condition, int timeoutMs = 30000);

class WindowRig : public ::testing::Test {
protected:
    WindowRig();
    ~WindowRig() override;

    // Writes the option variables to the options file under the temporary HOME; the
    // window reads them back at its start.
    void StoreOptions();
    std::filesystem::path OptionsFile() const;

    TempFolder home{"vorlane-window-home"};
    TempFolder banks{"vorlane-window-banks"};
    QStringList messages;      // texts of the message boxes shown
    QStringList questions;     // texts of the questions asked
    std::deque<bool> answers;  // answers to the next questions (then No)
};
