#!/bin/sh
# conformance-runner.sh PROBE [WINE64]: the runner of the conformance test (conformance-run.sh), natively or
# under wine, against a stand-in whose run ends in each way a run can end. Only a run whose own verdict says
# that its checks ran and none failed passes; the exit status alone passes nothing.
probe=$1
wine=$2
here=$(dirname "$0")
status=0

# expect MODE VERDICT TEXT: the probe run in MODE passes (0) or fails (1), and its output holds TEXT.
expect() {
    if [ -n "$wine" ]; then
        out=$(PROBE=$1 sh "$here/conformance-run.sh" --wine "$wine" "$probe" 2>&1)
    else
        out=$(PROBE=$1 sh "$here/conformance-run.sh" "$probe" 2>&1)
    fi
    got=$?
    [ $got -eq 0 ] || got=1
    if [ $got -ne "$2" ] || ! printf "%s\n" "$out" | grep -qF -- "$3"; then
        printf "%s\n" "$out"
        echo "conformance-runner.sh: FAIL: $1: the runner gave $got, expected $2 with \"$3\""
        status=1
    else
        echo "conformance-runner.sh: PASS: $1: $3"
    fi
}

name=$(basename "$probe")
expect passes 0 "verdict.sh: $name: 3 passed"
expect empty 1 "verdict.sh: $name: no verdict line"
expect failed 1 "verdict.sh: $name: 1 failed"
expect none 1 "verdict.sh: $name: no check passed"
expect cut 1 "verdict.sh: $name: no verdict line"
expect twice 1 "verdict.sh: $name: 2 verdict lines: the output is not one run's"
# Natively the exit status shows the crash; under wine only wine's notice of it does, in the middle of the
# line the program was writing.
if [ -n "$wine" ]; then
    expect crash 1 "verdict.sh: $name: the program crashed: wine: Unhandled page fault"
else
    expect crash 1 "verdict.sh: $name: exit status"
fi

# A folder for the output that cannot be made (a TMPDIR that is gone) stops the run before the program runs.
# The program's name is too long for a file's, so that a runner going on anyway writes nothing into the
# root folder, where its output would go. The last case, since it leaves TMPDIR so.
TMPDIR=/nonexistent/velmora
export TMPDIR
probe=$(printf '%0300d' 0)
expect noFolder 1 "conformance-run.sh: could not make a folder for the program's output"

exit $status
