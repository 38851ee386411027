#!/usr/bin/env bash
# check_exports.sh object list...: fails on any defined dynamic symbol that the
# lists do not name, and on any listed name that the object does not export.
set -euo pipefail
object=$1; shift
actual=$(readelf --dyn-syms -W "$object" |
  awk '$5 ~ /GLOBAL|WEAK/ && $7 != "UND" && $4 != "NOTYPE" {sub(/@.*/, "", $8); print $8}' | sort -u)
# AddressSanitizer adds an ODR indicator beside every exported variable, and
# a program that reads the runtime's option variables holds copies of them
# (copy relocations), which the program then exports.
[ "${ZUVO_SANITIZE:-0}" = 1 ] && actual=$(echo "$actual" | grep -v -e '^__odr_asan\.' -e '^__asan_option_' || true)
expected=$(cat "$@" | { grep -v '^#' || true; } | sed '/^$/d' | sort -u)
diff <(echo "$expected") <(echo "$actual") | sed -n 's/^</missing: /p; s/^>/extra: /p' > /tmp/exports.$$ || true
if [ -s /tmp/exports.$$ ]; then cat /tmp/exports.$$; rm -f /tmp/exports.$$; exit 1; fi
rm -f /tmp/exports.$$
