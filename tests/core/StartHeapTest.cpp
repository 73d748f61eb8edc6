// The start's heap: made present in one go, used by the allocations that follow, and given back
// once released. Alone in its test program: the reserve is made once per process.

#include "StartHeap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

uintptr_t heapEnd() { return reinterpret_cast<uintptr_t>(sbrk(0)); }

} // namespace

TEST(StartHeap, TheReservedHeapIsPresentServesTheStartAndGoesBackWhenReleased) {
    const uintptr_t before = heapEnd();
    const size_t present = tv::startheap::reserve(size_t(4) << 20);
    if (present == 0)
        GTEST_SKIP() << "this kernel cannot make pages present in one call (MADV_POPULATE_WRITE)";
    EXPECT_GE(present, size_t(3) << 20);
    const uintptr_t reservedEnd = heapEnd();
    EXPECT_GE(reservedEnd - before, present);
    // Once per process: a second reserve does nothing.
    EXPECT_EQ(tv::startheap::reserve(size_t(4) << 20), 0u);

    // Three megabytes of the small blocks a start makes: their pages are there already, where
    // each of some 750 pages would otherwise be a fault of its own.
    std::vector<void*> blocks;
    blocks.reserve(3000);
    const long faultsBefore = minorFaults();
    for (int i = 0; i < 3000; ++i) {
        auto* b = static_cast<volatile char*>(std::malloc(1000));
        ASSERT_NE(b, nullptr);
        for (int j = 0; j < 1000; j += 256)
            b[j] = char(i);
        blocks.push_back(const_cast<char*>(b));
    }
    EXPECT_LT(minorFaults() - faultsBefore, 100);
    EXPECT_EQ(heapEnd(), reservedEnd) << "the blocks came from the reserve, not from new heap";

    // Released, the room the start did not use goes back to the system.
    for (void* b : blocks)
        std::free(b);
    tv::startheap::release();
    void* probe = std::malloc(16); // the allocator trims on its next turn
    std::free(probe);
    EXPECT_LT(heapEnd(), reservedEnd - (size_t(2) << 20));
}
