#!/usr/bin/env bash
# Runs a command on a virtual 1920 x 1080 display with a window manager (openbox), as a desktop would
# frame its windows; the command's status is the script's.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }
# Without them the run is skipped (status 77, ctest's SKIP_RETURN_CODE of these tests), saying why.
command -v xvfb-run >/dev/null && command -v openbox >/dev/null || {
  echo "with-window-manager: skipped: xvfb-run and openbox are needed (scripts/install-deps.sh installs them)" >&2
  exit 77
}
exec xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
  openbox >/dev/null 2>&1 &
  # The window manager takes over the display within a moment; the test waits for its frames itself.
  sleep 1
  status=0
  QT_QPA_PLATFORM=xcb "$@" || status=$?
  # Stopped only while it runs: a window manager that ended early left its process number free, and
  # the busy machine may have given it to a thread of another test, which the signal would end.
  running=$(jobs -rp)
  if [ -n "$running" ]; then
    kill $running 2>/dev/null || true
  fi
  wait 2>/dev/null || true
  exit "$status"
' with-window-manager "$@"
