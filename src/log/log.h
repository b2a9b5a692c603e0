// The optional diagnostic log: one line per failed platform call and per stage return, written
// only while the per-user "LogError" setting is on. It never fails and never affects a result.
#pragma once

#include <cstdint>

void WriteLog(const char* label, const char* message, std::int32_t formatArgument,
              std::uint32_t value) noexcept;
