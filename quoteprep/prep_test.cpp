#include "quoteprep/prep.h"
