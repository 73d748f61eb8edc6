#pragma once

// The application's start in this process, one for every way it is started (the program and the
// window benchmark), from the application object to the end of its event loop.

class QApplication;

namespace tv::ui {

// Hands over to a running copy of the application and returns 0 at once; otherwise sets the
// application up (its identity, version, style and font, quitting, the strays it reaps), opens
// its first window and runs the event loop. Whatever ends the loop, it returns only once nothing
// of the application still runs, with the loop's exit code.
int runApplication(QApplication& app);

} // namespace tv::ui
