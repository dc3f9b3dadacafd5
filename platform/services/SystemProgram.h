// Running system programs with an argument vector and no shell: no character of an argument has
// any meaning other than itself.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

// Starts the program at the absolute path program with the given arguments (the program's own
// name is passed before them). Returns its process id, or -1 when it could not be started.
pid_t StartProgram(const std::string& program, const std::vector<std::string>& arguments);

// Waits for a started program to end. Returns its exit status, or -1 when it was killed by a
// signal or cannot be waited for.
int WaitProgram(pid_t process);

// Starts the program and waits for it: its exit status, or -1.
int RunProgram(const std::string& program, const std::vector<std::string>& arguments);

} // namespace platform
