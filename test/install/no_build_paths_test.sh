#!/usr/bin/env bash
# no_build_paths_test.sh: no_build_paths.sh's verdict on files that name a build path at their
# first byte, at their last, inside binary data or compressed, each in a file far larger than a
# pipe holds, and on files as large that name none.
set -euo pipefail
check=$(cd "$(dirname "$0")" && pwd)/no_build_paths.sh
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
source_dir=/nonexistent/src/cert
build_dir=/nonexistent/build/cert-release
# About a megabyte of lines, with a NUL byte in most, as in an archive of objects: grep reads
# a line to its end before it can stop at a match in it.
filler() { seq 1 170000 | tr 5 '\000'; }
# Each case writes one file to standard output.
path_first() { printf '%s\n' "$build_dir"; filler; }
path_last() { filler; printf '%s' "$source_dir"; }
path_in_text() { seq 1 170000; printf '%s/lib.cpp\n' "$source_dir"; seq 1 170000; }
path_compressed() { filler; printf '%s\n' "$build_dir"; filler; }
clean() { filler; filler; }
clean_text() { seq 1 170000; printf '/nonexistent/src/\n'; }

failed=0
# case, file name, expected status (1: a build path found)
while read -r case file expected; do
  tree=$scratch/$case
  mkdir -p "$tree/lib"
  if [[ $file == *.gz ]]; then "$case" | gzip -c >"$tree/lib/$file"; else "$case" >"$tree/lib/$file"; fi
  status=0
  "$check" "$tree" "$source_dir" "$build_dir" >"$scratch/$case.out" 2>&1 || status=$?
  if [[ $status -ne $expected ]]; then
    echo "FAIL $case: status $status, expected $expected; it printed:"
    cat "$scratch/$case.out"
    failed=1
  elif [[ $expected -eq 1 ]] && ! grep -q -x -F "build path in lib/$file:" "$scratch/$case.out"; then
    echo "FAIL $case: the file is not named; it printed:"
    cat "$scratch/$case.out"
    failed=1
  else
    echo "ok $case: status $status"
  fi
done <<'CASES'
path_first libcert_a.a 1
path_last libcert_b.a 1
path_in_text cert-targets.cmake 1
path_compressed changelog.gz 1
clean libcert_c.a 0
clean_text notes.txt 0
CASES
exit "$failed"
