// Result codes of every stage: HRESULT-style signed 32-bit values, S_OK for success.
#pragma once

#include <cstdint>

using ResultCode = std::int32_t;

// Keeps the bit pattern and changes only the sign reading: 0x80004005 becomes -2147467259. Any
// code with the top bit set is therefore negative, and zero stays success.
constexpr ResultCode ResultFromBits(std::uint32_t bits) { return static_cast<ResultCode>(bits); }

// The platform's own headers define these three on Windows, with the same values.
#ifndef S_OK
#define S_OK (ResultFromBits(0x00000000u))
#endif
#ifndef E_FAIL
#define E_FAIL (ResultFromBits(0x80004005u))
#endif
#ifndef E_OUTOFMEMORY
// In HRESULT layout this is facility 7 (Win32) with code 14, unlike the program's own codes below.
#define E_OUTOFMEMORY (ResultFromBits(0x8007000Eu))
#endif

// The program's codes have the failure bit and facility 0: in 0x80007001 the 7 belongs to the low
// 16-bit code 0x7001, not to the facility, so they do not collide with 0x8007xxxx values.
inline constexpr ResultCode CONV_E_USAGE = ResultFromBits(0x80007001u);
inline constexpr ResultCode CONV_E_INVALID_PARAMS = ResultFromBits(0x80007002u);
inline constexpr ResultCode CONV_E_NO_P12_FILE = ResultFromBits(0x80007003u);
inline constexpr ResultCode CONV_E_P12_READ = ResultFromBits(0x80007004u);
// The values skip 0x80007005, so a code cannot be worked out from its position in this list.
inline constexpr ResultCode CONV_E_NOT_PKCS12 = ResultFromBits(0x80007006u);
inline constexpr ResultCode CONV_E_P12_DECODE = ResultFromBits(0x80007007u);
inline constexpr ResultCode CONV_E_NO_CERTIFICATE = ResultFromBits(0x80007008u);
inline constexpr ResultCode CONV_E_KEY_EXTRACTION = ResultFromBits(0x80007009u);
inline constexpr ResultCode CONV_E_OUTPUT_ACCESS_DENIED = ResultFromBits(0x8000700Au);
inline constexpr ResultCode CONV_E_KEY_FILE_EXISTS = ResultFromBits(0x8000700Bu);
inline constexpr ResultCode CONV_E_KEY_FILE_CREATE = ResultFromBits(0x8000700Cu);
inline constexpr ResultCode CONV_E_KEY_FILE_WRITE = ResultFromBits(0x8000700Du);
inline constexpr ResultCode CONV_E_CERT_FILE_EXISTS = ResultFromBits(0x8000700Eu);
inline constexpr ResultCode CONV_E_CERT_FILE_CREATE = ResultFromBits(0x8000700Fu);
// The numbering is hexadecimal: 0x8000700F is followed by 0x80007010.
inline constexpr ResultCode CONV_E_CERT_FILE_WRITE = ResultFromBits(0x80007010u);
inline constexpr ResultCode CONV_E_BAD_PASSWORD = ResultFromBits(0x80007011u);
inline constexpr ResultCode CONV_E_P12_OPEN = ResultFromBits(0x80007012u);

// The unsigned form written into messages and log lines.
constexpr std::uint32_t ResultBits(ResultCode result) { return static_cast<std::uint32_t>(result); }
