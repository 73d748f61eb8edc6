#pragma once

// The lines of a file's change for the changes page: a shortest line edit script, with long
// unchanged stretches folded into marker lines and the whole cut at a cap.

#include "EnumText.h"
#include "Types.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace tv {

TV_ENUM(DiffLineKind, add, del, ctx, gap)

struct DiffLine {
    using Kind = DiffLineKind;

    QUuid id; // fresh for every line produced
    Kind kind = Kind::ctx;
    QString text; // without its line feed, or a gap's marker text

    bool operator==(const DiffLine&) const = default;

    // `before` absent: an added file; `after` absent: a deleted file. `context` unchanged lines
    // stay on each side of a change; more than `cap` lines end in a truncation marker.
    static QList<DiffLine> compute(const std::optional<QString>& before, const std::optional<QString>& after, Lang lang,
                                   int context, int cap);
};

size_t qHash(const DiffLine& line, size_t seed = 0);

} // namespace tv
