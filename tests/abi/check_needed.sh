#!/usr/bin/env bash
# check_needed.sh object allowed...: fails when the object's dynamic section
# names a NEEDED library outside the allowed list. The sanitizer runtimes are
# allowed when ZUVO_SANITIZE is set in the environment.
set -euo pipefail
object=$1; shift
allowed=" $* "
[ "${ZUVO_SANITIZE:-0}" = 1 ] && allowed+=" libasan.so.8 libubsan.so.1 "
status=0
needed=$(readelf -dW "$object" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || { echo "no NEEDED entries read from $object"; exit 1; }
for lib in $needed; do
  case "$allowed" in
    *" $lib "*) ;;
    *) echo "unexpected NEEDED entry in $(basename "$object"): $lib"; status=1 ;;
  esac
done
exit $status
