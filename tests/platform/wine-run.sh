#!/bin/sh
# wine-run.sh WINE64 PROGRAM [ARGS...]: runs a Windows test program under wine, in the prefix
# named by WINEPREFIX, and exits with its status.
#
# wine's system processes (services.exe, explorer.exe, ...) inherit the first program's output
# and stay a few seconds after it exits. Going through a file keeps them off ctest's pipe, so the
# test ends when the program does.
wine=$1
shift
server="$(dirname "$wine")/wineserver"
log="$WINEPREFIX.log"
# Written once the prefix has been made to the end.
made="$WINEPREFIX/.made-by-wine-run"

whole() {
    [ -f "$made" ] && [ -s "$WINEPREFIX/system.reg" ] && [ -s "$WINEPREFIX/user.reg" ] &&
        [ -s "$WINEPREFIX/userdef.reg" ]
}

# Makes the prefix from nothing; fails when wineboot fails or the registry is incomplete.
make_prefix() {
    rm -rf "$WINEPREFIX"
    DISPLAY= "$wine" wineboot --init >"$log" 2>&1 </dev/null
    status=$?
    # The registry reaches its files when the server ends.
    "$server" -w
    [ $status -eq 0 ] && [ -s "$WINEPREFIX/system.reg" ] && [ -s "$WINEPREFIX/user.reg" ] &&
        [ -s "$WINEPREFIX/userdef.reg" ] && touch "$made"
}

# A prefix whose making was cut short lacks part of its registry, and in such a prefix WinVerifyTrust
# passes unsigned and missing files alike: it is made anew, or the test fails here. On a busy machine
# wineboot itself fails now and then while the prefix is first set up ("ShellExecuteEx failed: Internal
# error"), so a prefix that could not be made is made once more. Tests that share the prefix take turns
# at this.
exec 9>"$WINEPREFIX.lock" || exit 1
flock 9
if ! whole; then
    if ! make_prefix; then
        cat "$log"
        echo "wine-run.sh: could not make the wine prefix $WINEPREFIX (wineboot: $status); making it again" >&2
        if ! make_prefix; then
            cat "$log"
            echo "wine-run.sh: could not make the wine prefix $WINEPREFIX (wineboot: $status)" >&2
            exit 1
        fi
    fi
fi
flock -u 9
exec 9>&-

"$wine" "$@" >"$log" 2>&1 </dev/null
status=$?
# The next test must get a wine server of its own: one that is still winding down keeps the display
# it was started with, and the next program's windows fail.
"$server" -w
cat "$log"
exit $status
