// The share page on real project folders, with the fake desktop answering the save panel.

#include "ElidedLabel.h"
#include "EmptyState.h"
#include "InkLabel.h"
#include "LogCapture.h"
#include "Pixels.h"
#include "QtPrinters.h"
#include "ShareActionCard.h"
#include "ShareView.h"
#include "Spinner.h"
#include "SymbolView.h"
#include "UiFixture.h"

#include <gtest/gtest.h>

#include <QTest>

#include <cstring>

using namespace tv;
using namespace tv::ui;
using tv::test::find;
using tv::test::findAny;
using tv::test::shown;
using tv::test::waitFor;
using tv::test::writeFile;

namespace {

class SharePage : public tv::test::UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        setLanguage(Lang::en);
    }
    ShareView* showPage() {
        root().setView(MainView::share);
        settle();
        return findAny<ShareView>(&host(), QStringLiteral("page.share"));
    }
    void open(const QString& cwd, std::optional<QString> name) { ControllerProbe{app()}.setProjectInfo({cwd, name}); }
};

} // namespace

TEST_F(SharePage, WithoutAProjectOnlyTheEmptyState) {
    ShareView* page = showPage();
    ASSERT_TRUE(page);
    auto* empty = find<EmptyState>(page, QStringLiteral("share.placeholder"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->titleLabel()->text(), "No project selected");
    EXPECT_EQ(empty->subtitleLabel()->text(), "Build something first, then come back to share.");
    EXPECT_FALSE(shown(findAny<QWidget>(page, QStringLiteral("share.export"))));
}

TEST_F(SharePage, OpenableResultTable) {
    struct Case {
        const char* entry; // nullptr: no entry page
        bool openable;
    };
    ShareView* page = showPage();
    int n = 0;
    for (const Case& c : {Case{nullptr, false}, Case{"index.html", true}, Case{"dist/index.html", true},
                          Case{"build/index.html", true}, Case{"public/index.html", true}, Case{"src/index.html", true},
                          Case{"docs/index.html", false}, Case{"index.htm", false}}) {
        SCOPED_TRACE(c.entry ? c.entry : "none");
        const QString dir = makeDir(QStringLiteral("p%1").arg(n++));
        ASSERT_TRUE(writeFile(dir + QStringLiteral("/readme.md"), "x"));
        if (c.entry) {
            ASSERT_TRUE(writeFile(dir + QLatin1Char('/') + QString::fromUtf8(c.entry), "<p>hi</p>"));
        }
        open(dir, QStringLiteral("p"));
        auto* card = findAny<ShareActionCard>(page, QStringLiteral("share.open"));
        ASSERT_TRUE(card && shown(card));
        EXPECT_EQ(card->isEnabled(), c.openable);
        EXPECT_DOUBLE_EQ(card->drawnOpacity(), c.openable ? 1.0 : 0.5);
        desktop.opened.clear();
        tv::test::click(card);
        EXPECT_EQ(desktop.opened.size(), c.openable ? 1 : 0);
        if (c.openable) {
            EXPECT_EQ(desktop.opened.first(), QUrl::fromLocalFile(dir + QLatin1Char('/') + QString::fromUtf8(c.entry)));
        }
    }
}

TEST_F(SharePage, AnEntryPageMadeWhileShownEnablesTheCardOnTheNextLook) {
    const QString dir = makeDir(QStringLiteral("later"));
    open(dir, QStringLiteral("later"));
    ShareView* page = showPage();
    auto* card = findAny<ShareActionCard>(page, QStringLiteral("share.open"));
    ASSERT_TRUE(card);
    EXPECT_FALSE(card->isEnabled());
    ASSERT_TRUE(writeFile(dir + QStringLiteral("/dist/index.html"), "<p>built</p>"));
    page->hide();
    page->show();
    EXPECT_TRUE(card->isEnabled());
}

TEST_F(SharePage, ADoubleClickExportsOnce) {
    const QString dir = makeDir(QStringLiteral("My App"));
    ASSERT_TRUE(writeFile(dir + QStringLiteral("/index.html"), "<h1>hi</h1>"));
    open(dir, QStringLiteral("My App"));
    desktop.saveAnswer = makeDir(QStringLiteral("out")) + QStringLiteral("/My App.zip");
    ShareView* page = showPage();
    auto* card = find<ShareActionCard>(page, QStringLiteral("share.export"));
    ASSERT_TRUE(card);
    EXPECT_FALSE(card->spinner()->isVisible());
    QTest::mouseDClick(card, Qt::LeftButton);
    QTest::mouseClick(card, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !app().exporting() && !desktop.revealed.isEmpty(); }));
    EXPECT_EQ(desktop.saveSuggestions, QStringList{"My App.zip"});
    EXPECT_EQ(desktop.revealed, QStringList{*desktop.saveAnswer});
    EXPECT_TRUE(card->isEnabled());
    EXPECT_EQ(app().claudeMessages().last().text, "✅ Exported ZIP: My App.zip");
}

