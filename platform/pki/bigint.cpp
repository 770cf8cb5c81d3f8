#include "platform/pki/bigint.h"
