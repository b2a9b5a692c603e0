// The four parameters of a run: the record the stages read. The parser that fills it from the
// command line is apart (app/cmd_params_parser.h), so that the stages need none of it.
#pragma once

#include "common/text_value.h"

struct CmdParams {
  TextValue keyFile;
  TextValue certFile;
  TextValue p12File;
  TextValue password;

  void Reset() noexcept {
    keyFile.Release();
    certFile.Release();
    p12File.Release();
    password.Release();
  }
};
