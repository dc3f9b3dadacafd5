#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <optional>
#include <png.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <zlib.h>

#include "AtomicFile.h"
#include "Codecs.h"
#include "ImageFile.h"

using host::ColourMode;
using host::Document;
namespace fs = std::filesystem;
namespace io = host::io;

namespace {

int ColourPlanes(ColourMode mode)
{
    return mode == ColourMode::Grey ? 1 : mode == ColourMode::CMYK ? 4 : 3;
}

// A document whose samples differ from pixel to pixel and plane to plane.
Document Pattern(int32_t width, int32_t height, ColourMode mode, bool alpha)
{
    Document d;
    d.width = width;
    d.height = height;
    d.mode = mode;
    d.hasTransparency = alpha;
    size_t planes = size_t(ColourPlanes(mode) + (alpha ? 1 : 0));
    d.pixels.resize(size_t(width) * height * planes);
    uint32_t state = 12345;
    for (auto& sample : d.pixels) {
        state = state * 1103515245u + 12345u;
        sample = uint8_t(state >> 16);
    }
    return d;
}

std::vector<uint8_t> Profile(bool grey)
{
    cmsHPROFILE profile = nullptr;
    if (grey) {
        cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
        profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
        cmsFreeToneCurve(curve);
    } else {
        profile = cmsCreate_sRGBProfile();
    }
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

std::vector<char> FileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

class ImageFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mFolder =
            fs::temp_directory_path() / ("hostio-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(mFolder);
        fs::create_directories(mFolder);
    }
    void TearDown() override { fs::remove_all(mFolder); }
    std::string Path(const std::string& name) const { return (mFolder / name).string(); }

    // Writes a PNG with libpng directly, for kinds the writer never produces.
    void WriteRawPng(const std::string& path, uint32_t width, uint32_t height, int depth, int colourType,
                     const std::vector<uint8_t>& pixels, const std::vector<png_color>& palette = {},
                     const std::vector<png_byte>& trns = {})
    {
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(file);
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, file);
        png_set_IHDR(png, info, width, height, depth, colourType, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        if (!palette.empty())
            png_set_PLTE(png, info, palette.data(), int(palette.size()));
        if (!trns.empty())
            png_set_tRNS(png, info, trns.data(), int(trns.size()), nullptr);
        png_write_info(png, info);
        size_t rowBytes = pixels.size() / height;
        for (uint32_t y = 0; y < height; ++y)
            png_write_row(png, pixels.data() + y * rowBytes);
        png_write_end(png, info);
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
    }

    fs::path mFolder;
};

struct RoundTrip {
    const char* name;
    ColourMode mode;
    bool alpha;
    io::TiffCompression compression;
};

void PrintTo(const RoundTrip& c, std::ostream* os)
{
    *os << c.name;
}

class ImageRoundTrip : public ImageFileTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(ImageRoundTrip, KeepsPixelsAlphaResolutionAndProfile)
{
    const RoundTrip& c = GetParam();
    Document original = Pattern(37, 23, c.mode, c.alpha);
    original.dpiX = 600;
    original.dpiY = 300;
    // PNG checks that a profile fits the image's colour type; TIFF keeps whatever it is given.
    original.iccProfile = Profile(c.mode == ColourMode::Grey);
    std::string path = Path(c.name);
    std::string error;
    io::WriteOptions options;
    options.tiffCompression = c.compression;
    ASSERT_TRUE(io::WriteDocument(path, original, error, options)) << error;

