#!/bin/bash
# version_test.sh EXPECTED PROGRAM [EMULATOR...]: PROGRAM --version must exit
# 0 having printed exactly the line EXPECTED (a pass pattern alone would let a
# program that prints the line and then fails, or hangs on the display
# server, through).
set -u
expected=$1
program=$2
shift 2
output=$("$@" "$program" --version && echo .)
status=$?
if [[ $status -ne 0 ]]; then
    echo "$program --version exited with $status"
    exit 1
fi
if [[ $output != "$expected"$'\n.' ]]; then
    printf '%s --version printed %q, expected %q\n' "$program" "${output%.}" "$expected"
    exit 1
fi
