// The program's message table as data, generated from messages.rc at build time.
#pragma once

#include "platform/resources.h"

extern const StringTableModule kProgramStringTable;
