/*
 * Checks the app-template table against values written out here. The to-do template's starter page
 * must equal a hand-filled copy of kStarter in both languages. All six templates must appear in a
 * fixed order, each with its icon, the scaffold flag set and texts in the right script. Every
 * starter page must carry its own title and description, and every goal text must match word for
 * word. Clearing the scaffold flag must leave a template with no files. All lookups go through
 * byId, so an unknown id fails the field checks instead of leaving a dangling reference.
 */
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

// The pattern is static, so it is compiled once and then shared by every call; one Han character
// anywhere in the string is enough for a match.
bool hasHan(const QString& s) {
    static const QRegularExpression han(QStringLiteral("\\p{Han}"), QRegularExpression::UseUnicodePropertiesOption);
    return han.match(s).hasMatch();
}

// A linear search over TemplateLibrary::all(). A miss returns a reference to a function-local
// static default template, which outlives the call, so callers never hold a dangling reference.
const AppTemplate& byId(const QString& id) {
    for (const AppTemplate& t : TemplateLibrary::all())
        if (t.id == id)
            return t;
    static const AppTemplate none;
    return none;
}

} // namespace

// The expected pages fill %1 to %4 of kStarter in one multi-argument arg() pass, so a '%' inside a
// filled-in text would not be treated as a placeholder.
TEST(TemplateLibraryTest, StarterPagesInBothLanguages) {
    struct Case {
        Lang lang;
        QString expected;
    } cases[] = {
        {Lang::en,
         QString::fromUtf8(kStarter).arg("en", "To-do list", "Add, check off, and persist tasks locally.",
                                         "The AI is building this project for you… this is the starter page.")},
        {Lang::zh, QString::fromUtf8(kStarter).arg("zh-CN", "待办清单", "能增删、勾选、本地保存的待办应用。",
                                                   "AI 正在为你制作这个项目……这是初始页面。")},
    };
    for (const Case& c : cases) {
        // The to-do template must scaffold exactly one file, index.html; the ASSERT stops the loop
        // before files[0] is read from an empty list.
        const QList<ProjectFiles::ParsedFile> files = byId("todo").files(c.lang);
        ASSERT_EQ(files.size(), 1);
        EXPECT_EQ(files[0].path, "index.html");
        // The actual page is streamed on failure so the mismatch can be read in full.
        EXPECT_EQ(files[0].content, c.expected) << files[0].content.toStdString();
        // Repeats the full comparison as a plain check that nothing trails the closing tag.
        EXPECT_TRUE(files[0].content.endsWith("</html>"));
    }
}

TEST(TemplateLibraryTest, TableHoldsSixTemplatesInOrderWithTextsInTheirLanguage) {
    // Each pair is an id and its icon name, in the order the table must hold them; expected[i] is
    // matched against all()[i].
    const std::pair<QString, QString> expected[] = {
        {"homepage", "person.crop.square.badge.camera"},
        {"todo", "checklist"},
        {"landing", "sparkles"},
        {"portfolio", "square.grid.2x2"},
        {"game", "gamecontroller"},
        {"dashboard", "chart.bar.xaxis"},
    };
    const QList<AppTemplate>& all = TemplateLibrary::all();
    // Asserting the count first keeps expected[i] in range if the table grows or shrinks.
    ASSERT_EQ(all.size(), std::size(expected));
    for (qsizetype i = 0; i < all.size(); ++i) {
        const AppTemplate& t = all[i];
        EXPECT_EQ(t.id, expected[i].first);
        EXPECT_EQ(t.icon, expected[i].second) << t.id.toStdString();
        EXPECT_TRUE(t.scaffold) << t.id.toStdString();
        // Each Chinese text needs at least one Han character, which also rules out an empty
        // string. Each English text must be non-empty and contain none.
        for (const QString& zh : {t.titleZh, t.descZh, t.goalZh})
            EXPECT_TRUE(hasHan(zh)) << t.id.toStdString() << ": " << zh.toStdString();
        for (const QString& en : {t.titleEn, t.descEn, t.goalEn})
            EXPECT_TRUE(!en.isEmpty() && !hasHan(en)) << t.id.toStdString() << ": " << en.toStdString();
        // Each starter page shows the template's own title twice and its description once.
        for (Lang lang : {Lang::zh, Lang::en}) {
            // value(0) yields a default file for an empty list, so a template without files fails
            // the contains checks instead of indexing out of range.
            const QString page = t.files(lang).value(0).content;
            const QString title = pick(lang, t.titleZh, t.titleEn);
            // The trailing newline pins each tag to the end of its own line in the page.
            EXPECT_TRUE(page.contains("<title>" + title + "</title>\n")) << t.id.toStdString();
            EXPECT_TRUE(page.contains("<h1>" + title + "</h1>\n")) << t.id.toStdString();
            // count() == 1 requires the description to appear as a paragraph exactly once, not
            // merely somewhere in the page.
            EXPECT_EQ(page.count("<p>" + pick(lang, t.descZh, t.descEn) + "</p>"), 1) << t.id.toStdString();
        }
    }
    // Spot checks that pin two goals exactly: one English, one Chinese.
    EXPECT_EQ(
        byId("game").goalEn,
        "Build a simple, fun browser game (index.html with inline JS/CSS, front-end only) — e.g. guess-the-number "
        "or a reaction-click game. Include start/replay buttons, scoring, clear rules and feedback, and a lively UI.");
    EXPECT_EQ(byId("dashboard").goalZh,
              "做一个数据看板网页（index.html，内联 JS/CSS）：顶部几张关键指标卡片，下面用 canvas 或内联 SVG 画 2-3 "
              "个图表（柱状/折线/饼图），用一组示例数据填充。布局整齐、响应式、专业。");
}

