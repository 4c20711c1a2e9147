#include "quoteshow/show.h"
