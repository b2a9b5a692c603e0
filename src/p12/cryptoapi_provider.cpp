// The PKCS#12 services of Windows CryptoAPI (CRYPT32 and ADVAPI32): the import places the keys in
// the user's key store, from which the chosen key is exported and its container deleted again.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// The CryptoAPI declarations need the base types of windows.h first.
#include <wincrypt.h>

#include <cstddef>

#include "p12/provider.h"

namespace {

PCCERT_CONTEXT ToCertificate(CertificateHandle certificate) {
  return static_cast<PCCERT_CONTEXT>(certificate);
}

HCRYPTPROV ToProvider(KeyProviderHandle provider) { return reinterpret_cast<HCRYPTPROV>(provider); }

CRYPT_DATA_BLOB DataBlob(const std::uint8_t* bytes, std::uint32_t length) {
  // The import reads the blob only; the structure just has no const member.
  return CRYPT_DATA_BLOB{length, const_cast<BYTE*>(bytes)};
}

class CryptoApiProvider final : public Pkcs12Provider {
 public:
  bool IsPkcs12(const std::uint8_t* bytes, std::uint32_t length) override {
    CRYPT_DATA_BLOB blob = DataBlob(bytes, length);
    return PFXIsPFXBlob(&blob) != FALSE;
  }

  StoreHandle ImportStore(const std::uint8_t* bytes, std::uint32_t length,
                          const char16_t* password) override {
    CRYPT_DATA_BLOB blob = DataBlob(bytes, length);
    return PFXImportCertStore(&blob, reinterpret_cast<LPCWSTR>(password), CRYPT_EXPORTABLE);
  }

  CertificateHandle NextCertificate(StoreHandle store, CertificateHandle previous) override {
    return const_cast<CERT_CONTEXT*>(
        CertEnumCertificatesInStore(static_cast<HCERTSTORE>(store), ToCertificate(previous)));
  }

  bool AcquirePrivateKey(CertificateHandle certificate, KeyProviderHandle* provider,
                         std::uint32_t* keySpec, bool* callerFree) override {
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE handle = 0;
    DWORD acquiredKeySpec = 0;
    BOOL mustFree = FALSE;
    if (!CryptAcquireCertificatePrivateKey(ToCertificate(certificate),
                                           CRYPT_ACQUIRE_COMPARE_KEY_FLAG, nullptr, &handle,
                                           &acquiredKeySpec, &mustFree)) {
      return false;
    }
    *provider = reinterpret_cast<KeyProviderHandle>(handle);
    *keySpec = acquiredKeySpec;
    *callerFree = mustFree != FALSE;
    return true;
  }

  KeyHandle GetUserKey(KeyProviderHandle provider, std::uint32_t keySpec) override {
    if (keySpec == AT_KEYEXCHANGE || keySpec == AT_SIGNATURE) {
      return UserKey(provider, keySpec);
    }
    // Some CryptoAPI implementations (Wine's among them) report a key kind that names neither
    // key pair; the imported key is then one of the two, exchange keys being the usual.
    KeyHandle key = UserKey(provider, AT_KEYEXCHANGE);
    return key != nullptr ? key : UserKey(provider, AT_SIGNATURE);
  }

  bool ExportPrivateKeyBlob(KeyHandle key, std::uint8_t* blob, std::uint32_t* length) override {
    DWORD blobLength = *length;
    BOOL exported =
        CryptExportKey(reinterpret_cast<HCRYPTKEY>(key), 0, PRIVATEKEYBLOB, 0, blob, &blobLength);
    *length = blobLength;
    return exported != FALSE;
  }

  bool GetKeyProviderInfo(CertificateHandle certificate, std::uint8_t* info,
                          std::uint32_t* size) override {
    DWORD infoSize = *size;
    BOOL found = CertGetCertificateContextProperty(ToCertificate(certificate),
                                                   CERT_KEY_PROV_INFO_PROP_ID, info, &infoSize);
    *size = infoSize;
    return found != FALSE;
  }

