// Parses its own command line and then reads what the process list shows of it: the password
// given to -passwd must be gone, every other argument unchanged.
// Run as: hidden_password_check -p12 a.p12 -passwd SECRET
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "app/cmd_params_parser.h"

int main(int argc, char** argv) {
  std::string secret = argc > 4 ? argv[4] : "";
  CmdParams params;
  params.Reset();
  if (ParseCmdParams(argc, argv, params) != S_OK || secret.empty() ||
      params.password.Narrow() != secret) {
    std::fprintf(stderr, "parse failed\n");
    return 1;
  }
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string shown((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (shown.find(secret) != std::string::npos) {
    std::fprintf(stderr, "the password still shows in /proc/self/cmdline\n");
    return 1;
  }
  if (shown.find(std::string("-p12") + '\0' + "a.p12" + '\0' + "-passwd" + '\0') ==
      std::string::npos) {
    std::fprintf(stderr, "the other arguments changed: %s\n", shown.c_str());
    return 1;
  }
  return 0;
}
