#include "platform/pki/key.h"
