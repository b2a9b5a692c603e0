// The reader's PKCS#12 provider: our own reader on nettle's primitives, on Linux and in the
// default Windows build. The import reads every bag of the file into a store of its own:
// certificates and RSA private keys in file order, the keys indexed by public key. Nothing
// persists, so there is no key container to remove.
#include <memory>
#include <new>
#include <optional>

#include "p12/latin1_password.h"
#include "p12/private_key_blob.h"
#include "p12/provider.h"
#include "p12/read_error.h"
#include "p12/reader/pkcs12_import.h"
#include "p12/reader/pkcs12_walk.h"

namespace {

// Error values in CryptoAPI's own numbering, for the log.
constexpr std::uint32_t kMalformedError = 0x80090005;    // NTE_BAD_DATA
constexpr std::uint32_t kUnsupportedError = 0x80090008;  // NTE_BAD_ALGID
constexpr std::uint32_t kOverBoundsError = 1292;         // ERROR_IMPLEMENTATION_LIMIT
constexpr std::uint32_t kNoMemoryError = 0x8009000E;     // NTE_NO_MEMORY
constexpr std::uint32_t kNotFoundError = 0x80092004;     // CRYPT_E_NOT_FOUND
constexpr std::uint32_t kUnfitKeyError = 0x80090003;     // NTE_BAD_KEY
constexpr std::uint32_t kMoreDataError = 234;            // ERROR_MORE_DATA
constexpr std::uint32_t kNoKeyError = 0x8009000D;        // NTE_NO_KEY

constexpr std::uint32_t kKeySpec = 1;  // AT_KEYEXCHANGE
constexpr std::uint32_t kKeyProviderInfoSize = 4;

// The one translation of the reader's statuses into the values the stage reads.
std::uint32_t ImportError(ReadStatus status) noexcept {
  switch (status) {
    case ReadStatus::WrongPassword:
      return kWrongPasswordError;
    case ReadStatus::Unsupported:
      return kUnsupportedError;
    case ReadStatus::OverBounds:
      return kOverBoundsError;
    case ReadStatus::NoMemory:
      return kNoMemoryError;
    case ReadStatus::Ok:
    case ReadStatus::Malformed:
    case ReadStatus::TooDeep:
      break;
  }
  return kMalformedError;
}

ByteView CertificateView(const StoredCertificate& certificate) noexcept {
  return ByteView(certificate.store->certificateBytes.data() + certificate.offset,
                  certificate.length);
}

class NettlePkcs12Provider final : public Pkcs12Provider {
 public:
  bool IsPkcs12(const std::uint8_t* bytes, std::uint32_t length) override {
    return LooksLikePfx(ByteView(bytes, length));
  }

  StoreHandle ImportStore(const std::uint8_t* bytes, std::uint32_t length,
                          const char16_t* password) override {
    std::unique_ptr<Pkcs12Store> store(new (std::nothrow) Pkcs12Store);
    if (store == nullptr) {
      Fail(kNoMemoryError);
      return nullptr;
    }
    SecretBytes latin1;  // a password argument that was not UTF-8, as a Latin-1 console means it
    const Latin1PasswordStatus latin1Status = ReadEscapedPasswordAsLatin1(password, &latin1);
    if (latin1Status == Latin1PasswordStatus::NoMemory) {
      Fail(kNoMemoryError);
      return nullptr;
    }
    if (latin1Status == Latin1PasswordStatus::Latin1) {
      password = reinterpret_cast<const char16_t*>(latin1.Bytes());
    }
    const ReadStatus status = ImportPkcs12(ByteView(bytes, length), password, store.get());
    if (status != ReadStatus::Ok) {
      return Fail(ImportError(status)), nullptr;
    }
    if (!store->keyIndex.Build(*store)) {
      return Fail(kNoMemoryError), nullptr;
    }
    return store.release();
  }

  CertificateHandle NextCertificate(StoreHandle storeHandle, CertificateHandle previous) override {
    auto* store = static_cast<Pkcs12Store*>(storeHandle);
    const std::size_t next =
        previous == nullptr ? 0 : static_cast<StoredCertificate*>(previous)->index + 1;
    if (next >= store->certificates.size()) {
      Fail(kNotFoundError);
      return nullptr;
    }
    return &store->certificates[next];
  }

