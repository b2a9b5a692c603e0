// The four parameters of a run, filled from the command line.
#pragma once

#include "common/result.h"
#include "common/text_value.h"

struct CmdParams {
  TextValue keyFile;
  TextValue certFile;
  TextValue p12File;
  TextValue password;

  // Reads the option/value pairs from argv[1] on. Afterwards every "-passwd" value it copied is
  // overwritten in argv, so that the process list no longer shows the password.
  ResultCode Parse(int argc, char** argv);
  void Reset() noexcept;
};
