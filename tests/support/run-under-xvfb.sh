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

# The windows' names are UTF-8. Under a locale that is not (a login without LANG, su -, a minimal
# container) GTK leaves a window's WM_NAME out, and xdotool, which finds windows by it, finds none.
if [ "$(locale charmap 2>/dev/null)" != UTF-8 ]; then
  export LC_ALL=C.UTF-8
fi

if [ -z "${DIDUZI_UNDER_XVFB:-}" ]; then
  export DIDUZI_UNDER_XVFB=1
  # Without -noreset the server resets whenever its last client leaves, and refuses connections
  # meanwhile: one of the probes below, ending before the window manager had connected, would
  # make the window manager's connection fail, and the tests would run without one.
  exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp -noreset" "$0" "$@"
fi

# Inside the virtual display: a window manager of our own, stopped whatever happens.
wm_messages=$(mktemp)
openbox --sm-disable >"$wm_messages" 2>&1 &
trap 'kill %1 2>/dev/null || true; rm -f "$wm_messages"' EXIT
# Ready once it announces the activation protocol the tests focus windows through, however long
# a loaded machine makes that take. The tests drive their windows through it, so they never run
# without it: a window manager that ends first fails the test, with its own words.
until xprop -root _NET_SUPPORTED 2>/dev/null | grep -q _NET_ACTIVE_WINDOW; do
  if [ -z "$(jobs -r)" ]; then
    echo "run-under-xvfb: the window manager ended before it was ready:" >&2
    cat "$wm_messages" >&2
    exit 1
  fi
  sleep 0.1
done
"$@"
