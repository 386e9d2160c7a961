#!/usr/bin/env bash
# Runs a command on a virtual X display of its own: run_on_virtual_display.sh SCREEN COMMAND...
# (SCREEN as WIDTHxHEIGHTxDEPTH). The server picks a free display number itself and reports it
# once it accepts clients, so any number of these may start at the same moment without two
# commands sharing one server (a shared server dies with the first command that ends).
set -euo pipefail
screen=$1
shift

number_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
server=$!
stop_server() {
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  rm -f "$number_file"
}
trap stop_server EXIT
trap 'exit 143' TERM INT

# The number arrives with a newline when the server is ready.
for _ in $(seq 1 300); do
  if [ "$(wc -l <"$number_file")" -gt 0 ]; then
    break
  fi
  if ! kill -0 "$server" 2>/dev/null; then
    echo "run_on_virtual_display: the X server did not start" >&2
    exit 1
  fi
  sleep 0.1
done
number=$(head -n 1 "$number_file")
if [ -z "$number" ]; then
  echo "run_on_virtual_display: the X server reported no display within 30 s" >&2
  exit 1
fi

DISPLAY=":$number" "$@"
