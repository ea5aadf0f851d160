// The service program's command line: usage, install, uninstall, serve, run.
#pragma once

namespace svc {

// Prints the usage text.
void printUsage();

} // namespace svc

// The program's entry: runs the command of the first argument and returns
// the exit code.
int wmain(int argc, char **argv);
