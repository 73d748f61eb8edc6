#pragma once

// What an agent pane derives from the controller's state: whether it shows a composer, whether
// that composer is busy or disabled, and the composer's placeholder.

#include "Types.h"

#include <QString>

namespace tv::ui {

// The content of an agent pane.
TV_ENUM(PaneMode, chat, preview)

// The right pane has no composer in collab mode: the user talks to the loop through the left one.
bool showsComposer(AgentKind pane, Mode mode);
// In collab mode a pane is busy while either pane works; in solo mode while it works itself.
bool paneBusy(AgentKind pane, Mode mode, const BusyState& busy);
// The composer takes text only with a project open and the pane connected.
bool composerDisabled(bool connected, bool hasProject);

struct PlaceholderState {
    bool hasProject = false;
    bool connected = false;
    Mode mode = Mode::solo;
    bool isKey = false; // the lane connects with an API key
    Backend backend = Backend::claude;
};
QString composerPlaceholder(const PlaceholderState& state, Lang lang);

// The mode bar's segment titles.
QString paneModeTitle(PaneMode mode, Lang lang);

} // namespace tv::ui
