// The platform's PKCS#12 services, as the import stage uses them: one operation per step, each
// standing for one CryptoAPI call and reporting failure through LastError() as that call does.
// It never touches files, the log or the stage's own buffers. Our own reader's provider plays
// the platform's part by default on every system: what a file converts to then depends on this
// program alone, not on which Windows, which CryptoAPI or which library version runs it, and no
// key is written into a key store. CryptoAPI's provider stays as a build choice on Windows.
#pragma once

#include <cstdint>

using StoreHandle = void*;        // HCERTSTORE
using CertificateHandle = void*;  // PCCERT_CONTEXT
using KeyProviderHandle = void*;  // HCRYPTPROV
using KeyHandle = void*;          // HCRYPTKEY; never released by the stage

class Pkcs12Provider {
 public:
  virtual ~Pkcs12Provider() = default;

  // PFXIsPFXBlob: whether the bytes are a PKCS#12 structure; no password needed.
  virtual bool IsPkcs12(const std::uint8_t* bytes, std::uint32_t length) = 0;
  // PFXImportCertStore with CRYPT_EXPORTABLE: imports with the zero-terminated UTF-16
  // password, or none when `password` is null. Null on failure.
  virtual StoreHandle ImportStore(const std::uint8_t* bytes, std::uint32_t length,
                                  const char16_t* password) = 0;
  // CertEnumCertificatesInStore: the certificate after `previous` (null: the first), in the
  // order the import yields them; `previous` is released. Null at the end.
  virtual CertificateHandle NextCertificate(StoreHandle store, CertificateHandle previous) = 0;
  // CryptAcquireCertificatePrivateKey with CRYPT_ACQUIRE_COMPARE_KEY_FLAG: succeeds only for a
  // private key whose public part equals the certificate's public key.
  virtual bool AcquirePrivateKey(CertificateHandle certificate, KeyProviderHandle* provider,
                                 std::uint32_t* keySpec, bool* callerFree) = 0;
  // CryptGetUserKey. Null on failure.
  virtual KeyHandle GetUserKey(KeyProviderHandle provider, std::uint32_t keySpec) = 0;
  // CryptExportKey as PRIVATEKEYBLOB, no wrapping key: with a null `blob`, only the length;
  // then the blob itself into `*length` bytes, and `*length` becomes its final length.
  virtual bool ExportPrivateKeyBlob(KeyHandle key, std::uint8_t* blob, std::uint32_t* length) = 0;
  // CertGetCertificateContextProperty(CERT_KEY_PROV_INFO_PROP_ID): with a null `info`, only
  // the size; then the data into `*size` bytes.
  virtual bool GetKeyProviderInfo(CertificateHandle certificate, std::uint8_t* info,
                                  std::uint32_t* size) = 0;
  // CryptAcquireContextW with CRYPT_DELETEKEYSET (and CRYPT_MACHINE_KEYSET when the
  // information's flags hold it): removes the key container named by the information.
  // True, with nothing done, where the import leaves no container behind.
  virtual bool DeleteKeyContainer(const std::uint8_t* info, std::uint32_t size) = 0;
  // pbCertEncoded and cbCertEncoded: the certificate's DER encoding, valid while it is held.
  virtual void CertificateBytes(CertificateHandle certificate, const std::uint8_t** bytes,
                                std::uint32_t* length) = 0;

  virtual void FreeCertificate(CertificateHandle certificate) = 0;  // CertFreeCertificateContext
  virtual void CloseStore(StoreHandle store) = 0;  // CertCloseStore, CERT_CLOSE_STORE_FORCE_FLAG
  virtual void ReleaseProvider(KeyProviderHandle provider) = 0;  // CryptReleaseContext, flags 0

  // GetLastError: the error code of the operation that has just failed; read before any
  // other call.
  virtual std::uint32_t LastError() = 0;
  // Whether an ImportStore error stands for a wrong password (86 on every provider).
  virtual bool IsWrongPassword(std::uint32_t error) = 0;
};

// ERROR_INVALID_PASSWORD, the one error value that stands for a wrong password.
inline constexpr std::uint32_t kWrongPasswordError = 86;

// The provider in use: the native one unless a test has put another in place.
Pkcs12Provider& CurrentPkcs12Provider() noexcept;
Pkcs12Provider& NativePkcs12Provider() noexcept;

class ScopedPkcs12Provider {
 public:
  explicit ScopedPkcs12Provider(Pkcs12Provider& replacement) noexcept;
  ~ScopedPkcs12Provider();
  ScopedPkcs12Provider(const ScopedPkcs12Provider&) = delete;
  ScopedPkcs12Provider& operator=(const ScopedPkcs12Provider&) = delete;

 private:
  Pkcs12Provider* previous_;
};
