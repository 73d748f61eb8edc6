#pragma once

// Why the open project keeps no checkpoints, as far as the user can do something about it.

#include "EnumText.h"
#include "Types.h"

#include <QString>

namespace tv {

// `notPlainFolder`: its ".tessarvelon" (or the "snapshots" in it) is not a plain folder.
// `noSecret`: this computer's verification key is there but cannot be read.
// `dataFolderNotWritable`, `dataFolderFull`: the application's data folder cannot take the key
// or what a capture keeps there. `projectDiskFull`: the project's disk has no room for a copy.
TV_ENUM(CheckpointProblem, none, notPlainFolder, noSecret, dataFolderNotWritable, dataFolderFull, projectDiskFull)

// What the left pane and the Changes page say of it; empty for `none`.
QString checkpointProblemText(CheckpointProblem problem, Lang lang);

// Why a capture of `cwd` was refused or failed: the first cause found, `none` when no cause the
// user can act on is seen. Blocking (it tries a small write in both places), so off the main
// thread.
CheckpointProblem whyNoCheckpoint(const QString& cwd);

// Whether a capture is worth starting: false when the verification key cannot be read, since
// nothing unsigned is ever kept.
bool canSignCheckpoints();

} // namespace tv
