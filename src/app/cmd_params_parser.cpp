#include "app/cmd_params_parser.h"

#include <cstring>

#include "log/log.h"
#include "platform/arguments.h"

namespace {

// Hides a password from the process list once it has been copied. Overwritten with a visible
// character rather than NULs, which would split the argument into several in ps.
void HideArgument(char* argument) noexcept {
  for (char* at = argument; *at != 0; ++at) {
    *at = 'x';
  }
}

// ASCII letters in either case, as the options are compared; other bytes as they are.
bool IsPasswordOption(const char* argument) noexcept {
  constexpr char kOption[] = "-passwd";
  for (std::size_t i = 0; i < sizeof kOption; ++i) {
    char c = argument[i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (c != kOption[i]) {
      return false;
    }
  }
  return true;
}

TextValue* FieldFor(CmdParams& params, const TextValue& option) {
  if (EqualsIgnoringAsciiCase(option, u"-key")) {
    return &params.keyFile;
  }
  if (EqualsIgnoringAsciiCase(option, u"-cer")) {
    return &params.certFile;
  }
  if (EqualsIgnoringAsciiCase(option, u"-p12")) {
    return &params.p12File;
  }
  if (EqualsIgnoringAsciiCase(option, u"-passwd")) {
    return &params.password;
  }
  return nullptr;
}

}  // namespace

ResultCode ParseCmdParams(int argc, char** argv, CmdParams& params) {
  // An argument that reached argv as another text is never acted on.
  ResultCode result = ArgumentsAreAsTyped(argc, argv) ? S_OK : CONV_E_INVALID_PARAMS;
  for (int i = 1; result == S_OK && i < argc; i += 2) {
    TextValue option(argv[i]);
    if (option.IsEmpty() || option.Wide()[0] != u'-' || i == argc - 1) {
      result = CONV_E_INVALID_PARAMS;
      break;
    }
    TextValue* field = FieldFor(params, option);
    if (field == nullptr) {
      result = CONV_E_INVALID_PARAMS;
      break;
    }
    *field = TextValue(argv[i + 1]);
    if (field == &params.password) {
      HideArgument(argv[i + 1]);
      HideCommandLinePasswords();
    }
  }
  if (result == CONV_E_INVALID_PARAMS) {
    HidePasswordArguments(argc, argv);
  }
  if (result == S_OK && params.p12File.IsEmpty()) {
    result = CONV_E_NO_P12_FILE;
  }
  WriteLog("CmdParams::Parse().", "Returning from function.", 0, ResultBits(result));
  return result;
}

void HidePasswordArguments(int argc, char** argv) noexcept {
  for (int i = 1; i + 1 < argc; ++i) {
    if (IsPasswordOption(argv[i])) {
      HideArgument(argv[i + 1]);
    }
  }
  HideCommandLinePasswords();
}
