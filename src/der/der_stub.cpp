#include "der/der.h"
