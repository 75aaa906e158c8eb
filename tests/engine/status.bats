#!/usr/bin/env bats
# shellcheck disable=SC2154,SC2030,SC2031 # bats: run sets $stderr; helpers read what run set
# --machine-status against the fixture: the report itself, who may run it,
# what it leaves alone, and what it does when apt or dpkg cannot be read.

load fixture

setup_file() { setup_repository; }
teardown_file() { teardown_repository; }
setup() { make_machine; }
teardown() { remove_machine; }

EXPECTED_REPORT="\
PACKAGE	core	curl	UPDATE_AVAILABLE	7.88.1-10	7.88.1-10+deb12u8
PACKAGE	core	git	CURRENT	1:2.39.2-1	1:2.39.2-1
PACKAGE	core	wget	NOT_INSTALLED	(none)	1.21.3-1
PACKAGE	core	ghost	UNAVAILABLE	(none)	(none)
PACKAGE	core	heldpkg	HELD	1.0-1	1.1-1
PACKAGE	development	epochless	CURRENT	1:2.0-1	2.5-1
PACKAGE	development	epochup	UPDATE_AVAILABLE	2.0-1	1:1.0-1
PACKAGE	python	oldtool	NOT_INSTALLED	(none)	1.2-1
PACKAGE	python	goneconf	UNAVAILABLE	(none)	(none)
PACKAGE	python	unknownsel	NOT_INSTALLED	(none)	3.0-1
PACKAGE	node	localonly	CURRENT	0.5-1	0.5-1
PACKAGE	databases	dbserver-b	NOT_INSTALLED	(none)	4.0-1
PACKAGE	databases	webadmin	NOT_INSTALLED	(none)	5.0-1
PACKAGE	media	broken	NOT_INSTALLED	(none)	1.0-1
PACKAGE	media	mediaok	NOT_INSTALLED	(none)	1.0-1
SUMMARY	packages=15	CURRENT=3	UPDATE_AVAILABLE=2	NOT_INSTALLED=7	UNAVAILABLE=2	HELD=1	PHASED=0	BROKEN=0"

# Line by line: catalogue order, curl and git only under their first module,
# epochs in apt's order (1:1.0-1 is newer than 2.0-1; the pinned 2.5-1 is
# older than 1:2.0-1), a held package with a newer candidate is HELD, rc and
# un entries are not installed, and nothing else reaches stdout.
@test "the report lists every package once with its true state" {
    run --separate-stderr "$ENGINE" --machine-status
    assert_success
    assert_equal "$output" "$EXPECTED_REPORT"
    assert_equal "$stderr" ""
}

@test "an ordinary user gets the same report, and the machine is left as it was" {
    local before
    before=$(snapshot)
    run --separate-stderr as_nobody "$ENGINE" --machine-status
    assert_success
    assert_equal "$output" "$EXPECTED_REPORT"
    run "$ENGINE" --machine-status
    assert_success
    assert_equal "$(snapshot)" "$before"
}

@test "the engine runs through a symbolic link from any working directory" {
    mkdir "$FIX/bin"
    ln -s "$ENGINE" "$FIX/bin/tarnwick"
    cd /
    run --separate-stderr "$FIX/bin/tarnwick" --machine-status
    assert_success
    assert_equal "$output" "$EXPECTED_REPORT"
}

@test "apt or dpkg that cannot be read end with status 5 and the reason" {
    run --separate-stderr env DPKG_ADMINDIR="$FIX/missing" "$ENGINE" --machine-status
    assert_failure 5
    assert_equal "$output" ""
    assert_equal "$stderr" "tarnwick: cannot read dpkg's status database $FIX/missing/status: No such file or directory"

    printf 'deb this is not a source line\n' >"$FIX/apt/etc/sources.list"
    run --separate-stderr "$ENGINE" --machine-status
    assert_failure 5
    assert_equal "$output" ""
    assert_regex "$stderr" "Malformed entry"
    assert_regex "$stderr" "tarnwick: apt-cache could not read the package lists"
}

