#!/bin/sh
# verdict.sh FORM LOG STATUS [OUTPUT]: the one judge of a test run's own verdict, for every run under wine and the
# conformance test's native runs. Prints the run's log and passes (0) only when the log holds the
# program's verdict, the verdict says that tests ran and none failed, and the program ended with status 0.
# A program can end with status 0 without having run its tests (a main that returns at once, everything
# skipped, an exit in the middle), and a crash can leave a partial log: every such run fails, saying why.
# Under wine a program that crashes often ends with status 0 once wine's debugger has shown the crash, so
# the run's output (OUTPUT, the log itself when not given) must not hold wine's notice of it either. A Qt
# test's own crash handler says so instead of wine, and only its exit status (5) tells of a crash that
# comes after its log was written whole.
#
#   qtest        a Qt test's log (-o FILE,txt): whole and one run's (exactly one Totals line), nothing
#                failed, nothing blacklisted (a BLACKLIST file turns a function's failure into a pass), and
#                at least one test function other than initTestCase and cleanupTestCase passed; skips are
#                listed.
#   conformance  the platform conformance program's output: exactly one line
#                "platform conformance: N passed, N failed", with N passed above 0 and none failed.
form=$1
log=$2
status=$3
output=${4:-$2}
name=$(basename "$log" | sed 's/\.[^.]*$//')

fail() {
    printf "%s\n" "verdict.sh: $name: $*"
    exit 1
}

# Written by Windows' C runtime in text mode: CR LF.
for file in "$output" "$log"; do
    [ -f "$file" ] && tr -d '\r' <"$file" >"$file.lf" && mv "$file.lf" "$file"
done
[ "$output" = "$log" ] || cat "$output"
[ -f "$log" ] && cat "$log"
# Anywhere in a line: the notice follows whatever the program had written of its line when it died.
crash=$(grep -o -m1 'wine: Unhandled.*' "$output" 2>/dev/null)
[ -z "$crash" ] || fail "the program crashed: $crash"
[ -f "$log" ] || fail "no log: the program ran no test (exit status $status)"

case "$form" in
qtest)
    runs=$(grep -c '^Totals: ' "$log")
    [ "$runs" -gt 0 ] || fail "the log has no Totals line: the run was cut short (exit status $status)"
    [ "$runs" -eq 1 ] || fail "$runs Totals lines: the log is not one run's"
    totals=$(grep '^Totals: ' "$log")
    failed=$(echo "$totals" | sed -n 's/^Totals: [0-9]* passed, \([0-9]*\) failed, .*/\1/p')
    skipped=$(echo "$totals" | sed -n 's/^Totals: .* failed, \([0-9]*\) skipped.*/\1/p')
    blacklisted=$(echo "$totals" | sed -n 's/^Totals: .* skipped, \([0-9]*\) blacklisted.*/\1/p')
    passed=$(grep '^PASS   : ' "$log" | grep -cv '::\(initTestCase\|cleanupTestCase\)()')
    [ -n "$failed" ] && [ -n "$skipped" ] && [ -n "$blacklisted" ] || fail "the Totals line is not Qt's: $totals"
    # A blacklisted function's result, pass or fail, is no result: Qt counts its failure as none.
    results=$(grep -E '^BX?(PASS|FAIL) +: ' "$log")
    if [ "$blacklisted" -gt 0 ] || [ -n "$results" ]; then
        names=$(printf "%s\n" "$results" | sed -n 's/^[A-Z]* *: \([^ (]*([^)]*)\).*/\1/p' | paste -sd ' ')
        fail "$blacklisted blacklisted, their results hidden by a BLACKLIST file: ${names:-(no line names them)}"
    fi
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
