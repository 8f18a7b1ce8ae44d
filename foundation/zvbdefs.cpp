#include "zvbdefs.h"
