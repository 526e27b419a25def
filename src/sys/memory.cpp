// Memory advice: large pages and prefaulting for buffers of many megabytes.
#include "sys/memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace tarnwick::sys {

void adviseLargePages(void* data, std::size_t size) {
    constexpr std::uintptr_t kLargePage = 2 * 1024 * 1024;
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
    const std::uintptr_t last = (begin + size) & ~(kLargePage - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void prefault(void* data, std::size_t size) {
    adviseLargePages(data, size);
    constexpr std::uintptr_t kPage = 4096;
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t last = (begin + size) & ~(kPage - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
}

}  // namespace tarnwick::sys
