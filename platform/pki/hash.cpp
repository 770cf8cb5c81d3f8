#include "platform/pki/hash.h"
