// PEM output: Base64 in lines of 76 characters and the two PEM files, which are only ever
// created new; nothing here opens, truncates or deletes an existing file.
#pragma once

#include <cstdint>

#include "app/cmd_params.h"
#include "common/result.h"

// With a null output, only sets *outputLength to the size of the text. Otherwise writes exactly
// that many bytes (no terminator) and sets *outputLength again.
void Base64Encode(const std::uint8_t* input, std::uint32_t inputLength, char* output,
                  std::uint32_t* outputLength) noexcept;

ResultCode _WriteKeyAndCert(const CmdParams& params, const std::uint8_t* keyBytes,
                            std::uint32_t keyLength, const std::uint8_t* certBytes,
                            std::uint32_t certLength);
