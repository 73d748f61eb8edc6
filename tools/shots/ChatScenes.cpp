// Scenes of the chat page and the start page: panes not connected, connecting and connected, a
// planned and built conversation with Markdown, a long message collapsed and expanded, an error,
// the activity row, collab mode while both panes work, and the right pane previewing its page.
// Most are taken at the smallest window (1040 × 640), where texts are first cut off.

#include "Scene.h"

#include "AgentPanelView.h"
#include "ChatView.h"
#include "IconButton.h"
#include "MessageRow.h"
#include "PanePreviewView.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>

using namespace tv;
using namespace tv::shots;

namespace {

const QSize smallest(1040, 640);

bool en(Stage& st) { return st.lang() == Lang::en; }
QString tr(Stage& st, const char* zh, const char* english) {
    return en(st) ? QString::fromUtf8(english) : QString::fromUtf8(zh);
}

// A small page and a picture, as the right pane would have written them.
QString homepage(Stage& st) {
    const QString dir = st.makeDir(QStringLiteral("homepage"));
    const QByteArray title = en(st) ? "My little homepage" : "我的个人主页";
    const QByteArray text =
        en(st) ? "Hello! I like hiking, tea and small web pages." : "你好！我喜欢徒步、喝茶和做小网页。";
    put(dir, QStringLiteral("index.html"),
        "<!doctype html><html><head><meta charset=\"utf-8\"><link rel=\"stylesheet\" href=\"style.css\"></head><body>"
        "<header><h1>" +
            title + "</h1></header><main><p>" + text +
            "</p><img src=\"images/logo.png\" width=\"96\"></main>"
            "</body></html>");
    put(dir, QStringLiteral("style.css"),
        "body{font-family:sans-serif;margin:0;background:#fdf6ec;color:#333}"
        "header{background:#f08a24;color:#fff;padding:32px 36px}h1{margin:0;font-size:28px}main{padding:24px 36px;font-size:17px}");
    put(dir, QStringLiteral("about.html"), "<!doctype html><meta charset=\"utf-8\"><h1>About</h1>");
    QImage logo(192, 192, QImage::Format_ARGB32);
    logo.fill(Qt::transparent);
    {
        QPainter p(&logo);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(0xf0, 0x8a, 0x24));
        p.setPen(Qt::NoPen);
        p.drawEllipse(16, 16, 160, 160);
        p.setBrush(Qt::white);
        p.drawEllipse(60, 60, 72, 72);
    }
    QDir().mkpath(dir + QStringLiteral("/images"));
    logo.save(dir + QStringLiteral("/images/logo.png"));
    return dir;
}

void showChat(Stage& st, QSize size = smallest) {
    st.resize(size);
    st.openProject(homepage(st));
    st.window().root()->setView(ui::MainView::chat);
    st.settle(200);
}

ui::AgentPanelView* pane(Stage& st, AgentKind kind) {
    return st.window().findChild<ui::AgentPanelView*>(QStringLiteral("pane.") + toString(kind));
}

void connectBoth(Stage& st) {
    st.probe().setSessionAuth(AgentKind::claude, AuthStatus{true, std::nullopt});
    st.probe().setSessionAuth(AgentKind::codex, AuthStatus{true, std::nullopt});
    st.settle(100);
}

QString agent(Stage& st, AgentKind kind) { return backendName(st.app().backend(kind)); }

void say(Stage& st, AgentKind kind, const QString& text, MsgKind msgKind = MsgKind::text, bool pending = false) {
    const Role role = kind == AgentKind::claude ? Role::claude : Role::codex;
    st.probe().post(role, msgKind, text, pending, std::nullopt, kind, agent(st, kind));
}

void user(Stage& st, AgentKind kind, const QString& text) {
    st.probe().post(Role::user, MsgKind::text, text, false, std::nullopt, kind);
}

void system(Stage& st, AgentKind kind, const QString& text, MsgKind msgKind = MsgKind::text) {
    st.probe().post(Role::system, msgKind, text, false, std::nullopt, kind);
}

