#!/usr/bin/env bash
# The signing script and the verify tool together: what scripts/sign-update signs, quillomarch-verify
# accepts, also under a name the ANSI code page cannot hold; a changed package, another key or a
# signature without a version it refuses, exit code 1.
# Usage: sign_and_verify.sh QUILLOMARCH_VERIFY SIGN_UPDATE (QL_TOOL_RUNNER: a command to run the verify
# tool under, Wine's)
set -euo pipefail
verify=$1 sign=$2
read -r -a runner <<<"${QL_TOOL_RUNNER-}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
minisign -G -W -p k.pub -s k.key >/dev/null
minisign -G -W -p other.pub -s other.key >/dev/null
head -c 50000 /dev/urandom > package
"$sign" --key k.key --version 0.7.2 --url https://updates.example/package --out updater.json package 2>/dev/null
signature=$(node -e 'const m = JSON.parse(require("fs").readFileSync("updater.json")); process.stdout.write(m.platforms["linux-x86_64"].signature)')
[ "$(node -e 'process.stdout.write(JSON.parse(require("fs").readFileSync("updater.json")).version)')" = 0.7.2 ]
pub=$(base64 -w0 k.pub)
other=$(base64 -w0 other.pub)

fail=0
expect() { # expected-exit expected-output args...
  local code=$1 text=$2 out rc=0
  shift 2
  out=$("${runner[@]}" "$verify" "$@") || rc=$?
  if [ "$rc" != "$code" ] || [[ "$out" != *"$text"* ]]; then
    echo "FAIL: exit $rc, output \"$out\"; wanted exit $code with \"$text\"" >&2
    fail=1
  fi
}
expect 0 verified "$pub" package "$signature"
named=$'paquet Zo\xc3\xa9 \xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0'
cp package "$named"
expect 0 verified "$pub" "$named" "$signature"
expect 1 "signed with another key" "$other" package "$signature"
cp package changed && printf 'x' | dd of=changed bs=1 seek=100 conv=notrunc 2>/dev/null
expect 1 "does not verify" "$pub" changed "$signature"
minisign -S -s k.key -m package -x plain.minisig -t "timestamp:1" >/dev/null
expect 1 "names no version" "$pub" package "$(base64 -w0 plain.minisig)"
expect 1 "not valid base64" "$pub" package "not*base64"
exit $fail
