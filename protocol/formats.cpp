// Keeps an object for formats.h so that the library is never empty.
#include "protocol/formats.h"
