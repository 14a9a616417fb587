#!/usr/bin/env bash
# Checks scripts/test-env: the environment works, COMMAND's exit code comes back, and nothing it
# started survives it (normal end, failing COMMAND, TERM while COMMAND runs).
set -uo pipefail
test_env=${1:?usage: test_env_check.sh PATH/TO/test-env}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then
    echo "ok   - $what"
  else
    echo "FAIL - $what"
    failures=$((failures + 1))
  fi
}

# Inside the environment: record its marker folder and every process that carries it.
probe=$work/probe.sh
cat >"$probe" <<'PROBE'
  echo "$TALVO_TEST_ENV_DIR" >"$1/dir"
  grep -lzxF "TALVO_TEST_ENV_DIR=$TALVO_TEST_ENV_DIR" /proc/[0-9]*/environ 2>/dev/null |
    sed -n "s|^/proc/\([0-9]*\)/environ$|\1|p" >"$1/pids"
  xdpyinfo >/dev/null && echo x11 >>"$1/works"
  pactl info | grep -q "Default Source: talvo_mic" && echo audio >>"$1/works"
  pactl list sources | grep -q "Description: Talvo Test Microphone" && echo mic >>"$1/works"
  printf secret | secret-tool store --label=check talvo-check 1 &&
    [ "$(secret-tool lookup talvo-check 1)" = secret ] && echo keyring >>"$1/works"
  case "$HOME" in "$TALVO_TEST_ENV_DIR"/*) echo home >>"$1/works" ;; esac
  exit "$2"
PROBE

# A process still counts when it is not a zombie.
alive() {
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
  [[ $state != Z* ]]
}

nothing_left() {
  local run=$1 dir pid
  dir=$(cat "$run/dir" 2>/dev/null) || return 1
  [ -n "$dir" ] || return 1
  sleep 0.2
  for pid in $(cat "$run/pids"); do
    if alive "$pid"; then
      echo "  still running: $(ps -o pid=,args= -p "$pid")"
      return 1
    fi
  done
  for pid in $(grep -lzxF "TALVO_TEST_ENV_DIR=$dir" /proc/[0-9]*/environ 2>/dev/null |
    sed -n 's|^/proc/\([0-9]*\)/environ$|\1|p'); do
    if alive "$pid"; then
      echo "  still running: $(ps -o pid=,args= -p "$pid")"
      return 1
    fi
  done
  [ ! -e "$dir" ] || { echo "  $dir was not removed"; return 1; }
}

# 1. Normal run: every part works; `true`-like success comes back as 0.
mkdir "$work/ok"
"$test_env" bash "$probe" "$work/ok" 0
check "exit code 0 comes back" [ $? -eq 0 ]
for part in x11 audio mic keyring home; do
  check "$part works inside" grep -qx "$part" "$work/ok/works"
done
check "daemons were running inside" [ "$(wc -l <"$work/ok/pids")" -ge 4 ]
check "nothing left after a normal run" nothing_left "$work/ok"

# 2. A failing command with a leftover background child.
mkdir "$work/fail"
"$test_env" bash -c 'sleep 300 & bash "$0" "$1" 7' "$probe" "$work/fail"
check "failing exit code comes back" [ $? -eq 7 ]
check "nothing left after a failing command" nothing_left "$work/fail"

# 3. TERM while the command runs.
mkdir "$work/term"
"$test_env" bash -c 'bash "$0" "$1" 0; sleep 300' "$probe" "$work/term" &
runner=$!
for _ in $(seq 1 100); do [ -s "$work/term/pids" ] && break; sleep 0.1; done
sleep 0.3
kill -TERM "$runner"
wait "$runner"
check "TERM ends the run" [ $? -ne 0 ]
check "nothing left after TERM" nothing_left "$work/term"

# 4. Plain `true`.
"$test_env" true
check "test-env true succeeds" [ $? -eq 0 ]

# 5. --service, when talvo-service is built: it answers inside and is gone afterwards.
if [ -n "${TALVO_SERVICE_BIN:-}" ] || [ -x "$PWD/bin/talvo-service" ]; then
  mkdir "$work/svc"
  TALVO_TEST_ENV_SERVICE_ARGS="--engine fixed" "$test_env" --service bash -c '
    echo "$TALVO_TEST_ENV_DIR" >"$0/dir"
    grep -lzxF "TALVO_TEST_ENV_DIR=$TALVO_TEST_ENV_DIR" /proc/[0-9]*/environ 2>/dev/null |
      sed -n "s|^/proc/\([0-9]*\)/environ$|\1|p" >"$0/pids"
    curl -sf "$TALVO_SERVICE_URL/releases/appcast/appcast-windows-msix.xml" >/dev/null' "$work/svc"
  check "--service answers inside" [ $? -eq 0 ]
  check "nothing left after --service" nothing_left "$work/svc"
fi

# 6. --postgres (inside the suite's environment only the database server starts): it answers inside;
# neither the server nor its folder outlive the run.
mkdir "$work/pg"
"$test_env" --postgres bash -c '
  echo "$TALVO_TEST_ENV_DIR" >"$0/dir"
  echo "$TALVO_TEST_POSTGRES" | sed -n "s|.*host=\([^&]*\).*|\1|p" >"$0/pgdir"
  grep -lzxF "TALVO_TEST_ENV_DIR=$TALVO_TEST_ENV_DIR" /proc/[0-9]*/environ 2>/dev/null |
    sed -n "s|^/proc/\([0-9]*\)/environ$|\1|p" >"$0/pids"
  [ "$(psql "$TALVO_TEST_POSTGRES" -qAt -c "SELECT 6 * 7")" = 42 ]' "$work/pg"
check "--postgres answers inside" [ $? -eq 0 ]
check "nothing left after --postgres" nothing_left "$work/pg"
pg_folder_gone() { [ -s "$work/pg/pgdir" ] && [ ! -e "$(cat "$work/pg/pgdir")" ]; }
check "the database folder is removed" pg_folder_gone

[ "$failures" -eq 0 ]
