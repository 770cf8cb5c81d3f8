#!/usr/bin/env bash
# Runs what README.md tells a user to type, taken from README.md itself, so the commands there
# cannot drift from what works. Usage:
#   readme_test.sh checks      README CERT   the "Checking the files" block against fresh files
#   readme_test.sh man-checks  README CERT PAGE   the same block as the man page PAGE shows it:
#                                            equal to the README's, and run the same way
#   readme_test.sh keys        README CERT   each key conversion, loaded by the stacks it is for
#   readme_test.sh benchmarks  README SOURCE the benchmark list against the benchmark targets
# Exit status 77 means skipped (a tool the block needs is not installed).
set -euo pipefail

mode=$1
readme=$(realpath "$2")

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
skip() {
  echo "SKIP: $*"
  exit 77
}

# The first ```sh block after the heading line $1, without the fences.
block_after() {
  local block
  block=$(awk -v heading="$1" '
    $0 == heading { found = 1; next }
    found && !open && /^```sh$/ { open = 1; next }
    open && /^```$/ { exit }
    open { print }
  ' "$readme")
  [[ -n "$block" ]] || fail "no \`\`\`sh block after \"$1\" in $readme"
  printf '%s\n' "$block"
}

need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
  done
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Fresh files from the built binary, for the domain the README's commands check.
make_files() {
  (cd "$work" && "$1" --domain="$2" >cert.log) || fail "cert --domain=$2 failed"
  [[ -s "$work/tls.crt" && -s "$work/tls.key" && -s "$work/ca.crt" ]] || fail "cert wrote no files"
}

# The no-fill block of the man page's section $2 as a reader sees it (UTF-8 rendering, so a
# hyphen that is not the ASCII minus would show), without its indentation.
page_block() {
  local block
  block=$(groff -man -Tutf8 -P-cbou -rLL=250n "$1" 2>/dev/null | awk -v section="$2" '
    $0 == section { found = 1; next }
    !found { next }
    /^[^ ]/ { exit }                      # the next section
    {
      match($0, /^ */)
      if (base == "" && NF) base = RLENGTH  # the indentation of the section text
      if (NF && RLENGTH > base) { if (!indent) indent = RLENGTH; open = 1 }
      else if (NF && open) exit             # text after the block
      if (open) print substr($0, indent + 1)
    }')
  [[ -n "$block" ]] || fail "no block in the section $2 of $1"
  printf '%s\n' "$block"
}

check_files() {
  local cert=$1 block=$2 domain port readme_port
  need certtool gnutls-cli openssl
  domain=$(grep -o -m1 -- '--verify-hostname [^ ]*' <<<"$block" | cut -d' ' -f2)
  [[ -n "$domain" ]] || fail "the block checks no host name"
  make_files "$cert" "$domain"

  # Another program on this machine may hold the README's port: take a free one instead.
  readme_port=$(grep -o -m1 -E -- '-accept [^ ]*:[0-9]+' <<<"$block" | grep -o -E '[0-9]+$' || true)
  if [[ -n "$readme_port" ]] && command -v python3 >/dev/null; then
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    block=$(sed -E "s/\\b$readme_port\\b/$port/g" <<<"$block")
  fi

  # As a script with no standard input and no terminal, as CI runs it: every command must
  # succeed, and whatever the block starts in the background must end by itself, which the
  # final wait holds it to. The timeout stops a hang, with everything it started.
  {
    echo 'set -e'
    printf '%s\n' "$block"
    echo 'wait'
  } >"$work/block.sh"
  local status=0
  (cd "$work" && setsid -w timeout -k 5 60 bash block.sh >out.log 2>&1 0<&-) || status=$?
  if [[ $status -ne 0 ]]; then
    cat "$work/out.log"
    [[ $status -eq 124 || $status -eq 137 ]] && fail "the block did not end within 60 s"
    fail "the block failed with status $status"
  fi

  # Lines "# ... text" in the block show output the commands must print.
  local expected
  while IFS= read -r expected; do
    grep -qF -- "$expected" "$work/out.log" || {
      cat "$work/out.log"
      fail "the output lacks \"$expected\""
    }
  done < <(sed -n 's/^# \.\.\. //p' <<<"$block")
  echo "ok: the \"Checking the files\" block"
}

# Each stack that refuses the key as written must load each converted key with the certificate.
python_loads() {
  python3 -c 'import ssl, sys; ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER).load_cert_chain(sys.argv[1], sys.argv[2])' \
    "$1" "$2" 2>&1
}
node_loads() {
  node -e 'const fs = require("fs");
    require("tls").createSecureContext({cert: fs.readFileSync(process.argv[1]), key: fs.readFileSync(process.argv[2])});' \
    "$1" "$2" 2>&1
}
gnutls_loads() {
  certtool --key-info --infile "$2" 2>&1
}

check_keys() {
  local cert=$1 block line
  block=$(block_after "### Keys for Python, Node.js and GnuTLS")
  need openssl
  make_files "$cert" my-webhook.my-ns.svc

  local loaders=()
  command -v python3 >/dev/null && loaders+=(python_loads) || echo "skipping Python's ssl: no python3"
  command -v certtool >/dev/null && loaders+=(gnutls_loads) || echo "skipping GnuTLS: no certtool"
  command -v node >/dev/null && loaders+=(node_loads) || echo "skipping Node.js: no node"
  [[ ${#loaders[@]} -gt 0 ]] || skip "no stack to load the keys with"
  echo "loading with: ${loaders[*]}"

  # The loaders must tell a bad key from a good one: the key as cert writes it is refused.
  local loader
  for loader in "${loaders[@]}"; do
    if (cd "$work" && "$loader" tls.crt tls.key >/dev/null); then
      fail "$loader accepts tls.key unconverted; the README says it does not"
    fi
  done

  local count=0
  while IFS= read -r line; do
    [[ -z "$line" || "$line" == \#* ]] && continue
    count=$((count + 1))
    # Each conversion alone, in a directory of its own with the files cert wrote.
    local dir="$work/conversion$count"
    mkdir "$dir"
    cp "$work/tls.crt" "$work/tls.key" "$work/ca.crt" "$work/ca.key" "$dir/"
    local before
    before=$(ls "$dir")
    (cd "$dir" && timeout -k 5 30 bash -e -c "$line" 0<&- >"$work/conversion.log" 2>&1) ||
      { cat "$work/conversion.log"; fail "conversion failed: $line"; }
    local made
    made=$(comm -13 <(printf '%s\n' "$before") <(ls "$dir"))
    [[ -n "$made" && "$made" != *$'\n'* ]] || fail "conversion wrote no single new file: $line"
    # A private key is written readable by its owner alone, whatever the umask.
    local mode
    mode=$(stat -c %a "$dir/$made")
    [[ $((8#$mode & 8#077)) -eq 0 ]] || fail "$made has mode $mode after: $line"
    for loader in "${loaders[@]}"; do
      local out
      out=$(cd "$dir" && "$loader" tls.crt "$made") || { echo "$out"; fail "$loader refuses $made from: $line"; }
    done
    echo "ok: $line"
  done <<<"$block"
  [[ $count -gt 0 ]] || fail "the key conversion block holds no command"
}

check_benchmarks() {
  local source=$1 listed built
  listed=$(sed -n '/^## Benchmarks and fuzzers$/,/^## /p' "$readme" |
    grep -o -E '`build-release/bench/[A-Za-z0-9_]+`' | sed -E 's|`build-release/bench/||; s|`$||' | sort -u)
  built=$(cat "$source"/bench/*/CMakeLists.txt | grep -o -E 'cert_benchmark\(NAME [A-Za-z0-9_]+' |
    sed 's/.* //' | sort -u)
  [[ -n "$built" ]] || fail "no benchmark targets under $source/bench"
  [[ "$listed" == "$built" ]] ||
    fail "the README lists benchmarks \"$(echo $listed)\", the build makes \"$(echo $built)\""
  echo "ok: the README lists every benchmark: $(echo $built)"
}

check_page_files() {
  local cert=$1 page=$2 readme_block block
  need groff
  readme_block=$(block_after "### Checking the files")
  block=$(page_block "$page" "CHECKING THE FILES")
  [[ "$block" == "$readme_block" ]] ||
    fail "the man page's checking block differs from the README's:
$(diff <(printf '%s\n' "$readme_block") <(printf '%s\n' "$block"))"
  check_files "$cert" "$block"
  echo "ok: the man page shows the same block"
}

umask 022
case $mode in
  checks)
    block=$(block_after "### Checking the files")
    check_files "$(realpath "$3")" "$block"
    ;;
  man-checks) check_page_files "$(realpath "$3")" "$(realpath "$4")" ;;
  keys) check_keys "$(realpath "$3")" ;;
  benchmarks) check_benchmarks "$3" ;;
  *) fail "unknown mode $mode" ;;
esac
