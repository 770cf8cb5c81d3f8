#!/usr/bin/env bash
# man_page_test.sh CERT MAN_PAGE: the page formats without a warning and documents each option
# that `cert --help` lists, with the same default.
set -euo pipefail
cert=$1
page=$2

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

if command -v man >/dev/null; then
  man -l "$page" >/dev/null 2>&1 || { echo "man -l cannot render $page"; exit 1; }
fi
echo "the man page formats cleanly and documents the three options"
