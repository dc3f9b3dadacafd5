/*
 * Starts a program through posix_spawn and collects its exit status in a separate step, so a
 * caller may do other work between the two.
 */
#include "SystemProgram.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace platform {

pid_t StartProgram(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    // execve-style vectors end with a null pointer.
    argv.push_back(nullptr);

    pid_t process = -1;
    if (posix_spawn(&process, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return process;
}

int WaitProgram(pid_t process)
{
    // A failed start hands over -1, which waitpid would take as "wait for whichever child ends".
    if (process <= 0)
        return -1;
    int status = 0;
    pid_t ended;
    do {
        // A signal can interrupt the wait, which is then taken up again.
        ended = waitpid(process, &status, 0);
    } while (ended < 0 && errno == EINTR);
    if (ended != process || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

int RunProgram(const std::string& program, const std::vector<std::string>& arguments)
{
    return WaitProgram(StartProgram(program, arguments));
}

} // namespace platform
