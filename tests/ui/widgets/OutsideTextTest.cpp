// Names and texts from outside shown as what they are: control characters of a file name as
// visible marks, markup in a tooltip as text, a text set into a sentence in an isolate of its own.

#include "AccessibleDiffBody.h"
#include "ChangesRules.h"
#include "ElidedLabel.h"
#include "HeaderRules.h"
#include "MemoryRules.h"
#include "PreviewChip.h"
#include "ProjectButton.h"
#include "QtPrinters.h"
#include "RunRules.h"
#include "StatusDot.h"
#include "TimelineRow.h"
#include "UiFind.h"
#include "VisibleName.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QToolTip>

#include <functional>

#include "BidiLevels.h"

using namespace tv;
using namespace tv::ui;
using tv::test::bidiLevels;

// Each control, bidirectional-control or separator character becomes <U+XXXX> with four upper-case
// hex digits. Letters of any script, punctuation, markup-like text and a zero-width joiner inside
// an emoji sequence are left untouched, and an empty name stays empty.
TEST(VisibleFileName, ControlCharactersShowAsMarksAndOrdinaryNamesStay) {
    struct Case {
        const char* name;
        QString in;
        QString shown;
    };
    const Case cases[] = {
        {"right-to-left override", QStringLiteral("evil\u202Elmth.txt.html"),
         QStringLiteral("evil<U+202E>lmth.txt.html")},
        {"embeddings and their end", QStringLiteral("a\u202Ab\u202Bc\u202Cd\u202De"),
         QStringLiteral("a<U+202A>b<U+202B>c<U+202C>d<U+202D>e")},
        {"isolates", QStringLiteral("\u2066x\u2067y\u2068z\u2069.png"),
         QStringLiteral("<U+2066>x<U+2067>y<U+2068>z<U+2069>.png")},
        {"direction marks", QStringLiteral("a\u200Eb\u200Fc\u061Cd"), QStringLiteral("a<U+200E>b<U+200F>c<U+061C>d")},
        {"line breaks", QStringLiteral("two\nlines\r.txt"), QStringLiteral("two<U+000A>lines<U+000D>.txt")},
        {"separators", QStringLiteral("a\u2028b\u2029c"), QStringLiteral("a<U+2028>b<U+2029>c")},
        {"other controls", QStringLiteral("t\tab\u0001\u007F\u0085\u009F"),
         QStringLiteral("t<U+0009>ab<U+0001><U+007F><U+0085><U+009F>")},
        {"plain ASCII", QStringLiteral("src/index.html"), QStringLiteral("src/index.html")},
        {"spaces and punctuation", QStringLiteral("My App (v2) - <b>.txt"), QStringLiteral("My App (v2) - <b>.txt")},
        {"Chinese", QStringLiteral("图片-照片.png"), QStringLiteral("图片-照片.png")},
        {"Hebrew and Arabic letters", QStringLiteral("שלום مرحبا.txt"), QStringLiteral("שלום مرحبا.txt")},
        {"an emoji joined by a zero-width joiner", QStringLiteral("👩\u200D💻.png"), QStringLiteral("👩\u200D💻.png")},
        {"empty", QString(), QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(visibleFileName(c.in), c.shown) << c.name;
}

// Every widget whose tooltip carries text from outside: a shortened label's full text (titles,
// paths, issue messages), a preview chip's path, the project button's folder, the status dot's
// account name.
TEST(PlainToolTip, MarkupInATooltipFromOutsideShowsAsText) {
    // Bold markup and an image tag pointing at a local file: if a tooltip rendered rich text, the
    // shown text would differ from this string.
    const QString text = QStringLiteral("<b>bold</b> <img src=\"file:///etc/hostname\"> and a long tail of words");
    struct Case {
        const char* name;
        std::function<QWidget*(QWidget*)> make;
    };
    const Case cases[] = {
        {"shortened label",
         [&](QWidget* host) {
             // A 100-pixel-wide label cannot hold the text, so it is shortened and its tooltip
             // carries the full text.
             auto* label = new ElidedLabel(TextStyle::body, Tok::labelPrimary, 1, host);
             label->setFullText(text);
             label->setGeometry(0, 0, 100, 30);
             return label;
         }},
        {"preview chip", [&](QWidget* host) { return new PreviewChip(text, host); }},
        {"project button",
         [&](QWidget* host) {
             auto* button = new ProjectButton(host);
             button->setToolTip(text);
             return button;
         }},
        {"status dot",
         [&](QWidget* host) {
             auto* dot = new StatusDot(Tok::green, 9, host);
             dot->setToolTip(text);
             return dot;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh host per case, destroyed at the end of the iteration along with the widget it
        // owns.
        QWidget host;
        host.resize(300, 60);
        QWidget* w = c.make(&host);
        host.show();
        // The widget must hold the exact text first, so a mismatch below can only come from how
        // the tooltip shows it.
        ASSERT_EQ(w->toolTip(), text);
        const QPoint at = w->rect().center();
        // A tooltip request at the widget's centre, with the global position the tip is placed
        // from.
        QHelpEvent help(QEvent::ToolTip, at, w->mapToGlobal(at));
        QApplication::sendEvent(w, &help);
        ASSERT_TRUE(tv::test::waitFor([] { return tv::test::shownToolTip() != nullptr; }));
        // The shown tip must read as the raw markup, tags included, that is, shown as plain text.
        EXPECT_EQ(tv::test::readText(tv::test::shownToolTip()), text);
        QToolTip::hideText();
        // Waiting for the tip to go keeps the next case from reading this one's tooltip.
        ASSERT_TRUE(tv::test::waitFor([] { return tv::test::shownToolTip() == nullptr; }));
    }
}

namespace {

// A plan carrying only a kind and a label; its other fields keep their defaults.
ProjectRunner::Plan runPlan(ProjectRunner::PlanKind kind, const QString& label) {
    ProjectRunner::Plan plan;
    plan.kind = kind;
    plan.label = label;
    return plan;
}

} // namespace

// A label, a file name, an account or an error from outside set into one of our sentences: its
// bidirectional controls end where it ends, and the sentence's own words read as written.
TEST(OutsideTextInSentences, SitsInAnIsolateAndLeavesTheWordsAroundItAlone) {
    // U+2068 first-strong isolate and U+2069 pop directional isolate, the marks that fence the
    // value.
    const QChar fsi(0x2068), pdi(0x2069);
    struct Value {
        const char* name;
        QString text;
        QString wrapped; // as the sentence holds it
    };
    // Each value leaves a bidirectional control open; the expected wrapping shows how many closing
    // marks the sentence must add.
    const Value values[] = {
        {"right-to-left override left open", QStringLiteral("v1\u202Eevil"),
         fsi + QStringLiteral("v1\u202Eevil") + pdi},
        {"right-to-left embedding left open", QStringLiteral("v1\u202Bevil"),
         fsi + QStringLiteral("v1\u202Bevil") + pdi},
        // The isolate it opens is closed first, or our closing mark would close it instead.
        {"left-to-right isolate left open", QStringLiteral("v1\u2066evil"),
         fsi + QStringLiteral("v1\u2066evil") + pdi + pdi},
    };
    using K = ProjectRunner::PlanKind;
    struct Sentence {
        const char* name;
        std::function<QString(const QString&, Lang)> make;
        const char* zh; // %1 stands for the wrapped value
        const char* en;
    };
    // Eight sentences built by the code under test, each with the Chinese and English wording it
    // must produce around the value.
    const Sentence sentences[] = {
        {"rollback confirmation", [](const QString& v, Lang l) { return ChangesRules::rollbackMessage(v, l); },
         "项目文件会恢复到「%1」时的状态，这之后的改动会被撤销。",
         "Your files will return to the “%1” state; any later changes are undone."},
        {"connected account",
         [](const QString& v, Lang l) {
             return statusDotTooltip(AuthStatus{true, v}, l);
         },
         "已连接（%1）", "Connected (%1)"},
        {"memory save error", [](const QString& v, Lang l) { return MemoryRules::saveFailedText(v, l); },
         "保存失败：%1", "Save failed: %1"},
        {"static page", [](const QString& v, Lang l) { return run::planTitle(runPlan(K::staticSite, v), l); },
         "静态页面 · %1", "Static page · %1"},
        {"dev server", [](const QString& v, Lang l) { return run::runHint(runPlan(K::node, v), l); },
         "将启动开发服务器：%1", "Will start the dev server: %1"},
        {"script", [](const QString& v, Lang l) { return run::runHint(runPlan(K::python, v), l); }, "将运行：%1",
         "Will run: %1"},
        {"changes of a file", [](const QString& v, Lang l) { return diffBodyWords(v, l).name; }, "%1 的改动",
         "Changes in %1"},
        {"checkpoint row",
         [](const QString& v, Lang l) {
             // The row's accessible name joins the title, the badge text and the detail in that
             // order, as the expected strings show.
             TimelineRow row;
             row.setContent({v, pick(l, QStringLiteral("5分钟前 · 2 个文件"), QStringLiteral("5 min. ago · 2 files")),
                             pick(l, QStringLiteral("当前"), QStringLiteral("Current")), true});
             return row.accessibleName();
         },
         "%1, 当前, 5分钟前 · 2 个文件", "%1, Current, 5 min. ago · 2 files"},
    };
    // 8 sentences × 3 values × 2 languages gives 48 combinations, each traced by name.
    for (const Sentence& s : sentences) {
        for (const Value& v : values) {
            for (Lang lang : {Lang::zh, Lang::en}) {
                SCOPED_TRACE(std::string(s.name) + ", " + v.name + ", " + qPrintable(toString(lang)));
                const QString got = s.make(v.text, lang);
                QString expected = QString::fromUtf8(lang == Lang::zh ? s.zh : s.en);
                // For the third value, %1 becomes FSI, v1, the open LRI, evil, PDI, PDI, so the
                // outer isolate still ends exactly where the value does.
                expected.replace(QStringLiteral("%1"), v.wrapped);
                EXPECT_EQ(got, expected);
                // Every unit outside the value lays out left to right, at the paragraph's level.
                const qsizetype from = got.indexOf(v.wrapped);
                ASSERT_GE(from, 0);
                // bidiLevels is indexed per character of got. Level 0 means plain left-to-right at
                // paragraph level, so an override leaking out of the isolate would raise a level
                // here.
                const QList<int> levels = bidiLevels(got);
                for (qsizetype i = 0; i < got.size(); ++i)
                    if (i < from || i >= from + v.wrapped.size()) {
                        EXPECT_EQ(levels.value(i), 0) << "at " << i;
                    }
            }
        }
    }
}
