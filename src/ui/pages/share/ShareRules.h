#pragma once

// The share page's cards as data: what each one shows and whether it can be pressed.

#include "Types.h"

#include <QList>
#include <QString>

namespace tv::ShareRules {

enum class Card { exportZip, openResult, reveal };
enum class Tint { accent, blue, secondaryLabel };

struct CardSpec {
    Card card;
    QString objectName; // for tests and accessibility tools
    QString icon;       // symbol name
    Tint tint;
    QString title;
    QString subtitle;
    bool busy = false;     // a spinner stands in for the icon
    bool disabled = false; // drawn at half opacity
    bool primary = false;  // the border takes the tint
};

// The three cards, top to bottom, for the export state and whether an entry page exists.
QList<CardSpec> cards(bool exporting, bool openable, Lang lang);

// A busy or disabled card cannot be pressed.
inline bool pressable(const CardSpec& c) { return !c.busy && !c.disabled; }

// The line under a card whose file or folder the desktop could not open or show.
QString openFailed(Card card, Lang lang);
// Whether that line reports a failure (drawn in red). An export whose archive only could not be
// shown has worked: its line is a note, and names the archive.
inline bool openFailureIsError(Card card) { return card != Card::exportZip; }

QString title(Lang lang);
QString note(Lang lang);
QString emptyTitle(Lang lang);
QString emptySubtitle(Lang lang);

} // namespace tv::ShareRules
