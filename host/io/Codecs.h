// The format readers and writers behind ImageFile.h.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "ImageFile.h"

namespace host::io::detail {

// What the readers take, for the messages that refuse a file.
const std::string& SupportedFormats();

// Checks the size of an image of the format about to be read against the format's limit; false
// with error when it is refused.
bool CheckSize(FileFormat format, uint32_t width, uint32_t height, std::string& error);

// Refuses a declared image of pixelBytes whose data, storedBytes in the file, could not hold it
// even at the codec's largest possible ratio (maxRatio; 0 when the codec has no bound).
bool CheckStoredSize(uint64_t pixelBytes, uint64_t storedBytes, uint64_t maxRatio, std::string& error);

// The largest ratio of output to input deflate can reach: a 258-byte match in a 2-bit code, with
// the block overhead rounded up.
constexpr uint64_t kMaxDeflateRatio = 1032;

// The threads one coder may use while it lives: the cores shared among the pages being read or
// written at the same moment, so that pages run side by side do not start cores x pages threads.
class CCoderThreads {
public:
    CCoderThreads();
    ~CCoderThreads();
    CCoderThreads(const CCoderThreads&) = delete;
    CCoderThreads& operator=(const CCoderThreads&) = delete;
    unsigned Count() const { return mCount; }

private:
    unsigned mCount;
};

// Runs work(index) for every index below count on every core (at most most threads when it is
// not 0); false when any call was, or ran out of memory.
template <typename Work> bool OnEveryCore(size_t count, Work work, unsigned most = 0)
{
    std::atomic<size_t> next{0};
    std::atomic<bool> ok{true};
    auto loop = [&] {
        for (size_t i; ok && (i = next.fetch_add(1)) < count;) {
            try {
                if (!work(i))
                    ok = false;
            } catch (const std::bad_alloc&) {
                ok = false; // out of memory on a helper thread must not end the process
            }
        }
    };
    CCoderThreads share;
    size_t threads = std::min<size_t>(count, most > 0 ? most : share.Count());
    std::vector<std::thread> helpers;
    try {
        for (size_t t = 1; t < threads; ++t)
            helpers.emplace_back(loop);
    } catch (const std::system_error&) {
        // Fewer threads than asked for: the ones running take the rest.
    }
    loop();
    for (std::thread& helper : helpers)
        helper.join();
    return ok;
}

// The most a reader reserves for a page before its data have filled any of it: a header may
// declare gigabytes, and one allocation that large is a failure on its own under a memory limit
// even when it is never touched. Larger pages grow past it as their rows arrive.
constexpr size_t kMostReservedAhead = size_t(512) << 20;

// Reserves room for a page of size bytes (at most kMostReservedAhead) without touching it,
// asking for huge pages so that faulting it in as rows arrive costs less. Throws std::bad_alloc.
void ReservePixels(std::vector<uint8_t>& pixels, size_t size);
// The same for the whole size, for a page whose data have been decoded already.
void ReserveDecodedPixels(std::vector<uint8_t>& pixels, size_t size);

// Address space for size bytes whose memory is committed only as it is written, outside the
// allocator: a buffer sized from a file's header costs what the file's data fill of it. Reads
// as zeros where nothing was written. Throws std::bad_alloc.
class CReservedBytes {
public:
    explicit CReservedBytes(size_t size);
    ~CReservedBytes();
    CReservedBytes(const CReservedBytes&) = delete;
    CReservedBytes& operator=(const CReservedBytes&) = delete;
    uint8_t* Data() const { return mData; }
    size_t Size() const { return mSize; }
    // Gives the memory of the bytes before end back to the system (whole huge pages only, so
    // that the rest keeps its huge pages); those bytes must not be read again.
    void ReleaseBefore(size_t end);

private:
    void* mMapping = nullptr;
    size_t mMappingSize = 0;
    uint8_t* mData = nullptr;
    size_t mSize = 0;
    size_t mReleased = 0;
};

// The dpi a pHYs chunk's pixels per metre stand for.
double DpiFromPixelsPerMetre(uint32_t ppm);

// The whole PNG file in memory read without libpng, when it is of a kind this path takes
// (8-bit grey, grey+alpha, RGB or RGBA, not interlaced, without tRNS); NotHandled leaves it to
// libpng, which also says why a file it cannot read is damaged.
enum class PngDirectResult { Read, Failed, NotHandled };
PngDirectResult ReadPngDirect(const std::vector<uint8_t>& file, Document& document, std::string& error,
                              const Progress& progress);

// fileSize is the size of the regular file behind file.
bool ReadPng(FILE* file, uint64_t fileSize, Document& document, std::string& error, const Progress& progress);
// How PNG rows are filtered and deflated. The defaults are those measured best on flats and inks
// (bench/png_tune): see WritePng.
// Adaptive picks one of the four for each row.
enum class PngFilter : uint8_t { None = 0, Sub = 1, Up = 2, Paeth = 4, Adaptive = 255 };
// Which library deflates the bands. libdeflate level 6 on bands of 512 rows writes pages no
// larger in all than zlib level 4 on bands of 128 did, in 60 to 70 % of its CPU time.
enum class PngDeflater : uint8_t { Zlib, Libdeflate };
struct PngEncoding {
    PngFilter filter = PngFilter::Up;
    int level = 4;          // zlib level
    int strategy = 0;       // zlib strategy: Z_DEFAULT_STRATEGY, Z_FILTERED, Z_RLE...
    int32_t bandRows = 512; // rows deflated as one piece on one thread
    int threads = 0;        // 0: one per core
    PngDeflater deflater = PngDeflater::Libdeflate;
    int libdeflateLevel = 6; // libdeflate's level, 1 to 12
};

// Where an encoder's bytes go, in order.
class CByteSink {
public:
    virtual ~CByteSink() = default;
    virtual bool Write(const uint8_t* data, size_t size) = 0;
    // The bytes about to be written, told before the first Write when they are known.
    virtual void Expect(size_t) {}
    // Why the last Write failed.
    virtual std::string Failure() const = 0;
};

class CFileSink final : public CByteSink {
public:
    explicit CFileSink(FILE* file) : mFile(file) {}
    bool Write(const uint8_t* data, size_t size) override;
    std::string Failure() const override;

private:
    FILE* mFile;
    int mErrno = 0;
};

// Appends to bytes.
class CMemorySink final : public CByteSink {
public:
    explicit CMemorySink(std::vector<uint8_t>& bytes) : mBytes(bytes) {}
    bool Write(const uint8_t* data, size_t size) override;
    void Expect(size_t size) override;
    std::string Failure() const override { return "out of memory"; }

private:
    std::vector<uint8_t>& mBytes;
};

// An 8-bit image to be written as PNG. Row(y, scratch) gives row y, channels samples a pixel:
// a pointer to rows that stay put while the image is written, or scratch (RowBytes() long) filled.
// It is called from several threads at once.
struct PngImage {
    int32_t width = 0;
    int32_t height = 0;
    int channels = 0; // 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
    double dpiX = 0, dpiY = 0;
    const std::vector<uint8_t>* iccProfile = nullptr;
    std::function<const uint8_t*(int32_t y, uint8_t* scratch)> row;

    size_t RowBytes() const { return size_t(width) * size_t(channels); }
};

// The document's size, planes, resolution and profile, its rows read where they are.
PngImage PngImageOf(const Document& document);

// The PNG file of image into sink, its bands deflated on every core.
bool EncodePng(CByteSink& sink, const PngImage& image, const PngEncoding& encoding, std::string& error,
               const Progress& progress);
// The PNG file of a grey or RGB document.
bool EncodePng(FILE* file, const Document& document, const PngEncoding& encoding, std::string& error,
               const Progress& progress);
bool WritePng(FILE* file, const Document& document, std::string& error, const Progress& progress);

// Reads from the open descriptor fd, which stays the caller's; name is for messages.
bool ReadTiff(int fd, const std::string& name, uint64_t fileSize, Document& document, std::string& error,
              const Progress& progress);
// Writes to the open file descriptor fd (which stays the caller's); name is for messages.
bool WriteTiff(int fd, const std::string& name, const Document& document, TiffCompression compression,
               std::string& error, const Progress& progress);

} // namespace host::io::detail
