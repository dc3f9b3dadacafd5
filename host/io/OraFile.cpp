// OpenRaster (.ora): a zip archive whose first entry is "mimetype", stored uncompressed and
// holding "image/openraster"; then stack.xml, which lists the layers top first with their PNG
// images (data/*.png), the merged picture (mergedimage.png) and a thumbnail of at most 256 pixels
// a side (Thumbnails/thumbnail.png). The archive is made in memory with libzip and then written
// out; the PNG images are made at the same time, one thread each.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <png.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zip.h>

#include "LayeredCodecs.h"

namespace host::io::detail {

namespace {

constexpr int kThumbnailSide = 256;
constexpr double kMetresPerInch = 0.0254;

// Rows handed to the PNG encoder: fills or points to row y.
struct RowSource {
    const uint8_t* (*row)(const void* context, int32_t y, uint8_t* scratch);
    const void* context;
};

struct PngImage {
    int32_t width = 0;
    int32_t height = 0;
    int channels = 0; // 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
    double dpiX = 0, dpiY = 0;
    const std::vector<uint8_t>* icc = nullptr;
};

struct PngOutput {
    std::vector<uint8_t> bytes;
    char message[256] = {};
};

void OnPngError(png_structp png, png_const_charp message)
{
    auto* out = static_cast<PngOutput*>(png_get_error_ptr(png));
    std::snprintf(out->message, sizeof out->message, "%s", message);
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

void OnPngWrite(png_structp png, png_bytep data, png_size_t size)
{
    auto* out = static_cast<PngOutput*>(png_get_io_ptr(png));
    try {
        out->bytes.insert(out->bytes.end(), data, data + size);
    } catch (...) {
        png_error(png, "out of memory");
    }
}

void OnPngFlush(png_structp) {}

// Only trivially destructible locals here: libpng leaves by longjmp.
bool EncodeRows(png_structp png, png_infop info, const PngImage& image, RowSource source, png_bytep scratch)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    static const int kColourTypes[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                       PNG_COLOR_TYPE_RGB_ALPHA};
    png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8,
                 kColourTypes[image.channels], PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // The layers are written side by side; the fastest deflate keeps the whole file within the
    // time of one flat PNG, and flat art compresses well at any level.
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    if (image.dpiX > 0 && image.dpiY > 0) {
        png_set_pHYs(png, info, png_uint_32(std::lround(image.dpiX / kMetresPerInch)),
                     png_uint_32(std::lround(image.dpiY / kMetresPerInch)), PNG_RESOLUTION_METER);
    }
    if (image.icc && !image.icc->empty()) {
        png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, image.icc->data(),
                     png_uint_32(image.icc->size()));
    }
    png_write_info(png, info);
    for (int32_t y = 0; y < image.height; ++y)
        png_write_row(png, const_cast<png_bytep>(source.row(source.context, y, scratch)));
    png_write_end(png, info);
    return true;
}

bool EncodePng(const PngImage& image, RowSource source, PngOutput& out)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &out, OnPngError, OnPngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(out.message, sizeof out.message, "out of memory");
        return false;
    }
    std::vector<uint8_t> scratch(size_t(image.width) * size_t(image.channels));
    png_set_write_fn(png, &out, OnPngWrite, OnPngFlush);
    bool ok = EncodeRows(png, info, image, source, scratch.data());
    png_destroy_write_struct(&png, &info);
    return ok;
}

struct LayerRows {
    const CLayerStack* stack;
    int layer;
};

const uint8_t* RowOfLayer(const void* context, int32_t y, uint8_t* scratch)
{
    const auto* rows = static_cast<const LayerRows*>(context);
    return rows->stack->Row(rows->layer, y, scratch);
}

// The merged rows, summed into thumbnail boxes on the way.
struct MergedRows {
    const CLayerStack* stack;
    int32_t thumbWidth, thumbHeight;
    std::vector<uint64_t> sums;   // thumbWidth * thumbHeight * planes
    std::vector<uint32_t> counts; // thumbWidth * thumbHeight
};

