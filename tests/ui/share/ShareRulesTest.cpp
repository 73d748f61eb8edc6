/*
 * Checks the three share cards built by cards(). The export card comes first and is the only
 * primary card. The export and open cards switch between pressable, busy and disabled according to
 * whether an export is running and whether an entry page can be opened. It also checks their
 * English and Chinese titles.
 */
#include "ShareRules.h"

#include <gtest/gtest.h>

using namespace tv;
using namespace tv::ShareRules;

namespace {

TEST(ShareRules, CardsFollowExportAndEntryPage) {
    struct Row {
        bool exporting, openable;
        bool exportPressable, exportBusy, openPressable;
    };
    // Each row lists exporting and openable, then the expected export-pressable, export-busy and
    // open-pressable flags. For example, the third row exports with an openable page: the export
    // card is busy and unpressable, and the open card stays pressable.
    for (const Row& r : {Row{false, true, true, false, true}, Row{false, false, true, false, false},
                         Row{true, true, false, true, true}, Row{true, false, false, true, false}}) {
        const QList<CardSpec> c = cards(r.exporting, r.openable, Lang::en);
        ASSERT_EQ(c.size(), 3);
        EXPECT_EQ(c[0].card, Card::exportZip);
        EXPECT_EQ(pressable(c[0]), r.exportPressable);
        EXPECT_EQ(c[0].busy, r.exportBusy);
        EXPECT_FALSE(c[0].disabled) << "a busy export card keeps full opacity";
        EXPECT_EQ(pressable(c[1]), r.openPressable);
        // The open card is disabled exactly when nothing can be opened. The export card is marked
        // busy and is never disabled.
        EXPECT_EQ(c[1].disabled, !r.openable);
        EXPECT_TRUE(pressable(c[2]));
        EXPECT_TRUE(c[0].primary);
        EXPECT_FALSE(c[1].primary || c[2].primary);
    }
}

TEST(ShareRules, FileManagerWording) {
    EXPECT_EQ(cards(false, false, Lang::zh)[2].title, "在文件管理器中显示");
    EXPECT_EQ(cards(false, false, Lang::en)[2].title, "Show in File Manager");
    EXPECT_EQ(cards(false, false, Lang::en)[1].subtitle, "Open index.html in your browser.");
}

} // namespace
