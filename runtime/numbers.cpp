#include "runtime/numbers.h"
