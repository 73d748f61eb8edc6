#include "TemplateLibrary.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

using namespace tv;

namespace {

// The starter page of the to-do template, written out by hand; %1 lang, %2 title, %3 text, %4 tag.
const char* kStarter = R"(<!doctype html>
<html lang="%1">
<head>
  <meta charset="utf-8" />
  <meta name="viewport" content="width=device-width, initial-scale=1" />
  <title>%2</title>
  <style>
    :root { color-scheme: light dark; }
    * { box-sizing: border-box; }
    body { margin: 0; min-height: 100vh; display: grid; place-items: center;
      font-family: -apple-system, system-ui,"Segoe UI", Roboto, sans-serif;
      background: radial-gradient(1200px 600px at 50% -10%, #fff3e6, transparent), #faf7f5; color: #2b2b2b; }
    .card { text-align: center; padding: 48px 40px; max-width: 560px;
      background: rgba(255,255,255,.7); border: 1px solid rgba(0,0,0,.06);
      border-radius: 18px; box-shadow: 0 20px 60px rgba(0,0,0,.08); backdrop-filter: blur(8px); }
    h1 { margin: 0 0 8px; font-size: 28px; }
    p { margin: 0; color: #6b6b6b; line-height: 1.6; }
    .tag { display: inline-block; margin-top: 18px; padding: 6px 12px; font-size: 13px;
      color: #c8641d; background: #ffe9d6; border-radius: 999px; }
  </style>
</head>
<body>
  <main class="card">
    <h1>%2</h1>
    <p>%3</p>
    <span class="tag">%4</span>
  </main>
</body>
</html>)";

bool hasHan(const QString& s) {
    static const QRegularExpression han(QStringLiteral("\\p{Han}"), QRegularExpression::UseUnicodePropertiesOption);
    return han.match(s).hasMatch();
}

const AppTemplate& byId(const QString& id) {
    for (const AppTemplate& t : TemplateLibrary::all())
        if (t.id == id)
            return t;
    static const AppTemplate none;
    return none;
}

} // namespace

TEST(TemplateLibraryTest, StarterPagesInBothLanguages) {
    struct Case {
        Lang lang;
        QString expected;
    } cases[] = {
        {Lang::en, QString::fromUtf8(kStarter).arg("en", "To-do list", "Add, check off, and persist tasks locally.",
                                                  "The AI is building this project for you… this is the starter page.")},
        {Lang::zh, QString::fromUtf8(kStarter).arg("zh-CN", "待办清单", "能增删、勾选、本地保存的待办应用。",
                                                  "AI 正在为你制作这个项目……这是初始页面。")},
    };
    for (const Case& c : cases) {
        const QList<ProjectFiles::ParsedFile> files = byId("todo").files(c.lang);
        ASSERT_EQ(files.size(), 1);
        EXPECT_EQ(files[0].path, "index.html");
        EXPECT_EQ(files[0].content, c.expected) << files[0].content.toStdString();
        EXPECT_TRUE(files[0].content.endsWith("</html>"));
    }
}

TEST(TemplateLibraryTest, TableHoldsSixTemplatesInOrderWithTextsInTheirLanguage) {
    const std::pair<QString, QString> expected[] = {
        {"homepage", "person.crop.square.badge.camera"}, {"todo", "checklist"},
        {"landing", "sparkles"},                         {"portfolio", "square.grid.2x2"},
        {"game", "gamecontroller"},                      {"dashboard", "chart.bar.xaxis"},
    };
    const QList<AppTemplate>& all = TemplateLibrary::all();
    ASSERT_EQ(all.size(), std::size(expected));
    for (qsizetype i = 0; i < all.size(); ++i) {
        const AppTemplate& t = all[i];
        EXPECT_EQ(t.id, expected[i].first);
        EXPECT_EQ(t.icon, expected[i].second) << t.id.toStdString();
        EXPECT_TRUE(t.scaffold) << t.id.toStdString();
        for (const QString& zh : {t.titleZh, t.descZh, t.goalZh})
            EXPECT_TRUE(hasHan(zh)) << t.id.toStdString() << ": " << zh.toStdString();
        for (const QString& en : {t.titleEn, t.descEn, t.goalEn})
            EXPECT_TRUE(!en.isEmpty() && !hasHan(en)) << t.id.toStdString() << ": " << en.toStdString();
        // Each starter page shows the template's own title twice and its description once.
        for (Lang lang : {Lang::zh, Lang::en}) {
            const QString page = t.files(lang).value(0).content;
            const QString title = pick(lang, t.titleZh, t.titleEn);
            EXPECT_TRUE(page.contains("<title>" + title + "</title>\n")) << t.id.toStdString();
            EXPECT_TRUE(page.contains("<h1>" + title + "</h1>\n")) << t.id.toStdString();
            EXPECT_EQ(page.count("<p>" + pick(lang, t.descZh, t.descEn) + "</p>"), 1) << t.id.toStdString();
        }
    }
    EXPECT_EQ(byId("game").goalEn,
              "Build a simple, fun browser game (index.html with inline JS/CSS, front-end only) — e.g. guess-the-number "
              "or a reaction-click game. Include start/replay buttons, scoring, clear rules and feedback, and a lively UI.");
    EXPECT_EQ(byId("dashboard").goalZh,
              "做一个数据看板网页（index.html，内联 JS/CSS）：顶部几张关键指标卡片，下面用 canvas 或内联 SVG 画 2-3 "
              "个图表（柱状/折线/饼图），用一组示例数据填充。布局整齐、响应式、专业。");
}

TEST(TemplateLibraryTest, NoScaffoldMeansNoFiles) {
    AppTemplate t = byId("landing");
    t.scaffold = false;
    EXPECT_TRUE(t.files(Lang::zh).isEmpty());
    EXPECT_TRUE(t.files(Lang::en).isEmpty());
}
