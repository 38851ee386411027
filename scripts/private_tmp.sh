#!/usr/bin/env bash
# private_tmp.sh [OPTION]... PROGRAM [ARG...]: runs PROGRAM with a /tmp and a
# /dev/shm of its own; the options are those of private_tmp in lib.sh. ctest
# starts the tests of the display server's fixed socket path through it, so
# that they run side by side; by hand it keeps a stand-in server or a sample
# away from everyone else's /tmp/zuvo_queue.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
private_tmp --exec "$@"
