# shellcheck disable=SC2034,SC2154,SC2317 # the libraries' state, set for them; bats' run sets $stderr; tests call the check functions through each_awk
# The judge alone, with mawk and with gawk, on small files of dpkg-query's
# and apt-cache's output.
load lib
load ../../../lib/machine.sh

FIXTURES=$BATS_TEST_DIRNAME/fixtures

# judge AWK STEP SECTION TEXT...: the judge's answer to the sections, run
# with AWK; the lists' time is LISTS_TIME when set.
judge() {
    local awk=$1 step=$2
    shift 2
    judge_input "$@" | "$awk" -v step="$step" -v lists="${LISTS_TIME-}" -v state="${JUDGE_STATE-}" -f "$LIB_DIR/judge.awk"
}

# security_policy VERSION_LINE: a security archive's Release file at
# RELEASE, and apt's policy of libssl3 with VERSION_LINE as its candidate's
# line, into POLICY.
security_policy() {
    RELEASE=$BATS_TEST_TMPDIR/sec.example_debian_dists_stable_InRelease
    printf 'Origin: Example\nLabel: Debian-Security\nSuite: stable\nSHA256:\n' >"$RELEASE"
    POLICY=$(printf '%s\n' 'libssl3:' '  Installed: 3.0.1-1' '  Candidate: 3.0.2-1' '  Version table:' \
        "$1" '        500 http://sec.example/debian stable/main amd64 Packages' \
        ' *** 3.0.1-1 100' '        100 /var/lib/dpkg/status')
}

# each_awk TEST: runs the test function with mawk and with gawk.
each_awk() {
    local awk
    for awk in mawk gawk; do
        command -v "$awk" >/dev/null || fail "$awk is not installed (dev/deps.sh installs both)"
        "$1" "$awk"
    done
}

ENTRIES=$'curl\ngit\nwget\nheldpkg\nghost\nbroken\noldtool'
OWNERS=$'core\ncore\ncore\ncore\ncore\nmedia\npython'

@test "the ask step names the entries, then every instance dpkg has installed, once" {
    check() {
        local -a sections=(entries "$ENTRIES" owners "$OWNERS" dpkg "$(<"$FIXTURES/dpkg-query.txt")")
        run --separate-stderr judge "$1" ask "${sections[@]}"
        assert_success
        assert_output $'curl\ngit\nwget\nheldpkg\nghost\nbroken\noldtool\nlocalonly\nlibfoo:i386'
    }
    each_awk check
}

@test "the report judges every entry and the updates outside them, with the same answer from each awk" {
    check() {
        local -a sections=(entries "$ENTRIES" owners "$OWNERS" dpkg "$(<"$FIXTURES/dpkg-query.txt")"
            policy "$(<"$FIXTURES/policy.txt")")
        LISTS_TIME=1700000000
        run --separate-stderr judge "$1" judge "${sections[@]}"
        assert_success
        assert_output "$(<"$FIXTURES/report.txt")"
    }
    each_awk check
}

@test "for names alone the judge gives target, dpkg status and why, and says that a package is partly installed" {
    check() {
        local -a sections=(entries $'libfoo\nghost\nbroken' dpkg "$(<"$FIXTURES/dpkg-query.txt")"
            policy "$(<"$FIXTURES/policy.txt")")
        run --separate-stderr judge "$1" judge "${sections[@]}"
        assert_success
        assert_output "$(printf '%s\n' $'KNOWN\t1' $'PARTLY\tbroken' \
            $'libfoo\tUPDATE_AVAILABLE\t2.0-1\t2.1-1\tlibfoo:i386\tinstalled\t' \
            $'ghost\tUNAVAILABLE\t(none)\t(none)\tghost\t\tnot in the package repositories' \
            $'broken\tBROKEN\t1.0-1\t1.0-1\tbroken\thalf-configured\t')"
    }
    each_awk check
}

@test "a virtual name makes the judge ask for showpkg, then for its one provider's policy" {
    check() {
        local awk=$1
        local -a sections=(entries mta dpkg "" policy "$(<"$FIXTURES/mta-policy.txt")")
        run --separate-stderr judge "$awk" judge "${sections[@]}"
        assert_output $'\037NEED\tshowpkg\nmta'
        sections+=(showpkg "$(<"$FIXTURES/mta-showpkg.txt")")
        run --separate-stderr judge "$awk" judge "${sections[@]}"
        assert_output $'\037NEED\textra\nexim4-daemon-light'
        sections+=(extra "$(<"$FIXTURES/exim-policy.txt")")
        run --separate-stderr judge "$awk" judge "${sections[@]}"
        assert_success
        assert_output $'KNOWN\t1\nmta\tNOT_INSTALLED\t(none)\t4.96-15\texim4-daemon-light\t\t'
    }
    each_awk check
}