    Document read;
    ASSERT_TRUE(io::ReadDocument(path, read, error)) << error;
    EXPECT_EQ(read.width, original.width);
    EXPECT_EQ(read.height, original.height);
    EXPECT_EQ(read.mode, original.mode);
    EXPECT_EQ(read.hasTransparency, original.hasTransparency);
    EXPECT_TRUE(read.pixels == original.pixels);
    EXPECT_DOUBLE_EQ(read.dpiX, 600);
    EXPECT_DOUBLE_EQ(read.dpiY, 300);
    EXPECT_TRUE(read.iccProfile == original.iccProfile);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ImageRoundTrip,
    ::testing::Values(RoundTrip{"grey.png", ColourMode::Grey, false, {}},
                      RoundTrip{"greyalpha.png", ColourMode::Grey, true, {}},
                      RoundTrip{"rgb.png", ColourMode::RGB, false, {}},
                      RoundTrip{"rgba.png", ColourMode::RGB, true, {}},
                      RoundTrip{"grey.tif", ColourMode::Grey, false, io::TiffCompression::LZW},
                      RoundTrip{"greyalpha.tiff", ColourMode::Grey, true, io::TiffCompression::Deflate},
                      RoundTrip{"rgb.tif", ColourMode::RGB, false, io::TiffCompression::Deflate},
                      RoundTrip{"rgba.tif", ColourMode::RGB, true, io::TiffCompression::LZW},
                      RoundTrip{"cmyk.tif", ColourMode::CMYK, false, io::TiffCompression::LZW},
                      RoundTrip{"cmyka.tif", ColourMode::CMYK, true, io::TiffCompression::Deflate},
                      RoundTrip{"lab.tif", ColourMode::Lab, false, io::TiffCompression::Deflate},
                      RoundTrip{"laba.TIF", ColourMode::Lab, true, io::TiffCompression::LZW}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST_F(ImageFileTest, TiffLabSignedComponentsAreHeldAroundOneHundredTwentyEight)
{
    std::string path = Path("lab.tif");
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_TRUE(t);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 2u);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1u);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CIELAB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // L 100%, a 0, b -1; L 0, a -128, b 127
    int8_t row[] = {int8_t(255), 0, -1, 0, -128, 127};
    TIFFWriteScanline(t, row, 0, 0);
    TIFFClose(t);

    Document d;
    std::string error;
    ASSERT_TRUE(io::ReadDocument(path, d, error)) << error;
    EXPECT_EQ(d.mode, ColourMode::Lab);
    EXPECT_EQ(d.pixels, (std::vector<uint8_t>{255, 128, 127, 0, 0, 255}));

    // Written back, the file holds the signed form again.
    ASSERT_TRUE(io::WriteDocument(Path("back.tif"), d, error)) << error;
    t = TIFFOpen(Path("back.tif").c_str(), "r");
    ASSERT_TRUE(t);
    int8_t back[6] = {};
    TIFFReadScanline(t, back, 0, 0);
    TIFFClose(t);
    EXPECT_EQ(std::vector<int8_t>(back, back + 6), std::vector<int8_t>(row, row + 6));
}

TEST_F(ImageFileTest, TiledSeparatePlanesAndMinIsWhiteAreRead)
{
    // 20 x 18 RGB in 16 x 16 tiles, one plane after another: partial tiles at both edges.
    Document expected = Pattern(20, 18, ColourMode::RGB, false);
    std::string path = Path("tiled.tif");
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_TRUE(t);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 20u);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 18u);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
    TIFFSetField(t, TIFFTAG_TILEWIDTH, 16u);
    TIFFSetField(t, TIFFTAG_TILELENGTH, 16u);
    std::vector<uint8_t> tile(16 * 16);
    for (uint16_t plane = 0; plane < 3; ++plane)
        for (uint32_t ty = 0; ty < 18; ty += 16)
            for (uint32_t tx = 0; tx < 20; tx += 16) {
                std::fill(tile.begin(), tile.end(), 0);
                for (uint32_t y = ty; y < std::min(18u, ty + 16); ++y)
                    for (uint32_t x = tx; x < std::min(20u, tx + 16); ++x)
                        tile[(y - ty) * 16 + (x - tx)] = expected.pixels[(y * 20 + x) * 3 + plane];
                TIFFWriteTile(t, tile.data(), tx, ty, 0, plane);
            }
    TIFFClose(t);

    Document d;
    std::string error;
    ASSERT_TRUE(io::ReadDocument(path, d, error)) << error;
    EXPECT_TRUE(d.pixels == expected.pixels);

    std::string white = Path("white.tif");
    t = TIFFOpen(white.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 3u);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1u);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    uint8_t row[] = {0, 10, 255};
    TIFFWriteScanline(t, row, 0, 0);
    TIFFClose(t);
    ASSERT_TRUE(io::ReadDocument(white, d, error)) << error;
    EXPECT_EQ(d.mode, ColourMode::Grey);
    EXPECT_EQ(d.pixels, (std::vector<uint8_t>{255, 245, 0}));
}

