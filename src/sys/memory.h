// Memory advice for buffers of many megabytes, and a heap that keeps them. Callers use
// adviseLargePages and prefault; the driver calls keepLargeBuffersOnTheHeap once.
#pragma once

#include <cstddef>

namespace tarnwick::sys {

// Asks the kernel to back the whole 2 MiB pages inside [data, data + size) with large pages,
// which spares most page faults when a buffer of many megabytes is filled once. Only advice:
// nothing changes where the system does not follow it.
void adviseLargePages(void* data, std::size_t size);

// Backs the whole pages inside [data, data + size) with memory at once, for a buffer about to
// be filled: one system call instead of a page fault per page, which a virtual machine makes
// costly. A buffer on the heap has the rest of the heap advised as above, so that it and the
// buffers made after it lie on large pages. Only advice, like the above.
void prefault(void* data, std::size_t size);

// Sets the allocator for a run that holds many buffers of up to some megabytes (file contents)
// until it ends: they come from one heap that grows in large steps and is kept. Call it once,
// before the buffers are made.
void keepLargeBuffersOnTheHeap();

}  // namespace tarnwick::sys
