// Test helpers for the key encoding: a watch over every heap buffer and every WipeHook call,
// and byte helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "der/der.h"

using Bytes = std::vector<std::uint8_t>;

Bytes FromHex(const std::string& hex);
std::string ToHex(const Bytes& bytes);
Bytes ContentOf(const Asn1Element& element);   // empty when there is none
Bytes EncodingOf(const Asn1Element& element);  // empty when there is none

// While it lives, records each buffer released by ReleaseBytes (with the bytes it held then)
// and what WipeHook was given; the hook still wipes as before.
class BufferWatch {
 public:
  struct Release {
    Bytes bytes;          // the whole buffer, as it went back
    bool hooked = false;  // given to WipeHook over its whole size after it was handed out
  };

  BufferWatch();
  ~BufferWatch();
  BufferWatch(const BufferWatch&) = delete;
  BufferWatch& operator=(const BufferWatch&) = delete;

  const std::vector<Release>& Releases() const { return releases_; }
  const std::vector<Bytes>& Hooked() const { return hooked_; }  // before the hook wiped them
  std::size_t LiveCount() const { return live_.size(); }        // handed out, not released

 private:
  struct Live {
    std::size_t size = 0;
    bool hooked = false;
  };
  static void OnAllocate(const void* bytes, std::size_t count);
  static void OnRelease(const void* bytes);
  static std::int32_t OnWipe(std::uint32_t length, std::uint8_t* bytes);

  std::map<const void*, Live> live_;
  std::vector<Release> releases_;
  std::vector<Bytes> hooked_;
  WipeHookFunction previousHook_;
};

// An encoding holder: a length and a pointer, never key bytes, freed without the hook.
bool IsEncodingHolder(const BufferWatch::Release& release);
bool AllBytesAre(const Bytes& bytes, std::uint8_t value);
