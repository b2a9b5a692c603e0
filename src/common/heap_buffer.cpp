/*
 * Keeps the allocated size apart from the length in use, so SetLength can shrink the view and
 * widen it again within one block, while a larger request is cut to the allocated size.
 */
#include "common/heap_buffer.h"

#include "common/memory.h"

HeapBuffer::~HeapBuffer() { Release(); }

void HeapBuffer::Release() noexcept {
  ReleaseBytes(bytes_);
  bytes_ = nullptr;
  allocated_ = 0;
  length_ = 0;
}

bool HeapBuffer::Allocate(std::uint32_t length) noexcept {
  Release();
  bytes_ = static_cast<std::uint8_t*>(AllocateBytes(length));
  allocated_ = bytes_ != nullptr ? length : 0;
  length_ = allocated_;
  return bytes_ != nullptr;
}

void HeapBuffer::SetLength(std::uint32_t length) noexcept {
  length_ = length < allocated_ ? length : allocated_;
}
