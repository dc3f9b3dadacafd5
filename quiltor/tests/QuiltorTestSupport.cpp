/*
 * Keeps a test image in one byte vector and lends it to the filter as the host's output, so the
 * filter changes the very bytes the test reads back. The constructor picks the strides of an
 * interleaved, padded or planar image, and At turns them into an offset that painting and reading
 * share. RunStart stores the parameters before it starts a new filter on the record. The palette
 * writers put swatch files in the temporary folder for such runs.
 */
#include "QuiltorTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace quiltor_test {

CFakeRecord::CFakeRecord(int w, int h, int16 mode, int p, Layout layout, int colourPlanes)
{
    width = w;
    height = h;
    planes = p;
    switch (layout) {
    case Layout::Interleaved:
        // Without a column step the host delivers exactly the planes requested: the colour planes.
        mColumnBytes = colourPlanes && colourPlanes != p ? p : 0;
        mRowBytes = w * p;
        mPlaneBytes = 0;
        buffer.assign(size_t(w) * h * p, 0);
        break;
    case Layout::PaddedRows:
        mColumnBytes = p;
        // Five spare bytes end each row, so a filter that steps by width times planes goes astray
        // from row 1: four RGB pixels take 17 bytes, not 12.
        mRowBytes = w * p + 5;
        mPlaneBytes = 1;
        buffer.assign(size_t(mRowBytes) * h, 0);
        break;
    case Layout::Planar:
        mColumnBytes = 1;
        mRowBytes = w;
        mPlaneBytes = w * h;
        buffer.assign(size_t(w) * h * p, 0);
        break;
    }
    record.imageSize = Point{int16(h), int16(w)};
    record.planes = int16(p);
    record.filterRect = Rect{0, 0, int16(h), int16(w)};
    record.imageMode = mode;
    record.filterCase = colourPlanes ? filterCaseLayerWithTransparency : filterCaseFlatImageNoSelection;
    record.outLayerPlanes = int16(colourPlanes);
}

OSErr CFakeRecord::Advance()
{
    ++advanceCalls;
    Deliver();
    return noErr;
}

// A step of 0 in the record stands for tightly packed data, so it is replaced by the plane count
// or by 1. An offset past the buffer throws, but an x past the width can reach a pixel of the next
// row.
uint8& CFakeRecord::At(int x, int y, int plane)
{
    const size_t column = mColumnBytes ? size_t(mColumnBytes) : size_t(planes);
    const size_t step = mPlaneBytes ? size_t(mPlaneBytes) : 1;
    return buffer.at(size_t(y) * size_t(mRowBytes) + size_t(x) * column + size_t(plane) * step);
}

// Planes the image lacks read as 0, so expected colours must carry 0 there.
Color CFakeRecord::Pixel(int x, int y)
{
    Color c{0, 0, 0, 0};
    for (int p = 0; p < planes && p < 4; ++p)
        c[size_t(p)] = At(x, y, p);
    return c;
}

void CFakeRecord::SetPixel(int x, int y, const Color& color)
{
    for (int p = 0; p < planes && p < 4; ++p)
        At(x, y, p) = color[size_t(p)];
}

void CFakeRecord::Paint(const std::vector<std::string>& rows, const std::map<char, Color>& colours)
{
    for (size_t y = 0; y < rows.size(); ++y)
        for (size_t x = 0; x < rows[y].size(); ++x)
            SetPixel(int(x), int(y), colours.at(rows[y][x]));
}

void CFakeRecord::Deliver()
{
    record.outData = buffer.data();
    record.outRowBytes = mRowBytes;
    record.outColumnBytes = mColumnBytes;
    record.outPlaneBytes = mPlaneBytes;
    // A rectangle the filter has already requested is kept; only one with bottom and right both 0
    // becomes the whole image.
    if (record.outRect.bottom == 0 && record.outRect.right == 0)
        record.outRect = Rect{0, 0, int16(height), int16(width)};
}

void CFakeRecord::SetParameterBlock(const CQuiltorParams& params)
{
    const auto* bytes = reinterpret_cast<const uint8*>(static_cast<const _SQuiltorParams*>(&params));
    CFakeHost::SetParameterBlock(std::vector<uint8>(bytes, bytes + 300));
}

int16 RunStart(CFakeRecord& fake, const CQuiltorParams& params, uint32 seed)
{
    fake.SetParameterBlock(params);
    CQuiltor filter;
    filter.mRunSeed = seed;
    filter.init(&fake.record, nullptr);
    return filter.DoStart();
}

namespace {

void Put16(std::string& out, uint16 v)
{
    out.push_back(char(v >> 8));
    out.push_back(char(v & 0xFF));
}

} // namespace

std::string WriteRawPalette(const std::string& name, const std::vector<std::array<uint16, 5>>& entries)
{
    std::string bytes;
    Put16(bytes, 1);
    Put16(bytes, uint16(entries.size()));
    for (const auto& entry : entries)
        for (uint16 v : entry)
            Put16(bytes, v);
    // The process id keeps test processes that run at once apart, while the same name used twice
    // in one process replaces the file.
    const std::string path = testing::TempDir() + "quiltor_" + std::to_string(getpid()) + "_" + name + ".aco";
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::string WritePalette(const std::string& name, const std::vector<Color>& rgb)
{
    std::vector<std::array<uint16, 5>> entries;
    // Times 257 repeats the byte: 200 becomes 51400, or 0xC8C8, whose high byte is 200 again.
    for (const Color& c : rgb)
        entries.push_back({0, uint16(c[0] * 257), uint16(c[1] * 257), uint16(c[2] * 257), 0});
    return WriteRawPalette(name, entries);
}

std::string FreshFolder(const std::string& name)
{
    const std::string path = testing::TempDir() + "quiltor_" + std::to_string(getpid()) + "_" + name;
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    return path;
}

_t_ASRGBColor RGB16(uint8 r, uint8 g, uint8 b)
{
    return _t_ASRGBColor{uint16(r * 257), uint16(g * 257), uint16(b * 257)};
}

} // namespace quiltor_test