@test "a phased candidate makes the judge ask for apt's upgrade, which says whether it is deferred" {
    check() {
        local awk=$1 policy
        policy=$(sed 's/^     7.88.1-10+deb12u8 500$/     7.88.1-10+deb12u8 500 (phased 10%)/' "$FIXTURES/policy.txt")
        local -a sections=(entries curl dpkg "$(<"$FIXTURES/dpkg-query.txt")" policy "$policy")
        run --separate-stderr judge "$awk" judge "${sections[@]}"
        assert_output $'\037NEED\tupgrade'
        run --separate-stderr judge "$awk" judge "${sections[@]}" \
            upgrade $'The following upgrades have been deferred due to phasing:\n  curl\n0 upgraded'
        assert_line --index 2 $'curl\tPHASED\t7.88.1-10\t7.88.1-10+deb12u8\tcurl\tinstalled\t'
        run --separate-stderr judge "$awk" judge "${sections[@]}" \
            upgrade $'The following packages will be upgraded:\n  curl'
        assert_line --index 2 $'curl\tUPDATE_AVAILABLE\t7.88.1-10\t7.88.1-10+deb12u8\tcurl\tinstalled\t'
    }
    each_awk check
}

@test "an empty dpkg database: every entry is judged by apt alone" {
    check() {
        local -a sections=(entries $'wget\nghost' owners $'core\ncore' dpkg "" policy "$(<"$FIXTURES/policy.txt")")
        run --separate-stderr judge "$1" judge "${sections[@]}"
        assert_success
        assert_output "$(printf '%s\n' $'KNOWN\t1' $'PACKAGE\tcore\twget\tNOT_INSTALLED\t(none)\t1.21.3-1' \
            $'PACKAGE\tcore\tghost\tUNAVAILABLE\t(none)\t(none)' \
            $'SUMMARY\tpackages=2\tCURRENT=0\tUPDATE_AVAILABLE=0\tNOT_INSTALLED=1\tUNAVAILABLE=1\tHELD=0\tPHASED=0\tBROKEN=0')"
    }
    each_awk check
}

@test "the judge starts no process, with either awk" {
    command -v strace >/dev/null || fail "strace is not installed (dev/deps.sh installs it)"
    local awk log=$BATS_TEST_TMPDIR/trace
    for awk in mawk gawk; do
        judge_input entries "$ENTRIES" owners "$OWNERS" dpkg "$(<"$FIXTURES/dpkg-query.txt")" \
            policy "$(<"$FIXTURES/policy.txt")" >"$BATS_TEST_TMPDIR/input"
        strace -f -qq -e trace=execve,fork,vfork,clone,clone3 -o "$log" \
            "$awk" -v step=judge -f "$LIB_DIR/judge.awk" <"$BATS_TEST_TMPDIR/input" >/dev/null
        # Only awk's own start.
        assert_equal "$awk: $(grep -c . "$log")" "$awk: 1"
    done
}

@test "the releases section ends with an empty line, as one_reading hands it, with either awk" {
    check() {
        local release=$BATS_TEST_TMPDIR/lists/x_dists_s_Release
        mkdir -p "${release%/*}"
        printf 'Suite: stable-security\nSHA256:\n' >"$release"
        local -a sections=(entries curl releases "$release"$'\n' dpkg "$(<"$FIXTURES/dpkg-query.txt")")
        run --separate-stderr judge "$1" ask "${sections[@]}"
        assert_success
        assert_equal "$stderr" ""
        assert_line --index 0 curl
    }
    each_awk check
}

@test "a security archive is told by its Release file, and an empty line among the Release files is none, with either awk" {
    security_policy '     3.0.2-1 500'
    local release=$RELEASE policy=$POLICY
    check() {
        local releases
        # As the engine hands them: one path a line, and none at all.
        for releases in "$release"$'\n' ""; do
            run --separate-stderr judge "$1" judge entries libssl3 owners core releases "$releases" \
                dpkg $'libssl3\tinstall\tinstalled\t3.0.1-1' policy "$policy"
            assert_success
            assert_line $'PACKAGE\tcore\tlibssl3\tUPDATE_AVAILABLE\t3.0.1-1\t3.0.2-1'
            if [[ -n $releases ]]; then
                assert_line $'SECURITY\tlibssl3'
            else
                refute_line --partial $'SECURITY\t'
            fi
        done
    }
    each_awk check
}

