// Memory for whole pages of pixels. Fresh memory costs far more to fault in than to copy into,
// so large buffers are backed by transparent huge pages where the kernel offers them (madvise
// mode) and their pages are faulted in by several threads before the first copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace host {

constexpr size_t kHugePageBytes = size_t(2) << 20;

// Advises huge pages for the 2 MiB-aligned part of [data, data + size) and faults its pages in
// on several threads. Small ranges are left alone; a refusal by the kernel only costs speed.
void PreparePixelMemory(void* data, size_t size);

struct CFreeDeleter {
    void operator()(uint8_t* data) const { std::free(data); }
};
using PixelBuffer = std::unique_ptr<uint8_t[], CFreeDeleter>;

// size bytes, 2 MiB-aligned when large, prepared as above; null when the memory cannot be had.
PixelBuffer AllocatePixels(size_t size);

// A copy of pixels in fresh, prepared memory. Throws std::bad_alloc.
std::vector<uint8_t> CopyPixels(const std::vector<uint8_t>& pixels);

} // namespace host
