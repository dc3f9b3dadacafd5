// Running a program of the build as a subprocess, for the command-line tests: its standard output
// and error go to files, which are read back once it has ended.
#pragma once

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "ImageFile.h"

extern char** environ;

namespace cli_test {

struct Result {
    int code = -1;
    std::string out;
    std::string err;
};

inline std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// An empty folder for the running test, named after prefix, the process and the test, with an
// empty home folder in it.
inline std::filesystem::path FreshTestFolder(const std::string& prefix)
{
    std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                   (prefix + "-" + std::to_string(getpid()) + "-" +
                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "home");
    return folder;
}

inline void WritePage(const std::filesystem::path& path, const host::Document& d)
{
    std::string error;
    ASSERT_TRUE(host::io::WriteDocument(path.string(), d, error)) << error;
}

inline host::Document ReadPage(const std::filesystem::path& path)
{
    host::Document d;
    std::string error;
    EXPECT_TRUE(host::io::ReadDocument(path.string(), d, error)) << path << ": " << error;
    return d;
}

// This process's environment without the entries that start with any of prefixes.
inline std::vector<std::string> EnvironmentWithout(const std::vector<std::string>& prefixes)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool dropped = false;
        for (const std::string& prefix : prefixes)
            dropped = dropped || entry.rfind(prefix, 0) == 0;
        if (!dropped)
            env.push_back(entry);
    }
    return env;
}

struct Output {
    std::filesystem::path out;
    std::filesystem::path err;
    int errFd = -1;     // standard error onto this descriptor in place of err
    bool group = false; // a process group of its own
};

// args start with the program's name; standard input is /dev/null.
inline pid_t Spawn(const std::filesystem::path& program, std::vector<std::string> args,
                   std::vector<std::string> env, const Output& output)
{
    std::vector<char*> argv, envp;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (output.errFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, output.errFd, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, output.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (output.group) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data()), 0);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The exit status (128 + the signal for a killed process) and what the process wrote.
inline Result Wait(pid_t pid, const Output& output)
{
    Result result;
    int status = 0;
    waitpid(pid, &status, 0);
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = ReadText(output.out);
    result.err = ReadText(output.err);
    return result;
}

} // namespace cli_test