const uint8_t* RowOfMerged(const void* context, int32_t y, uint8_t* scratch)
{
    auto* rows = const_cast<MergedRows*>(static_cast<const MergedRows*>(context));
    const CLayerStack& stack = *rows->stack;
    stack.MergedRow(y, scratch);
    const int planes = stack.ColourPlanes();
    const size_t ty = size_t(int64_t(y) * rows->thumbHeight / stack.Height());
    for (int32_t x = 0; x < stack.Width(); ++x) {
        const size_t box =
            ty * size_t(rows->thumbWidth) + size_t(int64_t(x) * rows->thumbWidth / stack.Width());
        for (int c = 0; c < planes; ++c)
            rows->sums[box * planes + c] += scratch[size_t(x) * planes + c];
        ++rows->counts[box];
    }
    return scratch;
}

struct ThumbnailRows {
    const MergedRows* merged;
    int planes;
};

const uint8_t* RowOfThumbnail(const void* context, int32_t y, uint8_t* scratch)
{
    const auto* rows = static_cast<const ThumbnailRows*>(context);
    const MergedRows& m = *rows->merged;
    for (int32_t x = 0; x < m.thumbWidth; ++x) {
        const size_t box = size_t(y) * size_t(m.thumbWidth) + size_t(x);
        const uint64_t count = m.counts[box] ? m.counts[box] : 1;
        for (int c = 0; c < rows->planes; ++c)
            scratch[size_t(x) * rows->planes + c] =
                uint8_t((m.sums[box * rows->planes + c] + count / 2) / count);
    }
    return scratch;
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

    PngImage layerImage;
    layerImage.width = page.width;
    layerImage.height = page.height;
    layerImage.dpiX = page.dpiX;
    layerImage.dpiY = page.dpiY;
    layerImage.icc = &page.iccProfile;

    std::vector<LayerRows> layerRows;
    for (int layer = 0; layer < count; ++layer)
        layerRows.push_back({&stack, layer});
    MergedRows merged{&stack, 1, 1, {}, {}};
    const int32_t longest = std::max(page.width, page.height);
    const double scale = longest > kThumbnailSide ? double(kThumbnailSide) / longest : 1.0;
    merged.thumbWidth = std::max<int32_t>(1, int32_t(std::lround(page.width * scale)));
    merged.thumbHeight = std::max<int32_t>(1, int32_t(std::lround(page.height * scale)));
    merged.sums.assign(size_t(merged.thumbWidth) * merged.thumbHeight * planes, 0);
    merged.counts.assign(size_t(merged.thumbWidth) * merged.thumbHeight, 0);

    // Every layer and the merged picture at once; the thumbnail after, from the merged sums.
    std::vector<PngOutput> outputs(size_t(count) + 2);
    std::vector<char> encoded(outputs.size(), 0);
    std::vector<std::thread> workers;
    auto encode = [&](size_t task) {
        PngImage image = layerImage;
        RowSource source{};
        if (task < size_t(count)) {
            image.channels = stack.Samples(int(task));
            source = {RowOfLayer, &layerRows[task]};
        } else {
            image.channels = planes;
            source = {RowOfMerged, &merged};
        }
        encoded[task] = EncodePng(image, source, outputs[task]);
    };
    try {
        for (size_t task = 0; task + 1 < outputs.size(); ++task)
            workers.emplace_back(encode, task);
    } catch (const std::system_error&) {
        // No more threads: the rest are made here.
        for (size_t task = workers.size(); task + 1 < outputs.size(); ++task)
            encode(task);
    }
    for (std::thread& worker : workers)
        worker.join();
    ThumbnailRows thumbnailRows{&merged, planes};
    PngImage thumbnail;
    thumbnail.width = merged.thumbWidth;
    thumbnail.height = merged.thumbHeight;
    thumbnail.channels = planes;
    encoded.back() = EncodePng(thumbnail, {RowOfThumbnail, &thumbnailRows}, outputs.back());
    for (size_t task = 0; task < outputs.size(); ++task) {
        if (!encoded[task]) {
            error = std::string("cannot make a PNG image of the OpenRaster file: ") + outputs[task].message;
            return false;
        }
    }

    std::vector<std::pair<std::string, const std::vector<uint8_t>*>> entries;
    for (int layer = 0; layer < count; ++layer)
        entries.push_back({LayerPath(stack, layer), &outputs[size_t(layer)].bytes});
    entries.push_back({"mergedimage.png", &outputs[size_t(count)].bytes});
    entries.push_back({"Thumbnails/thumbnail.png", &outputs.back().bytes});
    std::vector<uint8_t> archive;
    if (!MakeArchive(entries, StackXml(stack), archive, error))
        return false;
    outputs.clear();
    return WriteAll(fd, archive, error);
}

} // namespace host::io::detail
