// The reader's own pieces without any cryptography: the password forms, the walk over the
// structure with the bags it hands over, the RSA key and certificate readers, and the blob's
// bit length.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "p12/latin1_password.h"
#include "p12/private_key_blob.h"
#include "p12/reader/form_trial.h"
#include "p12/reader/password_forms.h"
#include "p12/reader/pkcs12_store.h"
#include "p12/reader/pkcs12_walk.h"
#include "p12/reader/rsa_check.h"
#include "p12/reader/rsa_key.h"
#include "p12/reader/work_budget.h"
#include "p12/stage_run.h"
#include "support/der_build.h"

namespace {

// The view borrows the bytes, so results that point into it are usable only while the string
// lives.
ByteView View(const DerBytes& bytes) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// Built from pointer and length, so zero bytes inside the data survive and take part in
// comparisons.
std::string Text(const SecretBytes& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.Bytes()), bytes.Length());
}

std::string Text(ByteView view) {
  return std::string(reinterpret_cast<const char*>(view.data()), view.size());
}

TEST(PasswordFormsTest, EachPasswordGivesItsFormsInTheOrderTried) {
  // A row's bmp strings are the forms expected in the order they are tried, and their number is
  // the form count. The text a, b has one form, since its UTF-8 bytes equal its code units. A
  // letter such as U+00E4 has two: 00 E4 and, from its UTF-8 bytes C3 A4, 00 C3 00 A4, both with
  // the two-byte terminator. A lone surrogate has no valid form and gives none at all.
  const struct {
    const char* name;
    // Null is the absent password, which is not the same as an empty one: it gives first no bytes,
    // then the terminator alone.
    const char16_t* password;
    ReadStatus status;
    std::vector<std::string> bmp;  // one per form
    std::string utf8;
  } cases[] = {
      {"ascii", u"ab", ReadStatus::Ok, {std::string("\0a\0b\0\0", 6)}, "ab"},
      // OpenSSL before 1.1 made each UTF-8 byte one unit.
      {"non_ascii",
       u"\u00E4",
       ReadStatus::Ok,
       {std::string("\0\xE4\0\0", 4), std::string("\0\xC3\0\xA4\0\0", 6)},
       "\xC3\xA4"},
      {"pair",
       u"\U0001F600",
       ReadStatus::Ok,
       {std::string("\xD8\x3D\xDE\x00\0\0", 6), std::string("\0\xF0\0\x9F\0\x98\0\x80\0\0", 10)},
       "\xF0\x9F\x98\x80"},
      {"none", nullptr, ReadStatus::Ok, {"", std::string("\0\0", 2)}, ""},
      {"lone_low", u"a\xDC00", ReadStatus::WrongPassword, {}, ""},
      {"lone_high_at_end", u"a\xD800", ReadStatus::WrongPassword, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PasswordForms forms;
    ASSERT_EQ(MakePasswordForms(c.password, &forms), c.status);
    // Must stop the test on a mismatch, because the loop below indexes the expected strings by the
    // form count.
    ASSERT_EQ(forms.formCount, c.bmp.size());
    for (std::size_t i = 0; i < forms.formCount; ++i) {
      EXPECT_EQ(Text(forms.forms[i].bmp), c.bmp[i]);
      // The UTF-8 text is the same in each form; only the BMPString changes between the tries.
      EXPECT_EQ(Text(forms.forms[i].utf8), c.utf8);
      // Only the byte-wise form waits for a MAC; none and empty are both tried without one.
      EXPECT_EQ(forms.forms[i].needsMac, i == 1 && c.password != nullptr);
    }
  }
}

// An argument's stray bytes arrive as units U+DC80..U+DCFF; the whole argument's bytes, its
// UTF-8 parts included, are then read one character each.
TEST(Latin1PasswordTest, EscapedBytesAreReadWithTheirArgumentAsLatin1) {
  const struct {
    const char* name;
    const char16_t* password;
    Latin1PasswordStatus status;
    // Compared only where the status is Latin1; the other rows expect the output to stay empty.
    std::u16string text;
  } cases[] = {
      {"escaped", u"p\xDCE4ss", Latin1PasswordStatus::Latin1, u"p\u00E4ss"},
      {"utf8_then_escaped", u"\u00E4\xDCE4", Latin1PasswordStatus::Latin1, u"\u00C3\u00A4\u00E4"},
      {"pair_then_escaped", u"\U0001F600\xDC80", Latin1PasswordStatus::Latin1,
       u"\u00F0\u009F\u0098\u0080\u0080"},
      // The low half of this pair lies among the escapes; a pair is read first.
      {"pair_only", u"\U0001F480", Latin1PasswordStatus::AsGiven, u""},
      {"no_escape", u"p\u00E4ss", Latin1PasswordStatus::AsGiven, u""},
      {"none", nullptr, Latin1PasswordStatus::AsGiven, u""},
      // A lone surrogate that is no escape keeps the password as given, escapes and all.
      {"lone_high_after_escape", u"\xDCE4\xD800", Latin1PasswordStatus::AsGiven, u""},
      {"lone_low_before_escape", u"\xDC7F\xDCE4", Latin1PasswordStatus::AsGiven, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SecretBytes text;
    ASSERT_EQ(ReadEscapedPasswordAsLatin1(c.password, &text), c.status);
    if (c.status == Latin1PasswordStatus::Latin1) {
      // The length is in bytes and includes the terminator: four characters make 2 * (4 + 1) = 10.
      ASSERT_EQ(text.Length(), 2 * (c.text.size() + 1));
      // The string is built from the bare pointer and so ends at the first zero unit, which shows
      // that the terminator is really there.
      EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(text.Bytes())), c.text);
    } else {
      // With AsGiven there is no second reading of the password, and nothing may be left in the
      // buffer that looks like one.
      EXPECT_TRUE(text.Empty());
    }
  }
}

TEST(PasswordFormsTest, PasswordsOfAnyLengthGiveTheirForms) {
  const std::u16string password(5000, u'x');
  PasswordForms forms;
  ASSERT_EQ(MakePasswordForms(password.c_str(), &forms), ReadStatus::Ok);
  // 5000 units and the terminator at two bytes each make 10,002. The UTF-8 form has no terminator
  // and stays at 5000.
  EXPECT_EQ(forms.forms[0].bmp.Length(), 10002u);
  EXPECT_EQ(forms.forms[0].utf8.Length(), 5000u);
}

