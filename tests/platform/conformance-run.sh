#!/bin/sh
# conformance-run.sh [--wine WINE64] PROGRAM [ARGS...]: runs the platform conformance program, natively or
# under wine (through wine-run.sh), and passes only on its own verdict as verdict.sh reads it: the exit
# status alone says nothing of a program that ran no check.
here=$(dirname "$0")
wine=
if [ "$1" = --wine ]; then
    wine=$2
    shift 2
fi
# Without its folder the output would go to the root folder.
work=$(mktemp -d) || { echo "conformance-run.sh: could not make a folder for the program's output" >&2; exit 1; }
trap 'rm -rf "$work"' EXIT
log="$work/$(basename "$1").out"
if [ -n "$wine" ]; then
    sh "$here/wine-run.sh" "$wine" "$@" >"$log" 2>&1 </dev/null
else
    "$@" >"$log" 2>&1 </dev/null
fi
status=$?
sh "$here/../windows/verdict.sh" conformance "$log" $status
