#!/usr/bin/env bash
# one_definition.sh NM LIBRARY=ARCHIVE...: fails, naming the symbol and both libraries, when two of the
# given static libraries define one external symbol. The Windows link takes the first definition it
# meets and says nothing (--allow-multiple-definition), and a Linux link only complains when it pulls in
# both objects, so a second definition would otherwise pass unseen.
# Not counted: weak and unique symbols (inline functions, templates, inline variables) and, in Windows
# objects, symbols in link-once sections (".text$<name>") and the defaults of weak references
# (".weak.<name>.<default>"), which every object may carry and every linker merges by design.
set -euo pipefail
nm=$1
shift
(($#)) || { echo "one_definition: no libraries given" >&2; exit 2; }
definitions=$(mktemp -d)
trap 'rm -rf "$definitions"' EXIT

# one_library LIBRARY=ARCHIVE INDEX: its external definitions, a line each (symbol, library, object).
one_library() {
  local library=${1%%=*} archive=${1#*=}
  [ -f "$archive" ] || { echo "one_definition: $library: no archive at $archive" >&2; return 2; }
  # System V form: name|value|class|type|size|line|section, under "Symbols from lib.a[object]:".
  "$nm" --defined-only --extern-only --format=sysv "$archive" |
    awk -F'|' -v library="$library" '
      /^Symbols from / { object = $0; sub(/^.*\[/, "", object); sub(/\].*$/, "", object); next }
      NF < 7 { next }
      {
        name = $1; class = $3; section = $7
        gsub(/ /, "", name); gsub(/ /, "", class); gsub(/ /, "", section)
        if (class !~ /^[A-Z]$/ || class ~ /^[VW]$/ || section ~ /\$/ || name ~ /^\.weak\./) next
        print name, library, object
      }' >"$definitions/$2"
}
export -f one_library
export nm definitions

# The archives are read side by side, a file of definitions each.
index=0
# shellcheck disable=SC2016 # the inner shell expands its own arguments
for library in "$@"; do
  printf '%s\0%s\0' "$library" $((index++))
done | xargs -0 -n2 -P "$(nproc)" bash -c 'one_library "$1" "$2"' one_library

report=$(sort -k1,1 -s "$definitions"/* | awk '
  $1 == last && $2 != first_library {
    printf "one_definition: %s is defined in %s (%s) and in %s (%s)\n", $1, first_library, first_object, $2, $3
  }
  $1 != last { last = $1; first_library = $2; first_object = $3 }' | c++filt)
if [ -n "$report" ]; then
  echo "$report"
  exit 1
fi
echo "one_definition: no symbol is defined by two of the $# libraries"
