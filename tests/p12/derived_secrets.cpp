/*
 * Parses a PKCS#12 or shrouded-key file with OpenSSL, repeats its key derivations from the given
 * password, and returns the resulting secrets as labelled, inverted byte strings. AddItem picks
 * the derivation by the algorithm identifier: PBES2 and the PKCS#12 schemes each derive a cipher
 * key, then meet in AddKeyAndSchedule. AddMac does the same for the file's MAC. Results reach the
 * caller's list through Needles::Add, in the order they are derived. Failures are reported as
 * gtest failures; an ASSERT leaves only the function it stands in, so the callers go on with the
 * next item.
 */
#include "p12/derived_secrets.h"

#include <gtest/gtest.h>
#include <nettle/aes.h>
#include <nettle/arcfour.h>
#include <nettle/arctwo.h>
#include <nettle/camellia.h>
#include <nettle/des.h>
#include <nettle/hmac.h>
#include <nettle/md5.h>
#include <nettle/nettle-meta.h>
#include <nettle/pbkdf2.h>
#include <nettle/sha1.h>
#include <nettle/sha2.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "common/wipe.h"
#include "support/files.h"

namespace {

// DesEde2 is kept apart from DesEde3 because its 16-byte key must be widened to three DES keys
// before nettle can take it.
enum class Family { Aes, Camellia, Des, DesEde2, DesEde3, Rc2, Rc4 };

// keyLength is in bytes and also tells the AES and Camellia variants apart. rc2EffectiveBits is
// read for RC2 alone and is 0 for the other families.
struct Cipher {
  Family family;
  std::size_t keyLength;
  unsigned rc2EffectiveBits;
};

// Appends to a list it does not own, so the list must outlive it.
class Needles {
 public:
  explicit Needles(std::vector<SecretNeedle>* list) noexcept : list_(list) {}

  void Add(const std::string& what, const void* bytes, std::size_t length) {
    const auto* raw = static_cast<const std::uint8_t*>(bytes);
    Bytes inverted(length);
    // The inversion goes straight from the source into the copy, so no plain temporary is made
    // here.
    std::transform(raw, raw + length, inverted.begin(),
                   [](std::uint8_t byte) { return static_cast<std::uint8_t>(~byte); });
    list_->push_back({what, std::move(inverted)});
  }

  // A schedule as four slices of 32 bytes, first to last: whatever part of it a later frame has
  // not overwritten shows.
  void AddSlices(const std::string& what, const void* schedule, std::size_t length) {
    // The length must be at least 32, because the unsigned subtraction below would wrap for less.
    constexpr std::size_t kSlice = 32;
    const auto* bytes = static_cast<const std::uint8_t*>(schedule);
    for (std::size_t i = 0; i < 4; ++i) {
      // Spreads the four slices evenly, the first at the start and the last ending exactly at the
      // end. RC4's 256 bytes give offsets 0, 74, 149 and 224; DES's 128 bytes give 0, 32, 64 and
      // 96, which cover the schedule without a gap.
      const std::size_t offset = (length - kSlice) * i / 3;
      Add(what + " [" + std::to_string(offset) + "..]", bytes + offset, kSlice);
    }
  }

