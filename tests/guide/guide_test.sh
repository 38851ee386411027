#!/usr/bin/env bash
# guide_test.sh BUILD-DIR WORK-DIR [ARMHF-DEBS ARM64-DEBS]: follows
# doc/guide.md as a developer would, so that the guide cannot rot. The
# native build is installed as the SDK the guide starts from; every shell
# block of the guide then runs in order in WORK-DIR, and every block that
# names a file (```cpp file=PATH) writes it there first, as the reader
# would (append=PATH adds to it). With the folders of the armhf and arm64 packages the blocks of the
# cross builds run too; without them the run ends where they begin.
set -euo pipefail
build=$(cd "$1" && pwd)
work=$2
armhf_debs=${3:+$(cd "$3" && pwd)}
arm64_debs=${4:+$(cd "$4" && pwd)}
here=$(cd "$(dirname "$0")" && pwd)
guide=$here/../../doc/guide.md
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)

cmake --install "$build" --prefix "$work/sdk" >"$work/install.log"

# The guide as one script: its shell blocks verbatim, its file blocks as
# here-documents, up to the cross builds when there are no packages.
cross_too=0
if [ -n "$armhf_debs" ] && [ -n "$arm64_debs" ]; then
  cross_too=1
fi
awk -v cross="$cross_too" '
  /^## / { if (!cross && $0 ~ /^## Cross-building/) exit; print "echo \"guide: " substr($0, 4) "\"" }
  /^```/ && !inside {
    inside = 1
    kind = ""
    if ($0 ~ /^```sh$/) kind = "sh"
    else if (match($0, /(file|append)=[^ ]+/)) {
      kind = "file"
      word = substr($0, RSTART, RLENGTH)
      split(word, parts, "=")
      path = parts[2]
      print "mkdir -p \"$(dirname " path ")\""
      print "cat " (parts[1] == "append" ? ">>" : ">") path " <<'"'"'GUIDE_END_OF_FILE'"'"'"
    }
    next
  }
  /^```$/ && inside {
    inside = 0
    if (kind == "file") print "GUIDE_END_OF_FILE"
    next
  }
  inside && kind != "" { print }
' "$guide" >"$work/guide.sh"
grep -q 'zuvo_add_ui_test' "$work/guide.sh" || { echo "FAIL: no UI test in the guide's blocks" >&2; exit 1; }

cd "$work"
export ZUVO_SDK=$work/sdk ZUVO_ARMHF_DEBS=$armhf_debs ZUVO_ARM64_DEBS=$arm64_debs
export PATH=$ZUVO_SDK/bin:$PATH
unset LD_LIBRARY_PATH ZUVO_SOCKET ZUVO_BASE_PATH
bash -euo pipefail -x "$work/guide.sh" >"$work/guide.log" 2>&1 ||
  { tail -n 60 "$work/guide.log"; echo "FAIL: the guide's commands stopped (log: $work/guide.log)" >&2; exit 1; }
grep '^guide: ' "$work/guide.log"
[ "$cross_too" = 1 ] || echo "guide: (the cross builds need the armhf and arm64 packages: not run)"
echo "the guide's commands ran"