// Records what the walk hands over, in order, where its bytes lie and whether a string came in
// a copy of its own, and answers each with `answer`.
class RecordingSink final : public SafeBagSink {
 public:
  ReadStatus TakeCertificate(ByteView certificate) noexcept override {
    taken.push_back("cert:" + Text(certificate));
    places.push_back(certificate.data());
    return answer;
  }
  ReadStatus TakePrivateKeyInfo(ByteView info, WritableBytes writable) noexcept override {
    taken.push_back("key:" + Text(info));
    writableKeys.push_back(!writable.empty());
    places.push_back(info.data());
    return answer;
  }
  ReadStatus TakeShroudedKey(ByteView algorithm, BerString* ciphertext) noexcept override {
    taken.push_back("shrouded:" + Text(algorithm) + "/" + Text(ciphertext->bytes));
    return TakeCiphertext(*ciphertext);
  }
  ReadStatus TakeEncryptedSafeContents(ByteView algorithm,
                                       BerString* ciphertext) noexcept override {
    taken.push_back("encrypted:" + Text(algorithm) + "/" + Text(ciphertext->bytes));
    return TakeCiphertext(*ciphertext);
  }
  ReadStatus KeepJoinedSafeContents(SecretBytes* bytes) noexcept override {
    kept.push_back(std::move(*bytes));
    return answer;
  }

  ReadStatus answer = ReadStatus::Ok;
  std::vector<std::string> taken;
  std::vector<bool> writableKeys;
  std::vector<const std::uint8_t*> places;
  std::size_t ciphertextCopies = 0;
  std::vector<SecretBytes> kept;

 private:
  ReadStatus TakeCiphertext(const BerString& ciphertext) noexcept {
    places.push_back(ciphertext.bytes.data());
    ciphertextCopies += ciphertext.joined.Empty() ? 0 : 1;
    return answer;
  }
};

// The whole OID element, tag and length included, ready to be joined with others. With no zero
// byte in it, a plain literal is enough.
const DerBytes kDataOid = "\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x01";
const DerBytes kEncryptedDataOid = "\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x06";
const DerBytes kEnvelopedDataOid = "\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x03";
const DerBytes kX509Oid = "\x06\x0A\x2A\x86\x48\x86\xF7\x0D\x01\x09\x16\x01";
const DerBytes kSdsiOid = "\x06\x0A\x2A\x86\x48\x86\xF7\x0D\x01\x09\x16\x02";

// Given with a length, because a plain literal would end at its zero byte and lose it.
const DerBytes kNull("\x05\x00", 2);
const DerBytes kVersion0("\x02\x01\x00", 3);

// The kind is the last arc as a number, not a digit, and is the eleventh of the 0x0B content bytes
// the OID announces. The value goes into a [0] wrapper; attributes are appended as they are, so a
// test can pass something that isn't a SET.
DerBytes Bag(char kind, const DerBytes& value, const DerBytes& attributes = "") {
  return Der(0x30, "\x06\x0B\x2A\x86\x48\x86\xF7\x0D\x01\x0C\x0A\x01" + std::string(1, kind) +
                       Der(0xA0, value) + attributes);
}

// A certificate sits in a [0] wrapper and an OCTET STRING inside the bag's own [0]. The type
// decides whether the walk hands it over.
DerBytes CertBag(const DerBytes& type, const DerBytes& certificate) {
  return Bag(3, Der(0x30, type + Der(0xA0, Der(0x04, certificate))));
}

// The length byte 80 means that the content runs up to two zero bytes. BER allows this for
// constructed encodings only, so the tag must have that bit, as 30, A0 and 24 do.
DerBytes Indefinite(unsigned char tag, const DerBytes& content) {
  return std::string(1, static_cast<char>(tag)) + "\x80" + content + std::string(2, '\0');
}

TEST(Pkcs12WalkTest, HandsOverTheBagsItKnowsInFileOrder) {
  const DerBytes kKey = Der(0x30, Der(0x04, "K"));
  // An OID of one byte that names no cipher: the walk passes algorithms on without interpreting
  // them.
  const DerBytes algorithm = Der(0x30, "\x06\x01\x2A");
  const DerBytes attributes = Der(0x31, Der(0x30, "\x06\x01\x2B" + Der(0x31, Der(0x1E, ""))));
  // The bags of interest lie among others that must be passed over: a certificate of another type
  // and the kinds 4 and 9. The shrouded key is inside a nested bag of kind 6, so it is found only
  // if the walk goes down into it.
  const DerBytes safeContents = Der(
      0x30, CertBag(kX509Oid, "C1") + CertBag(kSdsiOid, "S") + Bag(1, kKey, attributes) +
                Bag(4, Der(0x30, Der(0x04, "crl"))) +
                Bag(6, Der(0x30, Bag(2, Der(0x30, algorithm + Der(0x04, "ct"))))) + Bag(9, kNull));
  // Version 2 with unprotectedAttrs, which are skipped.
  const DerBytes encryptedData =
      Der(0x30, "\x02\x01\x02" + Der(0x30, kDataOid + algorithm + Der(0x80, "E")) +
                    Der(0xA1, Der(0x30, "\x06\x01\x2B" + Der(0x31, kNull))));
  // One plain and one encrypted part. The encrypted one can't be opened by the walk, so its
  // algorithm and ciphertext go to the sink.
  const DerBytes authenticatedSafe =
      Der(0x30, Der(0x30, kDataOid + Der(0xA0, Der(0x04, safeContents))) +
                    Der(0x30, kEncryptedDataOid + Der(0xA0, encryptedData)));
  RecordingSink sink;
  ASSERT_EQ(ReadAuthenticatedSafe(View(authenticatedSafe), &sink), ReadStatus::Ok);
  // The nested key comes at the place of the bag that holds it, before the encrypted part that
  // follows in the file.
  const std::vector<std::string> expected = {
      "cert:C1", "key:" + kKey, "shrouded:" + algorithm + "/ct", "encrypted:" + algorithm + "/E"};
  EXPECT_EQ(sink.taken, expected);
}

// The walk stops at a sink's first failure and returns it as it is, whatever it says.
TEST(Pkcs12WalkTest, PassesASinksFailureUpUnchanged) {
  const DerBytes safeContents = Der(0x30, CertBag(kX509Oid, "C1") + Bag(1, Der(0x30, "K")));
  const DerBytes authenticatedSafe =
      Der(0x30, Der(0x30, kDataOid + Der(0xA0, Der(0x04, safeContents))));
  // Malformed is a status the walk also returns for its own findings, and it too must come through
  // unchanged.
  for (const ReadStatus answer : {ReadStatus::WrongPassword, ReadStatus::Malformed,
                                  ReadStatus::OverBounds, ReadStatus::NoMemory}) {
    RecordingSink sink;
    sink.answer = answer;
    EXPECT_EQ(ReadAuthenticatedSafe(View(authenticatedSafe), &sink), answer);
    // The key behind the certificate must not be handed over once the sink has refused.
    EXPECT_EQ(sink.taken, std::vector<std::string>{"cert:C1"});
  }
}

