#include "runtime/channels.h"
