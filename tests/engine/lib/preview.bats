# shellcheck disable=SC2034,SC2154,SC2317 # the libraries' state, set for them; bats' run sets $stderr; the stand-ins are called by the library
# The preview's reading of apt's simulation and of apt-cache show, against
# small files of their output and a stand-in for apt-cache.
load lib
load ../../../lib/machine.sh
load ../../../lib/repair.sh
load ../../../lib/install.sh
load ../../../lib/preview.sh

FIXTURES=$BATS_TEST_DIRNAME/fixtures

# A stand-in, as a function: apt-cache show prints the fixture's records and
# notes each call's words.
apt-cache() {
    local IFS=" "
    printf '%s\n' "$*" >>"$BATS_TEST_TMPDIR/calls"
    cat "$FIXTURES/show.txt"
}

CHANGES=(
    $'install\tlibdep\t(none)\t1.0-1\tpulled'
    $'install\tapp\t(none)\t1:2.0-1\trequested'
    $'upgrade\tlibfoo:i386\t2.0-1\t2.1-1\trequested'
    $'upgrade\ttool\t1.0-1\t2.0-1\tpulled'
    $'remove\trival\t0.9-1\t(none)\tpulled'
    $'install\thalf\t3.0-1\t3.0-1\tpulled'
)

@test "simulated_changes: one line per Inst and Remv, in apt's order; requested are the run's apt names" {
    local -a changes
    simulated_changes "$(<"$FIXTURES/simulation.txt")" $'app\nlibfoo:i386' changes
    assert_equal "$(printf '%s\n' "${changes[@]}")" "$(printf '%s\n' "${CHANGES[@]}")"
}

@test "version_records: size, installed size and cache file of each version, the first record counting, in one call" {
    local -A size=() installed=() file=()
    local IFS=$'\n'
    version_records "${CHANGES[*]}" size installed file
    assert_equal "${size[app=1:2.0-1]} ${installed[app=1:2.0-1]} ${file[app=1:2.0-1]}" "2048 20 app_1%3a2.0-1_amd64.deb"
    assert_equal "${size[libdep=1.0-1]} ${installed[libdep=1.0-1]}" "700 7"
    assert_equal "${size[libfoo:i386=2.1-1]} ${file[libfoo:i386=2.1-1]}" "1100 libfoo_2.1-1_i386.deb"
    assert_equal "${size[libfoo:i386=2.0-1]} ${installed[libfoo:i386=2.0-1]}" "0 10"
    assert_equal "$(wc -l <"$BATS_TEST_TMPDIR/calls")" 1
    assert_equal "$(<"$BATS_TEST_TMPDIR/calls")" "show -- libdep=1.0-1 app=1:2.0-1 libfoo:i386=2.0-1 libfoo:i386=2.1-1 tool=1.0-1 tool=2.0-1 rival=0.9-1 half=3.0-1 half=3.0-1"
}

@test "change_sizes: what is not cached with its size is fetched; installed sizes in KiB, less what goes" {
    APT_ARCHIVES_DIR=$BATS_TEST_TMPDIR/archives
    mkdir -p "$APT_ARCHIVES_DIR"
    head -c 2048 /dev/zero >"$APT_ARCHIVES_DIR/app_1%3a2.0-1_amd64.deb"
    head -c 10 /dev/zero >"$APT_ARCHIVES_DIR/libdep_1.0-1_all.deb"
    local sizes IFS=$'\n'
    change_sizes "${CHANGES[*]}" sizes
    # app is cached; libdep's cached file has the wrong size.
    assert_equal "$sizes" "$((700 + 1100 + 900 + 200))	$(((7 + 20 + 11 - 10 + 9 - 5 - 4 + 2 - 2) * 1024))"
    rm -r "$APT_ARCHIVES_DIR"
    change_sizes "" sizes
    assert_equal "$sizes" "0	0"
}

@test "a size that is not a number, or a version without its record, ends the engine rather than a wrong SIZE" {
    apt-cache() {
        printf 'Package: app\nVersion: 1\nArchitecture: all\nSize: 12k\n'
    }
    APT_ARCHIVES_DIR=$BATS_TEST_TMPDIR
    run --separate-stderr change_sizes $'install\tapp\t(none)\t1\trequested' sizes
    assert_failure 5
    assert_equal "$stderr" "tarnwick: apt-cache shows a size that is not a number for app 1"
    # A version apt-cache does not show at all.
    apt-cache() {
        printf 'Package: app\nVersion: 1\nArchitecture: all\nSize: 12\n'
    }
    run --separate-stderr change_sizes $'install\tother\t(none)\t1\trequested' sizes
    assert_failure 5
    assert_equal "$stderr" "tarnwick: apt-cache shows no record of other 1"
}
