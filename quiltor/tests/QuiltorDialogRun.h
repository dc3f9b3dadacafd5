// Quiltor's dialog run by the real host under a virtual display: a HOME of its own below the
// test's output folder, the toolkit's state and alert logs in it, and a toolkit script a run.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Host.h"

namespace quiltor_test {

class DialogRun : public testing::Test {
protected:
    std::filesystem::path mFolder;
    std::string mSavedHome;
    host::HostOptions mOptions;

    // The test's folder below suite, emptied, with HOME and the toolkit's logs in it; the shipped
    // plug-ins and a colour picker that always picks 70, 80, 90.
    void StartIn(const std::string& suite)
    {
        const char* output = std::getenv("FLAT_TEST_OUTPUT_DIR");
        mFolder = std::filesystem::path(output ? output : "/tmp") / suite /
                  testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(mFolder);
        std::filesystem::create_directories(mFolder / "home/Library/Preferences");
        if (const char* h = std::getenv("HOME"))
            mSavedHome = h;
        setenv("HOME", (mFolder / "home").c_str(), 1);
        setenv("FLAT_TOOLKIT_STATE_LOG", (mFolder / "state.jsonl").c_str(), 1);
        setenv("FLAT_TOOLKIT_ALERT_LOG", (mFolder / "alerts.jsonl").c_str(), 1);
        mOptions.pluginFolders = {std::getenv("FLAT_PLUGIN_DIR")};
        mOptions.colourPicker = [](uint8_t(&rgb)[3]) {
            rgb[0] = 70, rgb[1] = 80, rgb[2] = 90;
            return true;
        };
    }
    void TearDown() override
    {
        setenv("HOME", mSavedHome.c_str(), 1);
        unsetenv("FLAT_TOOLKIT_SCRIPT");
        unsetenv("FLAT_TOOLKIT_STATE_LOG");
        unsetenv("FLAT_TOOLKIT_ALERT_LOG");
    }

    // Runs the filter with its dialog on a small white page; the script's steps are made unique
    // so that the toolkit takes them afresh.
    host::RunResult RunDialog(host::CHost& host, const std::string& script)
    {
        static int sRun = 0;
        setenv("FLAT_TOOLKIT_SCRIPT", ("wait " + std::to_string(++sRun % 5 + 1) + "; " + script).c_str(), 1);
        host::Document page = host::Document::Blank(4, 4, host::ColourMode::RGB, false, 255);
        host::RunOptions options;
        options.showDialog = true;
        return host.Run("Quiltor", page, options);
    }
};

} // namespace quiltor_test