// One round of plan and build, with the inline Markdown an answer typically carries.
void conversation(Stage& st) {
    user(st, AgentKind::claude,
         tr(st, "做一个我的个人主页，橙色的，有一张头像。", "Make me a personal homepage, orange, with a picture."));
    say(st, AgentKind::claude,
        tr(st,
           "**计划**\n1. 建立 `index.html`，放标题和简介\n2. 用 `style.css` 设置*橙色*主题\n3. 在 `images/` 放一张头像\n\n"
           "完成后我会检查页面。参考：[MDN](https://developer.mozilla.org/)",
           "**Plan**\n1. Create `index.html` with a title and a short intro\n2. Give it an *orange* theme in `style.css`\n"
           "3. Put a picture in `images/`\n\nI will review the page afterwards. See [MDN](https://developer.mozilla.org/)"));
    user(st, AgentKind::codex, tr(st, "按左侧的计划实现。", "Build it following the plan on the left."));
    say(st, AgentKind::codex,
        tr(st, "已创建 `index.html`、`style.css` 和 `images/logo.png`。页面标题是**我的个人主页**。",
           "Created `index.html`, `style.css` and `images/logo.png`. The page's title is **My little homepage**."));
}

QString longText(Stage& st) {
    QString text = tr(st, "审查报告：\n", "Review report:\n");
    for (int i = 1; i <= 40; ++i)
        text += tr(st, "第 %1 行：检查 `index.html` 的结构与样式，一切正常。\n",
                   "Line %1: checked the structure and styles of `index.html`, all fine.\n")
                    .arg(i);
    return text;
}

void expandFirstLong(Stage& st, AgentKind kind) {
    ui::AgentPanelView* p = pane(st, kind);
    if (!p)
        return;
    for (ui::MessageRow* row : p->findChildren<ui::MessageRow*>())
        if (row->isLong() && row->expandButton()) {
            row->expandButton()->click();
            break;
        }
    st.settle(300);
}

