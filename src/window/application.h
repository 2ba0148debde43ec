#pragma once
// The application around the windows: what every process that shows them sets up
// (resources, fonts, the style book), the program's entry, and the clean end.

class QApplication;

// Loads the pictures and the style book into the application, sets the application's
// font (Roboto, 12 px) and applies the style book to every window.
void SetUpApplication(QApplication& app);

// Closes the open MIDI inputs and frees the audio library: the last step of every run.
void ShutDownEngine();

// The lock file in the options folder that a running copy holds, and what a second copy
// says before it ends.
inline constexpr const char* LockFileName = ".running.lock";
inline constexpr const char* AlreadyRunningText = "Vorlane Synth Driver is already running.";

// The program: creates the main window (which starts the engine) and the support window,
// runs the event loop and ends cleanly. Returns the process's exit status. A copy started
// while another runs on the same home shows AlreadyRunningText and returns 0 at once,
// without reading the options or making a port. SIGTERM, SIGINT and SIGHUP end it as Exit
// does after "Yes" (endsignals.h), with status 0.
int ProgramMain(QApplication& app);
