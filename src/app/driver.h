// The program's one pass: parameters, import, output, message, clean-up.
#pragma once

#include <cstdint>

#include "app/cmd_params.h"
#include "common/result.h"

// The DER key and certificate between the import and the output stage, owned by the driver.
// Both buffers come from AllocateBytes; a length may be set while its buffer is absent.
struct KeyCertBuffers {
  std::uint8_t* keyBytes = nullptr;
  std::uint32_t keyLength = 0;
  std::uint8_t* certBytes = nullptr;
  std::uint32_t certLength = 0;
};

// The two conversion stages, replaceable so that tests can drive the driver alone.
struct Stages {
  ResultCode (*getKeyAndCert)(const CmdParams& params, std::uint8_t** keyBytes,
                              std::uint32_t* keyLength, std::uint8_t** certBytes,
                              std::uint32_t* certLength);
  ResultCode (*writeKeyAndCert)(const CmdParams& params, const std::uint8_t* keyBytes,
                                std::uint32_t keyLength, const std::uint8_t* certBytes,
                                std::uint32_t certLength);
};

Stages ProgramStages() noexcept;

// Runs once and returns the process exit status, which is always 0.
int RunProgram(int argc, char** argv, const Stages& stages);
