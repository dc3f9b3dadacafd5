/*
 * Puts the PNG and TIFF reading and writing of host::io to work on real files, in a folder that
 * each test makes and removes. Round trips write a patterned Document and compare what is read
 * back; other tests build their files with libpng, libtiff, zlib or chunk by chunk, for kinds and
 * damage that the writer does not make. Refusals are checked by words in the error, and in several
 * tests by a marker width that must survive in the caller's Document. Written files are also
 * decoded by zlib, Pillow and vips, so that a mistake shared by writer and reader shows. The stop
 * flag and the number of coder threads outlast a call, so the tests that set them put them back.
 */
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

// Counts the colour planes without alpha. RGB and Lab share the last branch, and so would a mode
// added later.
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
    // Alpha is one more interleaved sample: 37 x 23 RGB with alpha has 4 planes and so 3404 bytes.
    size_t planes = size_t(ColourPlanes(mode) + (alpha ? 1 : 0));
    d.pixels.resize(size_t(width) * height * planes);
    // The seed is fixed, so a failure repeats, and two calls with the same arguments give equal
    // pages. Unsigned arithmetic wraps, as this generator needs.
    uint32_t state = 12345;
    for (auto& sample : d.pixels) {
        state = state * 1103515245u + 12345u;
        // The low bits of such a generator repeat after a few steps, so the sample is taken from
        // bits 16 to 23.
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
    // Called twice: with no buffer it just reports the size, and the second call fills a buffer of
    // that size.
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// A file that cannot be opened gives an empty vector, not an exception, so it shows up in the
// comparison the caller makes.
std::vector<char> FileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// A TIFF file opened for writing, its size, samples and photometric set; contiguous samples.
TIFF* NewTiff(const std::string& path, uint32_t width, uint32_t height, uint16_t bits, uint16_t samples,
              uint16_t photometric, uint16_t compression)
{
    // The caller owns the handle: it checks for null, may add strip or tile tags, and must call
    // TIFFClose. Such tags have to be set before the first data are written, because libtiff fixes
    // the layout then.
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t)
        return nullptr;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    return t;
}

// Holds the folder a test works in and the means to make PNG files without the writer under test.
class ImageFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mFolder =
            fs::temp_directory_path() / ("hostio-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(mFolder);
        // The name of a parameterised test holds a slash, as in
        // KeepsPixelsAlphaResolutionAndProfile/grey_png, so the path can be two levels deep and
        // create_directory would not do.
        fs::create_directories(mFolder);
    }
    void TearDown() override { fs::remove_all(mFolder); }
    std::string Path(const std::string& name) const { return (mFolder / name).string(); }

    // Writes a PNG with libpng directly, for kinds the writer never produces.
    void WriteRawPng(const std::string& path, uint32_t width, uint32_t height, int depth, int colourType,
                     const std::vector<uint8_t>& pixels, const std::vector<png_color>& palette = {},
                     const std::vector<png_byte>& trns = {}, int interlace = PNG_INTERLACE_NONE)
    {
        FILE* file = std::fopen(path.c_str(), "wb");
        // A fatal assertion leaves just this helper; the calling test goes on and fails at the
        // read that follows.
        ASSERT_TRUE(file);
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, file);
        png_set_IHDR(png, info, width, height, depth, colourType, interlace, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        if (!palette.empty())
            png_set_PLTE(png, info, palette.data(), int(palette.size()));
        // For a palette image these bytes are the alphas of the first palette entries, and entries
        // beyond them are opaque. The null last argument is where the transparent colour of a grey
        // or RGB image would go, so trns is meant for palettes.
        if (!trns.empty())
            png_set_tRNS(png, info, trns.data(), int(trns.size()), nullptr);
        png_write_info(png, info);
        // Seven passes for Adam7, otherwise one. Each pass is given all rows at full width, and
        // libpng picks out the pixels that belong to it.
        int passes = png_set_interlace_handling(png);
        // Taken from the data, so the same loop serves rows of 1, 8 and 16 bits a sample: two
        // 16-bit grey pixels in one row are 4 bytes. The pixels must be whole rows.
        size_t rowBytes = pixels.size() / height;
        for (int pass = 0; pass < passes; ++pass)
            for (uint32_t y = 0; y < height; ++y)
                png_write_row(png, pixels.data() + y * rowBytes);
        png_write_end(png, info);
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
    }

    fs::path mFolder;
};

// One case of the round trip. The name is also the file name, whose ending selects the format, and
// compression matters to TIFF alone.
struct RoundTrip {
    const char* name;
    ColourMode mode;
    bool alpha;
    io::TiffCompression compression;
};

// GoogleTest finds this by argument-dependent lookup and prints the name of a failing case instead
// of the bytes of the struct.
void PrintTo(const RoundTrip& c, std::ostream* os)
{
    *os << c.name;
}

// Takes the folder and helpers from ImageFileTest and adds the parameter, so the plain TEST_F
// tests do not run once per case.
class ImageRoundTrip : public ImageFileTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(ImageRoundTrip, KeepsPixelsAlphaResolutionAndProfile)
{
    const RoundTrip& c = GetParam();
    Document original = Pattern(37, 23, c.mode, c.alpha);
    // The two resolutions differ, so a reader or writer that swaps them is noticed.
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
    // PNG's resolution chunk counts whole pixels per metre, and 600 dpi is about 23622.05 of them.
    // Equality here asks that this rounding does not show in what is read.
    EXPECT_DOUBLE_EQ(read.dpiX, 600);
    EXPECT_DOUBLE_EQ(read.dpiY, 300);
    EXPECT_TRUE(read.iccProfile == original.iccProfile);
}