 private:
  std::vector<SecretNeedle>* list_;
};

// The password's UTF-8 and its BMPString with the terminator, wiped when they go.
struct Passwords {
  // Takes the password inverted and restores it here. PBKDF2 reads utf8, which has no terminator;
  // the PKCS#12 derivation reads bmp, which has one.
  explicit Passwords(const Bytes& inverted) {
    for (std::uint8_t byte : inverted) {
      utf8.push_back(static_cast<std::uint8_t>(~byte));
    }
    // UTF-8 of at most three bytes a character, as the fixtures' passwords are.
    for (std::size_t i = 0; i < utf8.size();) {
      unsigned unit = utf8[i];
      // The lead byte gives the length, and the mask below strips its length bits. For E2 82 AC
      // the length is 3 and the unit starts as 2, becomes 0x82 and then 0x20AC, stored as 20 AC.
      const std::size_t length = unit < 0x80 ? 1 : unit < 0xE0 ? 2 : 3;
      unit &= length == 1 ? 0x7F : length == 2 ? 0x1F : 0x0F;
      for (std::size_t k = 1; k < length; ++k) {
        unit = unit << 6 | (utf8[i + k] & 0x3F);
      }
      // High byte first, since a BMPString is big-endian.
      bmp.push_back(static_cast<std::uint8_t>(unit >> 8));
      bmp.push_back(static_cast<std::uint8_t>(unit));
      unit = 0;
      i += length;
    }
    // The two zero bytes count towards the length given to the PKCS#12 derivation, so an empty
    // password goes in as 00 00 and not as nothing.
    bmp.push_back(0);
    bmp.push_back(0);
  }
  ~Passwords() {
    WipeZero(utf8.data(), utf8.size());
    WipeZero(bmp.data(), bmp.size());
  }
  Bytes utf8;
  Bytes bmp;
};

// Serves two callers: AddMac passes the identifier of a plain digest, AddPbes2Item that of an
// HMAC. An identifier without a case gives null, which both callers turn into a test failure.
const nettle_hash* NettleHash(int nid) {
  switch (nid) {
    case NID_md5:
      return &nettle_md5;
    case NID_sha1:
    case NID_hmacWithSHA1:
      return &nettle_sha1;
    case NID_sha224:
    case NID_hmacWithSHA224:
      return &nettle_sha224;
    case NID_sha256:
    case NID_hmacWithSHA256:
      return &nettle_sha256;
    case NID_sha384:
    case NID_hmacWithSHA384:
      return &nettle_sha384;
    case NID_sha512:
    case NID_hmacWithSHA512:
      return &nettle_sha512;
    default:
      return nullptr;
  }
}

// The state words come first in every nettle hash context; they are what HMAC keys.
void AddHmacStates(const std::string& what, const nettle_hash& hash, const std::uint8_t* key,
                   std::size_t keyLength, Needles* needles) {
  // sha512_ctx is the largest context among the hashes NettleHash can return, so these buffers
  // hold the context of each of them.
  alignas(sha512_ctx) std::uint8_t outer[sizeof(sha512_ctx)];
  alignas(sha512_ctx) std::uint8_t inner[sizeof(sha512_ctx)];
  alignas(sha512_ctx) std::uint8_t state[sizeof(sha512_ctx)];
  // Absorbs the padded key block into the outer and the inner context and copies the inner one
  // into `state`, which is why all three are wiped below.
  hmac_set_key(outer, inner, state, &hash, keyLength, key);
  // Takes digest_size bytes of the state. For SHA-224 and SHA-384 that is the first 28 of 32 and
  // the first 48 of 64, since their digests are shorter than their states.
  needles->Add(what + ": HMAC outer state", outer, hash.digest_size);
  needles->Add(what + ": HMAC inner state", inner, hash.digest_size);
  WipeZero(outer, sizeof outer);
  WipeZero(inner, sizeof inner);
  WipeZero(state, sizeof state);
}

// The schedule as the decryption of `ciphertextLength` bytes leaves it: RC4's state moves on
// with every byte.
void AddSchedule(const std::string& what, const Cipher& cipher, const std::uint8_t* key,
                 std::size_t ciphertextLength, Needles* needles) {
  // One schedule is set per call. `length` records the size of the member used, so that the slices
  // do not run into bytes of the union that were never written.
  union {
    aes128_ctx aes128;
    aes192_ctx aes192;
    aes256_ctx aes256;
    camellia128_ctx camellia128;
    camellia256_ctx camellia256;
    des_ctx des;
    des3_ctx des3;
    arctwo_ctx rc2;
    arcfour_ctx rc4;
  } schedule;
  std::size_t length = 0;
  std::uint8_t threeKeys[DES3_KEY_SIZE];
  switch (cipher.family) {
    case Family::Aes:
      if (cipher.keyLength == AES128_KEY_SIZE) {
        // AES and Camellia need the decryption schedule, whose round keys differ from those for
        // encryption. The DES, RC2 and RC4 setups below have a single form for both directions.
        aes128_set_decrypt_key(&schedule.aes128, key);
        length = sizeof schedule.aes128;
      } else if (cipher.keyLength == AES192_KEY_SIZE) {
        aes192_set_decrypt_key(&schedule.aes192, key);
        length = sizeof schedule.aes192;
      } else {
        aes256_set_decrypt_key(&schedule.aes256, key);
        length = sizeof schedule.aes256;
      }
      break;
    case Family::Camellia:
      if (cipher.keyLength == CAMELLIA128_KEY_SIZE) {
        camellia128_set_decrypt_key(&schedule.camellia128, key);
        length = sizeof schedule.camellia128;
      } else if (cipher.keyLength == CAMELLIA192_KEY_SIZE) {
        // Nettle keeps 192-bit Camellia keys in the 256-bit context; there is no context type of
        // its own for them.
        camellia192_set_decrypt_key(&schedule.camellia256, key);
        length = sizeof schedule.camellia256;
      } else {
        camellia256_set_decrypt_key(&schedule.camellia256, key);
        length = sizeof schedule.camellia256;
      }
      break;
    case Family::Des:
      des_set_key(&schedule.des, key);
      length = sizeof schedule.des;
      break;
    case Family::DesEde2:
      // Two-key triple DES uses the first key again as the third: bytes 0 to 15 are copied as they
      // are, then bytes 0 to 7 once more, which makes 24.
      std::memcpy(threeKeys, key, 2 * DES_KEY_SIZE);
      std::memcpy(threeKeys + 2 * DES_KEY_SIZE, key, DES_KEY_SIZE);
      des3_set_key(&schedule.des3, threeKeys);
      length = sizeof schedule.des3;
      break;
    case Family::DesEde3:
      des3_set_key(&schedule.des3, key);
      length = sizeof schedule.des3;
      break;
    case Family::Rc2:
      // RC2 takes the effective key bits apart from the key's length; a different number gives a
      // different schedule from the same key.
      arctwo_set_key_ekb(&schedule.rc2, cipher.keyLength, key, cipher.rc2EffectiveBits);
      length = sizeof schedule.rc2;
      break;
    case Family::Rc4: {
      arcfour_set_key(&schedule.rc4, cipher.keyLength, key);
      // RC4's state depends on the key and the number of bytes processed, not on the data, so a
      // run over zeros of the ciphertext's length leaves it as the decryption would.
      Bytes stream(ciphertextLength);
      arcfour_crypt(&schedule.rc4, stream.size(), stream.data(), stream.data());
      // After the run over zeros the buffer holds the bare keystream.
      WipeZero(stream.data(), stream.size());
      // Only the permutation is taken, without the two index bytes that follow it in the context.
      length = sizeof schedule.rc4.S;
      break;
    }
  }
  needles->AddSlices(what + ": key schedule", &schedule, length);
  WipeZero(&schedule, sizeof schedule);
  WipeZero(threeKeys, sizeof threeKeys);
}

void AddKeyAndSchedule(const std::string& what, const Cipher& cipher, const std::uint8_t* key,
                       std::size_t ciphertextLength, Needles* needles) {
  needles->Add(what + ": cipher key", key, cipher.keyLength);
  AddSchedule(what, cipher, key, ciphertextLength, needles);
}

struct CipherOid {
  int nid;
  Cipher cipher;
};

// The PKCS#12 PBE schemes, each with its cipher.
const CipherOid kPkcs12Ciphers[] = {
    {NID_pbe_WithSHA1And128BitRC4, {Family::Rc4, 16, 0}},
    {NID_pbe_WithSHA1And40BitRC4, {Family::Rc4, 5, 0}},
    {NID_pbe_WithSHA1And3_Key_TripleDES_CBC, {Family::DesEde3, 24, 0}},
    {NID_pbe_WithSHA1And2_Key_TripleDES_CBC, {Family::DesEde2, 16, 0}},
    {NID_pbe_WithSHA1And128BitRC2_CBC, {Family::Rc2, 16, 128}},
    {NID_pbe_WithSHA1And40BitRC2_CBC, {Family::Rc2, 5, 40}},
};

// PBES2's encryption schemes.
const CipherOid kPbes2Ciphers[] = {
    {NID_aes_128_cbc, {Family::Aes, 16, 0}},
    {NID_aes_192_cbc, {Family::Aes, 24, 0}},
    {NID_aes_256_cbc, {Family::Aes, 32, 0}},
    {NID_camellia_128_cbc, {Family::Camellia, 16, 0}},
    {NID_camellia_192_cbc, {Family::Camellia, 24, 0}},
    {NID_camellia_256_cbc, {Family::Camellia, 32, 0}},
    {NID_des_cbc, {Family::Des, 8, 0}},
    {NID_des_ede3_cbc, {Family::DesEde3, 24, 0}},
};

// Leaves *cipher untouched when the table has no entry for the identifier.
bool FindCipher(std::span<const CipherOid> table, int nid, Cipher* cipher) {
  for (const CipherOid& entry : table) {
    if (entry.nid == nid) {
      *cipher = entry.cipher;
      return true;
    }
  }
  return false;
}

// Handles the schemes of kPkcs12Ciphers, whose parameters are just a salt and an iteration count.
// The IV is derived from the password too, but no needle is made for it.
void AddPkcs12Item(const std::string& what, const Cipher& cipher, const X509_ALGOR& algorithm,
                   std::size_t ciphertextLength, Passwords& password, Needles* needles) {
  std::unique_ptr<PBEPARAM, decltype(&PBEPARAM_free)> parameters(
      static_cast<PBEPARAM*>(
          ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), algorithm.parameter)),
      PBEPARAM_free);
  ASSERT_NE(parameters, nullptr) << what;
  // The longest key in kPkcs12Ciphers is 24 bytes.
  std::uint8_t key[32];
  // PKCS12_KEY_ID makes the derivation yield a cipher key; AddMac passes PKCS12_MAC_ID, which
  // gives other bytes even for the same salt and count. SHA-1 is fixed because each scheme in the
  // table names it.
  ASSERT_EQ(PKCS12_key_gen_uni(password.bmp.data(), static_cast<int>(password.bmp.size()),
                               parameters->salt->data, parameters->salt->length, PKCS12_KEY_ID,
                               static_cast<int>(ASN1_INTEGER_get(parameters->iter)),
                               static_cast<int>(cipher.keyLength), key, EVP_sha1()),
            1);
  AddKeyAndSchedule(what, cipher, key, ciphertextLength, needles);
  WipeZero(key, sizeof key);
}

