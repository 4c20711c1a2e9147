// A program that ends on an untrapped error, so its report and exit code
// can be checked on a real process.
#include "runtime/lines.h"
#include "runtime/platform.h"
#include "runtime/program.h"

int main() {
  rt::runProgram(rt::posixPlatform(), [](rt::Program& program) {
    program.console.writeText("working");
    rt::openInput(program.channels, 1, "NO SUCH FILE", 128);  // the failing call
    program.console.writeText("never shown");
  });
}
