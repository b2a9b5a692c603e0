// Arbitrary command lines for the parser: NUL bytes split the input into arguments.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/cmd_params_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments(1, "brantex");
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      arguments.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  arguments.push_back(current);
  std::vector<char*> argv;
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  CmdParams params;
  params.Reset();
  ResultCode result = ParseCmdParams(static_cast<int>(arguments.size()), argv.data(), params);
  if (result == S_OK && params.p12File.IsEmpty()) {
    __builtin_trap();  // success always names a PKCS#12 file
  }
  params.Reset();
  return 0;
}
