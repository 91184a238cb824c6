#pragma once
// The program once its QApplication stands: the single-instance guard (a second instance
// hands its arguments over and ends), the main-thread hand-over for workers, the URL
// scheme, the tray icon, the sharing manager and session, and the main window, wired in
// one place. Main thread.

#include <functional>

class QApplication;

namespace inkory {

// Runs the program to its end; the exit code. Should a share thread or sign-in worker
// outlive the bounded wait at its end, endNow(code) is called: the program's ends the
// process at once (endProcessNow); a caller that hosts the program in a process of its
// own, as a test does, passes one that returns and keeps its process.
int runProgram(QApplication &app, const std::function<void(int)> &endNow = {});

}  // namespace inkory
