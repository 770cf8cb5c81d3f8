#!/usr/bin/env bash
# empty_root_test.sh BUILD_DIR CONTAINERFILE VERSION PROBE: the image recipe puts the installed
# cert alone into an empty image and runs it as an unprivileged user. Reads the recipe (a numeric
# non-root USER; the standard labels, the version VERSION, the licences of the copyright file)
# and checks what it relies on: in a root directory holding nothing but the binary and a
# working directory, cert runs as that user, refuses a working directory the user may not
# write ("open tls.crt: permission denied", status 1, nothing written) and makes a valid set in
# one it may. Exits 77 (skipped) where this user can enter no such root: where the static
# program PROBE, which runs here, does not run there.
set -euo pipefail
source "$(dirname "$0")/common.sh"
containerfile=$2
version=$3
probe=$4
fail() { echo "empty_root: $*"; exit 1; }

# The recipe, its continued lines joined.
recipe=$(awk '/\\$/ { sub(/\\$/, ""); line = line $0; next } { print line $0; line = "" }' \
  "$containerfile")
read -r uid gid < <(sed -n -E 's/^USER +([0-9]+)(:([0-9]+))? *$/\1 \3/p' <<<"$recipe") || true
[[ -n ${uid:-} && $uid -ne 0 ]] || fail "the Containerfile sets no numeric non-root USER"
gid=${gid:-$uid}
label() {
  grep '^LABEL ' <<<"$recipe" | grep -o -E "org\.opencontainers\.image\.$1=\"[^\"]*\"" |
    sed -E 's/^[^=]*="(.*)"$/\1/' || true
}
for key in title description version source licenses; do
  [[ -n $(label $key) ]] || fail "the Containerfile has no label org.opencontainers.image.$key"
done
[[ $(label version) == "$version" ]] || fail "the image version $(label version) is not $version"
licences=$(sed 's/ AND /\n/g' <<<"$(label licenses)" | sort)
copyright=$(tr '\n' ' ' <"$source_root/packaging/copyright" | grep -o -E '\(SPDX: [^)]*\)' |
  sed -E 's/^\(SPDX: (.*)\)$/\1/; s/ +/ /g' | sort)
[[ $licences == "$copyright" ]] ||
  fail "the image's licences differ from packaging/copyright's:
$(diff <(echo "$licences") <(echo "$copyright"))"

"${CMAKE:-cmake}" --install "$build" --prefix "$scratch/prefix" --component cert >/dev/null
root=$scratch/root
mkdir -p "$root/certs"
cp "$scratch/prefix/bin/cert" "$root/cert"
# The install strips it and keeps it static: no symbol table, no program interpreter.
sections=$(readelf -S -l "$scratch/prefix/bin/cert")
grep -q -e '\.symtab' -e '\.debug_info' <<<"$sections" && fail "installed cert is not stripped"
grep -q INTERP <<<"$sections" && fail "installed cert is not static"

# unshare --root changes the root and the directory, then becomes the image's user. Root needs
# no new namespace. Another user needs a user namespace, in which it is the image's user and
# its own files are that user's.
if [[ $(id -u) -eq 0 ]]; then
  enter=(unshare --root="$root" --wd=/certs --setuid="$uid" --setgid="$gid")
else
  enter=(unshare --map-user="$uid" --map-group="$gid" --root="$root" --wd=/certs)
fi
# Whether the root can be entered is asked of the probe, never of cert: a cert that fails
# there must fail the test, not skip it. The probe is first seen to run here.
grep -q INTERP <<<"$(readelf -l "$probe")" && fail "the probe is not static"
"$probe" >/dev/null || fail "the probe does not run outside the empty root"
cp "$probe" "$root/probe"
status=0
"${enter[@]}" /probe >"$scratch/probe" 2>&1 || status=$?
rm "$root/probe"
if [[ $status -ne 0 ]]; then
  echo "skipped: entering an empty root needs root or unprivileged user namespaces (unshare --root)"
  cat "$scratch/probe"
  exit 77
fi
[[ $(cat "$scratch/probe") == "$uid:$gid /certs" ]] ||
  fail "in the empty root the probe ran as $(cat "$scratch/probe"), not as $uid:$gid in /certs"
# --help exits 2 once cert runs, whatever else fails.
status=0
"${enter[@]}" /cert --help >"$scratch/out" 2>&1 || status=$?
[[ $status -eq 2 ]] ||
  { cat "$scratch/out"; fail "cert --help in the empty root exited $status, not 2"; }

# A working directory the user may not write: one owned by root, as an image's own directory
# or a mounted one is, or for a user that is not root, one without write permission.
if [[ $(id -u) -eq 0 ]]; then
  chown 0:0 "$root/certs"
  chmod 0755 "$root/certs"
else
  chmod 0555 "$root/certs"
fi
status=0
(umask 022 && "${enter[@]}" /cert) >"$scratch/out" 2>&1 || status=$?
[[ $status -eq 1 ]] && grep -q -x 'open tls.crt: permission denied' "$scratch/out" ||
  { cat "$scratch/out"; fail "expected open tls.crt: permission denied and status 1, got $status"; }
[[ -z $(ls -A "$root/certs") ]] || fail "the refused run left $(ls -A "$root/certs")"

# A working directory the user owns.
if [[ $(id -u) -eq 0 ]]; then
  chown "$uid:$gid" "$root/certs"
else
  chmod 0755 "$root/certs"
fi
domain=empty-root.test.svc
(umask 022 && "${enter[@]}" /cert --domain=$domain) >"$scratch/out" 2>&1 ||
  { cat "$scratch/out"; exit 1; }
cat "$scratch/out"
[[ $(grep -c $'\tINFO\t' "$scratch/out") -eq 5 ]] || fail "expected five log lines"
[[ $(cd "$root" && find . | sort | tr '\n' ' ') == \
   ". ./cert ./certs ./certs/ca.crt ./certs/ca.key ./certs/tls.crt ./certs/tls.key " ]] ||
  { echo "the root holds:"; (cd "$root" && find . | sort); exit 1; }
owner=$uid
[[ $(id -u) -eq 0 ]] || owner=$(id -u)  # the user namespace's user is this user outside it
for file in ca.crt ca.key tls.crt tls.key; do
  [[ $(stat -c %u "$root/certs/$file") == "$owner" ]] || fail "$file is not owned by $owner"
done
for file in ca.key tls.key; do
  [[ $(stat -c %a "$root/certs/$file") == 600 ]] || fail "$file is not 0600"
done
certtool --verify --load-ca-certificate "$root/certs/ca.crt" --infile "$root/certs/tls.crt" \
  --verify-hostname $domain >"$scratch/verify" 2>&1 ||
  { cat "$scratch/verify"; exit 1; }
grep -q 'Chain verification output: Verified' "$scratch/verify" ||
  { cat "$scratch/verify"; exit 1; }
echo "cert alone in an empty root, as user $uid, made a set that verifies for $domain"
