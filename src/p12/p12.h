// PKCS#12 import: reads the file, imports it with its password through the provider, picks the
// first certificate whose private key can be had and hands over the DER key and certificate.
#pragma once

#include <cstdint>

#include "app/cmd_params.h"
#include "common/result.h"

// The two buffers come from AllocateBytes and belong to the caller on every result.
ResultCode _GetKeyAndCert(const CmdParams& params, std::uint8_t** keyBytes,
                          std::uint32_t* keyLength, std::uint8_t** certBytes,
                          std::uint32_t* certLength);
