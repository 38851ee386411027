#!/usr/bin/env bash
# check_size.sh strip object max-bytes: fails when the object, stripped as
# the packages strip it, is larger than max-bytes.
set -euo pipefail
strip=$1 object=$2 max=$3
copy=$(mktemp)
trap 'rm -f "$copy"' EXIT
"$strip" -o "$copy" "$object"
size=$(stat -c %s "$copy")
echo "$(basename "$object") stripped: $size bytes (at most $max)"
[ "$size" -le "$max" ] || { echo "$(basename "$object") grew past $max bytes stripped"; exit 1; }
