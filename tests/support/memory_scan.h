// Scans of the process's own writable memory for secrets left behind. Needles are kept
// inverted, so that the test's own copies never match; each scan inverts its needle just for
// the search.
#pragma once

#include <string>

#include "support/bytes.h"

// "Fixture-pw1", the fixtures' password, inverted.
extern const Bytes kInvertedPassword;

Bytes Inverted(const Bytes& bytes);
// The UTF-16 units of an inverted text, inverted.
Bytes InvertedUtf16(const Bytes& invertedText, bool bigEndian);
// A number of the key of a file under the password whose UTF-8 is `invertedUtf8` (the text
// between `label` and `next` in `openssl rsa -text`), inverted, from `openssl` in hexadecimal, so
// that the raw bytes never appear in this process uninverted. Empty when it cannot be had.
Bytes InvertedKeyNumber(const std::string& file, const char* label, const char* next,
                        const Bytes& invertedUtf8 = kInvertedPassword);
// The first prime of the key of a file under the password whose UTF-8 is `invertedUtf8`,
// inverted, from `openssl` in hexadecimal, so that the raw bytes never appear in this process
// uninverted. Empty when it cannot be had.
Bytes InvertedPrime(const std::string& file, const Bytes& invertedUtf8 = kInvertedPassword);
// How often the needle occurs in the writable mappings of the process (heap, anonymous memory,
// stacks and data).
int CountInMemory(const Bytes& invertedNeedle);
// Whether the process runs under AddressSanitizer, whose shadow mappings cannot be scanned.
bool UnderAddressSanitizer();
