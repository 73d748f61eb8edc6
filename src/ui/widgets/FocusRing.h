#pragma once

// The keyboard focus ring. Only a focus the keyboard moved there (Tab, Backtab, a mnemonic or
// shortcut) is shown: the focus a click leaves behind, the one the window hands its first control
// on activation, or one the program sets draws nothing, or a clicked row would look selected
// next to the row that is.
//
// The ring is the theme's focus-ring colour (Tok::focusRing), two pixels wide, which stands at
// 3:1 or more against every surface of its theme. A custom-painted control draws it inside its
// own shape (`paint`); every other control gets it drawn around it, one pixel of background
// away, by a frame that follows it (`install`): so it also shows on an accent-filled button,
// against the background rather than against the fill. A framed text field marks its focus with
// its own border instead (the style sheet's), whichever way it got the focus.

class QPainter;
class QRectF;
class QWidget;

namespace tv::ui::FocusRing {

constexpr int lineWidth = 2;

// Starts following how every control gets its focus, and draws the ring around the controls
// that do not draw it themselves (idempotent; UiContext::attach calls it).
void install();

// For a custom-painted control that draws its own ring (call once, in the constructor).
void track(QWidget* widget);

// True while `widget` has the focus and got it from the keyboard. Focus that returns with the
// window's re-activation or after a popup keeps what it was.
bool shown(const QWidget* widget);

// Draws the ring inside `rect` of `widget` (rounded by `radius`) when shown(widget).
void paint(QPainter& p, const QWidget* widget, const QRectF& rect, double radius);

// The control the frame is drawn around now, or nullptr (tests).
const QWidget* framed();

} // namespace tv::ui::FocusRing
