# shellcheck shell=bash
# shellcheck disable=SC2034 # the arrays and variables named by the caller are its own
# --preview: the plan of a run before it runs, as lines for a program to
# read, from the same planning as the run (lib/install.sh) and apt's own
# simulation. Writes nothing and needs no root.
#
#   SKIP   TAB name TAB reason    a name the run leaves alone
#   STOP   TAB message            the run would stop before installing
#   FAIL   TAB name TAB apt's words  a name apt cannot install (exit status 1)
#   CHANGE TAB install|upgrade|remove TAB name TAB from TAB to TAB requested|pulled
#   SIZE   TAB download bytes TAB disk change bytes

# preview_simulation OUT REPAIR REMOVE NAME...: apt's simulation, in the C
# locale, of the run's combined apt call for the names, into the variable
# OUT. REPAIR is "-" when nothing is to be repaired; else apt repairs broken
# packages in the same simulation, as the run repairs them first, and
# REPAIR holds what the repair installs (space-separated), which apt is
# asked for as well (apt's repair takes no names of its own). With REMOVE 1
# apt may remove packages, which the run never lets it, to tell what it
# would remove. Returns apt-get's exit status.
preview_simulation() {
    local -n preview_simulation_out=$1
    local repair=$2 remove=$3 word rc=0
    local -a command sim_words words=() extra=()
    shift 3
    install_command command sim_words noninteractive "$@"
    if [[ $repair != - ]]; then
        words+=(--fix-broken)
        read -ra extra <<<"$repair"
    fi
    for word in "${sim_words[@]}"; do
        ((remove == 0)) || [[ $word != --no-remove ]] || continue
        words+=("$word")
    done
    preview_simulation_out=$(apt-get -s "${APT_READ_OPTS[@]}" "${words[@]}" "${extra[@]}" 2>&1) || rc=$?
    return "$rc"
}

