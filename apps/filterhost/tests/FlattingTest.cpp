// The main job on the shipped sample page: flats, then spread under the inks.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "ImageFile.h"

namespace fs = std::filesystem;

namespace {

// A failed read is recorded but does not stop the test, because gtest's ASSERT macros cannot be
// used in a function that returns a value. The caller gets the document as the failed read left
// it.
host::Document Read(const fs::path& path)
{
    host::Document d;
    std::string error;
    EXPECT_TRUE(host::io::ReadDocument(path.string(), d, error)) << error;
    return d;
}

TEST(Flatting, SamplePageGetsFlatsUnderEveryLineAndTheSameInABatch)
{
    // The process id keeps test processes that run at the same time apart, and remove_all clears
    // what an earlier process with the same id may have left.
    fs::path folder = fs::temp_directory_path() / ("filterhost-flatting-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "pages");
    fs::path page = fs::path(std::getenv("FLAT_SOURCE_DIR")) / "samples" / "fata_fatina.png";
    fs::copy_file(page, folder / "pages" / "a.png");
    fs::copy_file(page, folder / "pages" / "b.png");
    std::string program = std::string(std::getenv("FLAT_BUILD_DIR")) + "/bin/filterhost";
    // HOME and the state folder point into the test's own folder, so that a user's files there do
    // not enter the run. The trailing space parts the assignments from the program name.
    std::string env = "HOME='" + folder.string() + "' XDG_STATE_HOME='" + folder.string() + "/state' ";

    std::string single = env + program + " run Quiltor,SprendPro '" + page.string() + "' --out-dir '" +
                         (folder / "one").string() + "' --quiet";
    ASSERT_EQ(WEXITSTATUS(std::system(single.c_str())), 0) << single;
    std::string batch = env + program + " run Quiltor,SprendPro '" + (folder / "pages" / "a.png").string() +
                        "' '" + (folder / "pages" / "b.png").string() + "' --jobs 2 --out-dir '" +
                        (folder / "two").string() + "' --quiet";
    ASSERT_EQ(WEXITSTATUS(std::system(batch.c_str())), 0) << batch;

    host::Document inks = Read(page);
    host::Document flats = Read(folder / "one" / "fata_fatina.png");
    // The loop below uses one index for both pages, so a smaller flats page would be read past its
    // end. That is why a wrong size stops the test here.
    ASSERT_EQ(flats.width, inks.width);
    ASSERT_EQ(flats.height, inks.height);
    size_t lines = 0, dark = 0;
    // A pixel is three bytes. Written as i + 2 < size, the bound also holds for an empty page,
    // where size - 2 would wrap around.
    for (size_t i = 0; i + 2 < inks.pixels.size(); i += 3) {
        // Near black counts as line: (8, 8, 8) does, (9, 0, 0) does not. The flats are tested at
        // each pixel, not just under the inks, so one dark pixel left anywhere fails the test.
        auto isLine = [](const uint8_t* p) { return p[0] <= 8 && p[1] <= 8 && p[2] <= 8; };
        lines += isLine(&inks.pixels[i]);
        dark += isLine(&flats.pixels[i]);
    }
    // Guards the next check: on a page without line pixels, finding no dark ones in the flats
    // would prove nothing.
    EXPECT_GT(lines, 1000u);
    EXPECT_EQ(dark, 0u);
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would try to print both pixel vectors on a
    // mismatch.
    EXPECT_TRUE(Read(folder / "two" / "a.png").pixels == flats.pixels);
    EXPECT_TRUE(Read(folder / "two" / "b.png").pixels == flats.pixels);
    fs::remove_all(folder);
}

// However many threads and pages at once, and however little memory the pages may share, the
// whole chain writes the same bytes: flat PNG and layered files alike.
TEST(Flatting, EveryThreadAndJobCountWritesTheSameBytes)
{
    fs::path folder = fs::temp_directory_path() / ("filterhost-threads-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "pages");
    fs::path page = fs::path(std::getenv("FLAT_SOURCE_DIR")) / "samples" / "fata_fatina.png";
    std::string inputs;
    for (const char* name : {"a.png", "b.png", "c.png"}) {
        fs::copy_file(page, folder / "pages" / name);
        inputs += " '" + (folder / "pages" / name).string() + "'";
    }
    std::string program = std::string(std::getenv("FLAT_BUILD_DIR")) + "/bin/filterhost";
    // The name becomes the output folder's name. The environment goes into the shell command
    // directly before the program, so a value that is not empty has to end in a space.
    struct Run {
        const char* name;
        const char* environment;
        const char* options;
    } runs[] = {
        {"reference", "", "--jobs 1 --threads 1"},
        {"all-cores", "", "--jobs 1"},
        {"seven", "", "--jobs 1 --threads 7"},
        {"jobs", "", "--jobs 3 --threads 5"},
        {"budget", "", "--jobs 3 --memory 1M"},
        {"flat-threads", "FLAT_THREADS=2 ", "--jobs 2"},
        {"omp-threads", "OMP_NUM_THREADS=3 ", "--jobs 1"},
    };
    // A file that cannot be opened gives an empty string, so two unreadable files would compare as
    // equal. The check that the expected bytes are not empty rules that out.
    auto bytes = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    for (const char* layers : {"", "psd", "tiff"}) {
        for (const Run& run : runs) {
            // Each pair of run and layer format has its own folder, for example "jobs" for plain
            // PNG and "jobspsd" for PSD, so no run overwrites another's files.
            fs::path out = folder / (std::string(run.name) + layers);
            std::string command = "HOME='" + folder.string() + "' XDG_STATE_HOME='" + folder.string() +
                                  "/state' " + run.environment + program +
                                  " run GapCloser,Quiltor,SprendPro" + inputs + " --out-dir '" +
                                  out.string() + "' --quiet --no-save " + run.options +
                                  (*layers ? std::string(" --layers ") + layers : std::string());
            ASSERT_EQ(WEXITSTATUS(std::system(command.c_str())), 0) << command;
        }
        // The comparison starts once all runs of this format are done. The reference is also
        // compared with itself, which costs little and spares a special case.
        for (const Run& run : runs)
            for (const char* name : {"a", "b", "c"}) {
                fs::path reference = folder / (std::string("reference") + layers);
                fs::path other = folder / (std::string(run.name) + layers);
                std::vector<fs::path> found;
                // The file is looked up by the start of its stem, so the test does not depend on
                // the extension a layer format gives it. Exactly one match is required before
                // found[0] is used.
                for (const auto& entry : fs::directory_iterator(reference))
                    if (entry.path().stem().string().rfind(name, 0) == 0)
                        found.push_back(entry.path().filename());
                ASSERT_EQ(found.size(), 1u) << reference << " " << name;
                std::string expected = bytes(reference / found[0]);
                EXPECT_FALSE(expected.empty());
                EXPECT_TRUE(bytes(other / found[0]) == expected) << run.name << " " << found[0];
            }
    }
    fs::remove_all(folder);
}

// Quiltor's palette is a path its parameter block holds in 255 bytes: one that cannot be used is
// refused before any page runs, never cut or ignored.
TEST(Flatting, APaletteThatCannotBeUsedStopsTheRunBeforeAnyPage)
{
    fs::path folder = fs::temp_directory_path() / ("filterhost-palette-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::path page = fs::path(std::getenv("FLAT_SOURCE_DIR")) / "samples" / "fata_fatina.png";
    std::string program = std::string(std::getenv("FLAT_BUILD_DIR")) + "/bin/filterhost";
    std::string env = "HOME='" + folder.string() + "' XDG_STATE_HOME='" + folder.string() + "/state' ";
    // A named pipe exists as a path, but opening it for reading blocks until a writer comes. A
    // program that opened it without looking at its type would hang here.
    ASSERT_EQ(mkfifo((folder / "pipe.aco").c_str(), 0600), 0);
    // Three ways to be unusable: no such file, not a regular file, and a path whose last part
    // alone, at 260 characters, exceeds the 255 bytes.
    for (const std::string& palette : {(folder / "missing.aco").string(), (folder / "pipe.aco").string(),
                                       folder.string() + "/" + std::string(260, 'p')}) {
        std::string command = env + program + " run Quiltor '" + page.string() + "' -o '" +
                              (folder / "out.png").string() + "' --quiet --set 'palette=" + palette +
                              "' 2>/dev/null";
        EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 2) << palette;
        EXPECT_FALSE(fs::exists(folder / "out.png"));
    }
    fs::remove_all(folder);
}

} // namespace
