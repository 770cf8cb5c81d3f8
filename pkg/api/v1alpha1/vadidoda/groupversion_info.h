// The API group and version of the resource, its registration builder, and the package's
// start-up.
#pragma once

#include "platform/errors/errors.h"
#include "platform/k8s/runtime.h"
#include "platform/log/logger.h"

namespace vadidoda {

// The operator's domain ("corvane.com" by default) and "v1alpha1", fixed at build time.
extern const k8s::schema::GroupVersion GroupVersion;

// Collects the registration steps of the package; Init adds the one for VadiDoda and
// VadiDodaList.
extern k8s::runtime::SchemeBuilder SchemeBuilder;

// Runs the steps of SchemeBuilder on the registry, in order; the first error is returned.
// It runs Init first, so that a caller whose program never ran the package's start-up still
// registers both kinds rather than nothing.
errors::Error AddToScheme(k8s::runtime::Scheme& scheme);

// The package's start-up, run by the program's start-up and by AddToScheme and Log, so that a
// program need not call it: takes the shared logger's child "vadidoda-api" and adds the
// registration step to SchemeBuilder. Only the first call, from whichever thread, does the
// work; the others wait for it and then do nothing. It registers nothing by itself.
void Init();

// The package logger, the shared logger's child "vadidoda-api".
const logging::Logger& Log();

}  // namespace vadidoda
