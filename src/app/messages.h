// The one message of a run: result code to text, read from the program's message table.
#pragma once

#include <cstdint>

#include "common/result.h"
#include "common/text_value.h"
#include "platform/resources.h"

TextValue _GetResultString(ResultCode result);
// The language in which `module` is read, whatever the system's own.
std::uint16_t _GetMessageLanguage(ModuleHandle module) noexcept;
// `text` receives a zero-terminated UTF-16 copy of the entry, released with ReleaseBytes.
ResultCode _LoadTableString(ModuleHandle module, std::uint16_t language, std::uint16_t messageId,
                            char16_t** text) noexcept;

// The message id that stands for a result code.
std::uint16_t MessageIdFor(ResultCode result) noexcept;
