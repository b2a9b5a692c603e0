// Runs the built brantex (or, with BRANTEX_RUNNER set, through that runner such as wine) and
// collects what it printed, for the end-to-end tests.
#pragma once

#include <string>
#include <vector>

#include "support/files.h"

struct RunResult {
  std::string out;
  std::string err;
  int exitStatus = -1;
};

// The binary under test: $BRANTEX_BINARY, else the path the build compiled in.
std::string BrantexBinary();

// Whether the binary under test is the Windows program (run under wine).
bool IsWindowsBinary();

// What the binary under test prints for `text`, given with "\n" line ends: the Windows program
// ends every line with CR LF.
std::string ConsoleText(const std::string& text);

// Runs `command` (a program found on PATH and its arguments) in `directory` (empty: the current
// one), with the extra environment entries ("NAME=value") added to the inherited environment.
RunResult RunCommand(const std::vector<std::string>& command, const std::string& directory = "",
                     const std::vector<std::string>& environment = {});

// Runs the binary with `arguments` in `directory` (empty: the current one), with the extra
// environment entries ("NAME=value") added to the inherited environment.
RunResult RunBrantex(const std::vector<std::string>& arguments, const std::string& directory = "",
                     const std::vector<std::string>& environment = {});