  bool DeleteKeyContainer(const std::uint8_t* info, std::uint32_t size) override {
    if (size < sizeof(CRYPT_KEY_PROV_INFO)) {
      SetLastError(ERROR_INVALID_DATA);
      return false;
    }
    const auto* provInfo = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(info);
    DWORD flags = CRYPT_DELETEKEYSET | (provInfo->dwFlags & CRYPT_MACHINE_KEYSET);
    if (!DeleteKeySet(provInfo->pwszContainerName, provInfo->pwszProvName, provInfo->dwProvType,
                      flags)) {
      return false;
    }
    deleted_.Remember(*provInfo, flags);
    return true;
  }

  void CertificateBytes(CertificateHandle certificate, const std::uint8_t** bytes,
                        std::uint32_t* length) override {
    *bytes = ToCertificate(certificate)->pbCertEncoded;
    *length = ToCertificate(certificate)->cbCertEncoded;
  }

  void FreeCertificate(CertificateHandle certificate) override {
    CertFreeCertificateContext(ToCertificate(certificate));
  }

  void CloseStore(StoreHandle store) override {
    CertCloseStore(static_cast<HCERTSTORE>(store), CERT_CLOSE_STORE_FORCE_FLAG);
  }

  void ReleaseProvider(KeyProviderHandle provider) override {
    CryptReleaseContext(ToProvider(provider), 0);
    // Wine's provider writes a deleted container back to the key store when the last handle
    // to it is released; deleting once more removes it again. On Windows the container is
    // gone already and this second deletion fails without effect.
    if (deleted_.pending) {
      deleted_.pending = false;
      DeleteKeySet(deleted_.Container(), deleted_.Provider(), deleted_.providerType,
                   deleted_.flags);
    }
  }

  std::uint32_t LastError() override { return GetLastError(); }

  bool IsWrongPassword(std::uint32_t error) override { return error == ERROR_INVALID_PASSWORD; }

 private:
  // The container deleted by this process, kept in place since the stage frees the key-provider
  // information before it releases the provider.
  struct DeletedContainer {
    static constexpr std::size_t kNameUnits = 260;
    bool pending = false;
    bool hasContainer = false;
    bool hasProvider = false;
    WCHAR container[kNameUnits] = {};
    WCHAR provider[kNameUnits] = {};
    DWORD providerType = 0;
    DWORD flags = 0;

    void Remember(const CRYPT_KEY_PROV_INFO& info, DWORD deleteFlags) {
      pending = Copy(info.pwszContainerName, container, &hasContainer) &&
                Copy(info.pwszProvName, provider, &hasProvider);
      providerType = info.dwProvType;
      flags = deleteFlags;
    }
    LPCWSTR Container() const { return hasContainer ? container : nullptr; }
    LPCWSTR Provider() const { return hasProvider ? provider : nullptr; }

    // False when the name does not fit; a null name stays null.
    static bool Copy(LPCWSTR name, WCHAR (&into)[kNameUnits], bool* present) {
      *present = name != nullptr;
      if (name == nullptr) {
        return true;
      }
      if (lstrlenW(name) >= static_cast<int>(kNameUnits)) {
        return false;
      }
      lstrcpynW(into, name, static_cast<int>(kNameUnits));
      return true;
    }
  };

  // Deleting a key set yields no handle to release.
  static bool DeleteKeySet(LPCWSTR container, LPCWSTR provider, DWORD providerType, DWORD flags) {
    HCRYPTPROV unused = 0;
    return CryptAcquireContextW(&unused, container, provider, providerType, flags) != FALSE;
  }

  static KeyHandle UserKey(KeyProviderHandle provider, DWORD keySpec) {
    HCRYPTKEY key = 0;
    if (!CryptGetUserKey(ToProvider(provider), keySpec, &key)) {
      return nullptr;
    }
    return reinterpret_cast<KeyHandle>(key);
  }

  DeletedContainer deleted_;
};

}  // namespace

Pkcs12Provider& NativePkcs12Provider() noexcept {
  static CryptoApiProvider native;
  return native;
}
