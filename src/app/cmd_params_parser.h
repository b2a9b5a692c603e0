// The command line into CmdParams.
#pragma once

#include "app/cmd_params.h"
#include "common/result.h"

// Reads the option/value pairs from argv[1] on into `params`; a command line whose argv does not
// hold the arguments as typed (platform/arguments.h) is refused, unread. As soon as a "-passwd"
// value is copied it is overwritten in argv and in the platform's other copies of the command
// line, so that the process list no longer shows the password; when the command line is refused,
// also any argument after a "-passwd" it did not reach.
ResultCode ParseCmdParams(int argc, char** argv, CmdParams& params);

// Overwrites in argv every argument that follows a "-passwd" (in any case), for a command line
// that is not parsed or not to its end: a password it leaves unread is still a password. The
// platform's other copies of the command line are overwritten too.
void HidePasswordArguments(int argc, char** argv) noexcept;
