#!/bin/sh
# wine-run.sh WINE64 PROGRAM [ARGS...]: runs a Windows test program under wine, in the prefix
# named by WINEPREFIX, and exits with its status.
#
# wine's system processes (services.exe, explorer.exe, ...) inherit the first program's output
# and stay a few seconds after it exits. Going through a file keeps them off ctest's pipe, so the
# test ends when the program does.
wine=$1
shift
log="$WINEPREFIX.log"
"$wine" "$@" >"$log" 2>&1 </dev/null
status=$?
# The next test must get a wine server of its own: one that is still winding down keeps the display
# it was started with (none, when this run created the prefix), and the next program's windows fail.
"$(dirname "$wine")/wineserver" -w
cat "$log"
exit $status