# The shipped catalogue, read against the fixture (which knows only a few of
# its names): one record per name, modules in catalogue order, and a summary
# that adds up.
@test "the shipped modules report each package once, in catalogue order, under valid names" {
    run --separate-stderr "$ENGINE_SOURCE/tarnwick.sh" --machine-status
    assert_success
    local -a modules=() names=()
    local -A count=([CURRENT]=0 [UPDATE_AVAILABLE]=0 [NOT_INSTALLED]=0 [UNAVAILABLE]=0 [HELD]=0 [PHASED]=0 [BROKEN]=0)
    local tag module name state last=""
    while IFS=$'\t' read -r tag module name state _; do
        [[ $tag == PACKAGE ]] || continue
        [[ $name =~ ^[a-z0-9][a-z0-9+.-]+$ ]] || fail "invalid package name: $name"
        [[ -n ${count[$state]+set} ]] || fail "unknown state: $state"
        count[$state]=$((count[$state] + 1))
        [[ $last == "$module" ]] || modules+=("$module")
        last=$module
        names+=("$name")
    done <<<"$output"
    # Then the fixture's packages outside these modules that have a newer
    # candidate.
    assert_equal "${modules[*]}" "core development python node networking web_stack php_stack databases privacy media desktop system"
    assert_equal "$(printf '%s\n' "${names[@]}" | sort | uniq -d)" ""
    assert_equal "${lines[-1]}" "SUMMARY	packages=${#names[@]}	CURRENT=${count[CURRENT]}	UPDATE_AVAILABLE=${count[UPDATE_AVAILABLE]}	NOT_INSTALLED=${count[NOT_INSTALLED]}	UNAVAILABLE=${count[UNAVAILABLE]}	HELD=${count[HELD]}	PHASED=${count[PHASED]}	BROKEN=${count[BROKEN]}"
    assert_equal "$((${#lines[@]} - 1))" "${#names[@]}"
    # Listed by two modules each: printed under the first only.
    assert_line "PACKAGE	core	curl	UPDATE_AVAILABLE	7.88.1-10	7.88.1-10+deb12u8"
    assert_line "PACKAGE	core	git	CURRENT	1:2.39.2-1	1:2.39.2-1"
    assert_line "PACKAGE	databases	mysql-server	UNAVAILABLE	(none)	(none)"
}

# broken FILE CONTENT MESSAGE: the engine copy with FILE replaced must refuse
# to run, with status 7 and MESSAGE.
broken() {
    local file=$FIX/engine/$1 saved
    saved=$(cat "$file")
    printf '%s\n' "$2" >"$file"
    run --separate-stderr "$ENGINE" --machine-status
    printf '%s\n' "$saved" >"$file"
    [[ $status == 7 && -z $output && $stderr == "tarnwick: $3" ]] ||
        fail "$1: status $status, stdout '$output', stderr '$stderr'"
}

@test "broken engine files end with status 7 naming the file and the fault" {
    broken modules/node.sh 'define_module node "Node.js" Bad_Name' \
        "module node lists an invalid package name: Bad_Name"
    broken modules/node.sh 'define_module nodejs "Node.js" nodejs' \
        "$FIX/engine/modules/node.sh does not define module node"
    broken config/tarnwick.conf 'lock_timeout = soon' \
        "$FIX/engine/config/tarnwick.conf:1: lock_timeout must be a number of seconds"
    broken config/tarnwick.conf 'colour = red' \
        "$FIX/engine/config/tarnwick.conf:1: unknown setting colour"
    rm "$FIX/engine/modules/media.sh"
    run --separate-stderr "$ENGINE" --machine-status
    assert_failure 7
    assert_equal "$stderr" "tarnwick: cannot read module file $FIX/engine/modules/media.sh"
}
