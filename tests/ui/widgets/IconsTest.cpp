// Every symbol name the interface uses — in the code (written sym("…")), in the template data,
// the tour and the backends — is in the icon table and draws one glyph of the icon font.

#include "Icons.h"
#include "OnboardingView.h"
#include "TemplateLibrary.h"
#include "Theme.h"

#include <gtest/gtest.h>

#include <QFontDatabase>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

using namespace tv;
using namespace tv::ui;

namespace {

QSet<QString> symbolsInSources() {
    QSet<QString> names;
    static const QRegularExpression re(QStringLiteral(R"re(\bsym\("([^"]+)"\))re"));
    QDirIterator it(QStringLiteral(TV_SOURCE_DIR "/src"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(f.readAll());
        for (auto m = re.globalMatch(text); m.hasNext();) {
            names.insert(m.next().captured(1));
        }
    }
    return names;
}

} // namespace

// Our copy has a family name of its own, so a copy the system has installed under the shipped
// name is never picked in its place.
TEST(Icons, FontIsEmbedded) {
    EXPECT_EQ(Icons::family(), QStringLiteral("Tessarvelon-MI"));
    EXPECT_TRUE(QFontDatabase::families().contains(Icons::family()));
}

TEST(Icons, EverySymbolInUseIsMappedAndDrawn) {
    QSet<QString> used = symbolsInSources();
    for (const AppTemplate& t : TemplateLibrary::all())
        used.insert(t.icon);
    for (const OnboardingView::Page& p : OnboardingView::pages())
        used.insert(p.icon);
    for (Backend b : {Backend::claude, Backend::codex, Backend::deepseek})
        used.insert(Theme::backendSymbol(b));
    // The sources name a fair number of symbols; an empty scan means the scan itself broke.
    ASSERT_GT(used.size(), 10);
    for (const QString& name : used) {
        EXPECT_FALSE(Icons::ligature(name).isEmpty()) << "no ligature for symbol " << name.toStdString();
        EXPECT_TRUE(Icons::drawsGlyph(name)) << "symbol " << name.toStdString() << " does not draw one glyph";
    }
}

TEST(Icons, EveryTableEntryDrawsOneGlyph) {
    for (const QString& name : Icons::symbols())
        EXPECT_TRUE(Icons::drawsGlyph(name)) << name.toStdString() << " → " << Icons::ligature(name).toStdString();
}

TEST(Icons, UnknownSymbolDrawsNothing) {
    EXPECT_TRUE(Icons::ligature(QStringLiteral("no.such.symbol")).isEmpty());
    EXPECT_FALSE(Icons::drawsGlyph(QStringLiteral("no.such.symbol")));
}

TEST(Icons, PixmapTakesTheColour) {
    const QImage img = Icons::pixmap(QStringLiteral("stop.fill"), QColor(255, 0, 0), 24).toImage();
    int red = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (c.alpha() > 200) {
                EXPECT_GT(c.red(), 200);
                EXPECT_LT(c.green(), 40);
                ++red;
            }
        }
    EXPECT_GT(red, 50); // a filled square, not an empty image
}