// CMYK and Lab appear as TIFF alone, since PNG has neither. The endings .tiff and .TIF are there
// to show that the longer and the upper-case form are recognised.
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
        // GoogleTest takes letters, digits and underscores in the name of a case, so grey.png
        // becomes grey_png. Names must still differ after this. The cast is needed because isalnum
        // is undefined for negative values.
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST_F(ImageFileTest, TiffLabSignedComponentsAreHeldAroundOneHundredTwentyEight)
{
    std::string path = Path("lab.tif");
    // Made with libtiff directly, so the signed bytes in the file are known without relying on the
    // writer.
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
    // L is kept as it is, and 128 is added to a and b: 0 becomes 128, -1 becomes 127, -128 becomes
    // 0 and 127 becomes 255.
    EXPECT_EQ(d.pixels, (std::vector<uint8_t>{255, 128, 127, 0, 0, 255}));

    // Written back, the file holds the signed form again.
    ASSERT_TRUE(io::WriteDocument(Path("back.tif"), d, error)) << error;
    t = TIFFOpen(Path("back.tif").c_str(), "r");
    ASSERT_TRUE(t);
    // The raw scanline is looked at, not a second ReadDocument: a writer and reader that both left
    // out the shift would agree with each other.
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
    // Two tiles across and two down for each plane, so twelve in all. With separate planes a tile
    // holds the samples of one plane, which is why it is 16 * 16 bytes.
    for (uint16_t plane = 0; plane < 3; ++plane)
        for (uint32_t ty = 0; ty < 18; ty += 16)
            for (uint32_t tx = 0; tx < 20; tx += 16) {
                // The buffer is used again for each tile. Without this, the part of an edge tile
                // beyond the page would hold samples of the tile before.
                std::fill(tile.begin(), tile.end(), 0);
                // Picks one plane out of the interleaved page: for plane 1 the pixel at x 17, y 16
                // is sample (16 * 20 + 17) * 3 + 1 = 1012 and goes to index 1 of the tile that
                // starts at 16, 16.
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
    // d still holds the RGB page of 20 x 18, so this also shows that a read replaces the mode and
    // the pixels of a document already in use.
    ASSERT_TRUE(io::ReadDocument(white, d, error)) << error;
    EXPECT_EQ(d.mode, ColourMode::Grey);
    // With min-is-white 0 is white, so each sample is turned round as 255 minus its value: 10
    // becomes 245.
    EXPECT_EQ(d.pixels, (std::vector<uint8_t>{255, 245, 0}));
}

// A bilevel TIFF of ink (true where the drawing is black), in strips or in 16 x 16 tiles.
void WriteBilevelTiff(const std::string& path, uint32_t width, const std::vector<std::vector<bool>>& ink,
                      uint16_t photometric, uint16_t compression, bool tiled)
{
    uint32_t height = uint32_t(ink.size());
    TIFF* t = NewTiff(path, width, height, 1, 1, photometric, compression);
    ASSERT_TRUE(t);
    // The photometric decides what a set bit means: black under min-is-white, white under
    // min-is-black. The same ink thus gives opposite bits and has to read as the same page.
    bool setMeansInk = photometric == PHOTOMETRIC_MINISWHITE;
    // The bounds come first, both to keep ink from being indexed outside and to leave the bits of
    // a tile beyond the page at 0 under either photometric.
    auto bit = [&](uint32_t x, uint32_t y) { return x < width && y < height && ink[y][x] == setMeansInk; };
    if (tiled) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, 16u);
        TIFFSetField(t, TIFFTAG_TILELENGTH, 16u);
        for (uint32_t ty = 0; ty < height; ty += 16)
            for (uint32_t tx = 0; tx < width; tx += 16) {
                // 16 pixels of one bit are 2 bytes, so a tile takes 32. Pixels go from the high
                // bit down: x 10 is byte 1, shifted by 7 - 2 = 5.
                std::vector<uint8_t> tile(2 * 16, 0);
                for (uint32_t y = 0; y < 16; ++y)
                    for (uint32_t x = 0; x < 16; ++x)
                        tile[y * 2 + x / 8] |= uint8_t(bit(tx + x, ty + y) << (7 - x % 8));
                TIFFWriteTile(t, tile.data(), tx, ty, 0, 0);
            }
    } else {
        // 19 rows make five strips, the last with three rows.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4u);
        for (uint32_t y = 0; y < height; ++y) {
            // Rounded up to whole bytes: a row of 21 pixels takes 3 bytes and leaves the last 3
            // bits unused.
            std::vector<uint8_t> row((width + 7) / 8, 0);
            for (uint32_t x = 0; x < width; ++x)
                row[x / 8] |= uint8_t(bit(x, y) << (7 - x % 8));
            TIFFWriteScanline(t, row.data(), y, 0);
        }
    }
    TIFFClose(t);
}

TEST_F(ImageFileTest, BilevelPagesAreReadAsGreyBlackAndWhite)
{
    // An odd width, so that rows end inside a byte, and more rows than one strip or tile.
    const uint32_t width = 21, height = 19;
    std::vector<std::vector<bool>> ink(height, std::vector<bool>(width));
    std::vector<uint8_t> grey;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // A diagonal, upright lines and scattered dots, so that a shifted row, a reversed bit
            // order or a swapped polarity changes the page.
            ink[y][x] = x == y || x % 7 == 3 || (x * y) % 5 == 1;
            grey.push_back(ink[y][x] ? 0 : 255);
        }
    // The four TIFF files and the PNG below vary polarity, compression and layout over the same
    // drawing, and must all read as the one grey page.
    WriteBilevelTiff(Path("black.tif"), width, ink, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, false);
    WriteBilevelTiff(Path("fax.tif"), width, ink, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, false);
    WriteBilevelTiff(Path("packed.tif"), width, ink, PHOTOMETRIC_MINISWHITE, COMPRESSION_LZW, false);
    WriteBilevelTiff(Path("tiled.tif"), width, ink, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS, true);
    std::vector<uint8_t> packedRows;
    for (uint32_t y = 0; y < height; ++y) {
        std::vector<uint8_t> row((width + 7) / 8, 0);
        for (uint32_t x = 0; x < width; ++x)
            row[x / 8] |= uint8_t(!ink[y][x] << (7 - x % 8)); // PNG's grey: 1 is white
        packedRows.insert(packedRows.end(), row.begin(), row.end());
    }
    WriteRawPng(Path("bilevel.png"), width, height, 1, PNG_COLOR_TYPE_GRAY, packedRows);
    for (const char* name : {"black.tif", "fax.tif", "packed.tif", "tiled.tif", "bilevel.png"}) {
        Document d;
        std::string error;
        ASSERT_TRUE(io::ReadDocument(Path(name), d, error)) << name << ": " << error;
        EXPECT_EQ(d.mode, ColourMode::Grey) << name;
        EXPECT_FALSE(d.hasTransparency) << name;
        EXPECT_EQ(d.width, int32_t(width)) << name;
        EXPECT_TRUE(d.pixels == grey) << name;
    }
}

