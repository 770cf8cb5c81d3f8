#!/usr/bin/env bash
# empty_root_test.sh BUILD_DIR: the image recipe puts the installed cert alone into an empty
# image. Checks what that relies on: in a root directory holding nothing but the binary and an
# empty working directory, cert makes a valid set. Exits 77 (skipped) where this user can
# enter no such root.
set -euo pipefail
source "$(dirname "$0")/common.sh"

"${CMAKE:-cmake}" --install "$build" --prefix "$scratch/prefix" --component cert >/dev/null
root=$scratch/root
mkdir -p "$root/certs"
cp "$scratch/prefix/bin/cert" "$root/cert"
# The install strips it and keeps it static: no symbol table, no program interpreter.
sections=$(readelf -S -l "$scratch/prefix/bin/cert")
if grep -q -e '\.symtab' -e '\.debug_info' <<<"$sections"; then
  echo "installed cert is not stripped"
  exit 1
fi
grep -q INTERP <<<"$sections" && { echo "installed cert is not static"; exit 1; }

# unshare --root changes the root and then the directory; as root it needs no new namespace,
# others need a user namespace in which they are root.
enter=()
for candidate in "unshare --root=$root --wd=/certs" \
                 "unshare --user --map-root-user --root=$root --wd=/certs"; do
  read -r -a command <<<"$candidate"
  if [[ $candidate == *--user* || $(id -u) -eq 0 ]]; then
    # --help exits 2 once cert runs, whatever else fails.
    status=0
    "${command[@]}" /cert --help >/dev/null 2>&1 || status=$?
    if [[ $status -eq 2 ]]; then
      enter=("${command[@]}")
      break
    fi
  fi
done
if [[ ${#enter[@]} -eq 0 ]]; then
  echo "skipped: entering an empty root needs root or unprivileged user namespaces (unshare --root)"
  exit 77
fi

domain=empty-root.test.svc
(umask 022 && "${enter[@]}" /cert --domain=$domain) >"$scratch/out" 2>&1 ||
  { cat "$scratch/out"; exit 1; }
cat "$scratch/out"
[[ $(grep -c $'\tINFO\t' "$scratch/out") -eq 5 ]] || { echo "expected five log lines"; exit 1; }
[[ $(cd "$root" && find . | sort | tr '\n' ' ') == \
   ". ./cert ./certs ./certs/ca.crt ./certs/ca.key ./certs/tls.crt ./certs/tls.key " ]] ||
  { echo "the root holds:"; (cd "$root" && find . | sort); exit 1; }
for file in ca.key tls.key; do
  [[ $(stat -c %a "$root/certs/$file") == 600 ]] || { echo "$file is not 0600"; exit 1; }
done
certtool --verify --load-ca-certificate "$root/certs/ca.crt" --infile "$root/certs/tls.crt" \
  --verify-hostname $domain >"$scratch/verify" 2>&1 ||
  { cat "$scratch/verify"; exit 1; }
grep -q 'Chain verification output: Verified' "$scratch/verify" ||
  { cat "$scratch/verify"; exit 1; }
echo "cert alone in an empty root made a set that verifies for $domain"
