#!/usr/bin/env bats
# shellcheck disable=SC2034,SC2030,SC2031 # ENGINE_DIR is read by the library; each test changes POLICY for itself
# The reader of --package-info alone, on apt's output as apt prints it: which
# record it takes, how it turns the fields into lines, and which archive it
# names, from Release files in a lists directory of its own.

bats_require_minimum_version 1.5.0
bats_load_library bats-support
bats_load_library bats-assert

setup() {
    ENGINE_DIR=$(cd "$BATS_TEST_DIRNAME/../.." && pwd)
    # shellcheck source=modules/common.sh
    source "$ENGINE_DIR/modules/common.sh"
    # shellcheck source=lib/package_info.sh
    source "$ENGINE_DIR/lib/package_info.sh"
    LISTS=$BATS_TEST_TMPDIR/lists/
    mkdir -p "$LISTS"
    # A signed Release of -updates; a plain one of the security archive,
    # reached with a user name in its URI, that only its label tells.
    printf -- '-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA512\n\nOrigin: Debian\nSuite: stable-updates\nCodename: bookworm-updates\nSHA256:\n Codename: not-this\n' \
        >"${LISTS}deb.example.org_debian_dists_stable-updates_InRelease"
    printf 'Origin: Debian\nLabel: Debian-Security\nSuite: patches\nCodename: bookworm-patches\n' \
        >"${LISTS}deb.example.org_debian-security_dists_patches_Release"
}

POLICY='fix:
  Installed: 1.0-1
  Candidate: 2.0-1
  Version table:
     2.0-1 500
        500 http://deb.example.org/debian stable-updates/main amd64 Packages
        500 http://mirror@deb.example.org/debian-security patches/main amd64 Packages
 *** 1.0-1 100
        100 /var/lib/dpkg/status
fix:i386:
  Installed: (none)
  Candidate: 2.0-1
  Version table:
     2.0-1 500
        500 file:/srv/repo ./ Packages'

stanza() { # PACKAGE VERSION ARCH SUMMARY
    printf 'Package: %s\nVersion: %s\nArchitecture: %s\nInstalled-Size: 3\nSize: 1000\nSection: misc\n' "$1" "$2" "$3"
    printf 'Description: %s\n Line one.\n .\n   Two blanks.\nDescription-md5: 0123\nHomepage: https://fix.invalid/\n' "$4"
}

# reader KEY VERSION POLICY_STATUS SHOW_STATUS STANZA...: the reader's lines
# for what package_info_fetch KEY fetches from stand-ins of apt-config and
# apt-cache: the lists directory LISTS, POLICY with POLICY_STATUS, and the
# stanzas with SHOW_STATUS (the arguments of apt-cache show go to
# BATS_TEST_TMPDIR/show.args).
reader() {
    local key=$1 version=$2 bin=$BATS_TEST_TMPDIR/bin
    mkdir -p "$bin"
    printf '%s\n' "$POLICY" >"$BATS_TEST_TMPDIR/policy"
    printf '%s' "${@:5}" >"$BATS_TEST_TMPDIR/show"
    # shellcheck disable=SC2016 # the stand-ins' own scripts
    printf '#!/bin/bash\necho "lists=%q"\necho "arch=amd64"\n' "$LISTS" >"$bin/apt-config"
    # shellcheck disable=SC2016
    printf '#!/bin/bash\ndir=%q\ncase " $* " in\n*" policy "*) cat "$dir/policy"; exit %d ;;\n*" show "*) echo "$*" >"$dir/show.args"; cat "$dir/show"; exit %d ;;\nesac\nexit 99\n' \
        "$BATS_TEST_TMPDIR" "$3" "$4" >"$bin/apt-cache"
    chmod +x "$bin/apt-config" "$bin/apt-cache"
    PATH=$bin:$PATH package_info_fetch "$key" | package_info_reader "$key" "$version"
}

@test "the record of the version asked for, in its own architecture, becomes the lines of the details" {
    run reader fix 2.0-1 0 0 "$(stanza fix 1.0-1 amd64 "old")"$'\n\n' "$(stanza fix 2.0-1 i386 "other arch")"$'\n\n' \
        "$(stanza fix 2.0-1 amd64 "the one")"
    assert_success
    assert_output "Summary	the one
Description	Line one.
Description	
Description	  Two blanks.
Section	misc
Homepage	https://fix.invalid/
Download-Size	1000
Installed-Size	3072
Origin	bookworm-patches"
    run reader fix:i386 2.0-1 0 0 "$(stanza fix 2.0-1 amd64 "native")"$'\n\n' "$(stanza fix 2.0-1 i386 "foreign")"
    assert_line "Summary	foreign"
    # A flat repository without a Release file is named by its URI.
    assert_line "Origin	file:/srv/repo"
}

