// Memory advice: large pages and prefaulting for buffers of many megabytes, and a heap that keeps
// them.
#include "sys/memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

namespace tarnwick::sys {

namespace {

constexpr std::uintptr_t kLargePage = 2 * 1024 * 1024;

void adviseRange(std::uintptr_t first, std::uintptr_t last) {
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace

MappedBlock::MappedBlock(std::size_t bytes, bool largePages) {
    void* data = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) throw std::bad_alloc();
    data_ = data;
    size_ = bytes;
    if (largePages) adviseLargePages(data_, size_);
}

MappedBlock::MappedBlock(MappedBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedBlock& MappedBlock::operator=(MappedBlock&& other) noexcept {
    if (this != &other) {
        if (data_) ::munmap(data_, size_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

MappedBlock::~MappedBlock() {
    if (data_) ::munmap(data_, size_);
}

void adviseLargePages(void* data, std::size_t size) {
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(data);
    adviseRange((begin + kLargePage - 1) & ~(kLargePage - 1), (begin + size) & ~(kLargePage - 1));
}

void prefault(void* data, std::size_t size) {
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t heapEnd = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    if (begin < heapEnd && size >= kLargePage / 512) {
        // A buffer on the heap: the allocator touches the memory after each buffer it hands
        // out before the buffer's owner can give advice, so the advice goes ahead, over the
        // rest of the heap, where the next buffers will be made. A large page can back only
        // memory that nothing has touched yet.
        adviseRange(begin & ~(kLargePage - 1), heapEnd);
    } else {
        adviseLargePages(data, size);
    }
    constexpr std::uintptr_t kPage = 4096;
    const std::uintptr_t first = (begin + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t last = (begin + size) & ~(kPage - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
}

void keepLargeBuffersOnTheHeap() {
    constexpr std::size_t kMiB = 1024 * 1024;
    // Buffers up to 32 MiB (the most the allocator allows) come from the heap instead of a
    // mapping of their own, which costs system calls to make and a flush of the address cache
    // to free; the heap is not given back while the run lasts.
    ::mallopt(M_MMAP_THRESHOLD, 32 * kMiB);
    ::mallopt(M_TRIM_THRESHOLD, 1024 * kMiB);
    // The heap grows once by 512 MiB of address space (only what is touched takes memory), which
    // is advised onto large pages before anything touches it: a page fault then brings in 2 MiB
    // instead of 4 KiB, and in a virtual machine page faults cost more than the copying. Later
    // growth comes in steps of 64 MiB; prefault() advises it as file buffers reach it.
    constexpr std::size_t kFirstGrowth = 512 * kMiB;
    ::mallopt(M_TOP_PAD, kFirstGrowth);
    void* probe = ::malloc(256 * 1024);  // more than a fresh heap has left, so that it grows
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(probe);
    const std::uintptr_t heapEnd = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    // Only when the probe came from the heap (another allocator, a sanitizer's, may be in use).
    if (begin < heapEnd && heapEnd - begin <= kFirstGrowth + kLargePage)
        adviseRange(begin & ~(kLargePage - 1), heapEnd);
    ::free(probe);
    ::mallopt(M_TOP_PAD, 64 * kMiB);
}

}  // namespace tarnwick::sys