# preview_repair OUT: as the run's repair: when it would stop, the STOP
# line, and the engine ends with the run's status; else what the repair
# installs (space-separated, apt's names) into the variable OUT, or "-"
# when there is nothing to repair.
preview_repair() {
    local -n preview_repair_out=$1
    local stop line apt_words names=""
    local -a work
    repair_need stop work apt_words
    if [[ -n $stop ]]; then
        printf 'STOP\t%s\n' "$stop"
        exit "$EXIT_FAILED"
    fi
    preview_repair_out=-
    ((${#work[@]} > 0)) || return 0
    local - IFS=$'\n'
    set -f
    for line in $apt_words; do
        [[ ! $line =~ ^Inst\ ([^ ]+) ]] || names+=" ${BASH_REMATCH[1]}"
    done
    preview_repair_out=${names# }
}

# simulated_changes SIMULATION REQUESTED OUT: the CHANGE lines of apt's
# simulation, in apt's order, into the array OUT. REQUESTED holds the run's
# own apt names, one a line. The fields of each line are separated by TABs.
simulated_changes() {
    local line name old new action origin tab=$'\t'
    local -n simulated_changes_out=$3
    local inst='^Inst ([^ ]+) (\[([^]]*)\] )?\(([^ ]+) (.*)\)' remv='^Remv ([^ ]+)( \[([^]]*)\])?'
    simulated_changes_out=()
    local - IFS=$'\n'
    set -f
    for line in $1; do
        if [[ $line =~ $inst ]]; then
            name=${BASH_REMATCH[1]} old=${BASH_REMATCH[3]:-(none)} new=${BASH_REMATCH[4]}
            # The same version again: a package dpkg left partly installed.
            action=upgrade
            [[ -n ${BASH_REMATCH[2]} && $old != "$new" ]] || action=install
        elif [[ $line =~ $remv ]]; then
            name=${BASH_REMATCH[1]} old=${BASH_REMATCH[3]:-(none)} new="(none)" action=remove
        else
            continue
        fi
        origin=pulled
        [[ $'\n'$2$'\n' != *$'\n'"$name"$'\n'* ]] || origin=requested
        simulated_changes_out+=("$action$tab$name$tab$old$tab$new$tab$origin")
    done
}

# CHANGE_FIELDS: the first four fields of a CHANGE line's words.
CHANGE_FIELDS=$'^([^\t]*)\t([^\t]*)\t([^\t]*)\t([^\t]*)\t'

# version_records CHANGES OUT_SIZE OUT_INSTALLED OUT_FILE: of each version
# that the CHANGE lines (one a line) name, new and old, its Size, its
# Installed-Size and the name apt gives its .deb in the archive cache, into
# the associative arrays named, keyed "name=version" (apt's name:
# "name:arch" for a foreign architecture); from batched apt-cache show
# calls, one batch for any preview of an ordinary size.
version_records() {
    local -n version_records_size=$2 version_records_installed=$3 version_records_file=$4
    local change asks="" out rc=0 line record
    local - IFS=$'\n'
    set -f
    for change in $1; do
        [[ $change =~ $CHANGE_FIELDS ]] || continue
        [[ ${BASH_REMATCH[3]} == "(none)" ]] || asks+="${BASH_REMATCH[2]}=${BASH_REMATCH[3]}"$'\n'
        [[ ${BASH_REMATCH[4]} == "(none)" ]] || asks+="${BASH_REMATCH[2]}=${BASH_REMATCH[4]}"$'\n'
    done
    [[ -n $asks ]] || return 0
    apt_batches out "$asks" apt-cache "${APT_READ_OPTS[@]}" show -- || rc=$?
    ((rc == 0)) || die "$EXIT_PKGDB" "apt-cache could not show the versions that apt would change (exit status $rc)"
    # Each record starts with its Package field; the first record of a
    # version counts, as apt's cache keeps the first it reads.
    record=""
    for line in $out "Package: "; do
        if [[ $line == "Package: "* ]]; then
            [[ -z $record ]] || version_record "$record" "$asks" "$2" "$3" "$4"
            record=""
        fi
        case $line in
            "Package: "* | "Version: "* | "Architecture: "* | "Size: "* | "Installed-Size: "*) record+=$line$'\n' ;;
        esac
    done
}

# version_record FIELDS ASKED SIZE INSTALLED FILE: one record's fields (one
# a line) into the three arrays of version_records. ASKED holds the
# "name=version" words apt-cache was asked about, one a line: a record is
# the foreign "name:arch" when that was asked, else the name alone (apt's
# name of the native or "all" instance).
version_record() {
    local -n version_record_size=$3 version_record_installed=$4 version_record_file=$5
    local vr_line vr_package="" vr_version="" vr_arch="" vr_size=0 vr_installed=0 vr_key
    local - IFS=$'\n'
    set -f
    for vr_line in $1; do
        case $vr_line in
            "Package: "*) vr_package=${vr_line#*: } ;;
            "Version: "*) vr_version=${vr_line#*: } ;;
            "Architecture: "*) vr_arch=${vr_line#*: } ;;
            "Size: "*) vr_size=${vr_line#*: } ;;
            "Installed-Size: "*) vr_installed=${vr_line#*: } ;;
        esac
    done
    [[ $vr_size =~ ^[0-9]{1,15}$ && $vr_installed =~ ^[0-9]{1,15}$ ]] ||
        die "$EXIT_PKGDB" "apt-cache shows a size that is not a number for $vr_package $vr_version"
    vr_key=$vr_package:$vr_arch=$vr_version
    [[ $'\n'$2 == *$'\n'"$vr_key"$'\n'* ]] || vr_key=$vr_package=$vr_version
    [[ -z ${version_record_size[$vr_key]+set} ]] || return 0
    version_record_size["$vr_key"]=$((10#${vr_size}))
    version_record_installed["$vr_key"]=$((10#${vr_installed}))
    # apt names a .deb it fetches name_version_arch.deb, the version's
    # colon written %3a.
    version_record_file["$vr_key"]=${vr_package}_${vr_version//:/%3a}_$vr_arch.deb
}

# change_sizes CHANGES OUT: "download TAB disk" for the CHANGE lines, into
# the variable OUT, as apt counts them: the Size of each new version whose
# .deb is not in apt's archive cache with that size, and the Installed-Size
# (KiB) of each new version less that of the version it replaces or removes.
change_sizes() {
    local -n change_sizes_out=$2
    local change listing="" rc=0 download=0 disk=0 new old entry
    local -A change_sizes_size=() change_sizes_installed=() change_sizes_file=() cached=()
    version_records "$1" change_sizes_size change_sizes_installed change_sizes_file
    if [[ -d $APT_ARCHIVES_DIR ]]; then
        listing=$(find "$APT_ARCHIVES_DIR" -mindepth 1 -maxdepth 1 -type f -name '*.deb' -printf '%f\t%s\n') ||
            rc=$?
        ((rc == 0)) || die "$EXIT_PKGDB" "find could not read apt's archive cache $APT_ARCHIVES_DIR (exit status $rc)"
    fi
    local - IFS=$'\n'
    set -f
    for entry in $listing; do
        cached[${entry%$'\t'*}]=${entry##*$'\t'}
    done
    for change in $1; do
        [[ $change =~ $CHANGE_FIELDS ]] || continue
        old=${BASH_REMATCH[2]}=${BASH_REMATCH[3]} new=${BASH_REMATCH[2]}=${BASH_REMATCH[4]}
        for entry in "$old" "$new"; do
            [[ $entry == *"=(none)" || -n ${change_sizes_size[$entry]+set} ]] ||
                die "$EXIT_PKGDB" "apt-cache shows no record of ${entry%%=*} ${entry#*=}"
        done
        if [[ ${BASH_REMATCH[4]} != "(none)" ]]; then
            [[ ${cached[${change_sizes_file[$new]}]-} == "${change_sizes_size[$new]}" ]] || download=$((download + change_sizes_size[$new]))
            disk=$((disk + change_sizes_installed[$new] * 1024))
        fi
        [[ ${BASH_REMATCH[3]} == "(none)" ]] || disk=$((disk - change_sizes_installed[$old] * 1024))
    done
    change_sizes_out=$download$'\t'$disk
}

# preview_each OUT REPAIR: as install_all after a failed combined call:
# module by module, and each name on its own only within a module that
# fails; the names apt cannot install even alone are FAIL lines, and the
# rest are simulated together into the variable OUT.
preview_each() {
    local -n preview_each_out=$1
    local repair=$2 key name rc=0 error
    local -a kept=() names
    for key in "${PLAN_MODULES[@]}"; do
        read -ra names <<<"${MODULE_BATCH[$key]} ${MODULE_INTERACTIVE[$key]}"
        ((${#names[@]} > 0)) || continue
        rc=0
        ((${#names[@]} == 1)) || preview_simulation preview_each_out "$repair" 0 "${names[@]}" || rc=$?
        if ((${#names[@]} > 1 && rc == 0)); then
            kept+=("${names[@]}")
            continue
        fi
        for name in "${names[@]}"; do
            rc=0
            preview_simulation preview_each_out "$repair" 0 "$name" || rc=$?
            if ((rc == 0)); then
                kept+=("$name")
                continue
            fi
            error=${preview_each_out##*$'\n'}
            printf 'FAIL\t%s\t%s\n' "$name" "${error#E: }"
        done
    done
    rc=0
    preview_each_out=""
    ((${#kept[@]} == 0)) || preview_simulation preview_each_out "$repair" 0 "${kept[@]}" || rc=$?
    ((rc == 0)) || die "$EXIT_FAILED" "apt's simulation says the run would fail (exit status $rc)"
}

# preview_plan: the preview of the plan (PLAN_MODULES and PLAN_NAMES), as
# the lines above; exits with the status a real run would have when it
# stops, when apt would have to remove packages, or when apt cannot make
# the plan.
preview_plan() {
    local key item rc=0 simulation repair=- name totals requested="" status=0
    local -a batch=() names changes
    apt_read_only
    read_machine "${PLAN_NAMES[@]}"
    # As repair_first: a broken package or an interrupted dpkg comes first.
    if ((MACHINE_PARTLY)) || dpkg_interrupted; then
        preview_repair repair
    fi
    for key in "${PLAN_MODULES[@]}"; do
        process_module "$key" >/dev/null
        read -ra names <<<"${MODULE_BATCH[$key]} ${MODULE_INTERACTIVE[$key]}"
        batch+=("${names[@]}")
    done
    for item in "${SKIPPED[@]}"; do
        item=${item%)}
        printf 'SKIP\t%s\t%s\n' "${item%% (*}" "${item#* (}"
    done
    for name in "${ALREADY_CURRENT[@]}"; do
        printf 'SKIP\t%s\talready current\n' "$name"
    done
    if [[ ${#batch[@]} == 0 && $repair == - ]]; then
        printf 'SIZE\t0\t0\n'
        return 0
    fi
    for name in "${batch[@]}"; do
        requested+=${TARGET[$name]}$'\n'
    done
    preview_simulation simulation "$repair" 0 "${batch[@]}" || rc=$?
    # As install_all: a combined call that fails first repairs what apt
    # finds broken, then tries once more.
    if ((rc != 0)) && [[ $repair == - ]]; then
        preview_repair repair
        if [[ $repair != - ]]; then
            rc=0
            preview_simulation simulation "$repair" 0 "${batch[@]}" || rc=$?
        fi
    fi
    if ((rc != 0)) && [[ $simulation == *"E: Packages need to be removed but remove is disabled."* ]]; then
        # What apt would remove, which the run never lets it: the run fails.
        status=$EXIT_FAILED rc=0
        warn "apt cannot install these without removing packages, which a run never does"
        preview_simulation simulation "$repair" 1 "${batch[@]}" || rc=$?
    fi
    if ((rc != 0)); then
        # As install_all after a failed combined call: each name on its
        # own; those apt cannot install fail, the rest go together.
        status=$EXIT_FAILED
        preview_each simulation "$repair"
    fi
    simulated_changes "$simulation" "$requested" changes
    local IFS=$'\n'
    change_sizes "${changes[*]}" totals
    IFS=$' \t\n'
    ((${#changes[@]} == 0)) || printf 'CHANGE\t%s\n' "${changes[@]}"
    printf 'SIZE\t%s\n' "$totals"
    ((status == 0)) || exit "$status"
}