TEST_F(ImageFileTest, SubsampledYCbCrIsReadAsRgb)
{
    // 2 x 2 subsampled, blocks cut by the right and bottom edges, strips of four rows; neutral
    // chroma, so that each pixel's grey is its luma.
    const uint32_t width = 11, height = 9, rowsPerStrip = 4;
    // At x 10, y 8 the sum is 256 and wraps to 0. That does no harm, as the check below calls the
    // same function.
    auto luma = [](uint32_t x, uint32_t y) { return uint8_t(20 * x + 7 * y); };
    std::string path = Path("ycbcr.tif");
    TIFF* t = NewTiff(path, width, height, 8, 3, PHOTOMETRIC_YCBCR, COMPRESSION_NONE);
    ASSERT_TRUE(t);
    // One pair of chroma samples serves each block of 2 x 2 pixels. Uncompressed, a block is
    // stored as its four lumas followed by Cb and Cr, 6 bytes in all.
    TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    // Strips of 4, 4 and 1 rows. Eleven pixels need six blocks, 36 bytes for a row of blocks, so
    // the strips hold 72, 72 and 36 bytes.
    for (uint32_t top = 0, strip = 0; top < height; top += rowsPerStrip, ++strip) {
        std::vector<uint8_t> blocks;
        for (uint32_t by = top; by < std::min(height, top + rowsPerStrip); by += 2)
            for (uint32_t bx = 0; bx < width; bx += 2) {
                // A block at the right or bottom edge is stored whole, so the lumas beyond the
                // page repeat the nearest pixel in it.
                for (uint32_t y = by; y < by + 2; ++y)
                    for (uint32_t x = bx; x < bx + 2; ++x)
                        blocks.push_back(luma(std::min(x, width - 1), std::min(y, height - 1)));
                blocks.insert(blocks.end(), {128, 128});
            }
        // Written raw, so the file holds exactly these bytes, in the block order built here.
        ASSERT_GE(TIFFWriteRawStrip(t, strip, blocks.data(), tmsize_t(blocks.size())), 0);
    }
    TIFFClose(t);

    Document d;
    std::string error;
    ASSERT_TRUE(io::ReadDocument(path, d, error)) << error;
    ASSERT_EQ(d.mode, ColourMode::RGB);
    ASSERT_EQ(d.pixels.size(), size_t(width) * height * 3);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* px = d.At(int32_t(x), int32_t(y));
            EXPECT_EQ(std::vector<uint8_t>(px, px + 3), std::vector<uint8_t>(3, luma(x, y)))
                << x << ", " << y;
        }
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

    // The third palette entry has no alpha of its own, but the two pixels use entries 0 and 1,
    // whose alphas are 0 and 200.
    WriteRawPng(Path("trns.png"), 2, 1, 8, PNG_COLOR_TYPE_PALETTE, {0, 1}, palette, {0, 200});
    ASSERT_TRUE(io::ReadDocument(Path("trns.png"), d, error)) << error;
    EXPECT_TRUE(d.hasTransparency);
    // The first pixel is fully transparent and still keeps its red: colour is neither multiplied
    // by alpha nor cleared.
    EXPECT_EQ(d.pixels, (std::vector<uint8_t>{255, 0, 0, 0, 0, 128, 255, 200}));
}

TEST_F(ImageFileTest, UnsupportedFilesAreRefusedSayingWhatIsSupported)
{
    WriteRawPng(Path("deep.png"), 2, 1, 16, PNG_COLOR_TYPE_GRAY, std::vector<uint8_t>(4, 0));
    // One pixel over the widest page accepted. The next file has exactly 30000 and must be read,
    // so the two pin the limit from both sides.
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
        // A marker: a refused read must leave the caller's document as it was, and 5 is the width
        // of none of these files.
        d.width = 5;
        std::string error;
        EXPECT_FALSE(io::ReadDocument(Path(name), d, error)) << name;
        // The text file gets the same list of supported kinds as the files that are real images of
        // an unsupported depth.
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

    // PNG has no CMYK, and the error has to point to TIFF, which has.
    EXPECT_FALSE(io::WriteDocument(path, Pattern(4, 4, ColourMode::CMYK, false), error));
    EXPECT_NE(error.find("TIFF"), std::string::npos) << error;
    EXPECT_FALSE(io::WriteDocument(Path("page.jpg"), Pattern(4, 4, ColourMode::RGB, false), error));
    Document broken = Pattern(4, 4, ColourMode::RGB, false);
    // Leaves 47 samples where 4 x 4 RGB needs 48. An encoder that trusted width and height would
    // read past the end.
    broken.pixels.pop_back();
    EXPECT_FALSE(io::WriteDocument(path, broken, error));

    EXPECT_EQ(FileBytes(path), before);
    // The one entry is page.png, so no temporary is left and the refused page.jpg was not created
    // either.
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

    // Set before the write begins, so the write has to notice it without help from another thread.
    std::atomic<bool> stop{true};
    io::SetStopFlag(&stop);
    EXPECT_FALSE(io::WriteDocument(path, Pattern(4, 4, ColourMode::Grey, false), error));
    EXPECT_NE(error.find("cancelled"), std::string::npos) << error;
    // Small files, the settings of the pages done, are still kept.
    EXPECT_TRUE(io::WriteFileAtomically(Path("state.json"), std::string("{}"), error)) << error;
    // The flag is a local variable and the library holds its address, so the pointer has to be
    // taken back before the test returns.
    io::SetStopFlag(nullptr);
    EXPECT_EQ(FileBytes(path), before);

    {
        io::CAtomicFile first(Path("a.png")), second(Path("b.png"));
        ASSERT_TRUE(first.Ok() && second.Ok());
        // page.png, state.json and one temporary for each of the two open files.
        EXPECT_EQ(std::distance(fs::directory_iterator(mFolder), fs::directory_iterator()), 4);
        io::RemoveTemporaryFilesNow();
        EXPECT_FALSE(fs::exists(first.TemporaryPath()));
        EXPECT_FALSE(fs::exists(second.TemporaryPath()));
    }
    // Back to page.png and state.json. Neither a.png nor b.png exists: the two objects were
    // destroyed without a commit, after their temporaries had gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(mFolder), fs::directory_iterator()), 2);
    io::RemoveTemporaryFilesNow(); // nothing in flight: touches nothing
    EXPECT_EQ(FileBytes(path), before);
}

