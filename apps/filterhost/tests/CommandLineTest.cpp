// The program as colourists run it: a subprocess with its own HOME and XDG_STATE_HOME, the probe
// filter from a plug-ins folder of these tests, images checked pixel by pixel.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

#include "CliTestSupport.h"
#include "ImageFile.h"

namespace fs = std::filesystem;
using host::ColourMode;
using host::Document;

namespace {

using cli_test::ReadText;
using cli_test::Result;

// Fills a page with pseudo-random samples that depend only on the arguments, so a test can build
// the same page twice and compare exact pixels. With the default seed 7 the generator's first
// state is 3429651764 and the first sample is 108. Alpha samples are filled like colour ones, so a
// run that wrongly touches alpha shows up.
Document Pattern(int32_t width, int32_t height, ColourMode mode, bool alpha, uint32_t seed = 7)
{
    Document d = Document::Blank(width, height, mode, alpha);
    for (auto& sample : d.pixels) {
        // The multiplication is meant to wrap: uint32_t arithmetic is modulo 2^32, so each step
        // keeps the low 32 bits and gives the same sequence on every platform.
        seed = seed * 1103515245u + 12345u;
        // Takes bits 16 to 23 of the state, because the lowest bits of a generator of this kind
        // repeat after very few steps and would give a regular pattern.
        sample = uint8_t(seed >> 16);
    }
    return d;
}

// Gives each test a folder of its own that holds the inputs, the outputs, the home and state
// folders and the captured output streams. A test writes pages with Write, starts the program with
// Run, or with Spawn and Wait when it has to act while the program runs, and then compares files
// and messages.
class CommandLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the assertion below, because TearDown also runs when SetUp fails and then
        // needs a folder to remove.
        mFolder = cli_test::FreshTestFolder("filterhost-cli");
        mState = mFolder / "state";
        const char* build = std::getenv("FLAT_BUILD_DIR");
        // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
        // with an empty mProgram. It also keeps the null pointer away from fs::path on the next
        // line.
        ASSERT_TRUE(build) << "FLAT_BUILD_DIR is not set";
        mProgram = fs::path(build) / "bin" / "filterhost";
    }
    void TearDown() override
    {
        // Has to come before the removal: a folder with a tmpfs still mounted on it cannot be
        // deleted, and neither can files on one that is mounted read-only.
        Unmount();
        fs::remove_all(mFolder);
    }

    // Only joins the names and creates nothing, so it serves for missing files too. A trailing
    // slash survives: In("new/") still ends in a slash, which one of the message tests needs.
    fs::path In(const std::string& name) const { return mFolder / name; }

    void Write(const std::string& name, const Document& d) { cli_test::WritePage(In(name), d); }
    Document Read(const fs::path& path) { return cli_test::ReadPage(path); }

    // Builds the child's environment from the inherited one, less what would let the machine's own
    // settings in. Without XDG_CONFIG_HOME the presets are looked for under HOME/.config, and
    // without DISPLAY and WAYLAND_DISPLAY a request for a dialog can be expected to fail on a
    // desktop as well.
    std::vector<std::string> Environment(const std::vector<std::string>& extra) const
    {
        std::vector<std::string> dropped = {
            "HOME=", "XDG_STATE_HOME=", "XDG_CONFIG_HOME=", "DISPLAY=", "WAYLAND_DISPLAY="};
        // Drops the inherited value of each variable the caller sets, so that no name occurs
        // twice. "FAULT_AT=temporary" gives the prefix "FAULT_AT=". Each entry of extra must hold
        // an equals sign: without one, npos + 1 is 0 and the prefix is empty.
        for (const std::string& e : extra)
            dropped.push_back(e.substr(0, e.find('=') + 1));
        std::vector<std::string> env = cli_test::EnvironmentWithout(dropped);
        env.push_back("HOME=" + (mFolder / "home").string());
        // Reads mState at the time of the call, so a test that assigns another folder to it moves
        // every run started afterwards and none that is already going.
        env.push_back("XDG_STATE_HOME=" + mState.string());
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }

    // Starts the program and returns at once. The caller has to collect the process, through Wait
    // or waitpid, before it relies on the output files or on the test folder being quiet.
    pid_t Spawn(std::vector<std::string> args, const std::vector<std::string>& env = {})
    {
        args.insert(args.begin(), mProgram.string());
        // The test is on the first word only: "presets" and a bare "--help" go through as given,
        // while "run --help" still gets the folder. A test that passes --plugins itself ends up
        // with two of them, and the tests that do so expect the plug-ins of their own folder to be
        // found as well.
        if (args.size() > 1 && args[1] != "--help" && args[1] != "presets") {
            args.push_back("--plugins");
            args.push_back(CLI_TEST_PLUGIN_DIR);
        }
        return cli_test::Spawn(mProgram, std::move(args), Environment(env), Output());
    }

    // Every run of a test is given the same two paths. Runs that overlap therefore cannot be told
    // apart by what they print, and a test that starts several at once has to judge them by exit
    // status and files.
    cli_test::Output Output() const { return {mFolder / "stdout", mFolder / "stderr"}; }
    Result Wait(pid_t pid) { return cli_test::Wait(pid, Output()); }

    Result Run(const std::vector<std::string>& args, const std::vector<std::string>& env = {})
    {
        return Wait(Spawn(args, env));
    }

    // The process ids the probe wrote to marker once count of them are there (waiting on the
    // probe, which waits for a cancel or the release file; the deadline only ends a broken run).
    std::vector<pid_t> WaitForProbes(const fs::path& marker, size_t count)
    {
        // Uses the steady clock, so a change of the system time can neither cut the wait short nor
        // stretch it.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        std::vector<pid_t> pids;
        while (std::chrono::steady_clock::now() < deadline) {
            // The whole marker file is read again on each round, so the list starts empty each
            // time; otherwise a probe seen in two rounds would count twice and the wait could end
            // too early.
            pids.clear();
            std::istringstream lines(ReadText(marker));
            for (pid_t pid; lines >> pid;)
                pids.push_back(pid);
            if (pids.size() >= count)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Not an ASSERT, since those can only be used in functions that return void. After a
        // timeout the caller gets a short list, so one that indexes into it has to check the size
        // first.
        EXPECT_GE(pids.size(), count);
        return pids;
    }

    // A small tmpfs at folder (tests run as root); false when it cannot be mounted.
    bool Mount(const fs::path& folder, const std::string& options)
    {
        fs::create_directories(folder);
        // The single quotes keep a folder name with spaces in one piece for the shell. Error
        // output is discarded because a refused mount is an expected outcome, which the caller
        // turns into a skipped test.
        std::string command = "mount -t tmpfs -o " + options + " tmpfs '" + folder.string() + "' 2>/dev/null";
        if (std::system(command.c_str()) != 0)
            return false;
        // Noted only after the mount succeeded, so Unmount deals with just the folders this test
        // mounted, even when a later mount fails.
        mMounts.push_back(folder);
        return true;
    }
    // Changes the options of a mounted tmpfs in place and keeps its files. That is how a test gets
    // a read-only folder with outputs already in it: mount it writable, copy the files, then
    // remount with "ro".
    bool Remount(const fs::path& folder, const std::string& options)
    {
        std::string command = "mount -o remount," + options + " '" + folder.string() + "' 2>/dev/null";
        return std::system(command.c_str()) == 0;
    }
    // Can be called when nothing is mounted, and a second call does nothing because the list is
    // emptied. A failed umount is not reported here; it would show when the folder is removed.
    void Unmount()
    {
        for (const fs::path& folder : mMounts)
            std::system(("umount '" + folder.string() + "' 2>/dev/null").c_str());
        mMounts.clear();
    }

    fs::path mFolder;
    // Kept apart from mFolder because some tests point it elsewhere halfway, to act as another
    // user or to make saving fail.
    fs::path mState;
    fs::path mProgram;
    std::vector<fs::path> mMounts;
};

