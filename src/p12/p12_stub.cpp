/*
 * Answers each import with E_FAIL and writes none of the outputs.
 */
#include "p12/p12.h"

ResultCode _GetKeyAndCert(const CmdParams&, std::uint8_t**, std::uint32_t*, std::uint8_t**,
                          std::uint32_t*) {
  return E_FAIL;
}
