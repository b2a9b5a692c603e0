// Runs the import stage as the driver does and keeps what it handed over.
#pragma once

#include <cstdint>
#include <string>

#include "common/result.h"
#include "support/bytes.h"
#include "support/files.h"  // ReadBytes, WriteBytes and TempPath, which its callers use

struct StageOutput {
  ResultCode result = S_OK;
  bool keyGiven = false;   // keyBytes was set
  bool certGiven = false;  // certBytes was set
  std::uint32_t keyLength = 0;
  std::uint32_t certLength = 0;
  Bytes key;
  Bytes cert;
};

// Calls _GetKeyAndCert for the file and UTF-16 password, copies the two buffers and releases
// them as the driver would. `around`, when given, is called with true just before the stage
// and with false just after it.
StageOutput RunStage(const std::string& p12File, const std::u16string& password,
                     void (*around)(bool inStage) = nullptr);
