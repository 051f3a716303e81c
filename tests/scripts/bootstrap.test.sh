#!/usr/bin/env bash
# scripts/bootstrap asks the package database once for the whole list, and installs exactly the
# packages it reports missing (one unknown to it, one known but not installed).
set -uo pipefail
source_dir="$1" work="$2"
rm -rf "$work" && mkdir -p "$work/tree/scripts" "$work/bin"
cp "$source_dir/scripts/bootstrap" "$work/tree/scripts/"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A package database that knows every name but "cmake" and holds "zip" removed.
cat >"$work/bin/dpkg-query" <<'FAKE'
#!/usr/bin/env bash
echo "$*" >>"$LOG_DIR/dpkg-query"
status=0
for name in "${@:3}"; do
  case "$name" in
    cmake) echo "dpkg-query: no packages found matching $name" >&2; status=1 ;;
    zip) echo "$name deinstall ok config-files" ;;
    *) echo "$name install ok installed" ;;
  esac
done
exit $status
FAKE
# shellcheck disable=SC2016 # the fake's own text: it expands when the fake runs
printf '#!/usr/bin/env bash\necho "$*" >>"$LOG_DIR/apt-get"\n' >"$work/bin/apt-get"
printf '#!/usr/bin/env bash\nexec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin/"*

LOG_DIR="$work" PATH="$work/bin:$PATH" bash "$work/tree/scripts/bootstrap" >"$work/out" 2>&1 || fail "bootstrap failed: $(cat "$work/out")"
calls=$(wc -l <"$work/dpkg-query" 2>/dev/null || echo 0)
[ "$calls" -eq 1 ] || fail "dpkg-query ran $calls times"
grep -q 'chromium' "$work/dpkg-query" 2>/dev/null || fail "the query did not name the list: $(cat "$work/dpkg-query")"
install=$(grep '^install' "$work/apt-get" 2>/dev/null)
[ "$install" = "install -y -qq --no-install-recommends cmake zip" ] || fail "installed: '$install'"

[ "$failures" -eq 0 ] && echo "all bootstrap cases passed"
exit "$failures"
