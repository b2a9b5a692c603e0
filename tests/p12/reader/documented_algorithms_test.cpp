// The algorithms README.md and the manual page list as read and as not read are those the
// reader reads: every name is tried through the parsers as a well-formed identifier, and every
// last arc under the arcs the names use is tried too, so that an algorithm the reader gains or
// loses without its lists changing fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/byte_view.h"
#include "p12/reader/protection.h"
#include "support/bytes.h"
#include "support/der_build.h"

namespace {

// Where an algorithm is used, which is how it is tried and which list of the documents holds it.
enum class Use { MacHash, Hmac, Pkcs12Pbe, Pbes1, Pbes2Cipher };

// A name of the documents with the OID it stands for there (content bytes in hex) and the length
// its identifier needs: the digest's output, or the cipher's IV (0: RC2-CBC's parameters).
struct Algorithm {
  Use use;
  const char* name;
  const char* oidHex;
  std::size_t length;
};

constexpr const char* kPkcs5Arc = "2a864886f70d0105";

// Every name the documents may use, read or not; the reader decides which it reads.
const Algorithm kAlgorithms[] = {
    {Use::MacHash, "MD5", "2a864886f70d0205", 16},
    {Use::MacHash, "SHA-1", "2b0e03021a", 20},
    {Use::MacHash, "SHA-224", "608648016503040204", 28},
    {Use::MacHash, "SHA-256", "608648016503040201", 32},
    {Use::MacHash, "SHA-384", "608648016503040202", 48},
    {Use::MacHash, "SHA-512", "608648016503040203", 64},
    {Use::MacHash, "SHA-512/224", "608648016503040205", 28},
    {Use::MacHash, "SHA-512/256", "608648016503040206", 32},
    {Use::MacHash, "SHA3-224", "608648016503040207", 28},
    {Use::MacHash, "SHA3-256", "608648016503040208", 32},
    {Use::MacHash, "SHA3-384", "608648016503040209", 48},
    {Use::MacHash, "SHA3-512", "60864801650304020a", 64},
    {Use::MacHash, "GOST", "2a8503020209", 32},
    {Use::MacHash, "Streebog", "2a85030701010202", 32},
    {Use::MacHash, "Streebog", "2a85030701010203", 64},
    {Use::MacHash, "SM3", "2a811ccf55018311", 32},
    {Use::Hmac, "MD5", "2a864886f70d0206", 16},
    {Use::Hmac, "SHA-1", "2a864886f70d0207", 20},
    {Use::Hmac, "SHA-224", "2a864886f70d0208", 28},
    {Use::Hmac, "SHA-256", "2a864886f70d0209", 32},
    {Use::Hmac, "SHA-384", "2a864886f70d020a", 48},
    {Use::Hmac, "SHA-512", "2a864886f70d020b", 64},
    {Use::Hmac, "SHA-512/224", "2a864886f70d020c", 28},
    {Use::Hmac, "SHA-512/256", "2a864886f70d020d", 32},
    {Use::Hmac, "SHA3-224", "60864801650304020d", 28},
    {Use::Hmac, "SHA3-256", "60864801650304020e", 32},
    {Use::Hmac, "SHA3-384", "60864801650304020f", 48},
    {Use::Hmac, "SHA3-512", "608648016503040210", 64},
    {Use::Hmac, "GOST", "2a850302020a", 32},
    {Use::Hmac, "Streebog", "2a85030701010401", 32},
    {Use::Pkcs12Pbe, "RC4-128", "2a864886f70d010c0101", 0},
    {Use::Pkcs12Pbe, "RC4-40", "2a864886f70d010c0102", 0},
    {Use::Pkcs12Pbe, "three-key triple DES", "2a864886f70d010c0103", 0},
    {Use::Pkcs12Pbe, "two-key triple DES", "2a864886f70d010c0104", 0},
    {Use::Pkcs12Pbe, "RC2-128", "2a864886f70d010c0105", 0},
    {Use::Pkcs12Pbe, "RC2-40", "2a864886f70d010c0106", 0},
    {Use::Pbes1, "MD2 with DES", "2a864886f70d010501", 0},
    {Use::Pbes1, "MD5 with DES", "2a864886f70d010503", 0},
    {Use::Pbes1, "MD2 with RC2-64", "2a864886f70d010504", 0},
    {Use::Pbes1, "MD5 with RC2-64", "2a864886f70d010506", 0},
    {Use::Pbes1, "SHA-1 with DES", "2a864886f70d01050a", 0},
    {Use::Pbes1, "SHA-1 with RC2-64", "2a864886f70d01050b", 0},
    {Use::Pbes2Cipher, "AES-128", "608648016503040102", 16},
    {Use::Pbes2Cipher, "AES-192", "608648016503040116", 16},
    {Use::Pbes2Cipher, "AES-256", "60864801650304012a", 16},
    {Use::Pbes2Cipher, "Camellia-128", "2a83088c9a4b3d01010102", 16},
    {Use::Pbes2Cipher, "Camellia-192", "2a83088c9a4b3d01010103", 16},
    {Use::Pbes2Cipher, "Camellia-256", "2a83088c9a4b3d01010104", 16},
    {Use::Pbes2Cipher, "DES-EDE3", "2a864886f70d0307", 8},
    {Use::Pbes2Cipher, "DES", "2b0e030207", 8},
    {Use::Pbes2Cipher, "RC2", "2a864886f70d0302", 0},
    {Use::Pbes2Cipher, "GOST", "2a8503020215", 8},
    {Use::Pbes2Cipher, "SM4", "2a811ccf55016802", 16},
    {Use::Pbes2Cipher, "ARIA", "2a831a8c9a6e010102", 16},
    {Use::Pbes2Cipher, "SEED", "2a831a8c9a440104", 16},
    {Use::Pbes2Cipher, "Blowfish", "2b060104019755010102", 8},
    {Use::Pbes2Cipher, "CAST5", "2a864886f67d07420a", 8},
};

// The documents' lists: an entry's label begins with one of these, the list follows its first
// ": ", and a name may carry the word before it that the list begins with.
struct List {
  Use use;
  const char* label;
  const char* namePrefix;
};

const List kLists[] = {
    {Use::MacHash, "MAC, its key from the PKCS#12 derivation", "HMAC with "},
    {Use::Hmac, "PBKDF2", "HMAC with "},
    {Use::Pkcs12Pbe, "PKCS#12 encryption", "SHA-1 with "},
    {Use::Pbes1, "PKCS#5 v1.5 encryption", ""},
    {Use::Pbes2Cipher, "PBES2 encryption", ""},
};
constexpr const char* kNotReadLabel = "Not read";

DerBytes Oid(const std::string& hex) {
  const Bytes bytes = FromHex(hex);
  return Der(0x06, DerBytes(bytes.begin(), bytes.end()));
}
DerBytes Sequence(const DerBytes& content) { return Der(0x30, content); }
DerBytes Octets(std::size_t length) { return Der(0x04, DerBytes(length, 'S')); }
const DerBytes kNull = Der(0x05, "");
const DerBytes kIterations = Der(0x02, "\x08");
const DerBytes kPbeParameters = Sequence(Octets(8) + kIterations);

ByteView View(const DerBytes& der) {
  return {reinterpret_cast<const std::uint8_t*>(der.data()), der.size()};
}

ReadStatus TryEncryption(const DerBytes& algorithm) {
  EncryptionScheme scheme;
  return ParseEncryptionScheme(View(algorithm), &scheme);
}

ReadStatus TryMac(const DerBytes& digestAlgorithm, std::size_t digestLength) {
  MacScheme scheme;
  const DerBytes digestInfo = Sequence(digestAlgorithm + Octets(digestLength));
  return ParseMacData(View(Sequence(digestInfo + Octets(8) + kIterations)), &scheme);
}

DerBytes Pbkdf2(const DerBytes& hmac, bool withKeyLength) {
  const DerBytes keyLength = withKeyLength ? Der(0x02, "\x20") : "";
  return Sequence(Oid(std::string(kPkcs5Arc) + "0c") +
                  Sequence(Octets(8) + kIterations + keyLength + hmac));
}

DerBytes Pbes2(const DerBytes& hmac, const DerBytes& cipher) {
  return Sequence(Oid(std::string(kPkcs5Arc) + "0d") + Sequence(Pbkdf2(hmac, false) + cipher));
}

DerBytes Pbmac1(const DerBytes& kdfHmac, const DerBytes& macHmac) {
  return Sequence(Oid(std::string(kPkcs5Arc) + "0e") + Sequence(Pbkdf2(kdfHmac, true) + macHmac));
}

const DerBytes kHmacSha256 = Sequence(Oid("2a864886f70d0209") + kNull);
const DerBytes kAes256 = Sequence(Oid("60864801650304012a") + Octets(16));

// The reader's verdict on `oidHex` in the place `use` says.
ReadStatus Try(Use use, const std::string& oidHex, std::size_t length) {
  const DerBytes oid = Oid(oidHex);
  const DerBytes withNull = Sequence(oid + kNull);
  ReadStatus status = ReadStatus::Ok;
  switch (use) {
    case Use::MacHash:
      status = TryMac(withNull, length);
      break;
    case Use::Hmac:
      status = TryEncryption(Pbes2(withNull, kAes256));
      break;
    case Use::Pkcs12Pbe:
    case Use::Pbes1:
      status = TryEncryption(Sequence(oid + kPbeParameters));
      break;
    case Use::Pbes2Cipher: {
      const DerBytes parameters =
          length == 0 ? Sequence(Der(0x02, "\x3a") + Octets(8)) : Octets(length);
      status = TryEncryption(Pbes2(kHmacSha256, Sequence(oid + parameters)));
      break;
    }
  }
  return status;
}

// Whether the reader reads a named algorithm; one it does not read must be refused as
// Unsupported, not for the form of the identifier made here.
bool Reads(const Algorithm& algorithm) {
  const ReadStatus status = Try(algorithm.use, algorithm.oidHex, algorithm.length);
  EXPECT_TRUE(status == ReadStatus::Ok || status == ReadStatus::Unsupported)
      << algorithm.name << " gives " << static_cast<int>(status);
  if (algorithm.use == Use::Hmac) {
    // PBMAC1 takes its HMACs from the same list as PBES2, for its key's PBKDF2 and for its MAC.
    const DerBytes hmac = Sequence(Oid(algorithm.oidHex) + kNull);
    EXPECT_EQ(TryMac(Pbmac1(hmac, kHmacSha256), 32), status) << algorithm.name;
    EXPECT_EQ(TryMac(Pbmac1(kHmacSha256, hmac), algorithm.length), status) << algorithm.name;
  }
  return status == ReadStatus::Ok;
}

std::set<std::string> NamesRead(Use use) {
  std::set<std::string> names;
  for (const Algorithm& algorithm : kAlgorithms) {
    if (algorithm.use == use && Reads(algorithm)) {
      names.insert(algorithm.name);
    }
  }
  return names;
}

std::string ReadText(const std::string& path) {
  std::ifstream file(path);
  EXPECT_TRUE(file.good()) << path;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
  for (std::size_t at = text->find(from); at != std::string::npos;
       at = text->find(from, at + to.size())) {
    text->replace(at, from.size(), to);
  }
}

// The entries between the two marker lines: in Markdown an entry begins with "- ", in roff after
// every request line; an entry's lines are joined with spaces and roff's escapes undone.
std::vector<std::string> Entries(const std::string& text, const std::string& begin,
                                 const std::string& end) {
  std::vector<std::string> entries;
  std::istringstream lines(text);
  std::string line;
  bool inside = false;
  bool open = false;
  while (std::getline(lines, line)) {
    if (line.rfind(begin, 0) == 0 || line.rfind(end, 0) == 0) {
      inside = line.rfind(begin, 0) == 0;
      open = false;
      continue;
    }
    if (!inside) {
      continue;
    }
    if (line.empty() || line[0] == '.') {
      open = false;
      continue;
    }
    if (line.rfind("- ", 0) == 0) {
      line = line.substr(2);
      open = false;
    }
    if (open) {
      entries.back() += " " + line.substr(line.find_first_not_of(' '));
    } else {
      entries.push_back(line);
      open = true;
    }
  }
  for (std::string& entry : entries) {
    ReplaceAll(&entry, "\\-", "-");
    for (const char* font : {"\\fB", "\\fI", "\\fR", "\\fP"}) {
      ReplaceAll(&entry, font, "");
    }
  }
  return entries;
}

// The names of an entry's list: after its first ": ", up to the end of its sentence, split at
// commas, "or" and "and".
std::vector<std::string> ListedNames(const std::string& entry, const std::string& namePrefix) {
  std::string list = entry.substr(entry.find(": ") + 2);
  list = list.substr(0, std::min(list.find("; "), list.size()));
  if (!list.empty() && list.back() == '.') {
    list.pop_back();
  }
  ReplaceAll(&list, " or ", ", ");
  ReplaceAll(&list, " and ", ", ");
  std::vector<std::string> names;
  for (std::size_t start = 0; start <= list.size();) {
    std::size_t comma = std::min(list.find(", ", start), list.size());
    std::string name = list.substr(start, comma - start);
    if (!namePrefix.empty() && name.rfind(namePrefix, 0) == 0) {
      name = name.substr(namePrefix.size());
    }
    names.push_back(name);
    start = comma + 2;
  }
  return names;
}

void ExpectListsMatchReader(const std::string& document, const std::vector<std::string>& entries) {
  SCOPED_TRACE(document);
  std::map<Use, std::set<std::string>> listed;
  bool hasNotRead = false;
  for (const std::string& entry : entries) {
    ASSERT_NE(entry.find(": "), std::string::npos) << entry;
    if (entry.rfind(kNotReadLabel, 0) == 0) {
      hasNotRead = true;
      for (const std::string& name : ListedNames(entry, "")) {
        bool known = false;
        for (const Algorithm& algorithm : kAlgorithms) {
          if (algorithm.name == name) {
            known = true;
            EXPECT_FALSE(Reads(algorithm)) << name << " is listed as not read";
          }
        }
        EXPECT_TRUE(known) << "\"" << name << "\" is no algorithm this test knows";
      }
      continue;
    }
    const List* list = std::find_if(std::begin(kLists), std::end(kLists), [&](const List& known) {
      return entry.rfind(known.label, 0) == 0;
    });
    ASSERT_NE(list, std::end(kLists)) << "an entry of no known list: " << entry;
    EXPECT_EQ(listed.count(list->use), 0u) << "a second list: " << entry;
    for (const std::string& name : ListedNames(entry, list->namePrefix)) {
      EXPECT_TRUE(listed[list->use].insert(name).second) << name << " twice in: " << entry;
    }
  }
  EXPECT_TRUE(hasNotRead);
  for (const List& list : kLists) {
    EXPECT_EQ(listed[list.use], NamesRead(list.use)) << "the list \"" << list.label << "\"";
  }
}

// Each document with the marker lines around its lists (a Markdown and a roff comment).
TEST(DocumentedAlgorithmsTest, EachDocumentListsWhatTheReaderReads) {
  const struct {
    const char* path;
    const char* begin;
    const char* end;
  } documents[] = {
      {"README.md", "<!-- algorithms: the lists below", "<!-- end of the algorithms -->"},
      {"doc/brantex.1", ".\\\" algorithms: the lists below", ".\\\" end of the algorithms"},
  };
  for (const auto& document : documents) {
    const std::string text = ReadText(std::string(BRANTEX_SOURCE_DIR) + "/" + document.path);
    const auto entries = Entries(text, document.begin, document.end);
    EXPECT_FALSE(entries.empty()) << document.path;
    ExpectListsMatchReader(document.path, entries);
  }
}

// Every last arc below the arcs the names use: what the reader reads there has a name here, so
// that the lists above cannot miss it.
TEST(DocumentedAlgorithmsTest, EveryIdentifierReadHasAName) {
  std::map<Use, std::set<std::string>> arcs;
  std::map<Use, std::set<std::size_t>> lengths;
  std::set<std::pair<Use, std::string>> named;
  for (const Algorithm& algorithm : kAlgorithms) {
    const std::string oid = algorithm.oidHex;
    arcs[algorithm.use].insert(oid.substr(0, oid.size() - 2));
    lengths[algorithm.use].insert(algorithm.length);
    named.insert({algorithm.use, oid});
  }
  for (const auto& [use, arcsOfUse] : arcs) {
    for (const std::string& arc : arcsOfUse) {
      for (unsigned last = 0; last < 0x80; ++last) {
        char lastHex[3];
        std::snprintf(lastHex, sizeof lastHex, "%02x", last);
        const std::string oid = arc + lastHex;
        for (std::size_t length : lengths[use]) {
          if (Try(use, oid, length) == ReadStatus::Ok) {
            EXPECT_TRUE(named.count({use, oid})) << oid << " is read but has no name here";
          }
        }
      }
    }
  }
}

}  // namespace
