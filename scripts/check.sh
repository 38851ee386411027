#!/usr/bin/env bash
# check.sh [CTEST-REGEX]: the quick loop between edits: the format check, the
# native build and its tests, in about a minute on a built tree. A regular
# expression picks tests by name (ctest -R). The tree is build/native, the
# same as the test command's, configured the same way, so neither rebuilds
# the other's work; the full pipeline for CI stays scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

ensure_packages $ZUVO_BASE_PACKAGES $ZUVO_SIM_PACKAGES $ZUVO_EMBED_PACKAGES $ZUVO_FORMAT_PACKAGES
export ZUVO_WERROR=${ZUVO_WERROR:-ON}
export ZUVO_REQUIRE_LIBUV=${ZUVO_REQUIRE_LIBUV:-ON}

jobs=$(zuvo_jobs)
failed=()
echo "== formatting (bash scripts/format.sh fixes it)"
bash scripts/format.sh --check || failed+=("format")
echo "== native: build"
configure_flavour native build/native
if ! cmake --build build/native -j "$jobs" >build/native.build.log 2>&1; then
  grep -E "error:|warning:" -A4 build/native.build.log | head -n 60
  echo "(the whole log: build/native.build.log)"
  exit 1
fi
echo "== native: test"
filter=()
[ $# -eq 0 ] || filter=(-R "$1")
private_tmp ctest --test-dir build/native -j "$((jobs + 2))" --output-on-failure --timeout 300 \
  "${filter[@]}" || failed+=("native tests")

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "check passed (the full test command: bash scripts/test.sh)"
