#!/usr/bin/env bash
# one_definition.sh NM LIBRARY=ARCHIVE...: fails, naming the symbol and both libraries, when two of the
# given static libraries define one external symbol. The Windows link takes the first definition it
# meets and says nothing (--allow-multiple-definition), and a Linux link only complains when it pulls in
# both objects, so a second definition would otherwise pass unseen.
# Not counted: weak and unique symbols (inline functions, templates, inline variables) and, in Windows
# objects, symbols in link-once sections (".text$<name>"), which every linker merges by design.
set -euo pipefail
nm=$1
shift
(($#)) || { echo "one_definition: no libraries given" >&2; exit 2; }

# One line per external definition: symbol, library, object.
definitions() {
  local arg library archive
  for arg in "$@"; do
    library=${arg%%=*} archive=${arg#*=}
    [ -f "$archive" ] || { echo "one_definition: $library: no archive at $archive" >&2; return 2; }
    # System V form: name|value|class|type|size|line|section, under "Symbols from lib.a[object]:".
    "$nm" --defined-only --extern-only --format=sysv "$archive" |
      awk -F'|' -v library="$library" '
        /^Symbols from / { object = $0; sub(/^.*\[/, "", object); sub(/\].*$/, "", object); next }
        NF < 7 { next }
        {
          name = $1; class = $3; section = $7
          gsub(/ /, "", name); gsub(/ /, "", class); gsub(/ /, "", section)
          if (class !~ /^[A-Z]$/ || class ~ /^[VW]$/ || section ~ /\$/) next
          print name, library, object
        }'
  done
}

report=$(definitions "$@" | sort -k1,1 -s | awk '
  $1 == last && $2 != first_library {
    printf "one_definition: %s is defined in %s (%s) and in %s (%s)\n", $1, first_library, first_object, $2, $3
  }
  $1 != last { last = $1; first_library = $2; first_object = $3 }' | c++filt)
if [ -n "$report" ]; then
  echo "$report"
  exit 1
fi
echo "one_definition: no symbol is defined by two of the $# libraries"
