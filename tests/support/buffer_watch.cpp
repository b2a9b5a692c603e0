/*
 * Records each observed buffer from allocation to release through static callbacks, which find
 * their object in currentWatch; watches therefore must not overlap. An allocation enters live_
 * under its address, a wipe may mark it, and its release moves it to releases_ with a copy of its
 * bytes.
 */
#include "support/buffer_watch.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "common/memory.h"

namespace {
BufferWatch* currentWatch = nullptr;
}  // namespace

BufferWatch::BufferWatch(WipeFunction* hook) : hook_(hook) {
  currentWatch = this;
  SetAllocationObserver(&OnAllocate);
  SetReleaseObserver(&OnReleaseBytes);
  if (hook_ != nullptr) {
    previousHook_ = *hook_;
    *hook_ = &OnWipe;
  }
}

BufferWatch::~BufferWatch() {
  if (hook_ != nullptr) {
    *hook_ = previousHook_;
  }
  SetReleaseObserver(nullptr);
  SetAllocationObserver(nullptr);
  currentWatch = nullptr;
}

const Bytes& BufferWatch::AtRelease(std::size_t index) const {
  for (const Release& release : releases_) {
    if (release.index == index) {
      return release.bytes;
    }
  }
  throw std::out_of_range("no release of allocation " + std::to_string(index));
}

void BufferWatch::OnAllocate(const void* bytes, std::size_t count) {
  // The fill is an int so that -1 can mean none while 0 to 255 all remain usable.
  if (currentWatch->fill_ >= 0) {
    std::memset(const_cast<void*>(bytes), currentWatch->fill_, count);
  }
  currentWatch->live_[bytes] = Live{currentWatch->allocationCount_++, count, false};
}

void BufferWatch::OnReleaseBytes(const void* bytes) {
  auto found = currentWatch->live_.find(bytes);
  if (found == currentWatch->live_.end()) {
    return;  // handed out before the watch began
  }
  const auto* first = static_cast<const std::uint8_t*>(bytes);
  const Live& live = found->second;
  // The copy must come before the erase, since live refers into the map entry.
  currentWatch->releases_.push_back(
      Release{live.index, Bytes(first, first + live.size), live.hooked});
  currentWatch->live_.erase(found);
  if (currentWatch->listener_) {
    currentWatch->listener_(currentWatch->releases_.back());
  }
}

std::int32_t BufferWatch::OnWipe(std::uint32_t length, std::uint8_t* bytes) {
  currentWatch->hooked_.emplace_back(bytes, bytes + length);
  auto found = currentWatch->live_.find(bytes);
  // Only a wipe from the buffer's start over its whole size counts: 16 bytes of a 32-byte buffer
  // are recorded in hooked_ but leave the mark unset.
  if (found != currentWatch->live_.end() && found->second.size == length) {
    found->second.hooked = true;
  }
  return currentWatch->previousHook_(length, bytes);
}

bool AllBytesAre(const Bytes& bytes, std::uint8_t value) {
  return std::all_of(bytes.begin(), bytes.end(),
                     [value](std::uint8_t byte) { return byte == value; });
}
