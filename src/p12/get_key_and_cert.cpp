#include <cstring>

#include "common/heap_buffer.h"
#include "common/memory.h"
#include "common/secret_bytes.h"
#include "common/wipe.h"
#include "der/der.h"
#include "log/log.h"
#include "p12/p12.h"
#include "p12/provider.h"
#include "platform/platform.h"

namespace {

constexpr char kLabel[] = "_GetKeyAndCert().";

void LogFailure(const char* message, std::uint32_t error) { WriteLog(kLabel, message, 0, error); }

// Gives a provider handle back through the provider's own release call.
template <void (Pkcs12Provider::*release)(void*)>
struct ProviderOwner {
  Pkcs12Provider& provider;
  void* handle = nullptr;
  ~ProviderOwner() {
    if (handle != nullptr) {
      (provider.*release)(handle);
    }
  }
};
using StoreOwner = ProviderOwner<&Pkcs12Provider::CloseStore>;
using CertificateOwner = ProviderOwner<&Pkcs12Provider::FreeCertificate>;

struct KeyProviderOwner {
  Pkcs12Provider& provider;
  KeyProviderHandle handle = nullptr;
  std::uint32_t keySpec = 0;
  bool callerFree = false;
  ~KeyProviderOwner() {
    if (handle != nullptr && callerFree) {
      provider.ReleaseProvider(handle);
    }
  }
};

struct Outputs {
  std::uint8_t** keyBytes;
  std::uint32_t* keyLength;
  std::uint8_t** certBytes;
  std::uint32_t* certLength;
};

// One run of the stage. The members are declared in the reverse of their clean-up order, so
// that they are released file buffer first and key provider last.
class KeyAndCertImport {
 public:
  explicit KeyAndCertImport(Pkcs12Provider& provider) noexcept
      : provider_(provider), keyProvider_{provider}, store_{provider}, certificate_{provider} {}

  ResultCode Run(const CmdParams& params, Asn1Sequence& keySequence, const Outputs& outputs) {
    ResultCode result = ReadWholeFile(params.p12File);
    if (result == S_OK) {
      result = ImportStore(params.password);
    }
    if (result == S_OK) {
      result = ChooseCertificate();
    }
    if (result == S_OK) {
      result = ExportKey();
    }
    if (result == S_OK) {
      result = RemoveKeyContainer();
    }
    if (result == S_OK) {
      result = ConvertAndCopyOut(keySequence, outputs);
    }
    return result;
  }

 private:
  ResultCode ReadWholeFile(const TextValue& p12File) {
    Platform& platform = CurrentPlatform();
    file_.Reset(platform.OpenForReading(p12File.Narrow()));
    if (!file_.IsOpen()) {
      LogFailure("CreateFile() failed for pfx file.", platform.LastError());
      return CONV_E_P12_OPEN;
    }
    // A file too large for a 32-bit size could never be held whole: out of memory, before any
    // allocation or read.
    const std::uint32_t size = platform.FileSize(file_.Handle());
    // A fresh buffer is zero-filled: a file that shrinks before the read leaves zeros, never
    // stale heap bytes, to the decoder.
    if (size == kInvalidFileSize || !fileBuffer_.Allocate(size)) {
      return E_OUTOFMEMORY;
    }
    if (!platform.ReadFile(file_.Handle(), fileBuffer_.Bytes(), size)) {
      LogFailure("ReadFile() failed for pfx file.", platform.LastError());
      return CONV_E_P12_READ;
    }
    return S_OK;
  }

  ResultCode ImportStore(const TextValue& password) {
    const auto fileLength = static_cast<std::uint32_t>(fileBuffer_.Length());
    if (!provider_.IsPkcs12(fileBuffer_.Bytes(), fileLength)) {
      return CONV_E_NOT_PKCS12;
    }
    // No password at all, not an empty one, when none was given.
    const char16_t* text = password.IsEmpty() ? nullptr : password.Wide();
    store_.handle = provider_.ImportStore(fileBuffer_.Bytes(), fileLength, text);
    if (store_.handle == nullptr) {
      const std::uint32_t error = provider_.LastError();
      LogFailure("PFXImportCertStore() failed for pfx file.", error);
      return provider_.IsWrongPassword(error) ? CONV_E_BAD_PASSWORD : CONV_E_P12_DECODE;
    }
    return S_OK;
  }

  // The first certificate in store order whose own private key can be had; moving on to the
  // next one releases the one tried.
  ResultCode ChooseCertificate() {
    while ((certificate_.handle = provider_.NextCertificate(store_.handle, certificate_.handle)) !=
           nullptr) {
      if (provider_.AcquirePrivateKey(certificate_.handle, &keyProvider_.handle,
                                      &keyProvider_.keySpec, &keyProvider_.callerFree)) {
        return S_OK;
      }
    }
    return CONV_E_NO_CERTIFICATE;
  }