// Other readers take a certBag's first element and leave what follows it.
TEST(Pkcs12WalkTest, CertBagGivesItsFirstElementWithoutTheBytesAfterIt) {
  const DerBytes certificate = Der(0x30, Der(0x30, "tbs"));
  const struct {
    const char* name;
    DerBytes content;
    // A complete first element is cut out at its length. An indefinite length gives no place to
    // cut, so the content is passed on whole. C1 isn't an element either: read as BER, the
    // character 1 is a length of 49 with nothing after it, and the two bytes are handed over
    // untouched.
    DerBytes handedOver;
  } cases[] = {
      {"whole", certificate, certificate},
      {"byte_after", certificate + "\n", certificate},
      {"element_after", certificate + certificate, certificate},
      {"indefinite", Indefinite(0x30, "") + "\n", Indefinite(0x30, "") + "\n"},
      {"no_element", "C1", "C1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    // Starts at the SafeContents, since the layers around it play no part here. The bytes viewed
    // are temporary, which works because the sink has copied what it records by the end of the
    // statement.
    ASSERT_EQ(ReadSafeContents(View(Der(0x30, CertBag(kX509Oid, c.content))), &sink),
              ReadStatus::Ok);
    EXPECT_EQ(sink.taken, std::vector<std::string>{"cert:" + c.handedOver});
  }
}

TEST(Pkcs12WalkTest, ReadsBerAsItsDerEquivalent) {
  // Indefinite lengths everywhere and the SafeContents in pieces, as pkijs writes them.
  const DerBytes safeContents = Der(0x30, CertBag(kX509Oid, "C1") + CertBag(kX509Oid, "C2"));
  // The cut falls inside the first bag's type OID: two bytes of outer header, two of the bag's
  // header, then three into the OID. Neither piece can be read alone, so the pieces have to be
  // joined before the bags are walked.
  const DerBytes half1 = safeContents.substr(0, 7);
  const DerBytes half2 = safeContents.substr(7);
  // Tag 24 is an OCTET STRING in constructed form, whose content is the pieces in order.
  const DerBytes contentInfo = Indefinite(
      0x30, kDataOid + Indefinite(0xA0, Indefinite(0x24, Der(0x04, half1) + Der(0x04, half2))));
  RecordingSink sink;
  ASSERT_EQ(ReadAuthenticatedSafe(View(Indefinite(0x30, contentInfo)), &sink), ReadStatus::Ok);
  EXPECT_EQ(sink.taken, (std::vector<std::string>{"cert:C1", "cert:C2"}));
  EXPECT_EQ(sink.kept.size(), 1u);  // the joined SafeContents, which the views point into
}

// Each string in pieces is joined once, whatever its depth: over read-only bytes the outermost
// one into a copy, which the walk inside it rewrites in place; over writable bytes nothing is
// copied at all.
TEST(Pkcs12WalkTest, JoinsEachStringInPiecesOnceWhateverItsDepth) {
  const DerBytes algorithm = Der(0x30, "\x06\x01\x2A");
  const DerBytes kKey = Der(0x30, Der(0x04, "K"));
  const DerBytes certificate = Der(0x30, Der(0x30, "tbs"));
  const DerBytes certBag = Bag(
      3, Der(0x30, kX509Oid + Der(0xA0, Indefinite(0x24, Der(0x04, certificate.substr(0, 3)) +
                                                             Der(0x04, certificate.substr(3))))));
  const DerBytes shroudedBag = Bag(2, Der(0x30, algorithm + SegmentedOctetString("ciphertext")));
  const DerBytes safeContents = Der(0x30, certBag + Bag(1, kKey) + shroudedBag);
  const DerBytes encryptedData =
      Der(0x30, kVersion0 + Der(0x30, kDataOid + algorithm +
                                          Indefinite(0xA0, Der(0x04, "E1") + Der(0x04, "E2"))));
  const DerBytes authenticatedSafe =
      Der(0x30, Der(0x30, kDataOid + Der(0xA0, SegmentedOctetString(safeContents))) +
                    Der(0x30, kEncryptedDataOid + Der(0xA0, encryptedData)));
  const std::vector<std::string> expected = {"cert:" + certificate, "key:" + kKey,
                                             "shrouded:" + algorithm + "/ciphertext",
                                             "encrypted:" + algorithm + "/E1E2"};

  RecordingSink readOnly;
  ASSERT_EQ(ReadAuthenticatedSafe(View(authenticatedSafe), &readOnly), ReadStatus::Ok);
  EXPECT_EQ(readOnly.taken, expected);
  ASSERT_EQ(readOnly.kept.size(), 1u);  // one copy of the joined content, none inside it
  const SecretBytes& part = readOnly.kept[0];
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_GE(readOnly.places[i], part.Bytes()) << i;
    EXPECT_LT(readOnly.places[i], part.Bytes() + part.Length()) << i;
  }
  EXPECT_EQ(readOnly.writableKeys, std::vector<bool>{true});
  EXPECT_EQ(readOnly.ciphertextCopies, 1u);  // the encrypted part's, read from read-only bytes

  DerBytes buffer = authenticatedSafe;
  auto* bytes = reinterpret_cast<std::uint8_t*>(buffer.data());
  RecordingSink writable;
  ASSERT_EQ(ReadAuthenticatedSafe(WritableBytes(bytes, buffer.size()), &writable), ReadStatus::Ok);
  EXPECT_EQ(writable.taken, expected);
  EXPECT_TRUE(writable.kept.empty());
  EXPECT_EQ(writable.ciphertextCopies, 0u);
  for (const std::uint8_t* place : writable.places) {
    EXPECT_GE(place, bytes);
    EXPECT_LT(place, bytes + buffer.size());
  }
}