  bool AcquirePrivateKey(CertificateHandle handle, KeyProviderHandle* provider,
                         std::uint32_t* keySpec, bool* callerFree) override {
    auto* certificate = static_cast<StoredCertificate*>(handle);
    ByteView modulus;
    ByteView exponent;
    bool isRsa = false;
    if (ReadCertificateRsaKey(CertificateView(*certificate), &modulus, &exponent, &isRsa) !=
            ReadStatus::Ok ||
        !isRsa) {
      return Fail(kNotFoundError);
    }
    // Only a consistent two-prime key is acquired; the first such in file order.
    Pkcs12Store& store = *certificate->store;
    const std::optional<std::size_t> key = store.keyIndex.FirstSoundKey(store, modulus, exponent);
    if (!key.has_value()) {
      return Fail(kNotFoundError);
    }
    return Acquire(*certificate, *key, provider, keySpec, callerFree);
  }

  KeyHandle GetUserKey(KeyProviderHandle provider, std::uint32_t keySpec) override {
    if (keySpec != kKeySpec) {
      Fail(kNoKeyError);
      return nullptr;
    }
    return provider;
  }

  bool ExportPrivateKeyBlob(KeyHandle key, std::uint8_t* blob, std::uint32_t* length) override {
    const auto* certificate = static_cast<const StoredCertificate*>(key);
    const Pkcs12Store& store = *certificate->store;
    const RsaKeyNumbers numbers =
        StoredKeyNumbers(store, store.keys[static_cast<std::size_t>(certificate->keyIndex)]);
    const std::uint32_t bitLength = BlobBitLength(numbers.modulus);
    if (!KeyFitsBlob(numbers, bitLength)) {
      return Fail(kUnfitKeyError);
    }
    const std::uint32_t needed = PrivateKeyBlobLength(bitLength);
    if (blob != nullptr && *length < needed) {
      *length = needed;
      return Fail(kMoreDataError);
    }
    if (blob != nullptr) {
      WritePrivateKeyBlob(numbers, bitLength, blob);
    }
    *length = needed;
    return true;
  }

  // There are no containers here; the information names the key by its place in the file.
  bool GetKeyProviderInfo(CertificateHandle handle, std::uint8_t* info,
                          std::uint32_t* size) override {
    const auto* certificate = static_cast<const StoredCertificate*>(handle);
    if (certificate->keyIndex < 0) {
      return Fail(kNotFoundError);
    }
    if (info != nullptr && *size < kKeyProviderInfoSize) {
      *size = kKeyProviderInfoSize;
      return Fail(kMoreDataError);
    }
    if (info != nullptr) {
      PutLittleEndian32(info, static_cast<std::uint32_t>(certificate->keyIndex));
    }
    *size = kKeyProviderInfoSize;
    return true;
  }

  bool DeleteKeyContainer(const std::uint8_t*, std::uint32_t) override { return true; }

  void CertificateBytes(CertificateHandle handle, const std::uint8_t** bytes,
                        std::uint32_t* length) override {
    const auto* certificate = static_cast<const StoredCertificate*>(handle);
    *bytes = certificate->store->certificateBytes.data() + certificate->offset;
    *length = certificate->length;
  }

  // Certificates belong to their store and go with it.
  void FreeCertificate(CertificateHandle) override {}

  void CloseStore(StoreHandle store) override { delete static_cast<Pkcs12Store*>(store); }

  // Acquisitions hand out their certificate, which belongs to its store.
  void ReleaseProvider(KeyProviderHandle) override {}

  std::uint32_t LastError() override { return lastError_; }

  bool IsWrongPassword(std::uint32_t error) override { return error == kWrongPasswordError; }

 private:
  // The certificate itself stands for its key: it names the store and, from now on, the key's
  // place in it. Nothing is allocated, so that an acquisition cannot fail for want of memory,
  // which the stage would take for a certificate without a key.
  bool Acquire(StoredCertificate& certificate, std::size_t keyIndex, KeyProviderHandle* provider,
               std::uint32_t* keySpec, bool* callerFree) {
    certificate.keyIndex = static_cast<std::int64_t>(keyIndex);
    *provider = &certificate;
    *keySpec = kKeySpec;
    *callerFree = false;
    return true;
  }

  bool Fail(std::uint32_t error) noexcept {
    lastError_ = error;
    return false;
  }

  std::uint32_t lastError_ = 0;
};

}  // namespace

Pkcs12Provider& NativePkcs12Provider() noexcept {
  static NettlePkcs12Provider provider;
  return provider;
}
