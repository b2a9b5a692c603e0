// TextValue: the program's shared, reference-counted UTF-16 text with a cached narrow form.
// Its buffers are overwritten when the last reference goes, since one of the texts is a password.
#pragma once

#include <cstddef>

class TextValue {
 public:
  TextValue() noexcept = default;  // the empty text
  explicit TextValue(const char* narrow);
  TextValue(const char16_t* wide, std::size_t length);
  TextValue(const TextValue& other) noexcept;
  TextValue(TextValue&& other) noexcept;
  TextValue& operator=(const TextValue& other) noexcept;
  TextValue& operator=(TextValue&& other) noexcept;
  ~TextValue();

  // Joining two values makes a new text; neither operand changes.
  friend TextValue operator+(const TextValue& left, const TextValue& right);
  friend bool operator==(const TextValue& left, const TextValue& right) noexcept;

  std::size_t Length() const noexcept;  // in UTF-16 units
  bool IsEmpty() const noexcept { return Length() == 0; }
  const char16_t* Wide() const noexcept;  // zero-terminated
  const char* Narrow() const;             // zero-terminated, made on first request
  std::size_t NarrowLength() const;

  void Release() noexcept;  // back to the empty text

 private:
  struct Shared;
  explicit TextValue(Shared* shared) noexcept : shared_(shared) {}
  Shared* shared_ = nullptr;
};

// Whole-text comparison that folds only the ASCII letters A to Z.
bool EqualsIgnoringAsciiCase(const TextValue& text, const char16_t* ascii) noexcept;

// An allocation failure inside a TextValue operation ends the process: there is no result
// code for it and nothing sensible to go on with.
[[noreturn]] void TextValueOutOfMemory() noexcept;
