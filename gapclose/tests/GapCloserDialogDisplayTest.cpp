// The settings dialog inside a real run, driven by the toolkit's script hook under a display.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "Host.h"
#include "PluginAPI.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the raw zero and one bytes of the prefs as they are. A file that cannot be
// opened reads as an empty string.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(GapCloserDialog, ScriptedRuns)
{
    using namespace std::string_literals;
    const std::string kBadNumbers =
        "The maximum gap must be 0 (automatic) or 1 to 64 pixels, the smallest area 1 to "
        "1000000 pixels, and the review colour written as #rrggbb.";
    // The expected prefs hold raw zero bytes, so they carry the s suffix: a plain literal would
    // end at its first \x00. Colour channels are written as 16-bit values, 257 times the 8-bit
    // ones, so #00ff80 is expected as 0 65535 32896 (128 * 257 = 32896).
    struct {
        const char* script;
        int16_t result;
        std::string prefs; // empty: no file written
        int alerts;
    } cases[] = {
        {"press OK", noErr, "1198539628 1 0 50 \x01 \x01 \x01 \x00 65535 0 65535\n"s, 0},
        {"type mMaxGapField 20; type mMinAreaField 400; check mSplinesBox off; check mReviewBox on; "
         "type mReviewColorField #00ff80; press OK",
         noErr, "1198539628 1 20 400 \x00 \x01 \x01 \x01 0 65535 32896\n"s, 0},
        // Out of range: an alert, and the dialog stays open for a valid value.
        {"type mMaxGapField 65; press OK; type mMaxGapField 64; press OK", noErr,
         "1198539628 1 64 50 \x01 \x01 \x01 \x00 65535 0 65535\n"s, 1},
        {"type mReviewColorField magenta; press OK; press Cancel", userCanceledErr, "", 1},
        {"type mMaxGapField 5; press Cancel", userCanceledErr, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const char* output = std::getenv("FLAT_TEST_OUTPUT_DIR");
        // The process id keeps test processes running side by side apart; the cases of one process
        // share this folder.
        const fs::path home =
            fs::path(output ? output : "/tmp") / ("gapcloser-dialog-" + std::to_string(getpid()));
        // Prefs saved by an earlier case would make the check for no file fail in a cancelled one,
        // and old alerts would be counted again.
        fs::remove_all(home);
        fs::create_directories(home / "Library/Preferences");
        // Must be set before the run, since the prefs are looked for under this home afterwards.
        setenv("HOME", home.c_str(), 1);
        setenv("FLAT_TOOLKIT_ALERT_LOG", (home / "alerts.jsonl").c_str(), 1);
        setenv("FLAT_TOOLKIT_SCRIPT", c.script, 1);

        host::HostOptions options;
        options.pluginFolders = {std::getenv("FLAT_PLUGIN_DIR")};
        host::CHost host(options);
        host::Document document = host::Document::Blank(8, 8, host::ColourMode::RGB, false, 255);
        host::RunOptions run;
        run.showDialog = true;
        const host::RunResult result = host.Run("GapCloser", document, run);
        // Unset before the checks, so that the script and log do not reach whatever runs next in
        // this process.
        unsetenv("FLAT_TOOLKIT_SCRIPT");
        unsetenv("FLAT_TOOLKIT_ALERT_LOG");

        EXPECT_EQ(result.result, c.result) << result.message;
        const fs::path prefs = home / "Library/Preferences/GapCloser Prefs";
        if (c.prefs.empty())
            EXPECT_FALSE(fs::exists(prefs));
        else
            EXPECT_EQ(ReadFile(prefs), c.prefs);
        // If no alert created the log, the stream fails to open, the loop does not run and count
        // stays 0.
        std::ifstream alerts(home / "alerts.jsonl");
        int count = 0;
        for (std::string line; std::getline(alerts, line); ++count)
            EXPECT_EQ(nlohmann::json::parse(line)["message"], kBadNumbers);
        EXPECT_EQ(count, c.alerts);
    }
}
