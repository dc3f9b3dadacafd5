/*
 * Turns a --memory value or the machine's physical memory into a budget in bytes, and estimates
 * from a file's header what one page's run will need. The estimate reads up to 32 bytes, tries
 * them as PNG and then as classic TIFF, whose directory is read through the same open file, and
 * multiplies the page's bytes by a factor. No pixels are decoded, and a file that cannot be opened
 * or recognised gets a fixed page size instead of an error.
 */
#include "MemoryBudget.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace filterhost {

namespace {

constexpr uint64_t kMiB = uint64_t(1) << 20;
// The process itself: code, the plug-ins, the coders' buffers.
constexpr uint64_t kProcessBytes = 64 * kMiB;
// A page of 7000 x 10000 RGB, for files whose header says nothing usable.
constexpr uint64_t kUnknownPageBytes = uint64_t(7000) * 10000 * 3;

uint32_t Big32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

struct PageShape {
    // 64-bit because the product soon outgrows 32 bits: 40000 x 40000 x 3 is already 4.8 billion
    // bytes.
    uint64_t width = 0, height = 0, samples = 0, bytesPerSample = 1;
};

bool PngShape(const std::vector<uint8_t>& head, PageShape& shape)
{
    static const uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // 29 bytes cover the signature (8), the chunk's length and type (4 + 4) and IHDR's 13 bytes of
    // fields, so the fixed offsets below stay inside head.
    if (head.size() < 29 || !std::equal(kSignature, kSignature + 8, head.begin()) ||
        !std::equal(head.begin() + 12, head.begin() + 16, "IHDR"))
        return false;
    static const int kSamples[] = {1, 0, 3, 3, 2, 0, 4}; // by colour type; palettes are read as RGB
    uint8_t type = head[25];
    // Colour types 1 and 5 do not exist and hold 0 in the table. The range test comes first
    // because type is the index.
    if (type > 6 || kSamples[type] == 0)
        return false;
    shape = {Big32(&head[16]), Big32(&head[20]), uint64_t(kSamples[type]), head[24] > 8 ? 2u : 1u};
    return true;
}

// The first directory of a classic TIFF: width, length, samples per pixel and bits per sample.
bool TiffShape(FILE* file, const std::vector<uint8_t>& head, PageShape& shape)
{
    if (head.size() < 8)
        return false;
    bool little = head[0] == 'I' && head[1] == 'I';
    if (!little && !(head[0] == 'M' && head[1] == 'M'))
        return false;
    auto u16 = [little](const uint8_t* p) {
        return little ? uint32_t(p[0] | p[1] << 8) : uint32_t(p[0] << 8 | p[1]);
    };
    auto u32 = [little](const uint8_t* p) {
        return little ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
                      : Big32(p);
    };
    // 42 marks a classic TIFF; BigTIFF has 43 and a different layout, so it ends up with the
    // unknown page size.
    if (u16(&head[2]) != 42)
        return false;
    uint8_t count[2];
    if (std::fseek(file, long(u32(&head[4])), SEEK_SET) != 0 || std::fread(count, 1, 2, file) != 2)
        return false;
    // Entries are 12 bytes each: tag at 0, type at 2, count at 4, value at 8. An empty or cut-off
    // directory fails the parse.
    std::vector<uint8_t> entries(size_t(u16(count)) * 12);
    if (entries.empty() || std::fread(entries.data(), 1, entries.size(), file) != entries.size())
        return false;
    shape.samples = 1;
    for (size_t at = 0; at < entries.size(); at += 12) {
        const uint8_t* entry = &entries[at];
        uint32_t tag = u16(entry), type = u16(entry + 2);
        // A SHORT fills only the first two bytes of the value field; read as four in a big-endian
        // file, 7000 would become 7000 x 65536.
        uint32_t value = type == 3 ? u16(entry + 8) : u32(entry + 8); // SHORT or LONG, first value
        if (tag == 256)
            shape.width = value;
        else if (tag == 257)
            shape.height = value;
        else if (tag == 277)
            shape.samples = value;
        else if (tag == 258 && u32(entry + 4) == 1 && value > 8)
            shape.bytesPerSample = 2;
    }
    return shape.width > 0 && shape.height > 0 && shape.samples > 0;
}

} // namespace

uint64_t DefaultMemoryBudget()
{
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGESIZE);
    // sysconf returns -1 for what it cannot tell; the budget is then 4 GiB.
    if (pages <= 0 || pageSize <= 0)
        return 4096 * kMiB;
    return uint64_t(pages) * uint64_t(pageSize) / 4 * 3;
}

bool ParseMemorySize(const std::string& text, uint64_t& bytes, std::string& error)
{
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    std::string unitText = end ? end : "";
    // The b goes before the i, so "GiB" shrinks to "Gi" and then "G". The size tests keep a lone
    // "B", which matches no unit below and is refused.
    if (unitText.size() > 1 && (unitText.back() == 'b' || unitText.back() == 'B'))
        unitText.pop_back(); // "GB", "GiB": the same binary units
    if (unitText.size() > 1 && unitText.back() == 'i')
        unitText.pop_back();
    uint64_t unit = 0;
    if (unitText.empty())
        unit = kMiB;
    else if (unitText.size() == 1) {
        const std::string units = "kmgt";
        size_t power = units.find(char(std::tolower(unsigned(unitText[0]))));
        // For "1.5g" the power is 2, the unit 1 << 30 and the result 1610612736 bytes.
        unit = power == std::string::npos ? 0 : uint64_t(1) << (10 * (power + 1));
    }
    // Written as !(value > 0) so that NaN is refused too; the upper limit stops infinity and keeps
    // llround within 64 bits.
    if (end == text.c_str() || unit == 0 || !(value > 0) || value * double(unit) > 1e18) {
        error = "--memory " + text + ": not a size (e.g. 8G, 512M, or a number of MiB)";
        return false;
    }
    bytes = uint64_t(std::llround(value * double(unit)));
    return true;
}

uint64_t PageMemoryEstimate(const std::string& path, bool layered)
{
    PageShape shape;
    bool known = false;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        std::vector<uint8_t> head(32);
        head.resize(std::fread(head.data(), 1, head.size(), file));
        // PngShape writes shape only when it succeeds, so TiffShape starts from the defaults.
        known = PngShape(head, shape) || TiffShape(file, head, shape);
        std::fclose(file);
    }
    // A flat run peaks near three times the page (as read, the filter's copy, the output being
    // written); a layered output keeps more of its layers at once.
    uint64_t pixels =
        known ? shape.width * shape.height * std::max<uint64_t>(shape.samples, 3) * shape.bytesPerSample
              : kUnknownPageBytes;
    // A grey 8-bit page of 7000 x 10000 counts as three samples, 210,000,000 bytes; a flat run is
    // then put at 630,000,000 plus 64 MiB.
    return pixels * (layered ? 4 : 3) + kProcessBytes;
}

} // namespace filterhost
