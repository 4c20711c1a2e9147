#include "quoteshow/draw.h"
