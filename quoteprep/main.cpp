#include "quoteprep/prep.h"
#include "runtime/platform.h"

int main() {
  rt::runProgram(rt::posixPlatform(), quoteprep::prepareQuotes);
}
