#!/usr/bin/env bash
# The main job: builds the project and runs the two bus exercise programs.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

ensure_packages $ZUVO_BASE_PACKAGES
configure_flavour native build/native
cmake --build build/native -j "$(zuvo_jobs)" --target wirelet_demo wirelet_listener_demo >/dev/null
build/native/demos/wirelet_demo
build/native/demos/wirelet_listener_demo
