#include "PixelMemory.h"
#include "ThreadLimit.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <thread>

// Linux 5.14; older kernels refuse it and the first copy faults the pages in instead.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace host {

namespace {

// Below this a buffer is not worth a thread or a huge page.
constexpr size_t kPrepareBytes = size_t(8) << 20;
// Faulting pages in stops scaling well before the machine runs out of cores.
constexpr unsigned kMaxFaultThreads = 8;

uintptr_t RoundDown(uintptr_t value, size_t step)
{
    return value & ~uintptr_t(step - 1);
}

uintptr_t RoundUp(uintptr_t value, size_t step)
{
    return RoundDown(value + step - 1, step);
}

void Populate(uintptr_t begin, size_t size)
{
    madvise(reinterpret_cast<void*>(begin), size, MADV_POPULATE_WRITE);
}

} // namespace

void PreparePixelMemory(void* data, size_t size)
{
    if (!data || size < kPrepareBytes)
        return;
    const uintptr_t start = reinterpret_cast<uintptr_t>(data);
    const uintptr_t hugeBegin = RoundUp(start, kHugePageBytes);
    const uintptr_t hugeEnd = RoundDown(start + size, kHugePageBytes);
    if (hugeEnd > hugeBegin)
        madvise(reinterpret_cast<void*>(hugeBegin), hugeEnd - hugeBegin, MADV_HUGEPAGE);

    // Whole pages only: the partial pages at either end may belong to the allocator.
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = RoundUp(start, page);
    const uintptr_t end = RoundDown(start + size, page);
    if (end <= begin)
        return;
    const size_t length = end - begin;
    const unsigned threads =
        std::max(1u, std::min({ThreadLimit(), kMaxFaultThreads, unsigned(length / kPrepareBytes) + 1}));
    // Slices in whole huge pages, so that no two threads fault in the same one.
    const size_t slice = std::max<size_t>(RoundUp(length / threads, kHugePageBytes), kHugePageBytes);
    std::vector<std::thread> helpers;
    helpers.reserve(threads); // no reallocation once threads run
    size_t offset = slice;
    try {
        for (; offset < length; offset += slice)
            helpers.emplace_back(Populate, begin + offset, std::min(slice, length - offset));
    } catch (const std::system_error&) {
        // No more threads to be had: this thread faults in what is left.
        Populate(begin + offset, length - offset);
    }
    Populate(begin, std::min(slice, length));
    for (std::thread& helper : helpers)
        helper.join();
}

PixelBuffer AllocatePixels(size_t size)
{
    void* data = nullptr;
    if (size >= kPrepareBytes) {
        if (posix_memalign(&data, kHugePageBytes, size) != 0)
            return nullptr;
        PreparePixelMemory(data, size);
    } else {
        data = std::malloc(std::max<size_t>(size, 1));
    }
    return PixelBuffer(static_cast<uint8_t*>(data));
}

std::vector<uint8_t> CopyPixels(const std::vector<uint8_t>& pixels)
{
    std::vector<uint8_t> copy;
    copy.reserve(pixels.size());
    PreparePixelMemory(copy.data(), pixels.size());
    copy.assign(pixels.begin(), pixels.end());
    return copy;
}

} // namespace host
