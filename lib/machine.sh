# shellcheck shell=bash
# shellcheck disable=SC2034 # the reading's state is read by the files that load this one
# shellcheck disable=SC2153 # the catalogue is lib/catalogue.sh's
# Reading the machine: what dpkg has, what apt offers, and how old the
# package lists are; lib/judge.awk judges them.

# One reading of the machine, for the report and for a run alike. For each
# name asked about:
#   STATE      CURRENT, UPDATE_AVAILABLE, NOT_INSTALLED, UNAVAILABLE, HELD,
#              PHASED or BROKEN
#   INSTALLED  the version dpkg has of a package that is installed or partly
#              installed (unset when it has none)
#   CANDIDATE  the version apt would install (unset when there is none)
#   TARGET     the name for apt-get: the name itself, "name:arch" for a
#              package installed in a foreign architecture only, or the one
#              package that provides a virtual name
#   DPKG_STATE dpkg's status of the instance that counts ("" when none)
#   WHY        why a name is UNAVAILABLE, in apt's words
declare -gA STATE=() INSTALLED=() CANDIDATE=() TARGET=() DPKG_STATE=() WHY=()
MACHINE_PARTLY=0 # the last reading found a package partly installed, named or not

# Extra apt options for read-only use (a dry run must not even write apt's cache).
APT_READ_OPTS=()

DPKG_ADMIN=${DPKG_ADMINDIR:-/var/lib/dpkg}
# shellcheck disable=SC2016 # dpkg-query's own format fields
DPKG_FORMAT='${binary:Package}\t${db:Status-Want}\t${db:Status-Status}\t${Version}\n'

# dpkg's states of a package that is partly installed: a run installs it again.
PARTLY_INSTALLED=" unpacked half-configured half-installed "

# How long a reading goes on reading again while the package lists or dpkg's
# database change under it (apt-get update, a dpkg run), in seconds: well
# within the 90 seconds that the console gives a status report.
REREAD_SECONDS=30

# The names on one command line of apt-cache, in bytes: far below the
# smallest limit the kernel sets for a command line.
BATCH_BYTES=65536

