// The platform's PKCS#12 services, as the import stage uses them: one operation per step, each
// reporting failure through LastError() like the system calls it stands for.
#pragma once

#include <cstdint>

using StoreHandle = void*;
using CertificateHandle = void*;
using KeyProviderHandle = void*;
using KeyHandle = void*;

class Pkcs12Provider {
 public:
  virtual ~Pkcs12Provider() = default;

  // Whether the bytes are a PKCS#12 structure; no password needed.
  virtual bool IsPkcs12(const std::uint8_t* bytes, std::uint32_t length) = 0;
  // Imports with the UTF-16 password, or none when `password` is null. Null on failure.
  virtual StoreHandle ImportStore(const std::uint8_t* bytes, std::uint32_t length,
                                  const char16_t* password) = 0;
  // The certificate after `previous` (null: the first), in the order the import yields them;
  // `previous` is released. Null at the end.
  virtual CertificateHandle NextCertificate(StoreHandle store, CertificateHandle previous) = 0;
  // Succeeds only for a private key whose public part equals the certificate's public key.
  virtual bool AcquirePrivateKey(CertificateHandle certificate, KeyProviderHandle* provider,
                                 std::uint32_t* keySpec, bool* callerFree) = 0;
  virtual KeyHandle GetUserKey(KeyProviderHandle provider, std::uint32_t keySpec) = 0;
  // A PRIVATEKEYBLOB: with a null `blob`, only the length; then the blob itself.
  virtual bool ExportPrivateKeyBlob(KeyHandle key, std::uint8_t* blob, std::uint32_t* length) = 0;
  // The key-provider information: with a null `info`, only the size; then the data.
  virtual bool GetKeyProviderInfo(CertificateHandle certificate, std::uint8_t* info,
                                  std::uint32_t* size) = 0;
  // Removes the key container named by the information. True when there is nothing to remove.
  virtual bool DeleteKeyContainer(const std::uint8_t* info, std::uint32_t size) = 0;
  // The certificate's DER encoding, valid while the certificate is held.
  virtual void CertificateBytes(CertificateHandle certificate, const std::uint8_t** bytes,
                                std::uint32_t* length) = 0;

  virtual void FreeCertificate(CertificateHandle certificate) = 0;
  virtual void CloseStore(StoreHandle store) = 0;
  virtual void ReleaseProvider(KeyProviderHandle provider) = 0;

  // The error code of the operation that has just failed; read before any other call.
  virtual std::uint32_t LastError() = 0;
  // The one error value that stands for a wrong password (86 on Windows).
  virtual bool IsWrongPassword(std::uint32_t error) = 0;
};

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
