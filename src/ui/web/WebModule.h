#pragma once

#include "WebViews.h"

namespace tv::ui::WebModule {

// The web views' factory: the library is loaded by the first call, on the main thread, from
// libraryPath(), else through the program's run path. Null when it cannot be loaded; the failure
// goes to the event log once.
WebViewFactory* views();

// Where the program `programFile` finds the views' library: lib/tessarvelon beside its bin/ once
// installed, or the build's own when the program is one the build made. Empty when neither has
// it.
QString libraryPath(const QString& programFile);

// Whether the library has been loaded in this process.
bool isLoaded();

// A view, or null without the library.
WebView* makePreview(QWidget* parent);
RunWeb* makeRunView(Lang lang, IssueSink onIssue, QWidget* parent);

} // namespace tv::ui::WebModule
