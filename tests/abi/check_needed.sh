#!/usr/bin/env bash
# check_needed.sh object allowed...: fails when the object's dynamic section
# names a NEEDED library outside the allowed list. The sanitizer runtimes are
# allowed when ZUVO_SANITIZE is set in the environment.
set -euo pipefail
object=$1; shift
allowed=" $* "
[ "${ZUVO_SANITIZE:-0}" = 1 ] && allowed+=" libasan.so.8 libubsan.so.1 "
# On 32-bit ARM the C library keeps the stack protector's canary in its
# dynamic loader, so every object built with stack protection names the
# loader, which is part of the C library.
case $(readelf -h "$object" | sed -n 's/^ *Machine: *//p') in
  ARM) allowed+=" ld-linux-armhf.so.3 " ;;
  AArch64) allowed+=" ld-linux-aarch64.so.1 " ;;
esac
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
