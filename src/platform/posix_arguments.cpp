// On Linux argv is the one copy of the command line: its bytes are those typed, and the process
// list reads the argument area that argv points into, which the caller overwrites itself.
#include "platform/arguments.h"

bool ArgumentsAreAsTyped(int, char**) noexcept { return true; }

void HideCommandLinePasswords() noexcept {}
