#!/usr/bin/env bash
# installed_headers_test.sh BUILD_DIR CXX OPERATOR_DOMAIN: every header that the build installs
# compiles alone with CXX through the installed CMake package, included as a plain -I directory
# (not -isystem) with -Wall -Wextra -Wpedantic -Werror: the consumer project's target
# headers_alone, built against an install of the build. A program compiled with no more than
# -I on the install sees OPERATOR_DOMAIN, the API group the build was configured with, and the
# package asks its users for no definition. Exits 77 (skipped) when CXX is not installed.
set -euo pipefail
source "$(dirname "$0")/common.sh"
cxx=$2
domain=$3
command -v "$cxx" >/dev/null || { echo "skipped: $cxx is not installed"; exit 77; }
cmake=${CMAKE:-cmake}

"$cmake" --install "$build" --prefix "$scratch/prefix" --component dev >/dev/null

# The group is the installed headers' own, not something a user's build must repeat.
if grep -rn 'CERT_OPERATOR_DOMAIN' "$scratch/prefix/lib/cmake"; then
  echo "the installed CMake package still hands its users the API group as a definition"
  exit 1
fi
cat >"$scratch/group.cpp" <<EOF
#include "pkg/api/v1alpha1/vadidoda/feature_flags.h"
static_assert(vadidoda::kOperatorDomain == "$domain");
static_assert(vadidoda::kFeaturePrefix == "feature.$domain/");
EOF
if ! "$cxx" -std=c++23 -fsyntax-only -I"$scratch/prefix/include/cert" "$scratch/group.cpp"; then
  echo "compiled with -I on the install alone, the headers do not carry the API group $domain"
  exit 1
fi
"$cmake" -S "$source_root/test/consumer" -B "$scratch/build" -G Ninja -Wno-dev \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$scratch/prefix" >"$scratch/log" 2>&1 ||
  { cat "$scratch/log"; exit 1; }
# -k 0: every header that fails is named, not only the first.
if ! "$cmake" --build "$scratch/build" --target headers_alone -j 2 -- -k 0 >"$scratch/log" 2>&1; then
  cat "$scratch/log"
  echo "installed headers that do not compile cleanly with $cxx:"
  while IFS= read -r header; do
    # The consumer names each header's translation unit after the header's path.
    grep -q -F "/headers/${header//[^A-Za-z0-9]/_}.cpp.o" <(grep '^FAILED: ' "$scratch/log") &&
      echo "  $header"
  done < <(cd "$scratch/prefix/include/cert" && find . -name '*.h' | sed 's|^\./||' | sort)
  exit 1
fi
echo "every installed header compiles alone with $cxx -Wall -Wextra -Wpedantic -Werror"
