// Whole conversions of PKCS#12 files from real producers by the built binary: the message, and
// on success the key and certificate to the byte, as made and recorded by
// tests/data/p12/make_fixtures.sh and by the make script of each group folder beside it.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/reference_pem.h"
#include "support/run_binary.h"

namespace {

const std::string kFixtures = std::string(BRANTEX_TEST_DATA) + "/p12";

const std::map<std::string, std::string> kMessages = {
    {"S_OK", "Succeeded!"},
    {"CONV_E_NOT_PKCS12", "Specified file is not a pkcs12 file (0x80007006)."},
    {"CONV_E_P12_DECODE", "Unable to decode the pkcs12 file (0x80007007)."},
    {"CONV_E_NO_CERTIFICATE", "No certificate present in the pkcs12 file (0x80007008)."},
    {"CONV_E_KEY_EXTRACTION",
     "Error occured while obtaining key and certificate from pkcs12 file (0x80007009)."},
    {"CONV_E_BAD_PASSWORD", "Invalid pkcs12 password (0x80007011)."},
};

struct Conversion {
  std::string directory;  // of the manifest, which names the files relative to it
  std::string name;
  std::string file;
  std::string password;  // none, empty or hex
  std::string outcome;
  std::string expected;  // base name under expected/, or "-"
};

void PrintTo(const Conversion& c, std::ostream* out) { *out << c.name; }

void LoadManifest(const std::string& directory, std::vector<Conversion>& cases) {
  std::ifstream manifest(directory + "/fixtures.txt");
  for (std::string line; std::getline(manifest, line);) {
    if (line.empty() || line[0] == '#') {
      continue;
    }
    std::istringstream fields(line);
    Conversion c;
    c.directory = directory;
    fields >> c.name >> c.file >> c.password >> c.outcome >> c.expected;
    cases.push_back(c);
  }
}

// The manifest of the fixtures folder, then those of its group folders in name order.
std::vector<Conversion> LoadManifests() {
  std::vector<Conversion> cases;
  LoadManifest(kFixtures, cases);
  std::vector<std::string> groups;
  for (const auto& entry : std::filesystem::directory_iterator(kFixtures)) {
    if (std::filesystem::exists(entry.path() / "fixtures.txt")) {
      groups.push_back(entry.path().string());
    }
  }
  std::sort(groups.begin(), groups.end());
  for (const std::string& group : groups) {
    LoadManifest(group, cases);
  }
  return cases;
}

std::vector<std::string> Arguments(const Conversion& c) {
  std::vector<std::string> arguments = {
      "-p12", c.directory + "/" + c.file, "-key", "out.key", "-cer", "out.cer"};
  if (c.password == "empty") {
    arguments.insert(arguments.end(), {"-passwd", ""});
  } else if (c.password != "none") {
    std::string password;
    for (std::size_t at = 0; at + 1 < c.password.size(); at += 2) {
      password += static_cast<char>(std::stoi(c.password.substr(at, 2), nullptr, 16));
    }
    arguments.insert(arguments.end(), {"-passwd", password});
  }
  return arguments;
}

std::vector<std::string> DirectoryEntries(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The DER bytes of a PEM file: the Base64 between its first and last line, line ends removed.
std::string DecodePem(const std::string& pem) {
  std::size_t begin = pem.find('\n');
  std::size_t end = pem.rfind('\n');
  if (begin == std::string::npos || end <= begin) {
    return "";
  }
  std::string text;
  for (char c : pem.substr(begin + 1, end - begin - 1)) {
    if (c != '\r' && c != '\n') {
      text += c;
    }
  }
  std::string der(text.size() / 4 * 3 + 3, '\0');
  int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()),
                               reinterpret_cast<const unsigned char*>(text.data()),
                               static_cast<int>(text.size()));
  if (length < 0) {
    return "";
  }
  // EVP_DecodeBlock counts the padding as zero bytes.
  std::size_t padding = text.size() - text.find_last_not_of('=') - 1;
  der.resize(static_cast<std::size_t>(length) - padding);
  return der;
}

// Compares one output file with the DER it must hold, first the bytes, then the framing.
void ExpectPemFile(const std::string& path, const std::string& label,
                   const std::string& expectedDerPath) {
  SCOPED_TRACE(path);
  std::string expectedDer = ReadWholeFile(expectedDerPath);
  ASSERT_FALSE(expectedDer.empty()) << expectedDerPath;
  std::string pem = ReadWholeFile(path);
  std::string der = DecodePem(pem);
  ASSERT_EQ(der.size(), expectedDer.size());
  ASSERT_TRUE(der == expectedDer) << "the DER inside differs from " << expectedDerPath;
  // CR LF line ends, lines of 76, nothing after the END line.
  EXPECT_EQ(pem, ReferencePem(label, expectedDer));
}

class ConversionTest : public testing::TestWithParam<Conversion> {};

TEST_P(ConversionTest, Converts) {
  const Conversion& c = GetParam();
  ASSERT_EQ(kMessages.count(c.outcome), 1u) << c.outcome;
  TempDir dir;
  RunResult run = RunBrantex(Arguments(c), dir.Path());
  EXPECT_EQ(run.out, ConsoleText("\n" + kMessages.at(c.outcome) + "\n"));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitStatus, 0);
  if (c.outcome != "S_OK") {
    EXPECT_EQ(DirectoryEntries(dir.Path()), std::vector<std::string>{});
    return;
  }
  EXPECT_EQ(DirectoryEntries(dir.Path()), (std::vector<std::string>{"out.cer", "out.key"}));
  ExpectPemFile(dir.File("out.key"), "RSA PRIVATE KEY",
                c.directory + "/expected/" + c.expected + ".key.der");
  ExpectPemFile(dir.File("out.cer"), "CERTIFICATE",
                c.directory + "/expected/" + c.expected + ".cer.der");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ConversionTest, testing::ValuesIn(LoadManifests()),
                         [](const auto& info) { return info.param.name; });

// A manifest that failed to load would leave the suite with no case at all.
TEST(ConversionManifestTest, HoldsSuccessesAndFailures) {
  std::vector<Conversion> cases = LoadManifests();
  auto successes = std::count_if(cases.begin(), cases.end(),
                                 [](const Conversion& c) { return c.outcome == "S_OK"; });
  EXPECT_GT(successes, 0);
  EXPECT_GT(static_cast<std::ptrdiff_t>(cases.size()), successes);
}

}  // namespace
