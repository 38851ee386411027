#!/usr/bin/env bash
# Extracts the texts that users see into the template: update-pot.sh [output]
# (po/zuvo.pot by default). Texts at call sites are found through the
# translating helpers; the stock button table keeps its texts as plain
# strings next to picture names, so its texts are marked here, line for
# line, before extraction.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/po/zuvo.pot}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$root"

stock=zuvo/src/widget_requests.cpp
mkdir -p "$work/$(dirname "$stock")"
# Same line count as the source, so the references point at the table rows.
awk '/k_stock_buttons\[\] *= *\{/ { inside = 1; print ""; next }
     inside && /^\};/ { inside = 0 }
     inside && match($0, /\{"[^"]*"/) { print "N_(" substr($0, RSTART + 1, RLENGTH - 1) ")"; next }
     { print "" }' "$stock" >"$work/$stock"

files=(manager/src/*.cpp zuvo/src/*.cpp zuvo/src/toolkit/*.cpp)
(cd "$work" && xgettext --from-code=UTF-8 -L C++ -k -kN_ -o "$work/stock.pot" "$stock")
xgettext --from-code=UTF-8 -L C++ -k -ktranslate -kdcgettext:2 -o "$work/calls.pot" "${files[@]}"
msgcat --use-first --sort-by-file "$work/stock.pot" "$work/calls.pot" \
  | sed -e 's/^"Project-Id-Version: PACKAGE VERSION\\n"$/"Project-Id-Version: zuvo\\n"/' \
        -e 's/^"Content-Type: text\/plain; charset=CHARSET\\n"$/"Content-Type: text\/plain; charset=UTF-8\\n"/' \
        -e '/^"POT-Creation-Date:/d' >"$work/zuvo.pot"
mv "$work/zuvo.pot" "$out"
