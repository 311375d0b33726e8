#!/usr/bin/env bash
# qtwindowsbuild.sh QT-WINDOWS: the build of Qt by scripts/qt-windows, run whole with stand-ins on PATH for
# the programs it runs and its cache in a temporary folder. A build that fails at any stage stops there with
# a message that names the stage and the log, keeps nothing, and the next run builds again; so does a run
# stopped while Qt compiles, by a signal and a second one while it stops, whose steps end with it. A
# whole build names its log and its stages on stderr, shows how far a long stage has come, in lines free of
# control characters when stderr is no terminal, prints only the folder on stdout, and completes on a
# terminal that stops background jobs' output (tostop); a second run takes that folder without building. A
# failed write of the folder's name fails the run and keeps the build. Every wait here has a deadline.
set -u
script=$1
dir=$(mktemp -d) || exit 1
limit=30 # seconds any wait here gives the run, far more than it takes
pid=""
declare -A held=()

fail() {
    echo "qtwindowsbuild.sh: $*" >&2
    exit 1
}

# On the way out, a stand-in still held sees the end of its pipe, and a run still under way is stopped and
# awaited: nothing of this test runs on. A signal (a timeout's, to the whole process group) ends the test
# this way too, and a second one does not cut that short.
# shellcheck disable=SC2317 # called by the traps
cleanup() {
    trap '' HUP INT TERM
    hold
    if [ -n "$pid" ]; then
        kill -TERM "$pid"
        drain || kill -KILL "$pid"
        wait "$pid"
    fi
    rm -rf "$dir"
} 2>/dev/null
trap cleanup EXIT
trap 'trap "" HUP INT TERM; exit 1' HUP INT TERM

bin=$dir/bin
cache=$dir/cache/velmora
prefix=$cache/qt-5.15.8-mingw-w64
log=$cache/build.log
mkdir -p "$bin" "$dir/apt/apt.conf.d" "$dir/apt/sources.list.d"

# What the Windows build takes from Qt's folder.
needed=(lib/cmake/Qt5/Qt5Config.cmake mkspecs/win32-g++/qplatformdefs.h bin/moc bin/rcc bin/uic
    plugins/platforms/qwindows.dll plugins/platforms/qminimal.dll plugins/styles/qwindowsvistastyle.dll)
for m in Core Gui Widgets Network Concurrent Test; do
    needed+=("lib/cmake/Qt5$m/Qt5${m}Config.cmake" "include/Qt$m/Qt$m" "lib/libQt5$m.a" "bin/Qt5$m.dll")
done
openssl=(openssl/bin/libssl-3-x64.dll openssl/bin/libcrypto-3-x64.dll)

# The machine's apt sources, through apt's own APT_CONFIG: the archive is the first enabled stanza that is
# not the security archive.
printf 'Dir::Etc "%s/apt/";\n' "$dir" >"$dir/apt/apt.conf"
cat >"$dir/apt/sources.list.d/debian.sources" <<'END'
Types: deb
URIs: http://deb.example.org/debian
Suites: bookworm-backports
Components: main
Enabled: no

Types: deb
URIs: http://deb.example.org/debian-security
Suites: bookworm-security
Components: main

Types: deb
URIs: http://deb.example.org/debian
Suites: bookworm bookworm-updates
Components: main
END

# One stand-in for every program the build runs, by the name it is called by. It fails where $dir/fail
# says; OpenSSL's compile, Qt's compile once it has made three objects, and Qt's install wait for the test's
# word where $dir/hold.openssl, .compile or .install is a pipe; Qt's compile, stopped while it waits, ends
# only on another word where $dir/hold.stopping is one, as make waits for its compilers to end. Sleep,
# which the build runs most, has a lighter stand-in of its own.
cat >"$bin/standin" <<END
#!$BASH
dir="$dir"
END
cat >>"$bin/standin" <<'END'
read -r fail <"$dir/fail"
hold() { [ ! -p "$dir/hold.$1" ] || read -r _ <"$dir/hold.$1"; }
case "${0##*/}" in
dpkg-query) echo "install ok installed" ;;
apt-get)
    echo "apt-get $*" >>"$dir/journal"
    for a; do
        case $a in Dir::Etc::SourceList=*) cp "${a#*=}" "$dir/archive" ;; esac
    done
    case " $* " in
    *" source "*)
        [ "$fail" != fetch ] || { echo "E: Unable to find a source package for qtbase-opensource-src"; exit 100; }
        touch openssl_3.0.17-1~deb12u2.dsc qtbase-opensource-src_5.15.8+dfsg-11+deb12u3.dsc
        ;;
    esac
    ;;
