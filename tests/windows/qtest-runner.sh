#!/bin/sh
# qtest-runner.sh WINE64 PROBE: the runner of the Windows tests (qtest-run.sh) against a real Qt test under
# wine whose run ends in each way a run can end. Only a run that ran its tests and failed none passes; a
# DLL missing beside a test is named.
wine=$1
probe=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
name=$(basename "$probe")
status=0

# A folder of its own for the runs that need one, under TMPDIR. Without it the run stops, where going on would
# write the BLACKLIST file and a copy of the probe into the root folder.
work=$(mktemp -d) || { echo "qtest-runner.sh: could not make a folder for its runs" >&2; exit 1; }
trap 'rm -rf "$work"' EXIT

# expect MODE VERDICT TEXT: the probe run in MODE passes (0) or fails (1), and its output holds TEXT.
expect() {
    out=$(PROBE=$1 sh "$here/qtest-run.sh" "$wine" "$probe" 2>&1)
    got=$?
    [ $got -eq 0 ] || got=1
    if [ $got -ne "$2" ] || ! printf "%s\n" "$out" | grep -qF -- "$3"; then
        printf "%s\n" "$out"
        printf "%s\n" "qtest-runner.sh: FAIL: $1: the runner gave $got, expected $2 with \"$3\""
        status=1
    else
        printf "%s\n" "qtest-runner.sh: PASS: $1: $3"
    fi
}

expect passes 0 "verdict.sh: $name: 4 passed"
expect someSkipped 0 "SKIP   : Probe::third() skipped alone"
expect failed 1 "1 failed"
expect empty 1 "no log"
expect skipped 1 "no test function passed"
expect cut 1 "no Totals line"
# Qt's crash handler says so on the output, not wine: only the exit status tells of the crash.
expect crashedAtEnd 1 "verdict.sh: $name: exit status "
expect twice 1 "verdict.sh: $name: 2 Totals lines: the log is not one run's"

# Qt reads a BLACKLIST file in the folder the test runs in (as beside it): there for this run alone, since
# the other runs share the probe.
printf '[second]\n*\n' >"$work/BLACKLIST"
cd "$work" || exit 1
expect blacklisted 1 \
    "verdict.sh: $name: 1 blacklisted, their results hidden by a BLACKLIST file: Probe::second(Z:\\work\\ci)"
cd - >/dev/null || exit 1
rm "$work/BLACKLIST"

# The probe alone in a folder, without the Qt it imports: wine's loader says which DLL is missing.
cp "$probe" "$work/"
probe=$work/$name
expect missingDll 1 "Library Qt5Test.dll (which is needed by"

# This runner itself with a TMPDIR that is gone: it stops before it runs the probe at all.
if [ -z "${QTEST_RUNNER_ALONE:-}" ]; then
    out=$(TMPDIR=/nonexistent/velmora QTEST_RUNNER_ALONE=1 sh "$0" "$wine" "$2" 2>&1)
    got=$?
    if [ $got -eq 0 ] || ! printf "%s\n" "$out" | grep -qxF "qtest-runner.sh: could not make a folder for its runs" ||
        printf "%s\n" "$out" | grep -q "verdict.sh\|PASS\|FAIL"; then
        printf "%s\n" "$out"
        echo "qtest-runner.sh: FAIL: noFolder: gave $got, expected to stop at once saying it could not make its folder"
        status=1
    else
        echo "qtest-runner.sh: PASS: noFolder: could not make a folder for its runs"
    fi
fi

exit $status