# judge_state AWK SECTION TEXT...: the judge's answer with -v state=1.
judge_state() {
    JUDGE_STATE=1 judge "$1" judge "${@:2}"
}

@test "after a NEED the judge's state stands for apt's policy: each later pass gives the answer the policy gives" {
    check() {
        local awk=$1 policy out state
        policy=$(sed 's/^     7.88.1-10+deb12u8 500$/     7.88.1-10+deb12u8 500 (phased 10%)/' "$FIXTURES/policy.txt")
        local -a head=(entries "$ENTRIES" owners "$OWNERS") upgrade=(upgrade $'The following packages will be upgraded:\n  curl')
        LISTS_TIME=1700000000
        out=$(judge_state "$awk" "${head[@]}" policy "$policy" dpkg "$(<"$FIXTURES/dpkg-query.txt")")
        [[ $out == $'\037NEED\tupgrade\n\037state\n'* ]] || fail "no state after the NEED: $out"
        state=${out#*$'\037state\n'}
        run --separate-stderr judge "$awk" judge "${head[@]}" policy "$policy" "${upgrade[@]}" \
            dpkg "$(<"$FIXTURES/dpkg-query.txt")"
        assert_success
        local expected=$output
        run --separate-stderr judge_state "$awk" "${head[@]}" state "$state" "${upgrade[@]}" \
            dpkg "$(<"$FIXTURES/dpkg-query.txt")"
        assert_success
        assert_output "$expected"
        # The same report as without the phasing, security lines included.
        assert_output "$(<"$FIXTURES/report.txt")"
        # A virtual name through both NEEDs, each later pass on the state.
        local -a sections=(entries mta dpkg "")
        out=$(judge_state "$awk" "${sections[@]:0:2}" policy "$(<"$FIXTURES/mta-policy.txt")" dpkg "")
        [[ $out == $'\037NEED\tshowpkg\nmta\n\037state\n'* ]] || fail "no state after the NEED: $out"
        state=${out#*$'\037state\n'}
        out=$(judge_state "$awk" entries mta state "$state" showpkg "$(<"$FIXTURES/mta-showpkg.txt")" dpkg "")
        [[ $out == $'\037NEED\textra\nexim4-daemon-light\n\037state\n'* ]] || fail "no second NEED: $out"
        state=${out#*$'\037state\n'}
        run --separate-stderr judge_state "$awk" entries mta state "$state" showpkg "$(<"$FIXTURES/mta-showpkg.txt")" \
            extra "$(<"$FIXTURES/exim-policy.txt")" dpkg ""
        assert_success
        assert_output $'KNOWN\t1\nmta\tNOT_INSTALLED\t(none)\t4.96-15\texim4-daemon-light\t\t'
    }
    each_awk check
}

@test "a failed apt-cache status after the policy makes the answer a fault line, once all input is read" {
    check() {
        run --separate-stderr judge "$1" judge entries curl policy "$(<"$FIXTURES/policy.txt")" status 100 \
            dpkg "$(<"$FIXTURES/dpkg-query.txt")"
        assert_success
        assert_output $'\037FAULT\t100'
        run --separate-stderr judge "$1" judge entries curl policy "$(<"$FIXTURES/policy.txt")" status 0 \
            dpkg "$(<"$FIXTURES/dpkg-query.txt")"
        assert_success
        assert_line --index 2 $'curl\tUPDATE_AVAILABLE\t7.88.1-10\t7.88.1-10+deb12u8\tcurl\tinstalled\t'
    }
    each_awk check
}

@test "the judge's state keeps which candidates come from a security archive" {
    security_policy '     3.0.2-1 500 (phased 10%)'
    local release=$RELEASE policy=$POLICY
    check() {
        local out
        local -a head=(entries libssl3 owners core releases "$release"$'\n')
        out=$(judge_state "$1" "${head[@]}" policy "$policy" dpkg $'libssl3\tinstall\tinstalled\t3.0.1-1')
        [[ $out == $'\037NEED\tupgrade\n\037state\n'* ]] || fail "no state after the NEED: $out"
        run --separate-stderr judge_state "$1" "${head[@]}" state "${out#*$'\037state\n'}" \
            upgrade $'The following packages will be upgraded:\n  libssl3' dpkg $'libssl3\tinstall\tinstalled\t3.0.1-1'
        assert_success
        assert_line $'PACKAGE\tcore\tlibssl3\tUPDATE_AVAILABLE\t3.0.1-1\t3.0.2-1'
        assert_line $'SECURITY\tlibssl3'
    }
    each_awk check
}
