// Atomic files: the mode a new file gets, a file-size limit reported in words, and the check of
// an output folder before long work.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "AtomicFile.h"
#include "ImageFile.h"

namespace fs = std::filesystem;
namespace io = host::io;

namespace {

// Gives each test a folder of its own, so that counting its entries shows what a write left
// behind, a temporary included.
class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps runs side by side apart, and the test's name keeps the tests of one
        // run apart.
        mFolder =
            fs::temp_directory_path() / ("atomic-file-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that ended before TearDown may have left a folder of the same name, whose files
        // would spoil the counts.
        fs::remove_all(mFolder);
        fs::create_directories(mFolder);
    }
    void TearDown() override { fs::remove_all(mFolder); }
    std::string Path(const std::string& name) const { return (mFolder / name).string(); }
    size_t Entries() const
    {
        return size_t(std::distance(fs::directory_iterator(mFolder), fs::directory_iterator()));
    }

    fs::path mFolder;
};

// The mask drops the file type from st_mode and keeps the permission, set-id and sticky bits, so a
// regular file compares equal to plain 0640.
mode_t ModeOf(const std::string& path)
{
    struct stat info = {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Threads writing at once each get the mode the umask gives, and the umask stays as it was.
TEST_F(AtomicFileTest, NewFilesTakeTheUmaskModeWithoutTheUmaskBeingChanged)
{
    // The umask belongs to the whole process, so the four threads share it. It takes 027 away from
    // 0666, which leaves the 0640 expected below.
    mode_t before = umask(027);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([this, t] {
            for (int i = 0; i < 20; ++i) {
                std::string error;
                EXPECT_TRUE(io::WriteFileAtomically(
                    Path(std::to_string(t) + "-" + std::to_string(i) + ".json"), std::string("{}"), error))
                    << error;
            }
        });
    for (std::thread& writer : writers)
        writer.join();
    // The umask is read by setting it: this one call puts the old mask back and returns the one in
    // force until then.
    EXPECT_EQ(umask(before), mode_t(027));
    EXPECT_EQ(Entries(), 80u); // and no temporary left
    for (const auto& entry : fs::directory_iterator(mFolder))
        EXPECT_EQ(ModeOf(entry.path().string()), mode_t(0640)) << entry.path();
}

// A write past the file-size limit, with SIGXFSZ ignored as filterhost does, fails in words that
// name the limit, and leaves the old file and no temporary.
TEST_F(AtomicFileTest, AFileSizeLimitIsNamedAndTheOldFileKept)
{
    std::string error;
    ASSERT_TRUE(io::WriteFileAtomically(Path("page.tif"), std::string("old"), error)) << error;
    host::Document page;
    page.width = page.height = 200;
    page.mode = host::ColourMode::RGB;
    // Noise hardly compresses, so these 120000 bytes stay far above the 16384 allowed, in either
    // format.
    page.pixels.resize(200 * 200 * 3);
    uint32_t state = 7;
    for (uint8_t& sample : page.pixels)
        sample = uint8_t((state = state * 1103515245u + 12345u) >> 16);

    struct rlimit saved = {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Must come before the limit: with the default action, the first write past it would kill the
    // process instead of failing with EFBIG.
    auto previous = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // The hard limit is left alone, since a process without privileges could not raise it again
    // afterwards.
    small.rlim_cur = 16384;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    for (const char* name : {"page.tif", "page.png"}) {
        bool written = io::WriteDocument(Path(name), page, error);
        EXPECT_FALSE(written) << name;
        EXPECT_NE(
            error.find("cannot write " + Path(name) + ": File too large (files may have at most 16384 bytes"),
            std::string::npos)
            << error;
    }
    // The limit holds for the whole process and would fail later tests that write larger files.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    std::ifstream old(Path("page.tif"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "old");
    // The one entry is page.tif, so the failed page.png left neither itself nor a temporary.
    EXPECT_EQ(Entries(), 1u);
}

TEST_F(AtomicFileTest, AFolderThatCannotTakeTheFileIsNamedBeforeAnyWrite)
{
    // Closed at the end of the statement. It stands for a path component that exists but is no
    // folder.
    std::ofstream(Path("file")) << "x";
    struct Case {
        std::string target;
        bool ok;
        std::string said;
    } cases[] = {
        {Path("out.png"), true, ""},
        {"relative-output.png", true, ""},
        {Path("missing/out.png"), false, "(the folder " + Path("missing") + " cannot be reached)"},
        {Path("file/out.png"), false, Path("file") + " is not a folder"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(io::CanCreateBeside(c.target, error), c.ok) << c.target;
        if (!c.ok) {
            EXPECT_NE(error.find("cannot write " + c.target + ": "), std::string::npos) << error;
        }
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
    }
    // Just the file made above: the check leaves nothing behind in this folder.
    EXPECT_EQ(Entries(), 1u);
}

} // namespace
