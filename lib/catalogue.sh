# shellcheck shell=bash
# shellcheck disable=SC2034 # the catalogue's state is read by the files that load this one
# The catalogue (the modules' entries, read from modules/) and the checking
# of comma-separated lists from the command line.

# Module keys in catalogue order; the status report follows this order.
TW_MODULE_KEYS=(core development python node networking web_stack php_stack databases privacy media desktop)

declare -gA MODULE_LABEL=()    # key -> label
ENTRIES=()                    # the entries of all modules, in catalogue order
ENTRY_MODULE=()               # the module of each entry
declare -gA MODULE_SERVICES=() # key -> services to report after the module
declare -gA INTERACTIVE=()     # package -> 1 when its debconf questions stay interactive
CATALOGUE=()                  # every package name once, in catalogue order
declare -gA OWNER=()           # package -> first module that lists it

# The list checker: takes the comma-separated items of the environment variable TW_LIST
# in order and prints "TAB INDEX TAB FAULT" for the first one that is
# empty, does not match `pattern` ("invalid") or is not among the known
# names, one a line on its input ("unknown"); else each distinct item once,
# one per line. One pass, so a list of any length costs its length.
# shellcheck disable=SC2016 # awk's own fields
LIST_AWK='
{ is_known[$0] = 1 }
END {
    n = split(ENVIRON["TW_LIST"], item, ",")
    distinct = ""
    for (i = 1; i <= n; i++) {
        if (item[i] == "") fault = "empty"
        else if (item[i] !~ pattern) fault = "invalid"
        else if (!(item[i] in is_known)) fault = "unknown"
        else {
            if (!(item[i] in seen)) distinct = distinct item[i] "\n"
            seen[item[i]] = 1
            continue
        }
        printf "\t%d\t%s\n", i, fault
        exit
    }
    printf "%s", distinct
}'

# split_commas LIST ARRAY: the comma-separated items, empty ones kept, in
# one linear pass.
split_commas() {
    local -n split_commas_out=$2
    local - IFS=, list=$1,
    set -f
    # shellcheck disable=SC2206 # split at the commas, globbing off
    split_commas_out=($list)
}

# check_list LIST PATTERN KNOWN RESULT: checks LIST against the known names
# (KNOWN: one a line, handed to awk on its input). RESULT (an array the caller names) becomes
# the distinct items of LIST in order; or, for the first item at fault, two
# words: its fault ("empty", "invalid" or "unknown") and its index (from 1).
# Returns 1 when an item is at fault; exits when awk fails.
check_list() {
    local -n check_list_out=$4
    local output rc=0
    # The list from the command line is one argument already: it fits one.
    output=$(printf '%s\n' "$3" | TW_LIST=$1 awk -v pattern="$2" "$LIST_AWK") || rc=$?
    ((rc == 0)) || die "$EXIT_BROKEN" "awk failed while checking the list $(quoted "$1") (exit status $rc)"
    if [[ $output == $'\t'* ]]; then
        output=${output#$'\t'}
        check_list_out=("${output#*$'\t'}" "${output%%$'\t'*}")
        return 1
    fi
    local - IFS=$'\n'
    set -f
    # shellcheck disable=SC2206 # one valid name per line, globbing off
    check_list_out=($output)
}

# Debian policy: lower-case letters, digits, + - and ., at least two
# characters, starting with a letter or digit.
valid_package_name() {
    [[ $1 =~ ^[a-z0-9][a-z0-9+.-]+$ ]]
}

# split_entry ENTRY ARRAY: the names of one entry.
split_entry() {
    local -n split_entry_out=$2
    local - IFS="|"
    set -f
    # shellcheck disable=SC2206 # split at the bars, globbing off
    split_entry_out=($1)
}

# load_catalogue ENGINE_DIR: sources each module file of ENGINE_DIR/modules
# (whose define_module, module_services and interactive_packages, from
# modules/common.sh, fill the catalogue) and checks every name.
load_catalogue() {
    local key file i name module
    local -a names
    for key in "${TW_MODULE_KEYS[@]}"; do
        file=$1/modules/$key.sh
        [[ -r $file ]] || die "$EXIT_BROKEN" "cannot read module file $file"
        # shellcheck source=/dev/null
        source "$file"
        [[ -n ${MODULE_LABEL[$key]-} ]] || die "$EXIT_BROKEN" "$file does not define module $key"
    done
    # The names of each entry, split at its bars as split_entry does; inline,
    # as this loop runs on every start.
    local - IFS="|"
    set -f
    for i in "${!ENTRIES[@]}"; do
        # shellcheck disable=SC2206 # split at the bars, globbing off
        names=(${ENTRIES[i]}) module=${ENTRY_MODULE[i]}
        for name in "${names[@]}"; do
            [[ -z ${OWNER[$name]-} ]] || continue
            OWNER[$name]=$module
            CATALOGUE+=("$name")
        done
    done
    # One match for the whole catalogue; the loop only names the culprit.
    local IFS=" "
    [[ " ${CATALOGUE[*]}" =~ ^(\ [a-z0-9][a-z0-9+.-]+)*$ ]] && return 0
    for name in "${CATALOGUE[@]}"; do
        valid_package_name "$name" ||
            die "$EXIT_BROKEN" "module ${OWNER[$name]} lists an invalid package name: $(quoted "$name")"
    done
}
