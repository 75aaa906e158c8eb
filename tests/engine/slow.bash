# shellcheck shell=bash
# Packages whose maintainer scripts run, and take their time, in the
# fixture's root, and a way to run the engine as a terminal runs a command,
# so that a test can signal a run the way a terminal does.

# add_script_package NAME POSTINST [FIELD [PREINST]]: a package with that
# postinst (a shell script body), control field (such as "Depends: x") and
# preinst in REPO, and REPO's index made again.
add_script_package() {
    local name=$1 body=$2 field=${3-} preinst=${4-} package
    package=$REPO/build/$name
    mkdir -p "$package/DEBIAN"
    {
        printf 'Package: %s\nVersion: 1.0-1\nArchitecture: all\n' "$name"
        [[ -z $field ]] || printf '%s\n' "$field"
        printf 'Maintainer: Tarnwick tests <tests@tarnwick.invalid>\nDescription: test package %s\n' "$name"
    } >"$package/DEBIAN/control"
    printf '#!/bin/sh\n%s\n' "$body" >"$package/DEBIAN/postinst"
    chmod 0755 "$package/DEBIAN/postinst"
    if [[ -n $preinst ]]; then
        printf '#!/bin/sh\n%s\n' "$preinst" >"$package/DEBIAN/preinst"
        chmod 0755 "$package/DEBIAN/preinst"
    fi
    dpkg-deb -Zgzip --root-owner-group --build "$package" "$REPO" >/dev/null
    rm -rf "$REPO/build"
    (cd "$REPO" && dpkg-scanpackages --multiversion . /dev/null >Packages 2>/dev/null)
}

# allow_scripts: dpkg runs maintainer scripts in the fixture's root without
# a shell inside it.
allow_scripts() {
    printf 'DPkg::Options { "--force-script-chrootless"; };\n' >"$FIX/apt/etc/apt.conf.d/scripts"
}

# start_engine ARG...: runs the engine as a terminal runs its foreground
# command: in a process group (and session) of its own, with SIGINT and
# SIGQUIT not ignored; ENGINE_PID is its process id (and group), its output
# goes to FIX/engine-output.
start_engine() {
    env --default-signal=INT,QUIT setsid "$ENGINE" "$@" >"$FIX/engine-output" 2>&1 3>&- &
    # shellcheck disable=SC2034 # used by the tests
    ENGINE_PID=$!
}

# wait_until SECONDS WHAT COMMAND...: polls until the command succeeds;
# fails after SECONDS, naming WHAT it waited for.
wait_until() {
    local seconds=$1 what=$2 i
    shift 2
    for ((i = 0; i < seconds * 10; i++)); do
        "$@" && return 0
        sleep 0.1
    done
    fail "waited ${seconds}s for $what; the engine's output: $(cat "$FIX/engine-output")"
}

# run_processes: the processes of this fixture's runs outside the test's own
# session (the engine's session, and dpkg's on apt's pseudo-terminal): each
# as "PID COMMAND".
run_processes() {
    local dir pid own sid
    own=$(ps -o sid= -p $$)
    for dir in /proc/[0-9]*; do
        pid=${dir#/proc/}
        grep -qzs "^APT_CONFIG=$FIX/apt.conf\$" "$dir/environ" || continue
        sid=$(ps -o sid= -p "$pid") || continue
        ((sid != own)) || continue
        printf '%s %s\n' "$pid" "$(tr '\0' ' ' <"$dir/cmdline")"
    done
}