TEST_F(SharePage, TheExportCardIsBusyWhileAnExportRuns) {
    const QString dir = makeDir(QStringLiteral("busy"));
    ASSERT_TRUE(writeFile(dir + QStringLiteral("/a.txt"), "a"));
    open(dir, QStringLiteral("busy"));
    ShareView* page = showPage();
    auto* card = find<ShareActionCard>(page, QStringLiteral("share.export"));
    ASSERT_TRUE(card);
    bool sawBusy = false;
    QObject::connect(&app(), &AppController::exportingChanged, card, [&] {
        if (app().exporting())
            sawBusy = !card->isEnabled() && card->spinner()->isVisibleTo(card) && !card->icon()->isVisibleTo(card) &&
                      card->drawnOpacity() == 1.0;
    });
    tv::test::click(card); // the fake panel cancels
    ASSERT_TRUE(waitFor([&] { return !app().exporting() && !desktop.saveSuggestions.isEmpty(); }));
    EXPECT_TRUE(sawBusy);
    EXPECT_TRUE(card->isEnabled());
    EXPECT_TRUE(card->icon()->isVisibleTo(card));
}

TEST_F(SharePage, HeaderRevealAndWording) {
    const QString dir = makeDir(QStringLiteral("a-rather-long-folder-name-for-a-project-that-goes-on-and-on"));
    open(dir, std::nullopt);
    ShareView* page = showPage();
    EXPECT_EQ(find<InkLabel>(page, QStringLiteral("share.title"))->text(), "Share your work");
    EXPECT_EQ(findAny<InkLabel>(page, QStringLiteral("share.name"))->text(), QString());
    auto* path = find<ElidedLabel>(page, QStringLiteral("share.path"));
    EXPECT_EQ(path->fullText(), dir);
    EXPECT_EQ(path->height(), QFontMetrics(path->font()).height()) << "one line";

    auto* reveal = find<ShareActionCard>(page, QStringLiteral("share.reveal"));
    EXPECT_EQ(reveal->card().title, "Show in File Manager");
    tv::test::click(reveal);
    EXPECT_EQ(desktop.revealed, QStringList{dir}) << "the folder itself, not a file in it";

    setLanguage(Lang::zh);
    ASSERT_TRUE(waitFor([&] { return reveal->card().title == "在文件管理器中显示"; }));
    EXPECT_EQ(find<InkLabel>(page, QStringLiteral("share.title"))->text(), "分享你的作品");
}

TEST_F(SharePage, CardTextsFollowTheDarkTheme) {
    setTheme(ThemeMode::dark);
    open(makeDir(QStringLiteral("dark")), QStringLiteral("dark"));
    ShareView* page = showPage();
    ASSERT_TRUE(waitFor([&] { return ui().dark(); }));
    settle();
    auto* card = find<ShareActionCard>(page, QStringLiteral("share.export"));
    ASSERT_TRUE(card);
    const QList<InkLabel*> labels = card->findChildren<InkLabel*>();
    ASSERT_EQ(labels.size(), 2);
    // What the label paints with, not only the ink it was given.
    EXPECT_EQ(labels[0]->palette().color(labels[0]->foregroundRole()), Theme::darkTheme().labelPrimary);
    EXPECT_EQ(labels[1]->palette().color(labels[1]->foregroundRole()), Theme::darkTheme().labelSecondary);
}

// A folder name is the project's name: markup in it reads as typed, controls show as marks.
TEST_F(SharePage, TheProjectsNameAndFolderShowAsTheyAre) {
    const QString dir = makeDir(QStringLiteral("site\u202Egnp.exe"));
    const QString name = QStringLiteral("<b>My</b> <img src=\"file:///etc/hostname\"> app");
    open(dir, name);
    ShareView* page = showPage();
    ASSERT_TRUE(page);
    EXPECT_EQ(tv::test::readText(findAny<InkLabel>(page, QStringLiteral("share.name"))), name);
    EXPECT_EQ(find<ElidedLabel>(page, QStringLiteral("share.path"))->fullText(),
              QString(dir).replace(QChar(0x202E), QStringLiteral("<U+202E>")));

    open(dir, QStringLiteral("two\nlines"));
    EXPECT_EQ(tv::test::readText(findAny<InkLabel>(page, QStringLiteral("share.name"))), "two<U+000A>lines");
}

