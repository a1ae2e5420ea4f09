// Fixture: a lower layer that includes only itself.
#include "low/low.h"