dpkg-source) # --no-check -x DSC FOLDER
    mkdir "$4"
    case $3 in
    openssl_*) ln -s "$dir/bin/standin" "$4/Configure" ;;
    qtbase-*) ln -s "$dir/bin/standin" "$4/configure" ;;
    esac
    ;;
Configure) # OpenSSL's
    [ "$fail" != openssl ] || { echo "Configure: target mingw64 failed its checks"; exit 1; }
    for a; do
        case $a in --prefix=*) echo "${a#*=}" >standin.prefix ;; esac
    done
    ;;
configure) # Qt's, which makes qmake before the compile
    if [ "$fail" = configure ]; then
        echo "ERROR: Feature 'openssl-runtime' was enabled, but the pre-condition failed."
        exit 3
    fi
    mkdir qmake && touch qmake/main.o
    while (($#)); do
        [ "$1" != -prefix ] || echo "$2" >standin.prefix
        shift
    done
    ;;
make)
    read -r p <standin.prefix
    case "${PWD##*/}:${*: -1}" in
    openssl-src:-j*) hold openssl ;;
    openssl-src:install_sw)
        mkdir -p "$p/bin" "$p/lib" "$p/include/openssl"
        touch "$p/bin/libssl-3-x64.dll" "$p/bin/libcrypto-3-x64.dll" "$p/lib/libssl.dll.a" "$p/lib/libcrypto.dll.a" \
            "$p/include/openssl/ssl.h"
        ;;
    build:-j*)
        mkdir -p src/corelib && touch src/corelib/{a,b,c}.o
        if [ "$fail" = compile ]; then
            echo "make[2]: *** [Makefile.Release:1234: .obj/release/qstring.o] Error 1"
            exit 2
        fi
        trap 'hold stopping; exit 143' TERM
        hold compile
        touch src/corelib/{d,e}.o
        ;;
    build:install)
        hold install
        . "$dir/needed"
        files=()
        for f in "${needed[@]}" doc/qtcore.qch; do
            [ "$fail:$f" != incomplete:plugins/platforms/qwindows.dll ] || continue
            files+=("$p/$f")
            [ "$fail:$f" != install:bin/Qt5Core.dll ] || break
        done
        mkdir -p "${files[@]%/*}" && touch "${files[@]}"
        if [ "$fail" = install ]; then
            echo "cp: error writing '$p/bin/Qt5Gui.dll': No space left on device"
            exit 2
        fi
        ;;
    esac
    ;;
x86_64-w64-mingw32-strip)
    for a; do
        case $a in -*) ;; *) [ -f "$a" ] || { echo "x86_64-w64-mingw32-strip: '$a': No such file"; exit 1; } ;; esac
    done
    ;;
esac
END
declare -p needed >"$dir/needed"
for p in apt-get dpkg-query dpkg-source make x86_64-w64-mingw32-strip; do
    ln -s standin "$bin/$p"
done
printf '#!/bin/sh\nexec /bin/sleep 0.1\n' >"$bin/sleep" # the progress's minute, and the cleanup's wait
chmod +x "$bin/standin" "$bin/sleep"

qt_windows=(env -u VELMORA_QT_WINDOWS XDG_CACHE_HOME="$dir/cache" APT_CONFIG="$dir/apt/apt.conf" PATH="$bin:$PATH"
    bash "$script")

# hold STEP...: the stand-ins wait at each STEP (openssl, compile, install, stopping) until release STEP;
# at none without one. The pipes stay open here for writing, so that a release never waits, and a stand-in
# still waiting sees their end once this test has gone.
hold() {
    local s fd
    for fd in "${held[@]}"; do
        exec {fd}>&-
    done
    held=()
    rm -f "$dir"/hold.*
    for s; do
        mkfifo "$dir/hold.$s" && exec {fd}<>"$dir/hold.$s" && held[$s]=$fd
    done
}

release() {
    echo go >&"${held[$1]}"
}

