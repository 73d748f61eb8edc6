#pragma once

// How the desktop knows the running application: its name (which Qt also gives the windows as
// their WM_CLASS class, matched by the desktop entry's StartupWMClass), the desktop entry's file
// name (Wayland's app id, the portals' look-up) and the icon every window and dialog shows.

#include <QIcon>
#include <QString>

namespace tv::ui {

// Also the AppStream id (data/).
inline constexpr const char* kDesktopFileName = "com.pemdax.tessarvelon";

// The application's icon: pixels rendered from its SVG drawing at build time, one image per size,
// embedded in the binary (no SVG is read at run time).
QIcon appIcon();

// Sets the name, organisation, desktop file name and window icon on the running application.
void applyAppIdentity();

} // namespace tv::ui
