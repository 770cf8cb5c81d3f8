#!/usr/bin/env bash
# no_build_paths.sh TREE PATH...: fails when a file under TREE (compressed ones unpacked)
# mentions one of the PATHs, such as the source or build directory it was made from, or when a
# file cannot be read.
set -euo pipefail
tree=$1
shift
patterns=()
for path in "$@"; do patterns+=(-e "$path"); done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unpacked=$work/unpacked
# Listed first, so that a tree find cannot read fails the check.
find "$tree" -type f -print0 >"$work/files"
found=0
while IFS= read -r -d '' file; do
  name=${file#"$tree"/}
  # grep reads each file itself: in a pipe, grep -q ending at the first match would stop the
  # writer with SIGPIPE, and under pipefail the match would read as none.
  searched=$file
  if [[ $file == *.gz ]]; then
    gzip -dc -- "$file" >"$unpacked" || { echo "cannot unpack $name"; found=1; continue; }
    searched=$unpacked
  fi
  status=0
  grep -a -q -F "${patterns[@]}" -- "$searched" || status=$?
  case $status in
    0)
      echo "build path in $name:"
      grep -a -o -F "${patterns[@]}" -- "$searched" | sort -u
      found=1
      ;;
    1) ;;
    *)
      echo "cannot search $name"
      found=1
      ;;
  esac
done <"$work/files"
exit "$found"
