// Scenes of the changes and share pages: a project whose newest checkpoint changes a long file
// (past the 600-line cap), adds one and deletes another; an older checkpoint selected; the
// rollback confirmation; a folder that cannot keep checkpoints; the share page with an entry page and without a project.

#include "Scene.h"

#include "ShareView.h"

#include "ChangesView.h"
#include "SnapshotStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

using namespace tv;
using namespace tv::shots;

namespace {

QByteArray script(int lines, bool edited) {
    QByteArray out = "// 待办清单：保存与渲染\nconst list = document.querySelector('#todo');\n";
    for (int i = 0; i < lines; ++i) {
        if (edited && i % 3 == 0)
            out += "  render(items[" + QByteArray::number(i) + "], { done: true, animate: true }); // 完成后划掉\n";
        else
            out += "  render(items[" + QByteArray::number(i) + "]);\n";
        if (i % 40 == 39)
            out += "\n";
    }
    return out;
}

// A to-do project with three checkpoints made by the checkpoint store; the newest is current.
QString seedProject(Stage& st) {
    const QString dir = st.makeDir(QStringLiteral("todo-app"));
    const double now = static_cast<double>(QDateTime::currentSecsSinceEpoch());
    const bool en = st.lang() == Lang::en;
    put(dir, QStringLiteral("index.html"), "<!doctype html>\n<h1>To-do</h1>\n<ul id=\"todo\"></ul>\n");
    put(dir, QStringLiteral("notes.txt"), "first ideas\n");
    SnapshotStore::snapshot(dir, en ? QStringLiteral("Initial state") : QStringLiteral("初始状态"), now - 3 * 86400);
    put(dir, QStringLiteral("src/app.js"), script(700, false));
    SnapshotStore::snapshot(dir, en ? QStringLiteral("Add the list") : QStringLiteral("添加待办列表"), now - 2 * 3600);
    put(dir, QStringLiteral("src/app.js"), script(700, true));
    put(dir, QStringLiteral("src/components/very/deeply/nested/folder/structure/TodoItemWithALongName.css"),
        ".done { text-decoration: line-through; }\n");
    QFile::remove(dir + QStringLiteral("/notes.txt"));
    SnapshotStore::snapshot(dir, en ? QStringLiteral("Mark finished items") : QStringLiteral("划掉已完成的事项"),
                            now - 300);
    return dir;
}

// The seeded project on the changes page, its oldest checkpoint selected.
void showOldestSelected(Stage& st) {
    st.openProject(seedProject(st));
    st.window().root()->setView(ui::MainView::changes);
    st.settle(400);
    if (auto* page = st.window().findChild<ui::ChangesView*>()) {
        const QList<SnapshotStore::Meta>& list = st.app().checkpoints();
        if (!list.isEmpty())
            page->select(list.last().id);
    }
    st.settle(400);
}

Registrar reg(QStringLiteral("changes"), [](SceneList& s) {
    s.add(QStringLiteral("changes-long-diff"), [](Stage& st) {
        st.openProject(seedProject(st));
        st.window().root()->setView(ui::MainView::changes);
        st.settle(600);
    });
    // The end of the long file's card: the truncation notice, then the added file's card.
    s.add(QStringLiteral("changes-long-diff-end"), [](Stage& st) {
        st.openProject(seedProject(st));
        st.window().root()->setView(ui::MainView::changes);
        st.settle(600);
        auto* scroll = st.window().findChild<QScrollArea*>(QStringLiteral("changes.cards"));
        QWidget* card = st.window().findChild<QWidget*>(QStringLiteral("changes.card.src/app.js"));
        if (scroll && card)
            scroll->verticalScrollBar()->setValue(card->geometry().bottom() - scroll->viewport()->height() / 2);
        st.settle(200);
    });
    s.add(QStringLiteral("changes-older-selected"), [](Stage& st) { showOldestSelected(st); });
    // The confirmation before rolling back to the oldest checkpoint.
    s.add(QStringLiteral("changes-rollback-confirm"), [](Stage& st) {
        showOldestSelected(st);
        if (auto* rollback = st.window().findChild<QPushButton*>(QStringLiteral("changes.rollback")))
            rollback->click();
        st.settle(400);
    });
    // A folder whose ".tessarvelon" is a file: no checkpoints can be kept, and both the left
    // pane and the empty page say so.
    s.add(QStringLiteral("changes-cannot-keep"), [](Stage& st) {
        const QString dir = st.makeDir(QStringLiteral("cloned-site"));
        put(dir, QStringLiteral("index.html"), "<h1>Site</h1>\n");
        put(dir, QStringLiteral(".tessarvelon"), "not a folder\n");
        st.openProject(dir);
        st.window().root()->setView(ui::MainView::changes);
        st.settle(400);
    });
    s.add(QStringLiteral("changes-cannot-keep-chat"), [](Stage& st) {
        const QString dir = st.makeDir(QStringLiteral("cloned-site"));
        put(dir, QStringLiteral("index.html"), "<h1>Site</h1>\n");
        put(dir, QStringLiteral(".tessarvelon"), "not a folder\n");
        st.openProject(dir);
        st.window().root()->setView(ui::MainView::chat);
        st.settle(400);
    });
    s.add(QStringLiteral("changes-no-project"), [](Stage& st) {
        st.window().root()->setView(ui::MainView::changes);
        st.settle(200);
    });
    s.add(QStringLiteral("share"), [](Stage& st) {
        const QString dir = st.makeDir(QStringLiteral("todo-app"));
        put(dir, QStringLiteral("dist/index.html"), "<h1>To-do</h1>\n");
        st.openProject(dir);
        st.window().root()->setView(ui::MainView::share);
        st.settle(300);
    });
    s.add(QStringLiteral("share-no-entry-page"), [](Stage& st) {
        const QString dir = st.makeDir(QStringLiteral("notes-only"));
        put(dir, QStringLiteral("README.md"), "notes\n");
        st.openProject(dir);
        st.window().root()->setView(ui::MainView::share);
        st.settle(300);
    });
    // An export that worked while no file manager could show the archive: a note naming it.
    s.add(QStringLiteral("share-exported-unshown"), [](Stage& st) {
        const QString dir = st.makeDir(QStringLiteral("todo-app"));
        put(dir, QStringLiteral("index.html"), "<h1>To-do</h1>\n");
        st.openProject(dir);
        st.window().root()->setView(ui::MainView::share);
        st.settle(200);
        if (auto* page = st.window().root()->findChild<ui::ShareView*>())
            page->openEnded(ShareRules::Card::exportZip, false,
                            st.makeDir(QStringLiteral("exports")) + QStringLiteral("/todo-app.zip"));
        st.settle(200);
    });
    s.add(QStringLiteral("share-no-project"), [](Stage& st) {
        st.window().root()->setView(ui::MainView::share);
        st.settle(200);
    });
});

} // namespace
