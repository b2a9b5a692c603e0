/*
 * Runs one import through _GetKeyAndCert and returns its result together with copies of the key
 * and certificate, so that a caller owns nothing the stage allocated. The optional callback
 * brackets the stage call alone.
 */
#include "p12/stage_run.h"

#include "app/cmd_params.h"
#include "common/memory.h"
#include "common/wipe.h"
#include "p12/p12.h"

StageOutput RunStage(const std::string& p12File, const std::u16string& password,
                     void (*around)(bool inStage)) {
  CmdParams params;
  params.p12File = TextValue(p12File.c_str());
  params.password = TextValue(password.data(), password.size());
  params.p12File.Narrow();  // made now, so that allocation failures meet only the stage's own

  std::uint8_t* keyBytes = nullptr;
  std::uint8_t* certBytes = nullptr;
  StageOutput output;
  if (around != nullptr) {
    around(true);
  }
  output.result =
      _GetKeyAndCert(params, &keyBytes, &output.keyLength, &certBytes, &output.certLength);
  if (around != nullptr) {
    around(false);
  }
  output.keyGiven = keyBytes != nullptr;
  output.certGiven = certBytes != nullptr;
  if (keyBytes != nullptr) {
    // Copied before the wipe below, which would otherwise destroy the key the caller is to
    // compare.
    output.key.assign(keyBytes, keyBytes + output.keyLength);
  }
  if (certBytes != nullptr) {
    output.cert.assign(certBytes, certBytes + output.certLength);
  }
  // A key pointer with length zero has nothing to wipe, but is still released.
  if (keyBytes != nullptr && output.keyLength > 0) {
    WipeBuffer(keyBytes, output.keyLength);  // as the driver releases it
  }
  ReleaseBytes(keyBytes);
  ReleaseBytes(certBytes);
  return output;
}
