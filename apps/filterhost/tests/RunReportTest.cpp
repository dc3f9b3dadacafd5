// What a batch tells its user: transparent ink pages flatted as on white, alerts as text unless
// the dialogs are asked for, the exit status of a page with nothing to do and of a cancelled
// dialog, and the progress line. The programs run as subprocesses with their own HOME.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <pty.h>
#include <spawn.h>
#include <sstream>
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

// The search goes on one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
size_t Count(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// Ink of a page: a frame with a bar across it, two closed areas and the outside; coverage is
// 255 on the lines, 128 on their anti-aliased edge, 0 elsewhere.
uint8_t Coverage(int32_t x, int32_t y)
{
    // Lines are two pixels thick: the frame's left side covers x 4 and 5, and the bar covers x 15
    // and 16.
    auto onLine = [](int32_t v, int32_t at) { return v == at || v == at + 1; };
    bool frame = (x >= 4 && x <= 27 && y >= 4 && y <= 27) &&
                 (onLine(x, 4) || onLine(x, 26) || onLine(y, 4) || onLine(y, 26) || onLine(x, 15));
    // Full ink is decided before the edge, because the two overlap: (14, 4) lies in the edge
    // column beside the bar but also on the frame's top line, and has to be 255.
    if (frame)
        return 255;
    bool edge = (x >= 3 && x <= 28 && y >= 3 && y <= 28) &&
                (x == 3 || x == 28 || y == 3 || y == 28 || x == 14 || x == 17);
    return edge ? 128 : 0;
}

// Fixture for running the programs as child processes. Run is Spawn followed by Wait. A test that
// has to act while the program runs, to read a terminal or send a signal, calls the two itself.
// Standard output and error go to fixed file names in the test's folder, so one test must not have
// two programs running at once.
class RunReport : public ::testing::Test {
protected:
    void SetUp() override
    {
        mFolder = cli_test::FreshTestFolder("filterhost-report");
        const fs::path build = std::getenv("FLAT_BUILD_DIR");
        mProgram = build / "bin" / "filterhost";
        mScripted = build / "bin" / "filterhost-scripted";
    }
    // gtest calls this after a failed ASSERT in the test body too, so the folder goes away in
    // either case.
    void TearDown() override { fs::remove_all(mFolder); }

    fs::path In(const std::string& name) const { return mFolder / name; }

    void Write(const std::string& name, const Document& d) { cli_test::WritePage(In(name), d); }
    Document Read(const fs::path& path) { return cli_test::ReadPage(path); }

    // The program with a clean HOME and state folder, no display unless extra names one, the
    // shipped filters and the probe. In a process group of its own when group is set, so that a
    // signal reaches it and its workers as a terminal's Ctrl-C does.
    pid_t Spawn(const fs::path& program, std::vector<std::string> args, const std::vector<std::string>& extra,
                bool group = false, int stderrFd = -1)
    {
        // The program's own path comes first, as argv[0]; callers pass just the arguments after
        // it.
        args.insert(args.begin(), program.string());
        // The cast gives both entries the type const char*. Without it the braced list would mix
        // char* with a string literal, and the loop would not compile.
        for (const char* folder :
             {static_cast<const char*>(std::getenv("FLAT_PLUGIN_DIR")), CLI_TEST_PLUGIN_DIR})
            args.insert(args.end(), {"--plugins", folder});
        // The old values are taken out before new ones are added, since a name that stands twice
        // in an environment is commonly read from its first entry. The extra entries come last, so
        // a test can put DISPLAY back.
        std::vector<std::string> env = cli_test::EnvironmentWithout(
            {"HOME=", "XDG_STATE_HOME=", "DISPLAY=", "WAYLAND_DISPLAY=", "FLAT_TOOLKIT_"});
        env.push_back("HOME=" + (mFolder / "home").string());
        env.push_back("XDG_STATE_HOME=" + (mFolder / "state").string());
        env.insert(env.end(), extra.begin(), extra.end());
        return cli_test::Spawn(program, std::move(args), std::move(env), Output(group, stderrFd));
    }
    // Spawn and Wait both take the file names from here, so Wait reads the files that Spawn had
    // the program write. The return type is qualified because inside the class Output names this
    // method.
    cli_test::Output Output(bool group = false, int stderrFd = -1) const
    {
        return {In("stdout"), In("stderr"), stderrFd, group};
    }
    Result Wait(pid_t pid) { return cli_test::Wait(pid, Output()); }
    Result Run(const fs::path& program, const std::vector<std::string>& args,
               const std::vector<std::string>& extra = {})
    {
        return Wait(Spawn(program, args, extra));
    }

    fs::path mFolder;
    fs::path mProgram;
    fs::path mScripted;
};

// White in each mode as a document holds it: RGB and grey 255, CMYK no ink, Lab L 255 and a, b 128.
TEST(CompositeOnWhite, EachModeGoesOnItsOwnWhite)
{
    // Each expected value is colour * alpha + white * (255 - alpha), divided by 255. For red 10 at
    // alpha 128 that is (1280 + 32385) / 255 = 132. In CMYK white is 0, so black ink 200 at alpha
    // 128 becomes 200 * 128 / 255 = 100.
    const struct {
        ColourMode mode;
        std::vector<uint8_t> pixel; // colour planes, then alpha
        std::vector<uint8_t> expected;
    } cases[] = {
        {ColourMode::RGB, {10, 20, 30, 255}, {10, 20, 30}},
        {ColourMode::RGB, {10, 20, 30, 0}, {255, 255, 255}},
        {ColourMode::RGB, {10, 20, 30, 128}, {132, 137, 142}},
        {ColourMode::Grey, {0, 64}, {191}},
        {ColourMode::CMYK, {0, 0, 0, 200, 128}, {0, 0, 0, 100}},
        {ColourMode::CMYK, {90, 90, 90, 90, 0}, {0, 0, 0, 0}},
        {ColourMode::Lab, {200, 60, 180, 0}, {255, 128, 128}},
    };
    for (const auto& c : cases) {
        // Two equal pixels, because dropping alpha also moves the second one: in RGB it starts at
        // byte 4 before and at byte 3 after. A single pixel would not show a wrong step.
        Document d = Document::Blank(2, 1, c.mode, true);
        std::copy(c.pixel.begin(), c.pixel.end(), d.pixels.begin());
        std::copy(c.pixel.begin(), c.pixel.end(), d.pixels.begin() + c.pixel.size());
        host::CompositeOnWhite(d);
        EXPECT_FALSE(d.hasTransparency);
        // Comparing the whole vector also checks its length, so an alpha byte left behind fails
        // even when the colours are right.
        std::vector<uint8_t> twice = c.expected;
        twice.insert(twice.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(d.pixels, twice) << host::NameOf(c.mode) << " alpha " << int(c.pixel.back());
    }
}

TEST_F(RunReport, InkInTheTransparencyFlatsAsTheSameDrawingOnWhiteAndTheFlatsAreOpaque)
{
    // Each page with transparency, and what it shows on white, drawn independently.
    const struct {
        const char* name;
        ColourMode mode;
        uint8_t ink[3];   // the ink's colour
        uint8_t under[3]; // the colour under the transparency
        bool partial;     // anti-aliased edges (black ink only: on white they are 255 - coverage)
    } cases[] = {
        {"black ink over transparent black", ColourMode::RGB, {0, 0, 0}, {0, 0, 0}, true},
        {"black ink over transparent white", ColourMode::RGB, {0, 0, 0}, {255, 255, 255}, true},
        {"blue ink with its coverage in alpha", ColourMode::RGB, {20, 30, 90}, {20, 30, 90}, false},
        {"grey and alpha", ColourMode::Grey, {0, 0, 0}, {0, 0, 0}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int planes = host::ColourPlanesOf(c.mode);
        Document layer = Document::Blank(32, 32, c.mode, true);
        Document onWhite = Document::Blank(32, 32, c.mode, false, 255);
        for (int32_t y = 0; y < 32; ++y) {
            for (int32_t x = 0; x < 32; ++x) {
                uint8_t coverage = Coverage(x, y);
                // The white page below uses 255 - coverage on edges, which holds for black ink
                // only. Blue ink's red of 20 at coverage 128 would show as (2560 + 32385) / 255 =
                // 137, not 127, so coloured ink is drawn without soft edges.
                if (!c.partial && coverage != 255)
                    coverage = 0;
                uint8_t* l = layer.At(x, y);
                uint8_t* w = onWhite.At(x, y);
                for (int p = 0; p < planes; ++p) {
                    // The hidden colour goes where coverage is 0. It must have no effect on the
                    // flats, which is why black ink is tried over both transparent black and
                    // transparent white.
                    l[p] = coverage ? c.ink[p] : c.under[p];
                    // Coverage 0 gives white, 255, and an edge of 128 gives 127 in each plane.
                    w[p] = coverage == 255 ? c.ink[p] : uint8_t(255 - coverage);
                }
                // Alpha is the byte after the colour planes: index 3 for RGB, index 1 for grey.
                l[planes] = coverage;
            }
        }
        Write("layer.png", layer);
        Write("white.png", onWhite);
        for (const char* page : {"layer.png", "white.png"}) {
            Result r = Run(mProgram, {"run", "Quiltor,SprendPro", In(page).string(), "-o",
                                      In(std::string("flats-") + page).string()});
            ASSERT_EQ(r.code, 0) << page << ": " << r.err;
        }
        Document fromLayer = Read(In("flats-layer.png"));
        Document fromWhite = Read(In("flats-white.png"));
        EXPECT_FALSE(fromLayer.hasTransparency);
        EXPECT_EQ(fromLayer.mode, ColourMode::RGB) << "colour flats, from a grey page too";
        EXPECT_TRUE(fromLayer.pixels == fromWhite.pixels);
        // Flats, not a copy: the two areas inside the frame got colours other than white.
        const uint8_t* inside = fromLayer.At(10, 10);
        EXPECT_FALSE(inside[0] == 255 && inside[2] == 255);
    }
}

TEST_F(RunReport, AlertsAreTextUnlessTheDialogsAreAskedForAndTheExitStatusSaysWhatHappened)
{
    // An all-black page: Quiltor finds no area of its fill colour. The scripted build logs an
    // alert that would open a window instead of showing it, and plays the dialog's steps.
    Write("black.png", Document::Blank(8, 8, ColourMode::RGB, false, 0));
    Write("white.png", Document::Blank(8, 8, ColourMode::RGB, false, 255));
    // Spawn removes DISPLAY, so it is handed back here. When the test itself has none, the value
    // is empty.
    const std::string display =
        std::string("DISPLAY=") + (std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
    const std::string alertText = "Quiltor found nothing to do; the page is unchanged and was not written: "
                                  "The color to fill was not found in the image! Check the color in the "
                                  "Quiltored Color swatch.\n";
    const struct {
        const char* name;
        // Chooses the scripted build, which is also given the alert log and the script. The
        // shipped program gets neither, so its script stays empty.
        bool scripted;
        std::vector<std::string> pages;
        std::vector<std::string> options;
        std::string script;
        // A page with nothing to do still ends in 0. A cancelled dialog gives 130, the shell's
        // convention for an interrupt: 128 plus signal number 2.
        int code;
        std::vector<std::string> said; // on standard error
        bool window;                   // the alert opened as a window
        // Compared in the order the directory lists the files, which is not specified. The cases
        // get by without sorting because none expects more than one file.
        std::vector<std::string> written;
    } cases[] = {
        {"the shipped program under a display",
         false,
         {"black.png"},
         {},
         "",
         0,
         {"filterhost: warning: " + In("black.png").string() + ": " + alertText,
          "filterhost: 1 of 1 files unchanged: nothing to do, not written\n"},
         false,
         {}},
        {"a batch goes on past a page with nothing to do",
         true,
         {"black.png", "white.png"},
         {},
         "press OK",
         0,
         {alertText, "1 of 2 files unchanged"},
         false,
         {"white.png"}},
        {"with --dialog the alert is a window",
         true,
         {"black.png"},
         {"--dialog"},
         "press okButton",
         0,
         {},
         true,
         {}},
        {"a cancelled dialog cancels the batch",
         true,
         {"white.png", "black.png"},
         {"--dialog"},
         "press cancelButton",
         130,
         {"white.png: cancelled in Quiltor's dialog; no output written\n",
          "filterhost: cancelled: 0 of 2 pages written, 1 stopped, 1 not started\n"},
         false,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path alerts = In("alerts.jsonl");
        const fs::path out = In("out");
        // The cases share one log and one output folder. An alert or a page left from the case
        // before would otherwise count for this one.
        fs::remove(alerts);
        fs::remove_all(out);
        std::vector<std::string> args = {"run", "Quiltor"};
        for (const std::string& page : c.pages)
            args.push_back(In(page).string());
        args.insert(args.end(), {"--out-dir", out.string()});
        args.insert(args.end(), c.options.begin(), c.options.end());
        std::vector<std::string> env = {display};
        if (c.scripted)
            env.insert(env.end(),
                       {"FLAT_TOOLKIT_ALERT_LOG=" + alerts.string(), "FLAT_TOOLKIT_SCRIPT=" + c.script});
        Result r = Run(c.scripted ? mScripted : mProgram, args, env);
        EXPECT_EQ(r.code, c.code) << r.err;
        for (const std::string& text : c.said)
            EXPECT_NE(r.err.find(text), std::string::npos) << text << "\n" << r.err;
        // Neither a page with nothing to do nor a cancelled dialog may be reported as a failure.
        EXPECT_EQ(r.err.find("failed"), std::string::npos) << r.err;
        // Checks both directions: the alert must be in the log when a window is expected and must
        // be absent when it is not.
        EXPECT_EQ(ReadText(alerts).find("The color to fill was not found") != std::string::npos, c.window)
            << ReadText(alerts);
        // An alert shown as a window is not repeated as text.
        if (c.window) {
            EXPECT_EQ(r.err.find("The color to fill"), std::string::npos) << r.err;
        }
        std::vector<std::string> written;
        // The iterator throws if the folder does not exist, so the program has to create it even
        // when it writes no page.
        for (const auto& entry : fs::directory_iterator(out))
            written.push_back(entry.path().filename().string());
        EXPECT_EQ(written, c.written);
    }
}

TEST_F(RunReport, OnATerminalTheBatchHasOneLineRedrawnInPlaceAndCleared)
{
    Write("a.png", Document::Blank(4, 40, ColourMode::RGB, false, 200));
    Write("b.png", Document::Blank(4, 40, ColourMode::RGB, false, 100));
    // The program gets one end of a pseudo-terminal as its standard error, so it finds a terminal
    // there and draws its live line; the test reads what was drawn from the other end.
    int terminal = -1, side = -1;
    ASSERT_EQ(openpty(&terminal, &side, nullptr, nullptr, nullptr), 0);
    pid_t pid = Spawn(
        mProgram,
        {"run", "CliProbe", In("a.png").string(), In("b.png").string(), "--out-dir", In("out").string()}, {},
        false, side);
    // The test's own copy has to be closed. While it stays open the terminal still has a user, and
    // the read loop would not end after the program exits.
    close(side);
    std::string shown;
    char buffer[4096];
    // The output is drained before waiting, because a program that filled the terminal's buffer
    // would block while the test waited for it. Once the far end is closed, Linux reports an error
    // rather than end of file, so the loop ends on 0 and on -1 alike.
    for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;)
        shown.append(buffer, size_t(n));
    close(terminal);
    Result r = Wait(pid);
    ASSERT_EQ(r.code, 0) << shown;
    EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;
    // Each state starts with a carriage return and the sequence that erases to the end of the
    // line, so a shorter text leaves nothing of a longer one.
    for (const char* state : {"\r\033[Kpage 1 of 2  a.png  reading [########################] 100%",
                              "\r\033[Kpage 2 of 2  b.png  CliProbe [########################] 100%"})
        EXPECT_NE(shown.find(state), std::string::npos) << state << "\n" << shown;
    // The last four bytes must be the bare erase sequence, which leaves the line empty. The size
    // test keeps the start from wrapping around when less than four bytes came.
    EXPECT_EQ(shown.substr(shown.size() >= 4 ? shown.size() - 4 : 0), "\r\033[K") << shown;
}

TEST_F(RunReport, ProgressIntoALogIsPlainLinesAndACancelIsSaidOnce)
{
    Write("a.png", Document::Blank(4, 40, ColourMode::RGB, false, 200));
    Write("b.png", Document::Blank(4, 40, ColourMode::RGB, false, 100));
    // Standard error is a file here, not a terminal, so progress is asked for with --progress.
    Result r = Run(mProgram, {"run", "CliProbe", In("a.png").string(), In("b.png").string(), "--out-dir",
                              In("out").string(), "--progress"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find('\033'), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
    // The 40 rows are the height of the test pages, and 50% fills 12 of the bar's 24 places. The
    // last pattern stops at "0." to leave the digits after it open.
    for (const char* line : {"page 1 of 2  a.png  reading\n", "page 1 of 2  a.png  CliProbe\n",
                             "page 1 of 2  a.png  writing [########################] 100%  40/40 rows",
                             "page 2 of 2  b.png  reading [########################] 100%  40/40 rows",
                             "page 2 of 2  b.png  CliProbe [############------------]  50%  0."})
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;

    // Ctrl-C on a terminal reaches the batch and every worker: one "cancelling" line.
    const fs::path marker = In("started");
    std::vector<std::string> args = {"run", "CliProbe"};
    // Three pages with three jobs, so that all of them are in progress when the signal comes and
    // the final count has none that was not started.
    for (int i = 0; i < 3; ++i) {
        Write("p" + std::to_string(i) + ".png", Document::Blank(4, 4, ColourMode::RGB, false, 50));
        args.push_back(In("p" + std::to_string(i) + ".png").string());
    }
    args.insert(args.end(),
                {"--out-dir", In("cancelled").string(), "--jobs", "3", "--progress", "--set", "wait=60000"});
    pid_t pid = Spawn(mProgram, args, {"CLIPROBE_STARTED=" + marker.string()}, true);
    // The probes write their process ids once they wait; the deadline only ends a broken run.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Counting line ends rather than characters means that a process id still being written does
    // not count yet.
    while (Count(ReadText(marker), "\n") < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(Count(ReadText(marker), "\n"), 3u) << ReadText(marker);
    // A negative id signals the whole process group. That works because Spawn was told to give the
    // program a group of its own; without one, the workers would not be reached this way.
    kill(-pid, SIGINT);
    Result cancelled = Wait(pid);
    EXPECT_EQ(cancelled.code, 130) << cancelled.err;
    // The batch and its workers all get the signal, yet the message may appear just once.
    EXPECT_EQ(Count(cancelled.err, "cancelling"), 1u) << cancelled.err;
    EXPECT_NE(cancelled.err.find("0 of 3 pages done, 3 running\n"), std::string::npos) << cancelled.err;
    EXPECT_EQ(cancelled.err.find('\033'), std::string::npos) << cancelled.err;
    EXPECT_NE(cancelled.err.find("filterhost: cancelled: 0 of 3 pages written, 3 stopped\n"),
              std::string::npos)
        << cancelled.err;
    // No partly written page may stay behind. The folder itself must exist, since is_empty throws
    // on a missing path.
    EXPECT_TRUE(fs::is_empty(In("cancelled")));
}

} // namespace
