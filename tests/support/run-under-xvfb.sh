#!/usr/bin/env bash
# Runs a GTK test binary on a virtual display of its own, with a light window manager so that
# windows get a caption, a close box and maximise. Exits 77 (skipped) when the tools are missing.
set -euo pipefail
for tool in xvfb-run openbox xdotool wmctrl xprop import; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "run-under-xvfb: $tool is missing (scripts/install-deps installs it)" >&2
    exit 77
  fi
done

if [ -z "${DIDUZI_UNDER_XVFB:-}" ]; then
  export DIDUZI_UNDER_XVFB=1
  exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "$0" "$@"
fi

# Inside the virtual display: a window manager of our own, stopped whatever happens.
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null || true' EXIT
# Ready once it announces the activation protocol the tests focus windows through.
for _ in $(seq 1 300); do
  if xprop -root _NET_SUPPORTED 2>/dev/null | grep -q _NET_ACTIVE_WINDOW; then
    break
  fi
  sleep 0.1
done
"$@"