TEST_F(ImageFileTest, PalettePngIsReadAsRgbWithItsTransparency)
{
    std::vector<png_color> palette = {{255, 0, 0}, {0, 128, 255}, {7, 8, 9}};
    WriteRawPng(Path("indexed.png"), 3, 2, 8, PNG_COLOR_TYPE_PALETTE, {0, 1, 2, 2, 1, 0}, palette);
    Document d;
    std::string error;
    ASSERT_TRUE(io::ReadDocument(Path("indexed.png"), d, error)) << error;
    EXPECT_EQ(d.mode, ColourMode::RGB);
    EXPECT_FALSE(d.hasTransparency);
    EXPECT_EQ(d.pixels,
              (std::vector<uint8_t>{255, 0, 0, 0, 128, 255, 7, 8, 9, 7, 8, 9, 0, 128, 255, 255, 0, 0}));

    WriteRawPng(Path("trns.png"), 2, 1, 8, PNG_COLOR_TYPE_PALETTE, {0, 1}, palette, {0, 200});
    ASSERT_TRUE(io::ReadDocument(Path("trns.png"), d, error)) << error;
    EXPECT_TRUE(d.hasTransparency);
    EXPECT_EQ(d.pixels, (std::vector<uint8_t>{255, 0, 0, 0, 0, 128, 255, 200}));
}

TEST_F(ImageFileTest, UnsupportedFilesAreRefusedSayingWhatIsSupported)
{
    WriteRawPng(Path("deep.png"), 2, 1, 16, PNG_COLOR_TYPE_GRAY, std::vector<uint8_t>(4, 0));
    WriteRawPng(Path("wide.png"), 30001, 1, 8, PNG_COLOR_TYPE_GRAY, std::vector<uint8_t>(30001, 0));
    WriteRawPng(Path("edge.png"), 30000, 1, 8, PNG_COLOR_TYPE_GRAY, std::vector<uint8_t>(30000, 0));
    TIFF* t = TIFFOpen(Path("deep.tif").c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 1u);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1u);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    uint16_t sample = 7;
    TIFFWriteScanline(t, &sample, 0, 0);
    TIFFClose(t);
    std::ofstream(Path("text.png")) << "not an image";

    for (const char* name : {"deep.png", "wide.png", "deep.tif", "text.png"}) {
        Document d;
        d.width = 5;
        std::string error;
        EXPECT_FALSE(io::ReadDocument(Path(name), d, error)) << name;
        EXPECT_NE(error.find("supported are 8-bit"), std::string::npos) << name << ": " << error;
        EXPECT_EQ(d.width, 5) << name;
    }
    Document d;
    std::string error;
    EXPECT_TRUE(io::ReadDocument(Path("edge.png"), d, error)) << error;
    EXPECT_FALSE(io::ReadDocument(Path("missing.png"), d, error));
}

