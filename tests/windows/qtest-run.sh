#!/bin/sh
# qtest-run.sh WINE64 TEST [ARGS...]: runs a Qt test program under wine (through wine-run.sh), prints its
# log and passes only on the log's own verdict. On Windows Qt sends a test's log to the debugger unless it
# goes to a file. A program can end with status 0 without having run its tests (a main that returns at
# once, everything skipped, an exit in the middle), so the run passes only when the log is whole (its
# Totals line), nothing failed, and at least one test function other than initTestCase and
# cleanupTestCase passed.
wine=$1
test=$2
shift 2
log="$test.txt"
name=$(basename "$test")
rm -f "$log"
sh "$(dirname "$0")/../platform/wine-run.sh" "$wine" "$test" -o "Z:$log,txt" "$@"
status=$?

fail() {
    echo "qtest-run.sh: $name: $*"
    exit 1
}

[ -f "$log" ] || fail "no log: the program ran no test (exit status $status)"
# Written by Windows' C runtime in text mode: CR LF.
tr -d '\r' <"$log" >"$log.lf" && mv "$log.lf" "$log"
cat "$log"

totals=$(grep '^Totals: ' "$log")
[ -n "$totals" ] || fail "the log has no Totals line: the run was cut short (exit status $status)"
failed=$(echo "$totals" | sed -n 's/^Totals: [0-9]* passed, \([0-9]*\) failed, .*/\1/p')
skipped=$(echo "$totals" | sed -n 's/^Totals: .* failed, \([0-9]*\) skipped.*/\1/p')
passed=$(grep '^PASS   : ' "$log" | grep -cv '::\(initTestCase\|cleanupTestCase\)()')
[ -n "$failed" ] && [ -n "$skipped" ] || fail "the Totals line is not Qt's: $totals"

if [ "$skipped" -gt 0 ]; then
    echo "qtest-run.sh: $name: $skipped skipped:"
    grep '^SKIP   : ' "$log"
fi
[ "$failed" -eq 0 ] || fail "$failed failed"
[ "$status" -eq 0 ] || fail "exit status $status"
[ "$passed" -gt 0 ] || fail "no test function passed"
echo "qtest-run.sh: $name: $passed passed"
exit 0
