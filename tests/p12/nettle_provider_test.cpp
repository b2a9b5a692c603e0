// The import stage over the GnuTLS provider, on files of real producers and layouts of our own
// (tests/data/p12-unit/make_fixtures.sh): the result, the log, the key and certificate bytes,
// and every key derivation the import starts.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "p12/derivation_observer.h"
#include "p12/stage_run.h"
#include "support/fake_platform.h"

namespace {

const std::string kData = BRANTEX_TEST_DATA "/p12-unit/";

struct Derivations {
  int mac = 0;
  int bag = 0;
  int key = 0;
  bool operator==(const Derivations& other) const {
    return mac == other.mac && bag == other.bag && key == other.key;
  }
};

void PrintTo(const Derivations& derivations, std::ostream* out) {
  *out << "{mac " << derivations.mac << ", bag " << derivations.bag << ", key "
       << derivations.key << "}";
}

Derivations counted;

void Count(DerivationKind kind, std::uint32_t, std::uint64_t) {
  switch (kind) {
    case DerivationKind::Mac:
      ++counted.mac;
      break;
    case DerivationKind::EncryptedBag:
      ++counted.bag;
      break;
    case DerivationKind::ShroudedKey:
      ++counted.key;
      break;
  }
}

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

struct Conversion {
  StageOutput output;
  std::vector<std::string> entries;
  Derivations derivations;
};

Conversion Convert(const std::string& path, const std::u16string& password) {
  LogCapture log;
  counted = Derivations();
  SetDerivationObserver(&Count);
  Conversion conversion{RunStage(path, password), {}, {}};
  SetDerivationObserver(nullptr);
  conversion.entries = log.Entries();
  conversion.derivations = counted;
  return conversion;
}

std::string ImportFailed(std::uint32_t error) {
  return "_GetKeyAndCert(). PFXImportCertStore() failed for pfx file. : " + Hex(error) + ".";
}

constexpr std::uint32_t kIllegalParameter = 0xFFFFFEBBu;  // GNUTLS_E_ILLEGAL_PARAMETER
constexpr std::uint32_t kUnknownCipher = 0xFFFFFFFAu;     // GNUTLS_E_UNKNOWN_CIPHER_TYPE
constexpr std::uint32_t kUnfitKey = 0xFFFFFB1Eu;          // GNUTLS_E_UNIMPLEMENTED_FEATURE

struct ImportCase {
  const char* file;
  std::u16string password;
  ResultCode result;
  const char* pair;  // the key pair a success must give
  Derivations derivations;
  std::string logged;  // the one line of the stage before its return line, if any
};

// Derivations: the MAC once per password form tried, each encrypted bag and shrouded key once;
// only an empty password without a MAC tries the first protected item in both forms.
const std::vector<ImportCase>& ImportCases() {
  static const std::vector<ImportCase> cases = {
      {"openssl_default.p12", u"secret", S_OK, "alice", {1, 1, 1}, ""},
      {"openssl_legacy.p12", u"secret", S_OK, "alice", {1, 1, 1}, ""},
      // Without a MAC, OpenSSL leaves the certificates unencrypted.
      {"openssl_nomac.p12", u"secret", S_OK, "alice", {0, 0, 1}, ""},
      {"non_ascii.p12", u"pässwörd€", S_OK, "alice", {1, 1, 1}, ""},
      // OpenSSL writes no password as 00 00, certtool's NULL password as nothing at all.
      {"openssl_empty.p12", u"", S_OK, "alice", {2, 1, 1}, ""},
      {"gnutls_null.p12", u"", S_OK, "alice", {1, 1, 1}, ""},
      {"openssl_empty_nomac_legacy.p12", u"", S_OK, "alice", {0, 0, 2}, ""},
      {"openssl_default.p12", u"wrong", CONV_E_BAD_PASSWORD, nullptr, {1, 0, 0}, ImportFailed(86)},
      {"openssl_default.p12", u"", CONV_E_BAD_PASSWORD, nullptr, {2, 0, 0}, ImportFailed(86)},
      {"openssl_nomac.p12", u"wrong", CONV_E_BAD_PASSWORD, nullptr, {0, 0, 1}, ImportFailed(86)},
      {"foreign_key_nomac.p12", u"wrong", CONV_E_BAD_PASSWORD, nullptr, {0, 1, 1},
       ImportFailed(86)},
      {"openssl_default.p12", u"secre\xD800t", CONV_E_BAD_PASSWORD, nullptr, {0, 0, 0},
       ImportFailed(86)},
      // Which certificate and which key.
      {"chain_ca_first.p12", u"secret", S_OK, "leaf", {1, 2, 1}, ""},
      {"two_pairs.p12", u"secret", S_OK, "bob", {1, 3, 2}, ""},
      {"ec_and_rsa.p12", u"secret", S_OK, "alice", {1, 2, 2}, ""},
      {"ec_only.p12", u"secret", CONV_E_NO_CERTIFICATE, nullptr, {1, 1, 1}, ""},
      {"cert_only.p12", u"secret", CONV_E_NO_CERTIFICATE, nullptr, {1, 1, 0}, ""},
      {"key_only.p12", u"secret", CONV_E_NO_CERTIFICATE, nullptr, {1, 0, 1}, ""},
      // A key that does not decrypt once the password has proved right cannot be acquired;
      // with nothing to prove the password, it is the wrong password.
      {"foreign_key.p12", u"secret", CONV_E_NO_CERTIFICATE, nullptr, {1, 1, 1}, ""},
      {"foreign_key_nomac.p12", u"secret", CONV_E_NO_CERTIFICATE, nullptr, {0, 1, 1}, ""},
      {"foreign_key_only_nomac.p12", u"secret", CONV_E_BAD_PASSWORD, nullptr, {0, 0, 1},
       ImportFailed(86)},
      // The blob's layout.
      {"odd_1032.p12", u"secret", S_OK, "odd", {1, 1, 1}, ""},
      {"e3.p12", u"secret", S_OK, "e3", {1, 1, 1}, ""},
      {"big_exponent.p12", u"secret", CONV_E_KEY_EXTRACTION, nullptr, {1, 1, 1},
       "_GetKeyAndCert(). CryptExportKey() failed. : " + Hex(kUnfitKey) + "."},
      {"unbalanced.p12", u"secret", CONV_E_KEY_EXTRACTION, nullptr, {1, 1, 1},
       "_GetKeyAndCert(). CryptExportKey() failed. : " + Hex(kUnfitKey) + "."},
      // Costly or unsupported parameters are refused before anything is derived from them.
      {"mac_iter_over.p12", u"secret", CONV_E_P12_DECODE, nullptr, {0, 0, 0},
       ImportFailed(kIllegalParameter)},
      {"bag_iter_over.p12", u"secret", CONV_E_P12_DECODE, nullptr, {0, 0, 0},
       ImportFailed(kIllegalParameter)},
      {"key_iter_over.p12", u"secret", CONV_E_P12_DECODE, nullptr, {0, 0, 0},
       ImportFailed(kIllegalParameter)},
      {"mac_iter_at_bound.p12", u"secret", S_OK, "alice", {1, 0, 0}, ""},
      {"rc2_128.p12", u"secret", CONV_E_P12_DECODE, nullptr, {1, 0, 0},
       ImportFailed(kUnknownCipher)},
      {"truncated.p12", u"secret", CONV_E_NOT_PKCS12, nullptr, {0, 0, 0}, ""},
      {"alice.cer.der", u"secret", CONV_E_NOT_PKCS12, nullptr, {0, 0, 0}, ""},
  };
  return cases;
}

TEST(GnutlsProviderTest, EachFileGivesItsResultLogAndDerivations) {
  for (const ImportCase& importCase : ImportCases()) {
    SCOPED_TRACE(importCase.file);
    const Conversion conversion = Convert(kData + importCase.file, importCase.password);
    EXPECT_EQ(conversion.output.result, importCase.result);
    EXPECT_EQ(conversion.derivations, importCase.derivations);

    std::vector<std::string> expected;
    if (!importCase.logged.empty()) {
      expected.push_back(importCase.logged);
    }
    if (importCase.result == S_OK) {
      expected.push_back("_GetKeyFromBlob(). Returning from function. : 0.");
    }
    expected.push_back("_GetKeyAndCert(). Returning from function. : " +
                       Hex(ResultBits(importCase.result)) + ".");
    EXPECT_EQ(conversion.entries, expected);

    if (importCase.pair != nullptr) {
      const std::string pair = kData + importCase.pair;
      EXPECT_EQ(conversion.output.key, ReadBytes(pair + ".key.der"));
      EXPECT_EQ(conversion.output.cert, ReadBytes(pair + ".cer.der"));
    }
  }
}

TEST(GnutlsProviderTest, FilesThatAreNoPkcs12StructureAreToldApart) {
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"empty.p12", {}},
      {"pem.p12", Bytes{'-', '-', '-', '-', '-', 'B', 'E', 'G', 'I', 'N', ' ', 'P', 'K', 'C', 'S',
                        '1', '2', '-', '-', '-', '-', '-', '\n'}},
      {"zeros.p12", Bytes(64, 0)},
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    WriteBytes(TempPath(name), bytes);
    const Conversion conversion = Convert(TempPath(name), u"secret");
    EXPECT_EQ(conversion.output.result, CONV_E_NOT_PKCS12);
    const std::vector<std::string> expected = {
        "_GetKeyAndCert(). Returning from function. : 80007006."};
    EXPECT_EQ(conversion.entries, expected);
  }
}

