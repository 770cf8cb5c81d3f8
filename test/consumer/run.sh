#!/usr/bin/env bash
# run.sh BUILD_DIR [CXX]: installs that build into a temporary prefix, checks that nothing
# installed names this machine's paths, then builds the consumer against the install alone with
# the compiler CXX (default: CMake's choice) and runs it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../install/common.sh"
compiler=()
if [[ -n ${2:-} ]]; then
  command -v "$2" >/dev/null || { echo "consumer: the compiler $2 is not installed"; exit 1; }
  compiler=(-DCMAKE_CXX_COMPILER="$2")
fi

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
"$source_root/test/install/no_build_paths.sh" "$scratch/prefix" "$source_root" "$build"

cmake -S "$here" -B "$scratch/build" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$scratch/prefix" "${compiler[@]}" >"$scratch/configure.log" 2>&1 ||
  { cat "$scratch/configure.log"; exit 1; }
cmake --build "$scratch/build" -j "${JOBS:-3}"

# A dropped result that carries an error warns, on every line that drops one.
if cmake --build "$scratch/build" --target dropped_results >"$scratch/dropped.log" 2>&1; then
  echo "consumer: dropping the results of dropped_results.cpp drew no warning"
  exit 1
fi
while IFS=: read -r line _; do
  if ! grep -q "dropped_results.cpp:$line:.*unused-result" "$scratch/dropped.log"; then
    echo "consumer: no warning for the result dropped on line $line of dropped_results.cpp:"
    cat "$scratch/dropped.log"
    exit 1
  fi
done < <(grep -n '// DROPPED$' "$here/dropped_results.cpp")

mkdir "$scratch/run"
(cd "$scratch/run" && LOG_LEVEL=info "$scratch/build/consumer") >"$scratch/out.log"
for message in 'consumer started' 'No root certificates found, creating' 'consumer done'; do
  if ! grep -q "\"msg\":\"$message\"" "$scratch/out.log"; then
    echo "consumer: no JSON log line with \"msg\":\"$message\"; it printed:"
    cat "$scratch/out.log"
    exit 1
  fi
done
echo "consumer: built against the install with ${2:-the default compiler} and ran"