TEST(Pkcs12WalkTest, RefusesWhatIsNotThePkcs12Structure) {
  const DerBytes goodBag = CertBag(kX509Oid, "C");
  // Its header is two bytes, as the content is short, so substr(2) gives the bare attributes for
  // use under the [1] tag of unprotectedAttrs.
  const DerBytes attributes = Der(0x31, Der(0x30, "\x06\x01\x2B" + Der(0x31, kNull)));
  const DerBytes algorithm = Der(0x30, "\x06\x01\x2A");
  // Wraps bags in all the layers of a plain AuthenticatedSafe, so that a case states its fault
  // alone.
  const auto inData = [](const DerBytes& bags) {
    return Der(0x30, Der(0x30, kDataOid + Der(0xA0, Der(0x04, Der(0x30, bags)))));
  };
  // The same for an encrypted part, from the EncryptedData inward.
  const auto inEncrypted = [](const DerBytes& encryptedData) {
    return Der(0x30, Der(0x30, kEncryptedDataOid + Der(0xA0, encryptedData)));
  };
  const DerBytes certValue = Der(0x30, kX509Oid + Der(0xA0, Der(0x04, "C")));
  const struct {
    const char* name;
    DerBytes authenticatedSafe;
    ReadStatus status;
  } cases[] = {
      {"enveloped", Der(0x30, Der(0x30, kEnvelopedDataOid + Der(0xA0, Der(0x30, "")))),
       ReadStatus::Unsupported},
      {"bag_without_value",
       Der(0x30, Der(0x30, kDataOid + Der(0xA0, Der(0x04, Der(0x30, Der(0x30, kX509Oid)))))),
       ReadStatus::Malformed},
      {"attributes_not_a_set",
       Der(0x30, Der(0x30, kDataOid + Der(0xA0, Der(0x04, Der(0x30, Bag(5, kNull, kNull)))))),
       ReadStatus::Malformed},
      {"bytes_after_the_end", Der(0x30, "") + kNull, ReadStatus::Malformed},
      {"safe_contents_not_a_sequence",
       Der(0x30, Der(0x30, kDataOid + Der(0xA0, Der(0x04, Der(0x31, goodBag))))),
       ReadStatus::Malformed},
      {"encrypted_without_content",
       Der(0x30,
           Der(0x30, kEncryptedDataOid +
                         Der(0xA0, Der(0x30, kVersion0 + Der(0x30, kDataOid + Der(0x30, "")))))),
       ReadStatus::Malformed},
      // Each structure holds its fields and nothing more.
      {"content_info_element_after",
       Der(0x30, Der(0x30, kDataOid + Der(0xA0, Der(0x04, Der(0x30, goodBag))) + kNull)),
       ReadStatus::Malformed},
      {"content_two_elements",
       Der(0x30, Der(0x30, kDataOid + Der(0xA0, Der(0x04, Der(0x30, goodBag)) + kNull))),
       ReadStatus::Malformed},
      {"safe_bag_element_after_attributes", inData(Bag(3, certValue, attributes + kNull)),
       ReadStatus::Malformed},
      {"safe_bag_two_values", inData(Bag(1, Der(0x30, Der(0x04, "K")) + kNull)),
       ReadStatus::Malformed},
      {"cert_bag_element_after",
       inData(Bag(3, Der(0x30, kX509Oid + Der(0xA0, Der(0x04, "C")) + kNull))),
       ReadStatus::Malformed},
      {"shrouded_key_element_after", inData(Bag(2, Der(0x30, algorithm + Der(0x04, "ct") + kNull))),
       ReadStatus::Malformed},
      {"encrypted_content_info_element_after",
       inEncrypted(Der(0x30, kVersion0 + Der(0x30, kDataOid + algorithm + Der(0x80, "E") + kNull))),
       ReadStatus::Malformed},
      {"encrypted_data_element_after",
       inEncrypted(Der(0x30, kVersion0 + Der(0x30, kDataOid + algorithm + Der(0x80, "E")) + kNull)),
       ReadStatus::Malformed},
      {"encrypted_data_element_after_unprotected_attributes",
       inEncrypted(Der(0x30, kVersion0 + Der(0x30, kDataOid + algorithm + Der(0x80, "E")) +
                                 Der(0xA1, attributes.substr(2)) + kNull)),
       ReadStatus::Malformed},
      // Skipped parts are BER all the same.
      {"attribute_tag_in_long_form_below_31",
       inData(Bag(3, certValue, Der(0x31, Der(0x30, "\x06\x01\x2B" + Der(0x31, "\x1F\x1E\x00"))))),
       ReadStatus::Malformed},
  };
  for (const auto& c : cases) {
    RecordingSink sink;
    EXPECT_EQ(ReadAuthenticatedSafe(View(c.authenticatedSafe), &sink), c.status) << c.name;
  }
  // safeContentsBags nested beyond the bound.
  DerBytes nested = Der(0x30, goodBag);
  // Each round puts the content so far into a kind 6 bag within a new SafeContents. Thirty rounds
  // pass the depth limit, and the walk must then give up with its own status instead of going on
  // until it reaches the good certificate.
  for (int i = 0; i < 30; ++i) {
    nested = Der(0x30, Bag(6, nested));
  }
  RecordingSink sink;
  EXPECT_EQ(ReadSafeContents(View(nested), &sink), ReadStatus::TooDeep);
}

TEST(Pkcs12WalkTest, PfxIsOneElementWithVersionThreeAndAContentInfo) {
  const DerBytes contentInfo = Der(0x30, kDataOid + Der(0xA0, Der(0x04, Der(0x30, ""))));
  const DerBytes macData = Der(0x30, Der(0x04, "mac"));
  const struct {
    const char* name;
    DerBytes file;
    bool looksLikePfx;
    ReadStatus status;
  } cases[] = {
      {"plain", Der(0x30, "\x02\x01\x03" + contentInfo), true, ReadStatus::Ok},
      {"with_mac", Der(0x30, "\x02\x01\x03" + contentInfo + macData), true, ReadStatus::Ok},
      {"indefinite", Indefinite(0x30, "\x02\x01\x03" + contentInfo), true, ReadStatus::Ok},
      {"version_2", Der(0x30, "\x02\x01\x02" + contentInfo), false, ReadStatus::Malformed},
      // What follows the PFX is not its own: the slack of Windows' export, a line end.
      {"byte_after", Der(0x30, "\x02\x01\x03" + contentInfo) + "\n", true, ReadStatus::Ok},
      {"indefinite_zeros_after",
       Indefinite(0x30, "\x02\x01\x03" + contentInfo + macData) + std::string(8, '\0'), true,
       ReadStatus::Ok},
      {"no_content_info", Der(0x30, "\x02\x01\x03"), false, ReadStatus::Malformed},
      {"signed_data",
       Der(0x30, "\x02\x01\x03" + Der(0x30, "\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x02" +
                                                Der(0xA0, Der(0x30, "")))),
       true, ReadStatus::Unsupported},
      {"two_after", Der(0x30, "\x02\x01\x03" + contentInfo + macData + macData), false,
       ReadStatus::Malformed},
      // The authSafe's own faults are past what tells a PFX.
      {"content_info_element_after",
       Der(0x30,
           "\x02\x01\x03" + Der(0x30, kDataOid + Der(0xA0, Der(0x04, Der(0x30, ""))) + kNull)),
       true, ReadStatus::Malformed},
      {"content_two_elements",
       Der(0x30,
           "\x02\x01\x03" + Der(0x30, kDataOid + Der(0xA0, Der(0x04, Der(0x30, "")) + kNull))),
       true, ReadStatus::Malformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LooksLikePfx(View(c.file)), c.looksLikePfx);
    Pfx pfx;
    EXPECT_EQ(ReadPfx(View(c.file), &pfx), c.status);
  }
}