# start [tty] COMMAND...: runs COMMAND in the background, with tty on a terminal of its own that is set to
# tostop; its stdout goes to $dir/out, its stderr is read here, from $ferr, into $dir/err.
start() {
    local fd
    : >"$dir/err"
    if [ "$1" = tty ]; then
        shift
        set -- script -qec "stty tostop; exec $(printf '%q ' "$@")>$(printf %q "$dir/out")" /dev/null
    fi
    exec {ferr}< <(
        for fd in "${held[@]}"; do
            exec {fd}>&-
        done
        exec 2>&1 </dev/null
        [ "$1" = script ] || exec >"$dir/out"
        exec "$@"
    )
    pid=$!
}

# until_line GLOB: reads the run's stderr up to a line that GLOB matches.
until_line() {
    local line end=$((SECONDS + limit))
    while ((SECONDS < end)) && IFS= read -r -t $((end - SECONDS)) line <&"$ferr"; do
        line=${line%$'\r'}
        echo "$line" >>"$dir/err"
        # shellcheck disable=SC2254 # a pattern
        case $line in $1) return 0 ;; esac
    done
    fail "$row: no line '$1' on its stderr in $limit s, nor before it ended: $(cat "$dir/err")"
}

# until_progress: reads the run's stderr up to the compile's report of the stand-in's three objects.
until_progress() {
    until_line "qt-windows: compiling Qt: 3 of about *"
    if grep "qt-windows: compiling Qt: " "$dir/err" | grep -qv "compiling Qt: [0-3] of about "; then
        fail "$row: the progress counts other than the compile's three objects: $(cat "$dir/err")"
    fi
}

# drain: reads the rest of the run's stderr, which ends once nothing of the run holds it; fails on the
# deadline.
drain() {
    local line end=$((SECONDS + limit))
    while ((SECONDS < end)); do
        if IFS= read -r -t $((end - SECONDS)) line <&"$ferr"; then
            echo "${line%$'\r'}" >>"$dir/err"
        elif (($? > 128)); then
            return 1
        else
            [ -z "$line" ] || echo "$line" >>"$dir/err"
            exec {ferr}<&-
            return 0
        fi
    done
    return 1
}

# until_end: the run's end: the rest of its stderr, and its status, in $status.
until_end() {
    if ! drain; then
        ! kill -0 "$pid" 2>/dev/null || fail "$row: the run has not ended in $limit s: $(cat "$dir/err")"
        fail "$row: something of the run still holds its stderr after its end"
    fi
    wait "$pid"
    status=$?
    pid=""
}

# nothing_kept: nothing of the stopped build runs on (which would hold the lock), and its cache keeps
# nothing of it but the log and the lock.
nothing_kept() {
    local left
    flock -n "$cache/lock" true || fail "$row: a step of the build still runs (it holds the lock)"
    left=$(cd "$cache" && find . -mindepth 1 -maxdepth 1 ! -name build.log ! -name lock | sort)
    [ -z "$left" ] || fail "$row: the build left ${left//$'\n'/ } in $cache"
}

# A build that fails at each stage in turn, after the one before: where the stand-ins fail, the stage the
# message names, the failing step's own words, which the log must hold.
hold
while IFS='|' read -r row stage words; do
    echo "$row" >"$dir/fail"
    : >"$dir/journal"
    start "${qt_windows[@]}"
    until_end
    err=$(cat "$dir/err")
    [ "$status" -ne 0 ] || fail "$row: the run passed: $err"
    grep -F "qt-windows: $stage failed" "$dir/err" | grep -qF "$log" ||
        fail "$row: no message naming '$stage' and the log: $err"
    grep -qF "$words" "$log" || fail "$row: the log lacks the step's words '$words'"
    nothing_kept
    [ ! -s "$dir/out" ] || fail "$row: printed a folder: $(cat "$dir/out")"
    grep -q "^apt-get .* source " "$dir/journal" || fail "$row: did not fetch the sources again: $err"
done <<'END'
fetch|fetching the sources of Qt and OpenSSL|E: Unable to find a source package for qtbase-opensource-src
openssl|building OpenSSL|Configure: target mingw64 failed its checks
configure|configuring Qt|ERROR: Feature 'openssl-runtime' was enabled, but the pre-condition failed.
compile|compiling Qt|make[2]: *** [Makefile.Release:1234: .obj/release/qstring.o] Error 1
install|installing Qt|No space left on device
incomplete|installing Qt|lacks plugins/platforms/qwindows.dll
END
grep -qF "lacks plugins/platforms/qwindows.dll" "$dir/err" || fail "incomplete: the missing file is not named: $err"
: >"$dir/fail"

