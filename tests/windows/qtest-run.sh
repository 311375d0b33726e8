#!/bin/sh
# qtest-run.sh WINE64 TEST [ARGS...]: runs a Qt test program under wine (through wine-run.sh) and passes only
# on its log's own verdict, as verdict.sh reads it. On Windows Qt sends a test's log to the debugger unless
# it goes to a file.
wine=$1
test=$2
shift 2
here=$(dirname "$0")
log="$test.txt"
rm -f "$log"
# What wine says beside the log: a DLL that is missing, a crash.
sh "$here/../platform/wine-run.sh" "$wine" "$test" -o "Z:$log,txt" "$@" >"$test.out" 2>&1
sh "$here/verdict.sh" qtest "$log" $? "$test.out"