// The parameters are nested: the PBES2 sequence names a key derivation and a cipher, and the
// derivation carries its own sequence with salt, count and PRF. Each level is unpacked and checked
// before the next is read.
void AddPbes2Item(const std::string& what, const X509_ALGOR& algorithm,
                  std::size_t ciphertextLength, Passwords& password, Needles* needles) {
  std::unique_ptr<PBE2PARAM, decltype(&PBE2PARAM_free)> scheme(
      static_cast<PBE2PARAM*>(
          ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), algorithm.parameter)),
      PBE2PARAM_free);
  ASSERT_NE(scheme, nullptr) << what;
  ASSERT_EQ(OBJ_obj2nid(scheme->keyfunc->algorithm), NID_id_pbkdf2) << what;
  std::unique_ptr<PBKDF2PARAM, decltype(&PBKDF2PARAM_free)> kdf(
      static_cast<PBKDF2PARAM*>(
          ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), scheme->keyfunc->parameter)),
      PBKDF2PARAM_free);
  ASSERT_NE(kdf, nullptr) << what;
  Cipher cipher{};
  ASSERT_TRUE(FindCipher(kPbes2Ciphers, OBJ_obj2nid(scheme->encryption->algorithm), &cipher))
      << what;
  // The PRF field is optional in PBKDF2's parameters, and its absence means HMAC with SHA-1.
  const nettle_hash* prf =
      NettleHash(kdf->prf == nullptr ? NID_hmacWithSHA1 : OBJ_obj2nid(kdf->prf->algorithm));
  ASSERT_NE(prf, nullptr) << what;
  const ASN1_OCTET_STRING* salt = kdf->salt->value.octet_string;
  const auto iterationCount = static_cast<unsigned>(ASN1_INTEGER_get(kdf->iter));
  // Fits the longest keys in kPbes2Ciphers, those of AES-256 and Camellia-256.
  std::uint8_t key[32];
  // The last branch also catches SHA-224, for which no function is chosen here; the assertion
  // below stops it before `derive` is called.
  const auto derive = prf == &nettle_sha1     ? pbkdf2_hmac_sha1
                      : prf == &nettle_sha256 ? pbkdf2_hmac_sha256
                      : prf == &nettle_sha384 ? pbkdf2_hmac_sha384
                                              : pbkdf2_hmac_sha512;
  ASSERT_NE(prf, &nettle_sha224) << what;
  // The key length comes from the cipher table, not from the optional length field in the PBKDF2
  // parameters.
  derive(password.utf8.size(), password.utf8.data(), iterationCount,
         static_cast<std::size_t>(salt->length), salt->data, cipher.keyLength, key);
  AddKeyAndSchedule(what, cipher, key, ciphertextLength, needles);
  // PBKDF2 keys its HMAC with the password itself, so these states depend on neither salt nor
  // count. Items of one file that share a PRF therefore give the same bytes under different
  // labels.
  AddHmacStates(what + ": PBKDF2 password", *prf, password.utf8.data(), password.utf8.size(),
                needles);
  WipeZero(key, sizeof key);
}