// A PNG chunk: length, type, data and the CRC over type and data.
std::string PngChunk(const char* type, const std::string& data)
{
    std::string chunk;
    // Most significant byte first, as in all PNG numbers. The length counts the data alone,
    // without type and CRC.
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk += char(data.size() >> shift);
    chunk += std::string(type, 4) + data;
    // Begins at byte 4, after the length, which the CRC does not cover.
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data() + 4), uInt(chunk.size() - 4));
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk += char(crc >> shift);
    return chunk;
}

// PNG's byte order, whatever the machine's: 30000, which is 0x7530, gives the bytes 00 00 75 30.
std::string BigEndian32(uint32_t value)
{
    return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

// A PNG that declares width x height RGB and holds the zlib stream of the given rows of noise only.
std::string ShortPng(uint32_t width, uint32_t height, uint32_t rowsHeld)
{
    // A row is its filter byte and width * 3 samples. With rowsHeld 0 this is empty and the IDAT
    // chunk holds a valid zlib stream of nothing.
    std::string raw(size_t(rowsHeld) * (width * 3 + 1), '\0');
    uint32_t state = 1;
    // The filter byte at the start of each row stays 0, no filter; the rest is noise, so that the
    // data do not shrink to almost nothing.
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = i % (width * 3 + 1) == 0 ? '\0' : char((state = state * 1103515245u + 12345u) >> 16);
    uLongf size = compressBound(uLong(raw.size()));
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
             uLong(raw.size()));
    // compress has set size to the bytes it wrote; what remains of the bound would otherwise
    // follow the stream in the chunk.
    packed.resize(size);
    // Depth 8 and colour type 2, which is RGB, then the default compression and filter methods and
    // no interlacing. The length 5 is given because the zeros would end a plain C string.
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
    // With as many rows per strip as the page has, a single strip stands for the whole page, and
    // its byte count is all the data the file claims to have.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
    std::vector<uint8_t> data(held, 0);
    // Stored without passing through the codec, so the compression is declared but the bytes are
    // plain zeros. What matters to the tests is how few they are.
    TIFFWriteRawStrip(t, 0, data.data(), tmsize_t(data.size()));
    TIFFClose(t);
}

