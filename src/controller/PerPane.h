#pragma once

#include "Types.h"

namespace tv {

// One value per pane, both always present: "claude" is the left pane, "codex" the right one.
template <typename T>
struct PerPane {
    T claude{};
    T codex{};

    T& operator[](AgentKind pane) { return pane == AgentKind::claude ? claude : codex; }
    const T& operator[](AgentKind pane) const { return pane == AgentKind::claude ? claude : codex; }
    bool operator==(const PerPane&) const = default;
};

inline constexpr AgentKind kPanes[] = {AgentKind::claude, AgentKind::codex};

} // namespace tv