// The single way in for encrypted parts and shrouded keys alike. An algorithm of neither kind
// fails the test, so a missing needle does not pass unnoticed.
void AddItem(const std::string& what, const X509_ALGOR& algorithm, std::size_t ciphertextLength,
             Passwords& password, Needles* needles) {
  const int nid = OBJ_obj2nid(algorithm.algorithm);
  Cipher cipher{};
  if (nid == NID_pbes2) {
    AddPbes2Item(what, algorithm, ciphertextLength, password, needles);
  } else if (FindCipher(kPkcs12Ciphers, nid, &cipher)) {
    AddPkcs12Item(what, cipher, algorithm, ciphertextLength, password, needles);
  } else {
    ADD_FAILURE() << what << ": no needles for " << OBJ_nid2sn(nid);
  }
}

void AddMac(const PKCS12& pfx, Passwords& password, Needles* needles) {
  const ASN1_OCTET_STRING* mac = nullptr;
  const X509_ALGOR* macAlgorithm = nullptr;
  const ASN1_OCTET_STRING* salt = nullptr;
  const ASN1_INTEGER* iterations = nullptr;
  // The pointers returned here belong to the PFX and must not be freed.
  PKCS12_get0_mac(&mac, &macAlgorithm, &salt, &iterations, &pfx);
  // A file without a MAC is valid and simply adds no MAC needles.
  if (mac == nullptr) {
    return;
  }
  const int nid = OBJ_obj2nid(macAlgorithm->algorithm);
  const nettle_hash* hash = NettleHash(nid);
  ASSERT_NE(hash, nullptr) << OBJ_nid2sn(nid);
  // Sized for SHA-512, the longest digest NettleHash knows; the MAC key is as long as the digest.
  std::uint8_t key[64];
  ASSERT_EQ(PKCS12_key_gen_uni(password.bmp.data(), static_cast<int>(password.bmp.size()),
                               salt->data, salt->length, PKCS12_MAC_ID,
                               iterations == nullptr ? 1 : ASN1_INTEGER_get(iterations),
                               static_cast<int>(hash->digest_size), key, EVP_get_digestbynid(nid)),
            1);
  needles->Add("MAC key", key, hash->digest_size);
  AddHmacStates("MAC key", *hash, key, hash->digest_size, needles);
  WipeZero(key, sizeof key);
}

}  // namespace

