// OpenRaster (.ora): a zip archive whose first entry is "mimetype", stored uncompressed and
// holding "image/openraster"; then stack.xml, which lists the layers top first with their PNG
// images (data/*.png), the merged picture (mergedimage.png) and a thumbnail of at most 256 pixels
// a side (Thumbnails/thumbnail.png). The archive is made in memory with libzip and then written
// out. The PNG images are made in memory by the encoder of flat pages (each deflated on every
// core), their rows made as they are needed.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <unistd.h>
#include <vector>
#include <zip.h>

#include "LayeredCodecs.h"

namespace host::io::detail {

namespace {

// An upper bound for the longer side only: a page that already fits is not enlarged.
constexpr int kThumbnailSide = 256;
// Flat art compresses well at any level; the fastest keeps the file within the time of the flat
// output.
constexpr int kDeflateLevel = 1;

// The PNG file of a stack's image, its rows from row.
bool EncodeImage(const Document& page, int32_t width, int32_t height, int channels,
                 std::function<const uint8_t*(int32_t, uint8_t*)> row, std::vector<uint8_t>& png,
                 std::string& error)
{
    // The image holds a pointer to the page's profile rather than a copy, so page must outlive the
    // call. Rows are pulled through the callback during encoding, so no full raster has to exist
    // first.
    PngImage image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.dpiX = page.dpiX;
    image.dpiY = page.dpiY;
    image.iccProfile = &page.iccProfile;
    image.row = std::move(row);
    PngEncoding encoding;
    encoding.level = kDeflateLevel;
    encoding.deflater = PngDeflater::Zlib; // zlib's fastest levels are faster than libdeflate's
    CMemorySink sink(png);
    return EncodePng(sink, image, encoding, error, {});
}

// The merged picture shrunk to the thumbnail, each of its pixels the mean of the box it covers.
bool Thumbnail(const CLayerStack& stack, int32_t width, int32_t height, std::vector<uint8_t>& thumbnail)
{
    // Runs after the page-sized images are encoded and composes the merged rows a second time, as
    // those were never kept. The output has colour planes only, without alpha.
    const int planes = stack.ColourPlanes();
    thumbnail.resize(size_t(width) * size_t(height) * size_t(planes));
    // Each call handles one thumbnail row, with sums of its own, and writes only that row's bytes,
    // so the threads need no lock.
    return OnEveryCore(size_t(height), [&](size_t ty) {
        // The bounds are computed in 64 bits, and one row's end is the next row's start, so no
        // page row is skipped or counted twice. With 1000 page rows and 256 thumbnail rows, row 0
        // covers 0 to 2 and row 1 covers 3 to 6.
        const int32_t y0 = int32_t(int64_t(ty) * stack.Height() / height);
        const int32_t y1 = std::max(y0 + 1, int32_t(int64_t(ty + 1) * stack.Height() / height));
        std::vector<uint64_t> sums(size_t(width) * size_t(planes), 0);
        std::vector<uint32_t> counts(size_t(width), 0);
        std::vector<uint8_t> row(size_t(stack.Width()) * size_t(planes));
        for (int32_t y = y0; y < y1; ++y) {
            stack.MergedRow(y, row.data());
            for (int32_t x = 0; x < stack.Width(); ++x) {
                // Columns are assigned the other way round, from page to thumbnail: for 1000
                // columns shrunk to 256, x = 3 gives 768 / 1000 = 0 and x = 4 gives 1024 / 1000 =
                // 1.
                const size_t tx = size_t(int64_t(x) * width / stack.Width());
                for (int c = 0; c < planes; ++c)
                    sums[tx * size_t(planes) + size_t(c)] += row[size_t(x) * size_t(planes) + size_t(c)];
                // Counted once a pixel, not once a plane, which is why the index is divided by
                // planes below.
                ++counts[tx];
            }
        }
        uint8_t* out = thumbnail.data() + ty * size_t(width) * size_t(planes);
        for (size_t i = 0; i < sums.size(); ++i) {
            // At least 1, so that a column without samples cannot divide by zero.
            const uint64_t count = std::max<uint32_t>(1, counts[i / size_t(planes)]);
            // Adding half the count rounds to nearest: a sum of 10 over 4 pixels gives (10 + 2) /
            // 4 = 3, where plain division gives 2.
            out[i] = uint8_t((sums[i] + count / 2) / count);
        }
        return true;
    });
}

// For attribute values in double quotes, so an apostrophe can stay as it is. Bytes of multi-byte
// UTF-8 characters match no case and pass through unchanged.
std::string Escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// %g keeps six significant digits and drops trailing zeros: 300.0 becomes "300".
std::string Number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// The index in front keeps paths distinct when two names reduce to the same letters; layer 1 named
// "Flagged" gives data/1-flagged.png. StackXml and the archive's entries both take their paths
// from here, so they agree.
std::string LayerPath(const CLayerStack& stack, int layer)
{
    std::string name;
    // The casts matter: isalnum and tolower are undefined for negative char values other than EOF.
    for (char c : stack.Name(layer))
        name += std::isalnum(static_cast<unsigned char>(c))
                    ? char(std::tolower(static_cast<unsigned char>(c)))
                    : '_';
    return "data/" + std::to_string(layer) + "-" + name + ".png";
}

std::string StackXml(const CLayerStack& stack)
{
    const Document& page = stack.Page();
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<image version=\"0.0.5\" w=\"" + std::to_string(page.width) + "\" h=\"" +
           std::to_string(page.height) + "\"";
    // Resolution is written only when both directions are known.
    if (page.dpiX > 0 && page.dpiY > 0)
        xml += " xres=\"" + Number(page.dpiX) + "\" yres=\"" + Number(page.dpiY) + "\"";
    xml += ">\n <stack>\n";
    // Layer 0 is the top one, so counting up gives the top-first order of the format. Hidden
    // layers are listed too and differ only in their visibility.
    for (int layer = 0; layer < stack.Count(); ++layer) {
        xml += "  <layer name=\"" + Escaped(stack.Name(layer)) + "\" src=\"" + LayerPath(stack, layer) +
               "\" x=\"0\" y=\"0\" opacity=\"1.0\" visibility=\"" +
               (stack.Visible(layer) ? "visible" : "hidden") + "\" composite-op=\"" +
               (stack.Multiply(layer) ? "svg:multiply" : "svg:src-over") + "\"/>\n";
    }
    xml += " </stack>\n</image>\n";
    return xml;
}

// Copies the text, so the result stays valid once the archive or error it came from is released.
std::string ZipMessage(zip_error_t* error)
{
    return std::string("cannot make the OpenRaster archive: ") + zip_error_strerror(error);
}

// Adds bytes (which must outlive the archive's closing) under name.
bool AddEntry(zip_t* archive, const char* name, const void* data, size_t size, bool compress,
              std::string& error)
{
    // The final 0 tells libzip not to free data. It makes no copy either, and reads the bytes only
    // when the archive is closed.
    zip_source_t* source = zip_source_buffer(archive, data, size, 0);
    zip_int64_t index = source ? zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
        // A successful zip_file_add takes over the source; after a failure it is still ours to
        // free.
        if (source)
            zip_source_free(source);
        error = ZipMessage(zip_get_error(archive));
        return false;
    }
    if (zip_set_file_compression(archive, zip_uint64_t(index), compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) !=
        0) {
        error = ZipMessage(zip_get_error(archive));
        return false;
    }
    return true;
}

// The archive from its entries, into bytes.
bool MakeArchive(const std::vector<std::pair<std::string, const std::vector<uint8_t>*>>& pngs,
                 const std::string& stackXml, std::vector<uint8_t>& bytes, std::string& error)
{
    static const char kMimetype[] = "image/openraster";
    zip_error_t zipError;
    zip_error_init(&zipError);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &zipError);
    zip_t* archive = buffer ? zip_open_from_source(buffer, ZIP_TRUNCATE, &zipError) : nullptr;
    if (!archive) {
        error = ZipMessage(&zipError);
        zip_error_fini(&zipError);
        if (buffer)
            zip_source_free(buffer);
        return false;
    }
    zip_source_keep(buffer); // the archive's closing would free it otherwise
    // The && chain keeps mimetype first and stops at the first failure, whose message stays in
    // error. The size leaves out the string's terminating zero.
    bool ok = AddEntry(archive, "mimetype", kMimetype, sizeof kMimetype - 1, false, error) &&
              AddEntry(archive, "stack.xml", stackXml.data(), stackXml.size(), true, error);
    // PNG images are compressed already.
    for (const auto& [name, png] : pngs)
        ok = ok && AddEntry(archive, name.c_str(), png->data(), png->size(), false, error);
    // Two releases: discarding drops the archive's reference to the buffer, and the free drops the
    // one kept above.
    if (!ok) {
        zip_discard(archive);
        zip_source_free(buffer);
        return false;
    }
    // Closing is what compresses the entries and writes them to the buffer. When it fails the
    // archive is still open, so its message is read first and then it is discarded.
    if (zip_close(archive) != 0) {
        error = ZipMessage(zip_get_error(archive));
        zip_discard(archive);
        zip_source_free(buffer);
        return false;
    }
    zip_stat_t stat;
    zip_stat_init(&stat);
    // The archive is gone by now, but the kept buffer holds its bytes; the size must be marked
    // valid before it is used.
    ok = zip_source_stat(buffer, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) && zip_source_open(buffer) == 0;
    if (ok) {
        bytes.resize(size_t(stat.size));
        ok = zip_source_read(buffer, bytes.data(), stat.size) == zip_int64_t(stat.size);
        zip_source_close(buffer);
    }
    if (!ok)
        error = ZipMessage(zip_source_error(buffer));
    zip_source_free(buffer);
    return ok;
}

} // namespace

