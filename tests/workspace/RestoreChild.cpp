// Works on the checkpoints of a project in a process of its own and exits: the process a test
// kills half way, or one that must wait for another holding the project's checkpoint lock.
//   workspace_restore_child <project> <checkpoint id>   restores that checkpoint
//   workspace_restore_child <project> capture|prune|recover
// It prints "go" once it is about to start, so the test can time its kill from there.

#include "SnapshotStore.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    namespace SS = tv::SnapshotStore;
    const QString project = QString::fromLocal8Bit(argv[1]);
    const QString what = QString::fromLocal8Bit(argv[2]);
    std::fputs("go\n", stdout);
    std::fflush(stdout);
    if (what == QLatin1String("capture"))
        return SS::snapshot(project, QStringLiteral("from another process")) ? 0 : 1;
    if (what == QLatin1String("prune")) {
        SS::prune(project, 1);
        return 0;
    }
    if (what == QLatin1String("recover")) {
        SS::recover(project);
        return 0;
    }
    const SS::RestoreResult r = SS::restore(project, what);
    return r.restored && r.failed == 0 ? 0 : 1;
}
