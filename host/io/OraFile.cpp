// OpenRaster (.ora): a zip archive whose first entry is "mimetype", stored uncompressed and
// holding "image/openraster"; then stack.xml, which lists the layers top first with their PNG
// images (data/*.png), the merged picture (mergedimage.png) and a thumbnail of at most 256 pixels
// a side (Thumbnails/thumbnail.png). The archive is made in memory with libzip and then written
// out. The PNG images are written here by the PNG specification with zlib, so that each image is
// deflated on every core.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zip.h>
#include <zlib.h>

#include "LayeredCodecs.h"

namespace host::io::detail {

namespace {

constexpr int kThumbnailSide = 256;
constexpr double kMetresPerInch = 0.0254;
constexpr int32_t kBandRows = 128; // rows deflated as one piece on one thread
constexpr int kDeflateLevel = 1;   // flat art compresses well at any level; the fastest keeps the
                                   // file within the time of the flat output

// fn(0) .. fn(count - 1) on every core, each index once.
template <typename Fn> void ParallelFor(size_t count, const Fn& fn)
{
    std::atomic<size_t> next{0};
    auto work = [&]() {
        for (size_t i = next++; i < count; i = next++)
            fn(i);
    };
    size_t threads = std::min<size_t>(count, std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::thread> workers;
    try {
        for (size_t t = 1; t < threads; ++t)
            workers.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer threads than asked for: the ones there are share the work.
    }
    work();
    for (std::thread& worker : workers)
        worker.join();
}

// Rows handed to the PNG encoder: row y, pointed to or filled into scratch. Called from several
// threads at once.
using RowOf = std::function<const uint8_t*(int32_t y, uint8_t* scratch)>;

struct PngImage {
    int32_t width = 0;
    int32_t height = 0;
    int channels = 0; // 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
    double dpiX = 0, dpiY = 0;
    const std::vector<uint8_t>* icc = nullptr;
};

void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    out.insert(out.end(), b, b + 4);
}

// A chunk: length, type, data, CRC-32 of type and data.
void PutChunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, size_t size)
{
    Put32(out, uint32_t(size));
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + size);
    Put32(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

struct Band {
    std::vector<uint8_t> deflated;
    uLong adler = 1;
    size_t length = 0; // filtered bytes
    bool ok = false;
};

// Rows y0..y1 filtered with Up (each byte less the one above it) and deflated raw, ending on a byte
// boundary (a sync flush, or the final block for the last band) so that bands join into one
// stream.
void DeflateBand(const PngImage& image, const RowOf& rowOf, int32_t y0, int32_t y1, Band& band)
{
    const size_t rowBytes = size_t(image.width) * size_t(image.channels);
    std::vector<uint8_t> scratchAbove(rowBytes), scratch(rowBytes), filtered(rowBytes + 1);
    z_stream z{};
    if (deflateInit2(&z, kDeflateLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return;
    // Flat art deflates to a small part of its size: start there and grow when it is not.
    std::vector<uint8_t> out((rowBytes + 1) * size_t(y1 - y0) / 16 + 4096);
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    auto pump = [&](int flush) {
        while (true) {
            if (z.avail_out == 0) {
                const size_t used = out.size();
                out.resize(used * 2);
                z.next_out = out.data() + used;
                z.avail_out = uInt(out.size() - used);
            }
            const int result = deflate(&z, flush);
            if (result == Z_STREAM_ERROR)
                return false;
            if (flush == Z_FINISH ? result == Z_STREAM_END : z.avail_in == 0 && z.avail_out > 0)
                return true;
        }
    };
    const uint8_t* above = y0 > 0 ? rowOf(y0 - 1, scratchAbove.data()) : nullptr;
    bool ok = true;
    for (int32_t y = y0; y < y1 && ok; ++y) {
        const uint8_t* row = rowOf(y, scratch.data());
        filtered[0] = 2; // Up
        if (above) {
            for (size_t i = 0; i < rowBytes; ++i)
                filtered[i + 1] = uint8_t(row[i] - above[i]);
        } else {
            std::memcpy(filtered.data() + 1, row, rowBytes);
        }
        band.adler = adler32(band.adler, filtered.data(), uInt(filtered.size()));
        band.length += filtered.size();
        z.next_in = filtered.data();
        z.avail_in = uInt(filtered.size());
        const bool last = y + 1 == y1;
        const int flush = !last ? Z_NO_FLUSH : y1 == image.height ? Z_FINISH : Z_SYNC_FLUSH;
        ok = pump(flush);
        // The row above is the one just read: keep it where the next row's reading cannot reach.
        if (row == scratch.data()) {
            std::swap(scratch, scratchAbove);
            above = scratchAbove.data();
        } else {
            above = row;
        }
    }
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    band.deflated = std::move(out);
    band.ok = ok;
}

// The PNG file of the image (signature, IHDR, pHYs, iCCP, IDAT, IEND), its rows deflated in bands
// on every core: each band one IDAT chunk, the zlib header before them, the Adler-32 of all the
// bands after them.
bool EncodePng(const PngImage& image, const RowOf& rowOf, std::vector<uint8_t>& png, std::string& error)
{
    static const int kColourTypes[] = {0, 0, 4, 2, 6}; // grey, grey+alpha, RGB, RGBA
    static const uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const size_t bands = size_t((image.height + kBandRows - 1) / kBandRows);
    std::vector<Band> deflated(bands);
    ParallelFor(bands, [&](size_t i) {
        int32_t y0 = int32_t(i) * kBandRows;
        DeflateBand(image, rowOf, y0, std::min(image.height, y0 + kBandRows), deflated[i]);
    });
    uLong adler = adler32(0, nullptr, 0);
    size_t total = 64;
    for (const Band& band : deflated) {
        if (!band.ok) {
            error = "cannot deflate the image";
            return false;
        }
        adler = adler32_combine(adler, band.adler, z_off_t(band.length));
        total += band.deflated.size() + 12;
    }

    png.clear();
    png.reserve(total + (image.icc ? image.icc->size() : 0));
    png.insert(png.end(), kSignature, kSignature + sizeof kSignature);
    std::vector<uint8_t> header;
    Put32(header, uint32_t(image.width));
    Put32(header, uint32_t(image.height));
    header.insert(header.end(), {8, uint8_t(kColourTypes[image.channels]), 0, 0, 0});
    PutChunk(png, "IHDR", header.data(), header.size());
    if (image.dpiX > 0 && image.dpiY > 0) {
        std::vector<uint8_t> phys;
        Put32(phys, uint32_t(std::lround(image.dpiX / kMetresPerInch)));
        Put32(phys, uint32_t(std::lround(image.dpiY / kMetresPerInch)));
        phys.push_back(1); // metres
        PutChunk(png, "pHYs", phys.data(), phys.size());
    }
    if (image.icc && !image.icc->empty()) {
        static const char kName[] = "ICC profile";
        std::vector<uint8_t> iccp(kName, kName + sizeof kName); // the name and its terminating zero
        iccp.push_back(0);                                      // deflate
        uLongf size = compressBound(uLong(image.icc->size()));
        size_t at = iccp.size();
        iccp.resize(at + size);
        if (compress2(iccp.data() + at, &size, image.icc->data(), uLong(image.icc->size()), 9) != Z_OK) {
            error = "cannot deflate the ICC profile";
            return false;
        }
        iccp.resize(at + size);
        PutChunk(png, "iCCP", iccp.data(), iccp.size());
    }
    const uint8_t zlibHeader[2] = {0x78, 0x01};
    PutChunk(png, "IDAT", zlibHeader, 2);
    for (Band& band : deflated) {
        PutChunk(png, "IDAT", band.deflated.data(), band.deflated.size());
        std::vector<uint8_t>().swap(band.deflated);
    }
    std::vector<uint8_t> trailer;
    Put32(trailer, uint32_t(adler));
    PutChunk(png, "IDAT", trailer.data(), trailer.size());
    PutChunk(png, "IEND", nullptr, 0);
    return true;
}

// The merged picture shrunk to the thumbnail, each of its pixels the mean of the box it covers.
std::vector<uint8_t> Thumbnail(const CLayerStack& stack, int32_t width, int32_t height)
{
    const int planes = stack.ColourPlanes();
    std::vector<uint8_t> thumbnail(size_t(width) * size_t(height) * size_t(planes));
    ParallelFor(size_t(height), [&](size_t ty) {
        const int32_t y0 = int32_t(int64_t(ty) * stack.Height() / height);
        const int32_t y1 = std::max(y0 + 1, int32_t(int64_t(ty + 1) * stack.Height() / height));
        std::vector<uint64_t> sums(size_t(width) * size_t(planes), 0);
        std::vector<uint32_t> counts(size_t(width), 0);
        std::vector<uint8_t> row(size_t(stack.Width()) * size_t(planes));
        for (int32_t y = y0; y < y1; ++y) {
            stack.MergedRow(y, row.data());
            for (int32_t x = 0; x < stack.Width(); ++x) {
                const size_t tx = size_t(int64_t(x) * width / stack.Width());
                for (int c = 0; c < planes; ++c)
                    sums[tx * size_t(planes) + size_t(c)] += row[size_t(x) * size_t(planes) + size_t(c)];
                ++counts[tx];
            }
        }
        uint8_t* out = thumbnail.data() + ty * size_t(width) * size_t(planes);
        for (size_t i = 0; i < sums.size(); ++i) {
            const uint64_t count = std::max<uint32_t>(1, counts[i / size_t(planes)]);
            out[i] = uint8_t((sums[i] + count / 2) / count);
        }
    });
    return thumbnail;
}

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

std::string Number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string LayerPath(const CLayerStack& stack, int layer)
{
    std::string name;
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
    if (page.dpiX > 0 && page.dpiY > 0)
        xml += " xres=\"" + Number(page.dpiX) + "\" yres=\"" + Number(page.dpiY) + "\"";
    xml += ">\n <stack>\n";
    for (int layer = 0; layer < stack.Count(); ++layer) {
        xml += "  <layer name=\"" + Escaped(stack.Name(layer)) + "\" src=\"" + LayerPath(stack, layer) +
               "\" x=\"0\" y=\"0\" opacity=\"1.0\" visibility=\"visible\" composite-op=\"" +
               (stack.Multiply(layer) ? "svg:multiply" : "svg:src-over") + "\"/>\n";
    }
    xml += " </stack>\n</image>\n";
    return xml;
}

std::string ZipMessage(zip_error_t* error)
{
    return std::string("cannot make the OpenRaster archive: ") + zip_error_strerror(error);
}

// Adds bytes (which must outlive the archive's closing) under name.
bool AddEntry(zip_t* archive, const char* name, const void* data, size_t size, bool compress,
              std::string& error)
{
    zip_source_t* source = zip_source_buffer(archive, data, size, 0);
    zip_int64_t index = source ? zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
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
    bool ok = AddEntry(archive, "mimetype", kMimetype, sizeof kMimetype - 1, false, error) &&
              AddEntry(archive, "stack.xml", stackXml.data(), stackXml.size(), true, error);
    // PNG images are compressed already.
    for (const auto& [name, png] : pngs)
        ok = ok && AddEntry(archive, name.c_str(), png->data(), png->size(), false, error);
    if (!ok) {
        zip_discard(archive);
        zip_source_free(buffer);
        return false;
    }
    if (zip_close(archive) != 0) {
        error = ZipMessage(zip_get_error(archive));
        zip_discard(archive);
        zip_source_free(buffer);
        return false;
    }
    zip_stat_t stat;
    zip_stat_init(&stat);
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

bool WriteAll(int fd, const std::vector<uint8_t>& bytes, std::string& error)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = std::string("cannot write: ") + std::strerror(errno);
            return false;
        }
        done += size_t(n);
    }
    return true;
}

} // namespace

bool WriteOpenRaster(int fd, const CLayerStack& stack, std::string& error)
{
    const Document& page = stack.Page();
    const int planes = stack.ColourPlanes();
    const int count = stack.Count();

    PngImage image;
    image.width = page.width;
    image.height = page.height;
    image.dpiX = page.dpiX;
    image.dpiY = page.dpiY;
    image.icc = &page.iccProfile;

    // One image after another, each on every core.
    std::vector<std::vector<uint8_t>> pngs(size_t(count) + 2);
    for (int layer = 0; layer < count; ++layer) {
        image.channels = stack.Samples(layer);
        RowOf rowOf = [&stack, layer](int32_t y, uint8_t* scratch) { return stack.Row(layer, y, scratch); };
        if (!EncodePng(image, rowOf, pngs[size_t(layer)], error))
            return false;
    }
    image.channels = planes;
    RowOf mergedOf = [&stack](int32_t y, uint8_t* scratch) {
        stack.MergedRow(y, scratch);
        return static_cast<const uint8_t*>(scratch);
    };
    if (!EncodePng(image, mergedOf, pngs[size_t(count)], error))
        return false;

    const int32_t longest = std::max(page.width, page.height);
    const double scale = longest > kThumbnailSide ? double(kThumbnailSide) / longest : 1.0;
    PngImage thumbnail;
    thumbnail.width = std::max<int32_t>(1, int32_t(std::lround(page.width * scale)));
    thumbnail.height = std::max<int32_t>(1, int32_t(std::lround(page.height * scale)));
    thumbnail.channels = planes;
    const std::vector<uint8_t> small = Thumbnail(stack, thumbnail.width, thumbnail.height);
    RowOf smallOf = [&small, &thumbnail](int32_t y, uint8_t*) {
        return small.data() + size_t(y) * size_t(thumbnail.width) * size_t(thumbnail.channels);
    };
    if (!EncodePng(thumbnail, smallOf, pngs.back(), error))
        return false;

    std::vector<std::pair<std::string, const std::vector<uint8_t>*>> entries;
    for (int layer = 0; layer < count; ++layer)
        entries.push_back({LayerPath(stack, layer), &pngs[size_t(layer)]});
    entries.push_back({"mergedimage.png", &pngs[size_t(count)]});
    entries.push_back({"Thumbnails/thumbnail.png", &pngs.back()});
    std::vector<uint8_t> archive;
    if (!MakeArchive(entries, StackXml(stack), archive, error))
        return false;
    pngs.clear();
    return WriteAll(fd, archive, error);
}

} // namespace host::io::detail
