#!/usr/bin/env bash
# man_page_test.sh CERT MAN_PAGE README: the page formats without a warning, documents each
# option that `cert --help` lists, with the same default, and lists under EXIT STATUS exactly the
# statuses of the README's table, among them each that cert gives on success, on a failure and
# on an option error. (The checking block: test man_page_checking_files.)
set -euo pipefail
cert=$(realpath "$1")
page=$2
readme=$3

warnings=$(groff -man -ww -z "$page" 2>&1)
if [[ -n $warnings ]]; then
  echo "groff warns about $page:"
  echo "$warnings"
  exit 1
fi

# Wide lines and no hyphenation, so each option's entry stays whole.
text=$(groff -man -Tascii -P-cbou -rLL=200n -rHY=0 "$page")
usage=$("$cert" --help 2>&1 >/dev/null || true)
options=0
while read -r name default; do
  # The entry is the paragraph that the option's tag line begins.
  entry=$(awk -v RS= -v tag="--$name=" 'index($1, tag) == 1' <<<"$text")
  if [[ -z $entry ]]; then
    echo "the man page has no entry for --$name"
    exit 1
  fi
  if ! grep -q -F "Default: $default" <<<"$entry"; then
    echo "the man page's --$name entry does not give the default $default:"
    echo "$entry"
    exit 1
  fi
  options=$((options + 1))
done < <(sed -n -E 's/^ +--([A-Za-z]+) [a-z]+ .*\(default "?([^"]*)"?\)$/\1 \2/p' <<<"$usage")
[[ $options -eq 3 ]] || { echo "read $options options from cert --help:"; echo "$usage"; exit 1; }

# The tags of the EXIT STATUS entries, and the first cells of the README's exit status table.
page_statuses=$(awk '/^EXIT STATUS$/ { found = 1; next } found && /^[^ ]/ { exit }
  found && match($0, /^       [0-9]+( |$)/) { print $1 }' <<<"$text" | sort -n | paste -sd ' ')
readme_statuses=$(awk '/^\| *Exit status *\|/ { found = 1; next } found && !/^\|/ { exit }
  found && match($0, /^\| *[0-9]+/) { split($0, cells, "|"); print cells[2] + 0 }' "$readme" |
  sort -n | paste -sd ' ')
[[ -n $readme_statuses ]] || { echo "no exit status table in $readme"; exit 1; }
[[ $page_statuses == "$readme_statuses" ]] ||
  { echo "the man page lists the exit statuses $page_statuses, the README $readme_statuses"; exit 1; }
run=$(mktemp -d)
trap 'rm -rf "$run"' EXIT
given=()
for situation in success failure option; do
  dir=$run/$situation
  mkdir "$dir"
  args=()
  case $situation in
    failure) mkdir "$dir/tls.crt" ;;  # open tls.crt: is a directory, whoever runs it
    option) args=(--bogus) ;;
  esac
  status=0
  (cd "$dir" && "$cert" "${args[@]}" >/dev/null 2>&1) || status=$?
  [[ " $page_statuses " == *" $status "* ]] ||
    { echo "cert exits $status on $situation; the man page lists $page_statuses"; exit 1; }
  given+=("$status")
done
[[ ${given[*]} == "0 1 2" ]] || { echo "cert gave the statuses ${given[*]}, not 0 1 2"; exit 1; }

if command -v man >/dev/null; then
  man -l "$page" >/dev/null 2>&1 || { echo "man -l cannot render $page"; exit 1; }
fi
echo "the man page formats cleanly, documents the three options and the exit statuses $page_statuses"
