#include "common/heap_buffer.h"

#include "common/memory.h"
#include "common/wipe.h"

HeapBuffer::~HeapBuffer() {
  if (bytes_ != nullptr && contents_ == Contents::KeyMaterial) {
    WipeBuffer(bytes_, length_);
  }
  ReleaseBytes(bytes_);
}

bool HeapBuffer::Allocate(std::uint32_t length) noexcept {
  bytes_ = static_cast<std::uint8_t*>(AllocateBytes(length));
  allocated_ = bytes_ != nullptr ? length : 0;
  length_ = allocated_;
  return bytes_ != nullptr;
}

void HeapBuffer::SetLength(std::uint32_t length) noexcept {
  length_ = length < allocated_ ? length : allocated_;
}
