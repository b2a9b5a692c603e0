// At its exit a run holds nothing of the password it was given nor of a key it read. gdb stops
// the process at exit_group, after every wipe, and writes a core; the scan reads each mapping
// the core holds and the register notes (general registers, the FPU and SSE state, the XSAVE
// state with ymm and zmm) for the password's forms and the key's private numbers.
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/run_binary.h"

namespace {

const std::string kData = std::string(BRANTEX_TEST_DATA) + "/";
const char kPassword[] = "Fixture-pw1";

// Residue shorter than this is not looked for: eight given bytes turn up by chance once in 2^64
// positions, against a few million positions in a core and a few thousand windows to look for.
constexpr std::size_t kWindow = 8;

// A byte string that must not be left in the process, and what it is.
struct Needle {
  std::string what;
  Bytes bytes;
};

Bytes Reversed(Bytes bytes) { return Bytes(bytes.rbegin(), bytes.rend()); }

// The code points of UTF-8 text (the test's own passwords, all well formed).
std::vector<char32_t> CodePoints(const std::string& text) {
  std::vector<char32_t> points;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    char32_t point = length == 1 ? lead : lead & (0x3f >> (length - 1));
    for (std::size_t k = 1; k < length; ++k) {
      point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    }
    points.push_back(point);
    i += length;
  }
  return points;
}

// UTF-16 units in big-endian (as the PKCS#12 derivation takes them) or little-endian order (as
// the program holds its texts), with or without the two-byte terminator.
Bytes Utf16(const std::vector<char32_t>& points, bool bigEndian, bool terminated) {
  std::vector<char16_t> units;
  for (char32_t point : points) {
    if (point >= 0x10000) {
      units.push_back(static_cast<char16_t>(0xd800 + ((point - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xdc00 + ((point - 0x10000) & 0x3ff)));
    } else {
      units.push_back(static_cast<char16_t>(point));
    }
  }
  if (terminated) {
    units.push_back(0);
  }
  Bytes bytes;
  for (char16_t unit : units) {
    const auto high = static_cast<std::uint8_t>(unit >> 8);
    const auto low = static_cast<std::uint8_t>(unit & 0xff);
    bytes.push_back(bigEndian ? high : low);
    bytes.push_back(bigEndian ? low : high);
  }
  return bytes;
}

std::vector<Needle> PasswordNeedles(const std::string& password) {
  const std::vector<char32_t> points = CodePoints(password);
  // OpenSSL before 1.1 took each UTF-8 byte for one UTF-16 unit.
  std::vector<char32_t> bytewise;
  for (char c : password) {
    bytewise.push_back(static_cast<unsigned char>(c));
  }
  return {{"password UTF-8", Bytes(password.begin(), password.end())},
          {"password UTF-16BE", Utf16(points, true, true)},
          {"password UTF-16LE", Utf16(points, false, false)},
          {"password byte-wise UTF-16BE", Utf16(bytewise, true, true)}};
}

// The nine INTEGERs of a PKCS#1 RSAPrivateKey, as magnitudes without leading zero bytes.
std::vector<Bytes> KeyIntegers(const Bytes& der) {
  std::size_t at = 0;
  auto header = [&der, &at](std::uint8_t tag) {
    EXPECT_LT(at + 2, der.size());
    EXPECT_EQ(der[at], tag);
    std::size_t length = der[at + 1];
    at += 2;
    if (length & 0x80) {
      const std::size_t octets = length & 0x7f;
      length = 0;
      for (std::size_t k = 0; k < octets; ++k) {
        length = (length << 8) | der[at++];
      }
    }
    return length;
  };
  header(0x30);
  std::vector<Bytes> integers;
  for (int k = 0; k < 9 && at < der.size(); ++k) {
    const std::size_t length = header(0x02);
    std::size_t start = at;
    while (start + 1 < at + length && der[start] == 0) {
      ++start;
    }
    integers.emplace_back(der.begin() + static_cast<std::ptrdiff_t>(start),
                          der.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
  }
  EXPECT_EQ(integers.size(), 9u);
  return integers;
}

std::string Base64(const Bytes& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) {
      text += kDigits[(group >> shift) & 0x3f];
    }
  }
  return text;  // the last, partial group is left out: the rest is long enough to find
}

// The private numbers of the key in `derFile` (PKCS#1 DER), big-endian as the DER has them and
// little-endian as the exported key blob holds them, and the key file's text of them.
std::vector<Needle> KeyNeedles(const std::string& derFile) {
  const Bytes der = ReadBytes(kData + derFile);
  const std::vector<Bytes> integers = KeyIntegers(der);
  static const char* const kNames[] = {"version", "n", "e", "d", "p", "q", "dp", "dq", "qInv"};
  std::vector<Needle> needles;
  for (std::size_t k = 3; k < integers.size(); ++k) {
    const std::string name = derFile + " " + kNames[k];
    needles.push_back({name + " big-endian", integers[k]});
    needles.push_back({name + " little-endian", Reversed(integers[k])});
  }
  // The text from the first character that encodes only bytes of d or later: the modulus before
  // it is public, and the certificate's text holds it too.
  const auto d = std::search(der.begin(), der.end(), integers[3].begin(), integers[3].end());
  const std::string text =
      Base64(der).substr((static_cast<std::size_t>(d - der.begin()) / 3 + 1) * 4);
  needles.push_back({derFile + " private part as Base64", Bytes(text.begin(), text.end())});
  return needles;
}

// Every window of kWindow bytes of the needles, each pointing back to where it is found.
class Scanner {
 public:
  explicit Scanner(std::vector<Needle> needles) : needles_(std::move(needles)) {
    for (std::size_t n = 0; n < needles_.size(); ++n) {
      const Bytes& bytes = needles_[n].bytes;
      EXPECT_GE(bytes.size(), kWindow) << needles_[n].what << " is too short to look for";
      for (std::size_t at = 0; at + kWindow <= bytes.size(); ++at) {
        windows_.emplace(Word(bytes.data() + at), Place{n, at});
      }
    }
  }

  // One line per residue found in `bytes`: what it is, how long, where.
  void Scan(const std::string& where, const std::uint8_t* bytes, std::size_t length,
            std::vector<std::string>& found) const {
    for (std::size_t at = 0; at + kWindow <= length; ++at) {
      auto [first, last] = windows_.equal_range(Word(bytes + at));
      std::size_t longest = 0;
      for (auto hit = first; hit != last; ++hit) {
        const Bytes& needle = needles_[hit->second.needle].bytes;
        std::size_t matched = kWindow;
        while (hit->second.offset + matched < needle.size() && at + matched < length &&
               needle[hit->second.offset + matched] == bytes[at + matched]) {
          ++matched;
        }
        if (matched > longest) {
          longest = matched;
          found.push_back(needles_[hit->second.needle].what + ", " + std::to_string(matched) +
                          " bytes, in " + where + " at offset " + std::to_string(at));
        }
      }
      if (longest > 0) {
        at += longest - 1;
      }
    }
  }

 private:
  struct Place {
    std::size_t needle;
    std::size_t offset;
  };

  static std::uint64_t Word(const std::uint8_t* bytes) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    return word;
  }

  std::vector<Needle> needles_;
  std::unordered_multimap<std::uint64_t, Place> windows_;
};