Registrar reg(QStringLiteral("chat"), [](SceneList& s) {
    s.add(QStringLiteral("chat-not-connected"), [](Stage& st) { showChat(st); });
    s.add(QStringLiteral("chat-no-project"), [](Stage& st) {
        st.resize(smallest);
        st.window().root()->setView(ui::MainView::chat);
        st.settle(300);
    });
    s.add(QStringLiteral("chat-connecting"), [](Stage& st) {
        showChat(st);
        st.probe().setConnecting(AgentKind::claude, true);
        st.probe().setConnecting(AgentKind::codex, true);
        st.settle(300);
    });
    s.add(QStringLiteral("chat-connected-keys"), [](Stage& st) {
        showChat(st);
        st.app().selectLaneOption(AgentKind::claude, LaneOption::claudeApi);
        st.app().selectLaneOption(AgentKind::codex, LaneOption::deepseek);
        st.app().setApiKey(AgentKind::claude, QStringLiteral("sk-ant-api03-not-a-real-key"));
        st.app().setApiKey(AgentKind::codex, QStringLiteral("sk-not-a-real-key"));
        st.settle(100);
        connectBoth(st);
    });
    // The keyring could not store the key the user typed and connected with: the line under the
    // key field says so.
    s.add(QStringLiteral("chat-key-not-stored"), [](Stage& st) {
        showChat(st);
        st.app().selectLaneOption(AgentKind::claude, LaneOption::claudeApi);
        st.app().selectLaneOption(AgentKind::codex, LaneOption::openAI);
        st.refuseKeyStore();
        st.settle(100);
        ui::AgentPanelView* left = pane(st, AgentKind::claude);
        auto* key = left ? left->findChild<QLineEdit*>(QStringLiteral("header.key")) : nullptr;
        auto* connect = left ? left->findChild<QPushButton*>(QStringLiteral("header.connect")) : nullptr;
        if (!key || !connect)
            return;
        key->setFocus();
        QTest::keyClicks(key, QStringLiteral("sk-ant-api03-not-a-real-key"));
        connect->click();
        st.settle(600);
    });
    s.add(QStringLiteral("chat-connected-tools"), [](Stage& st) {
        showChat(st);
        st.app().selectLaneOption(AgentKind::claude, LaneOption::claudeCode);
        st.app().selectLaneOption(AgentKind::codex, LaneOption::codex);
        st.settle(100);
        st.probe().setSessionAuth(AgentKind::claude, AuthStatus{true, QStringLiteral("me@example.com")});
        st.probe().setSessionAuth(AgentKind::codex, AuthStatus{true, QStringLiteral("ChatGPT Plus")});
        st.settle(100);
    });
    s.add(QStringLiteral("chat-conversation"), [](Stage& st) {
        showChat(st);
        connectBoth(st);
        conversation(st);
        st.settle(400);
    });
    s.add(QStringLiteral("chat-conversation-wide"), [](Stage& st) {
        showChat(st, QSize(1440, 920));
        connectBoth(st);
        conversation(st);
        st.settle(400);
    });
    s.add(QStringLiteral("chat-markdown"), [](Stage& st) {
        showChat(st);
        connectBoth(st);
        say(st, AgentKind::claude,
            QStringLiteral("**bold**, *emphasis*, `inline code`, ~~struck~~ and [a link](https://example.com/).\n"
                           "# A heading stays literal\n- so does a list marker\n"
                           "<b>HTML is shown as text</b> <img src=x onerror=alert(1)>\n"
                           "Unbalanced **markers stay * literal `too"));
        say(st, AgentKind::codex,
            QStringLiteral(
                "https://example.com/a/very/long/address/without/any/spaces/that/must/wrap/inside/the/bubble/"
                "instead/of/widening/the/pane/aGVsbG8gd29ybGQgaGVsbG8gd29ybGQgaGVsbG8gd29ybGQgaGVsbG8=\n") +
                tr(st, "中文与 English 混排，**加粗**和`代码`。", "Mixed 中文 and English, **bold** and `code`."));
        st.settle(400);
    });
    s.add(QStringLiteral("chat-long"), [](Stage& st) {
        showChat(st);
        connectBoth(st);
        user(st, AgentKind::claude, tr(st, "检查一下页面。", "Please review the page."));
        say(st, AgentKind::claude, longText(st));
        user(st, AgentKind::codex, tr(st, "看看审查报告。", "Look at the review report."));
        say(st, AgentKind::codex, longText(st));
        st.settle(300);
        expandFirstLong(st, AgentKind::codex);
    });
    s.add(QStringLiteral("chat-error"), [](Stage& st) {
        showChat(st);
        connectBoth(st);
        user(st, AgentKind::claude, tr(st, "做一个待办清单。", "Make a to-do list."));
        system(st, AgentKind::claude,
               tr(st, "❌ 请求失败（HTTP 401）：API 密钥无效，请在上方检查密钥。",
                  "❌ Request failed (HTTP 401): the API key is not valid. Check the key above."),
               MsgKind::error);
        user(st, AgentKind::codex, tr(st, "写入文件。", "Write the files."));
        say(st, AgentKind::codex,
            tr(st, "连接中断：网络超时（60 秒）。", "The connection dropped: network timeout (60 s)."), MsgKind::error);
        st.settle(300);
    });
    s.add(QStringLiteral("chat-activity"), [](Stage& st) {
        showChat(st);
        connectBoth(st);
        conversation(st);
        say(st, AgentKind::codex, QString(), MsgKind::text, true);
        st.probe().setActivity(AgentKind::claude, tr(st, "正在审查 index.html…", "Reviewing index.html…"));
        st.probe().setActivity(AgentKind::codex, tr(st, "正在写入 style.css…", "Writing style.css…"));
        st.settle(400);
    });
    s.add(QStringLiteral("chat-collab"), [](Stage& st) {
        showChat(st);
        connectBoth(st);
        st.probe().setMode(Mode::collab);
        conversation(st);
        st.probe().setCollabActive(true);
        st.probe().setActivity(AgentKind::codex, tr(st, "正在执行计划…", "Carrying out the plan…"));
        st.settle(400);
    });
    s.add(QStringLiteral("chat-preview"), [](Stage& st) {
        showChat(st);
        connectBoth(st);
        conversation(st);
        if (ui::AgentPanelView* p = pane(st, AgentKind::codex))
            p->setMode(ui::PaneMode::preview);
        st.settle(2500);
    });
    s.add(QStringLiteral("chat-preview-image"), [](Stage& st) {
        showChat(st);
        connectBoth(st);
        if (ui::AgentPanelView* p = pane(st, AgentKind::codex)) {
            p->setMode(ui::PaneMode::preview);
            st.settle(300);
            for (QAbstractButton* chip : p->findChildren<QAbstractButton*>(QStringLiteral("preview.chip")))
                if (chip->text().contains(QStringLiteral("logo")))
                    chip->click();
        }
        st.settle(600);
    });
    s.add(QStringLiteral("start-project"), [](Stage& st) {
        st.resize(smallest);
        st.openProject(homepage(st));
        st.window().root()->setView(ui::MainView::start);
        st.settle(300);
    });
});

} // namespace
