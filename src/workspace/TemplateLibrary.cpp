/*
 * Holds the start page's six constant templates and builds the starter page a new project begins
 * with. `all()` builds the list once, in a function-local static, and hands out a reference to
 * that single copy. `AppTemplate::files()` turns a template whose `scaffold` is set into one
 * "index.html", whose content comes from `scaffoldHTML()` with the template's title and
 * description chosen by `pick` for the given language. `scaffoldHTML()` puts the page together
 * from fixed lines and inserts the title, the subtitle and a note picked for the language as they
 * are, without escaping.
 */
#include "TemplateLibrary.h"

#include <QStringList>

namespace tv {

// The result holds at most one file. With `scaffold` false it is empty. Otherwise it is
// "index.html", and no other file is ever produced here.
QList<ProjectFiles::ParsedFile> AppTemplate::files(Lang lang) const {
    if (!scaffold)
        return {};
    // The chosen title reaches the page twice: `scaffoldHTML` puts it in both the `<title>`
    // element and the `<h1>`. The chosen description becomes the paragraph under it.
    return {{QStringLiteral("index.html"),
             TemplateLibrary::scaffoldHTML(pick(lang, titleZh, titleEn), pick(lang, descZh, descEn), lang)}};
}

namespace TemplateLibrary {

// The static is built on the first call only, and the language makes that first build thread-safe.
// Every later call returns the same list, so the reference stays valid for the rest of the
// program.
const QList<AppTemplate>& all() {
    // Each brace initialiser follows AppTemplate's field order: id, icon, titleZh, titleEn,
    // descZh, descEn, goalZh, goalEn, scaffold. A change to that order in the struct would
    // silently move every value into the wrong field. All six entries set scaffold to true, so
    // `files()` gives each of them the starter page.
    static const QList<AppTemplate> templates{
        {QStringLiteral("homepage"), QStringLiteral("person.crop.square.badge.camera"), QStringLiteral("个人主页"),
         QStringLiteral("Personal homepage"), QStringLiteral("一张干净的单页名片：简介、技能、联系方式。"),
         QStringLiteral("A clean one-page profile: bio, skills, contact."),
         QStringLiteral(
             "做一个个人主页单页网站（index.html，内联 CSS，无需框架）：顶部有姓名和一句话简介、关于我、技能标签、作品/经历、联系方式（邮箱与社交链接）。要求响应式、现代简洁、配色协调、有适当留白与微妙的过渡动画。"),
         QStringLiteral(
             "Build a one-page personal homepage (index.html, inline CSS, no framework): header with name and a one-line intro, About, skill tags, work/experience, and contact (email + social links). Make it responsive, modern, clean, with a harmonious palette, generous spacing, and subtle transitions."),
         true},
        {QStringLiteral("todo"), QStringLiteral("checklist"), QStringLiteral("待办清单"), QStringLiteral("To-do list"),
         QStringLiteral("能增删、勾选、本地保存的待办应用。"),
         QStringLiteral("Add, check off, and persist tasks locally."),
         QStringLiteral(
             "做一个待办清单网页应用（index.html + 内联 JS/CSS，纯前端）：可以输入并添加任务、勾选完成、删除任务、清除已完成；数据用 localStorage 本地保存，刷新不丢；界面简洁美观、移动端友好。"),
         QStringLiteral(
             "Build a to-do web app (index.html with inline JS/CSS, front-end only): add tasks, check them off, delete, and clear completed; persist with localStorage so a refresh keeps data; clean, attractive, mobile-friendly UI."),
         true},
        {QStringLiteral("landing"), QStringLiteral("sparkles"), QStringLiteral("产品落地页"),
         QStringLiteral("Product landing page"), QStringLiteral("卖点 + 行动按钮的营销落地页。"),
         QStringLiteral("A marketing page with benefits and a CTA."),
         QStringLiteral(
             "做一个产品落地页（index.html，内联 CSS）：醒目的标题与副标题、一个主行动按钮（CTA）、3 个卖点区块（带图标）、用户评价、底部页脚。风格现代有质感，响应式，配色和排版专业。"),
         QStringLiteral(
             "Build a product landing page (index.html, inline CSS): a bold headline and subhead, one primary CTA button, three benefit blocks with icons, testimonials, and a footer. Modern, polished, responsive, with professional color and typography."),
         true},
        {QStringLiteral("portfolio"), QStringLiteral("square.grid.2x2"), QStringLiteral("作品集"),
         QStringLiteral("Portfolio gallery"), QStringLiteral("网格展示作品的画廊页。"),
         QStringLiteral("A grid gallery to show off your work."),
         QStringLiteral(
             "做一个作品集画廊网页（index.html，内联 CSS）：顶部标题与简介，下面用响应式网格展示若干作品卡片（缩略图占位、标题、简介），鼠标悬停有放大/阴影效果，点击可展开查看详情。简洁现代。"),
         QStringLiteral(
             "Build a portfolio gallery page (index.html, inline CSS): a title and intro, then a responsive grid of project cards (placeholder thumbnail, title, blurb) with hover zoom/shadow, and click-to-expand details. Clean and modern."),
         true},
        {QStringLiteral("game"), QStringLiteral("gamecontroller"), QStringLiteral("小游戏"),
         QStringLiteral("Mini game"), QStringLiteral("一个能玩起来的简单网页小游戏。"),
         QStringLiteral("A simple, playable browser game."),
         QStringLiteral(
             "做一个简单好玩的网页小游戏（index.html + 内联 JS/CSS，纯前端）：比如猜数字或反应力点击游戏。要有开始/重玩按钮、计分、清晰的规则说明和反馈，界面活泼。"),
         QStringLiteral(
             "Build a simple, fun browser game (index.html with inline JS/CSS, front-end only) — e.g. guess-the-number or a reaction-click game. Include start/replay buttons, scoring, clear rules and feedback, and a lively UI."),
         true},
        {QStringLiteral("dashboard"), QStringLiteral("chart.bar.xaxis"), QStringLiteral("数据看板"),
         QStringLiteral("Data dashboard"), QStringLiteral("用图表展示一些示例数据。"),
         QStringLiteral("Show sample data with charts."),
         QStringLiteral(
             "做一个数据看板网页（index.html，内联 JS/CSS）：顶部几张关键指标卡片，下面用 canvas 或内联 SVG 画 2-3 个图表（柱状/折线/饼图），用一组示例数据填充。布局整齐、响应式、专业。"),
         QStringLiteral(
             "Build a data dashboard page (index.html, inline JS/CSS): a row of key-metric cards up top, then 2–3 charts (bar/line/pie) drawn with canvas or inline SVG, filled with sample data. Tidy, responsive, professional layout."),
         true},
    };
    // A reference to the function-local static is returned, so callers never copy the list unless
    // they choose to.
    return templates;
}

// Title and subtitle go into the markup verbatim. A `<` or `&` in either becomes part of the HTML,
// so callers must pass plain text. The templates in this file pass only their own constant titles
// and descriptions.
QString scaffoldHTML(const QString& title, const QString& subtitle, Lang lang) {
    // The note under the card is picked by the same `lang` as the page's `lang` attribute, which
    // keeps the text and the declared language in step.
    const QString tag = pick(lang, QStringLiteral("AI 正在为你制作这个项目……这是初始页面。"),
                             QStringLiteral("The AI is building this project for you… this is the starter page."));
    // Each entry is one line of the finished page. The only parts that vary are the `lang`
    // attribute ("zh-CN" or "en"), the title (used twice), the subtitle and the note.
    const QStringList lines{
        QStringLiteral("<!doctype html>"),
        QStringLiteral("<html lang=\"") + pick(lang, QStringLiteral("zh-CN"), QStringLiteral("en")) +
            QStringLiteral("\">"),
        QStringLiteral("<head>"),
        QStringLiteral("  <meta charset=\"utf-8\" />"),
        QStringLiteral("  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\" />"),
        QStringLiteral("  <title>") + title + QStringLiteral("</title>"),
        QStringLiteral("  <style>"),
        QStringLiteral("    :root { color-scheme: light dark; }"),
        QStringLiteral("    * { box-sizing: border-box; }"),
        QStringLiteral("    body { margin: 0; min-height: 100vh; display: grid; place-items: center;"),
        QStringLiteral("      font-family: -apple-system, system-ui,\"Segoe UI\", Roboto, sans-serif;"),
        QStringLiteral(
            "      background: radial-gradient(1200px 600px at 50% -10%, #fff3e6, transparent), #faf7f5; color: #2b2b2b; }"),
        QStringLiteral("    .card { text-align: center; padding: 48px 40px; max-width: 560px;"),
        QStringLiteral("      background: rgba(255,255,255,.7); border: 1px solid rgba(0,0,0,.06);"),
        QStringLiteral(
            "      border-radius: 18px; box-shadow: 0 20px 60px rgba(0,0,0,.08); backdrop-filter: blur(8px); }"),
        QStringLiteral("    h1 { margin: 0 0 8px; font-size: 28px; }"),
        QStringLiteral("    p { margin: 0; color: #6b6b6b; line-height: 1.6; }"),
        QStringLiteral("    .tag { display: inline-block; margin-top: 18px; padding: 6px 12px; font-size: 13px;"),
        QStringLiteral("      color: #c8641d; background: #ffe9d6; border-radius: 999px; }"),
        QStringLiteral("  </style>"),
        QStringLiteral("</head>"),
        QStringLiteral("<body>"),
        QStringLiteral("  <main class=\"card\">"),
        QStringLiteral("    <h1>") + title + QStringLiteral("</h1>"),
        QStringLiteral("    <p>") + subtitle + QStringLiteral("</p>"),
        QStringLiteral("    <span class=\"tag\">") + tag + QStringLiteral("</span>"),
        QStringLiteral("  </main>"),
        QStringLiteral("</body>"),
        QStringLiteral("</html>"),
    };
    // `join` puts separators only between entries, so the page has no newline after `</html>`. For
    // example, three entries would give exactly two newlines.
    return lines.join(QLatin1Char('\n'));
}

} // namespace TemplateLibrary

} // namespace tv
