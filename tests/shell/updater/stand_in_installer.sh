#!/bin/sh
# The update installer's stand-in on Linux: records its arguments, one a line, beside itself.
record="$(dirname "$0")/installer-arguments.txt"
printf '%s\n' "$@" > "$record.part" && mv "$record.part" "$record"
