// The command line into CmdParams.
#pragma once

#include "app/cmd_params.h"
#include "common/result.h"

// Reads the option/value pairs from argv[1] on into `params`. Afterwards every "-passwd" value
// it copied is overwritten in argv, so that the process list no longer shows the password; when
// the command line is refused, also any argument after a "-passwd" it did not reach.
ResultCode ParseCmdParams(int argc, char** argv, CmdParams& params);

// Overwrites in argv every argument that follows a "-passwd" (in any case), for a command line
// that is not parsed or not to its end: a password it leaves unread is still a password.
void HidePasswordArguments(int argc, char** argv) noexcept;
