/*
 * Gives tests scratch directories tied to an object's lifetime, and whole-file reads and writes in
 * binary mode, so that line ends and zero bytes survive unchanged. The Bytes variants convert and
 * go through the string ones.
 */
#include "support/files.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "brantex-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real path only afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // A test may have taken away its own rights to the directory, which would keep its entries from
  // being removed. Errors are dropped because a destructor must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string TempPath(const std::string& name) {
  static const TempDir directory;
  return directory.File(name);
}

std::string ReadWholeFile(const std::string& path) {
  // A file that cannot be opened reads as an empty string, just like an empty file.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadBytes(const std::string& path) {
  const std::string bytes = ReadWholeFile(path);
  return Bytes(bytes.begin(), bytes.end());
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  WriteWholeFile(path, std::string(bytes.begin(), bytes.end()));
}

bool FileExists(const std::string& path) {
  std::error_code ignored;
  // symlink_status does not follow links, so a dangling link counts as existing.
  return std::filesystem::symlink_status(path, ignored).type() !=
         std::filesystem::file_type::not_found;
}
