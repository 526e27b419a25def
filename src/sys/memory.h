// Memory advice for buffers of many megabytes, and a heap that keeps them. Callers use
// adviseLargePages, prefault and MappedBlock; the driver calls keepLargeBuffersOnTheHeap once.
#pragma once

#include <cstddef>

namespace tarnwick::sys {

// Memory in a mapping of its own, given back to the system whole when the block goes: for a
// structure of many megabytes that goes before what is made after it (a document's node tree,
// once its record is read), which on the heap would stay resident under everything else. With
// `largePages` the block is advised onto large pages. A failed mapping throws std::bad_alloc,
// as operator new does. The memory reads as zero until written.
class MappedBlock {
  public:
    MappedBlock() noexcept = default;
    MappedBlock(std::size_t bytes, bool largePages);
    MappedBlock(MappedBlock&& other) noexcept;
    MappedBlock& operator=(MappedBlock&& other) noexcept;
    MappedBlock(const MappedBlock&) = delete;
    MappedBlock& operator=(const MappedBlock&) = delete;
    ~MappedBlock();

    void* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }

  private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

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
