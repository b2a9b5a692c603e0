// A watch over every heap buffer the stages take from AllocateBytes, to check what each one held
// as it went back; given the key encoder's WipeHook, also what is handed to the hook.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "support/bytes.h"

class BufferWatch {
 public:
  // The shape of the encoder's WipeHook; the watch does not need the encoder to hold one.
  using WipeFunction = std::int32_t (*)(std::uint32_t length, std::uint8_t* bytes);

  struct Release {
    std::size_t index = 0;  // the buffer's allocation, counted from 0 while the watch lives
    Bytes bytes;            // the whole buffer, as it went back
    bool hooked = false;    // given to the hook over its whole size after it was handed out
  };

  // With `hook` (the address of WipeHook), every wipe through the hook is recorded and then
  // done as before, until the watch ends.
  explicit BufferWatch(WipeFunction* hook = nullptr);
  ~BufferWatch();
  BufferWatch(const BufferWatch&) = delete;
  BufferWatch& operator=(const BufferWatch&) = delete;

  // Fills every new buffer with `value`, as stale heap bytes would be.
  void FillNewBuffers(std::uint8_t value) { fill_ = value; }
  // Called with each release as it happens, to order it among a test's other events.
  void OnRelease(std::function<void(const Release&)> listener) { listener_ = std::move(listener); }

  const std::vector<Release>& Releases() const { return releases_; }  // in release order
  const Bytes& AtRelease(std::size_t index) const;                    // by allocation index
  const std::vector<Bytes>& Hooked() const { return hooked_; }        // before the hook wiped them
  std::size_t LiveCount() const { return live_.size(); }              // handed out, not released

 private:
  struct Live {
    std::size_t index = 0;
    std::size_t size = 0;
    bool hooked = false;
  };
  static void OnAllocate(const void* bytes, std::size_t count);
  static void OnReleaseBytes(const void* bytes);
  static std::int32_t OnWipe(std::uint32_t length, std::uint8_t* bytes);

  std::map<const void*, Live> live_;
  std::vector<Release> releases_;
  std::vector<Bytes> hooked_;
  std::size_t allocationCount_ = 0;
  int fill_ = -1;
  std::function<void(const Release&)> listener_;
  WipeFunction* hook_ = nullptr;
  WipeFunction previousHook_ = nullptr;
};

bool AllBytesAre(const Bytes& bytes, std::uint8_t value);
