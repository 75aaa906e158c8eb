# shellcheck shell=bash
# shellcheck disable=SC2034 # REBOOT_FILE is set by tarnwick.conf and read by a run's summary
# Whether the machine must restart: what a package asked for through
# /run/reboot-required, and a kernel image newer than the running kernel.
# lib/judge.awk decides from the section restart_section writes; after a
# run, needrestart names the services that still use old libraries.

# The file through which packages ask for a reboot (reboot_file in
# tarnwick.conf); its list of packages is the same path with ".pkgs".
REBOOT_FILE=/run/reboot-required

# restart_section OUT REBOOT_FILE: the judge's "restart" section, into the
# variable OUT: "running TAB release" of the running kernel, then, when
# REBOOT_FILE exists, "reboot TAB 1" and "pkg TAB name" for each package its
# list names. Exits when uname fails or the list cannot be read.
restart_section() {
    local -n restart_section_out=$1
    local file=$2 release rc=0 name
    release=$(uname -r) || rc=$?
    if ((rc != 0)) || [[ -z $release ]]; then
        die "$EXIT_BROKEN" "uname could not tell the running kernel's release (exit status $rc)"
    fi
    restart_section_out="running"$'\t'$release$'\n'
    [[ -e $file ]] || return 0
    restart_section_out+="reboot"$'\t'1$'\n'
    [[ -e $file.pkgs ]] || return 0
    [[ -r $file.pkgs ]] || die "$EXIT_PKGDB" "cannot read $file.pkgs"
    while IFS= read -r name || [[ -n $name ]]; do
        [[ -z $name ]] || restart_section_out+="pkg"$'\t'$name$'\n'
    done <"$file.pkgs"
}

# restart_reasons OUT REBOOT_FILE: the reasons for a restart, one a line,
# into the variable OUT, as the report's RESTART lines give them.
restart_reasons() {
    local -n restart_reasons_out=$1
    local section dpkg lines rc=0 line
    restart_section section "$2"
    # shellcheck disable=SC2016 # dpkg-query's own format fields
    dpkg_lines '${binary:Package}\t${db:Status-Want}\t${db:Status-Status}\t${Version}\n' dpkg
    lines=$(printf '\037dpkg\n%s\n\037restart\n%s' "$dpkg" "$section" | awk -v step=restart -f "$JUDGE_AWK") ||
        rc=$?
    ((rc == 0)) || die "$EXIT_BROKEN" "the engine's judge failed (awk exit status $rc)"
    restart_reasons_out=""
    local - IFS=$'\n'
    set -f
    for line in $lines; do
        restart_reasons_out+=${line#RESTART$'\t'}$'\n'
    done
}

# stale_services OUT: the services that still use old libraries after a run,
# one a line as "service TAB command that restarts it", from needrestart's
# batch mode, into the variable OUT; empty where needrestart is missing.
# Needs root to see every process; warns when needrestart fails.
stale_services() {
    local -n stale_services_out=$1
    local out rc=0 line
    stale_services_out=""
    command -v needrestart >/dev/null || return 0
    out=$(needrestart -b 2>/dev/null </dev/null) || rc=$?
    if ((rc != 0)); then
        warn "needrestart could not tell which services use old libraries (exit status $rc)"
        return 0
    fi
    local - IFS=$'\n'
    set -f
    for line in $out; do
        [[ $line =~ ^NEEDRESTART-SVC:\ *([^[:space:]]+)$ ]] || continue
        stale_services_out+=${BASH_REMATCH[1]}$'\t'"systemctl restart ${BASH_REMATCH[1]}"$'\n'
    done
}

# restart_summary REBOOT_FILE: the summary's last lines after a run that
# installed or updated something: why the machine must restart, and the
# services to restart with the command for each.
restart_summary() {
    local reasons services line
    restart_reasons reasons "$1"
    ((EUID != 0)) || stale_services services
    if [[ -n $reasons ]]; then
        local - IFS=$'\n'
        set -f
        for line in $reasons; do
            say "Restart required: $line"
        done
    fi
    [[ -n ${services-} ]] || return 0
    say "Services that still use old libraries (needrestart):"
    local - IFS=$'\n'
    set -f
    for line in $services; do
        say "  ${line%%$'\t'*}: ${line#*$'\t'}"
    done
}
