#!/usr/bin/env bash
# check_deb.sh BUILD_DIR: checks the packages that `make deb` left in BUILD_DIR/packages (and
# ran lintian on): their control data and contents, no build path inside, and the unpacked cert
# making a set in a scratch directory.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

shopt -s nullglob
runtime=("$build"/packages/cert_*.deb)
dev=("$build"/packages/cert-dev_*.deb)
[[ ${#runtime[@]} -eq 1 && ${#dev[@]} -eq 1 ]] ||
  { echo "expected one cert and one cert-dev package in $build/packages"; exit 1; }

fail() { echo "check_deb: $*"; exit 1; }

for deb in "${runtime[0]}" "${dev[0]}"; do
  dpkg-deb --info "$deb" >"$scratch/info"
  for field in Package Version Architecture Maintainer Description; do
    grep -q "^ $field: ." "$scratch/info" || fail "$(basename "$deb") has no $field"
  done
  # A real description: a summary and an extended text of a few lines.
  [[ $(dpkg-deb --field "$deb" Description | wc -l) -ge 4 ]] ||
    fail "$(basename "$deb") has no extended description"
  dpkg-deb --contents "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$scratch/contents"
  name=$(dpkg-deb --field "$deb" Package)
  required=("/usr/share/doc/$name/copyright" "/usr/share/doc/$name/changelog.gz")
  if [[ $name == cert ]]; then
    required+=(/usr/bin/cert /usr/share/man/man1/cert.1.gz)
  else
    required+=(/usr/lib/cmake/cert/cert-config.cmake /usr/lib/cmake/cert/cert-config-version.cmake
               /usr/include/cert/pkg/logd/logger.h /usr/lib/libcert_webhookcerts.a
               /usr/include/cert/pkg/api/v1alpha1/vadidoda/operator_domain.h)
  fi
  for path in "${required[@]}"; do
    grep -qx -F "$path" "$scratch/contents" || fail "$name lacks $path"
  done
  dpkg -x "$deb" "$scratch/root"
done

"$here/no_build_paths.sh" "$scratch/root" "$source_root" "$build" || fail "a package names build paths"

# Static and stripped: no program interpreter (dynamic loader), no symbol table.
sections=$(readelf -S -l "$scratch/root/usr/bin/cert")
grep -q INTERP <<<"$sections" && fail "cert is not linked statically"
grep -q -e '\.symtab' -e '\.debug_info' <<<"$sections" && fail "cert is not stripped"
mkdir "$scratch/run"
(cd "$scratch/run" && umask 022 && "$scratch/root/usr/bin/cert" --domain=deb.test.svc) >"$scratch/out"
[[ $(ls "$scratch/run" | sort | tr '\n' ' ') == "ca.crt ca.key tls.crt tls.key " ]] ||
  fail "the unpacked cert made $(ls "$scratch/run")"
grep -q 'server certificate generated' "$scratch/out" || fail "cert printed $(cat "$scratch/out")"
echo "check_deb: $(basename "${runtime[0]}") and $(basename "${dev[0]}") are sound"
