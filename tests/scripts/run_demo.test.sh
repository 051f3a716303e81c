#!/usr/bin/env bash
# scripts/run-demo opens the window only once its own stand-in answers. Cases:
#   the port held by another stand-in: one line saying so, no window, a failing exit;
#   the port free: the window opens with the stand-in answering, and the stand-in ends with it.
set -uo pipefail
source_dir="$1" standin="$2" work="$3"
rm -rf "$work" && mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A build folder for a port: the real stand-in, and a launcher that records what it found.
make_build() {
  local dir="$work/$1" port="$2"
  mkdir -p "$dir"
  printf 'API_BASE_URL:STRING=http://127.0.0.1:%s\n' "$port" >"$dir/CMakeCache.txt"
  ln -sf "$standin" "$dir/quillomarch-content-api"
  cat >"$dir/quillomarch-launcher" <<LAUNCHER
#!/usr/bin/env bash
exec 3<>/dev/tcp/127.0.0.1/$port || exit 7
printf 'GET /ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n' >&3
IFS= read -r -t 5 line <&3
echo "\$line" >"$dir/window-opened"
LAUNCHER
  chmod +x "$dir/quillomarch-launcher"
  echo "$dir"
}

# 1. The port is held, by a stand-in on a free port (which its first line names).
coproc HOLDER { exec "$standin" --port 0; }
# shellcheck disable=SC2153 # coproc sets HOLDER_PID
holder_pid=$HOLDER_PID
IFS= read -r -t 20 line <&"${HOLDER[0]}"
[[ "$line" =~ :([0-9]+)$ ]] || { echo "FAIL: the holding stand-in did not start: $line"; exit 1; }
port="${BASH_REMATCH[1]}"
build="$(make_build held "$port")"
output="$("$source_dir/scripts/run-demo" "$build" 2>&1)"
status=$?
[[ $status -ne 0 ]] || fail "a held port must fail the run"
[[ "$(printf '%s\n' "$output" | wc -l)" -eq 1 ]] || fail "one line expected, got: $output"
[[ "$output" == *"port $port is already in use"* ]] || fail "the line must name the held port: $output"
[[ ! -e "$build/window-opened" ]] || fail "no window may open against another run's stand-in"
kill "$holder_pid" 2>/dev/null
wait "$holder_pid" 2>/dev/null

# 2. The port is free (the holder's, now released).
build="$(make_build free "$port")"
output="$("$source_dir/scripts/run-demo" "$build" 2>&1)"
status=$?
[[ $status -eq 0 ]] || fail "a free port must run the launcher (status $status): $output"
[[ "$(cat "$build/window-opened" 2>/dev/null)" == HTTP/1.* ]] || fail "the window opened before the stand-in answered"
if (exec 2>/dev/null 3<>"/dev/tcp/127.0.0.1/$port"); then fail "the stand-in outlived the launcher"; fi

# 3. A build whose updater takes its manifest over https: the stand-in answers it there with the
#    build's certificate, trusted through the build's own authority; without a session bus the launcher
#    gets the in-memory settings store.
free_port() {
  local line pid
  coproc PROBE { exec "$standin" --port 0; }
  pid=$PROBE_PID
  IFS= read -r -t 20 line <&"${PROBE[0]}"
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  [[ "$line" =~ :([0-9]+)$ ]] && echo "${BASH_REMATCH[1]}"
}
tls_port="$(free_port)"
[[ -n "$tls_port" ]] || { echo "FAIL: no free port for https"; exit 1; }
build="$work/tls"
mkdir -p "$build"
printf 'API_BASE_URL:STRING=http://127.0.0.1:%s\nUPDATER_ENDPOINT:STRING=https://127.0.0.1:%s/launcher/updater.json\n' \
  "$port" "$tls_port" >"$build/CMakeCache.txt"
bash "$source_dir/tools/content_api/make_demo_tls.sh" "$build/demo-tls"
ln -sf "$standin" "$build/quillomarch-content-api"
cat >"$build/quillomarch-launcher" <<LAUNCHER
#!/usr/bin/env bash
curl -sS --max-time 20 --cacert "$build/demo-tls/ca.pem" "https://127.0.0.1:$tls_port/launcher/updater.json" \
  >"$build/manifest" 2>&1
echo "\${GSETTINGS_BACKEND:-unset}" >"$build/gsettings"
LAUNCHER
chmod +x "$build/quillomarch-launcher"
mkdir -p "$work/runtime"
output="$(env -u DBUS_SESSION_BUS_ADDRESS -u GSETTINGS_BACKEND XDG_RUNTIME_DIR="$work/runtime" \
  "$source_dir/scripts/run-demo" "$build" 2>&1)"
status=$?
[[ $status -eq 0 ]] || fail "the https build must run the launcher (status $status): $output"
[[ "$(cat "$build/manifest" 2>/dev/null)" == *'"version":"'* ]] ||
  fail "the manifest did not come over https: $(cat "$build/manifest" 2>/dev/null)"
[[ "$(cat "$build/gsettings" 2>/dev/null)" == memory ]] ||
  fail "without a session bus GSETTINGS_BACKEND must be memory: $(cat "$build/gsettings" 2>/dev/null)"

[[ $failures -eq 0 ]] && echo "run-demo: all cases pass"
exit $((failures > 0))
