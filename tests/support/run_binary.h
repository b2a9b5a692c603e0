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

// Runs the binary with `arguments` in `directory` (empty: the current one), with the extra
// environment entries ("NAME=value") added to the inherited environment.
RunResult RunBrantex(const std::vector<std::string>& arguments, const std::string& directory = "",
                     const std::vector<std::string>& environment = {});
