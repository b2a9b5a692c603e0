#include "p12/stage_run.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/cmd_params.h"
#include "common/memory.h"
#include "p12/p12.h"

StageOutput RunStage(const std::string& p12File, const std::u16string& password) {
  CmdParams params;
  params.p12File = TextValue(p12File.c_str());
  params.password = TextValue(password.data(), password.size());
  params.p12File.Narrow();  // made now, so that allocation failures meet only the stage's own

  std::uint8_t* keyBytes = nullptr;
  std::uint8_t* certBytes = nullptr;
  StageOutput output;
  output.result = _GetKeyAndCert(params, &keyBytes, &output.keyLength, &certBytes,
                                 &output.certLength);
  output.keyGiven = keyBytes != nullptr;
  output.certGiven = certBytes != nullptr;
  if (keyBytes != nullptr) {
    output.key.assign(keyBytes, keyBytes + output.keyLength);
  }
  if (certBytes != nullptr) {
    output.cert.assign(certBytes, certBytes + output.certLength);
  }
  ReleaseBytes(keyBytes);
  ReleaseBytes(certBytes);
  return output;
}

Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

namespace {

// A directory of this process, removed with its contents when the tests end.
struct TempDirectory {
  TempDirectory()
      : path(std::filesystem::temp_directory_path() /
             ("brantex-p12-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(path);
  }
  ~TempDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

}  // namespace

std::string TempPath(const std::string& name) {
  static const TempDirectory directory;
  return (directory.path / name).string();
}
