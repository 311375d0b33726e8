#!/usr/bin/env bash
# buildonce.sh BUILD-ONCE: two runs of scripts/qt-windows that start together, with a stand-in for its long
# build: the second waits while the first builds, then takes its result; when the first build fails, the
# second builds, after it. Each build cleans the shared work folder first, as the real one does, and must
# find its own work there at its end.
set -u
lib=$1
dir=$(mktemp -d) || exit 1
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$dir"' EXIT

fail() {
    echo "buildonce.sh: $*" >&2
    exit 1
}

# The caller's part of scripts/qt-windows around a build that reports on stderr and waits for the test's
# word ("ok" or "fail") on its own pipe.
cat >"$dir/run" <<END
#!/usr/bin/env bash
set -euo pipefail
. "$lib"
name=\$1
cache="$dir/cache"
prefix="\$cache/prefix"
[ -f "\$prefix/built" ] && { echo "\$prefix"; exit 0; }
if ! build_turn "\$cache/lock" "\$prefix/built"; then
    echo "\$prefix"
    exit 0
fi
echo "start \$name" >>"$dir/journal"
rm -rf "\$cache/work" "\$prefix" && mkdir -p "\$cache/work" && echo "\$name" >"\$cache/work/owner"
echo "stand-in build started" >&2
read -r word <"$dir/go.\$name"
[ "\$(cat "\$cache/work/owner" 2>/dev/null)" = "\$name" ] || { echo "\$name: its work was destroyed" >&2; exit 1; }
echo "end \$name" >>"$dir/journal"
[ "\$word" = ok ] || exit 1
mkdir -p "\$prefix" && rm -rf "\$cache/work" && touch "\$prefix/built"
echo "\$prefix"
END

# Reads the run's stderr (on descriptor $1) up to a line that holds one of the words given; prints that line.
until_line() {
    local fd=$1 line
    shift
    while IFS= read -r line <&"$fd"; do
        echo "$line" >&2
        for word in "$@"; do
            case "$line" in *"$word"*) echo "$line"; return 0 ;; esac
        done
    done
    return 1
}

# Both runs start; a answers "$1" to its build, b "ok" to its own if it builds.
race() {
    rm -rf "$dir/cache" "$dir/journal" "$dir"/go.* "$dir"/err.* "$dir"/out.*
    mkfifo "$dir/go.a" "$dir/go.b" "$dir/err.a" "$dir/err.b"
    bash "$dir/run" a >"$dir/out.a" 2>"$dir/err.a" &
    pa=$!
    exec {ea}<"$dir/err.a"
    until_line "$ea" "stand-in build started" >/dev/null || fail "the first run did not build"
    bash "$dir/run" b >"$dir/out.b" 2>"$dir/err.b" &
    pb=$!
    exec {eb}<"$dir/err.b"
    case "$(until_line "$eb" "waiting for its result" "stand-in build started")" in
    *"stand-in build started"*) fail "the second run built while the first was building" ;;
    "") fail "the second run ended without waiting for the first" ;;
    esac
    echo "$1" >"$dir/go.a"
    wait $pa
    sa=$?
    cat <&"$ea" >&2
    if [ "$(until_line "$eb" "stand-in build started")" ]; then
        echo ok >"$dir/go.b"
    fi
    wait $pb
    sb=$?
    exec {ea}<&- {eb}<&-
}

race ok
[ $sa -eq 0 ] && [ $sb -eq 0 ] || fail "a run failed (first: $sa, second: $sb)"
[ "$(cat "$dir/journal")" = "start a
end a" ] || fail "built other than once: $(cat "$dir/journal")"
[ "$(cat "$dir/out.b")" = "$dir/cache/prefix" ] || fail "the second run did not name the build: $(cat "$dir/out.b")"

race fail
[ $sa -ne 0 ] || fail "the first run passed with a failed build"
[ $sb -eq 0 ] || fail "the second run did not build after the first one's build failed ($sb)"
[ "$(cat "$dir/journal")" = "start a
end a
start b
end b" ] || fail "the builds were not one after the other: $(cat "$dir/journal")"
[ -f "$dir/cache/prefix/built" ] || fail "the second run left no build"
exit 0
