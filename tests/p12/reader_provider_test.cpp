// The import stage over the nettle provider, on files of real producers and layouts of our own
// (tests/data/p12-unit/make_fixtures.sh): the result, the log, the key and certificate bytes,
// and every key derivation the import starts, with its cost.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "p12/reader/derivation_observer.h"
#include "p12/stage_run.h"
#include "support/fake_platform.h"

namespace {

// The macro has to expand to a string literal, because it is joined to "/p12-unit/" by literal
// concatenation. The trailing slash lets the tests append a bare file name.
const std::string kData = BRANTEX_TEST_DATA "/p12-unit/";

// Tally of the derivations reported during one conversion, by kind. The members are in the order
// mac, bag, key, which is how the brace lists in the tests are read: {1, 2, 1} means one MAC, two
// encrypted bags and one shrouded key.
struct Derivations {
  int mac = 0;
  int bag = 0;
  int key = 0;
  // EXPECT_EQ needs this to compare a tally as a whole, so one assertion covers all three counts.
  bool operator==(const Derivations& other) const {
    return mac == other.mac && bag == other.bag && key == other.key;
  }
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// Derivations. Without it a failed comparison would print the raw bytes of the struct.
void PrintTo(const Derivations& derivations, std::ostream* out) {
  *out << "{mac " << derivations.mac << ", bag " << derivations.bag << ", key " << derivations.key
       << "}";
}

// Count receives no context argument, so its totals live at file scope. Convert resets them before
// each run, which keeps one case from adding to the next.
Derivations counted;
// Unlike the tally, this sum is not copied into Conversion. A test that needs it has to read it
// after its own Convert call and before another one resets it.
std::uint64_t costCounted = 0;

// The observer that Convert installs. The cost is added whatever the kind is, while the switch has
// no default, so a kind added to the enum later would raise the cost but none of the counts.
void Count(DerivationKind kind, std::uint32_t, std::uint64_t cost) {
  costCounted += cost;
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

// Lower case, with no prefix and no padding, as the expected log lines need it: 86 becomes "56"
// and 1292 becomes "50c". A 32-bit value takes at most eight digits, so the buffer has room to
// spare.
std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

// What the tests check about one run. The entries and derivations are copies, so they stay valid
// after the log capture ends and the shared counters are reset.
struct Conversion {
  StageOutput output;
  std::vector<std::string> entries;
  Derivations derivations;
};

// Runs the stage once between setup and cleanup. The log capture and the zeroed counters must be
// in place before RunStage, and the observer is removed right after it so that later work is not
// counted. The shared counters make this unsuitable for parallel calls.
Conversion Convert(const std::string& path, const std::u16string& password) {
  LogCapture log;
  counted = Derivations();
  costCounted = 0;
  SetDerivationObserver(&Count);
  // The stage runs while this aggregate is being initialised; the two empty members are filled
  // from the capture and the counters afterwards.
  Conversion conversion{RunStage(path, password), {}, {}};
  SetDerivationObserver(nullptr);
  conversion.entries = log.Entries();
  conversion.derivations = counted;
  return conversion;
}

// Builds the log line expected when the import itself fails. The error appears in hexadecimal, so
// a wrong password, 86, ends the line with ": 56.".
std::string ImportFailed(std::uint32_t error) {
  return "_GetKeyAndCert(). PFXImportCertStore() failed for pfx file. : " + Hex(error) + ".";
}

constexpr std::uint32_t kOverBounds = 1292;       // ERROR_IMPLEMENTATION_LIMIT
constexpr std::uint32_t kUnfitKey = 0x80090003u;  // NTE_BAD_KEY

// One row of the table: an input file and password, and everything the run must produce from them.
struct ImportCase {
  const char* file;
  // Kept as UTF-16 code units so that a row can also hold an ill-formed password, such as one with
  // a lone surrogate.
  std::u16string password;
  ResultCode result;
  // A name stem under kData: "alice" stands for alice.key.der and alice.cer.der. It is null in the
  // rows that fail, and the byte comparison is then skipped.
  const char* pair;  // the key pair a success must give
  Derivations derivations;
  std::string logged;  // the one line of the stage before its return line, if any
};

constexpr const char* kEmptyFormsPair = "../p12/empty_forms/expected/empty_forms_pair";

// Derivations: the MAC once per password form tried, each encrypted bag and shrouded key once;
// only an empty password without a MAC tries the first protected item in both forms (PBKDF2
// only once: it gets the same bytes from both), and only an empty password tries a later item
// that the form chosen does not open in the other form too.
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
      // The MAC and the encrypted contents in different empty forms; the PBES2 key chooses neither.
      {"../p12/empty_forms/mac_absent_parts_empty.p12", u"", S_OK, kEmptyFormsPair, {1, 2, 2}, ""},
      {"../p12/empty_forms/mac_empty_parts_absent.p12", u"", S_OK, kEmptyFormsPair, {2, 2, 2}, ""},
      {"../p12/empty_forms/nomac_pbes2_key_first.p12", u"", S_OK, kEmptyFormsPair, {0, 2, 1}, ""},
      {"../p12/empty_forms/key_other_password.p12",
       u"",
       CONV_E_BAD_PASSWORD,
       nullptr,
       {2, 1, 2},
       ImportFailed(86)},
      {"openssl_default.p12", u"wrong", CONV_E_BAD_PASSWORD, nullptr, {1, 0, 0}, ImportFailed(86)},
      {"openssl_default.p12", u"", CONV_E_BAD_PASSWORD, nullptr, {2, 0, 0}, ImportFailed(86)},
      {"openssl_nomac.p12", u"wrong", CONV_E_BAD_PASSWORD, nullptr, {0, 0, 1}, ImportFailed(86)},
      {"foreign_key_nomac.p12",
       u"wrong",
       CONV_E_BAD_PASSWORD,
       nullptr,
       {0, 1, 1},
       ImportFailed(86)},
      {"openssl_default.p12",
       u"secre\xD800t",
       CONV_E_BAD_PASSWORD,
       nullptr,
       {0, 0, 0},
       ImportFailed(86)},
      // Which certificate and which key.
      {"chain_ca_first.p12", u"secret", S_OK, "leaf", {1, 2, 1}, ""},
      {"two_pairs.p12", u"secret", S_OK, "bob", {1, 3, 2}, ""},
      {"ec_and_rsa.p12", u"secret", S_OK, "alice", {1, 2, 2}, ""},
      {"ec_only.p12", u"secret", CONV_E_NO_CERTIFICATE, nullptr, {1, 1, 1}, ""},
      {"cert_only.p12", u"secret", CONV_E_NO_CERTIFICATE, nullptr, {1, 1, 0}, ""},
      {"key_only.p12", u"secret", CONV_E_NO_CERTIFICATE, nullptr, {1, 0, 1}, ""},
      // A key under another password than the store's is a wrong password, MAC or not.
      {"foreign_key.p12", u"secret", CONV_E_BAD_PASSWORD, nullptr, {1, 1, 1}, ImportFailed(86)},
      {"foreign_key_nomac.p12",
       u"secret",
       CONV_E_BAD_PASSWORD,
       nullptr,
       {0, 1, 1},
       ImportFailed(86)},
      {"foreign_key_only_nomac.p12",
       u"secret",
       CONV_E_BAD_PASSWORD,
       nullptr,
       {0, 0, 1},
       ImportFailed(86)},
      // The blob's layout.
      {"odd_1032.p12", u"secret", S_OK, "odd", {1, 1, 1}, ""},
      {"e3.p12", u"secret", S_OK, "e3", {1, 1, 1}, ""},
      {"big_exponent.p12",
       u"secret",
       CONV_E_KEY_EXTRACTION,
       nullptr,
       {1, 1, 1},
       "_GetKeyAndCert(). CryptExportKey() failed. : " + Hex(kUnfitKey) + "."},
      {"unbalanced.p12",
       u"secret",
       CONV_E_KEY_EXTRACTION,
       nullptr,
       {1, 1, 1},
       "_GetKeyAndCert(). CryptExportKey() failed. : " + Hex(kUnfitKey) + "."},
      // Costly or unsupported parameters are refused before anything is derived from them.
      {"mac_iter_over.p12",
       u"secret",
       CONV_E_P12_DECODE,
       nullptr,
       {0, 0, 0},
       ImportFailed(kOverBounds)},
      {"bag_iter_over.p12",
       u"secret",
       CONV_E_P12_DECODE,
       nullptr,
       {0, 0, 0},
       ImportFailed(kOverBounds)},
      {"key_iter_over.p12",
       u"secret",
       CONV_E_P12_DECODE,
       nullptr,
       {0, 0, 0},
       ImportFailed(kOverBounds)},
      {"mac_iter_at_bound.p12", u"secret", S_OK, "alice", {1, 0, 0}, ""},
      {"rc2_128.p12", u"secret", S_OK, "alice", {1, 1, 1}, ""},
      {"truncated.p12", u"secret", CONV_E_NOT_PKCS12, nullptr, {0, 0, 0}, ""},
      {"alice.cer.der", u"secret", CONV_E_NOT_PKCS12, nullptr, {0, 0, 0}, ""},
  };
  return cases;
}

// The checks in the loop are EXPECT, not ASSERT, so one failing file does not hide the results of
// the rest; the trace names the file concerned.
TEST(NettleProviderTest, EachFileGivesItsResultLogAndDerivations) {
  for (const ImportCase& importCase : ImportCases()) {
    SCOPED_TRACE(importCase.file);
    const Conversion conversion = Convert(kData + importCase.file, importCase.password);
    EXPECT_EQ(conversion.output.result, importCase.result);
    EXPECT_EQ(conversion.derivations, importCase.derivations);

    // The expected log is built in the order the stage writes it: the row's own line if it has
    // one, the blob line on success only, then the return line in every case. The whole list is
    // compared, so an extra, missing or reordered line fails the test.
    std::vector<std::string> expected;
    if (!importCase.logged.empty()) {
      expected.push_back(importCase.logged);
    }
    if (importCase.result == S_OK) {
      expected.push_back("_GetKeyFromBlob(). Returning from function. : 0.");
    }
    expected.push_back(
        "_GetKeyAndCert(). Returning from function. : " + Hex(ResultBits(importCase.result)) + ".");
    EXPECT_EQ(conversion.entries, expected);

    if (importCase.pair != nullptr) {
      const std::string pair = kData + importCase.pair;
      EXPECT_EQ(conversion.output.key, ReadBytes(pair + ".key.der"));
      EXPECT_EQ(conversion.output.cert, ReadBytes(pair + ".cer.der"));
    }
  }
}

// What follows the PFX is not read: a padded file gives its twin's result, log lines,
// derivations and bytes, with the right password and with a wrong one.
TEST(NettleProviderTest, BytesAfterThePfxChangeNothing) {
  const std::string folder = BRANTEX_TEST_DATA "/p12/padded/";
  for (const std::string twin : {"padded_windows_style", "padded_ossl_default"}) {
    for (const char* padding : {"_zeros_2", "_zeros_8", "_cr_lf_sub"}) {
      for (const std::u16string password : {u"Fixture-pw1", u"wrong"}) {
        SCOPED_TRACE(twin + padding);
        const Conversion unpadded = Convert(folder + twin + ".p12", password);
        const Conversion padded = Convert(folder + twin + padding + ".p12", password);
        EXPECT_EQ(unpadded.output.result, password == u"wrong" ? CONV_E_BAD_PASSWORD : S_OK);
        EXPECT_EQ(padded.output.result, unpadded.output.result);
        EXPECT_EQ(padded.entries, unpadded.entries);
        EXPECT_EQ(padded.derivations, unpadded.derivations);
        EXPECT_EQ(padded.output.key, unpadded.output.key);
        EXPECT_EQ(padded.output.cert, unpadded.output.cert);
      }
    }
  }
}

// These inputs must end in the "not PKCS #12" result with the return line alone, without the
// import failure line that a wrong password or a refused parameter produces. None of them begins
// with the SEQUENCE tag 0x30: one has no bytes, one starts with '-', one with zero.
TEST(NettleProviderTest, FilesThatAreNoPkcs12StructureAreToldApart) {
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"empty.p12", {}},
      {"pem.p12", Bytes{'-', '-', '-', '-', '-', 'B', 'E', 'G', 'I', 'N', ' ', 'P',
                        'K', 'C', 'S', '1', '2', '-', '-', '-', '-', '-', '\n'}},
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

// Encodes one DER element with a single-byte tag. Content below 128 bytes gets a one-byte length;
// longer content gets 0x80 plus the number of length bytes, then the length itself. So 127 bytes
// give 7F, 200 give 81 C8 and 300 give 82 01 2C.
Bytes Der(std::uint8_t tag, const Bytes& content) {
  Bytes der = {tag};
  if (content.size() < 0x80) {
    der.push_back(static_cast<std::uint8_t>(content.size()));
  } else {
    Bytes length;
    // Takes the low byte first and inserts each next one in front, which leaves the length
    // big-endian and without leading zeros, as DER requires.
    for (std::size_t rest = content.size(); rest > 0; rest >>= 8) {
      length.insert(length.begin(), static_cast<std::uint8_t>(rest));
    }
    der.push_back(static_cast<std::uint8_t>(0x80 | length.size()));
    der.insert(der.end(), length.begin(), length.end());
  }
  der.insert(der.end(), content.begin(), content.end());
  return der;
}

// Places encoded elements one after another with no header of their own; the caller wraps the
// result in Der to make it a SEQUENCE.
Bytes Joined(std::initializer_list<Bytes> parts) {
  Bytes joined;
  for (const Bytes& part : parts) {
    joined.insert(joined.end(), part.begin(), part.end());
  }
  return joined;
}

Bytes Repeated(const Bytes& element, std::size_t count) {
  Bytes all;
  for (std::size_t i = 0; i < count; ++i) {
    all.insert(all.end(), element.begin(), element.end());
  }
  return all;
}

// A complete element, with tag 06 and length 09 included, so it is joined as it stands and not
// passed through Der.
const Bytes kDataOid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};

