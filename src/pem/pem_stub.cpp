#include "pem/pem.h"

void Base64Encode(const std::uint8_t*, std::uint32_t, char*, std::uint32_t* outputLength) noexcept {
  *outputLength = 0;
}

ResultCode _WriteKeyAndCert(const CmdParams&, const std::uint8_t*, std::uint32_t,
                            const std::uint8_t*, std::uint32_t) {
  return E_FAIL;
}
