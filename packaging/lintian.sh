#!/usr/bin/env bash
# lintian.sh PACKAGE_DIR: lintian on the packages cert and cert-dev in PACKAGE_DIR. Errors fail;
# warnings and notes are shown.
set -euo pipefail
shopt -s nullglob
debs=("$1"/cert_*.deb "$1"/cert-dev_*.deb)
[[ ${#debs[@]} -gt 0 ]] || { echo "lintian.sh: no cert packages in $1"; exit 1; }
status=0
out=$(lintian --fail-on error "${debs[@]}" 2>&1) || status=$?
# As root, which a package build need not be, lintian says so on every run.
grep -v 'running with root privileges' <<<"$out" || true
[[ $status -eq 0 ]] || { echo "lintian.sh: lintian reports errors"; exit 1; }
echo "lintian.sh: no errors in $(cd "$1" && echo cert_*.deb cert-dev_*.deb)"
