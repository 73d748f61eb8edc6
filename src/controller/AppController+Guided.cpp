// The start page's guided build: a folder, the template's starter files, then the build, and
// the goal it leaves in the composer when the left pane is not connected.

#include "AppController.h"

#include "OffMain.h"
#include "ProjectFiles.h"

#include <QFile>
#include <QPointer>

namespace tv {

namespace {

// Whether writing the starter files would replace a file of the project with other content.
bool replacesOwnFiles(const QString& cwd, const QList<ProjectFiles::ParsedFile>& files) {
    for (const ProjectFiles::ParsedFile& f : files) {
        QFile existing(cwd + QLatin1Char('/') + f.path);
        if (existing.exists() && (!existing.open(QIODevice::ReadOnly) || existing.readAll() != f.content.toUtf8()))
            return true;
    }
    return false;
}

} // namespace

bool AppController::startGuided(const QString& goal, const QList<ProjectFiles::ParsedFile>& files) {
    std::shared_ptr<InitialCheckpoint> initial;
    if (!m_project.cwd) {
        pickProject();
        if (!m_project.cwd)
            return false;
        initial = m_initialCheckpoint;
    }
    if (files.isEmpty()) {
        beginBuild(goal);
        return true;
    }
    // The starter files wait for a checkpoint that holds the folder's own files, and the build
    // waits for the starter files.
    m_tasks.spawn([this, cwd = *m_project.cwd, files, goal, initial]() -> QCoro::Task<> {
        return scaffoldAndBuild(cwd, files, goal, initial);
    });
    return true;
}

QCoro::Task<> AppController::scaffoldAndBuild(QString cwd, QList<ProjectFiles::ParsedFile> files, QString goal,
                                              std::shared_ptr<InitialCheckpoint> initial) {
    QPointer<AppController> self(this);
    const Lang l = lang();
    bool held = false;
    if (initial) {
        co_await initial->settled.wait();
        held = initial->captured;
    }
    if (!self || m_project.cwd != cwd)
        co_return;
    if (!held) {
        // A folder with a history (or open for a while) may hold edits no checkpoint has yet.
        auto check = [cwd, files] { return replacesOwnFiles(cwd, files); };
        if (co_await offMain(std::move(check))) {
            if (!self || m_project.cwd != cwd)
                co_return;
            co_await captureCheckpoint(
                pick(l, QStringLiteral("模板初始化前"), QStringLiteral("Before template scaffold")), cwd);
        }
        if (!self || m_project.cwd != cwd)
            co_return;
    }

    const QStringList written = ProjectFiles::applyFiles(cwd, files);
    if (!written.isEmpty()) {
        post(Role::system, MsgKind::text,
             pick(l, QStringLiteral("📄 已创建模板文件："), QStringLiteral("📄 Created template files: ")) +
                 written.join(pick(l, QStringLiteral("、"), QStringLiteral(", "))),
             false, std::nullopt, AgentKind::claude);
        co_await captureCheckpoint(pick(l, QStringLiteral("模板初始化"), QStringLiteral("Template scaffold")), cwd);
        if (!self || m_project.cwd != cwd)
            co_return;
        co_await readRunPlan();
        if (!self || m_project.cwd != cwd)
            co_return;
    }
    beginBuild(goal);
}

void AppController::beginBuild(const QString& rawGoal) {
    const QString goal = rawGoal.trimmed();
    if (goal.isEmpty())
        return;
    // Also when already in collab mode: the conversation in the history records it.
    setMode(Mode::collab);
    // The left pane plans and reviews, the right pane builds: the run needs both.
    const bool left = m_sessionAuth[AgentKind::claude].connected;
    const bool right = m_sessionAuth[AgentKind::codex].connected;
    if (left && right) {
        sendMessage(goal, AgentKind::claude, false);
        return;
    }
    setComposerSeed(goal);
    QString zh;
    QString en;
    if (!left && !right) {
        zh = QStringLiteral("已把目标准备好。请在左右两栏的右上角各选择并连接一个模型，然后点发送即可开始制作。");
        en = QStringLiteral(
            "Your goal is ready. Pick and connect a model in the headers of both panes, left and right, then hit "
            "send to start.");
    } else if (!left) {
        zh = QStringLiteral("已把目标准备好。请在左栏右上角选择并连接一个模型，然后点发送即可开始制作。");
        en = QStringLiteral(
            "Your goal is ready. Pick and connect a model in the left pane's header, then hit send to start.");
    } else {
        zh = QStringLiteral("已把目标准备好。请在右栏右上角选择并连接一个模型，然后点发送即可开始制作。");
        en = QStringLiteral(
            "Your goal is ready. Pick and connect a model in the right pane's header, then hit send to start.");
    }
    post(Role::system, MsgKind::text, pick(lang(), zh, en), false, std::nullopt, AgentKind::claude);
}

void AppController::setComposerSeed(const QString& text, AgentKind pane) {
    if (text == m_composerSeed[pane])
        return;
    m_composerSeed[pane] = text;
    Q_EMIT composerSeedChanged(pane);
}

} // namespace tv
