// Runs tests of this executable again in a child process without a display.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Starts the running test binary a second time with the display variables taken out of its
// environment, and collects the exit code and both output streams through files. A parent test
// passes RunWithoutDisplay a test filter; in the child, IsChild turns true and lets the matching
// test bodies run. TestOutputPath supplies writable file names for this and for log files.
extern char** environ;

struct CChildResult {
    // Stays -1 when the child can't be started, and is -1 as well when a signal ended it.
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the tests matching filter in a copy of this executable whose environment has no display
// and FLAT_TOOLKIT_CHILD=1.
inline CChildResult RunWithoutDisplay(const std::string& filter, const std::string& outputStem)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        // The first two lengths include the "=", so only those exact names match; the third is a
        // bare prefix and drops every hook setting.
        if (strncmp(*e, "DISPLAY=", 8) != 0 && strncmp(*e, "WAYLAND_DISPLAY=", 16) != 0 &&
            strncmp(*e, "FLAT_TOOLKIT_", 13) != 0)
            env.push_back(*e);
    }
    env.push_back("FLAT_TOOLKIT_CHILD=1");
    // These pointers lead into the strings of env, which must not change until the spawn is done.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    std::string outPath = outputStem + ".out";
    std::string errPath = outputStem + ".err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string self = "/proc/self/exe";
    std::string filterArg = "--gtest_filter=" + filter;
    std::vector<char*> argv{self.data(), filterArg.data(), nullptr};
    CChildResult result;
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        // Waiting first means both files are complete when read.
        waitpid(pid, &status, 0);
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = ReadWholeFile(outPath);
    result.err = ReadWholeFile(errPath);
    return result;
}

inline bool IsChild()
{
    const char* child = getenv("FLAT_TOOLKIT_CHILD");
    return child && strcmp(child, "1") == 0;
}

inline std::string TestOutputPath(const std::string& name)
{
    const char* dir = getenv("FLAT_TEST_OUTPUT_DIR");
    std::string folder = dir && *dir ? dir : "/tmp";
    mkdir(folder.c_str(), 0755);
    return folder + "/" + name;
}