TEST_F(ImageFileTest, DamagedOrUnreadableFilesAreRefusedBeforeAnyPageIsAllocated)
{
    // Declares 2.7 GB of samples over an empty stream, so the size of the file alone shows that it
    // cannot hold the page.
    std::ofstream(Path("huge.png"), std::ios::binary) << ShortPng(30000, 30000, 0);
    // Here size proves nothing: ten rows of noise are about 30 kB for a page of 6 MB, some 200:1,
    // which deflate can reach. The shortage comes out when the data are inflated, hence the
    // different words expected below.
    std::ofstream(Path("short.png"), std::ios::binary) << ShortPng(1000, 2000, 10);
    ShortTiff(Path("huge-cmyk.tif"), 30000, 30000, 4, PHOTOMETRIC_SEPARATED, COMPRESSION_ADOBE_DEFLATE, 10);
    ShortTiff(Path("huge-raw.tif"), 30000, 30000, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 10);
    ShortTiff(Path("huge-lzw.tif"), 30000, 30000, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, 10);
    // Codecs without a known bound on their ratio are still held to 65536:1 (the fuzzer's finding:
    // 270 bytes of old-style JPEG declaring a page of 2.6 GB).
    ShortTiff(Path("huge-zstd.tif"), 30000, 30000, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_ZSTD, 10);
    ShortTiff(Path("huge-jpeg.tif"), 23813, 27907, 3, PHOTOMETRIC_RGB, COMPRESSION_JPEG, 200);
    {
        // 20 bytes of one tile 59392 pixels on a side, for a page of 200 x 100: 3.5 GB to decode it.
        TIFF* t =
            NewTiff(Path("huge-tile.tif"), 200, 100, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE);
        // The page itself is 20000 bytes, 1000 times the data held, which deflate could manage.
        // The tile is what gives the file away.
        ASSERT_TRUE(t);
        TIFFSetField(t, TIFFTAG_TILEWIDTH, 59392u);
        TIFFSetField(t, TIFFTAG_TILELENGTH, 59392u);
        std::vector<uint8_t> data(20, 0);
        TIFFWriteRawTile(t, 0, data.data(), tmsize_t(data.size()));
        TIFFClose(t);
    }
    // Opening a pipe for reading normally waits for a writer, and there is none, so the reader
    // must turn it away without hanging.
    ASSERT_EQ(mkfifo(Path("pipe.png").c_str(), 0600), 0);
    fs::create_directories(Path("folder.png"));
    // Guards the case itself: a larger file might have room for what it declares.
    ASSERT_LT(fs::file_size(Path("huge.png")), 100u);
    {
        // Image data split by another chunk, which libpng refuses.
        std::string whole = ShortPng(4, 4, 4);
        // The type is preceded by a length of four bytes, so idat is where the chunk starts. One
        // length byte is enough, since 4 rows of 13 bytes cannot pack to more than 255.
        size_t idat = whole.find("IDAT") - 4, size = uint8_t(whole[idat + 3]);
        std::string data = whole.substr(idat + 8, size);
        // The same image data in two IDAT chunks, the first with five bytes, and a tEXt chunk of
        // keyword a and text b between them. The last piece starts after the old chunk's 12 bytes
        // of framing and its data, at IEND.
        std::ofstream(Path("split.png"), std::ios::binary)
            << whole.substr(0, idat) + PngChunk("IDAT", data.substr(0, 5)) +
                   PngChunk("tEXt", std::string("a\0b", 3)) + PngChunk("IDAT", data.substr(5)) +
                   whole.substr(idat + 12 + size);
    }

    struct Case {
        const char* name;
        // Part of the expected message. It tells refusal by size from refusal by content, so a
        // file turned away for the wrong reason fails too.
        const char* says;
    } cases[] = {
        {"huge.png", "cannot hold"},
        {"split.png", "damaged PNG"},
        {"short.png", "damaged PNG"},
        {"huge-cmyk.tif", "cannot hold"},
        {"huge-raw.tif", "cannot hold"},
        {"huge-lzw.tif", "cannot hold"},
        {"huge-zstd.tif", "cannot hold"},
        {"huge-jpeg.tif", "cannot hold"},
        {"huge-tile.tif", "cannot hold a tile"},
        {"pipe.png", "not a regular file"},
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

// Walks a PNG from chunk to chunk by the lengths it declares. The lengths are not checked against
// the end of the file and the CRCs are not looked at, so it is for complete files that the tests
// have made.
std::vector<Chunk> Chunks(const std::vector<char>& file)
{
    std::vector<Chunk> chunks;
    // The signature takes 8 bytes, and the smallest chunk 12: length, type and CRC around no data.
    for (size_t at = 8; at + 12 <= file.size();) {
        // Through uint8_t first, since char may be signed and a byte of 0x80 or more would
        // otherwise spread its sign over the higher bytes of the length.
        auto byte = [&](size_t i) { return uint32_t(uint8_t(file[at + i])); };
        size_t size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        chunks.push_back({std::string(&file[at + 4], 4), at + 8, size});
        at += 12 + size;
    }
    return chunks;
}

// The pixels of the file as a peer decodes them; empty when it cannot. A peer that is not
// installed fails the test: scripts/setup.sh installs them.
// The CRC of a chunk whose data were changed made right again, so that only zlib can tell.
void FixCrc(std::vector<char>& file, const Chunk& chunk)
{
    // The CRC covers the type as well, so it starts 4 bytes before the data and runs over size +
    // 4. It is stored right after the data, high byte first. The size must not have changed.
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(&file[chunk.offset - 4]), uInt(chunk.size + 4));
    for (int i = 0; i < 4; ++i)
        file[chunk.offset + chunk.size + size_t(i)] = char(crc >> (24 - 8 * i));
}

std::vector<char> PeerPixels(const std::string& peer, const std::string& path)
{
    // Named after both image and peer, so two peers can decode the same image without overwriting
    // each other's output.
    std::string raw = path + "." + peer + ".raw";
    std::string command;
    if (peer == "pillow") {
        // Asked beforehand, so that a missing tool is reported as such and not as a wrong decode.
        if (std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0) {
            ADD_FAILURE() << "Pillow (python3-pil) is not installed";
            return {};
        }
        // The paths are arguments in single quotes, out of the way of the shell and the Python
        // text; they must not hold a single quote themselves. tobytes gives the interleaved
        // samples without a header, the layout of Document's pixels.
        command = "/usr/bin/python3 -c 'import sys; from PIL import Image; "
                  "open(sys.argv[2], \"wb\").write(Image.open(sys.argv[1]).tobytes())' '" +
                  path + "' '" + raw + "'";
    } else {
        // Any name other than pillow comes here.
        if (std::system("command -v vips >/dev/null 2>&1") != 0) {
            ADD_FAILURE() << "vips (libvips-tools) is not installed";
            return {};
        }
        command = "vips rawsave '" + path + "' '" + raw + "'";
    }
    // The empty result differs from any page with pixels, so the caller's comparison fails.
    if (std::system(command.c_str()) != 0)
        return std::vector<char>{};
    return FileBytes(raw);
}

TEST_F(ImageFileTest, PngBandsJoinIntoOneStreamThatEveryDecoderReads)
{
    namespace detail = io::detail;
    // In bands of 7 rows, 40 rows make six bands with a last one of 5, and 15 and 16 rows make
    // three with a last one of 1 and of 2. A single row is one short band.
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
    // Counts the 48 runs, so that each of the five filters comes up nine or ten times. As 5 and
    // the 8 runs of one size share no factor, the filters shift against kinds and deflaters from
    // size to size.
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
                // Flushes what stdio still holds; the file is read back by its path next.
                std::fclose(file);

                // zlib itself inflates the joined stream, checking its Adler-32.
                std::vector<char> bytes = FileBytes(path);
                // PNG defines the image data as the contents of the IDAT chunks put together,
                // wherever the cuts fall.
                std::string stream;
                for (const Chunk& chunk : Chunks(bytes))
                    if (chunk.type == "IDAT")
                        stream.append(&bytes[chunk.offset], chunk.size);
                // Each row has a filter byte ahead of its samples: 37 x 15 RGB gives (111 + 1) *
                // 15 = 1680 bytes.
                uLongf inflated = uLongf((page.RowBytes() + 1) * size_t(page.height));
                // One byte to spare, so that a stream that is a byte too long is caught by the
                // count below and not just by a full buffer.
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
                // The callback copies a row into scratch and returns that pointer, so the encoder
                // cannot depend on rows that stay in place. It holds page by reference, so page
                // must outlive the encoding.
                image.row = [&page](int32_t y, uint8_t* scratch) {
                    std::memcpy(scratch, page.At(0, y), page.RowBytes());
                    return static_cast<const uint8_t*>(scratch);
                };
                std::vector<uint8_t> memory;
                detail::CMemorySink sink(memory);
                ASSERT_TRUE(detail::EncodePng(sink, image, encoding, error, {})) << name << ": " << error;
                // The four-iterator form also compares lengths. The cast is there because char may
                // be signed, and then bytes of 0x80 and above would never match.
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
        // 7001 x 51 in four planes is 1428204 bytes, which passes one Deflate strip. In Grey it is
        // 357051 and fits in one, so both cases are met.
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
                // The first half is one value and the rest noise, so the strips of a page differ
                // widely in packed size and a wrong strip offset or count would show.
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
        // The 3001 x 400 page comes twice, on 1 and on 4 threads, with the same samples. That way
        // a fault in dividing the work shows as a difference between two otherwise equal cases.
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
        // After a flat third comes a slow ramp, each value 7 bytes long, and then noise, so that
        // different filters suit different rows.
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
    // The setting outlives the test; the others count on the default.
    io::SetCoderThreads(0);
}

TEST_F(ImageFileTest, PeersDecodeWrittenPngAndTiffToThePixelsWritten)
{
    // Several bands of the default encoder (512 rows each, a short last one), an odd width.
    std::vector<std::pair<std::string, Document>> files;
    // 1100 rows are bands of 512, 512 and 76.
    files.emplace_back("rgb.png", Pattern(333, 1100, ColourMode::RGB, false));
    files.emplace_back("rgba.png", Pattern(333, 1100, ColourMode::RGB, true));
    files.emplace_back("grey.png", Pattern(333, 1100, ColourMode::Grey, false));
    files.emplace_back("greyalpha.png", Pattern(333, 1100, ColourMode::Grey, true));
    files.emplace_back("rgb.tif", Pattern(2001, 600, ColourMode::RGB, false)); // several strips
    files.emplace_back("rgba-deflate.tif", Pattern(2001, 600, ColourMode::RGB, true));
    for (auto& [name, page] : files) {
        std::fill(page.pixels.begin(), page.pixels.begin() + page.pixels.size() / 2, uint8_t(17));
        std::string error;
        io::WriteOptions options;
        // The compression is read off the name, so the files need no further column. The other
        // TIFF takes the default of WriteOptions.
        if (name.find("deflate") != std::string::npos)
            options.tiffCompression = io::TiffCompression::Deflate;
        ASSERT_TRUE(io::WriteDocument(Path(name), page, error, options)) << error;
        for (const char* peer : {"pillow", "vips"}) {
            std::vector<char> pixels = PeerPixels(peer, Path(name));
            // Lengths are compared too, so the empty result of a failed peer does not pass as a
            // match.
            EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), page.pixels.begin(), page.pixels.end(),
                                   [](char a, uint8_t b) { return uint8_t(a) == b; }))
                << name << " in " << peer;
        }
    }
}

