#!/bin/sh
# qtest-run.sh WINE64 TEST [ARGS...]: runs a Qt test program under wine (through wine-run.sh) and
# prints its log. On Windows Qt sends a test's log to the debugger unless it goes to a file.
wine=$1
test=$2
shift 2
log="$test.txt"
rm -f "$log"
sh "$(dirname "$0")/../platform/wine-run.sh" "$wine" "$test" -o "Z:$log,txt" "$@"
status=$?
cat "$log" 2>/dev/null
exit $status
