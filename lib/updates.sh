# shellcheck shell=bash
# shellcheck disable=SC2034 # the kind is read by the files that load this one
# --updates: every update that the report offers, installed as --packages
# would install those names.

UPDATES_KIND="" # all or security, for --updates

# update_names KIND OUT: the packages of the report that are UPDATE_AVAILABLE
# (catalogue and "system" records), with KIND "security" only those whose
# candidate a security archive offers, into the array OUT, in report order.
# Held and phased packages are records of their own states, so they are
# never among them.
update_names() {
    local kind=$1 line name tab=$'\t'
    local -n update_names_out=$2
    local -a lines
    local -A secure=()
    local IFS=$'\n'
    judge_machine lines "${ENTRY_MODULE[*]}" "${ENTRIES[@]}"
    IFS=$' \t\n'
    local record="^PACKAGE${tab}[^${tab}]*${tab}([^${tab}]+)${tab}UPDATE_AVAILABLE${tab}"
    for line in "${lines[@]}"; do
        [[ $line != SECURITY"$tab"* ]] || secure[${line#*"$tab"}]=1
    done
    update_names_out=()
    for line in "${lines[@]}"; do
        [[ $line =~ $record ]] || continue
        name=${BASH_REMATCH[1]}
        [[ $kind == all || -n ${secure[$name]-} ]] || continue
        update_names_out+=("$name")
    done
}

# plan_updates KIND: the plan of --updates KIND: that of --packages with
# those names; when there are none, says so (SUMMARY_TEXT too).
plan_updates() {
    local -a names
    update_names "$1" names
    if ((${#names[@]} > 0)); then
        plan_named "${names[@]}"
        return 0
    fi
    SUMMARY_TEXT="no updates to install"
    [[ $1 == all ]] || SUMMARY_TEXT="no security updates to install"
    say "Nothing to do: ${SUMMARY_TEXT}."
}
