#!/usr/bin/env bats
# shellcheck disable=SC2154,SC2034 # run --separate-stderr sets $stderr; the helpers of suites.bash read the worlds
# --package-info on a machine with Debian's suites: the reason for each
# state the report gives, the fields against apt-cache show of the version
# described, the archive it comes from, virtual names and alternatives,
# names it refuses, and that it writes nothing.

load suites

SUITE_PACKAGES=(
    # A security update, copied into -updates as Debian does.
    "bookworm|libssl3|1.0-1|Installed-Size: 900"
    "bookworm-security|libssl3|1.1-1|Installed-Size: 1234|Section: libs|Homepage: https://ssl.invalid/"
    "bookworm-updates|libssl3|1.1-1|Installed-Size: 1234|Section: libs|Homepage: https://ssl.invalid/"
    # An ordinary update, outside the catalogue.
    "bookworm|tzdata|2024a-1"
    "bookworm-updates|tzdata|2025b-1|Section: localization"
    # Current, with a long description: a paragraph, a blank line, a
    # verbatim line.
    "bookworm|quiet|1.0-1|Installed-Size: 2048|Section: utils|Homepage: https://quiet.invalid/"
    "| Quiet does nothing, and does it well."
    "| It keeps to itself."
    "| ."
    "|   verbatim: two blanks before it"
    "bookworm|fresh|2.0-1|Installed-Size: 7"
    "bookworm|heldpkg|1.1-1"
    "bookworm|jq|1.0-1"
    "bookworm-updates|jq|2.0-1|Phased-Update-Percentage: 0"
    "bookworm|tmux|3.3a-3|Depends: libevent, nowhere-lib"
    "bookworm|libevent|2.1-1"
    "bookworm|mailer|1.0-1|Installed-Size: 300|Provides: mail-transport-agent"
    "bookworm|pinned|1.0-1"
    "bookworm|browser-esr|1.0-1"
    # Installed in the second architecture only.
    "bookworm|fortool:i386|1.0-1|Installed-Size: 11"
)

setup_file() {
    # The long description's lines join the entry before them.
    local -a joined=()
    local entry
    for entry in "${SUITE_PACKAGES[@]}"; do
        if [[ $entry == "|"* ]]; then
            joined[-1]+=$entry
        else
            joined+=("$entry")
        fi
    done
    SUITE_PACKAGES=("${joined[@]}")
    setup_suites
    # Debian's lists carry the long descriptions in Translation-en files, by
    # the md5 of the package list's description; apt shows them as
    # Description-en.
    local dists=$SUITE_REPO/dists/bookworm translation
    translation=$dists/main/i18n/Translation-en
    mkdir -p "${translation%/*}"
    printf 'Package: fresh\nDescription-md5: %s\nDescription-en: test package fresh\n Fresh is new.\n .\n Really.\n\n' \
        "$(printf 'test package fresh\n' | md5sum | cut -d' ' -f1)" >"$translation"
    printf ' %s %s main/i18n/Translation-en\n' "$(sha256sum <"$translation" | cut -d' ' -f1)" \
        "$(stat -c %s "$translation")" >>"$dists/Release"
    chmod -R a+rX "$dists"
}
teardown_file() { teardown_suites; }

setup() {
    DPKG_STATUS=(
        "libssl3|install ok installed|1.0-1"
        "tzdata|install ok installed|2024a-1"
        "quiet|install ok installed|1.0-1"
        "heldpkg|hold ok installed|1.0-1"
        "jq|install ok installed|1.0-1"
        "tmux|install ok unpacked|3.3a-3|Depends: libevent, nowhere-lib"
        "localonly|install ok installed|0.5-1|Installed-Size: 64"
        "fortool:i386|install ok installed|1.0-1"
    )
    PINS=()
    make_suites_machine libssl3 quiet fresh heldpkg jq tmux mail-transport-agent ghost pinned \
        "'browser|browser-esr'" fortool
    printf 'Package: pinned\nPin: version *\nPin-Priority: -1\n' >"$FIX/apt/etc/preferences.d/never"
    # apt ignores phasing in a container; this makes it defer every phased update.
    printf 'APT::Get::Never-Include-Phased-Updates "true";\n' >"$FIX/apt/etc/apt.conf.d/phasing"
    chmod -R a+rX "$FIX/apt/etc"
}
teardown() { remove_machine; }

