#!/usr/bin/env bash
# own_tmp.sh BUILD-DIR PROGRAM [ARG...]: runs one test that uses the display
# server's fixed socket path /tmp/zuvo_queue with a /tmp and a /dev/shm of its
# own, so that such tests run side by side instead of one after the other.
# The build tree, the source tree and the test's folder stay visible where
# they lie under /tmp. Should the machine refuse a private mount namespace
# now, although it allowed one when the tree was configured, the tests take
# turns through a lock file instead.
set -euo pipefail
build=$1
shift
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
if unshare -m --propagation private true 2>/dev/null; then
  here=$(pwd -P)
  mapfile -t kept < <(_zuvo_kept_paths "$(cd "$build" && pwd -P)" "$ZUVO_ROOT" "$here")
  exec unshare -m --propagation private sh -c "$_zuvo_private_tmp_script" sh "$here" "${kept[@]}" -- "$@"
fi
exec flock /tmp/zuvo_queue.tests.lock "$@"