JUDGE_AWK=${BASH_SOURCE[0]%/*}/judge.awk

# The judge's restart section during a report (machine_report); a reading
# for a run has none.
REPORT_RESTART=""

# Where apt keeps its lists, archives, binary caches and success stamp, and
# the directory of dpkg's status file, as configured here (apt_dirs).
APT_LISTS_DIR="" APT_ARCHIVES_DIR="" APT_STATUS_DIR="" APT_PKGCACHE="" APT_SRCPKGCACHE="" APT_SUCCESS_STAMP=""

# apt_dirs: the directories above, from one apt-config call (once).
apt_dirs() {
    [[ -z $APT_LISTS_DIR ]] || return 0
    local out rc=0 lists="" archives="" status="" state="" pkgcache="" srcpkgcache=""
    out=$(apt-config shell lists Dir::State::lists/d archives Dir::Cache::archives/d \
        status Dir::State::status/f state Dir::State/d pkgcache Dir::Cache::pkgcache/f \
        srcpkgcache Dir::Cache::srcpkgcache/f) || rc=$?
    ((rc == 0)) || die "$EXIT_PKGDB" "apt-config could not read apt's configuration (exit status $rc)"
    # apt-config shell prints shell assignments, each value quoted.
    eval "$out"
    APT_LISTS_DIR=${lists:-/var/lib/apt/lists/} APT_ARCHIVES_DIR=$archives APT_STATUS_DIR=${status%/*}
    APT_PKGCACHE=$pkgcache APT_SRCPKGCACHE=$srcpkgcache
    # apt's record of its last successful refresh, where something keeps one
    # (apt's periodic job, Ubuntu's update hook, and the engine's own runs).
    APT_SUCCESS_STAMP=${state}periodic/update-success-stamp
}

# dpkg-query treats a missing database as an empty one, so check it first.
check_dpkg_readable() {
    local status_file=$DPKG_ADMIN/status reason
    [[ ! -f $status_file || ! -r $status_file ]] || return 0
    reason=$({ : <"$status_file"; } 2>&1) || true
    die "$EXIT_PKGDB" "cannot read dpkg's status database $status_file: ${reason##*: }"
}

# dpkg_lines FORMAT OUT: dpkg-query's line in FORMAT for every package dpkg
# knows, into the variable OUT; empty for a database without packages
# (there dpkg-query exits with 1). Exits when dpkg-query fails.
dpkg_lines() {
    local -n dpkg_lines_out=$2
    local rc=0 reason
    # "*": every package dpkg knows, a selection without the package (a hold
    # on a package that is not installed) included.
    dpkg_lines_out=$(dpkg-query -W -f="$1" -- '*' 2>/dev/null) || rc=$?
    ((rc == 0)) && return 0
    if ((rc == 1)) && [[ -z $dpkg_lines_out ]]; then
        # No package at all, or a failure: dpkg-query says which (in the C
        # locale), and its answer then counts.
        rc=0
        dpkg_lines_out=$(dpkg-query -W -f="$1" -- '*' 2>&1) || rc=$?
        ((rc != 0)) || return 0
        if ((rc == 1)) && [[ $dpkg_lines_out == "dpkg-query: no packages found matching *" ]]; then
            dpkg_lines_out=""
            return 0
        fi
    fi
    reason=$(dpkg-query -W -- '*' 2>&1 >/dev/null) || true
    die "$EXIT_PKGDB" "dpkg-query could not read the package database in $DPKG_ADMIN (exit status $rc)${reason:+: ${reason%%$'\n'*}}"
}

# machine_stamp OUT: a line "path TAB inode TAB size TAB mtime" for apt's
# lists directory and each file in it, apt's binary caches and its success
# stamp, dpkg's status database and its journal directory with each file in
# it: what changes when apt-get update or dpkg writes. An ordinary user can
# read all of it, though not the lock files. Returns 0, or 1 when a file
# vanished while find read the directory (apt-get update at work); exits
# when find fails otherwise.
machine_stamp() {
    local -n machine_stamp_out=$1
    local path rc=0 errors="" found entry
    local -a paths=()
    for path in "${APT_LISTS_DIR%/}" "$DPKG_ADMIN/status" "$DPKG_ADMIN/updates" "$APT_PKGCACHE" \
        "$APT_SRCPKGCACHE" "$APT_SUCCESS_STAMP"; do
        [[ -z $path || ! -e $path ]] || paths+=("$path")
    done
    machine_stamp_out=""
    ((${#paths[@]} > 0)) || return 0
    # find's lines and its complaints in one stream, told apart by the "="
    # that starts each line of its own.
    found=$(find "${paths[@]}" -maxdepth 1 ! -name partial ! -name lock \
        -printf '=%p\t%i\t%s\t%T@\n' 2>&1) || rc=$?
    local - IFS=$'\n'
    set -f
    for entry in $found; do
        if [[ $entry == =* ]]; then
            machine_stamp_out+=${entry#=}$'\n'
        elif [[ $entry != *": No such file or directory" ]]; then
            errors+=${errors:+; }$entry
        fi
    done
    machine_stamp_out=${machine_stamp_out%$'\n'}
    ((rc != 0)) || return 0
    [[ -n $errors ]] || return 1
    die "$EXIT_PKGDB" "find could not read apt's lists and dpkg's database (exit status $rc): $errors"
}

# lists_time STAMP: the time (seconds since the epoch) of the last refresh of
# the package lists as far as can be told, from machine_stamp's lines:
# apt's success stamp, or the newest Release file, whose time is the
# archive's and so never later than its download; the later of the two when
# both exist. Prints nothing when neither does.
lists_time() {
    local line path time newest=0 tab=$'\t'
    local - IFS=$'\n'
    set -f
    for line in $1; do
        path=${line%%"$tab"*}
        [[ $path == "$APT_SUCCESS_STAMP" || $path == "${APT_LISTS_DIR%/}"/*Release ]] || continue
        time=${line##*"$tab"} time=${time%%.*}
        ((time <= newest)) || newest=$time
    done
    ((newest == 0)) || printf '%s' "$newest"
}

# lists_age OUT: the seconds since the package lists were last refreshed
# (lists_time), empty when nothing tells.
lists_age() {
    local -n lists_age_out=$1
    local stamp rc=0 time
    apt_dirs
    machine_stamp stamp || rc=$?
    # A file that vanished while find read: apt-get update is at work; its
    # lists are read again.
    ((rc == 0)) || machine_stamp stamp || true
    time=$(lists_time "$stamp")
    lists_age_out=""
    [[ -z $time ]] || lists_age_out=$((EPOCHSECONDS - time))
    [[ -z $lists_age_out ]] || ((lists_age_out >= 0)) || lists_age_out=0
}

# check_lists: exits when apt knows no package list at all (a fresh system,
# or one whose lists were cleaned), as then every package would look
# unavailable. Asked only when no version of the names came from a list.
check_lists() {
    local policy line entry="" rc=0 IFS=$'\n'
    local -
    policy=$(apt-cache "${APT_READ_OPTS[@]}" policy) || rc=$?
    ((rc == 0)) || die "$EXIT_PKGDB" "apt-cache could not read the package lists (exit status $rc)"
    set -f
    # "Package files:", then each file's priority and name, each followed by
    # its release line; dpkg's status database is the one of release "a=now".
    for line in $policy; do
        case $line in
            "Pinned packages:") break ;;
            "     release a=now") entry="" ;;
            "     "*) [[ -z $entry ]] || return 0 ;;
            " "[0-9-]*) entry=$line ;;
        esac
    done
    [[ -z $entry ]] || return 0
    die "$EXIT_PKGDB" "apt knows no package lists, so nothing can be said about what the repositories offer: run \"sudo apt-get update\" and try again"
}

# apt_batches OUT NAMES COMMAND...: the output of COMMAND with the names
# (NAMES: one a line) after it, in batches of at most BATCH_BYTES of names
# (a longer name alone), into the variable OUT; returns the first failing
# batch's status.
apt_batches() {
    local -n apt_batches_out=$1
    local list=$2 rc=0
    shift 2
    local -a names
    local - IFS=$'\n'
    set -f
    # shellcheck disable=SC2206 # one name a line, globbing off
    names=($list)
    # One capture of every batch's output: no string grows batch by batch.
    apt_batches_out=$(each_batch names "$@") || rc=$?
    apt_batches_out+=$'\n'
    return "$rc"
}

# each_batch NAMES COMMAND...: runs COMMAND with the names of the array
# NAMES after it, in batches of at most BATCH_BYTES of names, as many as fit
# (found from the length of the joined names, not name by name); returns
# the first failing batch's status.
each_batch() {
    local -n each_batch_names=$1
    shift
    local IFS=' ' start=0 count=$((BATCH_BYTES / 2)) left=${#each_batch_names[@]} joined
    while ((left > 0)); do
        ((count <= left)) || count=$left
        # Fewer names, in proportion, until they fit.
        while joined="${each_batch_names[*]:start:count}" && ((${#joined} + 1 >= BATCH_BYTES && count > 1)); do
            count=$((count * (BATCH_BYTES - 1) / (${#joined} + 1)))
            ((count > 0)) || count=1
        done
        "$@" "${each_batch_names[@]:start:count}" 2>/dev/null || return
        start=$((start + count)) left=$((left - count))
    done
}

# judge_input SECTION TEXT...: the judge's input: each TEXT under its
# SECTION's line.
judge_input() {
    while (($# > 1)); do
        printf '\037%s\n%s\n' "$1" "$2"
        shift 2
    done
}

# dpkg_names_lines FORMAT OUT NAME...: dpkg-query's line in FORMAT (one
# line a package) for each instance dpkg knows of the names (NAME and
# NAME:*), into the variable OUT. Exits when dpkg-query fails.
dpkg_names_lines() {
    local -n dpkg_names_out=$2
    local format=$1 name rc=0 reason="" found line
    shift 2
    local -a patterns=()
    for name; do
        patterns+=("$name" "$name:*")
    done
    # dpkg's lines and its complaints in one stream, told apart by the "="
    # that starts each line of its own: status 1 with no complaint but
    # that a name matches no package is an answer.
    found=$(dpkg-query -W -f="=$format" -- "${patterns[@]}" 2>&1) || rc=$?
    dpkg_names_out=""
    local - IFS=$'\n'
    set -f
    for line in $found; do
        if [[ $line == =* ]]; then
            dpkg_names_out+=${line#=}$'\n'
        elif [[ $line != "dpkg-query: no packages found matching "* ]]; then
            reason+=${reason:+; }$line
        fi
    done
    dpkg_names_out=${dpkg_names_out%$'\n'}
    ((rc != 0)) || return 0
    if ((rc == 1)) && [[ -z $reason && $'\n'$found == *$'\n'"dpkg-query: no packages found matching "* ]]; then
        return 0
    fi
    [[ -n $reason ]] || reason=$(dpkg-query -W -- '*' 2>&1 >/dev/null) || true
    die "$EXIT_PKGDB" "dpkg-query could not read the package database in $DPKG_ADMIN (exit status $rc)${reason:+: ${reason%%$'\n'*}}"
}

# one_reading OUT FAULT STAMP OWNERS SCOPE NAME...: the judge's lines for
# the names, into the array OUT, from one dpkg-query call and batched
# apt-cache policy calls; STAMP is machine_stamp's lines; the report when
# OWNERS (one a line) holds the names' modules (a name may then be an entry
# of alternatives). SCOPE "all" reads every package dpkg knows; "names"
# only the names' own (then PARTLY speaks of them alone), all of them when
# a name is virtual (its provider counts); "run" as "names", and then,
# when none of them is partly installed, only the status of every package,
# for PARTLY (what a run needs: the same answer as "all", for less). FAULT becomes the failed apt
# call and its status when apt failed, for the caller to try again; dpkg
# and the judge end the engine when they fail.
one_reading() {
    local -n one_reading_out=$1 one_reading_fault=$2
    local stamp=$3 owners=$4 scope=$5 IFS=$'\n'
    shift 5
    local entries="$*" dpkg asks out rc=0 what lists sections
    local -a apt_cache=(apt-cache "${APT_READ_OPTS[@]}") apt_get=(apt-get "${APT_READ_OPTS[@]}")
    one_reading_out=() one_reading_fault=""
    lists=$(lists_time "$stamp")
    # A few names only: more go the way of all.
    ((${#entries} < BATCH_BYTES / 4)) || scope=all
    if [[ $scope != all ]]; then
        dpkg_names_lines "$DPKG_FORMAT" dpkg "$@"
    else
        dpkg_lines "$DPKG_FORMAT" dpkg
    fi
    local releases="" line
    for line in $stamp; do
        line=${line%%$'\t'*}
        [[ $line != "${APT_LISTS_DIR%/}"/*Release ]] || releases+=$line$'\n'
    done
    sections=(entries "$entries")
    [[ -z $owners ]] || sections+=(owners "$owners")
    sections+=(releases "${releases%$'\n'}")
    [[ -z $REPORT_RESTART ]] || sections+=(restart "$REPORT_RESTART")
    asks=$(judge_input "${sections[@]}" dpkg "$dpkg" | awk -v step=ask -f "$JUDGE_AWK") || rc=$?
    ((rc == 0)) || die "$EXIT_BROKEN" "the engine's judge failed (awk exit status $rc)"
    local -a ask_names more_sections=()
    set -f
    # shellcheck disable=SC2206 # one name a line, globbing off
    ask_names=($asks)
    # apt's policy goes from apt-cache straight into the judge, and its
    # status after it; a later pass (after a NEED) has the judge's own
    # account of that policy instead (its state section).
    local judged="" first_pass=1 apt_status
    while :; do
        rc=0
        # dpkg's lines last: the judge takes each as it comes once it has apt's.
        out=$({
            judge_input "${sections[@]}"
            if ((first_pass)); then
                printf '\037policy\n'
                apt_status=0
                each_batch ask_names "${apt_cache[@]}" policy -- || apt_status=$?
                printf '\037status\n%d\n' "$apt_status"
            else
                judge_input state "$judged"
            fi
            judge_input "${more_sections[@]}" dpkg "$dpkg"
        } | awk -v step=judge -v state=1 -v lists="$lists" -f "$JUDGE_AWK") || rc=$?
        if ((rc != 0)) || [[ -z $out ]]; then
            die "$EXIT_BROKEN" "the engine's judge failed (awk exit status $rc)"
        fi
        if [[ $out == $'\037FAULT\t'* ]]; then
            one_reading_fault="apt-cache could not read the package lists (exit status ${out#*$'\t'})"
            return 0
        fi
        [[ $out == $'\037NEED\t'* ]] || break
        first_pass=0
        judged=${out#*$'\n\037state\n'}
        [[ $out == *$'\n\037state\n'* ]] || judged=""
        asks=${out%%$'\n\037state\n'*}
        what=${asks%%$'\n'*} what=${what#*$'\t'}
        if [[ $what == showpkg && $scope != all ]]; then
            # A virtual name: its provider's state counts too.
            scope=all
            dpkg_lines "$DPKG_FORMAT" dpkg
        fi
        if [[ $asks == *$'\n'* ]]; then asks=${asks#*$'\n'}; else asks=""; fi
        case $what in
            showpkg) apt_batches out "$asks" "${apt_cache[@]}" showpkg -- || rc=$? ;;
            extra) apt_batches out "$asks" "${apt_cache[@]}" policy -- || rc=$? ;;
            upgrade)
                out=$("${apt_get[@]}" -s -f upgrade 2>/dev/null) || rc=$?
                ;;
        esac
        if ((rc != 0)); then
            case $what in
                showpkg | extra) one_reading_fault="apt-cache could not read the package lists (exit status $rc)" ;;
                upgrade) one_reading_fault="apt-get could not simulate the upgrade that tells phased updates (exit status $rc)" ;;
            esac
            return 0
        fi
        more_sections+=("$what" "$out")
    done
    if [[ $scope == run && $out != *$'\n'PARTLY$'\t'* ]]; then
        # shellcheck disable=SC2016 # dpkg-query's own format fields
        dpkg_lines '${db:Status-Status}\n' dpkg
        dpkg=$'\n'$dpkg$'\n'
        if [[ $dpkg == *$'\n'unpacked$'\n'* || $dpkg == *$'\n'half-configured$'\n'* ||
            $dpkg == *$'\n'half-installed$'\n'* ]]; then
            out+=$'\n'PARTLY$'\t'
        fi
    fi
    # shellcheck disable=SC2206 # one line each, globbing off
    one_reading_out=($out)
}

# judge_machine OUT OWNERS NAME...: one_reading's lines (without the first),
# into the array OUT. A reading during which the package lists or dpkg's
# database changed is read again, so that it is the answer of one moment;
# so is one that apt could not read (apt may fail on a binary cache that
# apt-get rewrites in the same instant: such a failure is tried twice
# more). When they keep changing for REREAD_SECONDS, the engine ends.
judge_machine() {
    reading "$1" all "$2" "${@:3}"
}

# reading OUT SCOPE OWNERS NAME...: judge_machine's lines, with one_reading's
# SCOPE.
reading() {
    local -n reading_out=$1
    local scope=$2 owners=$3 before after fault rc deadline=$((SECONDS + REREAD_SECONDS)) failures=0
    shift 3
    check_dpkg_readable
    apt_dirs
    while :; do
        # A file that vanished while find read its directory is a change.
        rc=0
        machine_stamp before || rc=$?
        one_reading reading_out fault "$before" "$owners" "$scope" "$@"
        machine_stamp after || rc=$?
        if ((rc != 0)); then
            :
        elif [[ -n $fault ]]; then
            failures=$((failures + 1))
            if ((failures > 2)) && [[ $before == "$after" ]]; then
                # apt says why again, now that no retry hides it.
                apt-cache "${APT_READ_OPTS[@]}" policy >/dev/null || true
                die "$EXIT_PKGDB" "$fault"
            fi
        elif [[ $before == "$after" ]]; then
            break
        fi
        ((SECONDS < deadline)) ||
            die "$EXIT_CHANGING" "the package lists kept changing for $REREAD_SECONDS s; try again"
        sleep 0.$((RANDOM % 5 + 1))
    done
    [[ ${reading_out[0]} == $'KNOWN\t1' ]] || check_lists
    reading_out=("${reading_out[@]:1}")
}

# read_machine NAME...: STATE, INSTALLED, CANDIDATE, TARGET, DPKG_STATE and
# WHY of the names afresh, as judge_machine judges them, and MACHINE_PARTLY;
# other names keep what was read before. dpkg is asked about the names'
# instances, and then only for the status of every package (one_reading's
# scope "run").
read_machine() {
    keep_reading run "$@"
}

# read_names NAME...: read_machine for a few names (such as the one package
# of --package-info), with the same answer for each name, but asking dpkg
# about the names' instances alone, so that it costs little on a machine of
# many packages. MACHINE_PARTLY then says whether one of the names is partly
# installed (for a virtual name: any package).
read_names() {
    keep_reading names "$@"
}

# keep_reading SCOPE NAME...: read_machine, with one_reading's SCOPE.
keep_reading() {
    local scope=$1 name line state installed candidate target tab=$'\t'
    local -a lines
    shift
    reading lines "$scope" "" "$@"
    MACHINE_PARTLY=0
    for line in "${lines[@]}"; do
        if [[ $line == PARTLY$'\t'* ]]; then
            MACHINE_PARTLY=1
            continue
        fi
        name=${line%%"$tab"*} line=${line#*"$tab"}
        state=${line%%"$tab"*} line=${line#*"$tab"}
        installed=${line%%"$tab"*} line=${line#*"$tab"}
        candidate=${line%%"$tab"*} line=${line#*"$tab"}
        target=${line%%"$tab"*} line=${line#*"$tab"}
        STATE[$name]=$state TARGET[$name]=$target DPKG_STATE[$name]=${line%%"$tab"*} WHY[$name]=${line#*"$tab"}
        unset 'INSTALLED[$name]' 'CANDIDATE[$name]'
        [[ $installed == "(none)" ]] || INSTALLED[$name]=$installed
        [[ $candidate == "(none)" ]] || CANDIDATE[$name]=$candidate
    done
}

# machine_report RESTART: the machine-status report: one record per
# catalogue entry, in catalogue order, then the installed packages outside
# the catalogue that have a newer candidate, then the SECURITY, LISTS,
# RESTART and SUMMARY lines; RESTART is the judge's restart section
# (lib/restart.sh), empty for no RESTART lines.
machine_report() {
    local IFS=$'\n' REPORT_RESTART=$1
    local -a lines
    judge_machine lines "${ENTRY_MODULE[*]}" "${ENTRIES[@]}"
    printf '%s\n' "${lines[@]}"
}

# partly_installed OUT: every package that dpkg has partly installed, as
# "name (status)", comma-separated, into the variable OUT, from one
# dpkg-query call.
partly_installed() {
    local -n partly_installed_out=$1
    local out line list="" IFS=$'\n'
    local -
    # shellcheck disable=SC2016 # dpkg-query's own format fields
    dpkg_lines '${db:Status-Status} ${binary:Package}\n' out
    set -f
    for line in $out; do
        [[ $PARTLY_INSTALLED != *" ${line%% *} "* ]] || list+="${list:+, }${line#* } (${line%% *})"
    done
    partly_installed_out=$list
}

# system_packages OUT: the names of the packages that dpkg has installed or
# partly installed outside the catalogue, one a line, into the variable OUT.
system_packages() {
    local -n system_packages_out=$1
    local out line IFS=$'\n'
    local -
    # shellcheck disable=SC2016 # dpkg-query's own format fields
    dpkg_lines '${db:Status-Status} ${Package}\n' out
    system_packages_out=""
    set -f
    for line in $out; do
        [[ $line =~ ^(installed|triggers-[a-z]+|unpacked|half-[a-z]+)\ (.*)$ ]] || continue
        [[ -n ${OWNER[${BASH_REMATCH[2]}]-} ]] || system_packages_out+=${BASH_REMATCH[2]}$'\n'
    done
}
