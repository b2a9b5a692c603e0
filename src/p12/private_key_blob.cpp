/*
 * Lays out an RSA private key as a 20-byte header followed by seven little-endian fields with
 * nothing between them. One bit length, taken from the modulus, sets the field widths, so the fit
 * check, the length calculation and the writer must all get the same value. The fit check has to
 * come first: the writer drops the high bytes of a number wider than its field and reports
 * nothing.
 */
#include "p12/private_key_blob.h"

namespace {

constexpr std::uint8_t kPrivateKeyBlob = 7;
constexpr std::uint8_t kBlobVersion = 2;
constexpr std::uint32_t kCalgRsaKeyx = 0xA400;
constexpr std::uint32_t kRsa2Magic = 0x32415352;  // "RSA2"
constexpr std::uint32_t kBlobHeaderLength = 20;

// Eight bits for each byte after the first, plus the first byte up to its highest set bit: 01 00
// 01 gives 16 + 1 = 17. The first byte must not be zero, as 00 01 would give 8.
std::uint32_t BitLength(ByteView magnitude) noexcept {
  if (magnitude.empty()) {
    return 0;
  }
  std::uint32_t bits = static_cast<std::uint32_t>(magnitude.size() - 1) * 8;
  for (unsigned top = magnitude[0]; top != 0; top >>= 1) {
    ++bits;
  }
  return bits;
}

// The number little-endian in a zero-filled field of `width` bytes.
std::uint8_t* PutField(std::uint8_t* at, ByteView number, std::size_t width) noexcept {
  for (std::size_t i = 0; i < width; ++i) {
    // The numbers are big-endian, so their last byte goes first: 01 02 in four bytes becomes 02 01
    // 00 00.
    at[i] = i < number.size() ? number[number.size() - 1 - i] : 0;
  }
  return at + width;
}

// Field widths rounded up, as CryptoAPI lays out a key whose size is not a multiple of 16 bits:
// a 1032-bit key has 129-byte and 65-byte fields.
std::uint32_t FullWidth(std::uint32_t bitLength) noexcept { return (bitLength + 7) / 8; }
std::uint32_t HalfWidth(std::uint32_t bitLength) noexcept { return (bitLength + 15) / 16; }

}  // namespace

void PutLittleEndian32(std::uint8_t* at, std::uint32_t value) noexcept {
  for (int i = 0; i < 4; ++i) {
    at[i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

std::uint32_t BlobBitLength(ByteView modulus) noexcept { return BitLength(modulus); }

bool KeyFitsBlob(const RsaKeyNumbers& numbers, std::uint32_t bitLength) noexcept {
  const std::size_t full = FullWidth(bitLength);
  const std::size_t half = HalfWidth(bitLength);
  // Zero bits means there is no modulus. Sizes include leading zero bytes, so a padded number can
  // fail although its value would fit.
  return bitLength > 0 && numbers.publicExponent.size() <= 4 && numbers.modulus.size() <= full &&
         numbers.privateExponent.size() <= full && numbers.prime1.size() <= half &&
         numbers.prime2.size() <= half && numbers.exponent1.size() <= half &&
         numbers.exponent2.size() <= half && numbers.coefficient.size() <= half;
}

// For 1032 bits: 20 + 2 * 129 + 5 * 65 = 603 bytes.
std::uint32_t PrivateKeyBlobLength(std::uint32_t bitLength) noexcept {
  return kBlobHeaderLength + FullWidth(bitLength) * 2 + HalfWidth(bitLength) * 5;
}

void WritePrivateKeyBlob(const RsaKeyNumbers& numbers, std::uint32_t bitLength,
                         std::uint8_t* blob) noexcept {
  const std::size_t full = FullWidth(bitLength);
  const std::size_t half = HalfWidth(bitLength);
  blob[0] = kPrivateKeyBlob;
  blob[1] = kBlobVersion;
  blob[2] = 0;
  blob[3] = 0;
  PutLittleEndian32(blob + 4, kCalgRsaKeyx);
  PutLittleEndian32(blob + 8, kRsa2Magic);
  PutLittleEndian32(blob + 12, bitLength);
  PutField(blob + 16, numbers.publicExponent, 4);
  std::uint8_t* at = blob + kBlobHeaderLength;
  at = PutField(at, numbers.modulus, full);
  at = PutField(at, numbers.prime1, half);
  at = PutField(at, numbers.prime2, half);
  at = PutField(at, numbers.exponent1, half);
  at = PutField(at, numbers.exponent2, half);
  at = PutField(at, numbers.coefficient, half);
  PutField(at, numbers.privateExponent, full);
}
