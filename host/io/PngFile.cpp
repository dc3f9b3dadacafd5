// PNG reading through libpng. libpng reports errors by longjmp, so the functions that call it keep no
// objects with destructors of their own; buffers belong to their callers.
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <png.h>
#include <vector>

#include "Codecs.h"

namespace host::io::detail {

namespace {

constexpr double kMetresPerInch = 0.0254;

struct PngErrorState {
    char message[256] = {};
};

void OnPngError(png_structp png, png_const_charp message)
{
    auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message);
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

struct PngHeader {
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colourType = 0, channels = 0;
    bool hasTrns = false;
    bool interlaced = false;
    png_uint_32 ppmX = 0, ppmY = 0;
    int physUnit = -1;
    png_bytep icc = nullptr;
    png_uint_32 iccLength = 0;
};

bool ReadHeader(png_structp png, png_infop info, FILE* file, PngHeader& header)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, file);
    png_read_info(png, info);
    header.width = png_get_image_width(png, info);
    header.height = png_get_image_height(png, info);
    header.bitDepth = png_get_bit_depth(png, info);
    header.colourType = png_get_color_type(png, info);
    header.channels = png_get_channels(png, info);
    header.hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    header.interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    if (png_get_valid(png, info, PNG_INFO_pHYs))
        png_get_pHYs(png, info, &header.ppmX, &header.ppmY, &header.physUnit);
    if (png_get_valid(png, info, PNG_INFO_iCCP)) {
        png_charp name = nullptr;
        int compression = 0;
        png_get_iCCP(png, info, &name, &compression, &header.icc, &header.iccLength);
    }
    return true;
}

// Sets the transforms that give 8-bit grey, grey+alpha, RGB or RGBA rows; the passes there are.
int SetTransforms(png_structp png, png_infop info)
{
    png_set_palette_to_rgb(png);
    png_set_expand_gray_1_2_4_to_8(png);
    png_set_tRNS_to_alpha(png);
    int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return passes;
}

// Decodes every row of every pass into row, which is at least a stored row long, and drops
// them; false when the image data do not decode to the end. The passes' rows are taken as they
// are stored, without transforms or interlace handling: only the data are proven.
bool DecodeAndDrop(png_structp png, png_infop info, FILE* file, std::vector<uint8_t>& row)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, file);
    png_read_info(png, info);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) > row.size())
        return false;
    png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    for (int pass = 0; pass < 7; ++pass) {
        if (PNG_PASS_COLS(width, pass) == 0)
            continue; // libpng skips a pass without columns
        for (png_uint_32 y = 0; y < PNG_PASS_ROWS(height, pass); ++y)
            png_read_row(png, row.data(), nullptr);
    }
    png_read_end(png, nullptr);
    return true;
}

// An interlaced image is held whole before its first pass can be read, so a large one is first
// decoded row by row and dropped: its page is committed only once its data have proven to be
// there. The file is left where it was.
bool InterlacedDataDecode(FILE* file, size_t rowBytes, std::string& message)
{
    long at = std::ftell(file);
    std::rewind(file);
    PngErrorState state;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, OnPngError, OnPngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<uint8_t> row(rowBytes);
    bool decoded = info && DecodeAndDrop(png, info, file, row);
    png_destroy_read_struct(&png, &info, nullptr);
    message = state.message;
    return decoded && at >= 0 && std::fseek(file, at, SEEK_SET) == 0;
}

// Non-interlaced images are read row by row into pixels, whose capacity the caller reserved: its
// size grows only as rows arrive, so a file that declares more rows than it holds commits no more
// memory than it delivers. Interlaced images need every row before the first pass, so they are
// read whole.
bool ReadPixels(png_structp png, png_infop info, std::vector<uint8_t>& pixels, std::vector<png_bytep>& rows,
                size_t rowBytes, uint32_t height, const Progress& progress)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    int passes = SetTransforms(png, info);
    if (png_get_rowbytes(png, info) != rowBytes)
        return false;
    if (passes > 1) {
        pixels.resize(rowBytes * height);
        rows.resize(height);
        for (size_t y = 0; y < height; ++y)
            rows[y] = pixels.data() + y * rowBytes;
        png_read_image(png, rows.data());
    } else {
        for (uint32_t y = 0; y < height; ++y) {
            pixels.resize(rowBytes * (y + 1));
            png_read_row(png, pixels.data() + rowBytes * y, nullptr);
            if (progress && (y % 256 == 255 || y + 1 == height))
                progress(int32_t(y + 1), int32_t(height));
        }
    }
    png_read_end(png, nullptr);
    return true;
}

} // namespace

