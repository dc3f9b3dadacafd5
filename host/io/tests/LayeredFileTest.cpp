// The layered writers from the host's side: the same page gives the same file however their
// threads run (and ThreadSanitizer watches them), the flats come back as the TIFF's first page, and
// pages a format cannot hold are refused without a file. The layers themselves are read back by
// real clients in the command line's layered tests.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <unistd.h>
#include <zip.h>

#include "Formats.h"
#include "ImageFile.h"
#include "LayeredFile.h"

using host::ColourMode;
using host::Document;
namespace fs = std::filesystem;
namespace io = host::io;

namespace {

// Fills a page from a linear congruential generator, so one seed and size give the same samples on
// any run. The tests use seed 1 for the inks and 2 for the flats, so a page read back can be told
// from the other.
Document Noise(int32_t width, int32_t height, ColourMode mode, uint32_t seed)
{
    Document d;
    d.width = width;
    d.height = height;
    d.mode = mode;
    d.pixels.resize(size_t(width) * size_t(height) * size_t(d.Planes()));
    for (auto& sample : d.pixels) {
        seed = seed * 1103515245u + 12345u;
        // Takes bits 16 to 23, since the low bits of such a generator repeat quickly (the lowest
        // just alternates). Seed 1 becomes 1103527590 and gives a first sample of 198.
        sample = uint8_t(seed >> 16);
    }
    return d;
}

// A file that cannot be opened gives an empty string, not an error, so callers that compare two
// results need their own check that there was something to compare.
std::string ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What a file holds: its bytes, or for an OpenRaster file each entry's name and bytes, since the
// archive also holds the time it was made.
std::string Contents(const fs::path& path)
{
    if (path.extension() != ".ora")
        return ReadBytes(path);
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!archive)
        return {};
    // Entries are joined in archive order, so a changed order counts as a difference just as
    // changed bytes do.
    std::string contents;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        // The size in stat is valid only after zip_stat_index succeeds, so the entry is opened
        // only then. An entry that fails ends the loop with what was gathered so far.
        zip_file_t* file = zip_stat_index(archive, zip_uint64_t(i), 0, &stat) == 0
                               ? zip_fopen_index(archive, zip_uint64_t(i), 0)
                               : nullptr;
        if (!file)
            break;
        std::string bytes(size_t(stat.size), '\0');
        zip_fread(file, bytes.data(), stat.size);
        zip_fclose(file);
        contents += std::string(stat.name) + '\0' + bytes;
    }
    zip_close(archive);
    return contents;
}

// Gives each test an empty folder of its own, named by process and test so that parallel runs do
// not meet. The checks that a refusal leaves the folder empty depend on nothing else being put
// there.
class LayeredFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mFolder =
            fs::temp_directory_path() / ("layered-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A process that died before TearDown may have left a folder under the same process
        // number.
        fs::remove_all(mFolder);
        fs::create_directories(mFolder);
    }
    void TearDown() override { fs::remove_all(mFolder); }

    // Noisy inks and flats, and a mark over a third of the page: every writer's band and strip.
    io::LayeredPage Page(const Document& inks, const Document& flats)
    {
        // The page points at the caller's documents and does not copy them here, so both must
        // outlive it.
        io::LayeredPage page;
        page.inks = &inks;
        page.flats = &flats;
        io::MarkLayer mark{"Closures", io::CPixelMask(flats.width, flats.height), {255, 0, 255, 0}};
        // At 900 wide, a multiple of 3, this marks the same columns in each row. At 20 wide the
        // pattern shifts: row 1 starts at index 20, so its first mark is index 21, column 1.
        for (size_t i = 0; i < size_t(flats.width) * flats.height; i += 3)
            mark.mask.Set(i);
        page.marks.push_back(std::move(mark));
        return page;
    }

    fs::path mFolder;
};

