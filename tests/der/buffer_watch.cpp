/*
 * Follows heap buffers from allocation to release and notes which were wiped through the hook, so
 * tests can inspect the bytes a buffer held when it went back. The observers and the hook are
 * static functions that find their watch through one shared pointer. Small helpers convert hex and
 * copy out an element's bytes.
 */
#include "buffer_watch.h"

#include <algorithm>
#include <cstdio>

#include "common/memory.h"

namespace {
// One watch at a time: a second one would take over this pointer and leave it null when it ends.
BufferWatch* currentWatch = nullptr;
}  // namespace

Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  // Works in pairs, so an odd last digit is dropped: ABC gives only AB.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::string ToHex(const Bytes& bytes) {
  std::string hex;
  char digits[3];
  for (std::uint8_t byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02X", byte);
    hex += digits;
  }
  return hex;
}

Bytes ContentOf(const Asn1Element& element) {
  if (element.content == nullptr) {
    return {};
  }
  return Bytes(element.content, element.content + element.contentLength);
}

Bytes EncodingOf(const Asn1Element& element) {
  if (element.encoding == nullptr || element.encoding->bytes == nullptr) {
    return {};
  }
  return Bytes(element.encoding->bytes, element.encoding->bytes + element.encoding->length);
}

BufferWatch::BufferWatch() : previousHook_(WipeHook) {
  // Set before the callbacks are installed, because they use it unchecked; the destructor clears
  // it last for the same reason.
  currentWatch = this;
  SetAllocationObserver(&OnAllocate);
  SetReleaseObserver(&OnRelease);
  WipeHook = &OnWipe;
}

BufferWatch::~BufferWatch() {
  WipeHook = previousHook_;
  SetReleaseObserver(nullptr);
  SetAllocationObserver(nullptr);
  currentWatch = nullptr;
}

void BufferWatch::OnAllocate(const void* bytes, std::size_t count) {
  currentWatch->live_[bytes] = Live{count, false};
}

void BufferWatch::OnRelease(const void* bytes) {
  auto found = currentWatch->live_.find(bytes);
  if (found == currentWatch->live_.end()) {
    return;  // handed out before the watch began
  }
  const auto* first = static_cast<const std::uint8_t*>(bytes);
  currentWatch->releases_.push_back(
      Release{Bytes(first, first + found->second.size), found->second.hooked});
  currentWatch->live_.erase(found);
}

std::int32_t BufferWatch::OnWipe(std::uint32_t length, std::uint8_t* bytes) {
  // Copied before the previous hook overwrites the bytes.
  currentWatch->hooked_.emplace_back(bytes, bytes + length);
  auto found = currentWatch->live_.find(bytes);
  // Wiping 5 bytes of a 6-byte buffer does not count as hooked.
  if (found != currentWatch->live_.end() && found->second.size == length) {
    found->second.hooked = true;
  }
  return currentWatch->previousHook_(length, bytes);
}

bool IsEncodingHolder(const BufferWatch::Release& release) {
  return !release.hooked && release.bytes.size() == sizeof(Asn1Encoding);
}

bool AllBytesAre(const Bytes& bytes, std::uint8_t value) {
  return std::all_of(bytes.begin(), bytes.end(),
                     [value](std::uint8_t byte) { return byte == value; });
}
