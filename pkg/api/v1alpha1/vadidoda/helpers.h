// What the operator reads from a VadiDoda: the accessors are members of VadiDoda, and the
// phase operations members of VadiDodaStatus (vadidoda_types.h); their bodies live in
// helpers.cpp. This header holds the fixed texts they use.
#pragma once

#include <string_view>

#include "pkg/api/v1alpha1/vadidoda/vadidoda_types.h"

namespace vadidoda {

inline constexpr std::string_view kPhaseError = "Error";

}  // namespace vadidoda