TEST_F(ImageFileTest, DamagedPngBandIsRefusedAndAStaleBandIndexIsNot)
{
    io::detail::PngEncoding encoding;
    // 40 rows make five bands, each in an IDAT chunk of its own, so one band can be damaged by
    // itself.
    encoding.bandRows = 8;
    Document page = Pattern(50, 40, ColourMode::RGB, false);
    // A row is 150 bytes, so this fills exactly the 8 rows of the first band. It then packs
    // smaller than the noise of the second, without which swapping their two sizes would change
    // nothing.
    std::fill(page.pixels.begin(), page.pixels.begin() + 8 * 150,
              uint8_t(9)); // a first band that deflates small
    std::string path = Path("band.png");
    FILE* file = std::fopen(path.c_str(), "wb");
    std::string error;
    ASSERT_TRUE(io::detail::EncodePng(file, page, encoding, error, {})) << error;
    std::fclose(file);
    std::vector<char> bytes = FileBytes(path);
    std::vector<Chunk> idat, index;
    // Whatever is not IDAT goes into index, in file order: IHDR is index[0] and the band index is
    // index[1].
    for (const Chunk& chunk : Chunks(bytes))
        (chunk.type == "IDAT" ? idat : index).push_back(chunk);
    ASSERT_EQ(idat.size(), 7u); // the zlib header, five bands, the Adler-32
    ASSERT_EQ(index[1].type, "bdIX");
    const Chunk bands = index[1];
    // The index holds one byte, the rows per band and the number of bands in 4 bytes each, and
    // then a size of 4 bytes for each band. The first two sizes are thus at 9 and 13.
    ASSERT_NE(std::string(&bytes[bands.offset + 9], 4), std::string(&bytes[bands.offset + 13], 4));

    // An index that no longer fits the bands (the sizes of the first two swapped) is not damage:
    // the stream is read whole instead.
    std::vector<char> misindexed = bytes;
    std::swap_ranges(&misindexed[bands.offset + 9], &misindexed[bands.offset + 13],
                     &misindexed[bands.offset + 13]);
    // Without this the chunk would be refused or skipped for its CRC, and the wrong sizes would
    // not be tried at all.
    FixCrc(misindexed, bands);
    std::ofstream(Path("misindexed.png"), std::ios::binary)
        .write(misindexed.data(), std::streamsize(misindexed.size()));
    Document whole;
    ASSERT_TRUE(io::ReadDocument(Path("misindexed.png"), whole, error)) << error;
    EXPECT_TRUE(whole.pixels == page.pixels);

    // A byte of the third band changed, its chunk's CRC made right again: only zlib can tell.
    const Chunk& band = idat[3];
    bytes[band.offset + band.size / 2] ^= 0x5a;
    FixCrc(bytes, band);
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));

    Document read;
    read.width = 5;
    EXPECT_FALSE(io::ReadDocument(path, read, error));
    EXPECT_NE(error.find("damaged PNG"), std::string::npos) << error;
    EXPECT_EQ(read.width, 5);
}

TEST_F(ImageFileTest, BandsOfAPageLargerThanARoundAreReadExactlyAndADamagedLaterBandIsFound)
{
    // The page grows a round of bands (32 MB or more) at a time: 42 MB in bands of 16 rows is two
    // rounds, on one coder thread and on every core.
    io::detail::PngEncoding encoding;
    encoding.bandRows = 16;
    Document page = Pattern(2000, 7000, ColourMode::RGB, false);
    // Three quarters of the page change value every 4001 bytes and pack well, while the last
    // quarter is noise. The last band, which is damaged below, is therefore large enough to have a
    // middle.
    for (size_t i = 0; i < page.pixels.size() * 3 / 4; ++i)
        page.pixels[i] = uint8_t(i / 4001);
    std::string path = Path("large.png");
    FILE* file = std::fopen(path.c_str(), "wb");
    std::string error;
    ASSERT_TRUE(io::detail::EncodePng(file, page, encoding, error, {})) << error;
    std::fclose(file);
    // Both counts read the same file, so the thread count is the one thing that differs.
    for (unsigned threads : {1u, 0u}) {
        io::SetCoderThreads(threads);
        Document read;
        ASSERT_TRUE(io::ReadDocument(path, read, error)) << error;
        EXPECT_TRUE(read.pixels == page.pixels) << threads << " threads";
    }
    io::SetCoderThreads(0);

    // The last band, in the second round, changed: the stream read whole then fails too.
    std::vector<char> bytes = FileBytes(path);
    std::vector<Chunk> idat;
    for (const Chunk& chunk : Chunks(bytes))
        if (chunk.type == "IDAT")
            idat.push_back(chunk);
    // 7000 / 16 is 437 with 8 rows over, which make one more band; the other 2 are the zlib header
    // and the Adler-32.
    ASSERT_EQ(idat.size(), 7000u / 16 + 1 + 2);
    // The last chunk is the Adler-32, so the last band is the one before it.
    const Chunk& band = idat[idat.size() - 2];
    bytes[band.offset + band.size / 2] ^= 0x5a;
    FixCrc(bytes, band);
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    Document read;
    EXPECT_FALSE(io::ReadDocument(path, read, error));
    EXPECT_NE(error.find("damaged PNG"), std::string::npos) << error;
}

