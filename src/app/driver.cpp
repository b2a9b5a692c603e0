/*
 * Runs the stages in order, each only while the result is still S_OK, and then takes one closing
 * path whatever happened: message, buffers, parameters, log line. Key and certificate travel
 * between the stages in one KeyCertBuffers, so a failure at either stage is cleaned up in the same
 * place. The outcome shows in the message and the log, not in the exit status.
 */
#include "app/driver.h"

#include "app/cmd_params_parser.h"
#include "app/messages.h"
#include "common/memory.h"
#include "common/wipe.h"
#include "log/log.h"
#include "p12/p12.h"
#include "pem/pem.h"
#include "platform/console.h"

namespace {

bool IsUsageRequest(int argc, char** argv) {
  if (argc <= 1) {
    return true;
  }
  const char* first = argv[1];
  return first[0] == '/' && first[1] == '?';
}

void PrintMessage(const TextValue& message) {
  const char* narrow = message.Narrow();
  WriteStandardOutput("\n", 1);
  WriteStandardOutput(narrow, message.NarrowLength());
  WriteStandardOutput("\n", 1);
}

void ReleaseBuffers(KeyCertBuffers& buffers) {
  // The wipe must come before the release, while the buffer is still owned.
  if (buffers.keyBytes != nullptr && buffers.keyLength > 0) {
    WipeBuffer(buffers.keyBytes, buffers.keyLength);
  }
  ReleaseBytes(buffers.keyBytes);
  buffers.keyBytes = nullptr;
  ReleaseBytes(buffers.certBytes);
  buffers.certBytes = nullptr;
}

}  // namespace

Stages ProgramStages() noexcept { return Stages{&_GetKeyAndCert, &_WriteKeyAndCert}; }

int RunProgram(int argc, char** argv, const Stages& stages) {
  CmdParams params;
  params.Reset();
  KeyCertBuffers buffers;
  ResultCode result = CONV_E_USAGE;
  if (IsUsageRequest(argc, argv)) {
    // The parser never sees this command line, so a password in it is hidden here.
    HidePasswordArguments(argc, argv);
  } else {
    result = ParseCmdParams(argc, argv, params);
    if (result == S_OK) {
      result = stages.getKeyAndCert(params, &buffers.keyBytes, &buffers.keyLength,
                                    &buffers.certBytes, &buffers.certLength);
    }
    if (result == S_OK) {
      result = stages.writeKeyAndCert(params, buffers.keyBytes, buffers.keyLength,
                                      buffers.certBytes, buffers.certLength);
    }
  }
  TextValue message = _GetResultString(result);
  PrintMessage(message);
  ReleaseBuffers(buffers);
  params.Reset();
  WriteLog("main().", "Returning from function.", 0, ResultBits(result));
  return 0;
}
