#pragma once
// The program once its QApplication stands: the single-instance guard (a second instance
// hands its arguments over and ends), the main-thread hand-over for workers, the URL
// scheme, the tray icon, the sharing manager and session, and the main window, wired in
// one place. Main thread.

class QApplication;

namespace inkory {

// Runs the program to its end; the exit code.
int runProgram(QApplication &app);

}  // namespace inkory