Bytes Der(std::uint8_t tag, const Bytes& content) {
  Bytes der = {tag};
  if (content.size() < 0x80) {
    der.push_back(static_cast<std::uint8_t>(content.size()));
  } else {
    Bytes length;
    for (std::size_t rest = content.size(); rest > 0; rest >>= 8) {
      length.insert(length.begin(), static_cast<std::uint8_t>(rest));
    }
    der.push_back(static_cast<std::uint8_t>(0x80 | length.size()));
    der.insert(der.end(), length.begin(), length.end());
  }
  der.insert(der.end(), content.begin(), content.end());
  return der;
}

Bytes Joined(std::initializer_list<Bytes> parts) {
  Bytes joined;
  for (const Bytes& part : parts) {
    joined.insert(joined.end(), part.begin(), part.end());
  }
  return joined;
}

// A PFX without a MAC whose authenticated safe holds `count` empty, unencrypted bags.
Bytes ManyEmptyBags(std::size_t count) {
  const Bytes dataOid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
  const auto dataContentInfo = [&](const Bytes& content) {
    return Der(0x30, Joined({dataOid, Der(0xA0, Der(0x04, content))}));
  };
  const Bytes emptyBag = dataContentInfo(Der(0x30, {}));
  Bytes bags;
  for (std::size_t i = 0; i < count; ++i) {
    bags.insert(bags.end(), emptyBag.begin(), emptyBag.end());
  }
  return Der(0x30, Joined({Der(0x02, {3}), dataContentInfo(Der(0x30, bags))}));
}