std::vector<SecretNeedle> DerivedSecretNeedles(const std::string& file,
                                               const Bytes& invertedPassword) {
  std::vector<SecretNeedle> list;
  Needles needles(&list);
  Passwords password(invertedPassword);
  const Bytes bytes = ReadBytes(file);
  // d2i_PKCS12 moves the pointer it is given, so it gets this copy.
  const unsigned char* at = bytes.data();
  std::unique_ptr<PKCS12, decltype(&PKCS12_free)> pfx(
      d2i_PKCS12(nullptr, &at, static_cast<long>(bytes.size())), PKCS12_free);
  if (pfx == nullptr) {
    ADD_FAILURE() << file << ": OpenSSL does not read it";
    return {};
  }
  AddMac(*pfx, password, &needles);
  const auto freeParts = [](STACK_OF(PKCS7) * parts) { sk_PKCS7_pop_free(parts, PKCS7_free); };
  std::unique_ptr<STACK_OF(PKCS7), decltype(freeParts)> parts(PKCS12_unpack_authsafes(pfx.get()),
                                                              freeParts);
  const auto freeBags = [](STACK_OF(PKCS12_SAFEBAG) * bags) {
    sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
  };
  for (int i = 0; parts != nullptr && i < sk_PKCS7_num(parts.get()); ++i) {
    PKCS7* part = sk_PKCS7_value(parts.get(), i);
    const std::string name = "part " + std::to_string(i);
    // The bags inside an encrypted part are not opened, so a shrouded key in there gets no
    // needles; only the part's own encryption does.
    if (OBJ_obj2nid(part->type) == NID_pkcs7_encrypted) {
      const PKCS7_ENC_CONTENT* content = part->d.encrypted->enc_data;
      AddItem(name + " (encrypted)", *content->algorithm,
              static_cast<std::size_t>(content->enc_data->length), password, &needles);
      continue;
    }
    std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), decltype(freeBags)> bags(PKCS12_unpack_p7data(part),
                                                                       freeBags);
    for (int b = 0; bags != nullptr && b < sk_PKCS12_SAFEBAG_num(bags.get()); ++b) {
      const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags.get(), b);
      // Other bags, such as certificates, have no encryption of their own. The index still counts
      // them, so a label gives the bag's true place in its part.
      if (PKCS12_SAFEBAG_get_nid(bag) != NID_pkcs8ShroudedKeyBag) {
        continue;
      }
      const X509_ALGOR* algorithm = nullptr;
      const ASN1_OCTET_STRING* ciphertext = nullptr;
      // Gives pointers into the bag, valid as long as `bags` lives.
      X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &algorithm, &ciphertext);
      AddItem(name + " bag " + std::to_string(b) + " (shrouded key)", *algorithm,
              static_cast<std::size_t>(ciphertext->length), password, &needles);
    }
  }
  return list;
}

