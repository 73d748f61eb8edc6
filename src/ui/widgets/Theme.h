#pragma once

// The window's colours, named once. A view never writes a colour literal: it asks the theme of
// its window (Theme::of(widget)) for a token or a named tint, in paintEvent or when styling.

#include "Types.h"

#include <QColor>
#include <QPalette>
#include <QString>

#include <optional>

class QWidget;

namespace tv::ui {

// Semantic colour tokens, by what they are used for.
enum class Tok {
    windowBackground,    // sidebar, top bar
    underPageBackground, // every page, the preview pane
    textBackground,      // framed inputs
    controlBackground,   // cards, chips, panes
    separator,           // 1-px borders inside shapes, dividers
    labelPrimary,
    labelSecondary,
    labelTertiary,
    accent,    // the window's tint: selection, the current row, prominent buttons, links
    focusRing, // the keyboard focus ring: 3:1 or more against every surface of the theme
    warning,   // asks for attention: a budget nearly spent, not connected, a modified file, run issues
    red,
    green,
    blue,
};

struct Theme;

// A colour given either as a token (follows theme switches) or as a fixed colour (a backend's
// accent), optionally at an opacity. Widgets that paint keep an Ink and resolve it at paint time.
struct Ink {
    Ink(Tok t = Tok::labelPrimary, double a = 1.0) : token(t), opacity(a) {}
    Ink(const QColor& c, double a = 1.0) : fixed(c), opacity(a) {}
    std::optional<Tok> token;
    QColor fixed;
    double opacity = 1.0;
    QColor resolve(const Theme& theme) const;
    bool operator==(const Ink& o) const { return token == o.token && fixed == o.fixed && opacity == o.opacity; }
};

struct Theme {
    bool dark = false;

    QColor windowBackground;
    QColor underPageBackground;
    QColor textBackground;
    QColor controlBackground;
    QColor separator;
    QColor labelPrimary;
    QColor labelSecondary;
    QColor labelTertiary;
    // The system colours. Views ask for a role (Tok::accent, Tok::warning); color() says which
    // of these each role is drawn in.
    QColor orange;
    QColor red;
    QColor green;
    QColor blue;
    // The accent deep enough to stand out as a ring on every surface (the light theme's orange
    // is too pale on white).
    QColor deepAccent;

    static const Theme& light();
    static const Theme& darkTheme();
    static const Theme& forDark(bool dark) { return dark ? darkTheme() : light(); }

    // The theme of the window a widget stands in (the light one where none is set).
    static const Theme& of(const QWidget* widget);

    QColor color(Tok token) const;
    // A token at the given opacity (0..1), e.g. tint(Tok::accent, 0.16).
    QColor tint(Tok token, double opacity) const;

    // Named tints, so every view uses the same strength for the same purpose. They follow theme
    // switches: keep them, and resolve them against the theme at paint time.
    static Ink selectedRow() { return {Tok::accent, 0.16}; }   // sidebar row, segments
    static Ink selectionSoft() { return {Tok::accent, 0.14}; } // badges, selected timeline rows
    static Ink userBubble() { return {Tok::accent, 0.12}; }
    static Ink iconTile() { return {Tok::accent, 0.12}; }
    static Ink chipFill() { return {Tok::accent, 0.18}; }
    static Ink focusBorder() { return {Tok::focusRing}; } // a text field's border while it has the focus
    static Ink hoverBorder() { return {Tok::accent, 0.55}; }
    static Ink selectedBorder() { return {Tok::accent, 0.50}; }
    static Ink issuesBar() { return {Tok::warning, 0.06}; }
    // The edge of a check box, radio button or pop-up button: stronger than a separator, so an
    // unticked box stays visible on a dark pane.
    static Ink controlBorder() { return {Tok::labelSecondary, 0.60}; }
    static Ink scrollHandle() { return {Tok::labelSecondary, 0.45}; }
    static Ink scrollHandleHover() { return {Tok::labelSecondary, 0.80}; }
    // What stands on the accent (a tick, a selected menu item's text).
    QColor onAccent() const { return QColor(255, 255, 255); }
    // A disabled prominent button: a grey face without the accent and a grey text that still
    // reads on it (both opaque, so the contrast does not depend on what the button stands on).
    QColor prominentDisabledFill() const;
    QColor prominentDisabledText() const;
    QColor backdrop() const { return QColor(0, 0, 0, 128); } // behind the tour

    // The accent of a backend's pane (messages, header icon). The Codex ink is lifted in the dark
    // theme, where near-black would vanish.
    QColor backendAccent(Backend backend) const;
    // The symbol name of a backend's icon.
    static QString backendSymbol(Backend backend);

    // The palette stock widgets take from the tokens (Highlight and Link are the accent).
    QPalette palette() const;
    // The one style sheet of a window: rounded inputs, prominent buttons, flat rows.
    QString styleSheet() const;

    // Puts the palette and style sheet on a top-level widget and remembers the theme there for
    // Theme::of. Call again on every switch: every widget of the window then repaints and gets
    // a switchEventType() event (widgets that keep colours of their own re-read them on it).
    void applyTo(QWidget* window) const;

    // The event type sent to every widget of a window when its theme is applied.
    static int switchEventType();

    // Removes the style sheets' image folders (in the temporary folder) that killed starts of
    // this user left behind; a live process's folder stays. Reads the temporary folder: run it
    // off the main thread.
    static void removeStaleStyleFolders();
};

// "#rrggbb" or "rgba(r,g,b,a)" for style sheets.
QString cssColor(const QColor& c);

} // namespace tv::ui
