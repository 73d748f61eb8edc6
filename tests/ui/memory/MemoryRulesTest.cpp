// The save merge of the memory page: what the editor held, what the page had loaded and what the
// file holds now.

#include "MemoryRules.h"

#include <gtest/gtest.h>

using namespace tv;
using tv::MemoryRules::mergeSaved;

// Each row holds the text the page loaded, the file now, what the editor held, and the result. The
// tail of the file is kept only if the file still starts with the loaded text and that tail is not
// blank. For example, loaded "- a\n", disk "- a\n- b\n" and edited "- a2" give "- a2\n- b\n", with
// a line break added in between. When the file was rewritten or emptied, the edited text wins as
// typed.
TEST(MemoryRules, SaveKeepsOnlyWhatWasAppendedBehindThePage) {
    struct Row {
        const char* name;
        const char* loaded;
        const char* onDisk;
        const char* edited;
        const char* stored;
    } rows[] = {
        {"file unchanged", "- a\n", "- a\n", "- a, edited  \n", "- a, edited  \n"},
        {"one item appended", "- a\n", "- a\n- b\n", "- a2", "- a2\n- b\n"},
        {"items appended to a note without a final line break", "- a", "- a\n- b\n- c\n", "- a\n", "- a\n- b\n- c\n"},
        {"appended to an empty note", "", "- b\n", "- typed\n\n", "- typed\n- b\n"},
        {"editor emptied, append kept", "- a\n", "- a\n- b\n", "", "- b\n"},
        {"file rewritten otherwise (a tidy elsewhere)", "- a\n- a\n", "- A\n", "- mine", "- mine"},
        {"only white space appended", "- a\n", "- a\n\n  \n", "- mine", "- mine"},
        {"file emptied", "- a\n", "", "- mine", "- mine"},
    };
    // The argument order is loaded text, then file text, then editor text.
    for (const Row& r : rows)
        EXPECT_EQ(mergeSaved(QString::fromUtf8(r.loaded), QString::fromUtf8(r.onDisk), QString::fromUtf8(r.edited)),
                  QString::fromUtf8(r.stored))
            << r.name;
}
