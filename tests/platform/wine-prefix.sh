#!/bin/sh
# wine-prefix.sh WINE64 WINE-RUN PREFIX: wine-run.sh handed a prefix whose making was cut short makes it
# anew before the program runs; a wineboot that fails once is run once more; and the run fails, saying why,
# when no prefix can be made.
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
printf "%s\n" "$out"
[ $status -ne 0 ] || fail "a run without a usable prefix passed"
printf "%s\n" "$out" | grep -q "could not make the wine prefix" || fail "a run without a usable prefix did not say why"

# A run with a wine whose wineboot fails its first N tries (run_failing N), as it does now and then on a
# busy machine; everything else is the real wine. Leaves the run's output, status and wineboot's tries.
run_failing() {
    rm -rf "$dir/bin" "$prefix" "$prefix.lock" "$prefix.log"
    mkdir -p "$dir/bin" && ln -s "$(dirname "$wine")/wineserver" "$dir/bin/wineserver" || exit 1
    cat >"$dir/bin/wine64" <<END
#!/bin/sh
if [ "\$1" = wineboot ]; then
    echo try >>"$dir/tries"
    if [ \$(wc -l <"$dir/tries") -le $1 ]; then
        echo "ShellExecuteEx failed: Internal error." >&2
        exit 1
    fi
fi
exec "$wine" "\$@"
END
    chmod +x "$dir/bin/wine64" && rm -f "$dir/tries"
    out=$(WINEPREFIX=$prefix sh "$run" "$dir/bin/wine64" reg query "$key" 2>&1)
    status=$?
    printf "%s\n" "$out"
    tries=$(wc -l <"$dir/tries")
}

run_failing 1
[ $status -eq 0 ] || fail "a wineboot that failed once failed the run"
[ "$tries" -eq 2 ] || fail "wineboot ran $tries times, not twice"

run_failing 9
[ $status -ne 0 ] || fail "a run whose wineboot always fails passed"
[ "$tries" -eq 2 ] || fail "wineboot ran $tries times, not twice"
printf "%s\n" "$out" | grep -q "ShellExecuteEx failed" || fail "the run did not show wineboot's output"
printf "%s\n" "$out" | grep -q "could not make the wine prefix $prefix (wineboot: 1)\$" || fail "the run did not say why it failed"
exit 0