TEST_F(LayeredFileTest, EveryFormatWritesTheSameFileEachTime)
{
    struct Case {
        io::LayeredFormat format;
        ColourMode mode;
    } cases[] = {{io::LayeredFormat::OpenRaster, ColourMode::RGB},
                 {io::LayeredFormat::Photoshop, ColourMode::CMYK},
                 {io::LayeredFormat::Tiff, ColourMode::Grey}};
    for (const Case& c : cases) {
        Document inks = Noise(900, 700, c.mode, 1), flats = Noise(900, 700, c.mode, 2);
        flats.dpiX = flats.dpiY = 600;
        io::LayeredPage page = Page(inks, flats);
        std::string first, error;
        for (int run = 0; run < 2; ++run) {
            // The runs write to separate names, so the second starts without an earlier file, and
            // page0 is still there for the TIFF check below.
            fs::path path = mFolder / ("page" + std::to_string(run) + io::ExtensionOf(c.format));
            ASSERT_TRUE(io::WriteLayeredFile(path.string(), c.format, page, error)) << error;
            std::string bytes = Contents(path);
            // The first run is the reference. Comparing inside EXPECT_TRUE makes a failure print
            // the format's name instead of two whole files.
            if (run == 0)
                first = bytes;
            else
                EXPECT_TRUE(bytes == first) << io::NameOf(c.format);
        }
        // Contents gives an empty string for a file it cannot open, and two empty strings would
        // pass the comparison above.
        EXPECT_GT(first.size(), 1000u);
        if (c.format == io::LayeredFormat::Tiff) {
            Document back;
            ASSERT_TRUE(io::ReadDocument((mFolder / "page0.tif").string(), back, error)) << error;
            EXPECT_TRUE(back.pixels == flats.pixels) << "the first page is the flats";
            EXPECT_EQ(back.dpiX, 600);
        }
    }
}