TEST_F(ImageFileTest, InterlacedPngIsReadExactlyAndDamageIsFound)
{
    // Interlaced pages above 64 MB are decoded once to prove their data before the page is held:
    // one below and one above, and the large one damaged in the middle of its image data.
    struct Case {
        // 9001 x 7500 grey is 67507500 bytes, just above the 67108864 of 64 MB. A smaller page
        // would no longer take the path that proves the data first.
        uint32_t width, height;
        ColourMode mode;
        int colourType;
    } cases[] = {{61, 45, ColourMode::RGB, PNG_COLOR_TYPE_RGB},
                 {9001, 7500, ColourMode::Grey, PNG_COLOR_TYPE_GRAY}};
    for (const Case& c : cases) {
        Document page = Pattern(int32_t(c.width), int32_t(c.height), c.mode, false);
        // For the wide page i / 9001 is the row and i % 9001 / 50 a step across, so seven eighths
        // are a smooth slope and the rest noise.
        for (size_t i = 0; i < page.pixels.size() * 7 / 8; ++i)
            page.pixels[i] = uint8_t(i / 9001 + i % 9001 / 50);
        std::string path = Path("interlaced-" + std::to_string(c.width) + ".png");
        WriteRawPng(path, c.width, c.height, 8, c.colourType, page.pixels, {}, {}, PNG_INTERLACE_ADAM7);
        Document read;
        std::string error;
        ASSERT_TRUE(io::ReadDocument(path, read, error)) << path << ": " << error;
        EXPECT_TRUE(read.pixels == page.pixels) << path;
    }
    std::string path = Path("interlaced-9001.png");
    std::vector<char> bytes = FileBytes(path);
    std::vector<Chunk> idat;
    for (const Chunk& chunk : Chunks(bytes))
        if (chunk.type == "IDAT")
            idat.push_back(chunk);
    // With three or more chunks, the middle one is neither the first, which has the zlib header,
    // nor the last, which has the Adler-32.
    ASSERT_GT(idat.size(), 2u);
    const Chunk& middle = idat[idat.size() / 2];
    // 64 bytes, not one, so that the damage is certain to disturb the stream. The CRC is put right
    // below, which leaves it to the inflater to find.
    for (size_t i = 0; i < 64; ++i)
        bytes[middle.offset + i] = char(i * 37);
    FixCrc(bytes, middle);
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    Document read;
    read.width = 5;
    std::string error;
    EXPECT_FALSE(io::ReadDocument(path, read, error));
    EXPECT_NE(error.find("damaged PNG"), std::string::npos) << error;
    EXPECT_EQ(read.width, 5);
}

// The five bytes that open a stored deflate block of size bytes.
std::vector<uint8_t> StoredHeader(bool final, uint16_t size)
{
    // The final flag is bit 0 and the type bits are 0 for stored. Length and complement follow,
    // low byte first: a final block of 1204, or 0x04B4, is 01 B4 04 4B FB. The flags fill a whole
    // byte because these blocks start on byte boundaries.
    return {uint8_t(final ? 1 : 0), uint8_t(size), uint8_t(size >> 8), uint8_t(~size), uint8_t(~size >> 8)};
}

