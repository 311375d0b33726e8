#!/usr/bin/env bash
# qtwindowsbuild.sh QT-WINDOWS: the build of Qt by scripts/qt-windows, run whole with stand-ins on PATH for
# the programs it runs and its cache in a temporary folder. A build that fails at any stage stops there with
# a message that names the stage and the log, keeps nothing, and the next run builds again; so does a run
# stopped while Qt compiles, whose steps and progress end with it. A whole build names its log and its
# stages on stderr, shows how far the compile has come, in lines free of control characters when stderr is
# no terminal, prints only the folder on stdout; a second run takes that folder without building.
set -u
script=$1
dir=$(mktemp -d) || exit 1
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$dir"' EXIT

fail() {
    echo "qtwindowsbuild.sh: $*" >&2
    exit 1
}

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
# says; Qt's compile makes three objects, then, where $dir/hold is a pipe, waits for the test's word, and so
# does Qt's install before it starts.
cat >"$bin/standin" <<END
#!/usr/bin/env bash
dir="$dir"
END
cat >>"$bin/standin" <<'END'
fail=$(cat "$dir/fail" 2>/dev/null)
case "${0##*/}" in
dpkg-query) echo "install ok installed" ;;
sleep) exec /bin/sleep 0.1 ;; # the progress's minute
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
    p=$(cat standin.prefix)
    case "${PWD##*/}:${*: -1}" in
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
        [ ! -p "$dir/hold" ] || read -r _ <"$dir/hold"
        touch src/corelib/{d,e}.o
        ;;
    build:install)
        [ ! -p "$dir/hold" ] || read -r _ <"$dir/hold"
        . "$dir/needed"
        for f in "${needed[@]}"; do
            [ "$fail:$f" != incomplete:plugins/platforms/qwindows.dll ] || continue
            mkdir -p "$p/$(dirname "$f")" && touch "$p/$f"
            if [ "$fail:$f" = install:bin/Qt5Core.dll ]; then
                echo "cp: error writing '$p/bin/Qt5Gui.dll': No space left on device"
                exit 2
            fi
        done
        mkdir -p "$p/doc" && touch "$p/doc/qtcore.qch"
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
for p in apt-get dpkg-query dpkg-source make sleep x86_64-w64-mingw32-strip; do
    ln -s standin "$bin/$p"
done
chmod +x "$bin/standin"

qt_windows=(env -u VELMORA_QT_WINDOWS XDG_CACHE_HOME="$dir/cache" APT_CONFIG="$dir/apt/apt.conf" PATH="$bin:$PATH"
    bash "$script")

# A build that fails at each stage in turn, after the one before: where the stand-ins fail, the stage the
# message names, the failing step's own words, which the log must hold.
while IFS='|' read -r where stage words; do
    echo "$where" >"$dir/fail"
    : >"$dir/journal"
    # Its stderr ends once nothing of the run holds it, the progress included.
    "${qt_windows[@]}" 2>&1 >"$dir/out" | timeout 30 cat >"$dir/err"
    status=("${PIPESTATUS[@]}")
    err=$(cat "$dir/err")
    [ "${status[1]}" -eq 0 ] || fail "$where: something of the run still holds its stderr after its end"
    [ "${status[0]}" -ne 0 ] || fail "$where: the run passed: $err"
    grep -F "qt-windows: $stage failed" "$dir/err" | grep -qF "$log" ||
        fail "$where: no message naming '$stage' and the log: $err"
    grep -qF "$words" "$log" || fail "$where: the log lacks the step's words '$words'"
    flock -n "$cache/lock" true || fail "$where: a step of the failed build still runs (it holds the lock)"
    [ ! -e "$prefix" ] ||
        fail "$where: the failed build left $prefix, holding" $(cd "$prefix" && find . -type f | sort | head -3) ...
    [ ! -s "$dir/out" ] || fail "$where: printed a folder: $(cat "$dir/out")"
    grep -q "^apt-get .* source " "$dir/journal" || fail "$where: did not fetch the sources again: $err"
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

# Starts a run in the background whose compile waits for the test; its stderr is read here (from $ferr)
# and kept in $dir/err.
start_held() {
    rm -f "$dir/hold" "$dir/errpipe" && mkfifo "$dir/hold" "$dir/errpipe"
    : >"$dir/err"
    "${qt_windows[@]}" >"$dir/out" 2>"$dir/errpipe" &
    pid=$!
    exec {ferr}<"$dir/errpipe"
}

# Reads the run's stderr up to the compile's report of the stand-in's three objects.
until_progress() {
    local line
    while IFS= read -r line <&"$ferr"; do
        echo "$line" >>"$dir/err"
        case "$line" in
        *"qt-windows: compiling Qt: 3 of about "*) return 0 ;;
        *"qt-windows: compiling Qt: "[012]" of about "*) ;;
        *"qt-windows: compiling Qt: "*) fail "the progress counts other than the compile's three objects: $line" ;;
        esac
    done
    fail "no progress of the compile: $(cat "$dir/err")"
}

# Reads the run's stderr up to the line given.
until_line() {
    local line
    while IFS= read -r line <&"$ferr"; do
        echo "$line" >>"$dir/err"
        [ "$line" != "$1" ] || return 0
    done
    fail "no line '$1': $(cat "$dir/err")"
}

# Whether a process that the held run has started runs the script: its progress.
progress_runs() {
    local f ppid
    for f in /proc/[0-9]*/stat; do
        read -r _ _ _ ppid _ <"$f" 2>/dev/null || continue
        [ "$ppid" != "$pid" ] || ! grep -qaF "$script" "${f%stat}cmdline" 2>/dev/null || return 0
    done
    return 1
}

# Reads the rest of the run's stderr: its end comes once nothing of the run holds it, the progress included.
until_end() {
    timeout 30 cat <&"$ferr" >>"$dir/err" || fail "$1: something of the run still holds its stderr after its end"
    exec {ferr}<&-
}

# Stopped while Qt compiles: the compile, its progress and the build end.
start_held
until_progress
kill -TERM $pid
wait $pid
status=$?
until_end "stopped"
[ $status -ne 0 ] || fail "stopped: the run passed"
grep -F "qt-windows: compiling Qt stopped by SIGTERM" "$dir/err" | grep -qF "$log" ||
    fail "stopped: no message naming the stage and the log: $(cat "$dir/err")"
flock -n "$cache/lock" true || fail "stopped: a step of the build still runs (it holds the lock)"
[ ! -e "$prefix" ] || fail "stopped: the build left $prefix"

# A whole build, after that.
: >"$dir/journal"
start_held
until_progress
echo go >"$dir/hold"
until_line "qt-windows: installing Qt"
progress_runs && fail "whole: the progress goes on after the compile"
echo go >"$dir/hold"
wait $pid
status=$?
until_end "whole"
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
if LC_ALL=C grep -n '[[:cntrl:]]' "$dir/err" >&2; then
    fail "whole: control characters in stderr, which is no terminal"
fi
[ "$(cat "$dir/archive")" = "Types: deb-src
URIs: http://deb.example.org/debian
Suites: bookworm bookworm-updates
Components: main" ] || fail "whole: the sources came from another archive: $(cat "$dir/archive")"

# The next run takes it without building.
: >"$dir/journal"
"${qt_windows[@]}" >"$dir/out" 2>"$dir/err" || fail "second: the run failed: $(cat "$dir/err")"
[ "$(cat "$dir/out")" = "$prefix" ] || fail "second: stdout is not the folder: $(cat "$dir/out")"
[ ! -s "$dir/journal" ] || fail "second: built again: $(cat "$dir/journal")"
exit 0
