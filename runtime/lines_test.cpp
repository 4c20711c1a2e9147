#include "runtime/lines.h"
