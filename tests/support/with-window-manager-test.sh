#!/usr/bin/env bash
# with-window-manager.sh stops its window manager only while it runs: one that ended early left its
# process number free, and a signal by number would end whichever process or thread got it next.
# A stand-in openbox on PATH writes its process number and ends at once or runs until stopped; a
# kill function defined in the script's shell records every signal it sends.
set -euo pipefail
script=${1:?usage: $0 PATH/TO/with-window-manager.sh}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat >"$work/bin/openbox" <<'WM'
#!/usr/bin/env bash
echo $$ >"$WM_PID_FILE"
[ "$WM_MODE" = early ] && exit 0
trap 'exit 0' TERM
while :; do sleep 0.1; done
WM
chmod +x "$work/bin/openbox"
# Through BASH_ENV, which reaches the script's inner shell across xvfb-run's sh (an exported
# function would not).
cat >"$work/record-kills.sh" <<'RECORD'
kill() {
  echo "$*" >>"$KILL_LOG"
  builtin kill "$@"
}
RECORD
export BASH_ENV=$work/record-kills.sh KILL_LOG=$work/kills WM_PID_FILE=$work/wm.pid
failed=0
for mode in early stays; do
  : >"$work/kills"
  rm -f "$work/wm.pid"
  # The command starts after the window manager's second, when an early one has long ended.
  WM_MODE=$mode PATH="$work/bin:$PATH" "$script" true
  signals=$(grep -o '[0-9][0-9]*' "$work/kills" | tr '\n' ' ' | sed 's/ $//' || true)
  expected=""
  [ "$mode" = stays ] && expected=$(cat "$work/wm.pid")
  if [ "$signals" != "$expected" ]; then
    echo "window manager that $mode: signalled [$signals], expected [$expected]" >&2
    failed=1
  fi
done
[ "$failed" = 0 ] && echo "with-window-manager: signals only its running window manager"
exit "$failed"
