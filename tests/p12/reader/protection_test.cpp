/*
 * Exercises the parsing of password-based encryption and MAC parameters together with the key
 * derivation, decryption and MAC check that use the result. Fixture files are split with BerReader
 * into an algorithm identifier and its ciphertext, or into MacData and the content it covers. The
 * parsed scheme and a password's two byte forms then give derivation jobs, which have to run
 * before the keys they fill are used. DER built in code covers limits and single faults, where
 * only the returned status matters. The structs that hold split files keep the bytes beside the
 * views into them, so they must outlive each use of those views.
 */
#include "p12/reader/protection.h"

#include <gtest/gtest.h>
#include <openssl/provider.h>

#include <fstream>
#include <iterator>
#include <string>

#include "p12/ber/ber_reader.h"
#include "support/der_build.h"
#include "support/openssl_reference.h"

namespace {

// The value ends in a slash, so a relative path can be appended to it directly.
const std::string kDataDirectory = std::string(BRANTEX_TEST_DATA) + "/p12-unit/";
// The UTF-8 text has two letters outside ASCII, so its two forms differ in more than added zero
// bytes: the first of them is C3 A4 in UTF-8 but 00 E4 in a BMPString. Each hex escape ends in
// time because the letters s and r are not hex digits.
const std::string kPassword = "p\xC3\xA4ssw\xC3\xB6rd";

// A file that can't be opened fails the test by its path and yields no bytes. The check is an
// EXPECT because gtest's ASSERT macros return without a value and so don't compile in a function
// that returns one.
Bytes ReadFileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  EXPECT_TRUE(file.good()) << path;
  // Stream buffer iterators take each byte as it is, where formatted reading would skip whitespace
  // bytes inside the DER.
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Copies nothing, so the bytes must outlive the view. A temporary argument lives until the end of
// the full expression, which is long enough for a parse call written around it.
ByteView View(const DerBytes& der) {
  return {reinterpret_cast<const std::uint8_t*>(der.data()), der.size()};
}

// One password's two forms, owning their bytes.
struct Password {
  explicit Password(const std::string& utf8Text)
      : bmp(BmpForm(utf8Text)), utf8(ToBytes(utf8Text)) {}
  Password() = default;  // the absent password: no bytes in either form
  // The method's name hides the type Bytes within the struct, which is why the fields below spell
  // it ::Bytes.
  PasswordBytes Bytes() const { return {bmp, utf8}; }

