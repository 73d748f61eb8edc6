/*
 * Checks the rules behind the changes page: which checkpoint id stays selected as the list
 * changes, which listed meta an id resolves to, what the detail pane and page show for given
 * flags, and the English and Chinese texts. The cases share three metas chained by their last
 * field, each pointing at the one before, and listed newest first.
 */
#include "ChangesRules.h"

#include <gtest/gtest.h>

using namespace tv;
using namespace tv::ChangesRules;
using SnapshotStore::Meta;

namespace {

// A's last field is empty and B's holds A's id. The subtitle tests below give A the initial-state
// text and B the no-differences text.
const Meta A{"000000000000001", "A", 1, 2, std::nullopt};
const Meta B{"000000000000002", "B", 2, 3, A.id};
const Meta C{"000000000000003", "C", 3, 3, B.id};
// Newest first: when nothing else decides, the selection falls to the first element, C.
const QList<Meta> CBA{C, B, A};

// One table row: the case name becomes the test name, and `expected` is what `syncedSelection`
// returns.
struct SelectionCase {
    const char* name;
    std::optional<QString> selected, current;
    QList<Meta> list;
    std::optional<QString> expected;
};

class SelectionTable : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(SelectionTable, Syncs) {
    const SelectionCase& c = GetParam();
    // The call takes selected, list, current, which is not the field order.
    EXPECT_EQ(syncedSelection(c.selected, c.list, c.current), c.expected);
}

// Read together, the cases give a precedence. A selection still in the list wins. Otherwise the
// current id wins, even an older or unlisted one ("zzz"). Otherwise the first listed item wins.
// With an empty list and no current id, even a prior selection is dropped.
INSTANTIATE_TEST_SUITE_P(
    Rules, SelectionTable,
    ::testing::Values(SelectionCase{"CurrentWhenNothingSelected", std::nullopt, C.id, CBA, C.id},
                      SelectionCase{"CurrentEvenWhenOlder", std::nullopt, A.id, CBA, A.id},
                      SelectionCase{"NewestWithoutCurrent", std::nullopt, std::nullopt, CBA, C.id},
                      SelectionCase{"UnlistedCurrentStillSelected", std::nullopt, QString("zzz"), CBA, QString("zzz")},
                      SelectionCase{"ListedSelectionStays", B.id, C.id, CBA, B.id},
                      SelectionCase{"GoneSelectionFallsToCurrent", QString("999"), A.id, CBA, A.id},
                      SelectionCase{"GoneSelectionFallsToNewest", QString("999"), std::nullopt, CBA, C.id},
                      SelectionCase{"EmptyListNothing", std::nullopt, std::nullopt, {}, std::nullopt},
                      SelectionCase{"EmptyListDropsSelection", B.id, std::nullopt, {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The result points into the list passed in (`&CBA[1]`), so the list must outlive it. An unlisted
// or absent id gives null.
TEST(ChangesRules, SelectedManifestNeedsAListedId) {
    EXPECT_EQ(selectedManifest(CBA, B.id), &CBA[1]);
    EXPECT_EQ(selectedManifest(CBA, QString("zzz")), nullptr);
    EXPECT_EQ(selectedManifest(CBA, std::nullopt), nullptr);
}

TEST(ChangesRules, DetailStates) {
    // A null meta gives noSelection whatever the flags. Otherwise a true second argument gives
    // loading whatever the third, and the third then picks cards or noFileChanges. For pages, a
    // false first flag gives noProject even when the second is true.
    EXPECT_EQ(detailShows(nullptr, true, true), DetailShows::noSelection);
    EXPECT_EQ(detailShows(&B, true, false), DetailShows::loading);
    EXPECT_EQ(detailShows(&B, true, true), DetailShows::loading);
    EXPECT_EQ(detailShows(&B, false, true), DetailShows::cards);
    EXPECT_EQ(detailShows(&B, false, false), DetailShows::noFileChanges);
    EXPECT_EQ(pageShows(false, true), PageShows::noProject);
    EXPECT_EQ(pageShows(true, false), PageShows::noCheckpoints);
    EXPECT_EQ(pageShows(true, true), PageShows::split);
}

TEST(ChangesRules, Texts) {
    // The English caption keeps "files" for a count of one.
    EXPECT_EQ(rowCaption("5 min. ago", 1, Lang::en), "5 min. ago · 1 files");
    EXPECT_EQ(rowCaption("5分钟前", 1, Lang::zh), "5分钟前 · 1 个文件");
    EXPECT_EQ(noFileChangeSubtitle(A, Lang::en), "This is the project's initial state.");
    EXPECT_EQ(noFileChangeSubtitle(B, Lang::en), "No differences from the previous version.");
    EXPECT_EQ(noFileChangeSubtitle(B, Lang::zh), "与上一个版本相比没有差异。");
    EXPECT_EQ(badge(SnapshotStore::ChangeKind::added, Lang::zh), "新增");
    EXPECT_EQ(badge(SnapshotStore::ChangeKind::modified, Lang::en), "Modified");
    EXPECT_EQ(badge(SnapshotStore::ChangeKind::deleted, Lang::en), "Deleted");
    EXPECT_EQ(rollbackMessage("B", Lang::en),
              "Your files will return to the “\u2068B\u2069” state; any later changes are undone.");
    EXPECT_EQ(rollbackMessage("B", Lang::zh), "项目文件会恢复到「\u2068B\u2069」时的状态，这之后的改动会被撤销。");
}

} // namespace