// PrivateKeyInfo ends open: attributes, RFC 5958's publicKey and what later versions add are
// skipped; its AlgorithmIdentifier holds one parameters element at most.
TEST(RsaKeyTest, PrivateKeyInfoSkipsWhatFollowsTheKeyOnly) {
  const Bytes pkcs1 = ReadBytes(BRANTEX_TEST_DATA "/p12-unit/alice.key.der");
  // PKCS #8 carries the PKCS #1 key as the content of an OCTET STRING.
  const DerBytes key = Der(0x04, DerBytes(pkcs1.begin(), pkcs1.end()));
  const DerBytes rsaOid = "\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01";
  const DerBytes rsaAlgorithm = Der(0x30, rsaOid + kNull);
  const DerBytes attributes = Der(0xA0, Der(0x30, "\x06\x01\x2B" + Der(0x31, kNull)));
  // The tag is a primitive [1] over a BIT STRING's content, whose first byte counts the unused
  // bits. It has zero bytes, hence the length.
  const DerBytes publicKey = Der(0x81, std::string("\x00\x30\x00", 3));
  const struct {
    const char* name;
    DerBytes info;
    ReadStatus status;
  } cases[] = {
      {"attributes and public key",
       Der(0x30, "\x02\x01\x01" + rsaAlgorithm + key + attributes + publicKey), ReadStatus::Ok},
      {"algorithm without parameters", Der(0x30, kVersion0 + Der(0x30, rsaOid) + key),
       ReadStatus::Ok},
      {"algorithm with two parameters",
       Der(0x30, kVersion0 + Der(0x30, rsaOid + kNull + kNull) + key), ReadStatus::Malformed},
  };
  for (const auto& c : cases) {
    RsaKeyNumbers numbers;
    BerString keyBytes;
    // Starts as false in each round, so a true afterwards was set by the call.
    bool isRsa = false;
    EXPECT_EQ(ReadRsaPrivateKeyInfo(View(c.info), &numbers, &keyBytes, &isRsa), c.status) << c.name;
    // A refused structure must not be reported as an RSA key, even though its identifier was one.
    EXPECT_EQ(isRsa, c.status == ReadStatus::Ok) << c.name;
  }
}

const DerBytes kRsaAlgorithm = Der(0x30, "\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01" + kNull);

// alice's key as a PrivateKeyInfo with the rsaEncryption identifier.
DerBytes AliceKeyInfo() {
  // The file holds the bare PKCS #1 structure, so the version, the algorithm and the OCTET STRING
  // are put around it here.
  const Bytes pkcs1 = ReadBytes(BRANTEX_TEST_DATA "/p12-unit/alice.key.der");
  return Der(0x30, kVersion0 + kRsaAlgorithm + Der(0x04, DerBytes(pkcs1.begin(), pkcs1.end())));
}

// alice's numbers, pointing into `info`, her DER PrivateKeyInfo.
RsaKeyNumbers AliceNumbers(const DerBytes& info) {
  RsaKeyNumbers alice;
  BerString keyBytes;
  bool isRsa = false;
  EXPECT_EQ(ReadRsaPrivateKeyInfo(View(info), &alice, &keyBytes, &isRsa), ReadStatus::Ok);
  EXPECT_TRUE(isRsa);
  return alice;
}

TEST(RsaKeyTest, ReadsTheKeyOfAFileAndTheCertificatesPublicKey) {
  const std::string data = BRANTEX_TEST_DATA "/p12-unit/";
  const Bytes certificate = ReadBytes(data + "alice.cer.der");
  // Kept in a variable because the numbers read from it are views into these bytes and are
  // compared further down.
  const DerBytes info = AliceKeyInfo();
  RsaKeyNumbers numbers;
  BerString keyBytes;
  bool isRsa = false;
  ASSERT_EQ(ReadRsaPrivateKeyInfo(View(info), &numbers, &keyBytes, &isRsa), ReadStatus::Ok);
  EXPECT_TRUE(isRsa);
  ByteView modulus;
  ByteView exponent;
  // Cleared so that the next check proves what the certificate reader sets, not what the key
  // reader left.
  isRsa = false;
  ASSERT_EQ(ReadCertificateRsaKey(ByteView(certificate.data(), certificate.size()), &modulus,
                                  &exponent, &isRsa),
            ReadStatus::Ok);
  EXPECT_TRUE(isRsa);
  // The two readers must give a number in the same form, with the sign byte treated alike, or a
  // key could never be matched to its certificate.
  EXPECT_EQ(Text(modulus), Text(numbers.modulus));
  EXPECT_EQ(Text(exponent), Text(numbers.publicExponent));
  // The exponent is 65537, the bytes 01 00 01 with no sign byte before them.
  EXPECT_EQ(Text(exponent), std::string("\x01\x00\x01", 3));

  const DerBytes ecAlgorithm = Der(0x30, "\x06\x07\x2A\x86\x48\xCE\x3D\x02\x01");
  const DerBytes ecInfo = Der(0x30, kVersion0 + ecAlgorithm + Der(0x04, "k"));
  // A sound key of another kind is not an error: the status is Ok and the flag, still true from
  // before, goes to false. Callers have to look at both.
  EXPECT_EQ(ReadRsaPrivateKeyInfo(View(ecInfo), &numbers, &keyBytes, &isRsa), ReadStatus::Ok);
  EXPECT_FALSE(isRsa);
  // An RSAPrivateKey that ends after its version and one INTEGER. Its identifier says RSA, so the
  // missing numbers make it Malformed and not a key of another kind.
  const DerBytes truncated =
      Der(0x30, kVersion0 + kRsaAlgorithm + Der(0x04, Der(0x30, kVersion0 + "\x02\x01\x05")));
  EXPECT_EQ(ReadRsaPrivateKeyInfo(View(truncated), &numbers, &keyBytes, &isRsa),
            ReadStatus::Malformed);
}

