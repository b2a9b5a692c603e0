#include "app/driver.h"
#include "common/wipe.h"

int main(int argc, char** argv) {
  const int status = RunProgram(argc, argv, ProgramStages());
  WipeStackBelow();
  return status;
}
