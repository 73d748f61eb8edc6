// The preview pane on a real project folder: the chips' order and looks, the selection across
// rescans and checkpoints, the reload token, an unreadable image, and a page that cannot read
// outside its own folder.

#include "ChatUiFixture.h"
#include "EmptyState.h"
#include "ImagePreview.h"
#include "PanePreviewView.h"
#include "PreviewChip.h"
#include "WebPreview.h"
#include "WebTestSupport.h"
#include "WebViews.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QWebEnginePage>

using namespace tv;
using namespace tv::test;
using namespace tv::ui;

namespace {

class PreviewPaneTest : public ChatUiFixture {
protected:
    void SetUp() override {
        ChatUiFixture::SetUp();
        root = QFileInfo(makeDir(QStringLiteral("project"))).canonicalFilePath();
        writeFile(root, "sub/Page.HTML", "<!doctype html><title>page</title><p>sub page</p>");
        writeFile(root, "b.html", "<!doctype html><title>b</title><p>b</p>");
        QImage img(8, 6, QImage::Format_RGB32);
        img.fill(Qt::red);
        QDir().mkpath(root + "/img");
        img.save(root + "/img/a.png");
        writeFile(
            root, "z.svg",
            "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><rect width='10' height='10'/></svg>");
        writeFile(root, "broken.png", "not an image at all");
        writeFile(root, "node_modules/x/skip.html", "<p>never listed</p>");
    }
    void TearDown() override {
        delete pane; // web views go before the engine's profile
        pane = nullptr;
        probe().tasks().cancelAll();
        waitFor([&] { return probe().tasks().live() == 0; });
        ChatUiFixture::TearDown();
    }
    // Opens the project and shows the pane once it has scanned (every test reads its chips).
    void open() {
        app().setProject(QUrl::fromLocalFile(root));
        ASSERT_TRUE(waitFor([&] { return probe().tasks().live() == 0; }));
        pane = show(new PanePreviewView(app(), *ui), QSize(500, 500));
        ASSERT_TRUE(waitFor([&] { return !pane->files().isEmpty(); }));
    }
    QStringList chipTexts() const {
        QStringList out;
        for (PreviewChip* c : pane->chips())
            out << c->text();
        return out;
    }
    PreviewChip* chip(const QString& path) const {
        for (PreviewChip* c : pane->chips())
            if (c->path() == path)
                return c;
        return nullptr;
    }

    // The engine's view behind the pane's web preview.
    WebPreview* engineView() const {
        return pane->webPreview() ? qobject_cast<WebPreview*>(pane->webPreview()->widget()) : nullptr;
    }

    QString root;
    PanePreviewView* pane = nullptr;
};

} // namespace

TEST_F(PreviewPaneTest, PagesFirstThenImagesWithNamesIconsAndPaths) {
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_EQ(pane->files(), QStringList({"b.html", "sub/Page.HTML", "broken.png", "img/a.png", "z.svg"}));
    EXPECT_EQ(chipTexts(), QStringList({"b.html", "Page.HTML", "broken.png", "a.png", "z.svg"}));
    EXPECT_EQ(chip("sub/Page.HTML")->toolTip(), QStringLiteral("sub/Page.HTML"));
    EXPECT_EQ(chip("sub/Page.HTML")->symbol(), QStringLiteral("doc.richtext"));
    EXPECT_EQ(chip("img/a.png")->symbol(), QStringLiteral("photo"));
    // The first file is selected and shown.
    EXPECT_EQ(pane->selected(), std::optional<QString>(QStringLiteral("b.html")));
    EXPECT_TRUE(chip("b.html")->selected());
    ASSERT_TRUE(pane->webPreview());
    EXPECT_EQ(pane->webPreview()->lastUrl(), QUrl::fromLocalFile(root + "/b.html"));
}

// A chip is as wide as its name: the whole-pixel advance can be a fraction short of the drawn
// text, which then came out elided ("abo…tml").
TEST(PreviewChipTest, AChipAtItsOwnSizeShowsTheWholeName) {
    for (const char* name :
         {"about.html", "index.html", "b.html", "WWWWWWWW.HTML", "图片-照片.png", "a very long page name.html"}) {
        PreviewChip chip(QString::fromUtf8(name));
        chip.resize(chip.sizeHint());
        EXPECT_EQ(chip.shownText(), chip.text()) << name;
    }
}

// A name with a direction override or a line break in it shows those as marks, in the chip and
// in its tooltip, so it cannot pass for another name.
TEST(PreviewChipTest, ControlCharactersInANameShowAsMarks) {
    struct Case {
        QString path;
        QString name;
        QString tip;
    };
    const Case cases[] = {
        {QStringLiteral("sub/evil\u202Elmth.txt.html"), QStringLiteral("evil<U+202E>lmth.txt.html"),
         QStringLiteral("sub/evil<U+202E>lmth.txt.html")},
        {QStringLiteral("two\nlines.png"), QStringLiteral("two<U+000A>lines.png"),
         QStringLiteral("two<U+000A>lines.png")},
        {QStringLiteral("dir\u2067/a.png"), QStringLiteral("a.png"), QStringLiteral("dir<U+2067>/a.png")},
    };
    for (const Case& c : cases) {
        PreviewChip chip(c.path);
        chip.resize(chip.sizeHint());
        EXPECT_EQ(chip.shownText(), c.name);
        EXPECT_EQ(chip.toolTip(), c.tip);
        EXPECT_EQ(chip.accessibleName(), c.tip);
        EXPECT_EQ(chip.path(), c.path) << "the file itself is still the one chosen";
    }
}