namespace {

// The three ways the page hands something to the desktop, and what it says when the desktop
// has nothing to open it with. An export has worked even then: its line is a note in the
// secondary colour that names the archive, not a failure in red.
struct OpenAction {
    const char* card;
    const char* what; // as the event log names it
    const char* en;
    const char* zh;
    bool failure;
};

const OpenAction kOpenActions[] = {
    {"share.open", "file", "Couldn't open it: no program on this system can open it.",
     "无法打开：系统没有可用的程序打开它。", true},
    {"share.reveal", "reveal", "Couldn't show it: no file manager on this system.",
     "无法显示：系统没有可用的文件管理器。", true},
    {"share.export", "reveal", "Exported, but no file manager on this system can show it.",
     "已导出，但系统没有可用的文件管理器来显示它。", false},
};

class ShareOpenFailure : public SharePage {
protected:
    void SetUp() override {
        SharePage::SetUp();
        dir = makeDir(QStringLiteral("Site"));
        ASSERT_TRUE(writeFile(dir + QStringLiteral("/index.html"), "<h1>hi</h1>"));
        open(dir, QStringLiteral("Site"));
    }
    // Presses the action's card and waits until the desktop was asked; what it was asked to open.
    QString press(ShareView* page, const OpenAction& a) {
        const qsizetype asked = desktop.opened.size() + desktop.revealed.size();
        if (std::strcmp(a.card, "share.export") == 0)
            desktop.saveAnswer = makeDir(QStringLiteral("out")) + QStringLiteral("/Site.zip");
        auto* card = find<ShareActionCard>(page, QString::fromLatin1(a.card));
        if (!card)
            return {};
        tv::test::click(card);
        if (!waitFor([&] { return !app().exporting() && desktop.opened.size() + desktop.revealed.size() > asked; }))
            return {};
        return std::strcmp(a.what, "file") == 0 ? desktop.opened.last().toLocalFile() : desktop.revealed.last();
    }
    InkLabel* line(ShareView* page) { return findAny<InkLabel>(page, QStringLiteral("share.openFailed")); }
    void leaveAndComeBack() {
        root().setView(MainView::chat);
        settle();
    }

    QString dir;
};

} // namespace

TEST_F(ShareOpenFailure, AFailedOpenSaysSoUnderItsCardAndInTheLog) {
    for (const OpenAction& a : kOpenActions) {
        SCOPED_TRACE(a.card);
        setLanguage(Lang::en);
        ShareView* page = showPage();
        ASSERT_TRUE(page);
        EXPECT_FALSE(shown(line(page)));

        tv::test::LogCapture log;
        desktop.opensFail = true;
        const QString target = press(page, a);
        ASSERT_FALSE(target.isEmpty());
        InkLabel* l = line(page);
        ASSERT_TRUE(l);
        ASSERT_TRUE(waitFor([&] { return shown(l); }));
        // The export's note ends in the archive's path (the desktop was asked to show it).
        const QString tail = a.failure ? QString() : QLatin1Char('\n') + target;
        EXPECT_EQ(tv::test::readText(l), QString::fromUtf8(a.en) + tail);
        const Theme& theme = Theme::of(l);
        EXPECT_EQ(l->currentColor(), theme.color(a.failure ? Tok::red : Tok::labelSecondary));
        EXPECT_TRUE(l->textInteractionFlags() & Qt::TextSelectableByMouse);
        settle();
        // Right under the card that failed, above the next one.
        auto* card = find<ShareActionCard>(page, QString::fromLatin1(a.card));
        const QRect cardBox(card->mapTo(page, QPoint()), card->size());
        const QRect lineBox(l->mapTo(page, QPoint()), l->size());
        EXPECT_GE(lineBox.top(), cardBox.bottom());
        EXPECT_LT(lineBox.top() - cardBox.bottom(), 20);
        for (const OpenAction& other : kOpenActions) {
            auto* o = find<ShareActionCard>(page, QString::fromLatin1(other.card));
            const QRect box(o->mapTo(page, QPoint()), o->size());
            EXPECT_FALSE(box.intersects(lineBox)) << other.card;
            if (box.top() > cardBox.top()) {
                EXPECT_LE(lineBox.bottom(), box.top()) << other.card;
            }
        }
        ASSERT_TRUE(waitFor([&] { return !log.events(QStringLiteral("desktop.open.failed")).isEmpty(); }));
        const QList<QJsonObject> events = log.events(QStringLiteral("desktop.open.failed"));
        ASSERT_EQ(events.size(), 1);
        EXPECT_EQ(events[0].value(QStringLiteral("what")).toString(), QString::fromLatin1(a.what));
        EXPECT_EQ(events[0].value(QStringLiteral("target")).toString(), target);

        setLanguage(Lang::zh);
        EXPECT_TRUE(waitFor([&] { return l->text() == QString::fromUtf8(a.zh) + tail; })) << l->text().toStdString();
        setLanguage(Lang::en);
        EXPECT_TRUE(waitFor([&] { return l->text() == QString::fromUtf8(a.en) + tail; })) << l->text().toStdString();

        // The same action once the desktop can open it: the line goes, nothing is logged.
        log.clear();
        desktop.opensFail = false;
        ASSERT_FALSE(press(page, a).isEmpty());
        EXPECT_TRUE(waitFor([&] { return !shown(l); }));
        EXPECT_TRUE(log.events(QStringLiteral("desktop.open.failed")).isEmpty());
        leaveAndComeBack();
    }
}

