#pragma once
// The application around the windows: what every process that shows them sets up
// (resources, fonts, the style book), the program's entry, and the clean end.

class QApplication;

// Loads the pictures and the style book into the application, sets the application's
// font (Roboto, 12 px) and applies the style book to every window.
void SetUpApplication(QApplication& app);

// Closes the open MIDI inputs and frees the audio library: the last step of every run.
void ShutDownEngine();

// The program: creates the main window (which starts the engine) and the support window,
// runs the event loop and ends cleanly. Returns the process's exit status.
int ProgramMain(QApplication& app);
