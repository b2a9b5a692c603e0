// The PKCS#12 provider on GnuTLS. The import reads every bag of the file into a store of its
// own: certificates in file order and the RSA private keys that decode. Nothing persists, so
// there is no key container to remove.
#include <gnutls/gnutls.h>
#include <gnutls/pkcs12.h>
#include <gnutls/x509.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "common/wipe.h"
#include "p12/gnutls_provider.h"
#include "p12/ber_scan.h"
#include "p12/provider.h"

namespace {

// Real producers use 1 to a few hundred thousand iterations and salts of 8 to 20 bytes. A
// file asking for more than these bounds is refused before any derivation, so that hostile
// parameters cannot keep the program busy for minutes.
constexpr unsigned kMaxIterationCount = 10000000;
constexpr unsigned kMaxSaltLength = 256;
// All derivations of one import together, tried password forms included.
constexpr unsigned long long kIterationBudget = 100000000;
// GnuTLS decodes the whole file again for every bag it hands out, so a file of very many bags
// would take time quadratic in its size. The bytes so decoded are bounded by a fixed allowance
// plus a multiple of the file size, which keeps the work linear in the size: real files (a few
// bags) of any size stay far below it, and refusing takes a second or so.
constexpr unsigned long long kBagDecodeAllowance = 16ull << 20;
constexpr unsigned long long kBagDecodesPerFileSize = 8;

constexpr std::uint32_t kKeySpec = 1;  // AT_KEYEXCHANGE
constexpr std::uint32_t kKeyProviderInfoSize = 4;

// Import outcomes beside GnuTLS's own (negative) error codes.
constexpr int kWrongPassword = 1;
constexpr int kCostRefused = 2;

DerivationObserver derivationObserver = nullptr;

// ---------------------------------------------------------------------------------------------
// Owners of GnuTLS objects and data.

template <typename Object, void (*release)(Object*)>
struct Releaser {
  void operator()(Object* object) const noexcept { release(object); }
};

// Decrypted bags hold plain PKCS#8 keys; GnuTLS frees them without overwriting.
void WipeAndFreeBag(gnutls_pkcs12_bag_int* bag) {
  const int count = gnutls_pkcs12_bag_get_count(bag);
  for (int index = 0; index < count; ++index) {
    gnutls_datum_t data;
    if (gnutls_pkcs12_bag_get_type(bag, static_cast<unsigned>(index)) == GNUTLS_BAG_PKCS8_KEY &&
        gnutls_pkcs12_bag_get_data(bag, static_cast<unsigned>(index), &data) == 0) {
      WipeZero(data.data, data.size);
    }
  }
  gnutls_pkcs12_bag_deinit(bag);
}

using Pkcs12 =
    std::unique_ptr<gnutls_pkcs12_int, Releaser<gnutls_pkcs12_int, gnutls_pkcs12_deinit>>;
using Bag = std::unique_ptr<gnutls_pkcs12_bag_int, Releaser<gnutls_pkcs12_bag_int, WipeAndFreeBag>>;
using X509Certificate =
    std::unique_ptr<gnutls_x509_crt_int, Releaser<gnutls_x509_crt_int, gnutls_x509_crt_deinit>>;
using PrivateKey = std::unique_ptr<gnutls_x509_privkey_int,
                                   Releaser<gnutls_x509_privkey_int, gnutls_x509_privkey_deinit>>;

template <typename Owner>
int Initialise(int (*init)(typename Owner::pointer*), Owner& owner) {
  typename Owner::pointer object = nullptr;
  const int result = init(&object);
  owner.reset(object);
  return result;
}

// A datum that GnuTLS allocated for the caller; overwritten before it goes back, since most of
// them hold key numbers.
class Datum {
 public:
  Datum() noexcept = default;
  Datum(const Datum&) = delete;
  Datum& operator=(const Datum&) = delete;
  ~Datum() {
    if (value.data != nullptr) {
      WipeZero(value.data, value.size);
      gnutls_free(value.data);
    }
  }
  gnutls_datum_t* Out() noexcept { return &value; }