TEST_F(ImageFileTest, BandIndexThatSplitsABlockReadsAsEveryOtherDecoderReadsTheStream)
{
    // An RGB page of two bands of four rows whose index splits the stream inside a stored block.
    // Read whole, the first block holds band one's rows and the first 255 bytes of row four; the
    // second band, inflated on its own from where the index says it starts, is another stored
    // block holding those bytes shifted by five. Both readings have the same Adler-32 (the two
    // block headers that trade places sum alike), so only the block boundary can tell them apart.
    const uint32_t width = 100, bandRows = 4;
    // A row is 301 bytes and a band 1204. The first block, read whole, claims 1459 bytes and so
    // swallows the first 255 of what the index calls band two.
    const uint16_t rowBytes = 3 * width + 1, bandBytes = bandRows * rowBytes;
    std::vector<uint8_t> redRows;
    for (uint32_t y = 0; y < bandRows; ++y) {
        redRows.push_back(0);
        for (uint32_t x = 0; x < width; ++x)
            redRows.insert(redRows.end(), {255, 0, 0});
    }
    // These 5 bytes are a block header when band two is inflated alone, and plain data when the
    // stream is read whole. Their first byte, 1, then serves as the filter type of row four, which
    // is Sub.
    const std::vector<uint8_t> bandHeader = StoredHeader(true, bandBytes);
    // The other way round: the header of the last block when read whole, and data within band two.
    // It covers the 949 bytes of a band that remain after the first 255.
    const std::vector<uint8_t> wholeHeader = StoredHeader(true, bandBytes - 255);
    std::vector<uint8_t> repeats;
    for (int i = 0; i < 50; ++i)
        repeats.insert(repeats.end(), bandHeader.begin(), bandHeader.end());
    // The rest of row four, read whole: it turns the Sub filter's sums to red, and the rows below
    // repeat it (Up, nothing added).
    std::vector<uint8_t> wholeView = redRows;
    // 51 copies of 5 bytes are the 255: the real header of band two and the 50 repeats that follow
    // it.
    for (int i = 0; i < 51; ++i)
        wholeView.insert(wholeView.end(), bandHeader.begin(), bandHeader.end());
    std::vector<uint8_t> tail;
    {
        uint8_t sums[3] = {};
        // Sub adds each byte to the one 3 before it, so the sums per channel are the colour
        // reached at the end of the 255 bytes. Index 0 is the filter byte and is left out.
        for (size_t i = 1; i < 255; ++i)
            sums[(i - 1) % 3] = uint8_t(sums[(i - 1) % 3] + wholeView[bandBytes + i]);
        const uint8_t red[3] = {255, 0, 0};
        // The bytes at 255, 256 and 257 belong to channels 2, 0 and 1, and each adds what its
        // channel lacks to be red. From 258 on nothing is added, so the rest of the row stays red.
        for (size_t i = 255; i < rowBytes; ++i)
            tail.push_back(i < 258 ? uint8_t(red[(i - 1) % 3] - sums[(i - 1) % 3]) : 0);
        for (uint32_t y = 1; y < bandRows; ++y) {
            tail.push_back(2);
            tail.insert(tail.end(), rowBytes - 1, 0);
        }
    }
    // 46 bytes to finish row four and three rows of 301 make 949, which is 1204 - 255, the length
    // in wholeHeader.
    ASSERT_EQ(tail.size(), size_t(bandBytes - 255));
    wholeView.insert(wholeView.end(), tail.begin(), tail.end());
    std::vector<uint8_t> bandView = redRows;
    bandView.insert(bandView.end(), repeats.begin(), repeats.end());
    bandView.insert(bandView.end(), wholeHeader.begin(), wholeHeader.end());
    bandView.insert(bandView.end(), tail.begin(), tail.end());
    ASSERT_EQ(wholeView.size(), bandView.size());
    // The readings differ in the last 5 of the 255 bytes. Through the Sub sums this moves the
    // three channels by -1, +2 and -1, so the right of the lower rows would be 254, 2, 255 when
    // band two is inflated alone.
    ASSERT_NE(wholeView, bandView);
    uLong adler = adler32(1, wholeView.data(), uInt(wholeView.size()));
    // The headers 01 B4 04 4B FB and 01 B5 03 4A FC differ by +1, -1, -1, +1. That adds up to 0,
    // and also does when weighted by falling positions, so both halves of the Adler-32 agree.
    ASSERT_EQ(adler, adler32(1, bandView.data(), uInt(bandView.size())));

    std::vector<uint8_t> firstBand = StoredHeader(false, bandBytes + 255);
    firstBand.insert(firstBand.end(), redRows.begin(), redRows.end());
    // Inflated alone, this is a final stored block of 250 + 5 + 949 = 1204 bytes, exactly a band,
    // so its length gives no hint that the split is wrong.
    std::vector<uint8_t> secondBand = bandHeader;
    secondBand.insert(secondBand.end(), repeats.begin(), repeats.end());
    secondBand.insert(secondBand.end(), wholeHeader.begin(), wholeHeader.end());
    secondBand.insert(secondBand.end(), tail.begin(), tail.end());
    auto text = [](const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); };
    std::string stream = "\x78\x01" + text(firstBand) + text(secondBand) + BigEndian32(uint32_t(adler));
    std::string header = BigEndian32(width) + BigEndian32(2 * bandRows) + std::string("\x08\x02\0\0\0", 5);
    // The same layout as the writer's index: one byte, rows per band, number of bands, sizes. Both
    // sizes are 1209, a header and 1204 bytes, and they add up to the stream between the zlib
    // header and the Adler-32.
    std::string index = "\x01" + BigEndian32(bandRows) + BigEndian32(2) +
                        BigEndian32(uint32_t(firstBand.size())) + BigEndian32(uint32_t(secondBand.size()));
    std::string path = Path("split-block.png");
    std::ofstream(path, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", header) +
                                                 PngChunk("bdIX", index) + PngChunk("IDAT", stream) +
                                                 PngChunk("IEND", "");

    Document read;
    std::string error;
    ASSERT_TRUE(io::ReadDocument(path, read, error)) << error;
    // Pillow knows nothing of bdIX and reads the stream whole, so its pixels are the measure for
    // the reader's.
    std::vector<char> pillow = PeerPixels("pillow", path);
    EXPECT_TRUE(std::equal(pillow.begin(), pillow.end(), read.pixels.begin(), read.pixels.end(),
                           [](char a, uint8_t b) { return uint8_t(a) == b; }));
    // Red, as read whole, at the right of band two.
    EXPECT_EQ(
        std::vector<uint8_t>(read.At(width - 1, 2 * bandRows - 1), read.At(width - 1, 2 * bandRows - 1) + 3),
        (std::vector<uint8_t>{255, 0, 0}));
}

TEST_F(ImageFileTest, DeflateStripWhoseStreamRunsPastItsRowsGivesTheRowsNotZeros)
{
    // The first strip's stream ends in a run of one byte that goes on past the strip's last row,
    // as damaged strips do: inflated whole into the strip, the run's last match does not fit and
    // the strip's tail is left unwritten; inflated row by row, every row is there.
    const uint32_t width = 75, rowsPerStrip = 20, height = 40;
    const size_t rowBytes = width * 3;
    Document page = Pattern(int32_t(width), int32_t(height), ColourMode::RGB, false);
    // The start of row 20 is the end of the first strip, so this fills the strip's last 200 bytes,
    // the tail of row 19.
    std::fill(page.At(0, rowsPerStrip) - 200, page.At(0, rowsPerStrip), uint8_t(9));
    std::string path = Path("long-run.tif");
    TIFF* t = NewTiff(path, width, height, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE);
    ASSERT_TRUE(t);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    for (uint32_t strip = 0; strip < 2; ++strip) {
        std::vector<uint8_t> rows(page.At(0, int32_t(strip * rowsPerStrip)),
                                  page.At(0, int32_t(strip * rowsPerStrip)) + rowsPerStrip * rowBytes);
        // Makes a run of 450 bytes, 200 of them inside the strip. A deflate match can be 258 long,
        // so one that begins early in the run crosses the strip's end at byte 4500.
        if (strip == 0)
            rows.insert(rows.end(), 250, uint8_t(9));
        uLongf size = compressBound(uLong(rows.size()));
        std::vector<uint8_t> packed(size);
        ASSERT_EQ(compress(packed.data(), &size, rows.data(), uLong(rows.size())), Z_OK);
        // Written raw, since libtiff's own encoder would be given just the strip's rows and could
        // not store a stream that runs past them. The second strip is an ordinary one and must be
        // read as usual after the first.
        ASSERT_GE(TIFFWriteRawStrip(t, strip, packed.data(), tmsize_t(size)), 0);
    }
    TIFFClose(t);

    Document read;
    std::string error;
    ASSERT_TRUE(io::ReadDocument(path, read, error)) << error;
    EXPECT_TRUE(read.pixels == page.pixels);
}

} // namespace
