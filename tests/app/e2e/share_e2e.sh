#!/usr/bin/env bash
# The end-to-end run of the real program (share_e2e.py) inside a private D-Bus session
# and keyring, with every temporary file under one folder that goes at the end.
#
#   tests/app/e2e/share_e2e.sh --program <OstrelInkory> --peers <tests/peers> [...]
#
# Exits with the run's status.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/inkory-e2e.XXXXXX")
trap 'rm -rf "$work"' EXIT
# In the background and waited for, so that a signal is handled at once; the harness
# passes it on to its session.
TMPDIR=$work "$here/../../support/with-keyring.sh" /usr/bin/python3 "$here/share_e2e.py" "$@" &
run=$!
trap 'kill -TERM "$run" 2>/dev/null; wait "$run"; exit 143' TERM
trap 'kill -TERM "$run" 2>/dev/null; wait "$run"; exit 130' INT
trap 'kill -TERM "$run" 2>/dev/null; wait "$run"; exit 129' HUP
status=0
wait "$run" || status=$?
exit "$status"