// GnuTLS decodes the whole file for each bag; a file of very many bags is refused once that
// work passes its bound, instead of taking time quadratic in its size.
TEST(GnutlsProviderTest, FileOfVeryManyBagsIsRefusedInsteadOfDecodedForMinutes) {
  const struct {
    std::size_t count;
    ResultCode result;
  } cases[] = {{3, CONV_E_NO_CERTIFICATE}, {20000, CONV_E_P12_DECODE}};
  for (const auto& bagCase : cases) {
    SCOPED_TRACE(bagCase.count);
    WriteBytes(TempPath("many.p12"), ManyEmptyBags(bagCase.count));
    const Conversion conversion = Convert(TempPath("many.p12"), u"secret");
    EXPECT_EQ(conversion.output.result, bagCase.result);
    if (bagCase.result == CONV_E_P12_DECODE) {
      EXPECT_EQ(conversion.entries.front(), ImportFailed(kIllegalParameter));
    }
  }
}

// One SafeContents of very many bags: before any of it reaches GnuTLS's decoder, which would
// build a node for each (hundreds of megabytes), the file is refused for its shape.
TEST(GnutlsProviderTest, FileOfHugeStructureIsRefusedBeforeDecoding) {
  const Bytes dataOid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
  const Bytes emptyBag = Der(0x30, {});
  Bytes bags;
  for (int i = 0; i < 200000; ++i) {
    bags.insert(bags.end(), emptyBag.begin(), emptyBag.end());
  }
  const Bytes safeContents = Der(0x30, bags);
  const Bytes contentInfo = Der(0x30, Joined({dataOid, Der(0xA0, Der(0x04, safeContents))}));
  const Bytes authSafe = Der(0x30, contentInfo);
  const Bytes pfx =
      Der(0x30, Joined({Der(0x02, {3}), Der(0x30, Joined({dataOid, Der(0xA0, Der(0x04, authSafe))}))}));
  WriteBytes(TempPath("huge.p12"), pfx);
  const Conversion conversion = Convert(TempPath("huge.p12"), u"secret");
  EXPECT_EQ(conversion.output.result, CONV_E_P12_DECODE);
  ASSERT_FALSE(conversion.entries.empty());
  EXPECT_EQ(conversion.entries.front(), ImportFailed(kIllegalParameter));
}

}  // namespace
