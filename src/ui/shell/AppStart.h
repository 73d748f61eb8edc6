#pragma once

// The application's start in this process, one for every way it is started (the program and the
// window benchmark), from the application object to the end of its event loop.

class QApplication;

namespace tv::ui {

// What the start can do before the application object exists, on a thread of its own: reading
// the font configuration and the caches of the installed fonts (fontconfig's, shared by every
// thread), which the first window's text needs and which is a good part of the start's work. On
// more than one processor it runs beside the making of the application object and of the
// window's controller. Called first in main, after the start's heap is reserved; runApplication
// waits for it before the first text is measured.
void beginEarlyStart();

// Hands over to a running copy of the application and returns 0 at once; otherwise sets the
// application up (its identity, version, style and font, quitting, the strays it reaps), opens
// its first window and runs the event loop. Whatever ends the loop, it returns only once nothing
// of the application still runs, with the loop's exit code.
int runApplication(QApplication& app);

} // namespace tv::ui