TEST_F(LayeredFileTest, PagesAFormatCannotHoldAreRefusedWithoutAFile)
{
    struct Case {
        io::LayeredFormat format;
        ColourMode mode;
        const char* says;
    } cases[] = {{io::LayeredFormat::OpenRaster, ColourMode::CMYK, "CMYK"},
                 {io::LayeredFormat::OpenRaster, ColourMode::Lab, "Lab"},
                 {io::LayeredFormat::Photoshop, ColourMode::Lab, "Lab"},
                 {io::LayeredFormat::Tiff, ColourMode::Lab, "Lab"}};
    for (const Case& c : cases) {
        Document inks = Noise(20, 10, c.mode, 1), flats = Noise(20, 10, c.mode, 2);
        fs::path path = mFolder / (std::string("refused") + io::ExtensionOf(c.format));
        std::string error;
        // The arguments are valid apart from the colour mode, and the message has to name that
        // mode.
        EXPECT_FALSE(io::WriteLayeredFile(path.string(), c.format, Page(inks, flats), error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        // Looking at the whole folder, not just at path, also catches a temporary file left under
        // another name.
        EXPECT_TRUE(fs::is_empty(mFolder)) << error;
    }
    // A mark of another size than the page.
    Document inks = Noise(20, 10, ColourMode::RGB, 1), flats = Noise(20, 10, ColourMode::RGB, 2);
    io::LayeredPage page = Page(inks, flats);
    // A 10 by 10 mask on a 20 by 10 page. The mode is RGB, which is not among the refused cases
    // above, so the size is what is put to the test.
    page.marks[0].mask = io::CPixelMask(10, 10);
    std::string error;
    EXPECT_FALSE(
        io::WriteLayeredFile((mFolder / "odd.psd").string(), io::LayeredFormat::Photoshop, page, error));
    EXPECT_TRUE(fs::is_empty(mFolder)) << error;
}

TEST_F(LayeredFileTest, AFullDiskIsNamedAndNothingIsLeft)
{
    fs::path full = mFolder / "full";
    fs::create_directories(full);
    if (std::system(("mount -t tmpfs -o size=64k tmpfs '" + full.string() + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "needs to mount a tmpfs (root, or a mount namespace of its own)";
    // Unmounts when the test body ends, which is before TearDown; remove_all could not delete a
    // folder that is still a mount point. It is declared after the mount succeeded, so the skipped
    // case unmounts nothing.
    struct Unmount {
        fs::path folder;
        ~Unmount() { std::system(("umount '" + folder.string() + "'").c_str()); }
    } unmount{full};
    // Noise: far more than 64 kB however it is coded.
    Document inks = Noise(300, 300, ColourMode::RGB, 1), flats = Noise(300, 300, ColourMode::RGB, 2);
    // Each page is 300 * 300 * 3 = 270000 bytes of noise against a disk of 65536. The formats
    // share that disk, so it has to be empty again after each one.
    for (io::LayeredFormat format :
         {io::LayeredFormat::OpenRaster, io::LayeredFormat::Photoshop, io::LayeredFormat::Tiff}) {
        fs::path path = full / (std::string("page") + io::ExtensionOf(format));
        std::string error;
        EXPECT_FALSE(io::WriteLayeredFile(path.string(), format, Page(inks, flats), error));
        // This is the system's text for ENOSPC, so the cause of the failed write has to reach the
        // caller's message.
        EXPECT_NE(error.find("No space left on device"), std::string::npos)
            << io::NameOf(format) << ": " << error;
        EXPECT_TRUE(fs::is_empty(full)) << io::NameOf(format);
    }
}

TEST_F(LayeredFileTest, EveryFormatInTheTableRoundTripsTheModesItHoldsAndRefusesTheRest)
{
    // Walks the format table itself, so a row added there is tested in the four modes without a
    // change here.
    for (size_t index = 0; index < io::Formats().size(); ++index) {
        const io::FormatRow& row = io::Formats()[index];
        for (ColourMode mode : {ColourMode::Grey, ColourMode::RGB, ColourMode::CMYK, ColourMode::Lab}) {
            std::string what = std::string(row.name) + " " + host::NameOf(mode);
            Document inks = Noise(40, 30, mode, 1), flats = Noise(40, 30, mode, 2);
            // Index and mode are both in the name, so rows that share an extension do not
            // overwrite each other and the check that a refused file does not exist stays
            // meaningful.
            fs::path path = mFolder / ("page" + std::to_string(index) + "-" + host::NameOf(mode) +
                                       row.extensions.front());
            std::string error;
            // A row with a flat writer gets the flats alone; the others get the full page with
            // inks and a mark.
            bool written = row.writeFlat
                               ? io::WriteDocument(path.string(), flats, error)
                               : io::WriteLayeredFile(path.string(), row.layered, Page(inks, flats), error);
            EXPECT_EQ(written, row.Holds(mode)) << what << ": " << error;
            if (!written) {
                EXPECT_NE(error.find(host::NameOf(mode)), std::string::npos) << what << ": " << error;
                EXPECT_FALSE(fs::exists(path)) << what;
                continue;
            }
            // The file is recognised by its first bytes, and read back where a reader takes it: a
            // layered TIFF as its first page, the flats.
            std::string bytes = ReadBytes(path);
            const io::FormatRow* recognised =
                io::RowForMagic(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            ASSERT_TRUE(recognised) << what;
            // A row may be recognised as another one only if it has no reader itself and the other
            // row has one and accepts the file's name, as a layered TIFF is taken for a plain one.
            EXPECT_TRUE(recognised == &row ||
                        (!row.read && recognised->read && recognised->NamedBy(path.string())))
                << what << " is taken for " << recognised->name;
            Document back;
            // Reading must succeed exactly when the recognised row has a reader. Without one, the
            // error has to say that the format is written, not read.
            EXPECT_EQ(io::ReadDocument(path.string(), back, error), recognised->read != nullptr)
                << what << ": " << error;
            if (recognised->read)
                EXPECT_TRUE(back.pixels == flats.pixels && back.mode == mode) << what;
            else
                EXPECT_NE(error.find("written, not read"), std::string::npos) << what << ": " << error;
        }
    }
}

} // namespace
