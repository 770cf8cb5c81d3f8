// The remaining-lifetime check of one certificate, shared by the webhook certificate logic and
// the operator.
#pragma once

#include <expected>
#include <string_view>

#include "platform/errors/errors.h"
#include "platform/log/logger.h"
#include "platform/time/time.h"

namespace certificates {

// Whether the certificate in `pem` (the first PEM block; any label) is still valid at `now`
// with `margin` to spare: not valid once `now` is later than notAfter - margin. Trouble is
// logged on `log` and reported as not valid; it is an error only when the block does not
// parse as a certificate, and then that parser's error.
[[nodiscard]] std::expected<bool, errors::Error> ValidateCertificateExpiration(
    std::string_view pem, chronos::Duration margin, chronos::Time now, const logging::Logger& log);

}  // namespace certificates
