#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <png.h>
#include <tiffio.h>

#include "AtomicFile.h"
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

} // namespace
