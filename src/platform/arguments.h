// The process's command line as the system and the C runtime keep it beside argv: whether argv
// holds each argument as it was typed, and the overwriting of passwords in the other copies.
#pragma once

// False when the narrow argv holds another text than the one typed for an argument after the
// program's name: a character the narrow code page cannot hold was left out or replaced by a
// look-alike (a "best fit": U+2215 for '/'), so that acting on it would act on another name.
bool ArgumentsAreAsTyped(int argc, char** argv) noexcept;

// Overwrites, keeping its length, every argument that follows a "-passwd" (in any case) in the
// copies of the command line that others can read besides argv: the system's wide and narrow
// command lines and the C runtime's. Once per process; argv itself is the caller's.
void HideCommandLinePasswords() noexcept;