# info NAME: runs --package-info NAME as an ordinary user; it must succeed
# without a word on stderr. INFO_FIELD[FIELD] holds each field's value
# (the Description lines joined by newlines).
declare -gA INFO_FIELD=()
info() {
    run --separate-stderr as_nobody "$ENGINE" --package-info "$1"
    assert_success
    assert_equal "$stderr" ""
    INFO_FIELD=()
    local line field
    for line in "${lines[@]}"; do
        [[ $line == *$'\t'* ]] || fail "not a FIELD TAB value line: '$line'"
        field=${line%%$'\t'*}
        if [[ $field == Description && -n ${INFO_FIELD[Description]+set} ]]; then
            INFO_FIELD[Description]+=$'\n'${line#*$'\t'}
        else
            [[ -z ${INFO_FIELD[$field]+set} ]] || fail "$1: field $field twice"
            INFO_FIELD[$field]=${line#*$'\t'}
        fi
    done
    assert_equal "${lines[0]}" "Package	$1"
}

# show_field KEY=VERSION FIELD: the field of apt-cache show's one record.
show_field() {
    apt-cache show -- "$1" | sed -n "s/^$2: //p"
}

@test "the reason follows the state that the report gives each name" {
    run --separate-stderr as_nobody "$ENGINE" --machine-status
    assert_success
    local -A report_state=()
    local tag name state
    while IFS=$'\t' read -r tag _ name state _; do
        [[ $tag != PACKAGE ]] || report_state[$name]=$state
    done <<<"$output"
    # name, its state in the report, the reason.
    local -a cases=(
        "libssl3|UPDATE_AVAILABLE|1.1-1 from bookworm-security"
        "tzdata|UPDATE_AVAILABLE|2025b-1 from bookworm-updates"
        "quiet|CURRENT|1.0-1 is installed; apt offers nothing newer"
        "fresh|NOT_INSTALLED|not installed; apt offers 2.0-1 from bookworm"
        "mail-transport-agent|NOT_INSTALLED|not installed; apt offers 1.0-1 from bookworm (as mailer)"
        "heldpkg|HELD|on hold (apt-mark hold)"
        "jq|PHASED|a phased update that apt's upgrade still defers on this machine"
        "tmux|BROKEN|dpkg left it unpacked; unmet dependencies: Depends: libevent but it is not installed; Depends: nowhere-lib but it is not installable"
        "ghost|UNAVAILABLE|no package list offers it"
        "pinned|UNAVAILABLE|no package list offers it (apt has no installation candidate)"
        "browser-esr|NOT_INSTALLED|not installed; apt offers 1.0-1 from bookworm"
        "fortool|CURRENT|1.0-1 is installed; apt offers nothing newer"
    )
    local entry reason
    for entry in "${cases[@]}"; do
        IFS='|' read -r name state reason <<<"$entry"
        assert_equal "$name ${report_state[$name]-}" "$name $state"
        info "$name"
        assert_equal "$name: ${INFO_FIELD[Reason]-}" "$name: $reason"
    done
    # Every state of the report has its reason here.
    assert_equal "$(printf '%s\n' "${report_state[@]}" | sort -u | tr '\n' ' ')" \
        "BROKEN CURRENT HELD NOT_INSTALLED PHASED UNAVAILABLE UPDATE_AVAILABLE "
}

@test "the fields are apt-cache show's of the version described: sizes in bytes, the long text line by line" {
    info quiet
    assert_equal "${INFO_FIELD[Summary]}" "test package quiet"
    assert_equal "${INFO_FIELD[Description]}" "Quiet does nothing, and does it well.
It keeps to itself.

  verbatim: two blanks before it"
    assert_equal "${INFO_FIELD[Section]}" "utils"
    assert_equal "${INFO_FIELD[Homepage]}" "https://quiet.invalid/"
    assert_equal "${INFO_FIELD[Origin]}" "bookworm"
    assert_equal "$(printf '%s\n' "${lines[@]}" | cut -f1 | uniq | tr '\n' ' ')" \
        "Package Summary Description Section Homepage Download-Size Installed-Size Origin Reason "

    # Candidate, installed version or provider: name, apt's record.
    local -a cases=(
        "quiet quiet=1.0-1"
        "libssl3 libssl3=1.1-1"
        "fresh fresh=2.0-1"
        "tmux tmux=3.3a-3"
        "mail-transport-agent mailer=1.0-1"
        "heldpkg heldpkg=1.1-1"
        "jq jq=2.0-1"
        "fortool fortool:i386=1.0-1"
    )
    local entry name record size installed
    for entry in "${cases[@]}"; do
        read -r name record <<<"$entry"
        info "$name"
        size=$(show_field "$record" Size)
        installed=$(show_field "$record" Installed-Size)
        [[ $size =~ ^[0-9]+$ ]] || fail "$record: apt-cache show gives Size '$size'"
        assert_equal "$name ${INFO_FIELD[Download-Size]-}" "$name $size"
        if [[ -n $installed ]]; then
            assert_equal "$name ${INFO_FIELD[Installed-Size]-}" "$name $((installed * 1024))"
        else
            assert_equal "$name ${INFO_FIELD[Installed-Size]-none}" "$name none"
        fi
        assert_equal "$name ${INFO_FIELD[Summary]}" "$name test package ${record%%[:=]*}"
    done
    info libssl3
    assert_equal "${INFO_FIELD[Installed-Size]}" "$((1234 * 1024))"
    assert_equal "${INFO_FIELD[Section]} ${INFO_FIELD[Homepage]}" "libs https://ssl.invalid/"

    # Where apt has the translation of a description, that is the text.
    printf 'Acquire::Languages { "en"; };\n' >"$FIX/apt/etc/apt.conf.d/languages"
    apt-get update -qq >/dev/null
    chmod -R a+rX "$FIX/apt"
    run apt-cache show fresh=2.0-1
    assert_line "Description-en: test package fresh"
    info fresh
    assert_equal "${INFO_FIELD[Summary]}" "test package fresh"
    assert_equal "${INFO_FIELD[Description]}" "Fresh is new.

Really."

    # Installed, and no list offers it: dpkg's record, without a download.
    info localonly
    assert_equal "${INFO_FIELD[Installed-Size]}" "$((64 * 1024))"
    assert_equal "${INFO_FIELD[Summary]}" "test package localonly"
    assert_equal "${INFO_FIELD[Download-Size]-none} ${INFO_FIELD[Origin]-none}" "none none"
    assert_equal "${INFO_FIELD[Reason]}" "0.5-1 is installed; apt offers nothing newer"

    # Nothing to describe: the name and the reason alone.
    info ghost
    assert_equal "${#lines[@]}" 2
}

@test "a security candidate comes from the security archive, though -updates carries it too" {
    # apt lists the candidate's archives by priority; whichever it lists
    # first, the security archive is named.
    run apt-cache policy -- libssl3
    assert_line --regexp "bookworm-updates/main"
    assert_line --regexp "bookworm-security/main"
    info libssl3
    assert_equal "${INFO_FIELD[Origin]}" "bookworm-security"
    run --separate-stderr as_nobody "$ENGINE" --machine-status
    assert_line "SECURITY	libssl3"
    info tzdata
    assert_equal "${INFO_FIELD[Origin]}" "bookworm-updates"
    # The suite names the archive where a Release file has no codename.
    sed -i '/^Codename: /d' "$FIX"/apt/state/lists/*bookworm-updates_*Release
    info tzdata
    assert_equal "${INFO_FIELD[Origin]}" "stable-updates"
}

@test "names it does not know, invalid names and other command lines are refused with status 2" {
    # the name -> the message
    local -a cases=(
        "libevent -> package libevent is neither covered by any module nor installed"
        "no-such-thing -> package no-such-thing is neither covered by any module nor installed"
        "Bad_Name -> not a valid Debian package name: Bad_Name"
        "a -> not a valid Debian package name: a"
        "browser|esr -> not a valid Debian package name: browser\\|esr"
        " -> not a valid Debian package name: ''"
    )
    local entry name message
    for entry in "${cases[@]}"; do
        name=${entry%% -> *} message=${entry#* -> }
        run --separate-stderr as_nobody "$ENGINE" --package-info "$name"
        assert_equal "$name: $status $output" "$name: 2 "
        assert_equal "$stderr" "tarnwick: $message"
    done
    local -a lines_of_words=(
        "--package-info"
        "--package-info quiet fresh"
        "--dry-run --package-info quiet"
        "--package-info quiet --machine-status"
    )
    local words
    for words in "${lines_of_words[@]}"; do
        # shellcheck disable=SC2086 # the words of the command line
        run --separate-stderr as_nobody "$ENGINE" $words
        assert_equal "$words: $status $output" "$words: 2 "
        assert_regex "$stderr" "^tarnwick: "
    done
}

@test "it needs no root and writes nothing, neither under the ordinary user's home nor in apt's or dpkg's files" {
    local before name
    before=$(snapshot)
    for name in libssl3 quiet tmux mail-transport-agent jq ghost libevent; do
        as_nobody "$ENGINE" --package-info "$name" >/dev/null 2>&1 || true
    done
    "$ENGINE" --package-info tmux >/dev/null
    assert_equal "$(snapshot)" "$before"
}

# failing PROGRAM WORD: a stand-in for PROGRAM in FIX/bin that fails with
# status 100 when one of its arguments is WORD, and is the real one else.
failing() {
    mkdir -p "$FIX/bin"
    # shellcheck disable=SC2016 # the stand-in's own script
    printf '#!/bin/bash\nfor word; do [[ $word != %s ]] || exit 100; done\nexec %s "$@"\n' "$2" "$(command -v "$1")" \
        >"$FIX/bin/$1"
    chmod a+rx "$FIX/bin" "$FIX/bin/$1"
}

@test "when apt fails, it says so: with status 5 where nothing can be said, else on stderr beside what it can say" {
    # program, the argument it fails on, name asked about, status, what
    # stderr says, a line of the output
    local -a cases=(
        "apt-cache|show|quiet|5|apt-cache show could not show quiet 1.0-1 (exit status 100)|"
        "apt-cache|policy|quiet|5|apt-cache could not read the package lists (exit status 100)|"
        "apt-get|check|tmux|0|apt-get check failed (exit status 100); the unmet dependencies are not known|Reason	dpkg left it unpacked"
        "apt-config|APT::Architecture|libssl3|0|apt-config failed (exit status 100): archives are named as the package sources name them|Origin	bookworm-security"
        "apt-config|Dir::Cache::pkgcache/f|libssl3|5|apt-config could not read apt's configuration (exit status 100)|"
    )
    local entry program word name expected message line
    for entry in "${cases[@]}"; do
        IFS='|' read -r program word name expected message line <<<"$entry"
        rm -rf "${FIX:?}/bin"
        failing "$program" "$word"
        run --separate-stderr as_nobody env PATH="$FIX/bin:$PATH" "$ENGINE" --package-info "$name"
        assert_equal "$program $word: $status" "$program $word: $expected"
        # The machine's reading cannot go on without apt's directories; the
        # details' own apt-config call (the native architecture) may fail.
        [[ $'\n'$stderr$'\n' == *$'\n'"tarnwick: $message"$'\n'* ]] ||
            fail "$program $word: stderr '$stderr' lacks 'tarnwick: $message'"
        [[ $program == apt-config ]] || assert_equal "$stderr" "tarnwick: $message"
        if [[ -n $line ]]; then
            assert_line "$line"
        else
            assert_equal "$output" ""
        fi
    done
}