// The hidden temporary files an atomic write leaves when it is stopped from outside.
std::vector<std::string> Temporaries(const fs::path& folder)
{
    std::vector<std::string> names;
    // The iterator leaves out "." and "..", so a name with a leading dot is a real entry. It does
    // not descend into subfolders and throws if the folder does not exist, so the caller has to
    // pass the folder the output itself lies in.
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string()[0] == '.')
            names.push_back(entry.path().filename().string());
    return names;
}

// The environment that makes the preloaded shim raise signal at stage.
std::vector<std::string> FaultAt(const std::string& stage, int signal, int times = 1)
{
    // The inherited options have to be carried over by hand, because Environment drops the old
    // ASAN_OPTIONS in favour of the entry built here. An inherited "detect_leaks=0" becomes
    // "detect_leaks=0:verify_asan_link_order=0"; with none, the colon is left out too.
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    return {"LD_PRELOAD=" FAULT_SHIM, "FAULT_AT=" + stage, "FAULT_SIGNAL=" + std::to_string(signal),
            "FAULT_TIMES=" + std::to_string(times),
            // The sanitizer's runtime need not come first: the shim only passes calls on.
            "ASAN_OPTIONS=" + asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0"};
}

// The probe's effect with its defaults: colour inverted, alpha untouched.
Document Inverted(Document d, int amount = 0, bool invert = true, bool alpha = false)
{
    // Samples are interleaved and the colour planes come first, so the remainder of the index by
    // the plane count tells the plane. For RGB with alpha there are 4 planes, 3 of them colour:
    // sample 6 gives 2 and is colour, sample 7 gives 3 and is alpha.
    int colour = d.ColourPlanes();
    for (size_t i = 0; i < d.pixels.size(); ++i) {
        uint8_t& v = d.pixels[i];
        if (int(i % size_t(d.Planes())) >= colour)
            v = alpha ? uint8_t(255 - v) : v;
        else
            v = uint8_t((invert ? 255 - v : v) + amount);
    }
    return d;
}

// Sends four colour modes through one process, so a mode or profile carried over from one page to
// the next would show. The plug-in is named in capitals, which must match CliProbe all the same.
TEST_F(CommandLine, RunsOnEveryKindAndKeepsAlphaResolutionAndProfile)
{
    struct Kind {
        const char* name;
        ColourMode mode;
        bool alpha;
    } kinds[] = {{"grey.png", ColourMode::Grey, false},
                 {"rgba.png", ColourMode::RGB, true},
                 {"cmyk.tif", ColourMode::CMYK, false},
                 {"laba.tiff", ColourMode::Lab, true}};
    std::vector<std::string> args = {"run", "CLIPROBE"};
    for (const Kind& k : kinds) {
        Document d = Pattern(9, 5, k.mode, k.alpha);
        d.dpiX = d.dpiY = 600;
        if (host::io::FormatForPath(k.name) == host::io::FileFormat::TIFF)
            d.iccProfile = {1, 2, 3, 4}; // PNG takes only profiles that fit its colour type
        Write(k.name, d);
        args.push_back(In(k.name).string());
    }
    // The outputs keep their input names inside the folder, which is how the loop below finds
    // them. --quiet suppresses the "input -> output" lines, hence the empty standard output
    // expected.
    args.insert(args.end(), {"--out-dir", (mFolder / "out").string(), "--quiet"});
    Result r = Run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    for (const Kind& k : kinds) {
        // The input is read back from disk instead of reusing the page in memory, so both sides of
        // the comparison have been through the same encoding and decoding and only the filter's
        // effect is left between them.
        Document input = Read(In(k.name));
        Document output = Read(mFolder / "out" / k.name);
        EXPECT_EQ(output.mode, input.mode) << k.name;
        // Compared inside EXPECT_TRUE so that a failure prints the file's name and not two whole
        // lists of samples.
        EXPECT_TRUE(output.pixels == Inverted(input).pixels) << k.name;
        EXPECT_EQ(output.dpiX, 600) << k.name;
        EXPECT_EQ(output.iccProfile, input.iccProfile) << k.name;
    }
}

// The runs build on one another through the state file in mState, so their order matters: each one
// relies on what the run before it saved, or shows that it is not used.
TEST_F(CommandLine, TheSameCommandGivesTheSamePageAndTheLastRunsSettingsOnlyWhenAsked)
{
    Write("page.png", Pattern(6, 4, ColourMode::RGB, true));
    const std::string out = (mFolder / "out.png").string();
    const Document input = Read(In("page.png"));
    // Both values differ from the defaults, so a later run that picks up either of them gives
    // visibly different pixels.
    Result first = Run({"run", "CliProbe", In("page.png").string(), "-o", out, "--set", "amount=5", "--set",
                        "invert=false"});
    ASSERT_EQ(first.code, 0) << first.err;
    EXPECT_TRUE(Read(out).pixels == Inverted(input, 5, false).pixels);
    EXPECT_TRUE(fs::exists(mState / "filterhost" / "CliProbe.json"));

    // --last starts from the last run's settings; --set changes only what it names.
    Result last =
        Run({"run", "cli probe", In("page.png").string(), "-o", out, "--last", "--set", "alpha=yes"});
    ASSERT_EQ(last.code, 0) << last.err;
    // Amount 5 and the missing inversion can only come from the first run, and the inverted alpha
    // only from this one's --set. The run that follows would show all three if saved settings
    // leaked into it.
    EXPECT_TRUE(Read(out).pixels == Inverted(input, 5, false, true).pixels);

    // Without it, whatever ran before, the declared defaults: the same command, the same page.
    Result plain = Run({"run", "CliProbe", In("page.png").string(), "-o", out});
    ASSERT_EQ(plain.code, 0) << plain.err;
    EXPECT_TRUE(Read(out).pixels == Inverted(input).pixels);

    // A damaged state file is reported and the plug-in's defaults are used.
    std::ofstream(mState / "filterhost" / "CliProbe.json") << "{ damaged";
    Result damaged = Run({"run", "CliProbe", In("page.png").string(), "-o", out, "--last"});
    ASSERT_EQ(damaged.code, 0) << damaged.err;
    EXPECT_NE(damaged.err.find("damaged state file"), std::string::npos) << damaged.err;
    EXPECT_TRUE(Read(out).pixels == Inverted(input).pixels);

    // --repeat is refused with code 2 when there is no earlier run, as another test checks.
    // Success here shows that the runs above, including the one that met the damaged file, left
    // something to repeat.
    Result repeat = Run({"run", "CliProbe", In("page.png").string(), "-o", out, "--repeat"});
    EXPECT_EQ(repeat.code, 0) << repeat.err;
    EXPECT_EQ(Run({"run", "CliProbe", In("page.png").string(), "-o", out, "--last", "--reset"}).code, 2);
}

// Goes through a preset's life in order: an empty folder, saving, listing, a run without it,
// playing it. The run in between is needed, since without it a preset that was ignored might still
// look right because the settings had simply stayed in force.
TEST_F(CommandLine, PresetsAreSavedListedAndPlayedByName)
{
    Write("page.png", Pattern(5, 3, ColourMode::RGB, false));
    const Document input = Read(In("page.png"));
    const std::string out = (mFolder / "out.png").string();
    Result none = Run({"presets"});
    EXPECT_EQ(none.code, 0);
    EXPECT_NE(
        none.out.find("no presets in " + (mFolder / "home" / ".config" / "filterhost" / "presets").string()),
        std::string::npos)
        << none.out;

    Result save = Run({"run", "CliProbe", In("page.png").string(), "-o", out, "--set", "amount=7", "--set",
                       "invert=false", "--save-preset", "Soft Inks"});
    ASSERT_EQ(save.code, 0) << save.err;
    const fs::path file = mFolder / "home" / ".config" / "filterhost" / "presets" / "Soft Inks.json";
    EXPECT_NE(ReadText(file).find("\"filterhost action\""), std::string::npos);
    Result list = Run({"presets"});
    // The whole output is compared, so this fixes the format as well: name, plug-in and file
    // separated by tabs, one preset to a line and nothing else.
    EXPECT_EQ(list.out, "Soft Inks\tCliProbe\t" + file.string() + "\n");

    // Played by name in any case, under --set; the run after it is the defaults' again.
    ASSERT_EQ(Run({"run", "CliProbe", In("page.png").string(), "-o", out}).code, 0);
    EXPECT_TRUE(Read(out).pixels == Inverted(input).pixels);
    Result play = Run({"run", "CliProbe", In("page.png").string(), "-o", out, "--preset", "soft inks.json",
                       "--set", "alpha=true"});
    ASSERT_EQ(play.code, 0) << play.err;
    // Amount 7 and the missing inversion come from the preset, the inverted alpha from --set,
    // which is laid over the preset and leaves its other values alone.
    EXPECT_TRUE(Read(out).pixels == Inverted(input, 7, false, true).pixels);

    // The first two rows run the same command and check the start and the end of one message,
    // because the folder named between them differs from run to run.
    struct Refused {
        std::vector<std::string> args;
        const char* said;
    } refused[] = {
        {{"--preset", "Hard"}, "--preset Hard: no such preset in "},
        {{"--preset", "Hard"}, "; the presets are Soft Inks\n"},
        {{"--save-preset", "../elsewhere"}, "--save-preset: \"../elsewhere\" cannot name a preset"},
        {{"--save-preset", ".hidden"}, "cannot name a preset"},
    };
    for (const Refused& r : refused) {
        std::vector<std::string> args = {"run", "CliProbe", In("page.png").string(), "-o",
                                         In("x.png").string()};
        args.insert(args.end(), r.args.begin(), r.args.end());
        Result result = Run(args);
        EXPECT_EQ(result.code, 2) << r.said;
        EXPECT_NE(result.err.find(r.said), std::string::npos) << result.err;
        EXPECT_FALSE(fs::exists(In("x.png")));
    }
}

TEST_F(CommandLine, RecordedActionPlaysBackElsewhereWithRawText)
{
    Write("page.png", Pattern(5, 5, ColourMode::Grey, false));
    std::string action = (mFolder / "action.json").string();
    // A space follows \xe9 because a hexadecimal escape takes in every hex digit after it; a
    // letter from a to f in that place would become part of the number.
    std::string label = "caf\xe9 \xff"; // Latin-1, not UTF-8
    Result record =
        Run({"run", "CliProbe", In("page.png").string(), "-o", (mFolder / "a.png").string(), "--set",
             "amount=9", "--set", "label=" + label, "--set", "tint=1,2,3", "--record", action});
    ASSERT_EQ(record.code, 0) << record.err;
    std::string saved = ReadText(action);
    // A JSON string has to be valid Unicode, so these bytes cannot be stored as they are. The test
    // looks for the base64 form to be sure that the label took that way.
    EXPECT_NE(saved.find("\"base64\""), std::string::npos) << saved;

    // Another user's state: only the action carries the settings.
    mState = mFolder / "other-state";
    std::string again = (mFolder / "again.json").string();
    Result play = Run({"run", "CliProbe", In("page.png").string(), "-o", (mFolder / "b.png").string(),
                       "--action", action, "--record", again});
    ASSERT_EQ(play.code, 0) << play.err;
    // Compares the files byte for byte, which covers the label, the tint and the amount in one go.
    // It also means that an action may not hold anything that differs between the two runs, such
    // as the output's name.
    EXPECT_EQ(ReadText(again), saved);
    EXPECT_TRUE(Read(mFolder / "b.png").pixels == Read(mFolder / "a.png").pixels);
}

TEST_F(CommandLine, MalformedActionStopsBeforeAnythingRuns)
{
    Write("page.png", Pattern(3, 3, ColourMode::RGB, false));
    std::ofstream(In("bad.json"))
        << "{\n  \"format\": \"filterhost action\",\n  \"version\": 1\n  \"steps\": []\n}\n";
    Result r = Run({"run", "CliProbe", In("page.png").string(), "-o", (mFolder / "out.png").string(),
                    "--action", In("bad.json").string()});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(In("bad.json").string() + ": line 4, column"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(mFolder / "out.png"));
}

// The two bad inputs, one unreadable and one missing, stand between good ones, so c.tif is written
// only if the batch goes on past a failure. Code 1 reports failed pages; code 2 is kept for
// arguments that stop the program beforehand.
TEST_F(CommandLine, BatchReportsTheBrokenFileAndGoesOn)
{
    Write("a.png", Pattern(4, 4, ColourMode::RGB, false, 1));
    std::ofstream(In("b.png")) << "not a png";
    Write("c.tif", Pattern(4, 4, ColourMode::CMYK, false, 2));
    fs::path out = mFolder / "out";
    Result r = Run({"run", "CliProbe", In("a.png").string(), In("b.png").string(), In("missing.png").string(),
                    In("c.tif").string(), "--out-dir", out.string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Read(out / "a.png").pixels == Inverted(Read(In("a.png"))).pixels);
    EXPECT_TRUE(Read(out / "c.tif").pixels == Inverted(Read(In("c.tif"))).pixels);
    EXPECT_FALSE(fs::exists(out / "b.png"));
    // The failed files have to be listed in the order of the command line, one to an indented line
    // below the count.
    EXPECT_NE(
        r.err.find("2 of 4 files failed:\n  " + In("b.png").string() + "\n  " + In("missing.png").string()),
        std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("supported are"), std::string::npos) << r.err;
    // Counts hidden entries too, so exactly a.png and c.tif may be there; a leftover temporary
    // file would make it 3.
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 2); // no temporaries
}

TEST_F(CommandLine, MessagesSayWhatHappenedInWordsAndHowToMendIt)
{
    Write("page.png", Pattern(4, 4, ColourMode::RGB, false));
    Write("other.png", Pattern(4, 4, ColourMode::RGB, false));
    // One case needs a folder that exists. The case with "new/" has none, and there the trailing
    // slash alone has to mark the path as a folder.
    fs::create_directories(In("folder"));
    const std::string page = In("page.png").string();
    // The expected codes tell two stages apart: 2 where the command line itself is refused, and 1
    // for "fail=1", which is a valid setting that the plug-in turns down once the page is being
    // worked on.
    struct Case {
        std::vector<std::string> args; // after "run CliProbe PAGE"
        int code;
        std::string said;
    } cases[] = {
        {{"-o", In("folder").string()},
         2,
         "-o " + In("folder").string() + " is a folder; -o names the output file, --out-dir " +
             In("folder").string() + " writes the outputs into that folder"},
        {{"-o", In("new/").string()}, 2, "is a folder; -o names the output file, --out-dir"},
        {{In("other.png").string(), "-o", In("o.png").string()},
         2,
         "-o names one output; use --out-dir DIR for 2 inputs"},
        {{"-o", In("o.png").string(), "--set", "amout=5"},
         2,
         "CliProbe has no setting \"amout\"; did you mean amount?"},
        {{"-o", In("o.png").string(), "--set", "fail=1"},
         1,
         page + ": CliProbe refused its settings; no output written"},
        {{"-o", In("o.png").string(), "--last", "--reset"},
         2,
         "--last and --reset: one starts from the last run's settings, the other from the defaults"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"run", "CliProbe", page};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result r = Run(args);
        EXPECT_EQ(r.code, c.code) << c.said << "\n" << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        // No result code a plug-in returned ("filterBadParameters", "userCanceledErr", "noErr").
        EXPECT_EQ(r.err.find("Err"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("filterBad"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(In("o.png")));
    }
}

TEST_F(CommandLine, FailedRunLeavesTheExistingOutputIntactAndNamesTheResult)
{
    Write("page.png", Pattern(4, 4, ColourMode::RGB, false));
    // The old output differs from any result of this run in size and colour mode, so even a partly
    // replaced file could not pass the byte comparison below.
    Write("out.png", Pattern(2, 2, ColourMode::Grey, false));
    std::string before = ReadText(In("out.png"));
    Result r =
        Run({"run", "CliProbe", In("page.png").string(), "-o", In("out.png").string(), "--set", "fail=1"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("CliProbe refused its settings"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no output written"), std::string::npos) << r.err;
    EXPECT_EQ(ReadText(In("out.png")), before);
    // A failed run keeps no settings: the next run is not steered to fail.
    EXPECT_EQ(Run({"run", "CliProbe", In("page.png").string(), "-o", In("out.png").string()}).code, 0);
}

TEST_F(CommandLine, CtrlCCancelsThePlugInAndWritesNothing)
{
    Write("page.png", Pattern(4, 4, ColourMode::RGB, false));
    Write("next.png", Pattern(4, 4, ColourMode::RGB, false));
    fs::path marker = mFolder / "started";
    fs::path out = mFolder / "out";
    pid_t pid = Spawn({"run", "CliProbe", In("page.png").string(), In("next.png").string(), "--out-dir",
                       out.string(), "--set", "wait=60000"},
                      {"CLIPROBE_STARTED=" + marker.string()});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The signal may go out only once the probe has made its marker. Sent earlier, it could arrive
    // while the page is being read, and the message would name another stage.
    while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(marker));
    kill(pid, SIGINT);
    Result r = Wait(pid);
    // 130 is 128 + 2, the shell's usual way to report an end by SIGINT.
    EXPECT_EQ(r.code, 130) << r.err;
    EXPECT_NE(r.err.find("page.png: cancelled while CliProbe was running; no output written"),
              std::string::npos)
        << r.err;
    // The pages never started make one line, not one each.
    EXPECT_EQ(r.err.find("next.png"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("filterhost: cancelled: 0 of 2 pages written, 1 stopped, 1 not started\n"),
              std::string::npos)
        << r.err;
    // is_empty throws for a missing folder, so this line also requires that the output folder was
    // made before the first page had finished.
    EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(CommandLine, JobsGiveTheSameResultsAsOneJob)
{
    std::vector<std::string> inputs;
    for (int i = 0; i < 5; ++i) {
        std::string name = "p" + std::to_string(i) + ".png";
        // Each page gets its own seed and so its own contents. Equal outputs further down can then
        // come only from the noise and not from equal inputs.
        Write(name, Pattern(16, 8, ColourMode::RGB, false, uint32_t(i)));
        inputs.push_back(In(name).string());
    }
    // The broken file comes last, so the settings kept at the end must not hang on the last input
    // having worked.
    inputs.push_back(In("broken.png").string());
    std::ofstream(In("broken.png")) << "x";
    // The number of jobs also names the output folder, "1" or "3", which keeps the two sets of
    // results side by side for the comparison.
    for (const char* jobs : {"1", "3"}) {
        std::vector<std::string> args = {"run", "CliProbe"};
        args.insert(args.end(), inputs.begin(), inputs.end());
        args.insert(args.end(),
                    {"--out-dir", (mFolder / jobs).string(), "--jobs", jobs, "--set", "noise=true"});
        Result r = Run(args);
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_NE(r.err.find("1 of 6 files failed"), std::string::npos) << r.err;
    }
    // The generator starts afresh for every page: equal sizes give equal noise.
    Document reference = Read(mFolder / "1" / "p0.png");
    for (int i = 0; i < 5; ++i) {
        std::string name = "p" + std::to_string(i) + ".png";
        EXPECT_TRUE(Read(mFolder / "3" / name).pixels == reference.pixels) << name;
        EXPECT_TRUE(Read(mFolder / "1" / name).pixels == reference.pixels) << name;
    }
    // The settings the batch kept are those of a file that went through.
    std::string state = ReadText(mState / "filterhost" / "CliProbe.json");
    EXPECT_NE(state.find("Nois"), std::string::npos) << state;
}

TEST_F(CommandLine, ArgumentsThatCannotWorkStopBeforeAnythingRuns)
{
    Write("page.png", Pattern(3, 3, ColourMode::RGB, false));
    Write("two.png", Pattern(3, 3, ColourMode::RGB, false));
    std::string page = In("page.png").string(), out = (mFolder / "out.png").string();
    // Each row must be refused before any page is touched. The last but one has two inputs called
    // page.png that would land on one output; the one under "sub" does not exist, so the clash has
    // to be found from the names alone. That row uses the path in out as its folder, so the
    // existence check below covers it too.
    struct Case {
        std::vector<std::string> args;
        const char* expected;
    } cases[] = {
        {{"run", "NoSuchFilter", page, "-o", out},
         "no plug-in named \"NoSuchFilter\"; the plug-ins are CliProbe"},
        {{"run", "CliProbe", page, In("two.png").string(), "-o", out}, "use --out-dir"},
        {{"run", "CliProbe", page, "-o", (mFolder / "out.jpg").string()}, ".png, .tif or .tiff"},
        {{"run", "CliProbe", page}, "-o FILE or --out-dir DIR"},
        {{"run", "CliProbe", page, "-o", out, "--dialog"}, "--dialog needs a display"},
        {{"run", "CliProbe", page, "-o", out, "--set", "amout=1"}, "has no setting \"amout\""},
        {{"run", "CliProbe", page, "-o", out, "--set", "amount=x"}, "not a whole number"},
        {{"run", "CliProbe", page, "-o", out, "--repeat"}, "no earlier run to repeat"},
        {{"run", "CliProbe", page, "-o", out, "--fg", "blue"}, "--fg blue"},
        {{"run", "CliProbe", page, "-o", out, "--jobs", "0"}, "--jobs"},
        {{"run", "CliProbe", page, "-o", out, "--threads", "0"}, "--threads"},
        {{"run", "CliProbe", page, "-o", out, "--memory", "lots"}, "--memory lots: not a size"},
        {{"run", "CliProbe", page, (mFolder / "sub" / "page.png").string(), "--out-dir", out},
         "both be written"},
        {{"frobnicate"}, "no command \"frobnicate\"; the commands are"},
    };
    for (const Case& c : cases) {
        Result r = Run(c.args);
        EXPECT_EQ(r.code, 2) << c.args.back() << "\n" << r.err;
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
        // All rows share the one path, so a file left by one of them would also make those after
        // it fail; the first failure reported is the one to look at.
        EXPECT_FALSE(fs::exists(out));
    }
    Result help = Run({"run", "--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("--out-dir"), std::string::npos);
}

TEST_F(CommandLine, TheInputIsReplacedOnlyWhenNamedWithO)
{
    Write("page.png", Pattern(3, 3, ColourMode::RGB, false));
    Document original = Read(In("page.png"));
    // The output folder is the input's own, so the output's path would be the input itself. This
    // counts as a failed page with code 1, not as a wrong argument.
    Result r = Run({"run", "CliProbe", In("page.png").string(), "--out-dir", mFolder.string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("is the input"), std::string::npos) << r.err;
    EXPECT_TRUE(Read(In("page.png")).pixels == original.pixels);

    // Here -o names the input outright, which is taken as consent to replace it. The expected
    // pixels come from the copy read before the first run, as the file itself no longer holds
    // them.
    r = Run({"run", "CliProbe", In("page.png").string(), "-o", In("page.png").string()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Read(In("page.png")).pixels == Inverted(original).pixels);
}

TEST_F(CommandLine, ListShowsBundlesItCannotUseWithWhy)
{
    // A bundle built for another plug-in interface: refused from its PiPL.json alone.
    const fs::path resources = mFolder / "plugins" / "Older.plugin" / "Contents" / "Resources";
    fs::create_directories(resources);
    std::ofstream(resources / "PiPL.json")
        << R"({"name": "Older", "entryPoint": "PluginMain", "interfaceVersion": 0, "modes": ["rgb"]})";
    // Spawn adds the tests' own plug-ins folder behind this one. That is why the good plug-in is
    // expected in the same listing, which also shows that one unusable bundle does not end the
    // search.
    Result list = Run({"list", "--plugins", (mFolder / "plugins").string()});
    ASSERT_EQ(list.code, 0) << list.err;
    EXPECT_NE(list.out.find("not loaded\t" + (mFolder / "plugins" / "Older.plugin").string() +
                            "\tOlder: built for plug-in interface version 0, this host speaks version 1\n"),
              std::string::npos)
        << list.out;
    EXPECT_NE(list.out.find("CliProbe\tCLI Probe"), std::string::npos) << list.out;
}

TEST_F(CommandLine, FilterhostLeavesTheToolkitsTestHookOff)
{
    // Quiltor alerts on a page without the fill colour; with the hook on, the alert would go to
    // the log the variable names instead of standard error.
    Write("ink.png", Document::Blank(3, 3, ColourMode::RGB, false));
    const fs::path log = mFolder / "alerts.jsonl";
    // Quiltor is not in the tests' folder, so the run names a second one, taken from
    // FLAT_PLUGIN_DIR, which has to be set.
    Result r = Run({"run", "Quiltor", In("ink.png").string(), "-o", In("out.png").string(), "--plugins",
                    std::getenv("FLAT_PLUGIN_DIR")},
                   {"FLAT_TOOLKIT_ALERT_LOG=" + log.string()});
    // An alert from the plug-in is a message and not a failure, so the run still ends with 0.
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("The color to fill was not found in the image!"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(log));
}

TEST_F(CommandLine, ListAboutVerboseAndProgress)
{
    Result list = Run({"list"});
    ASSERT_EQ(list.code, 0) << list.err;
    EXPECT_NE(list.out.find(std::string("CliProbe\tCLI Probe\tversion 0.3\tmodes grey,RGB,CMYK,Lab\t") +
                            CLI_TEST_PLUGIN_DIR + "/CliProbe.plugin\n"),
              std::string::npos)
        << list.out;

    Result about = Run({"about", "cli probe"});
    EXPECT_EQ(about.code, 0) << about.err;
    EXPECT_NE(about.out.find("A filter for the command line's tests."), std::string::npos) << about.out;
    EXPECT_EQ(Run({"about", "Nothing"}).code, 2);

    // The page is 40 rows high, the number that comes back as "40/40 rows" in the progress lines.
    Write("page.png", Pattern(3, 40, ColourMode::RGB, false));
    Result verbose = Run({"run", "CliProbe", In("page.png").string(), "-o", (mFolder / "o.tif").string(),
                          "--verbose", "--progress", "--compression", "deflate"});
    ASSERT_EQ(verbose.code, 0) << verbose.err;
    for (const char* stage : {" decode ", " CliProbe delivery ", " encode "})
        EXPECT_NE(verbose.err.find("timing: " + In("page.png").string() + std::string(stage)),
                  std::string::npos)
            << verbose.err;
    // The host counts the rows it reads and writes; a plug-in's progress is in units of its own.
    for (const char* stage : {"reading [########################] 100%  40/40 rows",
                              "CliProbe [########################] 100%  0.",
                              "writing [########################] 100%  40/40 rows"})
        EXPECT_NE(verbose.err.find("page 1 of 1  page.png  " + std::string(stage)), std::string::npos)
            << verbose.err;
    // Timings and progress bars go to standard error. Standard output must hold the result line
    // and nothing more, so that a script can read it even with --verbose and --progress on.
    EXPECT_EQ(verbose.out, In("page.png").string() + " -> " + (mFolder / "o.tif").string() + "\n");

    // On a pipe there is no bar unless asked.
    Result quiet = Run({"run", "CliProbe", In("page.png").string(), "-o", (mFolder / "o.tif").string()});
    EXPECT_EQ(quiet.err, "");
}

TEST_F(CommandLine, ASignalAtAnyStageOfAPageKeepsTheOldOutputAndSaysNothingWasWritten)
{
    Write("page.png", Pattern(8, 8, ColourMode::RGB, false));
    Write("out.png", Pattern(2, 2, ColourMode::Grey, false));
    const std::string before = ReadText(In("out.png"));
    // The codes are 128 plus the signal: 130 for SIGINT, which is 2, and 143 for SIGTERM, which is
    // 15. All the cases use one output file, which works because each has to leave it unchanged
    // for the next.
    struct Case {
        const char* stage; // filter: the probe waits for the cancel; else the shim raises it there
        int signal;
        int times;
        int code;
        const char* said;
    } cases[] = {
        {"read:page.png", SIGINT, 1, 130, "cancelled while reading; no output written"},
        {"read:page.png", SIGTERM, 1, 143, "cancelled while reading; no output written"},
        {"filter", SIGINT, 1, 130, "cancelled while CliProbe was running; no output written"},
        {"filter", SIGTERM, 1, 143, "cancelled while CliProbe was running; no output written"},
        {"temporary", SIGINT, 1, 130, "cancelled while writing; no output written"},
        {"temporary", SIGTERM, 1, 143, "cancelled while writing; no output written"},
        // A second signal ends the program at once, and still removes the temporary file.
        {"temporary", SIGINT, 2, 130, "stopped at once; any file being written was removed"},
        {"temporary", SIGTERM, 2, 143, "stopped at once; any file being written was removed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stage) + " " + strsignal(c.signal) + " x" + std::to_string(c.times));
        std::vector<std::string> args = {"run", "CliProbe", In("page.png").string(), "-o",
                                         In("out.png").string()};
        Result r;
        // Wrapped in a std::string because == between two const char pointers compares addresses
        // and not text.
        if (std::string(c.stage) == "filter") {
            fs::path marker = mFolder / "started";
            // A marker from an earlier case would end the wait at once with an old process id, and
            // the signal would go out before this run's probe had started.
            fs::remove(marker);
            args.insert(args.end(), {"--set", "wait=600000"});
            pid_t pid = Spawn(args, {"CLIPROBE_STARTED=" + marker.string()});
            WaitForProbes(marker, 1);
            kill(pid, c.signal);
            r = Wait(pid);
        } else {
            r = Run(args, FaultAt(c.stage, c.signal, c.times));
        }
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(ReadText(In("out.png")), before);
        // Unlike SIGKILL, these signals can be caught, so the program gets the chance to remove
        // its half-written file and must have used it.
        EXPECT_EQ(Temporaries(mFolder), std::vector<std::string>{});
    }
}

// Marks the other side of the boundary: once the new file has taken the old one's place, a signal
// can no longer undo the page. With nothing left to do, the run has to report success, with code 0
// and the usual result line.
TEST_F(CommandLine, ASignalAfterThePageIsInPlaceCountsItAsWritten)
{
    Write("page.png", Pattern(8, 8, ColourMode::RGB, false));
    Write("out.png", Pattern(2, 2, ColourMode::Grey, false));
    for (int signal : {SIGINT, SIGTERM}) {
        Result r = Run({"run", "CliProbe", In("page.png").string(), "-o", In("out.png").string()},
                       FaultAt("committed", signal));
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, In("page.png").string() + " -> " + In("out.png").string() + "\n");
        EXPECT_TRUE(Read(In("out.png")).pixels == Inverted(Read(In("page.png"))).pixels);
    }
}

TEST_F(CommandLine, KillDuringTheWriteLeavesTheOldOutput)
{
    Write("page.png", Pattern(8, 8, ColourMode::RGB, false));
    Write("out.png", Pattern(2, 2, ColourMode::Grey, false));
    const std::string before = ReadText(In("out.png"));
    Result r = Run({"run", "CliProbe", In("page.png").string(), "-o", In("out.png").string()},
                   FaultAt("temporary", SIGKILL));
    // SIGKILL cannot be caught, so the program has no say in its exit code. The value is 128 + 9 =
    // 137, from the signal that ended it.
    EXPECT_EQ(r.code, 128 + SIGKILL);
    EXPECT_EQ(ReadText(In("out.png")), before);
    EXPECT_EQ(Temporaries(mFolder).size(), 1u); // nothing can remove it; it is hidden and harmless
}

TEST_F(CommandLine, AFullDiskOrAReadOnlyFolderIsNamedAndTheOldOutputKept)
{
    Write("page.png", Pattern(300, 300, ColourMode::RGB, false)); // noise: about 270 KB however coded
    Write("old.png", Pattern(2, 2, ColourMode::Grey, false));
    const std::string before = ReadText(In("old.png"));
    fs::path full = mFolder / "full", readOnly = mFolder / "read-only";
    // If the second mount fails, the first is already in mMounts and TearDown undoes it. The skip
    // leaves the test body at once, so nothing below runs against ordinary folders.
    if (!Mount(full, "size=64k") || !Mount(readOnly, "size=64k"))
        GTEST_SKIP() << "needs to mount a tmpfs (root, or a mount namespace of its own)";
    // The old outputs have to be copied while both folders can still be written to; the remount
    // below then closes one of them.
    for (const fs::path& folder : {full, readOnly}) {
        for (const char* name : {"out.png", "out.tif", "layered.tif"})
            fs::copy_file(In("old.png"), folder / name);
    }
    ASSERT_TRUE(Remount(readOnly, "ro"));
    struct Case {
        fs::path output;
        const char* said;
        bool layered = false;
    } cases[] = {
        {full / "out.png", "No space left on device"},
        {full / "out.tif", "No space left on device"},
        {full / "layered.tif", "No space left on device", true},
        {readOnly / "out.png", "Read-only file system"},
        {readOnly / "layered.tif", "Read-only file system", true},
    };
    for (const Case& c : cases) {
        // The probe notes that it started: a read-only folder is found before the chain runs.
        fs::path started = mFolder / "started";
        fs::remove(started);
        std::vector<std::string> args = {
            "run", "CliProbe", In("page.png").string(), "-o", c.output.string(), "--set", "wait=1"};
        if (c.layered)
            args.insert(args.end(), {"--layers", "tiff"});
        Result r = Run(args, {"CLIPROBE_STARTED=" + started.string()});
        EXPECT_EQ(r.code, 1) << c.output;
        EXPECT_NE(r.err.find("cannot write " + c.output.string() + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.output.parent_path().string() +
                             (c.output.parent_path() == readOnly ? " is on a read-only disk" : " is full")),
                  std::string::npos)
            << r.err;
        // The two faults are found at different times. A read-only folder must be noticed before
        // the filter runs, so no marker may exist, while a full disk shows only when the finished
        // page is written, so the marker must be there.
        EXPECT_EQ(fs::exists(started), c.output.parent_path() == full) << c.output;
        EXPECT_EQ(ReadText(c.output), before) << c.output;
        EXPECT_EQ(Temporaries(c.output.parent_path()), std::vector<std::string>{}) << c.output;
    }
}

TEST_F(CommandLine, AFileSizeLimitFailsTheWriteWithAMessageAndLeavesNoTemporary)
{
    // Noise of about 270 KB however coded, under a limit of 64 blocks (32 or 64 KB, as the shell counts).
    Write("page.png", Pattern(300, 300, ColourMode::RGB, false));
    Write("old.png", Pattern(2, 2, ColourMode::Grey, false));
    const std::string before = ReadText(In("old.png"));
    for (const char* name : {"out.png", "out.tif", "layered.tif"}) {
        fs::copy_file(In("old.png"), In(name), fs::copy_options::overwrite_existing);
        // The shell takes the argument after the script as $0 and the rest as "$@", so names with
        // spaces stay whole. exec puts the program in the shell's place, which keeps the limit and
        // makes the exit code the program's own. Spawn would put the program first, so the process
        // is started directly and --plugins has to be written out.
        std::vector<std::string> args = {"sh",
                                         "-c",
                                         "ulimit -f 64 && exec \"$0\" \"$@\"",
                                         mProgram.string(),
                                         "run",
                                         "CliProbe",
                                         In("page.png").string(),
                                         "-o",
                                         In(name).string(),
                                         "--plugins",
                                         CLI_TEST_PLUGIN_DIR};
        if (std::string(name) == "layered.tif")
            args.insert(args.end(), {"--layers", "tiff"});
        Result r = Wait(cli_test::Spawn("/bin/sh", args, Environment({}), Output()));
        // By default SIGXFSZ ends a process that writes past the limit. Code 1 with a message is
        // possible only if the signal is ignored or handled, so that the write fails with "File
        // too large" instead.
        EXPECT_EQ(r.code, 1) << name << ": " << r.err; // not 128 + SIGXFSZ
        EXPECT_NE(r.err.find("cannot write " + In(name).string() + ": File too large"), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("ulimit -f"), std::string::npos) << r.err;
        EXPECT_EQ(ReadText(In(name)), before) << name;
        EXPECT_EQ(Temporaries(mFolder), std::vector<std::string>{}) << name;
    }
}

TEST_F(CommandLine, AWorkerKilledFailsItsPageAndTheOthersGoOn)
{
    Write("a.png", Pattern(4, 4, ColourMode::RGB, false, 1));
    Write("b.png", Pattern(4, 4, ColourMode::RGB, false, 2));
    fs::path marker = mFolder / "started", release = mFolder / "release", out = mFolder / "out";
    pid_t pid = Spawn({"run", "CliProbe", In("a.png").string(), In("b.png").string(), "--out-dir",
                       out.string(), "--jobs", "2", "--set", "wait=600000"},
                      {"CLIPROBE_STARTED=" + marker.string(), "CLIPROBE_RELEASE=" + release.string()});
    // Both probes must be running before one is killed. Otherwise the second page might not have
    // begun, and the test would not show that a page in progress survives the death of the other
    // worker.
    std::vector<pid_t> workers = WaitForProbes(marker, 2);
    ASSERT_EQ(workers.size(), 2u);
    // Which page this worker holds depends on which probe wrote its id first, so the checks below
    // count the written pages and do not ask for one by name.
    kill(workers[0], SIGKILL);
    // The file is made only after the kill, because a released probe could finish its page before
    // the signal reached it.
    std::ofstream(release).close();
    Result r = Wait(pid);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("the worker process died (Killed)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1 of 2 files failed"), std::string::npos) << r.err;
    // The other page went through; the killed one left nothing but, at most, its hidden file.
    size_t written = 0;
    for (const char* name : {"a.png", "b.png"}) {
        if (fs::exists(out / name)) {
            ++written;
            EXPECT_TRUE(Read(out / name).pixels == Inverted(Read(In(name))).pixels) << name;
        }
    }
    EXPECT_EQ(written, 1u);
}

// Pages that would not fit the memory budget together run one after another; a budget they fit
// lets them run at once. Each probe, once released, counts the others still running.
TEST_F(CommandLine, AMemoryBudgetRunsFewerPagesAtOnce)
{
    std::vector<std::string> args = {"run", "CliProbe"};
    for (const char* name : {"a.png", "b.png", "c.png"}) {
        Write(name, Pattern(4, 4, ColourMode::RGB, false));
        args.push_back(In(name).string());
    }
    // The list ends with --out-dir on purpose: each case adds its own folder as the value, so
    // nothing may be appended in between.
    args.insert(args.end(), {"--jobs", "3", "--set", "wait=600000", "--out-dir"});
    struct Case {
        const char* memory;
        size_t startTogether; // probes that start before any is released
        bool overlaps;
    } cases[] = {{"100M", 1, false}, {"100G", 3, true}};
    for (const Case& c : cases) {
        // The budget is part of all three names because a release file from the first case would
        // free the second case's probes at once, and old overlap counts would mix with new ones.
        fs::path marker = mFolder / (std::string("started-") + c.memory);
        fs::path overlap = mFolder / (std::string("overlap-") + c.memory);
        fs::path release = mFolder / (std::string("release-") + c.memory);
        std::vector<std::string> run = args;
        run.insert(run.end(), {(mFolder / c.memory).string(), "--memory", c.memory});
        pid_t pid = Spawn(run, {"CLIPROBE_STARTED=" + marker.string(), "CLIPROBE_RELEASE=" + release.string(),
                                "CLIPROBE_OVERLAP=" + overlap.string()});
        // Under the small budget only one probe can be waited for: the next page starts after the
        // first is done, and that one is waiting for the release. Asking for 3 would run into the
        // deadline.
        WaitForProbes(marker, c.startTogether);
        std::ofstream(release).close();
        Result r = Wait(pid);
        EXPECT_EQ(r.code, 0) << r.err;
        // Each probe adds one number, so counting the numbers shows that all three pages ran. "0 0
        // 0" gives runs 3 and most 0, which is pages one after another.
        std::istringstream counts(ReadText(overlap));
        int most = 0, runs = 0;
        for (int alive; counts >> alive; ++runs)
            most = std::max(most, alive);
        EXPECT_EQ(runs, 3) << c.memory;
        // Asks just whether there was any overlap. How many probes are still alive when one of
        // them counts depends on timing, so an exact number would make the test unsteady.
        EXPECT_EQ(most > 0, c.overlaps) << c.memory << ": at most " << most << " other pages at once";
    }
}

TEST_F(CommandLine, ProcessesSharingOneStateFolderEachKeepAWholeState)
{
    Write("page.png", Pattern(16, 16, ColourMode::RGB, false));
    std::vector<pid_t> runs;
    // Each run saves a different amount and writes an output of its own, so the state file is the
    // one thing they compete for.
    for (int i = 0; i < 4; ++i) {
        runs.push_back(Spawn({"run", "CliProbe", In("page.png").string(), "-o",
                              In("out" + std::to_string(i) + ".png").string(), "--set",
                              "amount=" + std::to_string(i + 1), "--quiet"}));
    }
    for (pid_t pid : runs) {
        int status = 0;
        // Waits on the process directly, since the four runs write to the same output files and
        // only their exit status can be told apart.
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Whichever saved last, the file is one run's whole state, and the next run reads it.
    std::string state = ReadText(mState / "filterhost" / "CliProbe.json");
    EXPECT_NE(state.find("\"Amnt\""), std::string::npos) << state;
    // A run that lost the race must not leave the hidden file it was going to put in place.
    EXPECT_EQ(Temporaries(mState / "filterhost"), std::vector<std::string>{});
    Result next = Run({"run", "CliProbe", In("page.png").string(), "-o", In("next.png").string()});
    EXPECT_EQ(next.code, 0) << next.err;
    EXPECT_EQ(next.err, "");
}

TEST_F(CommandLine, SettingsThatCannotBeKeptFailTheRunAfterThePageIsWritten)
{
    Write("page.png", Pattern(4, 4, ColourMode::RGB, false));
    std::ofstream(mFolder / "not-a-folder") << "x";
    // A folder inside a regular file cannot be created even by root, whereas taking away write
    // permission would not stop root, which these tests may run as.
    mState = mFolder / "not-a-folder"; // the state folder would be inside a file
    Result r = Run({"run", "CliProbe", In("page.png").string(), "-o", In("out.png").string()});
    // The page is written but the code is still 1, so a script learns that a later --last would
    // not start from this run's settings.
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("the outputs were written, but the settings of CliProbe were not kept"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(Read(In("out.png")).pixels == Inverted(Read(In("page.png"))).pixels);
}

TEST_F(CommandLine, FilesThatAreNotFilesAreRefusedWithoutWaiting)
{
    Write("page.png", Pattern(4, 4, ColourMode::RGB, false));
    // Opening a named pipe to read blocks until something opens it to write, and here nothing
    // does. A program that did not check the kind of file first would hang, and so would the test.
    ASSERT_EQ(mkfifo(In("pipe.json").c_str(), 0600), 0);
    fs::create_directories(mState / "filterhost");
    ASSERT_EQ(mkfifo((mState / "filterhost" / "CliProbe.json").c_str(), 0600), 0);
    // Uses --last and --action together so that one run meets both pipes. They weigh differently:
    // the state file is passed over with a message, while an action that was asked for by name and
    // cannot be read stops the run with code 2.
    Result action = Run({"run", "CliProbe", In("page.png").string(), "-o", In("out.png").string(), "--last",
                         "--action", In("pipe.json").string()});
    EXPECT_EQ(action.code, 2);
    EXPECT_NE(action.err.find(In("pipe.json").string() + " is a named pipe, not a file"), std::string::npos)
        << action.err;
    EXPECT_NE(action.err.find("ignoring the state file " +
                              (mState / "filterhost" / "CliProbe.json").string() + " is a named pipe"),
              std::string::npos)
        << action.err;
    EXPECT_FALSE(fs::exists(In("out.png")));
}

} // namespace
