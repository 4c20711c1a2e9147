#include "quoteshow/show.h"
#include "runtime/platform.h"

int main() {
  rt::runProgram(rt::posixPlatform(), quoteshow::showQuote);
}