TEST_F(ImageFileTest, FailedWriteLeavesTheExistingFileAndNoTemporary)
{
    std::string path = Path("page.png");
    std::string error;
    ASSERT_TRUE(io::WriteDocument(path, Pattern(4, 4, ColourMode::RGB, false), error)) << error;
    std::vector<char> before = FileBytes(path);

    EXPECT_FALSE(io::WriteDocument(path, Pattern(4, 4, ColourMode::CMYK, false), error));
    EXPECT_NE(error.find("TIFF"), std::string::npos) << error;
    EXPECT_FALSE(io::WriteDocument(Path("page.jpg"), Pattern(4, 4, ColourMode::RGB, false), error));
    Document broken = Pattern(4, 4, ColourMode::RGB, false);
    broken.pixels.pop_back();
    EXPECT_FALSE(io::WriteDocument(path, broken, error));

    EXPECT_EQ(FileBytes(path), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(mFolder), fs::directory_iterator()), 1);

    EXPECT_FALSE(io::WriteFileAtomically(Path("no/such/folder/x"), std::string("x"), error));
    ASSERT_TRUE(io::WriteFileAtomically(Path("state.json"), std::string("{}"), error)) << error;
    EXPECT_EQ(FileBytes(Path("state.json")), (std::vector<char>{'{', '}'}));
}

TEST_F(ImageFileTest, AStopKeepsTheOldPageAndTheHandlerRemovesWhatIsBeingWritten)
{
    const std::string path = Path("page.png");
    std::string error;
    ASSERT_TRUE(io::WriteDocument(path, Pattern(4, 4, ColourMode::RGB, false), error)) << error;
    std::vector<char> before = FileBytes(path);

    std::atomic<bool> stop{true};
    io::SetStopFlag(&stop);
    EXPECT_FALSE(io::WriteDocument(path, Pattern(4, 4, ColourMode::Grey, false), error));
    EXPECT_NE(error.find("cancelled"), std::string::npos) << error;
    // Small files, the settings of the pages done, are still kept.
    EXPECT_TRUE(io::WriteFileAtomically(Path("state.json"), std::string("{}"), error)) << error;
    io::SetStopFlag(nullptr);
    EXPECT_EQ(FileBytes(path), before);

    {
        io::CAtomicFile first(Path("a.png")), second(Path("b.png"));
        ASSERT_TRUE(first.Ok() && second.Ok());
        EXPECT_EQ(std::distance(fs::directory_iterator(mFolder), fs::directory_iterator()), 4);
        io::RemoveTemporaryFilesNow();
        EXPECT_FALSE(fs::exists(first.TemporaryPath()));
        EXPECT_FALSE(fs::exists(second.TemporaryPath()));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(mFolder), fs::directory_iterator()), 2);
    io::RemoveTemporaryFilesNow(); // nothing in flight: touches nothing
    EXPECT_EQ(FileBytes(path), before);
}

// A PNG chunk: length, type, data and the CRC over type and data.
std::string PngChunk(const char* type, const std::string& data)
{
    std::string chunk;
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk += char(data.size() >> shift);
    chunk += std::string(type, 4) + data;
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data() + 4), uInt(chunk.size() - 4));
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk += char(crc >> shift);
    return chunk;
}