TEST_F(ShareOpenFailure, AnOpenThatWorksSaysNothing) {
    ShareView* page = showPage();
    for (const OpenAction& a : kOpenActions) {
        SCOPED_TRACE(a.card);
        ASSERT_FALSE(press(page, a).isEmpty());
        settle();
        EXPECT_FALSE(shown(line(page)));
    }
}

TEST_F(ShareOpenFailure, TheLineGoesOnTheNextOpenThatWorksOrWhenThePageIsLeft) {
    ShareView* page = showPage();
    desktop.opensFail = true;
    ASSERT_FALSE(press(page, kOpenActions[1]).isEmpty());
    ASSERT_TRUE(waitFor([&] { return shown(line(page)); }));
    // Another card that works takes the line away.
    desktop.opensFail = false;
    ASSERT_FALSE(press(page, kOpenActions[0]).isEmpty());
    EXPECT_TRUE(waitFor([&] { return !shown(line(page)); }));

    desktop.opensFail = true;
    ASSERT_FALSE(press(page, kOpenActions[0]).isEmpty());
    ASSERT_TRUE(waitFor([&] { return shown(line(page)); }));
    leaveAndComeBack();
    page = showPage();
    ASSERT_TRUE(page);
    EXPECT_FALSE(shown(line(page)));
}

// The file manager answers over the bus, maybe after the page is gone.
TEST_F(ShareOpenFailure, ARevealAnsweredAfterThePageWasLeftIsOnlyLogged) {
    ShareView* page = showPage();
    desktop.revealsLater = true;
    desktop.opensFail = true;
    ASSERT_FALSE(press(page, kOpenActions[1]).isEmpty());
    ASSERT_FALSE(press(page, kOpenActions[2]).isEmpty());
    ASSERT_EQ(desktop.pendingReveals.size(), 2);
    leaveAndComeBack();
    tv::test::LogCapture log;
    desktop.finishReveals();
    EXPECT_EQ(log.events(QStringLiteral("desktop.open.failed")).size(), 2);
    page = showPage();
    ASSERT_TRUE(page);
    EXPECT_FALSE(shown(line(page)));
}

// Each card's title and subtitle are 2 px apart, however tall the icon tile makes the card: the
// labels' text boxes (a label centres its text in whatever height it is given) are measured.
TEST_F(SharePage, CardTitleAndSubtitleAreTwoPixelsApart) {
    open(makeDir(QStringLiteral("gap")), QStringLiteral("gap"));
    for (Lang lang : {Lang::en, Lang::zh}) {
        setLanguage(lang);
        ShareView* page = showPage();
        ASSERT_TRUE(page);
        for (const char* name : {"share.export", "share.open", "share.reveal"}) {
            SCOPED_TRACE(name);
            auto* card = findAny<ShareActionCard>(page, QString::fromLatin1(name));
            ASSERT_TRUE(card);
            const QList<InkLabel*> labels = card->findChildren<InkLabel*>();
            ASSERT_EQ(labels.size(), 2);
            auto textTop = [](QLabel* l) { return l->y() + (l->height() - l->sizeHint().height()) / 2; };
            const int titleBottom = textTop(labels[0]) + labels[0]->sizeHint().height();
            EXPECT_EQ(textTop(labels[1]) - titleBottom, 2);
        }
    }
}

// Beside the cards the page shows the under-page background, as every page does.
TEST_F(SharePage, PageBackgroundIsTheUnderPageColour) {
    open(makeDir(QStringLiteral("bg")), QStringLiteral("bg"));
    for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        setTheme(mode);
        ShareView* page = showPage();
        ASSERT_TRUE(page);
        const QImage image = tv::test::grabInWindow(page);
        const QColor seen = QColor::fromRgb(image.pixel(image.width() - 10, image.height() - 10));
        const QColor underPage = Theme::forDark(mode == ThemeMode::dark).underPageBackground;
        EXPECT_EQ(seen.name().toStdString(), underPage.name().toStdString());
    }
}