// The bag types differ only in the last byte of the identifier. The length 0x0B is fixed, so kind
// must stay below 0x80, where it still fits one byte of the encoding.
Bytes BagOid(std::uint8_t kind) {
  return {0x06, 0x0B, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x0C, 0x0A, 0x01, kind};
}

// Wraps an encoded value in the explicit [0] tag behind its type. No attributes are written, so a
// key and a certificate built this way carry no identifier or name that links them.
Bytes SafeBag(std::uint8_t kind, const Bytes& value) {
  return Der(0x30, Joined({BagOid(kind), Der(0xA0, value)}));
}

// The argument must already be an encoded SEQUENCE, as it goes into the OCTET STRING unchanged.
// PfxOf uses the same wrapper one level up, around the list of ContentInfos.
Bytes DataContentInfo(const Bytes& safeContents) {
  return Der(0x30, Joined({kDataOid, Der(0xA0, Der(0x04, safeContents))}));
}

// A PFX without a MAC around the given ContentInfos.
Bytes PfxOf(const Bytes& contentInfos) {
  return Der(0x30, Joined({Der(0x02, {3}), DataContentInfo(Der(0x30, contentInfos))}));
}

// Alice's key and certificate as plain bags.
Bytes AlicePair() {
  // The key file's bytes go unchanged into the OCTET STRING of the key info, so the import must
  // hand back exactly what was put in.
  const Bytes rsaAlgorithm = Der(
      0x30,
      Joined({{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01}, {0x05, 0x00}}));
  const Bytes keyInfo = Der(
      0x30, Joined({Der(0x02, {0}), rsaAlgorithm, Der(0x04, ReadBytes(kData + "alice.key.der"))}));
  const Bytes x509Oid = {0x06, 0x0A, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x16, 0x01};
  const Bytes certBag =
      Der(0x30, Joined({x509Oid, Der(0xA0, Der(0x04, ReadBytes(kData + "alice.cer.der")))}));
  // Certificate first, then key, with no enclosing SEQUENCE, so a test can put other bags in front
  // of them within the same list.
  return Joined({SafeBag(3, certBag), SafeBag(1, keyInfo)});
}

