/*
 * Runs the program with its real stages, then calls WipeStackBelow after RunProgram's frames have
 * ended.
 */
#include "app/driver.h"
#include "common/wipe.h"

#ifdef BRANTEX_UNSAFE_FUZZER_MODE
#error "a fuzzing build takes any MAC value and must not make the program"
#endif

int main(int argc, char** argv) {
  const int status = RunProgram(argc, argv, ProgramStages());
  WipeStackBelow();
  return status;
}
