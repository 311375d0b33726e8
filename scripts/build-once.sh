# Sourced by scripts/qt-windows.
#
# build_turn LOCK STAMP: waits until no other run on this machine holds LOCK, then takes it for the rest of
# the calling script. Fails when STAMP, the mark of a finished build, is there by then: the run it waited for
# made it. Succeeds when the caller must build (nothing built yet, or that build failed or was cut short).
# Two builds into one folder at once would each destroy the other's work.
build_turn() {
    local lock=$1 stamp=$2 fd
    mkdir -p "$(dirname "$lock")"
    exec {fd}>"$lock"
    if ! flock -n "$fd"; then
        echo "$(basename "$0"): another run is building $(dirname "$stamp"); waiting for its result" >&2
        flock "$fd"
    fi
    [ ! -f "$stamp" ]
}
