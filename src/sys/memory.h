// Memory advice for buffers of many megabytes. Callers use adviseLargePages and prefault.
#pragma once

#include <cstddef>

namespace tarnwick::sys {

// Asks the kernel to back the whole 2 MiB pages inside [data, data + size) with large pages,
// which spares most page faults when a buffer of many megabytes is filled once. Only advice:
// nothing changes where the system does not follow it.
void adviseLargePages(void* data, std::size_t size);

// Backs the whole pages inside [data, data + size) with memory at once (large pages where
// they fit), for a buffer about to be filled: one system call instead of a page fault per page,
// which a virtual machine makes costly. Only advice, like the above.
void prefault(void* data, std::size_t size);

}  // namespace tarnwick::sys
