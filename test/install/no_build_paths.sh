#!/usr/bin/env bash
# no_build_paths.sh TREE PATH...: fails when a file under TREE (compressed ones unpacked)
# mentions one of the PATHs, such as the source or build directory it was made from.
set -euo pipefail
tree=$1
shift
patterns=()
for path in "$@"; do patterns+=(-e "$path"); done
found=0
while IFS= read -r -d '' file; do
  case "$file" in
    *.gz) reader=(gzip -dc) ;;
    *) reader=(cat) ;;
  esac
  if "${reader[@]}" "$file" | grep -a -q -F "${patterns[@]}"; then
    echo "build path in ${file#"$tree"/}:"
    "${reader[@]}" "$file" | grep -a -o -F "${patterns[@]}" | sort -u | head -n 3
    found=1
  fi
done < <(find "$tree" -type f -print0)
exit "$found"