# Stopped while Qt compiles by SIGTERM, and by a second one some milliseconds later: to the run twice
# (Ctrl+C twice), or first to its process group (a timeout's) and then to the run. The compile ends only
# after both, so the second comes while the build stops. The compile ends, the message is said, nothing is
# kept and the lock is free.
signal() {
    if [ "$1" = group ]; then
        kill -TERM -- "-$pid"
    else
        kill -TERM "$pid"
    fi 2>/dev/null
}
while read -r row first gap second; do
    hold compile stopping
    start setsid "${qt_windows[@]}"
    until_progress
    signal "$first"
    sleep "$gap"
    signal "$second"
    release stopping
    until_end
    [ "$status" -ne 0 ] || fail "$row: the run passed"
    grep -F "qt-windows: compiling Qt stopped by SIGTERM" "$dir/err" | grep -qF "$log" ||
        fail "$row: no message naming the stage and the log: $(cat "$dir/err")"
    nothing_kept
done <<'END'
twice-2-ms-apart run 0.002 run
twice-15-ms-apart run 0.015 run
group-then-run group 0.002 run
END

# On a terminal set to tostop, the build, its progress included, completes.
row=tostop
hold compile
start tty "${qt_windows[@]}"
until_progress
release compile
until_end
[ "$status" -eq 0 ] || fail "tostop: the run failed ($status): $(cat "$dir/err")"
[ "$(cat "$dir/out")" = "$prefix" ] || fail "tostop: stdout is not the folder: $(cat "$dir/out")"
rm -rf "$prefix"

# A whole build, after that; OpenSSL's compile held long enough to show its progress, and Qt's install
# to show its own and not the compile's.
row=whole
: >"$dir/journal"
hold openssl compile install
start "${qt_windows[@]}"
until_line "qt-windows: building OpenSSL: * so far"
release openssl
until_progress
release compile
until_line "qt-windows: installing Qt: * so far"
release install
until_end
err=$(cat "$dir/err")
[ $status -eq 0 ] || fail "whole: the run failed ($status): $err"
[ "$(cat "$dir/out")" = "$prefix" ] || fail "whole: stdout is not the folder alone: $(cat "$dir/out")"
[ -f "$prefix/built" ] || fail "whole: no built stamp"
for f in "${needed[@]}" "${openssl[@]}"; do
    [ -f "$prefix/$f" ] || fail "whole: the folder lacks $f"
done
[ "$(sed -n '1,/qt-windows: fetching/p' "$dir/err" | grep -cF "$log")" -ge 1 ] ||
    fail "whole: the log is not named before the first stage: $err"
[ "$(grep -E '^qt-windows: [a-z]+ing [^:/]*$' "$dir/err")" = "qt-windows: fetching the sources of Qt and OpenSSL
qt-windows: building OpenSSL
qt-windows: configuring Qt
qt-windows: compiling Qt
qt-windows: installing Qt" ] || fail "whole: not every stage named, in order: $err"
! sed -n '/^qt-windows: installing Qt$/,$p' "$dir/err" | grep -q "compiling Qt: " ||
    fail "whole: the compile's progress goes on after it: $err"
if LC_ALL=C grep -n '[[:cntrl:]]' "$dir/err" >&2; then
    fail "whole: control characters in stderr, which is no terminal"
fi
[ "$(cat "$dir/archive")" = "Types: deb-src
URIs: http://deb.example.org/debian
Suites: bookworm bookworm-updates
Components: main" ] || fail "whole: the sources came from another archive: $(cat "$dir/archive")"

# The next run takes it without building.
row=second
: >"$dir/journal"
hold
start "${qt_windows[@]}"
until_end
[ $status -eq 0 ] || fail "second: the run failed: $(cat "$dir/err")"
[ "$(cat "$dir/out")" = "$prefix" ] || fail "second: stdout is not the folder: $(cat "$dir/out")"
[ ! -s "$dir/journal" ] || fail "second: built again: $(cat "$dir/journal")"

# A failed write of the folder's name (stdout on a full disk) fails the run and keeps the stamped build.
row=full
rm -rf "$prefix"
hold
start sh -c 'exec "$@" >/dev/full' sh "${qt_windows[@]}"
until_end
[ $status -ne 0 ] || fail "full: the run passed, though it could not write the folder's name"
[ -f "$prefix/built" ] || fail "full: the stamped build was removed: $(cat "$dir/err")"
! grep -q "nothing of this build is kept" "$dir/err" || fail "full: said the build is not kept: $(cat "$dir/err")"
exit 0
