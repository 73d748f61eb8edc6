#include "StartHeap.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

#include <sys/mman.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace tv::startheap {

namespace {

// Below the allocator's threshold for mapping a block of its own, so every block comes from the
// heap; the last one made stays allocated above the others until `release`.
constexpr size_t kBlock = size_t(60) * 1024;
constexpr size_t kMaxBlocks = 512;

void* g_pin = nullptr;
bool g_reserved = false;

uintptr_t pageUp(uintptr_t a, uintptr_t page) { return (a + page - 1) & ~(page - 1); }
uintptr_t pageDown(uintptr_t a, uintptr_t page) { return a & ~(page - 1); }

} // namespace

size_t reserve(size_t bytes) {
    if (g_reserved)
        return 0;
    g_reserved = true;
    const auto start = reinterpret_cast<uintptr_t>(sbrk(0));
    std::array<void*, kMaxBlocks> blocks{};
    size_t made = 0;
    const size_t wanted = std::min(kMaxBlocks, (bytes + kBlock - 1) / kBlock);
    while (made < wanted) {
        void* b = std::malloc(kBlock);
        if (!b)
            break;
        blocks[made++] = b;
    }
    const auto end = reinterpret_cast<uintptr_t>(sbrk(0));
    if (made == 0)
        return 0;
    // The last block came from the top of the heap: kept, it keeps the others' room from
    // being trimmed once they are free.
    g_pin = blocks[made - 1];
    for (size_t i = 0; i + 1 < made; ++i)
        std::free(blocks[i]);
    if (end <= start)
        return 0;
    const auto page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t from = pageUp(start, page);
    const uintptr_t to = pageDown(end, page);
    if (to <= from || madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) != 0)
        return 0;
    return to - from;
}

void release() {
    std::free(g_pin);
    g_pin = nullptr;
}

} // namespace tv::startheap
