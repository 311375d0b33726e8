#!/bin/sh
# verdict.sh FORM LOG STATUS [OUTPUT]: the one judge of a test run's own verdict, for every run under wine and the
# conformance test's native runs. Prints the run's log and passes (0) only when the log holds the
# program's verdict, the verdict says that tests ran and none failed, and the program ended with status 0.
# A program can end with status 0 without having run its tests (a main that returns at once, everything
# skipped, an exit in the middle), and a crash can leave a partial log: every such run fails, saying why.
# Under wine a program that crashes ends with status 0 once wine's debugger has shown the crash, so the
# run's output (OUTPUT, the log itself when not given) must not hold wine's notice of it either.
#
#   qtest        a Qt test's log (-o FILE,txt): whole (its Totals line), nothing failed, and at least one
#                test function other than initTestCase and cleanupTestCase passed; skips are listed.
#   conformance  the platform conformance program's output: exactly one line
#                "platform conformance: N passed, N failed", with N passed above 0 and none failed.
form=$1
log=$2
status=$3
output=${4:-$2}
name=$(basename "$log" | sed 's/\.[^.]*$//')

fail() {
    echo "verdict.sh: $name: $*"
    exit 1
}

# Written by Windows' C runtime in text mode: CR LF.
for file in "$output" "$log"; do
    [ -f "$file" ] && tr -d '\r' <"$file" >"$file.lf" && mv "$file.lf" "$file"
done
[ "$output" = "$log" ] || cat "$output"
[ -f "$log" ] && cat "$log"
crash=$(grep -m1 '^wine: Unhandled' "$output" 2>/dev/null)
[ -z "$crash" ] || fail "the program crashed: $crash"
[ -f "$log" ] || fail "no log: the program ran no test (exit status $status)"

case "$form" in
qtest)
    totals=$(grep '^Totals: ' "$log")
    [ -n "$totals" ] || fail "the log has no Totals line: the run was cut short (exit status $status)"
    failed=$(echo "$totals" | sed -n 's/^Totals: [0-9]* passed, \([0-9]*\) failed, .*/\1/p')
    skipped=$(echo "$totals" | sed -n 's/^Totals: .* failed, \([0-9]*\) skipped.*/\1/p')
    passed=$(grep '^PASS   : ' "$log" | grep -cv '::\(initTestCase\|cleanupTestCase\)()')
    [ -n "$failed" ] && [ -n "$skipped" ] || fail "the Totals line is not Qt's: $totals"
    if [ "$skipped" -gt 0 ]; then
        echo "verdict.sh: $name: $skipped skipped:"
        grep '^SKIP   : ' "$log"
    fi
    unit="test function"
    ;;
conformance)
    prefix='platform conformance: '
    verdicts=$(grep -cE "^$prefix[0-9]+ passed, [0-9]+ failed\$" "$log")
    [ "$verdicts" -gt 0 ] ||
        fail "no verdict line \"$prefix... passed, ... failed\": the run was cut short (exit status $status)"
    [ "$verdicts" -eq 1 ] || fail "$verdicts verdict lines: the output is not one run's"
    counts=$(grep -E "^$prefix[0-9]+ passed, [0-9]+ failed\$" "$log")
    passed=$(echo "$counts" | sed "s/^$prefix\([0-9]*\) passed, .*/\1/")
    failed=$(echo "$counts" | sed "s/.* passed, \([0-9]*\) failed\$/\1/")
    unit="check"
    ;;
*)
    fail "unknown form of verdict: $form"
    ;;
esac

[ "$failed" -eq 0 ] || fail "$failed failed"
[ "$status" -eq 0 ] || fail "exit status $status"
[ "$passed" -gt 0 ] || fail "no $unit passed"
echo "verdict.sh: $name: $passed passed"
exit 0
