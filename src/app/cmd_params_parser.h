// The command line into CmdParams.
#pragma once

#include "app/cmd_params.h"
#include "common/result.h"

// Reads the option/value pairs from argv[1] on into `params`. Afterwards every "-passwd" value
// it copied is overwritten in argv, so that the process list no longer shows the password.
ResultCode ParseCmdParams(int argc, char** argv, CmdParams& params);
