# shellcheck shell=bash
# shellcheck disable=SC2034 # the plan is read by the files that load this one
# shellcheck disable=SC2153 # the catalogue is lib/catalogue.sh's
# Planning a run: which modules and which of their entries it covers.

PLAN_MODULES=()            # modules in catalogue order
declare -gA PLAN_ENTRIES=() # module -> its entries in this run
PLAN_NAMES=()              # every name of the plan once
declare -gA PLANNED=()      # name -> 1 once planned

# plan_entry KEY ENTRY: adds the names of ENTRY not already planned.
plan_entry() {
    local key=$1 name kept=""
    local -a names
    split_entry "$2" names
    for name in "${names[@]}"; do
        [[ -z ${PLANNED[$name]-} ]] || continue
        PLANNED[$name]=1
        PLAN_NAMES+=("$name")
        kept+=${kept:+|}$name
    done
    [[ -n $kept ]] || return 0
    plan_module "$key"
    PLAN_ENTRIES[$key]+="${PLAN_ENTRIES[$key]:+ }$kept"
}

plan_module() {
    [[ -n ${PLAN_ENTRIES[$1]+set} ]] || PLAN_MODULES+=("$1")
    PLAN_ENTRIES[$1]+=""
}

# list_fault LIST FAULT: ends the engine for the item at fault in LIST
# (check_list's two words: the fault and the item's index).
list_fault() {
    local -n list_fault_of=$2
    local -a items
    local item
    split_commas "$1" items
    item=$(quoted "${items[list_fault_of[1] - 1]}")
    case ${list_fault_of[0]} in
        empty) die "$EXIT_USAGE" "empty entry in the list $(quoted "$1")" ;;
        invalid) die "$EXIT_UNKNOWN" "not a valid Debian package name: $item" ;;
        unknown) die "$EXIT_UNKNOWN" "package $item is not covered by any module" ;;
    esac
}

# plan_modules LIST: the plan of --modules LIST.
plan_modules() {
    local key i rc=0
    local -a keys
    local -A wanted=()
    local IFS=$'\n'
    check_list "$1" '^[a-z_]+$' "${TW_MODULE_KEYS[*]}" keys || rc=$?
    IFS=$' \t\n'
    if ((rc != 0)); then
        [[ ${keys[0]} != empty ]] || list_fault "$1" keys
        local -a items
        split_commas "$1" items
        die "$EXIT_UNKNOWN" "unknown module key: $(quoted "${items[keys[1] - 1]}") (known: ${TW_MODULE_KEYS[*]})"
    fi
    for key in "${keys[@]}"; do
        wanted[$key]=1
    done
    # Shown even when earlier modules cover all its packages: its own
    # steps, such as the service report, still apply.
    for key in "${TW_MODULE_KEYS[@]}"; do
        [[ -z ${wanted[$key]-} ]] || plan_module "$key"
    done
    for i in "${!ENTRIES[@]}"; do
        [[ -z ${wanted[${ENTRY_MODULE[i]}]-} ]] || plan_entry "${ENTRY_MODULE[i]}" "${ENTRIES[i]}"
    done
}

# plan_packages LIST: the plan of --packages LIST.
plan_packages() {
    local rc=0 system
    local -a names
    local pattern='^[a-z0-9][a-z0-9+.-]+$'
    local IFS=$'\n' catalogue
    catalogue="${CATALOGUE[*]}"
    IFS=$' \t\n'
    check_list "$1" "$pattern" "$catalogue" names || rc=$?
    # A package that dpkg has outside the catalogue is the report's "system"
    # record, and may be updated by its name too.
    if ((rc != 0)) && [[ ${names[0]} == unknown ]]; then
        system_packages system
        rc=0
        check_list "$1" "$pattern" "$catalogue"$'\n'"$system" names || rc=$?
    fi
    ((rc == 0)) || list_fault "$1" names
    plan_named "${names[@]}"
}

# plan_named NAME...: the plan of these names, each a catalogue name or a
# package that dpkg has outside the catalogue ("system").
plan_named() {
    local name
    local -A wanted=()
    for name; do
        wanted[$name]=1
    done
    # Grouped by module (the catalogue lists each name under its first
    # module, in module order), so each module's own steps (services,
    # interactive installs) apply; each name stands alone, without
    # alternatives.
    for name in "${CATALOGUE[@]}"; do
        [[ -z ${wanted[$name]-} ]] || plan_entry "${OWNER[$name]}" "$name"
    done
    MODULE_LABEL[system]="Installed outside the modules"
    for name; do
        [[ -n ${OWNER[$name]-} ]] || plan_entry system "$name"
    done
}