TEST(TemplateLibraryTest, NoScaffoldMeansNoFiles) {
    // byId returns a const reference, so the template is copied here before its flag is changed.
    AppTemplate t = byId("landing");
    t.scaffold = false;
    // With scaffold false, files() must be empty for each language, not just one of them.
    EXPECT_TRUE(t.files(Lang::zh).isEmpty());
    EXPECT_TRUE(t.files(Lang::en).isEmpty());
}

// The twelve build requests as the agents receive them, written out here rather than read from
// the table under test.
TEST(TemplateLibraryTest, GoalTextsStandExactly) {
    // u"" literals hold UTF-16 text that fromUtf16 turns into QString as is.
    struct Row {
        const char* id;
        const char16_t* zh;
        const char16_t* en;
    };
    const Row rows[] = {
        {"homepage",
         u"做一个个人主页单页网站（index.html，内联 CSS，无需框架）：顶部有姓名和一句话简介、关于我、技能标签、作品/经历、联系方式（邮箱与社交链接）。要求响应式、现代简洁、配色协调、有适当留白与微妙的过渡动画。",
         u"Build a one-page personal homepage (index.html, inline CSS, no framework): header with name and a one-line intro, About, skill tags, work/experience, and contact (email + social links). Make it responsive, modern, clean, with a harmonious palette, generous spacing, and subtle transitions."},
        {"todo",
         u"做一个待办清单网页应用（index.html + 内联 JS/CSS，纯前端）：可以输入并添加任务、勾选完成、删除任务、清除已完成；数据用 localStorage 本地保存，刷新不丢；界面简洁美观、移动端友好。",
         u"Build a to-do web app (index.html with inline JS/CSS, front-end only): add tasks, check them off, delete, and clear completed; persist with localStorage so a refresh keeps data; clean, attractive, mobile-friendly UI."},
        {"landing",
         u"做一个产品落地页（index.html，内联 CSS）：醒目的标题与副标题、一个主行动按钮（CTA）、3 个卖点区块（带图标）、用户评价、底部页脚。风格现代有质感，响应式，配色和排版专业。",
         u"Build a product landing page (index.html, inline CSS): a bold headline and subhead, one primary CTA button, three benefit blocks with icons, testimonials, and a footer. Modern, polished, responsive, with professional color and typography."},
        {"portfolio",
         u"做一个作品集画廊网页（index.html，内联 CSS）：顶部标题与简介，下面用响应式网格展示若干作品卡片（缩略图占位、标题、简介），鼠标悬停有放大/阴影效果，点击可展开查看详情。简洁现代。",
         u"Build a portfolio gallery page (index.html, inline CSS): a title and intro, then a responsive grid of project cards (placeholder thumbnail, title, blurb) with hover zoom/shadow, and click-to-expand details. Clean and modern."},
        {"game",
         u"做一个简单好玩的网页小游戏（index.html + 内联 JS/CSS，纯前端）：比如猜数字或反应力点击游戏。要有开始/重玩按钮、计分、清晰的规则说明和反馈，界面活泼。",
         u"Build a simple, fun browser game (index.html with inline JS/CSS, front-end only) — e.g. guess-the-number or a reaction-click game. Include start/replay buttons, scoring, clear rules and feedback, and a lively UI."},
        {"dashboard",
         u"做一个数据看板网页（index.html，内联 JS/CSS）：顶部几张关键指标卡片，下面用 canvas 或内联 SVG 画 2-3 个图表（柱状/折线/饼图），用一组示例数据填充。布局整齐、响应式、专业。",
         u"Build a data dashboard page (index.html, inline JS/CSS): a row of key-metric cards up top, then 2–3 charts (bar/line/pie) drawn with canvas or inline SVG, filled with sample data. Tidy, responsive, professional layout."},
    };
    const QList<AppTemplate>& all = TemplateLibrary::all();
    // rows holds six entries, so this assert keeps rows[i] in range below.
    ASSERT_EQ(all.size(), 6);
    for (qsizetype i = 0; i < all.size(); ++i) {
        // Labels each failure with the template id it came from.
        SCOPED_TRACE(rows[i].id);
        EXPECT_EQ(all[i].id, QLatin1String(rows[i].id));
        EXPECT_EQ(all[i].goalZh, QString::fromUtf16(rows[i].zh));
        EXPECT_EQ(all[i].goalEn, QString::fromUtf16(rows[i].en));
    }
}
