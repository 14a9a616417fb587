#!/usr/bin/env bash
# run_installed_app_e2e.sh SOURCE_DIR BUILD_DIR OUTDIR TEXT_TARGET [SCRIPT]
# Installs the build into a temporary prefix (cmake --install) and drives the installed talvo inside
# scripts/test-env with SCRIPT (default installed_app_e2e.py). The application's service address is compiled in
# (127.0.0.1:8787), so the run gets a network namespace of its own where that port is free; without
# one (no unshare permission) the port must be free on the machine. Screenshots and logs stay in OUTDIR.
set -euo pipefail
source_dir=$1 build_dir=$2 out=$3 text_target=$4 script=${5:-installed_app_e2e.py}

if [ -z "${TALVO_E2E_INSIDE:-}" ]; then
  rm -rf "$out"
  mkdir -p "$out"
  prefix=$(mktemp -d "${TMPDIR:-/tmp}/talvo-e2e-prefix.XXXXXX")
  trap 'rm -rf "$prefix"' EXIT
  cmake --install "$build_dir" --prefix "$prefix" >"$out/install.log"
  export TALVO_E2E_INSIDE=1 TALVO_E2E_PREFIX=$prefix
  # Root may make a namespace directly; anyone else maps themselves to root in a user namespace first.
  if [ "$(id -u)" -eq 0 ]; then ns=(unshare --net); else ns=(unshare --user --map-root-user --net); fi
  if "${ns[@]}" true 2>/dev/null; then
    "${ns[@]}" "$0" "$@"
  else
    echo "e2e: no private network namespace here; using the machine's 127.0.0.1:8787" >&2
    "$0" "$@"
  fi
  exit $?
fi

# Inside: the namespace's loopback starts down.
ip link set lo up 2>/dev/null || true
if (exec 3<>/dev/tcp/127.0.0.1/8787) 2>/dev/null; then
  echo "e2e: something listens on 127.0.0.1:8787 already; stop it first" >&2
  exit 1
fi
exec "$source_dir/scripts/test-env" /usr/bin/python3 "$source_dir/testing/e2e/$script" \
  "$TALVO_E2E_PREFIX" "$out" "$text_target"