// pHYs holds pixels per metre; the dpi that was meant is the whole number that gives the same
// stored value, when there is one (600 dpi is stored as 23622 and read back as 600).
double DpiFromPixelsPerMetre(uint32_t ppm)
{
    double dpi = ppm * kMetresPerInch;
    double whole = std::round(dpi);
    if (whole > 0 && std::lround(whole / kMetresPerInch) == long(ppm))
        return whole;
    return dpi;
}

bool ReadPng(FILE* file, uint64_t fileSize, Document& document, std::string& error, const Progress& progress)
{
    std::vector<uint8_t> whole(fileSize);
    whole.resize(std::fread(whole.data(), 1, whole.size(), file));
    PngDirectResult direct = ReadPngDirect(whole, document, error, progress);
    if (direct != PngDirectResult::NotHandled)
        return direct == PngDirectResult::Read;
    whole = {};
    std::rewind(file);

    PngErrorState state;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, OnPngError, OnPngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        error = "out of memory";
        return false;
    }
    struct Cleanup {
        png_structp& png;
        png_infop& info;
        ~Cleanup() { png_destroy_read_struct(&png, &info, nullptr); }
    } cleanup{png, info};

    PngHeader header;
    if (!ReadHeader(png, info, file, header)) {
        error = std::string("not a readable PNG file: ") + state.message;
        return false;
    }
    if (header.bitDepth > 8) {
        error = std::to_string(header.bitDepth) + "-bit PNG files are not supported; " + SupportedFormats();
        return false;
    }
    if (!CheckSize(FileFormat::PNG, header.width, header.height, error))
        return false;

    Document result;
    result.width = int32_t(header.width);
    result.height = int32_t(header.height);
    bool grey = (header.colourType & PNG_COLOR_MASK_COLOR) == 0;
    result.mode = grey ? ColourMode::Grey : ColourMode::RGB;
    result.hasTransparency = (header.colourType & PNG_COLOR_MASK_ALPHA) != 0 || header.hasTrns;
    if (header.physUnit == PNG_RESOLUTION_METER && header.ppmX > 0 && header.ppmY > 0) {
        result.dpiX = DpiFromPixelsPerMetre(header.ppmX);
        result.dpiY = DpiFromPixelsPerMetre(header.ppmY);
    }
    if (header.icc && header.iccLength > 0)
        result.iccProfile.assign(header.icc, header.icc + header.iccLength);

    // Every row is stored with a filter byte; the deflate stream cannot be larger than the file.
    uint64_t storedRow = (uint64_t(header.width) * header.channels * header.bitDepth + 7) / 8 + 1;
    if (!CheckStoredSize(storedRow * header.height, fileSize, kMaxDeflateRatio, error))
        return false;
    size_t rowBytes = size_t(result.width) * size_t(result.Planes());
    try {
        ReservePixels(result.pixels, rowBytes * size_t(result.height));
    } catch (const std::bad_alloc&) {
        error = "out of memory for a " + std::to_string(header.width) + " x " +
                std::to_string(header.height) + " page";
        return false;
    }
    // Interlaced pages this small are not worth decoding twice.
    constexpr size_t kInterlacedAllowance = size_t(64) << 20;
    if (header.interlaced && rowBytes * size_t(result.height) > kInterlacedAllowance) {
        std::string message;
        if (!InterlacedDataDecode(file, rowBytes, message)) {
            error =
                "damaged PNG file: " + (message.empty() ? std::string("cannot decode the image") : message);
            return false;
        }
    }
    std::vector<png_bytep> rows;
    if (!ReadPixels(png, info, result.pixels, rows, rowBytes, header.height, progress)) {
        error = state.message[0] ? std::string("damaged PNG file: ") + state.message
                                 : std::string("unexpected PNG layout; ") + SupportedFormats();
        return false;
    }
    document = std::move(result);
    return true;
}

} // namespace host::io::detail