// An RSAPrivateKey of the version and modulus given, its other numbers small, and `tail` after
// the coefficient.
DerBytes RsaKeyInfo(const DerBytes& version, const DerBytes& modulus, const DerBytes& tail = "") {
  const DerBytes rsaAlgorithm = Der(0x30, "\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01" + kNull);
  // The modulus is the first of the eight numbers after the version; the loop adds the other
  // seven, each with the value 3. They don't belong together, and the reader is expected to accept
  // them, so it looks at the encoding and not at the arithmetic.
  DerBytes numbers = Der(0x02, modulus);
  for (int i = 0; i < 7; ++i) {
    numbers += DerBytes("\x02\x01\x03", 3);
  }
  return Der(0x30, kVersion0 + rsaAlgorithm + Der(0x04, Der(0x30, version + numbers + tail)));
}

// The bound of 16,384 bits is on the number, judged first from the INTEGER's length; a key of
// more than two primes, by its version or by otherPrimeInfos after the coefficient, is never
// acquired.
TEST(RsaKeyTest, ModulusBoundAndPrimeCountComeFromTheKeysEncoding) {
  const DerBytes version1("\x02\x01\x01", 3);
  const DerBytes otherPrimeInfos = Der(0x30, Der(0x30, DerBytes("\x02\x01\x05", 3)));
  // 2048 bytes with the top bit set are 16,384 bits, allowed with or without a leading zero byte;
  // a leading 01 makes it 16,385. With two zero bytes in front the INTEGER is 2050 bytes long and
  // is refused for its length, though the number itself would fit. The keys with more primes are
  // read without error but not reported as RSA.
  const struct {
    const char* name;
    DerBytes info;
    ReadStatus status;
    bool isRsa;
  } cases[] = {
      {"16384_bits_with_sign_octet", RsaKeyInfo(kVersion0, '\0' + DerBytes(2048, '\xC1')),
       ReadStatus::Ok, true},
      {"16384_bits_without_sign_octet", RsaKeyInfo(kVersion0, DerBytes(2048, '\xC1')),
       ReadStatus::Ok, true},
      {"16385_bits", RsaKeyInfo(kVersion0, '\x01' + DerBytes(2048, '\xC1')), ReadStatus::OverBounds,
       false},
      {"16384_bits_in_2050_octets", RsaKeyInfo(kVersion0, DerBytes(2, '\0') + DerBytes(2048, 'A')),
       ReadStatus::OverBounds, false},
      {"4_mib", RsaKeyInfo(kVersion0, DerBytes(4 << 20, '\x7F')), ReadStatus::OverBounds, false},
      {"version_1", RsaKeyInfo(version1, "\x7F"), ReadStatus::Ok, false},
      {"version_1_other_primes", RsaKeyInfo(version1, "\x7F", otherPrimeInfos), ReadStatus::Ok,
       false},
      {"version_0_other_primes", RsaKeyInfo(kVersion0, "\x7F", otherPrimeInfos), ReadStatus::Ok,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RsaKeyNumbers numbers;
    BerString keyBytes;
    bool isRsa = false;
    ASSERT_EQ(ReadRsaPrivateKeyInfo(View(c.info), &numbers, &keyBytes, &isRsa), c.status);
    if (c.status == ReadStatus::Ok) {
      EXPECT_EQ(isRsa, c.isRsa);  // set on Ok only
    }
  }
}

// The elements of a DER element's content, each whole.
std::vector<DerBytes> Children(const DerBytes& element) {
  // Reads the content element by element and copies each with its header, so that joining the
  // results gives the original content back. An element that isn't a SEQUENCE gives an empty list.
  BerReader reader(View(element));
  std::vector<DerBytes> children;
  if (reader.EnterSequence() != ReadStatus::Ok) {
    return children;
  }
  // Ends at the first element that can't be read, so damaged input gives a shorter list and no
  // error. Callers check the number they get.
  for (ByteView child; !reader.AtEnd() && reader.ReadElement(&child) == ReadStatus::Ok;) {
    children.push_back(Text(child));
  }
  return children;
}

DerBytes Joined(const std::vector<DerBytes>& elements) {
  DerBytes joined;
  for (const DerBytes& element : elements) {
    joined += element;
  }
  return joined;
}

// A certificate is SEQUENCE { tbsCertificate, signatureAlgorithm, signatureValue BIT STRING }
// with nothing after the signature, and its tbsCertificate has nothing after the fields X.509
// defines.
TEST(RsaKeyTest, OnlyAWholeCertificateGivesItsPublicKey) {
  const Bytes alice = ReadBytes(BRANTEX_TEST_DATA "/p12-unit/alice.cer.der");
  const DerBytes certificate(alice.begin(), alice.end());
  // The cases are assembled from the parts of a real certificate, so each differs from a good one
  // in a single place.
  const std::vector<DerBytes> parts = Children(certificate);
  ASSERT_EQ(parts.size(), 3u);
  const std::vector<DerBytes> tbs = Children(parts[0]);
  // The case without a public key takes the first six elements, which needs at least that many
  // here. The seventh, after version, serial number, signature, issuer, validity and subject, is
  // the public key.
  ASSERT_GE(tbs.size(), 7u);
  const DerBytes integer("\x02\x01\x05", 3);
  const struct {
    const char* name;
    DerBytes certificate;
    ReadStatus status;
  } cases[] = {
      {"whole", certificate, ReadStatus::Ok},
      {"without_signature", Der(0x30, parts[0]), ReadStatus::Malformed},
      {"without_signature_value", Der(0x30, parts[0] + parts[1]), ReadStatus::Malformed},
      {"signature_not_a_bit_string", Der(0x30, parts[0] + parts[1] + Der(0x04, "sig")),
       ReadStatus::Malformed},
      {"element_after_signature", Der(0x30, Joined(parts) + integer), ReadStatus::Malformed},
      {"byte_after", certificate + '\0', ReadStatus::Malformed},
      {"element_after_extensions",
       Der(0x30, Der(0x30, Joined(tbs) + integer) + parts[1] + parts[2]), ReadStatus::Malformed},
      {"tbs_without_public_key",
       Der(0x30, Der(0x30, Joined({tbs.begin(), tbs.begin() + 6})) + parts[1] + parts[2]),
       ReadStatus::Malformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ByteView modulus;
    ByteView exponent;
    bool isRsa = false;
    ASSERT_EQ(ReadCertificateRsaKey(View(c.certificate), &modulus, &exponent, &isRsa), c.status);
    if (c.status == ReadStatus::Ok) {
      EXPECT_TRUE(isRsa);  // set on Ok only
    }
  }
}

// An indefinite outer SEQUENCE over three definite fields gets a definite header, the fields
// unchanged; any other form stays as it came, for the certificate reading to refuse.
TEST(RsaKeyTest, IndefiniteCertificateGetsADefiniteHeaderOverItsFieldsOnly) {
  const Bytes alice = ReadBytes(BRANTEX_TEST_DATA "/p12-unit/alice.cer.der");
  const DerBytes certificate(alice.begin(), alice.end());
  const std::vector<DerBytes> parts = Children(certificate);
  ASSERT_EQ(parts.size(), 3u);
  const DerBytes tiny = Der(0x30, "") + Der(0x30, "") + Der(0x03, "s");
  const DerBytes large = Der(0x30, Der(0x04, DerBytes(70000, 't'))) + parts[1] + parts[2];
  const DerBytes indefinite = Indefinite(0x30, Joined(parts));
  const DerBytes indefiniteTbs = Indefinite(0x30, Indefinite(0x30, "") + parts[1] + parts[2]);
  const DerBytes fourFields = Indefinite(0x30, Joined(parts) + kNull);
  const DerBytes twoFields = Indefinite(0x30, parts[0] + parts[1]);
  const struct {
    const char* name;
    DerBytes certificate;
    DerBytes stored;
  } cases[] = {
      {"definite", certificate, certificate},
      {"indefinite", indefinite, certificate},
      {"indefinite_bytes_after", indefinite + "\n", certificate},
      {"short_length", Indefinite(0x30, tiny), Der(0x30, tiny)},
      {"three_length_octets", Indefinite(0x30, large), Der(0x30, large)},
      {"indefinite_tbs", indefiniteTbs, indefiniteTbs},
      {"four_fields", fourFields, fourFields},
      {"two_fields", twoFields, twoFields},
      {"no_end_of_contents", indefinite.substr(0, indefinite.size() - 2),
       indefinite.substr(0, indefinite.size() - 2)},
      {"indefinite_set", Indefinite(0x31, Joined(parts)), Indefinite(0x31, Joined(parts))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CertificateEncoding encoding = DefiniteCertificate(View(c.certificate));
    const DerBytes header(reinterpret_cast<const char*>(encoding.header), encoding.headerLength);
    EXPECT_TRUE(header + Text(encoding.body) == c.stored);
  }
}

// Adds a key's numbers to the store as the import does.
void AddKey(const RsaKeyNumbers& numbers, Pkcs12Store* store) {
  // The order is that of an RSAPrivateKey, and offsets and lengths are stored by the same
  // positions. Changing it here would make the store read one number as another.
  const ByteView fields[] = {numbers.modulus,   numbers.publicExponent, numbers.privateExponent,
                             numbers.prime1,    numbers.prime2,         numbers.exponent1,
                             numbers.exponent2, numbers.coefficient};
  StoredKey key{};
  for (std::size_t i = 0; i < 8; ++i) {
    // The offset is the buffer's length before the number is appended. After a modulus of 256
    // bytes at 0, the exponent begins at 256 and, being 3 bytes long, puts the next number at 259.
    key.offsets[i] = static_cast<std::uint32_t>(store->keyNumbers.Length());
    key.lengths[i] = static_cast<std::uint32_t>(fields[i].size());
    // A failure leaves this helper before the push below, so no half-filled key enters the list.
    ASSERT_TRUE(store->keyNumbers.Append(fields[i].data(), fields[i].size()));
  }
  store->keys.push_back(key);
}

// Keys are found by modulus and exponent, the first sound one in file order; a public key that
// is not there leaves no answer behind for the one that sorts after it.
TEST(KeyIndexTest, FindsTheFirstSoundKeyOfAPublicKey) {
  const DerBytes info = AliceKeyInfo();
  const RsaKeyNumbers alice = AliceNumbers(info);
  // The same key with its primes swapped but not its coefficient: unsound.
  RsaKeyNumbers swapped = alice;
  std::swap(swapped.prime1, swapped.prime2);
  std::swap(swapped.exponent1, swapped.exponent2);

  Pkcs12Store store;
  AddKey(swapped, &store);
  AddKey(alice, &store);
  AddKey(alice, &store);
  ASSERT_TRUE(store.keyIndex.Build(store));
  DerBytes smaller = Text(alice.modulus);
  smaller.back() = static_cast<char>(smaller.back() - 2);
  const DerBytes three("\x03", 1);
  EXPECT_EQ(store.keyIndex.FirstSoundKey(store, View(smaller), alice.publicExponent), std::nullopt);
  EXPECT_EQ(store.keyIndex.FirstSoundKey(store, alice.modulus, View(three)), std::nullopt);
  EXPECT_EQ(store.keyIndex.FirstSoundKey(store, alice.modulus, alice.publicExponent), 1u);
  EXPECT_EQ(store.keyIndex.FirstSoundKey(store, alice.modulus, alice.publicExponent), 1u);
}

// The key check charges each prime's test, by its own length, before it runs: with room for
// p's test alone the key is over the budget, with room for both it is sound. Derivations never
// take the share one key of the largest modulus needs for its tests.
TEST(WorkBudgetTest, EachPrimeTestIsChargedBeforeItRunsAndDerivationsLeaveTheirShare) {
  const DerBytes info = AliceKeyInfo();
  const RsaKeyNumbers alice = AliceNumbers(info);
  const std::uint64_t primeCost = PrimeTestCost(512);  // both of alice's primes
  EXPECT_LT(PrimeTestCost(511), primeCost);
  for (const auto& [room, check] :
       {std::pair{primeCost, RsaCheck::OverBudget}, std::pair{2 * primeCost, RsaCheck::Sound}}) {
    WorkBudget budget;
    ASSERT_TRUE(budget.TakePrimeTest(kWorkBudget - room));
    EXPECT_EQ(CheckRsaKey(alice, &budget).check, check);
    EXPECT_FALSE(budget.TakePrimeTest(1));  // whatever was charged was taken
  }

  const std::uint64_t share = 2 * PrimeTestCost(kMaxModulusBits / 2);
  WorkBudget budget;
  EXPECT_FALSE(budget.TakeDerivation(kWorkBudget - share + 1));
  EXPECT_TRUE(budget.TakeDerivation(kWorkBudget - share));
  EXPECT_FALSE(budget.TakeDerivation(1));
  EXPECT_TRUE(budget.TakePrimeTest(share));
  EXPECT_FALSE(budget.TakePrimeTest(1));
}

// A key with a number longer than the one it must be below reads, but is never acquired: d, p
// and q against the modulus, the exponents and the coefficient against their prime, each judged
// from its INTEGER's length, a sign octet allowed. The public exponent has no such bound.
TEST(RsaKeyTest, ANumberLongerThanItsBoundLeavesTheKeyUnacquirable) {
  const DerBytes signed3("\0\xFF\xFF", 3);  // n, p and q are two octets
  const DerBytes long4(4, '\x7F');
  const struct {
    const char* name;
    std::size_t field;  // in RsaKeyNumbers order
    DerBytes number;
    bool isRsa;
  } cases[] = {
      {"d_with_sign_octet", 2, signed3, true},
      {"d", 2, long4, false},
      {"p", 3, long4, false},
      {"q", 4, long4, false},
      {"dp", 5, long4, false},
      {"dq", 6, long4, false},
      {"qInv", 7, long4, false},
      {"e", 1, DerBytes(64, '\x7F'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DerBytes numbers;
    for (std::size_t field = 0; field < 8; ++field) {
      numbers += Der(0x02, field == c.field ? c.number : DerBytes("\x7F\x7F", 2));
    }
    const DerBytes key =
        Der(0x30, kVersion0 + kRsaAlgorithm + Der(0x04, Der(0x30, kVersion0 + numbers)));
    RsaKeyNumbers read;
    BerString keyBytes;
    bool isRsa = !c.isRsa;
    ASSERT_EQ(ReadRsaPrivateKeyInfo(View(key), &read, &keyBytes, &isRsa), ReadStatus::Ok);
    EXPECT_EQ(isRsa, c.isRsa);
  }
}

// A big-endian modulus: its top byte, then zero bytes.
DerBytes Modulus(char top, std::size_t zeroCount) {
  // Leaves the top byte alone to decide the bit length: 01 before 128 zero bytes is 1 + 128 * 8 =
  // 1025 bits.
  DerBytes modulus(1 + zeroCount, '\0');
  modulus[0] = top;
  return modulus;
}

TEST(PrivateKeyBlobTest, BitLengthIsTheModulusOwnAndFieldsAreRoundedUpToWholeBytes) {
  // For 1025 bits a full field is 129 bytes and a half one 65, as 1025 / 16 is rounded up, which
  // gives 20 + 258 + 325 = 603. 1032 bits round to the same widths and the same 603. For 2056 bits
  // the widths are 257 and 129, so 20 + 514 + 645 = 1179.
  const struct {
    DerBytes modulus;
    std::uint32_t bitLength;
    std::uint32_t blobLength;  // 20 + 2 full-width + 5 half-width fields
  } cases[] = {
      {DerBytes(128, '\xFF'), 1024, 20 + 2 * 128 + 5 * 64},
      {Modulus('\x01', 128), 1025, 20 + 2 * 129 + 5 * 65},
      {Modulus('\x80', 128), 1032, 603},
      {Modulus('\x7F', 127), 1023, 20 + 2 * 128 + 5 * 64},
      {Modulus('\x80', 256), 2056, 1179},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BlobBitLength(View(c.modulus)), c.bitLength) << c.modulus.size();
    EXPECT_EQ(PrivateKeyBlobLength(c.bitLength), c.blobLength) << c.bitLength;
  }
  // No bytes means no top byte to look at, and the answer is 0 bits.
  EXPECT_EQ(BlobBitLength(View(DerBytes())), 0u);
}

// A password form that fails after its bytes seemed to hold bags takes them all back, and the
// key numbers among them are wiped where they lay.
TEST(Pkcs12StoreTest, RollBackDropsWhatCameAfterTheMarkAndWipesItsKeyNumbers) {
  Pkcs12Store store;
  // Adds one certificate and one key with bytes in both buffers, so that a rollback has something
  // to take back from each of the four containers.
  const auto add = [&store](const std::string& certificate, const std::string& numbers) {
    store.certificateBytes.insert(store.certificateBytes.end(), certificate.begin(),
                                  certificate.end());
    store.certificates.push_back({&store, 0, 0, 0, 0, -1});
    ASSERT_TRUE(store.keyNumbers.Append(reinterpret_cast<const std::uint8_t*>(numbers.data()),
                                        numbers.size()));
    store.keys.push_back({});
  };
  add("first", "kept");
  // Taken between the two additions: what was there before must stay, what comes later must go.
  const StoreMark mark = MarkStore(store);
  add("noise", "secret numbers");
  RollBackStore(mark, &store);

  EXPECT_EQ(store.certificates.size(), 1u);
  EXPECT_EQ(store.keys.size(), 1u);
  EXPECT_EQ(std::string(store.certificateBytes.begin(), store.certificateBytes.end()), "first");
  EXPECT_EQ(Text(store.keyNumbers), "kept");
  // Looks beyond the current length, where the dropped numbers lay: 4 skips what was kept, and 14
  // is the length of the dropped text. The rollback has to keep the buffer allocated, as it is
  // read here after being shortened.
  const std::string dropped(reinterpret_cast<const char*>(store.keyNumbers.Bytes()) + 4, 14);
  EXPECT_EQ(dropped, std::string(14, '\0'));
}

// With no password each part may use either empty form, so an item the chosen form does not open
// is offered the other one, unless its derivation reads the same bytes from both; a typed
// password offers none, its second form being for the MAC alone to confirm.
TEST(FormTrialTest, OnlyNoPasswordOffersTheOtherFormToAnItem) {
  EncryptionScheme pkcs12Kdf;
  pkcs12Kdf.method = DerivationMethod::Pkcs12;
  EncryptionScheme pbes2;
  pbes2.method = DerivationMethod::Pbkdf2Hmac;
  const struct {
    const char* name;
    const char16_t* password;
    bool offered;
  } cases[] = {
      {"none", nullptr, true}, {"ascii", u"secret", false}, {"non_ascii", u"p\u00e4ss", false}};
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    WorkBudget work;
    DerivationBudget budget(&work);
    FormTrial trial(&budget);
    ASSERT_EQ(trial.MakeForms(entry.password), ReadStatus::Ok);
    Pkcs12Store store;
    Collected collected{&store, {}, {}};
    ASSERT_EQ(trial.FindByDecryption(pkcs12Kdf, &collected,
                                     [](const PasswordForm&) { return ReadStatus::Ok; }),
              ReadStatus::Ok);
    const PasswordForm* other = trial.OtherEmptyForm(pkcs12Kdf);
    ASSERT_EQ(other != nullptr, entry.offered);
    if (other != nullptr) {
      EXPECT_EQ(trial.Chosen()->bmp.Length() + other->bmp.Length(), 2u);  // nothing, and 00 00
    }
    EXPECT_EQ(trial.OtherEmptyForm(pbes2), nullptr);
  }
}

}  // namespace
