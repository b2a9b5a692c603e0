#include "common/heap_buffer.h"
#include "common/secret_bytes.h"
#include "common/text_value.h"
#include "log/log.h"
#include "pem/pem.h"
#include "platform/platform.h"

namespace {

constexpr char kLabel[] = "_WriteKeyAndCert().";
constexpr char kLineEnd[] = "\r\n";

template <std::size_t size>
constexpr std::uint32_t TextLength(const char (&)[size]) {
  return static_cast<std::uint32_t>(size - 1);
}

// What differs between the two output files.
struct PemFileKind {
  const char* beginLine;
  std::uint32_t beginLength;
  const char* endLine;
  std::uint32_t endLength;
  FileRights rights;
  const char* createFailed;
  const char* writeFailed;
  ResultCode existsResult;
  ResultCode createResult;
  ResultCode writeResult;
};

constexpr char kKeyBegin[] = "-----BEGIN RSA PRIVATE KEY-----";
constexpr char kKeyEnd[] = "-----END RSA PRIVATE KEY-----";
constexpr char kCertBegin[] = "-----BEGIN CERTIFICATE-----";
constexpr char kCertEnd[] = "-----END CERTIFICATE-----";

// The key file holds an unencrypted private key, so no other user may read it.
constexpr PemFileKind kKeyFile = {kKeyBegin,
                                  TextLength(kKeyBegin),
                                  kKeyEnd,
                                  TextLength(kKeyEnd),
                                  FileRights::OwnerOnly,
                                  "CreateFile() failed for key file.",
                                  "WriteFile() failed for key file.",
                                  CONV_E_KEY_FILE_EXISTS,
                                  CONV_E_KEY_FILE_CREATE,
                                  CONV_E_KEY_FILE_WRITE};

constexpr PemFileKind kCertFile = {kCertBegin,
                                   TextLength(kCertBegin),
                                   kCertEnd,
                                   TextLength(kCertEnd),
                                   FileRights::Default,
                                   "CreateFile() failed for cert file.",
                                   "WriteFile() failed for cert file.",
                                   CONV_E_CERT_FILE_EXISTS,
                                   CONV_E_CERT_FILE_CREATE,
                                   CONV_E_CERT_FILE_WRITE};

// The Base64 text of one DER buffer, NUL-terminated in a buffer of its own: a SecretBytes for
// the key's text, which is key material, and a plain HeapBuffer for the certificate's.
template <class Buffer>
class PemText {
 public:
  // The buffer's own constructor arguments: how SecretBytes wipes.
  template <class... Arguments>
  explicit PemText(Arguments... arguments) noexcept : buffer_(arguments...) {}

  // False when the buffer cannot be allocated.
  bool Encode(const std::uint8_t* bytes, std::uint32_t length) noexcept {
    // The encoder's lengths hold for inputs below 2 GiB only; nothing larger can be a key or a
    // certificate, and its text could not be held.
    if (length >= 0x80000000u) {
      return false;
    }
    std::uint32_t textLength = 0;
    Base64Encode(bytes, length, nullptr, &textLength);
    if (!buffer_.Allocate(textLength + 1)) {
      return false;
    }
    char* text = reinterpret_cast<char*>(buffer_.Bytes());
    Base64Encode(bytes, length, text, &textLength);
    text[textLength] = 0;
    buffer_.SetLength(textLength);
    return true;
  }

  const char* Text() const noexcept { return reinterpret_cast<const char*>(buffer_.Bytes()); }
  std::uint32_t Length() const noexcept { return static_cast<std::uint32_t>(buffer_.Length()); }