std::string NoteName(std::uint32_t type) {
  switch (type) {
    case NT_PRSTATUS:
      return "NT_PRSTATUS";
    case NT_FPREGSET:
      return "NT_FPREGSET";
    case NT_X86_XSTATE:
      return "NT_X86_XSTATE";
    default:
      return "note " + std::to_string(type);
  }
}

// Scans the memory and the notes of an x86-64 ELF core; also fails the test when one of the
// three register notes is missing, since a scan without them proves nothing about registers.
std::vector<std::string> ScanCore(const Bytes& core, const Scanner& scanner) {
  std::vector<std::string> found;
  Elf64_Ehdr header;
  if (core.size() < sizeof header) {
    ADD_FAILURE() << "the core is too short";
    return found;
  }
  std::memcpy(&header, core.data(), sizeof header);
  EXPECT_EQ(std::memcmp(header.e_ident, ELFMAG, SELFMAG), 0);
  EXPECT_EQ(header.e_type, ET_CORE);
  EXPECT_EQ(header.e_machine, EM_X86_64);
  bool registers[3] = {false, false, false};
  for (std::size_t k = 0; k < header.e_phnum; ++k) {
    Elf64_Phdr segment;
    const std::size_t at = header.e_phoff + k * sizeof segment;
    if (at + sizeof segment > core.size()) {
      ADD_FAILURE() << "a program header beyond the core's end";
      break;
    }
    std::memcpy(&segment, core.data() + at, sizeof segment);
    if (segment.p_offset + segment.p_filesz > core.size()) {
      ADD_FAILURE() << "a segment beyond the core's end";
      continue;
    }
    const std::uint8_t* bytes = core.data() + segment.p_offset;
    if (segment.p_type == PT_LOAD) {
      char where[64];
      std::snprintf(where, sizeof where, "memory at 0x%llx",
                    static_cast<unsigned long long>(segment.p_vaddr));
      scanner.Scan(where, bytes, segment.p_filesz, found);
      continue;
    }
    if (segment.p_type != PT_NOTE) {
      continue;
    }
    for (std::size_t note = 0; note + sizeof(Elf64_Nhdr) <= segment.p_filesz;) {
      Elf64_Nhdr noteHeader;
      std::memcpy(&noteHeader, bytes + note, sizeof noteHeader);
      const std::size_t descAt = note + sizeof noteHeader + ((noteHeader.n_namesz + 3) & ~3u);
      if (descAt + noteHeader.n_descsz > segment.p_filesz) {
        ADD_FAILURE() << "a note beyond its segment";
        break;
      }
      registers[0] |= noteHeader.n_type == NT_PRSTATUS;
      registers[1] |= noteHeader.n_type == NT_FPREGSET;
      registers[2] |= noteHeader.n_type == NT_X86_XSTATE;
      // gdb writes the process's arguments there as it started the program, not as they stand.
      if (noteHeader.n_type != NT_PRPSINFO) {
        scanner.Scan(NoteName(noteHeader.n_type), bytes + descAt, noteHeader.n_descsz, found);
      }
      note = descAt + ((noteHeader.n_descsz + 3) & ~3u);
    }
  }
  EXPECT_TRUE(registers[0] && registers[1] && registers[2])
      << "the core lacks NT_PRSTATUS, NT_FPREGSET or NT_X86_XSTATE";
  return found;
}