TEST_F(PreviewPaneTest, SelectionSurvivesRescansAndANewCheckpointShowsNewFiles) {
    ASSERT_NO_FATAL_FAILURE(open());
    QTest::mouseClick(chip("img/a.png"), Qt::LeftButton);
    EXPECT_EQ(pane->selected(), std::optional<QString>(QStringLiteral("img/a.png")));
    ASSERT_TRUE(pane->imagePreview());
    EXPECT_TRUE(pane->imagePreview()->readable());

    // An agent writes a new page; the checkpoint after its turn brings the chip without a click.
    writeFile(root, "a-new.html", "<p>new</p>");
    const int token = pane->reloadToken();
    QCoro::waitFor(app().captureCheckpoint(QStringLiteral("turn"), root));
    ASSERT_TRUE(waitFor([&] { return pane->files().contains(QStringLiteral("a-new.html")); }));
    EXPECT_EQ(pane->files().first(), QStringLiteral("a-new.html"));
    EXPECT_EQ(pane->selected(), std::optional<QString>(QStringLiteral("img/a.png"))); // kept, though not first
    EXPECT_GT(pane->reloadToken(), token);

    // The selected file disappears (a rollback): the first file is selected.
    QFile::remove(root + "/img/a.png");
    pane->reload();
    EXPECT_EQ(pane->selected(), std::optional<QString>(QStringLiteral("a-new.html")));
    EXPECT_TRUE(pane->webPreview());
    EXPECT_FALSE(pane->imagePreview());
}

TEST_F(PreviewPaneTest, TheTokenReloadsOnlyWhenRaised) {
    ASSERT_NO_FATAL_FAILURE(open());
    WebView* web = pane->webPreview();
    ASSERT_TRUE(web);
    const int loaded = web->lastToken();
    pane->update();
    QApplication::processEvents();
    EXPECT_EQ(web->lastToken(), loaded);
    QTest::mouseClick(chip("b.html"), Qt::LeftButton); // the selected chip again
    EXPECT_EQ(web->lastToken(), loaded + 1);
    auto* reload = pane->findChild<QToolButton*>(QStringLiteral("preview.reload"));
    ASSERT_TRUE(reload && reload->isVisible());
    EXPECT_EQ(reload->toolTip(), QStringLiteral("刷新预览"));
    QTest::mouseClick(reload, Qt::LeftButton);
    EXPECT_EQ(web->lastToken(), loaded + 2);
    EXPECT_EQ(pane->files().size(), 5); // no rescan
}

TEST_F(PreviewPaneTest, AnUnreadableImageShowsTheWarning) {
    ASSERT_NO_FATAL_FAILURE(open());
    QTest::mouseClick(chip("broken.png"), Qt::LeftButton);
    ASSERT_TRUE(pane->imagePreview());
    EXPECT_FALSE(pane->imagePreview()->readable());
    QTest::mouseClick(chip("z.svg"), Qt::LeftButton);
    ASSERT_TRUE(pane->imagePreview());
    EXPECT_TRUE(pane->imagePreview()->readable());
    const int reads = pane->imagePreview()->reads();
    QTest::mouseClick(chip("z.svg"), Qt::LeftButton);
    EXPECT_EQ(pane->imagePreview()->reads(), reads + 1); // read again on a new token
}

TEST_F(PreviewPaneTest, EmptyStates) {
    pane = show(new PanePreviewView(app(), *ui), QSize(500, 500));
    QApplication::processEvents();
    ASSERT_TRUE(pane->placeholder());
    EXPECT_EQ(pane->placeholder()->titleLabel()->text(), QStringLiteral("尚未选择项目"));
    setLang(Lang::en);
    EXPECT_EQ(pane->placeholder()->titleLabel()->text(), QStringLiteral("No project selected"));

    const QString empty = QFileInfo(makeDir(QStringLiteral("empty"))).canonicalFilePath();
    app().setProject(QUrl::fromLocalFile(empty));
    ASSERT_TRUE(waitFor([&] { return pane->placeholder() && pane->placeholder()->button()->isVisible(); }));
    EXPECT_EQ(pane->placeholder()->titleLabel()->text(), QStringLiteral("No HTML or images to preview"));
    EXPECT_EQ(pane->placeholder()->button()->text(), QStringLiteral("Rescan"));
    writeFile(empty, "index.html", "<p>hi</p>");
    QTest::mouseClick(pane->placeholder()->button(), Qt::LeftButton);
    EXPECT_EQ(pane->files(), QStringList({"index.html"}));
}

TEST_F(PreviewPaneTest, AFilePageCannotReadOutsideItsFolder) {
    writeFile(root, "secret.txt", "SECRET");
    writeFile(root, "sub/inside.txt", "INSIDE");
    writeFile(root, "sub/Page.HTML", R"(<!doctype html><title>probe</title><script>
window.results = {};
async function probe(name, url) {
  try { const r = await fetch(url); window.results[name] = await r.text(); }
  catch (e) { window.results[name] = 'blocked'; }
}
Promise.all([probe('outside', '../secret.txt'), probe('inside', 'inside.txt')]).then(() => { window.results.done = true; });
</script>)");
    ASSERT_NO_FATAL_FAILURE(open());
    QTest::mouseClick(chip("sub/Page.HTML"), Qt::LeftButton);
    WebPreview* web = engineView();
    ASSERT_TRUE(web);
    waitForScript(web->page(), "window.results && window.results.done ? true : false", kWaitMs);
    const QVariantMap results = runScript(web->page(), "window.results").toMap();
    EXPECT_EQ(results.value("inside").toString(), QStringLiteral("INSIDE"));
    EXPECT_EQ(results.value("outside").toString(), QStringLiteral("blocked"));
}
