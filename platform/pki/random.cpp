#include "platform/pki/random.h"
