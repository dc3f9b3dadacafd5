// Layered Photoshop files (version 1, 8 bits a channel, PackBits-compressed channels), written from
// Adobe's published description of the Photoshop file format. Its five sections, in order:
//   1. File header: "8BPS", version 1, six zero bytes, channels, height, width, depth, colour mode.
//   2. Colour mode data: empty for grey, RGB and CMYK.
//   3. Image resources: "8BIM" blocks; we write ResolutionInfo (0x03ED) and the ICC profile (0x040F).
//   4. Layer and mask information: the layer info (a count, one record a layer from the bottom up,
//      then every layer's channel image data) and an empty global layer mask info.
//   5. Image data: the merged picture, planar, for readers that read no layers.
// Numbers are big-endian. CMYK channels hold 255 - ink, as the format stores them. Lengths that
// precede data of unknown size are written as placeholders and filled in once the data is out,
// so that no channel is ever held whole in memory.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "../ThreadLimit.h"
#include "LayeredCodecs.h"

namespace host::io::detail {

namespace {

constexpr uint16_t kCompressionPackBits = 1;
constexpr int16_t kTransparencyChannel = -1;

// Sequential writing through a buffer, with a way back to fill in lengths written earlier.
class CPsdWriter {
public:
    explicit CPsdWriter(int fd) : mFd(fd) { mBuffer.reserve(kBufferSize); }

    bool Ok() const { return mError.empty(); }
    void Fail(const std::string& why)
    {
        if (Ok())
            mError = why;
    }
    const std::string& Error() const { return mError; }
    uint64_t Position() const { return mFlushed + mBuffer.size(); }

    void Bytes(const void* data, size_t size)
    {
        const auto* bytes = static_cast<const uint8_t*>(data);
        mBuffer.insert(mBuffer.end(), bytes, bytes + size);
        if (mBuffer.size() >= kBufferSize)
            Flush();
    }
    void U8(uint8_t v) { Bytes(&v, 1); }
    void U16(uint16_t v)
    {
        uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
        Bytes(b, 2);
    }
    void U32(uint32_t v)
    {
        uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        Bytes(b, 4);
    }
    void Zeros(size_t count)
    {
        static const uint8_t zeros[16] = {};
        while (count > 0) {
            size_t n = count < sizeof zeros ? count : sizeof zeros;
            Bytes(zeros, n);
            count -= n;
        }
    }
    void Text(const char* text) { Bytes(text, std::strlen(text)); }

    // Replaces bytes written before at offset.
    void Patch(uint64_t offset, const void* data, size_t size)
    {
        if (offset >= mFlushed) {
            std::memcpy(mBuffer.data() + (offset - mFlushed), data, size);
            return;
        }
        Flush();
        if (Ok() && pwrite(mFd, data, size, off_t(offset)) != ssize_t(size))
            mError = std::string("cannot write: ") + std::strerror(errno);
    }
    // A length; the format has 32 bits for it, and PSD files stay below 2 GB.
    void PatchLength(uint64_t offset, uint64_t v)
    {
        if (v > 0x7FFFFFFFu && Ok())
            mError = "the page is too large for a PSD file (2 GB at most); write it as .tif";
        uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        Patch(offset, b, 4);
    }