bool WriteOpenRaster(int fd, const CLayerStack& stack, std::string& error)
{
    const Document& page = stack.Page();
    const int planes = stack.ColourPlanes();
    const int count = stack.Count();

    // One image after another, each on every core.
    std::vector<std::vector<uint8_t>> pngs(size_t(count) + 2);
    // Slots 0 to count - 1 hold the layers, slot count the merged picture and the last one the
    // thumbnail.
    for (int layer = 0; layer < count; ++layer) {
        auto row = [&stack, layer](int32_t y, uint8_t* scratch) { return stack.Row(layer, y, scratch); };
        if (!EncodeImage(page, page.width, page.height, stack.Samples(layer), row, pngs[size_t(layer)],
                         error))
            return false;
    }
    auto merged = [&stack](int32_t y, uint8_t* scratch) {
        stack.MergedRow(y, scratch);
        return static_cast<const uint8_t*>(scratch);
    };
    if (!EncodeImage(page, page.width, page.height, planes, merged, pngs[size_t(count)], error))
        return false;

    const int32_t longest = std::max(page.width, page.height);
    // A 5000 x 7000 page is scaled by 256 / 7000 to 183 x 256. On a 10000 x 10 strip the height
    // rounds to 0, hence the minimum of 1 below.
    const double scale = longest > kThumbnailSide ? double(kThumbnailSide) / longest : 1.0;
    const int32_t width = std::max<int32_t>(1, int32_t(std::lround(page.width * scale)));
    const int32_t height = std::max<int32_t>(1, int32_t(std::lround(page.height * scale)));
    std::vector<uint8_t> small;
    if (!Thumbnail(stack, width, height, small)) {
        error = "out of memory for the thumbnail";
        return false;
    }
    // Ignores the scratch row and points straight into small, which must stay unchanged until the
    // encoding ends.
    auto smallRow = [&small, width, planes](int32_t y, uint8_t*) {
        return small.data() + size_t(y) * size_t(width) * size_t(planes);
    };
    if (!EncodeImage(page, width, height, planes, smallRow, pngs.back(), error))
        return false;

    // The entries point into pngs, so it must not be resized or cleared before MakeArchive
    // returns.
    std::vector<std::pair<std::string, const std::vector<uint8_t>*>> entries;
    for (int layer = 0; layer < count; ++layer)
        entries.push_back({LayerPath(stack, layer), &pngs[size_t(layer)]});
    entries.push_back({"mergedimage.png", &pngs[size_t(count)]});
    entries.push_back({"Thumbnails/thumbnail.png", &pngs.back()});
    std::vector<uint8_t> archive;
    if (!MakeArchive(entries, StackXml(stack), archive, error))
        return false;
    // The archive has its own copy of the images, so their memory is given back before writing.
    // Nothing has gone to fd until here, so a failure above leaves it untouched.
    pngs.clear();
    return WriteAll(fd, archive.data(), archive.size(), error);
}

} // namespace host::io::detail