@test "the archive: a security one before the others, else the codename, the suite, or the sources' name" {
    run reader fix 2.0-1 0 0 "$(stanza fix 2.0-1 amd64 x)"
    assert_line "Origin	bookworm-patches"
    # Without its Release, nothing says that "patches" is a security
    # archive: the first archive counts, by its codename, then by its suite.
    rm "${LISTS}"*patches_Release
    run reader fix 2.0-1 0 0 "$(stanza fix 2.0-1 amd64 x)"
    assert_line "Origin	bookworm-updates"
    sed -i '/^Codename: bookworm/d' "${LISTS}"*InRelease
    run reader fix 2.0-1 0 0 "$(stanza fix 2.0-1 amd64 x)"
    assert_line "Origin	stable-updates"
    # A suite named -security is one, Release or not.
    POLICY=${POLICY//patches/bookworm-security}
    run reader fix 2.0-1 0 0 "$(stanza fix 2.0-1 amd64 x)"
    assert_line "Origin	bookworm-security"
    # The installed version of dpkg's status comes from no archive.
    run reader fix 1.0-1 0 0 "$(stanza fix 1.0-1 amd64 x)"
    refute_line --partial "Origin"
}

@test "the version fetched is the candidate of apt's policy, else the installed one" {
    run reader fix 2.0-1 0 0 "$(stanza fix 2.0-1 amd64 x)"
    assert_equal "$(cat "$BATS_TEST_TMPDIR/show.args")" "show -- fix=2.0-1"
    POLICY=${POLICY/Candidate: 2.0-1/Candidate: (none)}
    run reader fix 1.0-1 0 0 "$(stanza fix 1.0-1 amd64 x)"
    assert_equal "$(cat "$BATS_TEST_TMPDIR/show.args")" "show -- fix=1.0-1"
    assert_line "Summary	x"
    # Neither: apt is not asked to show anything.
    rm "$BATS_TEST_TMPDIR/show.args"
    POLICY=${POLICY/Installed: 1.0-1/Installed: (none)}
    run reader fix "" 0 0
    assert_output ""
    assert [ ! -e "$BATS_TEST_TMPDIR/show.args" ]
}

@test "without the record: MISS with apt's status and whether apt lists the version; FAILED when the policy failed" {
    run reader fix 2.0-1 0 100
    assert_output "MISS	100	1"
    run reader fix 9.9-1 0 0 "$(stanza fix 2.0-1 amd64 x)"
    assert_output "MISS	0	0"
    run reader fix 2.0-1 100 0 "$(stanza fix 2.0-1 amd64 x)"
    assert_output "FAILED	100"
    # Nothing asked for: nothing said.
    run reader fix "" 0 0
    assert_output ""
}

@test "the reason of each state, in its words" {
    # state|installed|candidate|key|dpkg state|why|origin -> reason
    local -a cases=(
        "CURRENT|1.0-1|1.0-1|fix||||1.0-1 is installed; apt offers nothing newer"
        "CURRENT|1.0-1|1.0-1|provider||||1.0-1 is installed (as provider); apt offers nothing newer"
        "UPDATE_AVAILABLE|1.0-1|2.0-1|fix:i386|||bookworm-security|2.0-1 from bookworm-security"
        "NOT_INSTALLED||2.0-1|fix|||bookworm|not installed; apt offers 2.0-1 from bookworm"
        "HELD|1.0-1|2.0-1|fix|||bookworm|on hold (apt-mark hold)"
        "PHASED|1.0-1|2.0-1|fix|||bookworm|a phased update that apt's upgrade still defers on this machine"
        "UNAVAILABLE|||fix||not in the package repositories||no package list offers it"
        "UNAVAILABLE|||fix||no installation candidate||no package list offers it (apt has no installation candidate)"
        "SOMETHING_NEW|1.0-1|1.0-1|fix||||"
    )
    local entry state installed candidate key dpkg_state why origin reason
    for entry in "${cases[@]}"; do
        IFS='|' read -r state installed candidate key dpkg_state why origin reason <<<"$entry"
        run package_info_reason fix "$key" "$state" "$installed" "$candidate" "$dpkg_state" "$why" "$origin"
        assert_equal "$state: $output" "$state: $reason"
    done
}