  ::Bytes bmp;
  ::Bytes utf8;
};

// EncryptedPrivateKeyInfo ::= SEQUENCE { encryptionAlgorithm AlgorithmIdentifier,
// encryptedData OCTET STRING }
struct EncryptedKey {
  // Owns what the two views below point into. A copy of the struct would still hold views into the
  // original's bytes.
  Bytes file;
  ByteView algorithm;
  ByteView ciphertext;
};

// Opens the outer SEQUENCE, takes the algorithm as one whole element with its tag and length,
// since that is what ParseEncryptionScheme expects, and then takes the content of the OCTET
// STRING.
EncryptedKey SplitEncryptedKey(const std::string& name) {
  EncryptedKey key{ReadFileBytes(kDataDirectory + "pkcs8/" + name), {}, {}};
  BerReader reader(key.file);
  BerString ciphertext;
  EXPECT_EQ(reader.EnterSequence(), ReadStatus::Ok);
  EXPECT_EQ(reader.ReadElement(&key.algorithm), ReadStatus::Ok);
  EXPECT_EQ(reader.ReadOctetString(&ciphertext), ReadStatus::Ok);
  // An OCTET STRING that comes in pieces is joined in a buffer of the local BerString, which ends
  // with this function. Only with that buffer empty does the view returned point into key.file.
  EXPECT_TRUE(ciphertext.joined.Empty());
  key.ciphertext = ciphertext.bytes;
  return key;
}

// Goes from a parsed scheme to the plaintext in the order the reader's functions need: plan the
// derivations, run them, decrypt.
ReadStatus DeriveAndDecrypt(const EncryptionScheme& scheme, const Password& password,
                            ByteView ciphertext, SecretBytes* plain) {
  DerivedKeys keys;
  DerivationPlan plan;
  EXPECT_TRUE(PrepareDecryptionKeys(scheme, password.Bytes(), &keys, &plan));
  // RunDerivations is given just the jobs, so these must reach the keys through what
  // PrepareDecryptionKeys put in the plan. Decrypt before this call would work with keys not yet
  // derived.
  RunDerivations(plan.jobs, plan.jobCount);
  return Decrypt(scheme, keys, ciphertext, plain);
}

struct Pkcs8Case {
  // The name also tells the iteration count the test expects, through its second and third
  // characters.
  const char* file;
  DerivationMethod method;
  Digest digest;
  // Holds the algorithm, the key length in bytes and RC2's effective bits, in that order. {Rc2, 5,
  // 40} is a 5-byte key with 40 effective bits; the last number is 0 for the other ciphers.
  CipherChoice cipher;
};

constexpr auto kPkcs12 = DerivationMethod::Pkcs12;
constexpr auto kPbkdf1 = DerivationMethod::Pbkdf1;
constexpr auto kPbkdf2 = DerivationMethod::Pbkdf2Hmac;
using enum CipherAlgorithm;

// Every scheme OpenSSL writes, with the record it must parse into.
const Pkcs8Case kPkcs8Cases[] = {
    {"v1_PBE-SHA1-RC4-128.der", kPkcs12, Digest::Sha1, {Rc4, 16, 0}},
    {"v1_PBE-SHA1-RC4-40.der", kPkcs12, Digest::Sha1, {Rc4, 5, 0}},
    {"v1_PBE-SHA1-3DES.der", kPkcs12, Digest::Sha1, {DesEde3, 24, 0}},
    {"v1_PBE-SHA1-2DES.der", kPkcs12, Digest::Sha1, {DesEde2, 16, 0}},
    {"v1_PBE-SHA1-RC2-128.der", kPkcs12, Digest::Sha1, {Rc2, 16, 128}},
    {"v1_PBE-SHA1-RC2-40.der", kPkcs12, Digest::Sha1, {Rc2, 5, 40}},
    {"v1_PBE-MD5-DES.der", kPbkdf1, Digest::Md5, {Des, 8, 0}},
    {"v1_PBE-MD5-RC2-64.der", kPbkdf1, Digest::Md5, {Rc2, 8, 64}},
    {"v1_PBE-SHA1-DES.der", kPbkdf1, Digest::Sha1, {Des, 8, 0}},
    {"v1_PBE-SHA1-RC2-64.der", kPbkdf1, Digest::Sha1, {Rc2, 8, 64}},
    {"v2_aes-128-cbc.der", kPbkdf2, Digest::Sha256, {Aes, 16, 0}},
    {"v2_aes-192-cbc.der", kPbkdf2, Digest::Sha256, {Aes, 24, 0}},
    {"v2_aes-256-cbc.der", kPbkdf2, Digest::Sha256, {Aes, 32, 0}},
    {"v2_des-ede3-cbc.der", kPbkdf2, Digest::Sha256, {DesEde3, 24, 0}},
    {"v2_des-cbc.der", kPbkdf2, Digest::Sha256, {Des, 8, 0}},
    {"v2_rc2-cbc.der", kPbkdf2, Digest::Sha256, {Rc2, 16, 128}},
    {"v2_rc2-40-cbc.der", kPbkdf2, Digest::Sha256, {Rc2, 5, 40}},
    {"v2_rc2-64-cbc.der", kPbkdf2, Digest::Sha256, {Rc2, 8, 64}},
    {"v2_camellia-128-cbc.der", kPbkdf2, Digest::Sha256, {Camellia, 16, 0}},
    {"v2_camellia-192-cbc.der", kPbkdf2, Digest::Sha256, {Camellia, 24, 0}},
    {"v2_camellia-256-cbc.der", kPbkdf2, Digest::Sha256, {Camellia, 32, 0}},
    {"v2prf_hmacWithSHA1.der", kPbkdf2, Digest::Sha1, {Aes, 32, 0}},
    {"v2prf_hmacWithSHA224.der", kPbkdf2, Digest::Sha224, {Aes, 32, 0}},
    {"v2prf_hmacWithSHA256.der", kPbkdf2, Digest::Sha256, {Aes, 32, 0}},
    {"v2prf_hmacWithSHA384.der", kPbkdf2, Digest::Sha384, {Aes, 32, 0}},
    {"v2prf_hmacWithSHA512.der", kPbkdf2, Digest::Sha512, {Aes, 32, 0}},
    {"v2prf_hmacWithSHA512-224.der", kPbkdf2, Digest::Sha512_224, {Aes, 32, 0}},
    {"v2prf_hmacWithSHA512-256.der", kPbkdf2, Digest::Sha512_256, {Aes, 32, 0}},
};

// Has no members of its own: it carries the table row as the parameter, and each row runs through
// both tests written with TEST_P.
class Pkcs8Test : public testing::TestWithParam<Pkcs8Case> {};

TEST_P(Pkcs8Test, ParsesAndDecryptsWithTheRightPassword) {
  const Pkcs8Case& entry = GetParam();
  const EncryptedKey key = SplitEncryptedKey(entry.file);
  EncryptionScheme scheme;
  // An ASSERT, because the fields of a scheme that failed to parse say nothing and the derivation
  // below would run on them.
  ASSERT_EQ(ParseEncryptionScheme(key.algorithm, &scheme), ReadStatus::Ok);
  EXPECT_EQ(scheme.method, entry.method);
  EXPECT_EQ(scheme.digest, entry.digest);
  EXPECT_EQ(scheme.cipher.algorithm, entry.cipher.algorithm);
  EXPECT_EQ(scheme.cipher.keyLength, entry.cipher.keyLength);
  EXPECT_EQ(scheme.cipher.rc2EffectiveBits, entry.cipher.rc2EffectiveBits);
  // The names beginning with v2p, as v2prf_hmacWithSHA1.der, expect 1000 iterations. In
  // v2_aes-128-cbc.der the third character is an underscore and in the v1 names the second is 1,
  // so those expect 2048. A new file must follow this naming.
  EXPECT_EQ(scheme.iterationCount, entry.file[1] == '2' && entry.file[2] == 'p' ? 1000u : 2048u);

  SecretBytes plain;
  ASSERT_EQ(DeriveAndDecrypt(scheme, Password(kPassword), key.ciphertext, &plain), ReadStatus::Ok);
  // The fixtures share one plaintext, so a single file serves as the answer for each scheme.
  EXPECT_EQ(Bytes(plain.Bytes(), plain.Bytes() + plain.Length()),
            ReadFileBytes(kDataDirectory + "pkcs8/plain.der"));
}

// A wrong password fails the padding; RC4 has none to fail.
TEST_P(Pkcs8Test, WrongPasswordIsBadPadding) {
  const Pkcs8Case& entry = GetParam();
  if (entry.cipher.algorithm == Rc4) {
    // Without padding, a wrong RC4 key just gives other bytes and no status to check. The macro
    // also returns from the test.
    GTEST_SKIP();
  }
  const EncryptedKey key = SplitEncryptedKey(entry.file);
  EncryptionScheme scheme;
  ASSERT_EQ(ParseEncryptionScheme(key.algorithm, &scheme), ReadStatus::Ok);
  SecretBytes plain;
  // The password differs from the right one only in a plain a for the first accented letter. A
  // wrong key yields valid padding about once in 256 tries, so the result holds for these fixed
  // files and may change for a row whose file is made anew with another salt.
  EXPECT_EQ(DeriveAndDecrypt(scheme, Password("passw\xC3\xB6rd"), key.ciphertext, &plain),
            ReadStatus::WrongPassword);
  // A failed decryption must hand out no bytes, not even the garbage it produced.
  EXPECT_TRUE(plain.Empty());
}

INSTANTIATE_TEST_SUITE_P(OpenSslSchemes, Pkcs8Test, testing::ValuesIn(kPkcs8Cases));

// Hand-made identifiers, one fault each.
DerBytes Oid(const std::string& contentHex) {
  // Takes the content octets alone, in hex; Der puts the tag and the length before them.
  Bytes bytes = FromHex(contentHex);
  return Der(0x06, DerBytes(bytes.begin(), bytes.end()));
}
// Builds the shortest two's complement form, low byte first, each new byte going in at the front.
// 2048 is 0x800, so 00 goes in first, then 08 before it, and the content is 08 00.
DerBytes Integer(std::uint32_t value) {
  DerBytes content;
  // The body runs at least once, so zero gets its one content byte and content[0] below exists.
  do {
    content.insert(content.begin(), static_cast<char>(value & 0xFF));
    value >>= 8;
  } while (value > 0);
  // An INTEGER is signed, so a set top bit would make the value negative. 129 is 0x81 and becomes
  // 00 81; 10,000,000 is 0x989680 and becomes 00 98 96 80.
  if (static_cast<unsigned char>(content[0]) & 0x80) {
    content.insert(content.begin(), '\0');
  }
  return Der(0x02, content);
}
DerBytes Octets(std::size_t length, char fill = 'S') { return Der(0x04, DerBytes(length, fill)); }
DerBytes Sequence(const DerBytes& content) { return Der(0x30, content); }
const DerBytes kNull = Der(0x05, "");

// An OID's content without its last arc, which the next lines append as one byte. These constants
// are initialised in the order written, so this one must stay above the OIDs made from it, and
// kNull above kHmacSha256.
const std::string kPkcs5 = "2a864886f70d0105";
const DerBytes kPbes2Oid = Oid(kPkcs5 + "0d");
const DerBytes kPbkdf2Oid = Oid(kPkcs5 + "0c");
const DerBytes kPbmac1Oid = Oid(kPkcs5 + "0e");
const DerBytes kAes256Oid = Oid("60864801650304012a");
const DerBytes kRc2CbcOid = Oid("2a864886f70d0302");
const DerBytes kHmacSha256 = Sequence(Oid("2a864886f70d0209") + kNull);

// The hex given is the last arc under the PKCS #12 PBE identifiers. The standard defines 1 to 6,
// so 07 in the table below is one the parser can't know.
DerBytes Pkcs12Pbe(const std::string& arcHex, const DerBytes& parameters) {
  return Sequence(Oid("2a864886f70d010c01" + arcHex) + parameters);
}
// The body is the fields of PBKDF2-params joined by the caller: salt, iterations and, where
// wanted, key length and PRF. Leaving one out or adding one is how the cases below make their
// faults.
DerBytes Pbkdf2(const DerBytes& body) { return Sequence(kPbkdf2Oid + Sequence(body)); }
DerBytes Pbes2(const DerBytes& kdf, const DerBytes& cipher) {
  return Sequence(kPbes2Oid + Sequence(kdf + cipher));
}
// AES takes a 16-byte IV whatever its key length; another length is for the case that must fail.
DerBytes Aes256(std::size_t ivLength = 16) { return Sequence(kAes256Oid + Octets(ivLength, 'I')); }
DerBytes Rc2Cbc(const DerBytes& parameters) { return Sequence(kRc2CbcOid + parameters); }
// A short salt and an ordinary count, for cases whose point lies elsewhere.
const DerBytes kPbeParameters = Sequence(Octets(8) + Integer(2048));

struct ParseCase {
  const char* name;
  // A whole AlgorithmIdentifier for the encryption cases; the MAC cases further down reuse the
  // struct and put a whole MacData here.
  DerBytes algorithm;
  ReadStatus expected;
};

// Malformed means a broken structure or a value that can't be, OverBounds a well-formed value past
// a limit, Unsupported a form the parser doesn't handle. Limits are tested on both sides: a salt
// of 256 bytes passes and 257 doesn't, 10,000,000 iterations pass and one more doesn't. The count
// beyond 32 bits is 2^32, whose low 32 bits are zero, so cutting it short would turn OverBounds
// into Malformed. The truncated case keeps 20 of 30 bytes, while its header still promises 28
// after itself.
const ParseCase kParseCases[] = {
    {"PKCS#12 PBE", Pkcs12Pbe("03", kPbeParameters), ReadStatus::Ok},
    {"salt of 256 bytes", Pkcs12Pbe("03", Sequence(Octets(256) + Integer(1))), ReadStatus::Ok},
    {"10,000,000 iterations", Pkcs12Pbe("03", Sequence(Octets(8) + Integer(10'000'000))),
     ReadStatus::Ok},
    {"PBES2, key length stated", Pbes2(Pbkdf2(Octets(8) + Integer(2048) + Integer(32)), Aes256()),
     ReadStatus::Ok},
    {"PBES2, PRF without NULL",
     Pbes2(Pbkdf2(Octets(8) + Integer(1) + Sequence(Oid("2a864886f70d0209"))), Aes256()),
     ReadStatus::Ok},
    {"salt in no pieces at all (BER)", Pkcs12Pbe("03", Sequence(Der(0x24, "") + Integer(1))),
     ReadStatus::Ok},
    {"nothing", "", ReadStatus::Malformed},
    {"empty SEQUENCE", Sequence(""), ReadStatus::Malformed},
    {"OID only", Sequence(Oid("2a864886f70d010c0103")), ReadStatus::Malformed},
    {"not a SEQUENCE", Der(0x31, Oid("2a864886f70d010c0103") + kPbeParameters),
     ReadStatus::Malformed},
    {"bytes after the element", Pkcs12Pbe("03", kPbeParameters) + kNull, ReadStatus::Malformed},
    {"element inside after the parameters", Pkcs12Pbe("03", kPbeParameters + kNull),
     ReadStatus::Malformed},
    // Each structure of the parameters holds its fields and nothing more.
    {"PBES2-params with a third element",
     Sequence(kPbes2Oid + Sequence(Pbkdf2(Octets(8) + Integer(1)) + Aes256() + kNull)),
     ReadStatus::Malformed},
    {"PBES2 identifier with an element after its parameters",
     Sequence(kPbes2Oid + Sequence(Pbkdf2(Octets(8) + Integer(1)) + Aes256()) + kNull),
     ReadStatus::Malformed},
    {"PBKDF2-params with an element after the PRF",
     Pbes2(Pbkdf2(Octets(8) + Integer(1) + Integer(32) + kHmacSha256 + kNull), Aes256()),
     ReadStatus::Malformed},
    {"PBKDF2 identifier with an element after its parameters",
     Pbes2(Sequence(kPbkdf2Oid + Sequence(Octets(8) + Integer(1)) + kNull), Aes256()),
     ReadStatus::Malformed},
    {"PRF with two parameters",
     Pbes2(Pbkdf2(Octets(8) + Integer(1) + Sequence(Oid("2a864886f70d0209") + kNull + kNull)),
           Aes256()),
     ReadStatus::Malformed},
    {"AES identifier with an element after the IV",
     Pbes2(Pbkdf2(Octets(8) + Integer(1)), Sequence(kAes256Oid + Octets(16, 'I') + kNull)),
     ReadStatus::Malformed},
    {"RC2-CBC-Parameter with an element after the IV",
     Pbes2(Pbkdf2(Octets(8) + Integer(1)), Rc2Cbc(Sequence(Integer(58) + Octets(8, 'I') + kNull))),
     ReadStatus::Malformed},
    {"zero iterations", Pkcs12Pbe("03", Sequence(Octets(8) + Integer(0))), ReadStatus::Malformed},
    {"iterations missing", Pkcs12Pbe("03", Sequence(Octets(8))), ReadStatus::Malformed},
    {"truncated", Pkcs12Pbe("03", kPbeParameters).substr(0, 20), ReadStatus::Malformed},
    {"AES IV of 8 bytes", Pbes2(Pbkdf2(Octets(8) + Integer(1)), Aes256(8)), ReadStatus::Malformed},
    {"AES-256 with keyLength 16", Pbes2(Pbkdf2(Octets(8) + Integer(1) + Integer(16)), Aes256()),
     ReadStatus::Malformed},
    {"RC2 keyLength 129",
     Pbes2(Pbkdf2(Octets(8) + Integer(1) + Integer(129)),
           Rc2Cbc(Sequence(Integer(58) + Octets(8, 'I')))),
     ReadStatus::Malformed},
    {"RC2 version 59",
     Pbes2(Pbkdf2(Octets(8) + Integer(1)), Rc2Cbc(Sequence(Integer(59) + Octets(8, 'I')))),
     ReadStatus::Malformed},
    {"PBES2 without its cipher", Sequence(kPbes2Oid + Sequence(Pbkdf2(Octets(8) + Integer(1)))),
     ReadStatus::Malformed},
    {"PBKDF2 salt from otherSource", Pbes2(Pbkdf2(Sequence(Oid("2a03")) + Integer(1)), Aes256()),
     ReadStatus::Unsupported},
    {"10,000,001 iterations", Pkcs12Pbe("03", Sequence(Octets(8) + Integer(10'000'001))),
     ReadStatus::OverBounds},
    {"iterations beyond 32 bits",
     Pkcs12Pbe("03", Sequence(Octets(8) + Der(0x02, DerBytes("\x01\0\0\0\0", 5)))),
     ReadStatus::OverBounds},
    {"salt of 257 bytes", Pkcs12Pbe("03", Sequence(Octets(257) + Integer(1))),
     ReadStatus::OverBounds},
    {"PKCS#12 arc 7", Pkcs12Pbe("07", kPbeParameters), ReadStatus::Unsupported},
    {"GOST 28147-89 PBE", Sequence(Oid("2a8503020215") + kPbeParameters), ReadStatus::Unsupported},
    {"SM4-CBC in PBES2",
     Pbes2(Pbkdf2(Octets(8) + Integer(1)), Sequence(Oid("2a811ccf55016802") + Octets(16))),
     ReadStatus::Unsupported},
    {"AES-256-GCM in PBES2",
     Pbes2(Pbkdf2(Octets(8) + Integer(1)), Sequence(Oid("60864801650304012e") + Octets(12))),
     ReadStatus::Unsupported},
    {"Blowfish-CBC in PBES2",
     Pbes2(Pbkdf2(Octets(8) + Integer(1)), Sequence(Oid("2b060104019755010102") + Octets(8))),
     ReadStatus::Unsupported},
    {"hmacWithMD5 PRF",
     Pbes2(Pbkdf2(Octets(8) + Integer(1) + Sequence(Oid("2a864886f70d0206") + kNull)), Aes256()),
     ReadStatus::Unsupported},
    {"scrypt for PBES2", Pbes2(Sequence(Oid("2b06010401da47040b") + Sequence(Octets(8))), Aes256()),
     ReadStatus::Unsupported},
    {"an OID of nothing known", Sequence(Oid("2a03") + kNull), ReadStatus::Unsupported},
};

TEST(ParseEncryptionSchemeTest, StatusOfEachForm) {
  for (const ParseCase& entry : kParseCases) {
    // A fresh scheme for each case, so nothing parsed earlier can carry over.
    EncryptionScheme scheme;
    EXPECT_EQ(ParseEncryptionScheme(View(entry.algorithm), &scheme), entry.expected) << entry.name;
  }
}

struct Rc2Case {
  // The whole parameters SEQUENCE, so that a row can leave the version out.
  DerBytes parameters;
  unsigned expectedBits;
  std::size_t expectedKeyLength;
};

// RC2-CBC's version codes, and the key length PBKDF2 leaves to it.
TEST(ParseEncryptionSchemeTest, Rc2EffectiveBitsAndKeyLength) {
  // Below 256 the version is a code, as 58 for 128 bits; from 256 on it is the number of bits
  // itself. The last row has no version and expects 32. The key stays at 16 bytes in each row,
  // even with 1024 effective bits, because the two are separate numbers.
  const Rc2Case cases[] = {{Sequence(Integer(160) + Octets(8, 'I')), 40, 16},
                           {Sequence(Integer(120) + Octets(8, 'I')), 64, 16},
                           {Sequence(Integer(58) + Octets(8, 'I')), 128, 16},
                           {Sequence(Integer(256) + Octets(8, 'I')), 256, 16},
                           {Sequence(Integer(1024) + Octets(8, 'I')), 1024, 16},
                           {Sequence(Octets(8, 'I')), 32, 16}};
  for (const Rc2Case& entry : cases) {
    EncryptionScheme scheme;
    ASSERT_EQ(ParseEncryptionScheme(
                  View(Pbes2(Pbkdf2(Octets(8) + Integer(1)), Rc2Cbc(entry.parameters))), &scheme),
              ReadStatus::Ok);
    EXPECT_EQ(scheme.cipher.rc2EffectiveBits, entry.expectedBits);
    EXPECT_EQ(scheme.cipher.keyLength, entry.expectedKeyLength);
    EXPECT_EQ(DerBytes(scheme.iv, scheme.iv + scheme.ivLength), "IIIIIIII");
  }
}

// PBKDF2 gets the UTF-8 form, which is empty for the absent and the empty password alike; the
// PKCS#12 KDF gets the BMPString, which differs.
TEST(DerivationInputsEqualTest, AbsentAndEmptyPassword) {
  EncryptionScheme pbes2, pkcs12;
  ASSERT_EQ(ParseEncryptionScheme(View(Pbes2(Pbkdf2(Octets(8) + Integer(1)), Aes256())), &pbes2),
            ReadStatus::Ok);
  ASSERT_EQ(ParseEncryptionScheme(View(Pkcs12Pbe("03", kPbeParameters)), &pkcs12), ReadStatus::Ok);
  const Password absent, empty("");
  // Equal inputs lead to equal keys. For PBES2 both passwords give zero bytes, while in the next
  // check PKCS #12 sees no bytes against the two zero bytes of the terminator.
  EXPECT_TRUE(DerivationInputsEqual(pbes2, absent.Bytes(), empty.Bytes()));
  EXPECT_FALSE(DerivationInputsEqual(pkcs12, absent.Bytes(), empty.Bytes()));
  // Shows that the comparison for PBES2 does look at the bytes and doesn't just answer yes.
  EXPECT_FALSE(DerivationInputsEqual(pbes2, Password("a").Bytes(), empty.Bytes()));
}

// The authSafe's content and the MacData element of a PFX with a MAC.
struct SplitPfx {
  Bytes file;
  ByteView content;
  ByteView macData;
};

// Walks down to the content and back up: into the PFX, past the version, into the authSafe, past
// its type, into the [0] wrapper. The MAC covers the OCTET STRING's content without its tag and
// length, which is what is kept.
SplitPfx SplitMacData(const std::string& path) {
  SplitPfx pfx{ReadFileBytes(kDataDirectory + path), {}, {}};
  BerReader reader(pfx.file);
  BerString content;
  ByteView unused;
  EXPECT_EQ(reader.EnterSequence(), ReadStatus::Ok);
  EXPECT_EQ(reader.Skip(), ReadStatus::Ok);  // version
  EXPECT_EQ(reader.EnterSequence(), ReadStatus::Ok);
  EXPECT_EQ(reader.ReadOid(&unused), ReadStatus::Ok);
  EXPECT_EQ(reader.Enter(BerClass::Context, 0), ReadStatus::Ok);
  EXPECT_EQ(reader.ReadOctetString(&content), ReadStatus::Ok);
  // The first Leave closes the [0] wrapper and the second the ContentInfo. Without both, the next
  // read would look for MacData inside the authSafe.
  EXPECT_EQ(reader.Leave(), ReadStatus::Ok);
  EXPECT_EQ(reader.Leave(), ReadStatus::Ok);
  EXPECT_EQ(reader.ReadElement(&pfx.macData), ReadStatus::Ok);
  EXPECT_TRUE(content.joined.Empty());
  pfx.content = content.bytes;
  return pfx;
}

// The MAC counterpart of DeriveAndDecrypt, with a single job: macKey has its value only after
// RunDerivation, so the comparison must come last.
bool MacVerifies(const MacScheme& scheme, const Password& password, ByteView content) {
  SecretBytes macKey;
  DerivationJob job{};
  EXPECT_TRUE(PrepareMacKey(scheme, password.Bytes(), &macKey, &job));
  RunDerivation(job);
  return MacMatches(scheme, macKey, content);
}

struct MacCase {
  const char* file;
  Digest macDigest;
};

// Covers the digests one by one; each file's name says which digest it was made with.
const MacCase kMacCases[] = {
    {"macdata/mac_md5.p12", Digest::Md5},
    {"macdata/mac_sha1.p12", Digest::Sha1},
    {"macdata/mac_sha224.p12", Digest::Sha224},
    {"macdata/mac_sha256.p12", Digest::Sha256},
    {"macdata/mac_sha384.p12", Digest::Sha384},
    {"macdata/mac_sha512.p12", Digest::Sha512},
    {"macdata/mac_sha512-224.p12", Digest::Sha512_224},
    {"macdata/mac_sha512-256.p12", Digest::Sha512_256},
};

TEST(MacDataTest, EveryDigestVerifiesWithItsPasswordOnly) {
  for (const MacCase& entry : kMacCases) {
    SCOPED_TRACE(entry.file);
    const SplitPfx pfx = SplitMacData(entry.file);
    MacScheme scheme;
    ASSERT_EQ(ParseMacData(pfx.macData, &scheme), ReadStatus::Ok);
    EXPECT_EQ(scheme.kind, MacScheme::Kind::Pkcs12Kdf);
    EXPECT_EQ(scheme.macDigest, entry.macDigest);
    EXPECT_EQ(scheme.iterationCount, 2048u);
    EXPECT_TRUE(MacVerifies(scheme, Password(kPassword), pfx.content));
    // The right password alone would also pass with a check that accepts anything, so each file is
    // tried with a wrong one too.
    EXPECT_FALSE(MacVerifies(scheme, Password("passw\xC3\xB6rd"), pfx.content));
  }
}

// OpenSSL writes the empty password's MAC with the BMPString terminator as P; the absent
// password (no bytes at all) is another key.
TEST(MacDataTest, EmptyPasswordIsTheTerminatorAlone) {
  const SplitPfx pfx = SplitMacData("macdata/empty_password.p12");
  MacScheme scheme;
  ASSERT_EQ(ParseMacData(pfx.macData, &scheme), ReadStatus::Ok);
  EXPECT_TRUE(MacVerifies(scheme, Password(""), pfx.content));
  EXPECT_FALSE(MacVerifies(scheme, Password(), pfx.content));
  // The two inputs, no bytes and 00 00, must count as different; taken as equal, the result for
  // one password would wrongly stand for the other.
  EXPECT_FALSE(MacInputsEqual(scheme, Password().Bytes(), Password("").Bytes()));
}

struct Rfc9579Case {
  const char* file;
  ReadStatus parsed;
  // Read only where the parse succeeds, so its value in the a6 row has no effect.
  bool verifies;
};

// RFC 9579 Appendix A: A.1-A.3 verify; A.4 (iterations) and A.5 (salt) do not; A.6 has no
// keyLength and is malformed.
TEST(MacDataTest, Pbmac1Vectors) {
  const Rfc9579Case cases[] = {
      {"rfc9579/a1.p12", ReadStatus::Ok, true},  {"rfc9579/a2.p12", ReadStatus::Ok, true},
      {"rfc9579/a3.p12", ReadStatus::Ok, true},  {"rfc9579/a4.p12", ReadStatus::Ok, false},
      {"rfc9579/a5.p12", ReadStatus::Ok, false}, {"rfc9579/a6.p12", ReadStatus::Malformed, false}};
  for (const Rfc9579Case& entry : cases) {
    SCOPED_TRACE(entry.file);
    const SplitPfx pfx = SplitMacData(entry.file);
    MacScheme scheme;
    ASSERT_EQ(ParseMacData(pfx.macData, &scheme), entry.parsed);
    // A malformed MacData leaves no scheme to derive from, so the check ends with the status.
    if (entry.parsed == ReadStatus::Ok) {
      EXPECT_EQ(scheme.kind, MacScheme::Kind::Pbmac1);
      EXPECT_EQ(MacVerifies(scheme, Password("1234"), pfx.content), entry.verifies);
    }
  }
}

// Wraps the algorithm and a digest of filler bytes in a DigestInfo, then adds a salt and 2048
// iterations. The digest matches nothing, which is enough for parsing, where just its length
// counts.
DerBytes MacData(const DerBytes& algorithm, std::size_t digestLength) {
  return Sequence(Sequence(algorithm + Octets(digestLength, 'D')) + Octets(8) + Integer(2048));
}

TEST(MacDataTest, StatusOfEachForm) {
  const DerBytes sha256 = Sequence(Oid("608648016503040201") + kNull);
  // The key length is stated because PBMAC1 requires it, unlike PBES2, where the cipher can supply
  // it.
  const DerBytes pbkdf2 = Pbkdf2(Octets(8) + Integer(2048) + Integer(32));
  // Missing iterations are accepted, since the field defaults to 1. The digest must have its
  // algorithm's length, so 20 bytes for SHA-256 is Malformed. For PBMAC1, a key length of 0 is
  // Malformed and 129 is OverBounds, whereas 129 for RC2 in the table above is Malformed.
  const ParseCase cases[] = {
      {"SHA-256", MacData(sha256, 32), ReadStatus::Ok},
      {"iterations absent: 1", Sequence(Sequence(sha256 + Octets(32, 'D')) + Octets(8)),
       ReadStatus::Ok},
      {"PBMAC1", MacData(Sequence(kPbmac1Oid + Sequence(pbkdf2 + kHmacSha256)), 32),
       ReadStatus::Ok},
      {"empty algorithm", MacData(Sequence(""), 32), ReadStatus::Malformed},
      {"empty MacData", Sequence(""), ReadStatus::Malformed},
      {"digest of 20 bytes for SHA-256", MacData(sha256, 20), ReadStatus::Malformed},
      {"MacData with an element after the iterations",
       Sequence(Sequence(sha256 + Octets(32, 'D')) + Octets(8) + Integer(2048) + kNull),
       ReadStatus::Malformed},
      {"DigestInfo with an element after the digest",
       Sequence(Sequence(sha256 + Octets(32, 'D') + kNull) + Octets(8) + Integer(2048)),
       ReadStatus::Malformed},
      {"digest algorithm with two parameters",
       MacData(Sequence(Oid("608648016503040201") + kNull + kNull), 32), ReadStatus::Malformed},
      {"PBMAC1-params with a third element",
       MacData(Sequence(kPbmac1Oid + Sequence(pbkdf2 + kHmacSha256 + kNull)), 32),
       ReadStatus::Malformed},
      {"PBMAC1 identifier with an element after its parameters",
       MacData(Sequence(kPbmac1Oid + Sequence(pbkdf2 + kHmacSha256) + kNull), 32),
       ReadStatus::Malformed},
      {"PBMAC1 without keyLength",
       MacData(Sequence(kPbmac1Oid + Sequence(Pbkdf2(Octets(8) + Integer(1)) + kHmacSha256)), 32),
       ReadStatus::Malformed},
      {"PBMAC1 keyLength 0",
       MacData(Sequence(kPbmac1Oid +
                        Sequence(Pbkdf2(Octets(8) + Integer(1) + Integer(0)) + kHmacSha256)),
               32),
       ReadStatus::Malformed},
      {"PBMAC1 keyLength 129",
       MacData(Sequence(kPbmac1Oid +
                        Sequence(Pbkdf2(Octets(8) + Integer(1) + Integer(129)) + kHmacSha256)),
               32),
       ReadStatus::OverBounds},
      {"PBMAC1 without messageAuthScheme", MacData(Sequence(kPbmac1Oid + Sequence(pbkdf2)), 32),
       ReadStatus::Malformed},
      {"MAC iterations over the bound",
       Sequence(Sequence(sha256 + Octets(32, 'D')) + Octets(8) + Integer(10'000'001)),
       ReadStatus::OverBounds},
      {"GOST R 34.11-94", MacData(Sequence(Oid("2a85030201") + kNull), 32),
       ReadStatus::Unsupported},
      {"Streebog-256", MacData(Sequence(Oid("2a850307010102") + kNull), 32),
       ReadStatus::Unsupported},
      {"SM3", MacData(Sequence(Oid("2a811ccf550183") + kNull), 32), ReadStatus::Unsupported},
  };
  for (const ParseCase& entry : cases) {
    MacScheme scheme;
    EXPECT_EQ(ParseMacData(View(entry.algorithm), &scheme), entry.expected) << entry.name;
  }
}

}  // namespace
