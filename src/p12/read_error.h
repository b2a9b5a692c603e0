// The one status of the PKCS#12 reader, from the BER reader up to the import. Every part says
// in these words what stopped it, and passes a failure up unchanged with PASS_UP; only the
// reader's provider turns a status into the error values the stage reads.
#pragma once

// Left as written: clang-format 14 takes the attribute for the start of a braced list.
// clang-format off
enum class [[nodiscard]] ReadStatus {
  Ok,
  // Not the structure, an identifier or an element the caller asked for; truncated. Bytes
  // decrypted with a wrong key look like this too, so the import reads a Malformed part of
  // decrypted content as WrongPassword unless the MAC proved the password.
  Malformed,
  // More than kBerMaxDepth constructed elements nested. Refused as Malformed is, and kept apart
  // only so that the depth bound can be seen to hold.
  TooDeep,
  // Well formed, but an algorithm or a structure read nowhere here.
  Unsupported,
  // A parameter beyond the limits of p12/limits.h, or an INTEGER too large (or negative) for
  // the number asked for; where such a number only names a version, the reader calls it
  // Malformed.
  OverBounds,
  // The MAC does not match, a decryption's padding is wrong (the key is wrong, as a rule because
  // the password is), or the password has no form a producer can have written.
  WrongPassword,
  NoMemory,
};
// clang-format on

// Whether the bytes are not what they must be, deep nesting included.
constexpr bool IsMalformed(ReadStatus status) noexcept {
  return status == ReadStatus::Malformed || status == ReadStatus::TooDeep;
}

// Runs a step and returns its status from the calling function when it is not Ok.
#define PASS_UP(step)                          \
  do {                                         \
    const ReadStatus passedUpStatus_ = (step); \
    if (passedUpStatus_ != ReadStatus::Ok) {   \
      return passedUpStatus_;                  \
    }                                          \
  } while (false)
