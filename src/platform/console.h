// The process's standard streams.
#pragma once

#include <cstddef>

void WriteStandardOutput(const char* bytes, std::size_t length) noexcept;
void WriteStandardError(const char* bytes, std::size_t length) noexcept;