 private:
  Buffer buffer_;
};

TextValue BaseName(const TextValue& p12File) {
  const char16_t* text = p12File.Wide();
  std::size_t start = p12File.Length();
  while (start > 0 && text[start - 1] != u'\\') {
    --start;
  }
  return start == 0 ? p12File : TextValue(text + start, p12File.Length() - start);
}

TextValue OutputName(const TextValue& given, const TextValue& baseName, const char* extension) {
  return given.IsEmpty() ? baseName + TextValue(extension) : given;
}

ResultCode CreateOutput(const TextValue& name, const PemFileKind& kind, File& file) {
  Platform& platform = CurrentPlatform();
  file.Reset(platform.CreateNewFile(name.Narrow(), kind.rights));
  if (file.IsOpen()) {
    return S_OK;
  }
  std::uint32_t error = platform.LastError();
  WriteLog(kLabel, kind.createFailed, 0, error);
  switch (platform.ClassifyFileError(error)) {
    case FileErrorKind::AccessDenied:
      return CONV_E_OUTPUT_ACCESS_DENIED;
    case FileErrorKind::Exists:
      return kind.existsResult;
    case FileErrorKind::Other:
      break;
  }
  return kind.createResult;
}

// Whether the Base64 text already ends its last line: it does when that line is full.
template <class Buffer>
bool EndsWithLineEnd(const PemText<Buffer>& body) {
  std::uint32_t length = body.Length();
  return length == 0 ||
         (length >= 2 && body.Text()[length - 2] == '\r' && body.Text()[length - 1] == '\n');
}

// The pieces, each in a write of its own; the first failure ends the file. The line end after
// the body is left out when the body ends with one already: an empty line before the END line
// makes OpenSSL, and so nginx and most servers, refuse the whole file.
template <class Buffer>
ResultCode WritePem(const File& file, const PemFileKind& kind, const PemText<Buffer>& body) {
  struct Piece {
    const char* bytes;
    std::uint32_t length;
  };
  const std::uint32_t bodyLineEnd = EndsWithLineEnd(body) ? 0 : TextLength(kLineEnd);
  const Piece pieces[] = {{kind.beginLine, kind.beginLength},
                          {kLineEnd, TextLength(kLineEnd)},
                          {body.Text(), body.Length()},
                          {kLineEnd, bodyLineEnd},
                          {kind.endLine, kind.endLength}};
  Platform& platform = CurrentPlatform();
  for (const Piece& piece : pieces) {
    if (piece.length == 0) {
      continue;
    }
    if (!platform.WriteFile(file.Handle(), piece.bytes, piece.length)) {
      WriteLog(kLabel, kind.writeFailed, 0, platform.LastError());
      return kind.writeResult;
    }
  }
  return S_OK;
}

ResultCode EncodeAndWrite(const TextValue& keyName, const TextValue& certName,
                          const std::uint8_t* keyBytes, std::uint32_t keyLength,
                          const std::uint8_t* certBytes, std::uint32_t certLength) {
  // Declared in the reverse of the clean-up order: the key file closes first, then the
  // certificate file; then the key text is wiped and freed, then the certificate text.
  PemText<HeapBuffer> certText;
  PemText<SecretBytes> keyText(SecretBytes::Wipe::KeyRule);
  File certFile;
  File keyFile;
  if (!keyText.Encode(keyBytes, keyLength) || !certText.Encode(certBytes, certLength)) {
    return E_OUTOFMEMORY;
  }
  ResultCode result = CreateOutput(keyName, kKeyFile, keyFile);
  if (result == S_OK) {
    result = WritePem(keyFile, kKeyFile, keyText);
  }
  // The key file stays open until the certificate file is done.
  if (result == S_OK) {
    result = CreateOutput(certName, kCertFile, certFile);
  }
  if (result == S_OK) {
    result = WritePem(certFile, kCertFile, certText);
  }
  return result;
}

}  // namespace

ResultCode _WriteKeyAndCert(const CmdParams& params, const std::uint8_t* keyBytes,
                            std::uint32_t keyLength, const std::uint8_t* certBytes,
                            std::uint32_t certLength) {
  TextValue baseName = BaseName(params.p12File);
  TextValue keyName = OutputName(params.keyFile, baseName, ".key");
  TextValue certName = OutputName(params.certFile, baseName, ".cer");
  ResultCode result = EncodeAndWrite(keyName, certName, keyBytes, keyLength, certBytes, certLength);
  WriteLog(kLabel, "Returning from function.", 0, ResultBits(result));
  return result;
}
