// Arbitrary bytes as the PKCS#12 file, through the whole import and the key encoding. The first
// byte picks the password: odd for "fuzz", even for none; the rest is the file, served from
// memory. Every result must be one the import can give here, with its buffers as it promises.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "app/cmd_params.h"
#include "common/memory.h"
#include "common/wipe.h"
#include "p12/p12.h"
#include "platform/platform.h"

namespace {

constexpr char kFileName[] = "fuzz.p12";

// Serves one file from memory and swallows the log, so that a run touches no disk; every
// other call goes to the native platform.
class MemoryFilePlatform : public Platform {
 public:
  MemoryFilePlatform(const std::uint8_t* bytes, std::uint32_t length) noexcept
      : inner_(NativePlatform()), bytes_(bytes), length_(length) {}

  FileHandle OpenForReading(const char* name) override {
    return std::strcmp(name, kFileName) == 0 ? kFileHandle : inner_.OpenForReading(name);
  }
  FileHandle CreateNewFile(const char* name, FileRights rights) override {
    return inner_.CreateNewFile(name, rights);
  }
  FileHandle OpenForAppending(const char* name) override {
    return std::strcmp(name, inner_.LogFilePath()) == 0 ? kLogHandle
                                                        : inner_.OpenForAppending(name);
  }
  std::uint32_t FileSize(FileHandle file) override {
    return file == kFileHandle ? length_ : inner_.FileSize(file);
  }
  bool ReadFile(FileHandle file, void* bytes, std::uint32_t count) override {
    if (file != kFileHandle) {
      return inner_.ReadFile(file, bytes, count);
    }
    if (count > length_) {
      __builtin_trap();  // the import reads exactly the size it was told
    }
    if (count > 0) {
      std::memcpy(bytes, bytes_, count);
    }
    return true;
  }
  bool WriteFile(FileHandle file, const void* bytes, std::uint32_t count) override {
    return file == kLogHandle || inner_.WriteFile(file, bytes, count);
  }
  void CloseFile(FileHandle file) override {
    if (file != kFileHandle && file != kLogHandle) {
      inner_.CloseFile(file);
    }
  }
  std::uint32_t LastError() override { return inner_.LastError(); }
  FileErrorKind ClassifyFileError(std::uint32_t error) override {
    return inner_.ClassifyFileError(error);
  }
  // The log is on, so that its lines are formatted too.
  bool ReadUserSettingWord(const char*, const char*, std::uint32_t* word) override {
    *word = 1;
    return true;
  }
  bool UserName(char* buffer, std::uint32_t size) override {
    std::strncpy(buffer, "fuzzer", size);
    return size > 0;
  }
  LocalTime Now() override { return LocalTime{2010, 7, 9, 14, 5, 37}; }
  const char* LogFilePath() override { return inner_.LogFilePath(); }

 private:
  static constexpr FileHandle kFileHandle = 0x10001;
  static constexpr FileHandle kLogHandle = 0x10002;
  Platform& inner_;
  const std::uint8_t* bytes_;
  std::uint32_t length_;
};

// Whether the bytes are exactly one DER SEQUENCE: tag, a length field that fits, and content
// that ends where the buffer ends.
bool IsOneSequence(const std::uint8_t* bytes, std::uint32_t length) {
  if (length < 2 || bytes[0] != 0x30) {
    return false;
  }
  std::uint64_t contentLength = bytes[1];
  std::uint32_t headerLength = 2;
  if (bytes[1] >= 0x80) {
    const std::uint32_t octets = bytes[1] & 0x7Fu;
    if (octets == 0 || octets > 4 || length < 2 + octets) {
      return false;
    }
    contentLength = 0;
    for (std::uint32_t i = 0; i < octets; ++i) {
      contentLength = contentLength << 8 | bytes[2 + i];
    }
    headerLength += octets;
  }
  return headerLength + contentLength == length;
}

// Nothing here runs out of memory and the file always opens and reads, so only the results
// that the file's contents decide can come back.
bool IsContentFailure(ResultCode result) {
  return result == CONV_E_NOT_PKCS12 || result == CONV_E_P12_DECODE ||
         result == CONV_E_BAD_PASSWORD || result == CONV_E_NO_CERTIFICATE ||
         result == CONV_E_KEY_EXTRACTION;
}

void CheckOutcome(ResultCode result, const std::uint8_t* keyBytes, std::uint32_t keyLength,
                  const std::uint8_t* certBytes, std::uint32_t certLength) {
  if (result == S_OK) {
    if (keyBytes == nullptr || certBytes == nullptr || !IsOneSequence(keyBytes, keyLength) ||
        !IsOneSequence(certBytes, certLength)) {
      __builtin_trap();
    }
    return;
  }
  // Every such failure comes before the copies, so no buffer is handed over.
  if (!IsContentFailure(result) || keyBytes != nullptr || certBytes != nullptr) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size - 1 > UINT32_MAX) {
    return 0;
  }
  MemoryFilePlatform platform(data + 1, static_cast<std::uint32_t>(size - 1));
  ScopedPlatform scope(platform);
  CmdParams params;
  params.Reset();
  params.p12File = TextValue(kFileName);
  if ((data[0] & 1) != 0) {
    params.password = TextValue("fuzz");
  }

  std::uint8_t* keyBytes = nullptr;
  std::uint32_t keyLength = 0;
  std::uint8_t* certBytes = nullptr;
  std::uint32_t certLength = 0;
  const ResultCode result = _GetKeyAndCert(params, &keyBytes, &keyLength, &certBytes, &certLength);
  CheckOutcome(result, keyBytes, keyLength, certBytes, certLength);

  // Released as the driver releases them.
  if (keyBytes != nullptr && keyLength > 0) {
    WipeBuffer(keyBytes, keyLength);
  }
  ReleaseBytes(keyBytes);
  ReleaseBytes(certBytes);
  params.Reset();
  return 0;
}