    void Flush()
    {
        if (Ok())
            WriteAll(mFd, mBuffer.data(), mBuffer.size(), mError);
        mFlushed += mBuffer.size();
        mBuffer.clear();
    }

private:
    static constexpr size_t kBufferSize = size_t(1) << 20;
    int mFd;
    uint64_t mFlushed = 0;
    std::vector<uint8_t> mBuffer;
    std::string mError;
};

// PackBits: a header byte n, then n + 1 literal bytes (0..127) or one byte repeated 1 - n times
// (-127..-1). Appends the packed row to out.
void PackBits(const uint8_t* in, size_t size, std::vector<uint8_t>& out)
{
    size_t i = 0;
    while (i < size) {
        size_t run = 1;
        while (i + run < size && run < 128 && in[i + run] == in[i])
            ++run;
        if (run >= 2) {
            out.push_back(uint8_t(1 - int(run)));
            out.push_back(in[i]);
            i += run;
            continue;
        }
        size_t start = i;
        while (i < size && i - start < 128) {
            if (i + 1 < size && in[i] == in[i + 1])
                break;
            ++i;
        }
        out.push_back(uint8_t(i - start - 1));
        out.insert(out.end(), in + start, in + i);
    }
}

// The channels of a layer as the format numbers them: -1 (transparency) first, then the colours.
std::vector<int16_t> ChannelIds(const CLayerStack& stack, int layer)
{
    std::vector<int16_t> ids;
    if (stack.HasAlpha(layer))
        ids.push_back(kTransparencyChannel);
    for (int c = 0; c < stack.ColourPlanes(); ++c)
        ids.push_back(int16_t(c));
    return ids;
}

void WriteResources(CPsdWriter& out, const Document& page)
{
    uint64_t lengthAt = out.Position();
    out.U32(0);
    if (page.dpiX > 0 && page.dpiY > 0) {
        // ResolutionInfo: 16.16 fixed pixels per inch, shown in inches.
        out.Text("8BIM");
        out.U16(0x03ED);
        out.U16(0); // empty name, padded to even
        out.U32(16);
        out.U32(uint32_t(std::lround(page.dpiX * 65536.0)));
        out.U16(1);
        out.U16(1);
        out.U32(uint32_t(std::lround(page.dpiY * 65536.0)));
        out.U16(1);
        out.U16(1);
    }
    if (!page.iccProfile.empty()) {
        out.Text("8BIM");
        out.U16(0x040F);
        out.U16(0);
        out.U32(uint32_t(page.iccProfile.size()));
        out.Bytes(page.iccProfile.data(), page.iccProfile.size());
        if (page.iccProfile.size() % 2)
            out.U8(0);
    }
    out.PatchLength(lengthAt, out.Position() - lengthAt - 4);
}

// One layer record; returns where each channel's length goes, to be filled in later.
std::vector<uint64_t> WriteLayerRecord(CPsdWriter& out, const CLayerStack& stack, int layer)
{
    out.U32(0); // top, left, bottom, right
    out.U32(0);
    out.U32(uint32_t(stack.Height()));
    out.U32(uint32_t(stack.Width()));
    std::vector<int16_t> ids = ChannelIds(stack, layer);
    out.U16(uint16_t(ids.size()));
    std::vector<uint64_t> lengths;
    for (int16_t id : ids) {
        out.U16(uint16_t(id));
        lengths.push_back(out.Position());
        out.U32(0);
    }
    out.Text("8BIM");
    out.Text(stack.Multiply(layer) ? "mul " : "norm");
    out.U8(255);                          // opacity
    out.U8(0);                            // clipping: base
    out.U8(stack.Visible(layer) ? 0 : 2); // flags: bit 1 hides the layer
    out.U8(0);                            // filler

    const std::string& name = stack.Name(layer);
    std::string pascal = name.substr(0, 255);
    size_t pascalSize = (1 + pascal.size() + 3) / 4 * 4;
    // 'luni': the name in UTF-16 (our names are ASCII), a count of characters first.
    size_t luniSize = (4 + 2 * name.size() + 3) / 4 * 4;
    out.U32(uint32_t(4 + 4 + pascalSize + 12 + luniSize));
    out.U32(0); // no layer mask
    out.U32(0); // no blending ranges
    out.U8(uint8_t(pascal.size()));
    out.Text(pascal.c_str());
    out.Zeros(pascalSize - 1 - pascal.size());
    out.Text("8BIMluni");
    out.U32(uint32_t(luniSize));
    out.U32(uint32_t(name.size()));
    for (unsigned char c : name)
        out.U16(c);
    out.Zeros(luniSize - 4 - 2 * name.size());
    return lengths;
}

// Rows of channels packed one after another behind a table of their packed sizes. rowOf(channel,
// y, plane, scratch) fills plane with one row of one channel; scratch is a row of the widest layer,
// its thread's own. Each channel is packed in bands of rows on threads of their own, and written
// out before the next, so that no more than one packed channel is held. Returns the bytes written.
template <typename RowOf>
uint64_t WritePackedChannels(CPsdWriter& out, const CLayerStack& stack, size_t channels, const RowOf& rowOf,
                             const std::vector<uint64_t>* channelLengths)
{
    const int32_t height = stack.Height();
    const size_t width = size_t(stack.Width());
    const int32_t bands = std::max<int32_t>(1, std::min<int32_t>(int32_t(ThreadLimit()), height / 64));
    std::vector<std::vector<uint8_t>> packed(static_cast<size_t>(bands));
    std::vector<uint8_t> sizes(size_t(height) * 2 * (channelLengths ? 1 : channels));
    uint64_t start = out.Position();
    if (!channelLengths) {
        out.U16(kCompressionPackBits);
        out.Bytes(sizes.data(), sizes.size());
    }
    uint64_t tableAt = start + 2;
    for (size_t c = 0; c < channels && out.Ok(); ++c) {
        uint64_t channelStart = out.Position();
        if (channelLengths) {
            out.U16(kCompressionPackBits);
            tableAt = out.Position();
            out.Bytes(sizes.data(), sizes.size());
        }
        const size_t row0 = channelLengths ? 0 : c * size_t(height);
        auto pack = [&](int32_t band) {
            std::vector<uint8_t> plane(width), scratch(width * 5);
            std::vector<uint8_t>& bytes = packed[size_t(band)];
            bytes.clear();
            for (int32_t y = int32_t(int64_t(height) * band / bands);
                 y < int64_t(height) * (band + 1) / bands; ++y) {
                rowOf(c, y, plane.data(), scratch.data());
                size_t before = bytes.size();
                PackBits(plane.data(), width, bytes);
                size_t size = bytes.size() - before;
                sizes[(row0 + size_t(y)) * 2] = uint8_t(size >> 8);
                sizes[(row0 + size_t(y)) * 2 + 1] = uint8_t(size);
            }
        };
        if (!OnEveryCore(size_t(bands), [&](size_t band) {
                pack(int32_t(band));
                return true;
            })) {
            out.Fail("out of memory");
            break;
        }
        for (const std::vector<uint8_t>& bytes : packed)
            out.Bytes(bytes.data(), bytes.size());
        if (channelLengths) {
            out.Patch(tableAt, sizes.data(), sizes.size());
            out.PatchLength((*channelLengths)[c], out.Position() - channelStart);
        }
    }
    if (!channelLengths)
        out.Patch(tableAt, sizes.data(), sizes.size());
    return out.Position() - start;
}

} // namespace

bool WritePhotoshop(int fd, const CLayerStack& stack, std::string& error)
{
    const Document& page = stack.Page();
    const bool cmyk = page.mode == ColourMode::CMYK;
    const int planes = stack.ColourPlanes();
    CPsdWriter out(fd);

    out.Text("8BPS");
    out.U16(1);
    out.Zeros(6);
    out.U16(uint16_t(planes));
    out.U32(uint32_t(page.height));
    out.U32(uint32_t(page.width));
    out.U16(8);
    out.U16(uint16_t(page.mode == ColourMode::Grey ? 1 : cmyk ? 4 : 3));
    out.U32(0); // colour mode data
    WriteResources(out, page);

    uint64_t layerAndMaskAt = out.Position();
    out.U32(0);
    uint64_t layerInfoAt = out.Position();
    out.U32(0);
    out.U16(uint16_t(stack.Count()));
    // Records from the bottom layer up.
    std::vector<int> order;
    for (int layer = stack.Count() - 1; layer >= 0; --layer)
        order.push_back(layer);
    std::vector<std::vector<uint64_t>> channelLengths;
    for (int layer : order)
        channelLengths.push_back(WriteLayerRecord(out, stack, layer));

    for (size_t i = 0; i < order.size() && out.Ok(); ++i) {
        const int layer = order[i];
        const int samples = stack.Samples(layer);
        const std::vector<int16_t> ids = ChannelIds(stack, layer);
        auto rowOf = [&](size_t channel, int32_t y, uint8_t* plane, uint8_t* scratch) {
            const uint8_t* row = stack.Row(layer, y, scratch);
            const int16_t id = ids[channel];
            const int sample = id == kTransparencyChannel ? planes : id;
            const uint8_t flip = cmyk && id != kTransparencyChannel ? 0xFF : 0;
            for (int32_t x = 0; x < stack.Width(); ++x)
                plane[x] = row[size_t(x) * samples + sample] ^ flip;
        };
        WritePackedChannels(out, stack, ids.size(), rowOf, &channelLengths[i]);
    }
    // The layer info's length is even.
    if ((out.Position() - layerInfoAt - 4) % 2)
        out.U8(0);
    out.PatchLength(layerInfoAt, out.Position() - layerInfoAt - 4);
    out.U32(0); // global layer mask info
    out.PatchLength(layerAndMaskAt, out.Position() - layerAndMaskAt - 4);

    // The merged picture is planar: each row is made again for each channel.
    auto mergedOf = [&](size_t channel, int32_t y, uint8_t* plane, uint8_t* merged) {
        stack.MergedRow(y, merged);
        const uint8_t flip = cmyk ? 0xFF : 0;
        for (int32_t x = 0; x < page.width; ++x)
            plane[x] = merged[size_t(x) * planes + channel] ^ flip;
    };
    WritePackedChannels(out, stack, size_t(planes), mergedOf, nullptr);
    out.Flush();
    if (!out.Ok()) {
        error = out.Error();
        return false;
    }
    return true;
}

} // namespace host::io::detail
