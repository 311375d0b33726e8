#!/usr/bin/env bash
# runner.sh ISOLATED_CTEST DISPLAYPROBE: the test runner, on a small tree of its own under /tmp, where the
# run's private /tmp could hide it. Its tests must run, in a /tmp of its own, on a display that keeps its
# state when its last client leaves (a client that connects while the server resets is refused), and a
# filter that matches nothing must fail the run.
set -u
runner=$1
probe=$2

fail() {
    echo "runner.sh: $*" >&2
    exit 1
}

# Without its folder the tree would be made in the root folder.
tree=$(mktemp -d /tmp/velmora-runner.XXXXXX) || fail "could not make the tree's folder under /tmp"
trap 'rm -rf "$tree" "$tree.mark"' EXIT
mkdir "$tree/build"
# The probe leaves a mark beside the tree, in the /tmp it sees.
cat >"$tree/build/CTestTestfile.cmake" <<END
add_test(probe "/bin/sh" "-c" "touch '$tree.mark'")
add_test(display_set "$probe" "set")
add_test(display_check "$probe" "check")
set_tests_properties(display_check PROPERTIES DEPENDS display_set)
END

out=$("$runner" "$tree/build" 2>&1)
status=$?
printf "%s\n" "$out"
grep -q "display_check .*Failed" <<<"$out" && fail "the display did not keep its state when its last client left"
[ $status -eq 0 ] || fail "the run of a tree under /tmp failed ($status)"
grep -q "tests passed, 0 tests failed out of 3" <<<"$out" || fail "the tree's tests did not run"
if grep -q "private namespaces are not available" <<<"$out"; then
    echo "runner.sh: no namespaces here; the private /tmp is not checked"
elif [ -e "$tree.mark" ]; then
    fail "the test ran in this /tmp, not in a private one"
fi

out=$("$runner" "$tree/build" -R no-such-test 2>&1)
status=$?
printf "%s\n" "$out"
[ $status -ne 0 ] || fail "a run whose filter matches nothing passed"
exit 0