// Takes a file that is a single encrypted key with no PKCS#12 wrapping, so there is no MAC and no
// walk through parts; the one item goes straight to AddItem.
std::vector<SecretNeedle> DerivedItemNeedles(const std::string& file,
                                             const Bytes& invertedPassword) {
  std::vector<SecretNeedle> list;
  Needles needles(&list);
  Passwords password(invertedPassword);
  const Bytes bytes = ReadBytes(file);
  const unsigned char* at = bytes.data();
  std::unique_ptr<X509_SIG, decltype(&X509_SIG_free)> info(
      d2i_X509_SIG(nullptr, &at, static_cast<long>(bytes.size())), X509_SIG_free);
  if (info == nullptr) {
    ADD_FAILURE() << file << ": OpenSSL does not read it";
    return {};
  }
  const X509_ALGOR* algorithm = nullptr;
  const ASN1_OCTET_STRING* ciphertext = nullptr;
  X509_SIG_get0(info.get(), &algorithm, &ciphertext);
  // The ciphertext's length affects the needles only under RC4, whose schedule changes as it
  // decrypts.
  AddItem("shrouded key", *algorithm, static_cast<std::size_t>(ciphertext->length), password,
          &needles);
  return list;
}

// Works from a raw key, with no file or password. The list holds two needles, the outer state
// first.
std::vector<SecretNeedle> HmacStateNeedles(const nettle_hash& hash, const Bytes& key) {
  std::vector<SecretNeedle> list;
  Needles needles(&list);
  AddHmacStates("key", hash, key.data(), key.size(), &needles);
  return list;
}
