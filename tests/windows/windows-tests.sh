#!/bin/sh
# windows-tests.sh CTEST WINDOWS_BUILD THIS_BUILD: the Windows build registered its tests, and this build's
# ctest, which reaches them through subdirs(), runs every one of them. subdirs() takes a missing or empty
# tree without a word, so a Windows build whose tests went missing would otherwise pass unseen.
ctest=$1
windows=$2
this=$3

# The names of the tests that ctest finds in the build tree $1.
tests() {
    (cd "$1" && "$ctest" -N) | sed -n 's/^ *Test *#[0-9]*: *//p' | sort
}

[ -d "$windows" ] || { echo "windows-tests.sh: there is no Windows build at $windows"; exit 1; }
theirs=$(tests "$windows")
if [ -z "$theirs" ]; then
    echo "windows-tests.sh: the Windows build at $windows registered no tests: none of the Windows tests runs"
    exit 1
fi
ours=$(tests "$this")
missing=$(printf "%s\n" "$theirs" | grep -vxF "$ours")
if [ -n "$missing" ]; then
    echo "windows-tests.sh: this run ($this) lacks these tests of the Windows build at $windows:"
    printf "%s\n" "$missing"
    exit 1
fi
echo "windows-tests.sh: the Windows build's tests are registered and in this run:"
printf "%s\n" "$theirs"
