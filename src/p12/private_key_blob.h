// The PRIVATEKEYBLOB the key conversion reads: BLOBHEADER, RSAPUBKEY ("RSA2", bit length,
// public exponent), then the numbers little-endian at full (modulus, private exponent) or half
// (the rest) width of the bit length, each rounded up to whole bytes.
#pragma once

#include <cstdint>

#include "p12/reader/rsa_key.h"

// The bit length the blob states: the modulus's own.
std::uint32_t BlobBitLength(ByteView modulus) noexcept;

// False when the key cannot be written at that bit length: an exponent beyond 32 bits, or a
// number wider than its field (very unbalanced primes).
bool KeyFitsBlob(const RsaKeyNumbers& numbers, std::uint32_t bitLength) noexcept;

// The blob's byte order, which the provider's key property shares.
void PutLittleEndian32(std::uint8_t* at, std::uint32_t value) noexcept;

std::uint32_t PrivateKeyBlobLength(std::uint32_t bitLength) noexcept;

// Writes PrivateKeyBlobLength(bitLength) bytes; the key must fit.
void WritePrivateKeyBlob(const RsaKeyNumbers& numbers, std::uint32_t bitLength,
                         std::uint8_t* blob) noexcept;
