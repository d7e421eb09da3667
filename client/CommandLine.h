#ifndef COMMAND_LINE_H
#define COMMAND_LINE_H

#include <optional>

// The client's command line: Qt's options, Ice's (--Ice.*, --IceSSL.* and
// the like) and its own properties (--Hello.*), plus --help and --version.

// Answers --help and --version, which need neither a display nor a config:
// the exit status if one was asked for, else nothing.
std::optional<int> answerInformationalOptions(int argc, char* argv[]);

// Before the toolkit starts, so that it needs no display: reports the first
// argument that is none of the above on stderr and gives status 2.
std::optional<int> rejectUnknownArguments(int argc, char* argv[]);

#endif