// No limit on bags or ContentInfos: a pair behind very many of them is still found, and a
// structure of hundreds of thousands of elements is read in one pass.
TEST(NettleProviderTest, NoBagNorContentInfoIsDropped) {
  // A filler bag with an empty value, 19 bytes long in all. Repeated 200,000 times it makes
  // 3,800,000 bytes of content, which takes the enclosing elements into three-byte lengths.
  const Bytes secretBag = SafeBag(5, Der(0x30, {}));
  const Bytes emptyContentInfo = DataContentInfo(Der(0x30, {}));
  const struct {
    const char* name;
    Bytes file;
    ResultCode result;
  } cases[] = {
      {"40_bags_first",
       PfxOf(DataContentInfo(Der(0x30, Joined({Repeated(secretBag, 40), AlicePair()})))), S_OK},
      {"150_content_infos_first",
       PfxOf(Joined({Repeated(emptyContentInfo, 150), DataContentInfo(Der(0x30, AlicePair()))})),
       S_OK},
      {"nested_safe_contents",
       PfxOf(DataContentInfo(Der(0x30, SafeBag(6, Der(0x30, SafeBag(6, Der(0x30, AlicePair()))))))),
       S_OK},
      {"200000_bags", PfxOf(DataContentInfo(Der(0x30, Repeated(secretBag, 200000)))),
       CONV_E_NO_CERTIFICATE},
      {"20000_content_infos", PfxOf(Repeated(emptyContentInfo, 20000)), CONV_E_NO_CERTIFICATE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(TempPath("many.p12"), c.file);
    const Conversion conversion = Convert(TempPath("many.p12"), u"secret");
    EXPECT_EQ(conversion.output.result, c.result);
    // The files have no MAC and no encrypted part, so the tally must stay at zero although a
    // password is given.
    EXPECT_EQ(conversion.derivations, Derivations());
    if (c.result == S_OK) {
      EXPECT_EQ(conversion.output.key, ReadBytes(kData + "alice.key.der"));
      EXPECT_EQ(conversion.output.cert, ReadBytes(kData + "alice.cer.der"));
    }
  }
}

// A pkcs8ShroudedKeyBag under PBES2: PBKDF2 with HMAC-SHA-256 at `iterationCount`, AES-256-CBC.
Bytes ShroudedKeyBag(std::uint32_t iterationCount) {
  const Bytes pbes2Oid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x05, 0x0D};
  const Bytes pbkdf2Oid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x05, 0x0C};
  const Bytes hmacSha256 =
      Der(0x30, Joined({{0x06, 0x08, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x09}, {0x05, 0}}));
  const Bytes aes256Oid = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x2A};
  // An INTEGER with a fixed length of four bytes. 10,000,000 becomes 00 98 96 80, where the
  // leading zero keeps the value positive because 0x98 has its top bit set. Below 0x800000 that
  // zero would be superfluous and the encoding no longer minimal; from 0x80000000 the value would
  // read as negative.
  const Bytes iterations = {0x02,
                            0x04,
                            static_cast<std::uint8_t>(iterationCount >> 24),
                            static_cast<std::uint8_t>(iterationCount >> 16),
                            static_cast<std::uint8_t>(iterationCount >> 8),
                            static_cast<std::uint8_t>(iterationCount)};
  const Bytes kdf = Der(
      0x30,
      Joined({pbkdf2Oid, Der(0x30, Joined({Der(0x04, Bytes(8, 0x11)), iterations, hmacSha256}))}));
  const Bytes cipher = Der(0x30, Joined({aes256Oid, Der(0x04, Bytes(16, 0x22))}));
  const Bytes algorithm = Der(0x30, Joined({pbes2Oid, Der(0x30, Joined({kdf, cipher}))}));
  return SafeBag(2, Der(0x30, Joined({algorithm, Der(0x04, Bytes(32, 0x33))})));
}

// The budget counts the derivations of the whole import before they run: of five keys at
// 1,500,000 iterations of PBKDF2-HMAC-SHA256 (4 blocks of 177 ns and 2 x 1,499,999 rounds of
// 137 ns each), two fit beside the prime tests' share and the third is refused with nothing run.
TEST(NettleProviderTest, DerivationBudgetRefusesTheFileBeforeAnyDerivationRuns) {
  const Bytes keys = Repeated(ShroudedKeyBag(1500000), 5);
  WriteBytes(TempPath("budget.p12"), PfxOf(DataContentInfo(Der(0x30, keys))));
  const Conversion conversion = Convert(TempPath("budget.p12"), u"secret");
  EXPECT_EQ(conversion.output.result, CONV_E_P12_DECODE);
  EXPECT_EQ(conversion.derivations, (Derivations{0, 0, 2}));
  EXPECT_EQ(costCounted, 2 * 411'000'434u);
  ASSERT_FALSE(conversion.entries.empty());
  EXPECT_EQ(conversion.entries.front(), ImportFailed(kOverBounds));
}

}  // namespace
