#pragma once

#include <QString>

namespace tv::ui {

// The page scripts of the run web view.
namespace ReporterScript {

// The name the reporter script is installed under; its console messages carry
// "userscript:" + this name as their source.
QString name();
// Marks the reporter's console lines; a JSON object {"type", "msg"} follows it.
QString sentinel();
// Put into every frame at document creation, in the page's own world (an isolated world sees
// neither the page's errors nor its console).
QString reporter();
// Evaluated in an isolated world: true when the page shows nothing visible.
QString blankProbe();

} // namespace ReporterScript

} // namespace tv::ui
