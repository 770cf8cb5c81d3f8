# Sourced by the install checks with the build directory as $1: sets build (absolute),
# source_root, and scratch, a temporary directory removed on exit.
build=$(cd "$1" && pwd)
source_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