std::string ShellQuoted(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

// How a run's command line and output names are set up, for the messages of the command line
// and of the writing stage.
enum class Output {
  Fresh,
  UsageRequest,
  NoP12Option,
  UnknownOption,
  KeyExists,
  CertExists,
  KeyDenied,
  NoKeyDirectory,
  NoCertDirectory,
  KeyTooLarge,
  CertTooLarge,
};

struct CoreRun {
  std::string out;  // the program's standard output
  std::string gdb;  // gdb's own output, for a failure's trace
  bool stopped = false;
  Bytes core;
};

// Runs the binary under gdb up to the system call `stopAt` and takes a core there; the core
// lives in `dir`, which the caller removes.
CoreRun RunToCore(const TempDir& dir, const std::vector<std::string>& arguments,
                  const std::string& stopAt, const std::string& wrapper = "") {
  std::string run = "run";
  for (const std::string& argument : arguments) {
    run += " " + ShellQuoted(argument);
  }
  run += " >" + ShellQuoted(dir.File("out")) + " 2>" + ShellQuoted(dir.File("err"));
  std::string commands =
      "set pagination off\nset confirm off\nset debuginfod enabled off\n"
      "set startup-with-shell on\n"
      "handle SIGXFSZ nostop noprint pass\nhandle SIGPIPE nostop noprint pass\n";
  if (!wrapper.empty()) {
    commands += "set exec-wrapper " + wrapper + "\n";
  }
  commands += "catch syscall " + stopAt + "\n" + run + "\n" + "generate-core-file " +
              dir.File("core") + "\nkill\n";
  WriteWholeFile(dir.File("commands"), commands);
  // A core beyond any this program can have ends there instead of filling the disk.
  RunResult gdb =
      RunCommand({"prlimit", "--fsize=268435456", "--", "gdb", "-nx", "-batch", "-x",
                  dir.File("commands"), BrantexBinary()},
                 dir.Path(), {"XDG_CONFIG_HOME=" + dir.File("no-config"), "SHELL=/bin/sh"});
  CoreRun result;
  result.gdb = gdb.out + gdb.err;
  result.stopped = result.gdb.find("Catchpoint 1 (call to syscall " + stopAt) != std::string::npos;
  result.out = FileExists(dir.File("out")) ? ReadWholeFile(dir.File("out")) : "";
  if (FileExists(dir.File("core"))) {
    result.core = ReadBytes(dir.File("core"));
    std::filesystem::remove(dir.File("core"));
  }
  return result;
}

#if defined(__SANITIZE_ADDRESS__)
#define BRANTEX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRANTEX_ADDRESS_SANITIZER 1
#endif
#endif

// Why the core scan cannot run here, or empty.
std::string SkipReason() {
#if !defined(__x86_64__) || !defined(__linux__)
  return "the core's layout is read for x86-64 Linux only";
#elif defined(BRANTEX_ADDRESS_SANITIZER)
  // Built alike, the binary maps terabytes of shadow memory, and gdb writes all of it out.
  return "an AddressSanitizer build's core would hold its terabytes of shadow memory";
#else
  if (const char* runner = std::getenv("BRANTEX_RUNNER"); runner != nullptr && runner[0] != 0) {
    return "the scan runs the binary under gdb, not under BRANTEX_RUNNER";
  }
  if (IsWindowsBinary()) {
    return "the scan concerns the Linux program";
  }
  return "";
#endif
}

struct Case {
  const char* name;
  const char* file;  // under tests/data
  const char* password;
  const char* message;
  std::vector<const char*> keys;  // PKCS#1 DER files under tests/data
  Output output = Output::Fresh;
};

const char kPairKey[] = "p12/core_scan/expected/core_pair.key.der";

const Case kCases[] = {
    {"succeeded", "p12/core_scan/core_pair.p12", kPassword, "Succeeded!", {kPairKey}},
    {"succeeded with a non-ASCII password",
     "p12/ossl_utf8.p12",
     "p\xc3\xa4ssw\xc3\xb6rd\xe2\x82\xac",
     "Succeeded!",
     {"p12/expected/ossl_utf8.key.der"}},
    {"shrouded key without a certificate",
     "p12/core_scan/core_key_only.p12",
     kPassword,
     "No certificate present in the pkcs12 file (0x80007008).",
     {kPairKey}},
    {"plain key without a certificate",
     "p12/core_scan/core_plain_key_only.p12",
     kPassword,
     "No certificate present in the pkcs12 file (0x80007008).",
     {kPairKey}},
    {"exponent above 32 bits",
     "p12/core_scan/core_big_exponent.p12",
     kPassword,
     "Error occured while obtaining key and certificate from pkcs12 file (0x80007009).",
     {"p12/core_scan/expected/core_big_exponent.key.der"}},
    {"second key under another password",
     "p12/core_scan/core_second_key_password.p12",
     kPassword,
     "Invalid pkcs12 password (0x80007011).",
     {kPairKey, "p12/core_scan/expected/core_other.key.der"}},
    {"wrong password",
     "p12/core_scan/core_pair.p12",
     "Not-the-Fixture-pw1",
     "Invalid pkcs12 password (0x80007011).",
     {kPairKey}},
    {"usage",
     "",
     kPassword,
     "Usage: brantex -p12 p12File [-passwd p12Passwd] [-key keyFile ][-cer certFile]",
     {},
     Output::UsageRequest},
    {"no pkcs12 file named",
     "",
     kPassword,
     "Pkcs12 file not specified on the command line, please try again (80007003).\nFor help type "
     "brantex /?",
     {},
     Output::NoP12Option},
    {"unknown option",
     "p12/core_scan/core_pair.p12",
     kPassword,
     "Invalid command line parameters, please try again (80007002).\nFor help type brantex /?",
     {},
     Output::UnknownOption},
    {"missing file",
     "p12/core_scan/missing.p12",
     kPassword,
     "Error opening the pkcs12 file (0x80007012).",
     {}},
    {"not a pkcs12 file",
     "p12/truncated.p12",
     kPassword,
     "Specified file is not a pkcs12 file (0x80007006).",
     {}},
    {"unable to decode",
     "p12/handmade/handmade_unknown_key_algorithm.p12",
     kPassword,
     "Unable to decode the pkcs12 file (0x80007007).",
     {}},
    {"key file exists",
     "p12/core_scan/core_pair.p12",
     kPassword,
     "A key file already exists, give a different key file name (0x8000700b).",
     {kPairKey},
     Output::KeyExists},
    {"cert file exists",
     "p12/core_scan/core_pair.p12",
     kPassword,
     "A cert file already exists, give a different cert file name (0x8000700e).",
     {kPairKey},
     Output::CertExists},
    {"key file denied",
     "p12/core_scan/core_pair.p12",
     kPassword,
     "Error creating the output files, check the permissions (0x8000700a).",
     {kPairKey},
     Output::KeyDenied},
    {"key file's directory missing",
     "p12/core_scan/core_pair.p12",
     kPassword,
     "Error creating the key file (0x8000700c).",
     {kPairKey},
     Output::NoKeyDirectory},
    {"cert file's directory missing",
     "p12/core_scan/core_pair.p12",
     kPassword,
     "Error creating the cert file (0x8000700f).",
     {kPairKey},
     Output::NoCertDirectory},
    // A key file of about 1,700 bytes.
    {"key file too large",
     "p12/core_scan/core_pair.p12",
     kPassword,
     "Error writing to key file (0x8000700d).",
     {kPairKey},
     Output::KeyTooLarge},
    // A key file of 502 bytes and a certificate file of 618.
    {"cert file too large",
     "pem/rsa512.p12",
     "pem-test",
     "Error writing to cert file (0x80007010).",
     {"keys/rsa512.der"},
     Output::CertTooLarge},
};

// A name in a directory where even root may not create files, or empty when there is none here.
std::string DeniedName() {
  const std::string name = "/sys/brantex-core-scan";
  const int file = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (file >= 0) {
    close(file);
    unlink(name.c_str());
    return "";
  }
  return errno == EACCES || errno == EPERM ? name : "";
}

std::vector<std::string> Arguments(const Case& c, const TempDir& dir, std::string& wrapper) {
  std::string key = dir.File("k");
  std::string cert = dir.File("c");
  std::vector<std::string> extra;
  switch (c.output) {
    case Output::Fresh:
      break;
    case Output::UsageRequest:
      return {"/?", "-passwd", c.password};
    case Output::NoP12Option:
      return {"-passwd", c.password, "-key", key, "-cer", cert};
    case Output::UnknownOption:  // refused before the parse reaches the password
      extra = {"-unknown", "value"};
      break;
    case Output::KeyExists:
      WriteWholeFile(key, "old");
      break;
    case Output::CertExists:
      WriteWholeFile(cert, "old");
      break;
    case Output::KeyDenied:
      key = DeniedName();
      break;
    case Output::NoKeyDirectory:
      key = dir.File("missing/k");
      break;
    case Output::NoCertDirectory:
      cert = dir.File("missing/c");
      break;
    case Output::KeyTooLarge:
      wrapper = "prlimit --fsize=1024 --";
      break;
    case Output::CertTooLarge:
      wrapper = "prlimit --fsize=560 --";
      break;
  }
  std::vector<std::string> arguments = {"-p12", kData + c.file, "-passwd", c.password, "-key",
                                        key,    "-cer",         cert};
  arguments.insert(arguments.begin(), extra.begin(), extra.end());
  return arguments;
}

TEST(CoreScanTest, NothingOfThePasswordOrTheKeyIsLeftAtExit) {
  if (const std::string reason = SkipReason(); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.output == Output::KeyDenied && DeniedName().empty()) {
      std::printf("skipped \"%s\": no directory here refuses root\n", c.name);
      continue;
    }
    std::vector<Needle> needles = PasswordNeedles(c.password);
    for (const char* key : c.keys) {
      for (Needle& needle : KeyNeedles(key)) {
        needles.push_back(std::move(needle));
      }
    }
    const Scanner scanner(std::move(needles));
    TempDir dir;
    std::string wrapper;
    const std::vector<std::string> arguments = Arguments(c, dir, wrapper);
    const CoreRun run = RunToCore(dir, arguments, "exit_group", wrapper);
    ASSERT_TRUE(run.stopped) << run.gdb;
    EXPECT_EQ(run.out, std::string("\n") + c.message + "\n");
    const std::vector<std::string> found = ScanCore(run.core, scanner);
    EXPECT_TRUE(found.empty()) << testing::PrintToString(found);
  }
}

// The scan finds the key where it is: at the key file's write, the key is still in memory.
TEST(CoreScanTest, FindsTheKeyWhileTheProcessHoldsIt) {
  if (const std::string reason = SkipReason(); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  const Scanner scanner(KeyNeedles(kPairKey));
  TempDir dir;
  const CoreRun run = RunToCore(dir,
                                {"-p12", kData + "p12/core_scan/core_pair.p12", "-passwd",
                                 kPassword, "-key", dir.File("k"), "-cer", dir.File("c")},
                                "write");
  ASSERT_TRUE(run.stopped) << run.gdb;
  const std::vector<std::string> found = ScanCore(run.core, scanner);
  auto has = [&found](const std::string& what) {
    for (const std::string& line : found) {
      if (line.find(what) != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(has(" d big-endian, 256 bytes")) << testing::PrintToString(found);
  EXPECT_TRUE(has(" p big-endian, 128 bytes")) << testing::PrintToString(found);
  EXPECT_TRUE(has("as Base64")) << testing::PrintToString(found);
}

}  // namespace
