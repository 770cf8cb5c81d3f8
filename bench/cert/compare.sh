#!/usr/bin/env bash
# Whole-process timing of one cert run next to making the same set with the openssl command
# line, side by side with hyperfine, plus cert's peak memory, each against its target (at least
# 20 times faster on medians, under 10 MB). cert's runs after the first replace the set in its
# directory, flushed to disk; the openssl commands flush nothing. Usage: bench/cert/compare.sh
# [path/to/cert] (default: the release build, made with `make release`).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cert=${1:-$root/build-release/cmd/cert/cert}
[[ -x "$cert" ]] || { echo "no cert binary at $cert (run: make release)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/cert" "$work/openssl"
domain=lumiagent-webhook.lumiagent.svc
subject="/C=CN/ST=Torhal/L=Pelmar/O=Corvane/OU=LumiAgent Webhook/CN=$domain"

# The same material by hand: two P-256 keys, a self-signed root, a request and the signed
# server certificate.
cat >"$work/openssl/make.sh" <<SH
set -e
cd "$work/openssl"
openssl ecparam -name prime256v1 -genkey -noout -out ca.key
openssl req -x509 -new -key ca.key -subj "$subject" -days 3650 -sha256 -out ca.crt 2>/dev/null
openssl ecparam -name prime256v1 -genkey -noout -out tls.key
openssl req -new -key tls.key -subj "$subject" -out tls.csr 2>/dev/null
printf 'subjectAltName=DNS:$domain\nbasicConstraints=critical,CA:FALSE\n' >ext.cnf
openssl x509 -req -in tls.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 3650 -sha256 \
  -extfile ext.cnf -out tls.crt 2>/dev/null
SH

# Without a shell (-N), so the figures are the processes' own; both run in their own directory.
cd "$work/cert"
hyperfine -N --warmup 20 --runs 300 --export-json "$work/result.json" \
  --command-name cert "$cert" \
  --command-name openssl "bash $work/openssl/make.sh"
# hyperfine prints means; the target is on medians.
python3 - "$work/result.json" <<'PY'
import json, sys
results = {r["command"]: r["median"] * 1000 for r in json.load(open(sys.argv[1]))["results"]}
for name, ms in results.items():
    print(f"median {name}: {ms:.2f} ms")
ratio = results['openssl'] / results['cert']
print(f"cert is {ratio:.1f} times faster (medians); target 20: {'met' if ratio >= 20 else 'missed'}")
PY

peak_kb=$(/usr/bin/time -f %M "$cert" 2>&1 >/dev/null | tail -n 1)
verdict=missed
((peak_kb < 10240)) && verdict=met
echo "cert peak memory (max RSS): ${peak_kb} KB; target under 10240 KB: $verdict"
