# shellcheck shell=bash
# shellcheck disable=SC2034 # the refresh's outcome is read by the files that load this one
# Refreshing the package lists (apt-get update) during a real run.

LISTS_MAX_AGE=60 # minutes within which a run does not refresh (lists_max_age)
REFRESH_FAILED=0 # the refresh failed (exit status EXIT_REFRESH)
UNREACHED=()     # the sources that the refresh could not reach

# update_command OUT: the apt-get call that refreshes the lists, into the
# array OUT; a dry run shows exactly this. A source that cannot be reached
# fails the refresh (apt alone only warns of it).
update_command() {
    local -n update_command_out=$1
    update_command_out=(apt-get update --error-on=any)
}

# age_text SECONDS: "12 minutes ago", "less than a minute ago".
age_text() {
    local minutes=$(($1 / 60))
    case $minutes in
        0) printf 'less than a minute ago' ;;
        1) printf '1 minute ago' ;;
        *) printf '%s minutes ago' "$minutes" ;;
    esac
}

# unreached_sources FILE OUT: the sources a failed refresh could not reach,
# as "URI suite", into the array OUT, from apt's output in FILE. apt prints
# the reason for each item that it could not fetch indented, right below
# the item's line ("Err:3 URI suite target"); that layout is the same in
# every language. Exits when awk fails.
unreached_sources() {
    local -n unreached_sources_out=$2
    local out rc=0
    out=$(awk 'prev != "" && /^  [^ ]/ {
            n = split(prev, word, " ")
            source = word[2]
            for (i = 3; i < n; i++) source = source " " word[i]
            if (!(source in seen)) print source
            seen[source] = 1
        }
        { prev = $0 ~ /^[^ :]+:[0-9]+ [^ ]+ / ? $0 : "" }' "$1") || rc=$?
    ((rc == 0)) || die "$EXIT_BROKEN" "awk failed while reading apt's output in $1 (exit status $rc)"
    unreached_sources_out=()
    local - IFS=$'\n'
    set -f
    # shellcheck disable=SC2206 # one source a line, globbing off
    unreached_sources_out=($out)
}

# refresh_lists FORCE DRY_RUN: a run's refresh of the package lists; skipped
# when they are younger than lists_max_age, unless FORCE is 1. A source that
# cannot be reached sets REFRESH_FAILED and UNREACHED; the run goes on with
# the lists it has, as apt does. The refresh's output is kept in RUN_DIR.
refresh_lists() {
    local force=$1 dry=$2 rc=0 age
    local -a command
    update_command command
    if ((force == 0)); then
        lists_age age
        if [[ -n $age ]] && ((age < LISTS_MAX_AGE * 60)); then
            say "The package lists were refreshed $(age_text "$age"), within lists_max_age ($LISTS_MAX_AGE minutes): no refresh (--refresh-lists refreshes them)."
            return 0
        fi
    fi
    if ((dry)); then
        say "would run: $(quoted "${command[@]}")"
        say "(this dry run reads the package lists already on this machine)"
        return 0
    fi
    # apt-get update takes the lists' lock without waiting (apt 2.6 applies
    # no DPkg::Lock::Timeout to it): run_apt waits for it beforehand.
    say "Refreshing the package lists: $(quoted "${command[@]}")"
    CAPTURE=$RUN_DIR/refresh
    # Given SIGINT, apt-get update starts again each download method that
    # the same Ctrl-C ended, and does not stop; SIGTERM ends it at once, and
    # apt keeps the lists it had (it replaces each file whole, once fetched).
    CHILD_STOP=TERM
    run_apt logged "${command[@]}" || rc=$?
    CHILD_STOP=INT
    CAPTURE=""
    if ((rc == 0)); then
        { mkdir -p -- "${APT_SUCCESS_STAMP%/*}" && : >"$APT_SUCCESS_STAMP"; } 2>/dev/null ||
            warn "cannot mark the package lists as refreshed in $APT_SUCCESS_STAMP"
        return 0
    fi
    REFRESH_FAILED=1
    unreached_sources "$RUN_DIR/refresh" UNREACHED
    if ((${#UNREACHED[@]} > 0)); then
        local IFS=,
        warn "could not refresh the package lists from:${UNREACHED[*]/#/ }; going on with the lists already on this machine"
    else
        warn "refreshing the package lists failed (exit status $rc); going on with the lists already on this machine"
    fi
}
