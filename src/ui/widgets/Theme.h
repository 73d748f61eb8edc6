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
    orange, // the window's accent
    red,
    green,
    blue,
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
    QColor orange;
    QColor red;
    QColor green;
    QColor blue;

    static const Theme& light();
    static const Theme& darkTheme();
    static const Theme& forDark(bool dark) { return dark ? darkTheme() : light(); }

    // The theme of the window a widget stands in (the light one where none is set).
    static const Theme& of(const QWidget* widget);

    QColor color(Tok token) const;
    // A token at the given opacity (0..1), e.g. tint(Tok::orange, 0.16).
    QColor tint(Tok token, double opacity) const;

    // Named tints, so every view uses the same strength for the same purpose.
    QColor accent() const { return orange; }
    QColor selectedRow() const { return tint(Tok::orange, 0.16); }   // sidebar row, segments
    QColor selectionSoft() const { return tint(Tok::orange, 0.14); } // badges, selected timeline rows
    QColor userBubble() const { return tint(Tok::orange, 0.12); }
    QColor iconTile() const { return tint(Tok::orange, 0.12); }
    QColor chipFill() const { return tint(Tok::orange, 0.18); }
    QColor focusBorder() const { return tint(Tok::orange, 0.55); }
    QColor selectedBorder() const { return tint(Tok::orange, 0.50); }
    QColor issuesBar() const { return tint(Tok::orange, 0.06); }
    // The edge of a check box, radio button or pop-up button: stronger than a separator, so an
    // unticked box stays visible on a dark pane.
    QColor controlBorder() const { return tint(Tok::labelSecondary, 0.60); }
    QColor scrollHandle() const { return tint(Tok::labelSecondary, 0.45); }
    QColor scrollHandleHover() const { return tint(Tok::labelSecondary, 0.80); }
    // What stands on the accent (a tick, a selected menu item's text).
    QColor onAccent() const { return QColor(255, 255, 255); }
    // A disabled prominent button: a pale accent and a text that still reads on it (both opaque,
    // so the contrast does not depend on what the button stands on).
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

// "#rrggbb" or "rgba(r,g,b,a)" for style sheets.
QString cssColor(const QColor& c);

} // namespace tv::ui
