#pragma once

// The heap the start of the process fills, made present in one go.
//
// The first touch of every page of new heap is a page fault, and on a virtual machine each one
// costs some 10 µs: the start of the application, up to its first window, touches about 1,500
// heap pages, 15 ms of faults. `reserve` grows the heap by that much at once and asks the kernel
// to make the pages present in one call (MADV_POPULATE_WRITE, Linux 5.14; elsewhere the pages
// come as before, page by page). The room is kept free for the start's own allocations by a
// small block above it, so that the allocator does not hand it back to the kernel at once;
// `release` frees that block, after which the allocator trims what the start did not use, as
// it always does. The allocator's own settings are left alone.
//
// Both are for the main thread at the start of the process; each does its work once.

#include <cstddef>

namespace tv::startheap {

// What the start of the application allocates on the main thread before its first frame.
inline constexpr size_t kStartBytes = size_t(6) << 20;

// Grows the heap by `bytes` of present, free memory. Returns the bytes made present (0 where the
// kernel cannot, or the heap did not grow).
size_t reserve(size_t bytes = kStartBytes);
// Lets the allocator trim the room the start did not use.
void release();

} // namespace tv::startheap
