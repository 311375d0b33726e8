#!/bin/sh
# wine-prefix.sh WINE64 WINE-RUN PREFIX: wine-run.sh handed a prefix whose making was cut short makes it
# anew before the program runs, and fails when it cannot make one.
wine=$1
run=$2
prefix=$3
# One of the trust providers that WinVerifyTrust looks up; without them it passes any file.
key='HKLM\Software\Microsoft\Cryptography\Providers\Trust\FinalPolicy\{00AAC56B-CD44-11D0-8CC2-00C04FC295EE}'

fail() {
    echo "wine-prefix.sh: $*" >&2
    exit 1
}

# What a making cut short leaves: wine's stamp that the prefix is up to date, and no registry.
rm -rf "$prefix" "$prefix.lock" "$prefix.log"
mkdir -p "$prefix/drive_c" || exit 1
inf=/usr/share/wine/wine.inf
[ -f "$inf" ] || fail "$inf is missing"
printf '%s\r\n' "$(stat -c %Y "$inf")" >"$prefix/.update-timestamp" || exit 1
WINEPREFIX=$prefix sh "$run" "$wine" reg query "$key" || fail "the trust providers are missing from the prefix"

# wine refuses a relative prefix: no prefix can be made, and the run says so.
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
out=$(cd "$dir" && WINEPREFIX=relative sh "$run" "$wine" reg query "$key" 2>&1)
status=$?
echo "$out"
[ $status -ne 0 ] || fail "a run without a usable prefix passed"
echo "$out" | grep -q "could not make the wine prefix" || fail "a run without a usable prefix did not say why"
exit 0
