/*
 * Checks the path conversion against a table of inputs and the program runner against real system
 * programs. The output string starts as "before", which shows whether a call wrote to it. The
 * runner's last case needs a writable temporary folder and removes the file it made.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "HostPath.h"
#include "SystemProgram.h"

TEST(HostPath, ColonPathsBecomeSlashPaths)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Macintosh HD:Applications:Photo Host:Presets", "/Applications/Photo Host/Presets"},
        {"Macintosh HD:Applications:", "/Applications"},
        {"Macintosh HD:", "/"},
        {"Macintosh HD", "/"},
        {"Disk:a/b:c", "/a:b/c"},
        {"Disk:a::b", "/a/b"},
        {"Disk:caf\xC3\xA9", "/caf\xC3\xA9"},
    };
    for (const auto& [colon, slash] : cases) {
        std::string out = "before";
        EXPECT_TRUE(platform::ColonPathToSlashPath(colon, out)) << colon;
        EXPECT_EQ(out, slash) << colon;
    }
    // In order: an empty path, a byte that cannot lead, a sequence cut short, an overlong slash
    // and the surrogate D800.
    for (const char* bad : {"", "Disk:\xFF", "Disk:\xC3", "Disk:\xC0\xAF", "Disk:\xED\xA0\x80"}) {
        std::string out = "before";
        EXPECT_FALSE(platform::ColonPathToSlashPath(bad, out));
        EXPECT_EQ(out, "before");
    }
}

TEST(SystemProgram, ExitStatusAndArgumentsPassThrough)
{
    EXPECT_EQ(platform::RunProgram("/bin/true", {}), 0);
    EXPECT_EQ(platform::RunProgram("/bin/false", {}), 1);
    // A program that cannot start gives -1, which differs from an exit status.
    EXPECT_EQ(platform::RunProgram("/nonexistent/program", {"x"}), -1);
    EXPECT_EQ(platform::WaitProgram(-1), -1);

    // No shell reads the argument: its quote, dollar and semicolon make one file name.
    const std::string file = testing::TempDir() + std::to_string(getpid()) + " run \"$HOME\"; touch x";
    // The "--" ends touch's options, so the name after it is taken as a file.
    EXPECT_EQ(platform::RunProgram("/usr/bin/touch", {"--", file}), 0);
    struct stat status;
    EXPECT_EQ(stat(file.c_str(), &status), 0);
    std::remove(file.c_str());
}
