#!/usr/bin/env bash
# quillomarch-extract from the command line: an archive extracts into an existing folder with its version
# in meta.txt, also where the archive's and the folder's names are not ASCII; --memory-budget prints a
# whole number of MiB; a file that is no archive fails with exit code 1 and the error's JSON on standard
# error; wrong arguments give the usage, exit code 2.
# Usage: extract_tool.sh QUILLOMARCH_EXTRACT (QL_TOOL_RUNNER: a command to run the tool under, Wine's)
set -euo pipefail
tool=$1
read -r -a runner <<<"${QL_TOOL_RUNNER-}"
run() { "${runner[@]}" "$tool" "$@"; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p game/data
printf 'the game' > game/game.exe
head -c 300000 /dev/urandom > game/data/level1.bin
(cd game && zip -q -r -9 ../game.zip .)

fail=0
check() { # description, then a condition's command
  local what=$1
  shift
  if ! "$@"; then
    echo "FAIL: $what" >&2
    fail=1
  fi
}
mkdir out out2
rc=0
run game.zip out 1.2.3 2>err.txt || rc=$?
check "extraction exit $rc ($(cat err.txt))" [ "$rc" = 0 ]
check "game.exe extracted" cmp -s game/game.exe out/game.exe
check "a nested file extracted" cmp -s game/data/level1.bin out/data/level1.bin
check "meta.txt names the version" [ "$(tr -d '\r\n' < out/meta.txt 2>/dev/null)" = 1.2.3 ]

# Names the ANSI code page cannot hold: the arguments must reach the tool as the text they are.
other=$'Zo\xc3\xa9 \xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0'
mkdir "out $other"
cp game.zip "$other.zip"
rc=0
run "$other.zip" "out $other" 2.0.0 2>err.txt || rc=$?
check "extraction into \"out $other\" exit $rc ($(cat err.txt))" [ "$rc" = 0 ]
check "game.exe extracted there" cmp -s game/game.exe "out $other/game.exe"
check "its meta.txt names the version" [ "$(tr -d '\r\n' < "out $other/meta.txt" 2>/dev/null)" = 2.0.0 ]

budget=$(run --memory-budget | tr -d '\r')
# shellcheck disable=SC2317 # run by check
in_mib() { [[ "$budget" =~ ^[0-9]+$ ]] && [ "$budget" -ge 256 ] && [ "$budget" -le 1024 ]; }
check "memory budget \"$budget\" in MiB" in_mib

printf 'not an archive' > broken.zip
rc=0
run broken.zip out2 1.2.3 2>err.txt || rc=$?
check "a broken archive exits 1, not $rc" [ "$rc" = 1 ]
check "its error is JSON: $(cat err.txt)" grep -q '"kind"' err.txt

rc=0
run game.zip 2>err.txt || rc=$?
check "wrong arguments exit 2, not $rc" [ "$rc" = 2 ]
check "with the usage" grep -q 'usage:' err.txt
exit $fail
