#!/usr/bin/env bash
# Extracts the samples' own texts, those marked with _() in C and C++, into their
# template: update-pot.sh [output] (examples/po/zuvo-examples.pot by default).
# Merge it into each translation with msgmerge -U <lang>.po zuvo-examples.pot.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$root/examples/po/zuvo-examples.pot}
cd "$root"
xgettext --from-code=UTF-8 -k_ --sort-by-file --package-name=zuvo-examples -o - examples/*/*.c examples/*/*.cpp \
  | sed -e 's/^"Content-Type: text\/plain; charset=CHARSET\\n"$/"Content-Type: text\/plain; charset=UTF-8\\n"/' \
        -e '/^"POT-Creation-Date:/d' >"$out.new"
mv "$out.new" "$out"
