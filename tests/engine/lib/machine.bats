# shellcheck disable=SC2034,SC2154 # the libraries' state, set for them; bats' run sets $stderr
load lib
load ../../../lib/machine.sh

# record NAME...: a stand-in for apt-cache that notes each call's names.
record() {
    printf '%s\n' "$#" >>"$BATS_TEST_TMPDIR/calls"
    printf '%s\n' "$@"
}

@test "apt_batches hands every name once, in order, in batches below the bound" {
    local names out
    names=$(seq -f 'package-name-%05g' 1 3000)
    BATCH_BYTES=4096
    apt_batches out "$names" record
    assert_equal "$out" "$names"$'\n'
    local calls
    calls=$(wc -l <"$BATS_TEST_TMPDIR/calls")
    ((calls > 10)) || fail "only $calls batches"
    # Each batch: at most BATCH_BYTES of names (19 bytes and a separator each).
    while read -r n; do
        ((n * 19 < 4096)) || fail "a batch of $n names"
    done <"$BATS_TEST_TMPDIR/calls"
}

@test "apt_batches stops at the first failing batch and returns its status" {
    local out
    failing_after_one() {
        printf x >>"$BATS_TEST_TMPDIR/calls"
        [[ $(<"$BATS_TEST_TMPDIR/calls") == x ]] || return 100
        printf '%s\n' "$@"
    }
    BATCH_BYTES=20
    run apt_batches out $'aaaa\nbbbb\ncccc\ndddd\neeee\nffff' failing_after_one
    assert_failure 100
}

@test "lists_time takes the later of apt's success stamp and the newest Release file" {
    APT_LISTS_DIR=/var/lib/apt/lists/ APT_SUCCESS_STAMP=/var/lib/apt/periodic/update-success-stamp
    local l=/var/lib/apt/lists
    local -a cases=(
        "$l/a_InRelease	1	2	1000.5;$l/b_Release	1	2	1200.0;$l/b_Packages	1	2	1500.0|1200"
        "$l/a_InRelease	1	2	1000.5;$APT_SUCCESS_STAMP	1	0	1100.9|1100"
        "$l/a_InRelease	1	2	1000.5;$APT_SUCCESS_STAMP	1	0	900.1|1000"
        "$l/a_Packages	1	2	1000.5|"
        "|"
    )
    local case stamp
    for case in "${cases[@]}"; do
        stamp=${case%|*}
        assert_equal "$(lists_time "${stamp//;/$'\n'}")" "${case#*|}"
    done
}

@test "dpkg_lines: a database without packages is no package; a failing dpkg-query ends the engine" {
    local out
    DPKG_ADMINDIR=$BATS_TEST_TMPDIR/admin
    mkdir -p "$DPKG_ADMINDIR/info" "$DPKG_ADMINDIR/updates"
    : >"$DPKG_ADMINDIR/status"
    export DPKG_ADMINDIR
    dpkg_lines "$DPKG_FORMAT" out
    assert_equal "$out" ""
    failing_standin "$BATS_TEST_TMPDIR/bin" dpkg-query 2
    run --separate-stderr dpkg_lines "$DPKG_FORMAT" out
    assert_failure 5
    assert_regex "$stderr" "^tarnwick: dpkg-query could not read the package database in .* \(exit status 2\): dpkg-query: failing stand-in$"
}

@test "machine_stamp lists what apt-get update and dpkg change, and says when find fails, but not for a file that vanished" {
    local out dir=$BATS_TEST_TMPDIR
    mkdir -p "$dir/lists" "$dir/admin/updates"
    : >"$dir/lists/x_InRelease"
    : >"$dir/admin/status"
    APT_LISTS_DIR=$dir/lists/ DPKG_ADMIN=$dir/admin APT_PKGCACHE=$dir/no-such-cache APT_SRCPKGCACHE=""
    APT_SUCCESS_STAMP=$dir/stamp
    machine_stamp out
    assert_equal "$(cut -f1 <<<"$out" | sort)" "$(printf '%s\n' "$dir/admin/status" "$dir/admin/updates" "$dir/lists" "$dir/lists/x_InRelease")"
    failing_standin "$dir/bin" find 1
    run --separate-stderr machine_stamp out
    assert_failure 5
    assert_equal "$stderr" "tarnwick: find could not read apt's lists and dpkg's database (exit status 1): find: failing stand-in"
}