  ResultCode ExportKey() {
    KeyHandle key = provider_.GetUserKey(keyProvider_.handle, keyProvider_.keySpec);
    if (key == nullptr) {
      LogFailure("CryptGetUserKey() failed.", provider_.LastError());
      return CONV_E_KEY_EXTRACTION;
    }
    std::uint32_t length = 0;
    if (!provider_.ExportPrivateKeyBlob(key, nullptr, &length)) {
      LogFailure("CryptExportKey() failed.", provider_.LastError());
      return CONV_E_KEY_EXTRACTION;
    }
    if (!blob_.Allocate(length)) {
      return E_OUTOFMEMORY;
    }
    const bool exported = provider_.ExportPrivateKeyBlob(key, blob_.Bytes(), &length);
    const std::uint32_t error = exported ? 0 : provider_.LastError();
    blob_.SetLength(length);
    if (!exported) {
      LogFailure("CryptExportKey() failed.", error);
      return CONV_E_KEY_EXTRACTION;
    }
    return S_OK;
  }

  // Removes the container the import left for the chosen key; a failure is only logged.
  ResultCode RemoveKeyContainer() {
    std::uint32_t size = 0;
    if (!provider_.GetKeyProviderInfo(certificate_.handle, nullptr, &size)) {
      LogFailure("CertGetCertificateContextProperty() failed.", provider_.LastError());
      return CONV_E_KEY_EXTRACTION;
    }
    if (!info_.Allocate(size)) {
      return E_OUTOFMEMORY;
    }
    if (!provider_.GetKeyProviderInfo(certificate_.handle, info_.Bytes(), &size)) {
      LogFailure("CertGetCertificateContextProperty() failed.", provider_.LastError());
      return CONV_E_KEY_EXTRACTION;
    }
    info_.SetLength(size);
    if (!provider_.DeleteKeyContainer(info_.Bytes(), info_.Length())) {
      LogFailure("CryptAcquireContextW() failed.", provider_.LastError());
    }
    return S_OK;
  }

  // Converts the blob into the DER key, then hands over copies of it and of the certificate.
  ResultCode ConvertAndCopyOut(Asn1Sequence& keySequence, const Outputs& outputs) {
    const ResultCode result =
        _GetKeyFromBlob(blob_.Bytes(), static_cast<std::uint32_t>(blob_.Length()), keySequence);
    if (result != S_OK) {
      return result;
    }
    Asn1Encoding* encoding = keySequence.encoding;
    if (encoding == nullptr) {
      return E_OUTOFMEMORY;  // the encoder lost the sequence's encoding for want of memory
    }
    *outputs.keyLength = encoding->length;
    *outputs.keyBytes = static_cast<std::uint8_t*>(AllocateBytes(encoding->length));
    if (*outputs.keyBytes == nullptr) {
      return E_OUTOFMEMORY;
    }
    if (encoding->length > 0) {
      std::memcpy(*outputs.keyBytes, encoding->bytes, encoding->length);
    }

    const std::uint8_t* certBytes = nullptr;
    std::uint32_t certLength = 0;
    provider_.CertificateBytes(certificate_.handle, &certBytes, &certLength);
    *outputs.certLength = certLength;
    *outputs.certBytes = static_cast<std::uint8_t*>(AllocateBytes(certLength));
    if (*outputs.certBytes == nullptr) {
      return E_OUTOFMEMORY;
    }
    if (certLength > 0) {
      std::memcpy(*outputs.certBytes, certBytes, certLength);
    }
    WipeZero(encoding->bytes, encoding->length);
    return S_OK;
  }

  Pkcs12Provider& provider_;
  KeyProviderOwner keyProvider_;
  File file_;
  StoreOwner store_;
  CertificateOwner certificate_;
  HeapBuffer info_;
  SecretBytes blob_{SecretBytes::Wipe::KeyRule};
  SecretBytes fileBuffer_{SecretBytes::Wipe::KeyRule};
};

}  // namespace

ResultCode _GetKeyAndCert(const CmdParams& params, std::uint8_t** keyBytes,
                          std::uint32_t* keyLength, std::uint8_t** certBytes,
                          std::uint32_t* certLength) {
  Asn1Sequence keySequence;
  ResultCode result;
  {
    KeyAndCertImport import(CurrentPkcs12Provider());
    result = import.Run(params, keySequence, Outputs{keyBytes, keyLength, certBytes, certLength});
  }
  WriteLog(kLabel, "Returning from function.", 0, ResultBits(result));
  return result;
}
