// Fixture: a lower layer that includes a higher one.
#include "low/low.h"
#include "high/high.h"