  gnutls_datum_t value{nullptr, 0};
};

struct GnutlsFree {
  void operator()(char* text) const noexcept { gnutls_free(text); }
};
using GnutlsText = std::unique_ptr<char, GnutlsFree>;

// ---------------------------------------------------------------------------------------------
// Big-endian numbers as GnuTLS exports them (with a leading 00 where the top bit is set).

struct Number {
  const unsigned char* bytes;
  unsigned length;
};

Number Magnitude(const gnutls_datum_t& datum) {
  Number number{datum.data, datum.size};
  while (number.length > 0 && number.bytes[0] == 0) {
    ++number.bytes;
    --number.length;
  }
  return number;
}

bool SameNumber(const gnutls_datum_t& left, const gnutls_datum_t& right) {
  const Number a = Magnitude(left);
  const Number b = Magnitude(right);
  return a.length == b.length && (a.length == 0 || std::memcmp(a.bytes, b.bytes, a.length) == 0);
}

unsigned BitLength(Number number) {
  if (number.length == 0) {
    return 0;
  }
  unsigned bits = (number.length - 1) * 8;
  for (unsigned top = number.bytes[0]; top != 0; top >>= 1) {
    ++bits;
  }
  return bits;
}

// ---------------------------------------------------------------------------------------------
// The PRIVATEKEYBLOB: BLOBHEADER, RSAPUBKEY ("RSA2", bit length, public exponent), then the
// numbers little-endian at full (modulus, private exponent) or half (the rest) width.

constexpr std::uint8_t kPrivateKeyBlob = 7;
constexpr std::uint8_t kBlobVersion = 2;
constexpr std::uint32_t kCalgRsaKeyx = 0xA400;
constexpr std::uint32_t kRsa2Magic = 0x32415352;  // "RSA2"
constexpr std::uint32_t kBlobHeaderLength = 20;

struct RsaNumbers {
  Datum modulus, publicExponent, privateExponent, prime1, prime2, coefficient, exponent1,
      exponent2;
};

void PutLittleEndian32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    at[i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

// Writes the number little-endian into a zero-filled field of `width` bytes.
std::uint8_t* PutField(std::uint8_t* at, const gnutls_datum_t& datum, unsigned width) {
  const Number number = Magnitude(datum);
  for (unsigned i = 0; i < width; ++i) {
    at[i] = i < number.length ? number.bytes[number.length - 1 - i] : 0;
  }
  return at + width;
}

class BlobLayout {
 public:
  explicit BlobLayout(const RsaNumbers& numbers) : numbers_(numbers) {
    // Rounded up to whole 16 bits, so that a 1032-bit modulus gets fields wide enough.
    bitLength_ = (BitLength(Magnitude(numbers.modulus.value)) + 15) / 16 * 16;
  }

  // False when the key cannot be written in this layout: an exponent beyond 32 bits, or a
  // number wider than its field (very unbalanced primes).
  bool Fits() const {
    const unsigned full = bitLength_ / 8;
    const unsigned half = bitLength_ / 16;
    const auto within = [](const Datum& number, unsigned width) {
      return Magnitude(number.value).length <= width;
    };
    return bitLength_ > 0 && within(numbers_.publicExponent, 4) &&
           within(numbers_.privateExponent, full) && within(numbers_.prime1, half) &&
           within(numbers_.prime2, half) && within(numbers_.exponent1, half) &&
           within(numbers_.exponent2, half) && within(numbers_.coefficient, half);
  }

  std::uint32_t Length() const {
    return kBlobHeaderLength + bitLength_ / 8 * 2 + bitLength_ / 16 * 5;
  }

  void Write(std::uint8_t* blob) const {
    const unsigned full = bitLength_ / 8;
    const unsigned half = bitLength_ / 16;
    blob[0] = kPrivateKeyBlob;
    blob[1] = kBlobVersion;
    blob[2] = 0;
    blob[3] = 0;
    PutLittleEndian32(blob + 4, kCalgRsaKeyx);
    PutLittleEndian32(blob + 8, kRsa2Magic);
    PutLittleEndian32(blob + 12, bitLength_);
    std::uint8_t exponent[4];
    PutField(exponent, numbers_.publicExponent.value, 4);
    std::memcpy(blob + 16, exponent, 4);
    std::uint8_t* at = blob + kBlobHeaderLength;
    at = PutField(at, numbers_.modulus.value, full);
    at = PutField(at, numbers_.prime1.value, half);
    at = PutField(at, numbers_.prime2.value, half);
    at = PutField(at, numbers_.exponent1.value, half);
    at = PutField(at, numbers_.exponent2.value, half);
    at = PutField(at, numbers_.coefficient.value, half);
    PutField(at, numbers_.privateExponent.value, full);
  }

 private:
  const RsaNumbers& numbers_;
  unsigned bitLength_ = 0;
};

// ---------------------------------------------------------------------------------------------
// The store.

struct GnutlsStore;

struct StoredCertificate {
  GnutlsStore* store;
  std::size_t index;
  std::vector<std::uint8_t> der;
  long keyIndex = -1;  // the key acquired for it, once there is one
};

struct GnutlsStore {
  std::vector<StoredCertificate> certificates;
  std::vector<PrivateKey> keys;  // RSA keys only: no other kind can be acquired
};

// What an acquisition hands out: a copy of the key of its own, so that it outlives the store.
struct AcquiredKey {
  PrivateKey key;
};

// ---------------------------------------------------------------------------------------------
// The password in the forms GnuTLS takes.

// The UTF-8 form of a UTF-16 password, in a buffer overwritten before release.
class Utf8Password {
 public:
  Utf8Password() noexcept = default;
  Utf8Password(const Utf8Password&) = delete;
  Utf8Password& operator=(const Utf8Password&) = delete;
  ~Utf8Password() {
    if (text_ != nullptr) {
      WipeZero(text_.get(), capacity_);
    }
  }

  // 0, kWrongPassword for a lone surrogate (no file can be protected by such a text), or a
  // GnuTLS error.
  int Convert(const char16_t* wide) {
    std::size_t units = 0;
    while (wide[units] != 0) {
      ++units;
    }
    capacity_ = 3 * units + 1;
    text_.reset(new (std::nothrow) char[capacity_]);
    if (text_ == nullptr) {
      return GNUTLS_E_MEMORY_ERROR;
    }
    char* out = text_.get();
    for (std::size_t i = 0; i < units; ++i) {
      char32_t code = wide[i];
      if (code >= 0xDC00 && code <= 0xDFFF) {
        return kWrongPassword;
      }
      if (code >= 0xD800 && code <= 0xDBFF) {
        if (i + 1 == units || wide[i + 1] < 0xDC00 || wide[i + 1] > 0xDFFF) {
          return kWrongPassword;
        }
        code = 0x10000 + ((code - 0xD800) << 10) + (wide[++i] - 0xDC00);
      }
      out = Encode(code, out);
    }
    *out = 0;
    return 0;
  }

  const char* Text() const noexcept { return text_.get(); }

 private:
  static char* Encode(char32_t code, char* out) {
    if (code < 0x80) {
      *out++ = static_cast<char>(code);
    } else if (code < 0x800) {
      *out++ = static_cast<char>(0xC0 | (code >> 6));
      *out++ = static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      *out++ = static_cast<char>(0xE0 | (code >> 12));
      *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      *out++ = static_cast<char>(0x80 | (code & 0x3F));
    } else {
      *out++ = static_cast<char>(0xF0 | (code >> 18));
      *out++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      *out++ = static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
  }

  std::unique_ptr<char[]> text_;
  std::size_t capacity_ = 0;
};

// A failed decryption with a wrong password shows as a padding error, or, once in a while, as
// garbage that does not decode.
bool IsUndecryptable(int error) {
  return error == GNUTLS_E_DECRYPTION_FAILED || error == GNUTLS_E_SHORT_MEMORY_BUFFER ||
         (error <= GNUTLS_E_ASN1_ELEMENT_NOT_FOUND && error >= GNUTLS_E_ASN1_DER_OVERFLOW);
}

bool IsMacMismatch(int error) { return error == GNUTLS_E_MAC_VERIFY_FAILED; }

// GnuTLS reports every failed key decryption, and any key that does not decode once
// decrypted, as one error.
bool IsKeyUndecryptable(int error) { return error == GNUTLS_E_DECRYPTION_FAILED; }

// Reads every bag of one file into a store, trying the password forms that are still possible.
class StoreImport {
 public:
  StoreImport(GnutlsStore& store, const char* const* forms, int formCount) noexcept
      : store_(store), forms_(forms), formCount_(formCount) {}

  // 0, kWrongPassword, kCostRefused or a GnuTLS error.
  int Run(const std::uint8_t* bytes, std::uint32_t length) {
    Pkcs12 pkcs12;
    int result = Initialise(gnutls_pkcs12_init, pkcs12);
    if (result < 0) {
      return result;
    }
    const gnutls_datum_t data{const_cast<unsigned char*>(bytes), length};
    fileLength_ = length;
    if (!BerWithinBounds(bytes, length, kPkcs12Bounds)) {
      return kCostRefused;
    }
    result = gnutls_pkcs12_import(pkcs12.get(), &data, GNUTLS_X509_FMT_DER, 0);
    if (result == 0) {
      result = VerifyMac(pkcs12.get());
    }
    for (int index = 0; result == 0; ++index) {
      result = TakeBag(pkcs12.get(), index);
    }
    if (result == GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE) {
      result = unconfirmedFailure_ && !PasswordKnown() ? kWrongPassword : 0;
    }
    return result;
  }

 private:
  bool PasswordKnown() const { return chosenForm_ >= 0; }

  // Counts the derivation against the budget and shows it to the observer; kCostRefused when
  // it would cost too much.
  int StartDerivation(DerivationKind kind, unsigned iterationCount) {
    if (iterationCount > kMaxIterationCount ||
        iterationsSpent_ + iterationCount > kIterationBudget) {
      return kCostRefused;
    }
    iterationsSpent_ += iterationCount;
    if (derivationObserver != nullptr) {
      derivationObserver(kind, iterationCount);
    }
    return 0;
  }

  // Runs `attempt` with each password form that may still be the right one, until one works
  // or it fails other than `isMismatch` says a wrong form does. The form that works is kept.
  template <typename Attempt>
  int TryForms(DerivationKind kind, unsigned iterationCount, bool (*isMismatch)(int),
               Attempt attempt) {
    const int first = PasswordKnown() ? chosenForm_ : 0;
    const int end = PasswordKnown() ? chosenForm_ + 1 : formCount_;
    int result = 0;
    for (int form = first; form < end; ++form) {
      result = StartDerivation(kind, iterationCount);
      if (result != 0) {
        return result;
      }
      result = attempt(forms_[form], form == first);
      if (result == 0) {
        chosenForm_ = form;
        return 0;
      }
      if (!isMismatch(result)) {
        return result;
      }
    }
    return result;
  }

  int VerifyMac(gnutls_pkcs12_t pkcs12) {
    unsigned mac = 0;
    unsigned char salt[kMaxSaltLength];
    unsigned saltLength = sizeof salt;
    unsigned iterationCount = 0;
    char* oid = nullptr;
    const int info = gnutls_pkcs12_mac_info(pkcs12, &mac, salt, &saltLength, &iterationCount, &oid);
    const GnutlsText oidOwner(oid);
    if (info == GNUTLS_E_INVALID_REQUEST) {
      return 0;  // the file has no MAC
    }
    if (info == GNUTLS_E_SHORT_MEMORY_BUFFER) {
      return kCostRefused;
    }
    if (info < 0) {
      return info;
    }
    const int result = TryForms(DerivationKind::Mac, iterationCount, IsMacMismatch,
                                [pkcs12](const char* form, bool) {
                                  return gnutls_pkcs12_verify_mac(pkcs12, form);
                                });
    return IsMacMismatch(result) ? kWrongPassword : result;
  }

  int TakeBag(gnutls_pkcs12_t pkcs12, int index) {
    Bag bag;
    int result = FetchBag(pkcs12, index, bag);
    if (result == 0 && gnutls_pkcs12_bag_get_type(bag.get(), 0) == GNUTLS_BAG_ENCRYPTED) {
      result = DecryptBag(pkcs12, index, bag);
    }
    if (result == 0) {
      result = TakeElements(bag.get());
    }
    return result;
  }

  int DecryptBag(gnutls_pkcs12_t pkcs12, int index, Bag& bag) {
    unsigned schema = 0;
    unsigned cipher = 0;
    unsigned char salt[kMaxSaltLength];
    unsigned saltLength = sizeof salt;
    unsigned iterationCount = 0;
    const int info = gnutls_pkcs12_bag_enc_info(bag.get(), &schema, &cipher, salt, &saltLength,
                                                &iterationCount, nullptr);
    if (info == GNUTLS_E_SHORT_MEMORY_BUFFER) {
      return kCostRefused;
    }
    if (info < 0) {
      return info;
    }
    const int result = TryForms(DerivationKind::EncryptedBag, iterationCount, IsUndecryptable,
                                [&](const char* form, bool firstTry) {
                                  // A failed try may have used up the bag's encrypted data.
                                  const int fetched = firstTry ? 0 : FetchBag(pkcs12, index, bag);
                                  return fetched != 0 ? fetched
                                                      : gnutls_pkcs12_bag_decrypt(bag.get(), form);
                                });
    if (IsUndecryptable(result)) {
      // Once the password has proved right, contents that do not decrypt are damaged.
      return PasswordKnown() ? result : kWrongPassword;
    }
    return result;
  }

  int FetchBag(gnutls_pkcs12_t pkcs12, int index, Bag& bag) {
    bytesDecoded_ += fileLength_;
    if (bytesDecoded_ > kBagDecodeAllowance + kBagDecodesPerFileSize * fileLength_) {
      return kCostRefused;
    }
    Bag fresh;
    int result = Initialise(gnutls_pkcs12_bag_init, fresh);
    if (result == 0) {
      result = gnutls_pkcs12_get_bag(pkcs12, index, fresh.get());
    }
    if (result == 0) {
      bag = std::move(fresh);
    }
    return result;
  }

  int TakeElements(gnutls_pkcs12_bag_t bag) {
    const int count = gnutls_pkcs12_bag_get_count(bag);
    for (int index = 0; index < count; ++index) {
      const unsigned element = static_cast<unsigned>(index);
      gnutls_datum_t data{nullptr, 0};
      int result = gnutls_pkcs12_bag_get_data(bag, element, &data);
      if (result < 0) {
        return result;
      }
      switch (gnutls_pkcs12_bag_get_type(bag, element)) {
        case GNUTLS_BAG_CERTIFICATE:
          AddCertificate(data);
          break;
        case GNUTLS_BAG_PKCS8_KEY:
          AddPlainKey(data);
          break;
        case GNUTLS_BAG_PKCS8_ENCRYPTED_KEY:
          result = AddShroudedKey(data);
          break;
        default:
          break;  // CRLs, secrets and bags of unknown kinds do not matter here
      }
      if (result != 0) {
        return result;
      }
    }
    return count < 0 ? count : 0;
  }

  void AddCertificate(const gnutls_datum_t& data) {
    StoredCertificate certificate{&store_, store_.certificates.size(), {}, -1};
    certificate.der.assign(data.data, data.data + data.size);
    store_.certificates.push_back(std::move(certificate));
  }

  void Keep(PrivateKey& key) {
    if (gnutls_x509_privkey_get_pk_algorithm(key.get()) == GNUTLS_PK_RSA) {
      store_.keys.push_back(std::move(key));
    }
  }

  // A key that does not decode is one that cannot be acquired, not a failure of the import.
  void AddPlainKey(const gnutls_datum_t& data) {
    PrivateKey key;
    if (Initialise(gnutls_x509_privkey_init, key) == 0 &&
        gnutls_x509_privkey_import_pkcs8(key.get(), &data, GNUTLS_X509_FMT_DER, nullptr,
                                         GNUTLS_PKCS_PLAIN) == 0) {
      Keep(key);
    }
  }

  int AddShroudedKey(const gnutls_datum_t& data) {
    unsigned schema = 0;
    unsigned cipher = 0;
    unsigned char salt[kMaxSaltLength];
    unsigned saltLength = sizeof salt;
    unsigned iterationCount = 0;
    const int info = gnutls_pkcs8_info(&data, GNUTLS_X509_FMT_DER, &schema, &cipher, salt,
                                       &saltLength, &iterationCount, nullptr);
    if (info == GNUTLS_E_SHORT_MEMORY_BUFFER) {
      return kCostRefused;
    }
    if (info < 0) {
      return info;
    }
    PrivateKey key;
    int result = Initialise(gnutls_x509_privkey_init, key);
    if (result < 0) {
      return result;
    }
    result = TryForms(DerivationKind::ShroudedKey, iterationCount, IsKeyUndecryptable,
                      [&](const char* form, bool) {
                        return gnutls_x509_privkey_import_pkcs8(key.get(), &data,
                                                                GNUTLS_X509_FMT_DER, form, 0);
                      });
    if (result == kCostRefused) {
      return result;
    }
    if (result == 0) {
      Keep(key);
    } else if (IsKeyUndecryptable(result) && !PasswordKnown()) {
      // Either a wrong password or a key GnuTLS cannot read; the rest of the file tells.
      unconfirmedFailure_ = true;
    }
    return 0;
  }

  GnutlsStore& store_;
  const char* const* forms_;
  int formCount_;
  int chosenForm_ = -1;
  bool unconfirmedFailure_ = false;
  unsigned long long iterationsSpent_ = 0;
  std::uint32_t fileLength_ = 0;
  unsigned long long bytesDecoded_ = 0;
};

// ---------------------------------------------------------------------------------------------

class GnutlsPkcs12Provider final : public Pkcs12Provider {
 public:
  bool IsPkcs12(const std::uint8_t* bytes, std::uint32_t length) override {
    Pkcs12 pkcs12;
    const gnutls_datum_t data{const_cast<unsigned char*>(bytes), length};
    return Initialise(gnutls_pkcs12_init, pkcs12) == 0 &&
           gnutls_pkcs12_import(pkcs12.get(), &data, GNUTLS_X509_FMT_DER, 0) == 0;
  }

  StoreHandle ImportStore(const std::uint8_t* bytes, std::uint32_t length,
                          const char16_t* password) override {
    try {
      std::unique_ptr<GnutlsStore> store(new GnutlsStore);
      const int result = Import(*store, bytes, length, password);
      if (result != 0) {
        SetImportError(result);
        return nullptr;
      }
      return store.release();
    } catch (const std::bad_alloc&) {
      SetError(GNUTLS_E_MEMORY_ERROR);
      return nullptr;
    }
  }

  CertificateHandle NextCertificate(StoreHandle storeHandle, CertificateHandle previous) override {
    auto* store = static_cast<GnutlsStore*>(storeHandle);
    const std::size_t next =
        previous == nullptr ? 0 : static_cast<StoredCertificate*>(previous)->index + 1;
    if (next >= store->certificates.size()) {
      SetError(GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE);
      return nullptr;
    }
    return &store->certificates[next];
  }

  bool AcquirePrivateKey(CertificateHandle handle, KeyProviderHandle* provider,
                         std::uint32_t* keySpec, bool* callerFree) override {
    auto* certificate = static_cast<StoredCertificate*>(handle);
    Datum modulus;
    Datum exponent;
    int result = CertificatePublicKey(*certificate, modulus, exponent);
    if (result < 0) {
      return Fail(result);
    }
    const std::vector<PrivateKey>& keys = certificate->store->keys;
    for (std::size_t index = 0; index < keys.size(); ++index) {
      Datum keyModulus;
      Datum keyExponent;
      result = gnutls_x509_privkey_export_rsa_raw2(keys[index].get(), keyModulus.Out(),
                                                   keyExponent.Out(), nullptr, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr);
      if (result == 0 && SameNumber(modulus.value, keyModulus.value) &&
          SameNumber(exponent.value, keyExponent.value)) {
        return Acquire(*certificate, index, provider, keySpec, callerFree);
      }
    }
    return Fail(GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE);
  }

  KeyHandle GetUserKey(KeyProviderHandle provider, std::uint32_t keySpec) override {
    if (keySpec != kKeySpec) {
      SetError(GNUTLS_E_INVALID_REQUEST);
      return nullptr;
    }
    return static_cast<AcquiredKey*>(provider)->key.get();
  }

  bool ExportPrivateKeyBlob(KeyHandle key, std::uint8_t* blob, std::uint32_t* length) override {
    RsaNumbers numbers;
    const int result = gnutls_x509_privkey_export_rsa_raw2(
        static_cast<gnutls_x509_privkey_t>(key), numbers.modulus.Out(),
        numbers.publicExponent.Out(), numbers.privateExponent.Out(), numbers.prime1.Out(),
        numbers.prime2.Out(), numbers.coefficient.Out(), numbers.exponent1.Out(),
        numbers.exponent2.Out());
    if (result < 0) {
      return Fail(result);
    }
    const BlobLayout layout(numbers);
    if (!layout.Fits()) {
      return Fail(GNUTLS_E_UNIMPLEMENTED_FEATURE);
    }
    const std::uint32_t needed = layout.Length();
    if (blob != nullptr && *length < needed) {
      *length = needed;
      return Fail(GNUTLS_E_SHORT_MEMORY_BUFFER);
    }
    if (blob != nullptr) {
      layout.Write(blob);
    }
    *length = needed;
    return true;
  }

  // There are no containers here; the information names the key by its place in the file.
  bool GetKeyProviderInfo(CertificateHandle handle, std::uint8_t* info,
                          std::uint32_t* size) override {
    const auto* certificate = static_cast<const StoredCertificate*>(handle);
    if (certificate->keyIndex < 0) {
      return Fail(GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE);
    }
    if (info != nullptr && *size < kKeyProviderInfoSize) {
      *size = kKeyProviderInfoSize;
      return Fail(GNUTLS_E_SHORT_MEMORY_BUFFER);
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
    *bytes = certificate->der.data();
    *length = static_cast<std::uint32_t>(certificate->der.size());
  }

  // Certificates belong to their store and go with it.
  void FreeCertificate(CertificateHandle) override {}

  void CloseStore(StoreHandle store) override { delete static_cast<GnutlsStore*>(store); }

  void ReleaseProvider(KeyProviderHandle provider) override {
    delete static_cast<AcquiredKey*>(provider);
  }

  std::uint32_t LastError() override { return lastError_; }

  bool IsWrongPassword(std::uint32_t error) override { return error == kWrongPasswordError; }

 private:
  static int Import(GnutlsStore& store, const std::uint8_t* bytes, std::uint32_t length,
                    const char16_t* password) {
    if (password == nullptr) {
      // Without a password, producers write either the zero-length or the 00 00 form.
      static const char* const kAbsentForms[] = {nullptr, ""};
      return StoreImport(store, kAbsentForms, 2).Run(bytes, length);
    }
    Utf8Password utf8;
    const int converted = utf8.Convert(password);
    if (converted != 0) {
      return converted;
    }
    const char* const forms[] = {utf8.Text()};
    return StoreImport(store, forms, 1).Run(bytes, length);
  }

  static int CertificatePublicKey(const StoredCertificate& certificate, Datum& modulus,
                                  Datum& exponent) {
    X509Certificate parsed;
    int result = Initialise(gnutls_x509_crt_init, parsed);
    const gnutls_datum_t der{const_cast<unsigned char*>(certificate.der.data()),
                             static_cast<unsigned>(certificate.der.size())};
    if (result == 0) {
      result = gnutls_x509_crt_import(parsed.get(), &der, GNUTLS_X509_FMT_DER);
    }
    if (result == 0 && gnutls_x509_crt_get_pk_algorithm(parsed.get(), nullptr) != GNUTLS_PK_RSA) {
      result = GNUTLS_E_UNKNOWN_PK_ALGORITHM;
    }
    if (result == 0) {
      result = gnutls_x509_crt_get_pk_rsa_raw(parsed.get(), modulus.Out(), exponent.Out());
    }
    return result;
  }

  bool Acquire(StoredCertificate& certificate, std::size_t keyIndex, KeyProviderHandle* provider,
               std::uint32_t* keySpec, bool* callerFree) {
    std::unique_ptr<AcquiredKey> acquired(new (std::nothrow) AcquiredKey);
    if (acquired == nullptr) {
      return Fail(GNUTLS_E_MEMORY_ERROR);
    }
    int result = Initialise(gnutls_x509_privkey_init, acquired->key);
    if (result == 0) {
      result = gnutls_x509_privkey_cpy(acquired->key.get(),
                                       certificate.store->keys[keyIndex].get());
    }
    if (result < 0) {
      return Fail(result);
    }
    certificate.keyIndex = static_cast<long>(keyIndex);
    *provider = acquired.release();
    *keySpec = kKeySpec;
    *callerFree = true;
    return true;
  }

  void SetImportError(int result) {
    if (result == kWrongPassword) {
      lastError_ = kWrongPasswordError;
    } else {
      SetError(result == kCostRefused ? GNUTLS_E_ILLEGAL_PARAMETER : result);
    }
  }

  void SetError(int error) { lastError_ = static_cast<std::uint32_t>(error); }

  bool Fail(int error) {
    SetError(error);
    return false;
  }

  std::uint32_t lastError_ = 0;
};

}  // namespace

Pkcs12Provider& NativePkcs12Provider() noexcept {
  static GnutlsPkcs12Provider provider;
  return provider;
}

void SetDerivationObserver(DerivationObserver observer) noexcept { derivationObserver = observer; }