std::string BigEndian32(uint32_t value)
{
    return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

// A PNG that declares width x height RGB and holds the zlib stream of the given rows of noise only.
std::string ShortPng(uint32_t width, uint32_t height, uint32_t rowsHeld)
{
    std::string raw(size_t(rowsHeld) * (width * 3 + 1), '\0');
    uint32_t state = 1;
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = i % (width * 3 + 1) == 0 ? '\0' : char((state = state * 1103515245u + 12345u) >> 16);
    uLongf size = compressBound(uLong(raw.size()));
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
             uLong(raw.size()));
    packed.resize(size);
    std::string header = BigEndian32(width) + BigEndian32(height) + std::string("\x08\x02\0\0\0", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", header) + PngChunk("IDAT", packed) +
           PngChunk("IEND", "");
}

// A TIFF that declares width x height of the given kind in one strip holding only `held` bytes.
void ShortTiff(const std::string& path, uint32_t width, uint32_t height, uint16_t samples,
               uint16_t photometric, uint16_t compression, size_t held)
{
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_TRUE(t);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
    std::vector<uint8_t> data(held, 0);
    TIFFWriteRawStrip(t, 0, data.data(), tmsize_t(data.size()));
    TIFFClose(t);
}

TEST_F(ImageFileTest, DamagedOrUnreadableFilesAreRefusedBeforeAnyPageIsAllocated)
{
    std::ofstream(Path("huge.png"), std::ios::binary) << ShortPng(30000, 30000, 0);
    std::ofstream(Path("short.png"), std::ios::binary) << ShortPng(1000, 2000, 10);
    ShortTiff(Path("huge-cmyk.tif"), 30000, 30000, 4, PHOTOMETRIC_SEPARATED, COMPRESSION_ADOBE_DEFLATE, 10);
    ShortTiff(Path("huge-raw.tif"), 30000, 30000, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 10);
    ShortTiff(Path("huge-lzw.tif"), 30000, 30000, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, 10);
    // Codecs without a known bound on their ratio are still held to 65536:1 (the fuzzer's finding:
    // 270 bytes of old-style JPEG declaring a page of 2.6 GB).
    ShortTiff(Path("huge-zstd.tif"), 30000, 30000, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_ZSTD, 10);
    ShortTiff(Path("huge-jpeg.tif"), 23813, 27907, 3, PHOTOMETRIC_RGB, COMPRESSION_JPEG, 200);
    ASSERT_EQ(mkfifo(Path("pipe.png").c_str(), 0600), 0);
    fs::create_directories(Path("folder.png"));
    ASSERT_LT(fs::file_size(Path("huge.png")), 100u);

    struct Case {
        const char* name;
        const char* says;
    } cases[] = {
        {"huge.png", "cannot hold"},      {"short.png", "damaged PNG"},
        {"huge-cmyk.tif", "cannot hold"}, {"huge-raw.tif", "cannot hold"},
        {"huge-lzw.tif", "cannot hold"},  {"huge-zstd.tif", "cannot hold"},
        {"huge-jpeg.tif", "cannot hold"}, {"pipe.png", "not a regular file"},
        {"folder.png", "folder"},
    };
    for (const Case& c : cases) {
        Document d;
        d.width = 5;
        std::string error;
        EXPECT_FALSE(io::ReadDocument(Path(c.name), d, error)) << c.name;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(d.width, 5) << c.name;
    }
}

struct Chunk {
    std::string type;
    size_t offset; // of the data in the file
    size_t size;
};

std::vector<Chunk> Chunks(const std::vector<char>& file)
{
    std::vector<Chunk> chunks;
    for (size_t at = 8; at + 12 <= file.size();) {
        auto byte = [&](size_t i) { return uint32_t(uint8_t(file[at + i])); };
        size_t size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        chunks.push_back({std::string(&file[at + 4], 4), at + 8, size});
        at += 12 + size;
    }
    return chunks;
}

// The pixels of the file as a peer decodes them, or nullopt when the peer is not installed.
std::optional<std::vector<char>> PeerPixels(const std::string& peer, const std::string& path)
{
    std::string raw = path + "." + peer + ".raw";
    std::string command;
    if (peer == "pillow") {
        if (std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0)
            return std::nullopt;
        command = "/usr/bin/python3 -c 'import sys; from PIL import Image; "
                  "open(sys.argv[2], \"wb\").write(Image.open(sys.argv[1]).tobytes())' '" +
                  path + "' '" + raw + "'";
    } else {
        if (std::system("command -v vips >/dev/null 2>&1") != 0)
            return std::nullopt;
        command = "vips rawsave '" + path + "' '" + raw + "'";
    }
    if (std::system(command.c_str()) != 0)
        return std::vector<char>{};
    return FileBytes(raw);
}

TEST_F(ImageFileTest, PngBandsJoinIntoOneStreamThatEveryDecoderReads)
{
    namespace detail = io::detail;
    struct Size {
        int32_t width, height;
    } sizes[] = {{1, 1}, {1, 40}, {301, 1}, {37, 15}, {37, 16}, {1001, 33}};
    struct Kind {
        ColourMode mode;
        bool alpha;
    } kinds[] = {{ColourMode::Grey, false},
                 {ColourMode::Grey, true},
                 {ColourMode::RGB, false},
                 {ColourMode::RGB, true}};
    using F = detail::PngFilter;
    using D = detail::PngDeflater;
    int variant = 0;
    for (const Size& size : sizes) {
        for (const Kind& kind : kinds) {
            for (D deflater : {D::Libdeflate, D::Zlib}) {
                // Bands of 7 rows so that small images cross several, with each filter in turn.
                detail::PngEncoding encoding;
                encoding.bandRows = 7;
                encoding.threads = 3;
                encoding.deflater = deflater;
                encoding.filter = std::array{F::None, F::Sub, F::Up, F::Paeth, F::Adaptive}[variant++ % 5];
                Document page = Pattern(size.width, size.height, kind.mode, kind.alpha);
                // Runs of one colour as in flats, beside the noise.
                std::fill(page.pixels.begin(), page.pixels.begin() + page.pixels.size() / 3, uint8_t(200));
                std::string name = std::to_string(size.width) + "x" + std::to_string(size.height) + "-" +
                                   std::to_string(page.Planes()) + "-f" +
                                   std::to_string(int(encoding.filter)) +
                                   (deflater == D::Zlib ? "-zlib" : "-libdeflate");
                std::string path = Path(name + ".png");
                FILE* file = std::fopen(path.c_str(), "wb");
                ASSERT_TRUE(file);
                std::string error;
                ASSERT_TRUE(detail::EncodePng(file, page, encoding, error, {})) << name << ": " << error;
                std::fclose(file);

                // zlib itself inflates the joined stream, checking its Adler-32.
                std::vector<char> bytes = FileBytes(path);
                std::string stream;
                for (const Chunk& chunk : Chunks(bytes))
                    if (chunk.type == "IDAT")
                        stream.append(&bytes[chunk.offset], chunk.size);
                uLongf inflated = uLongf((page.RowBytes() + 1) * size_t(page.height));
                std::vector<uint8_t> raw(inflated + 1);
                uLongf got = uLongf(raw.size());
                EXPECT_EQ(uncompress(raw.data(), &got, reinterpret_cast<const Bytef*>(stream.data()),
                                     uLong(stream.size())),
                          Z_OK)
                    << name;
                EXPECT_EQ(got, inflated) << name;

                // The rows made on the fly into the encoder's scratch, as a layer's are, and the file
                // made in memory: the same bytes.
                detail::PngImage image = detail::PngImageOf(page);
                image.row = [&page](int32_t y, uint8_t* scratch) {
                    std::memcpy(scratch, page.At(0, y), page.RowBytes());
                    return static_cast<const uint8_t*>(scratch);
                };
                std::vector<uint8_t> memory;
                detail::CMemorySink sink(memory);
                ASSERT_TRUE(detail::EncodePng(sink, image, encoding, error, {})) << name << ": " << error;
                EXPECT_TRUE(std::equal(memory.begin(), memory.end(), bytes.begin(), bytes.end(),
                                       [](uint8_t a, char b) { return a == uint8_t(b); }))
                    << name << " from rows made on the fly";

                Document read;
                ASSERT_TRUE(io::ReadDocument(path, read, error)) << name << ": " << error;
                EXPECT_TRUE(read.pixels == page.pixels) << name;
                EXPECT_EQ(read.hasTransparency, page.hasTransparency) << name;
            }
        }
    }
}

TEST_F(ImageFileTest, TiffStripsRoundTripAcrossStripBoundaries)
{
    // Deflate strips hold about a megabyte, LZW strips libtiff's default of about 8 kB: these
    // sizes give one row, one column, several strips with a short last one, and an odd width.
    struct Size {
        int32_t width, height;
    } sizes[] = {{1, 1}, {1, 700}, {7001, 1}, {7001, 51}, {333, 97}};
    struct Kind {
        ColourMode mode;
        bool alpha;
    } kinds[] = {{ColourMode::Grey, false},
                 {ColourMode::RGB, true},
                 {ColourMode::CMYK, false},
                 {ColourMode::Lab, true}};
    for (const Size& size : sizes) {
        for (const Kind& kind : kinds) {
            for (io::TiffCompression compression : {io::TiffCompression::Deflate, io::TiffCompression::LZW}) {
                Document page = Pattern(size.width, size.height, kind.mode, kind.alpha);
                std::fill(page.pixels.begin(), page.pixels.begin() + page.pixels.size() / 2, uint8_t(33));
                std::string name = std::to_string(size.width) + "x" + std::to_string(size.height) + "-" +
                                   NameOf(kind.mode) + (kind.alpha ? "a" : "") +
                                   (compression == io::TiffCompression::LZW ? "-lzw" : "-deflate") + ".tif";
                io::WriteOptions options;
                options.tiffCompression = compression;
                std::string error;
                ASSERT_TRUE(io::WriteDocument(Path(name), page, error, options)) << name << ": " << error;
                Document read;
                ASSERT_TRUE(io::ReadDocument(Path(name), read, error)) << name << ": " << error;
                EXPECT_TRUE(read.pixels == page.pixels) << name;
                EXPECT_EQ(read.mode, page.mode) << name;
            }
        }
    }
}

TEST_F(ImageFileTest, PngFromAnotherWriterIsReadExactly)
{
    // libpng picks a filter for each row, so every filter type is met; one row, one column and
    // an odd width. Rows wide enough are unfiltered in strips on several threads, and tall
    // enough pages in several blocks: the same pixels on one coder thread and on several.
    struct Case {
        int32_t width, height;
        ColourMode mode;
        bool alpha;
        int colourType;
        unsigned coderThreads;
    } cases[] = {{61, 45, ColourMode::RGB, false, PNG_COLOR_TYPE_RGB, 0},
                 {61, 45, ColourMode::RGB, true, PNG_COLOR_TYPE_RGB_ALPHA, 0},
                 {1, 30, ColourMode::Grey, false, PNG_COLOR_TYPE_GRAY, 0},
                 {77, 1, ColourMode::Grey, true, PNG_COLOR_TYPE_GRAY_ALPHA, 0},
                 {3001, 400, ColourMode::RGB, true, PNG_COLOR_TYPE_RGB_ALPHA, 1},
                 {3001, 400, ColourMode::RGB, true, PNG_COLOR_TYPE_RGB_ALPHA, 4},
                 {9001, 300, ColourMode::RGB, false, PNG_COLOR_TYPE_RGB, 3},
                 {9001, 1, ColourMode::Grey, false, PNG_COLOR_TYPE_GRAY, 4}};
    for (const Case& c : cases) {
        io::SetCoderThreads(c.coderThreads);
        Document page = Pattern(c.width, c.height, c.mode, c.alpha);
        std::fill(page.pixels.begin(), page.pixels.begin() + page.pixels.size() / 3, uint8_t(90));
        for (size_t i = page.pixels.size() / 3; i < page.pixels.size() / 2; ++i)
            page.pixels[i] = uint8_t(i / 7);
        std::string path = Path("libpng-" + std::to_string(c.colourType) + ".png");
        WriteRawPng(path, uint32_t(c.width), uint32_t(c.height), 8, c.colourType, page.pixels);
        Document read;
        std::string error;
        ASSERT_TRUE(io::ReadDocument(path, read, error)) << path << ": " << error;
        EXPECT_TRUE(read.pixels == page.pixels) << path << " on " << c.coderThreads << " threads";
        EXPECT_EQ(read.mode, c.mode) << path;
        EXPECT_EQ(read.hasTransparency, c.alpha) << path;
    }
    io::SetCoderThreads(0);
}

TEST_F(ImageFileTest, PeersDecodeWrittenPngAndTiffToThePixelsWritten)
{
    // Several bands of the default encoder, an odd width.
    std::vector<std::pair<std::string, Document>> files;
    files.emplace_back("rgb.png", Pattern(333, 300, ColourMode::RGB, false));
    files.emplace_back("rgba.png", Pattern(333, 300, ColourMode::RGB, true));
    files.emplace_back("grey.png", Pattern(333, 300, ColourMode::Grey, false));
    files.emplace_back("greyalpha.png", Pattern(333, 300, ColourMode::Grey, true));
    files.emplace_back("rgb.tif", Pattern(2001, 600, ColourMode::RGB, false)); // several strips
    files.emplace_back("rgba-deflate.tif", Pattern(2001, 600, ColourMode::RGB, true));
    for (auto& [name, page] : files) {
        std::fill(page.pixels.begin(), page.pixels.begin() + page.pixels.size() / 2, uint8_t(17));
        std::string error;
        io::WriteOptions options;
        if (name.find("deflate") != std::string::npos)
            options.tiffCompression = io::TiffCompression::Deflate;
        ASSERT_TRUE(io::WriteDocument(Path(name), page, error, options)) << error;
        for (const char* peer : {"pillow", "vips"}) {
            std::optional<std::vector<char>> pixels = PeerPixels(peer, Path(name));
            if (!pixels)
                continue;
            EXPECT_TRUE(std::equal(pixels->begin(), pixels->end(), page.pixels.begin(), page.pixels.end(),
                                   [](char a, uint8_t b) { return uint8_t(a) == b; }))
                << name << " in " << peer;
        }
    }
}

TEST_F(ImageFileTest, DamagedPngBandIsRefusedAndAStaleBandIndexIsNot)
{
    io::detail::PngEncoding encoding;
    encoding.bandRows = 8;
    Document page = Pattern(50, 40, ColourMode::RGB, false);
    std::fill(page.pixels.begin(), page.pixels.begin() + 8 * 150,
              uint8_t(9)); // a first band that deflates small
    std::string path = Path("band.png");
    FILE* file = std::fopen(path.c_str(), "wb");
    std::string error;
    ASSERT_TRUE(io::detail::EncodePng(file, page, encoding, error, {})) << error;
    std::fclose(file);
    std::vector<char> bytes = FileBytes(path);
    std::vector<Chunk> idat, index;
    for (const Chunk& chunk : Chunks(bytes))
        (chunk.type == "IDAT" ? idat : index).push_back(chunk);
    ASSERT_EQ(idat.size(), 7u); // the zlib header, five bands, the Adler-32
    ASSERT_EQ(index[1].type, "bdIX");
    const Chunk bands = index[1];
    ASSERT_NE(std::string(&bytes[bands.offset + 9], 4), std::string(&bytes[bands.offset + 13], 4));
    auto fixCrc = [&](std::vector<char>& file, const Chunk& chunk) {
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(&file[chunk.offset - 4]), uInt(chunk.size + 4));
        for (int i = 0; i < 4; ++i)
            file[chunk.offset + chunk.size + size_t(i)] = char(crc >> (24 - 8 * i));
    };

    // An index that no longer fits the bands (the sizes of the first two swapped) is not damage:
    // the stream is read whole instead.
    std::vector<char> misindexed = bytes;
    std::swap_ranges(&misindexed[bands.offset + 9], &misindexed[bands.offset + 13],
                     &misindexed[bands.offset + 13]);
    fixCrc(misindexed, bands);
    std::ofstream(Path("misindexed.png"), std::ios::binary)
        .write(misindexed.data(), std::streamsize(misindexed.size()));
    Document whole;
    ASSERT_TRUE(io::ReadDocument(Path("misindexed.png"), whole, error)) << error;
    EXPECT_TRUE(whole.pixels == page.pixels);

    // A byte of the third band changed, its chunk's CRC made right again: only zlib can tell.
    const Chunk& band = idat[3];
    bytes[band.offset + band.size / 2] ^= 0x5a;
    fixCrc(bytes, band);
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));

    Document read;
    read.width = 5;
    EXPECT_FALSE(io::ReadDocument(path, read, error));
    EXPECT_NE(error.find("damaged PNG"), std::string::npos) << error;
    EXPECT_EQ(read.width, 5);
}

} // namespace
