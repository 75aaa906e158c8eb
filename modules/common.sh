# shellcheck shell=bash
# shellcheck disable=SC2034 # a library: tarnwick.sh and the module files use these names
# Helpers shared by tarnwick.sh and the module files: the catalogue, the
# package-state query, locks, logging and the apt steps of a provisioning run.

TW_VERSION=2.0.4

# Exit statuses; --help lists them.
EXIT_FAILED=1     # some packages failed to install or update
EXIT_USAGE=2      # bad command line
EXIT_UNKNOWN=3    # unknown module key, profile or package name
EXIT_NEEDS_ROOT=4 # a real run without root
EXIT_PKGDB=5      # apt or dpkg cannot be read
EXIT_LOCK=6       # a package lock stayed taken past lock_timeout
EXIT_BROKEN=7     # the engine's own files are broken, or an internal error
EXIT_REFRESH=8    # the package lists could not be refreshed from every source

# Module keys in catalogue order; the status report follows this order.
TW_MODULE_KEYS=(core development python node networking web_stack php_stack databases privacy media desktop)

declare -A MODULE_LABEL=()    # key -> label
ENTRIES=()                    # the entries of all modules, in catalogue order
ENTRY_MODULE=()               # the module of each entry
declare -A MODULE_SERVICES=() # key -> services to report after the module
declare -A INTERACTIVE=()     # package -> 1 when its debconf questions stay interactive

CATALOGUE=()                  # every package name once, in catalogue order
CATALOGUE_OWNER=()            # the first module that lists each of them
declare -A OWNER=()           # package -> first module that lists it

LOG_FD=""                     # open only during a real run
LOG_COPY=/dev/null            # where apt's output is copied for the log
RUN_DIR=""                    # a real run's private directory (its pipes)

# --- output ------------------------------------------------------------------

log_line() {
    [[ -n $LOG_FD ]] || return 0
    printf '%(%Y-%m-%dT%H:%M:%S%z)T %s\n' -1 "$*" >&"$LOG_FD"
}

# A terminal that is gone takes no more output; the log still does.
say() {
    printf '%s\n' "$*" 2>/dev/null || true
    log_line "$*"
}

warn() {
    printf 'tarnwick: %s\n' "$*" >&2 2>/dev/null || true
    log_line "warning: $*"
}

# die STATUS MESSAGE
die() {
    local status=$1
    shift
    printf 'tarnwick: %s\n' "$*" >&2
    log_line "error: $*"
    exit "$status"
}

# The words as a shell would read them back, for messages and shown commands.
quoted() {
    local word out=""
    for word in "$@"; do
        [[ $word =~ ^[A-Za-z0-9@%+=:,./_-]+$ ]] || printf -v word '%q' "$word"
        out+=" $word"
    done
    printf '%s' "${out# }"
}

# --- command-line lists ------------------------------------------------------

# The list checker: takes the comma-separated items of TW_LIST in order and
# prints "TAB INDEX TAB FAULT" for the first one that is empty, does not
# match `pattern` ("invalid") or is not among the blank-separated `known`
# ("unknown"); else each distinct item once, one per line. One pass, so a
# list of any length costs its length.
LIST_AWK='
BEGIN {
    split(known, names, " ")
    for (i in names) is_known[names[i]] = 1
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

# check_list LIST PATTERN KNOWN...: LIST_ITEMS, the distinct items of LIST in
# order, or LIST_FAULT ("empty", "invalid" or "unknown") and LIST_FAULT_INDEX
# (from 1) for the first item at fault. The known names hold no blanks.
LIST_ITEMS=() LIST_FAULT="" LIST_FAULT_INDEX=0
check_list() {
    local list=$1 pattern=$2 output IFS=" "
    shift 2
    output=$(TW_LIST=$list awk -v pattern="$pattern" -v known="$*" "$LIST_AWK")
    LIST_ITEMS=() LIST_FAULT="" LIST_FAULT_INDEX=0
    if [[ $output == $'\t'* ]]; then
        output=${output#$'\t'}
        LIST_FAULT_INDEX=${output%%$'\t'*}
        LIST_FAULT=${output#*$'\t'}
        return 0
    fi
    local -
    set -f
    IFS=$'\n'
    # shellcheck disable=SC2206 # one valid name per line, globbing off
    LIST_ITEMS=($output)
}

# --- catalogue -----------------------------------------------------------------

# Debian policy: lower-case letters, digits, + - and ., at least two
# characters, starting with a letter or digit.
valid_package_name() {
    [[ $1 =~ ^[a-z0-9][a-z0-9+.-]+$ ]]
}

# define_module KEY LABEL ENTRY...
# An entry is a package name, or alternatives "a|b": every name is reported,
# and a real run installs the one already installed, else the first one the
# archive offers (distributions name some packages differently).
define_module() {
    local key=$1 label=$2
    shift 2
    local entry
    MODULE_LABEL[$key]=$label
    for entry in "$@"; do
        ENTRIES+=("$entry")
        ENTRY_MODULE+=("$key")
    done
}

# module_services KEY SERVICE... (a service may be "a|b": the first one present)
module_services() {
    local key=$1
    shift
    MODULE_SERVICES[$key]="$*"
}

# interactive_packages NAME...: installed in an apt call of their own that
# keeps the debconf questions.
interactive_packages() {
    local name
    for name in "$@"; do
        INTERACTIVE[$name]=1
    done
}

# split_entry ENTRY ARRAY: the names of one entry.
split_entry() {
    local -n split_entry_out=$2
    local - IFS="|"
    set -f
    # shellcheck disable=SC2206 # split at the bars, globbing off
    split_entry_out=($1)
}

load_catalogue() {
    local key file i name module
    local -a names
    for key in "${TW_MODULE_KEYS[@]}"; do
        file=$ENGINE_DIR/modules/$key.sh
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
            CATALOGUE_OWNER+=("$module")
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

# --- package state -------------------------------------------------------------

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
declare -A STATE=() INSTALLED=() CANDIDATE=() TARGET=() DPKG_STATE=() WHY=()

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

# dpkg-query treats a missing database as an empty one, so check it first.
check_dpkg_readable() {
    local status_file=$DPKG_ADMIN/status reason
    [[ ! -f $status_file || ! -r $status_file ]] || return 0
    reason=$({ : <"$status_file"; } 2>&1) || true
    die "$EXIT_PKGDB" "cannot read dpkg's status database $status_file: ${reason##*: }"
}

# dpkg_failed STATUS: exits unless STATUS is 0 or 1 (1 only means that dpkg
# knows no package at all).
dpkg_failed() {
    local rc=$1 reason
    ((rc > 1)) || return 0
    reason=$(dpkg-query -W 2>&1 >/dev/null | head -n 1) || true
    die "$EXIT_PKGDB" "dpkg-query could not read the package database in $DPKG_ADMIN (exit status $rc)${reason:+: $reason}"
}

# The judge: reads dpkg-query's lines for every package dpkg knows ("binary
# package TAB want TAB status TAB version") on its input, asks apt-cache
# policy about the names in TW_NAMES (one a line; an entry of alternatives
# "a|b" in a report) and prints, after a first line "KNOWN TAB 1" when a
# version came from a package list (else 0), for each name in order "name
# TAB state TAB installed TAB candidate TAB target TAB dpkg status TAB why"
# ("(none)" for no version); or, with the entries' modules in TW_OWNERS (one
# a line), the report: a record "PACKAGE TAB module TAB name TAB state TAB
# installed TAB candidate" per entry, one per installed package outside them
# that has a newer candidate (module "system"), then the SECURITY lines, the
# LISTS line and the SUMMARY line. When apt-cache fails it prints only
# "FAILED TAB status". TW_STAMP holds the lines of machine_stamp (apt's
# Release files among them); TW_APT_CACHE and TW_APT_GET are the commands
# with the read-only options, as a shell reads them.
#
# dpkg says what is installed and how far: installed (pending triggers leave
# a package installed and configured, as dpkg's dependencies count it),
# partly installed (unpacked, half-configured, half-installed: BROKEN), or
# not at all; dpkg's journal counts too. apt names an instance of a foreign
# architecture "name:arch" and the native one (or one of "all") by its name
# alone; the instance that counts is the one furthest installed, the native
# one first. apt's version table lists the versions newest first: the
# candidate is newer exactly when it stands above the first line of the
# version dpkg has, and never when its version text is the same (another
# build of it). Only a version that apt does not list (dpkg's journal ahead
# of apt's view) is compared here, as dpkg orders versions. Of a block that
# apt prints twice, the first counts.
#
# apt is asked again only where its policy cannot tell: which packages
# provide a name that has no versions (apt-cache showpkg, then the one
# provider's policy), and, when a candidate carries "(phased", which updates
# apt's upgrade defers on this machine (apt-get's simulation).
# shellcheck disable=SC2016 # awk's own fields
MACHINE_AWK='
BEGIN {
    FS = "\t"
    rank["installed"] = 3; rank["triggers-pending"] = 3; rank["triggers-awaited"] = 3
    rank["unpacked"] = 2; rank["half-configured"] = 2; rank["half-installed"] = 2
    for (i = 33; i < 127; i++) code[sprintf("%c", i)] = i
    known = 0; lists = 0
    n = split(ENVIRON["TW_STAMP"], stamp, "\n")
    for (i = 1; i <= n; i++) {
        if (split(stamp[i], f, "\t") < 4 || f[1] !~ /Release$/) continue
        if (int(f[4]) > lists) lists = int(f[4])
        read_release(f[1])
    }
}
# A security archive, as unattended upgrades match one: its suite or
# codename ends in -security, or its label is Debian-Security.
function read_release(path,   line, prefix, secure) {
    prefix = path
    sub(/.*\//, "", prefix)
    sub(/(In)?Release$/, "", prefix)
    secure = 0
    while ((getline line < path) > 0) {
        if (line ~ /^(MD5Sum|SHA1|SHA256|SHA512):/ || line ~ /^-----BEGIN PGP SIGNATURE/) break
        if (line ~ /^(Suite|Codename): .*-security$/ || line == "Label: Debian-Security") secure = 1
    }
    close(path)
    if (secure) security[prefix] = 1
}
# A version table line "PRIORITY URI DIST[/COMPONENT] [ARCH] Packages": is
# its archive a security archive? Its Release file has the name apt gives it
# in the lists directory.
function secure_source(line,   f, uri, dist, path) {
    if (split(line, f, " ") < 4) return 0
    uri = f[2]; dist = f[3]
    if (dist ~ /\/$/) path = uri "/" dist
    else {
        sub(/\/[^\/]*$/, "", dist)
        if (dist ~ /-security$/) return 1
        path = uri "/dists/" dist "/"
    }
    sub(/^[A-Za-z][A-Za-z0-9+.-]*:(\/\/)?/, "", path)
    sub(/^[^\/]*@/, "", path)
    gsub(/%/, "%25", path); gsub(/_/, "%5f", path); gsub(/~/, "%7e", path)
    gsub(/\//, "_", path)
    return path in security
}
function policy(line,   word, v) {
    if (substr(line, 1, 8) == "        ") {
        if (line ~ / Packages$/) known = 1
        if (at_candidate && key != "" && secure_source(line)) secure[key] = 1
        return
    }
    if (line ~ /^[^ ].*:$/) {
        key = substr(line, 1, length(line) - 1)
        if (key in seen) key = ""
        seen[key] = 1
        candidate = ""; at_candidate = 0
        return
    }
    if (key == "") return
    if (substr(line, 1, 13) == "  Candidate: ") {
        candidate = substr(line, 14)
        if (candidate != "(none)") offered[key] = candidate
        return
    }
    if (line ~ /^ (\*\*\*|   ) [^ ]/) {
        split(substr(line, 6), word, " ")
        v = word[1]
        versions[key]++
        if (!((key, v) in place)) place[key, v] = versions[key]
        at_candidate = v == candidate
        if (at_candidate && line ~ /\(phased /) phased[key] = 1
    }
}
# ask COMMAND: runs it, each output line to policy() or into asked[]; the
# status is returned.
function ask(command, to_policy,   line, rc) {
    rc = -1; asked_n = 0
    command = command "; echo \"\001$?\""
    while ((command | getline line) > 0) {
        if (substr(line, 1, 1) == "\001") rc = substr(line, 2) + 0
        else if (to_policy) policy(line)
        else asked[++asked_n] = line
    }
    close(command)
    return rc
}
# dpkg'\''s order of two versions, for a version that apt does not list.
function vorder(c) {
    if (c == "" || c ~ /[0-9]/) return 0
    if (c ~ /[A-Za-z]/) return code[c]
    if (c == "~") return -1
    return code[c] + 256
}
function verrevcmp(a, b,   ac, bc, na, nb) {
    while (a != "" || b != "") {
        while ((a != "" && substr(a, 1, 1) !~ /[0-9]/) || (b != "" && substr(b, 1, 1) !~ /[0-9]/)) {
            ac = vorder(substr(a, 1, 1)); bc = vorder(substr(b, 1, 1))
            if (ac != bc) return ac - bc
            a = substr(a, 2); b = substr(b, 2)
        }
        match(a, /^[0-9]*/); na = substr(a, 1, RLENGTH); a = substr(a, RLENGTH + 1)
        match(b, /^[0-9]*/); nb = substr(b, 1, RLENGTH); b = substr(b, RLENGTH + 1)
        sub(/^0+/, "", na); sub(/^0+/, "", nb)
        if (length(na) != length(nb)) return length(na) - length(nb)
        if (na != nb) return (na "" < nb "") ? -1 : 1
    }
    return 0
}
function vercmp(a, b,   ea, eb, ra, rb, c) {
    ea = eb = 0; ra = rb = ""
    if (match(a, /^[0-9]+:/)) { ea = substr(a, 1, RLENGTH - 1) + 0; a = substr(a, RLENGTH + 1) }
    if (match(b, /^[0-9]+:/)) { eb = substr(b, 1, RLENGTH - 1) + 0; b = substr(b, RLENGTH + 1) }
    if (ea != eb) return ea < eb ? -1 : 1
    if (match(a, /-[^-]*$/)) { ra = substr(a, RSTART + 1); a = substr(a, 1, RSTART - 1) }
    if (match(b, /-[^-]*$/)) { rb = substr(b, RSTART + 1); b = substr(b, 1, RSTART - 1) }
    c = verrevcmp(a, b)
    return c ? c : verrevcmp(ra, rb)
}
# judge NAME: the state of a package name (a virtual name: of its provider);
# sets J_KEY (apt'\''s name of the instance), J_INSTALLED, J_CANDIDATE, J_NEW
# and J_WHY.
function judge(name,   k, r, c, dv) {
    if (name in provider) name = provider[name]
    k = (name in target) ? target[name] : name
    r = (name in level) ? level[name] : 1
    c = (k in offered) ? offered[k] : ""
    dv = r > 1 ? version[name] : ""
    J_KEY = k; J_STATUS = status[name]; J_WHY = ""
    J_INSTALLED = r > 1 ? dv : "(none)"
    J_CANDIDATE = c != "" ? c : "(none)"
    J_NEW = r > 1 && c != "" && c != dv && (((k, dv) in place) ? place[k, c] < place[k, dv] : vercmp(c, dv) > 0)
    if (r == 3) return !J_NEW ? "CURRENT" : want[name] == "hold" ? "HELD" : (k in phased) ? "PHASED" : "UPDATE_AVAILABLE"
    if (want[name] == "hold" && (r == 2 || c != "")) return "HELD"
    if (r == 2) return "BROKEN"
    if (c != "") return "NOT_INSTALLED"
    J_WHY = (versions[k] || providers[name] > 1) ? "no installation candidate" : "not in the package repositories"
    return "UNAVAILABLE"
}
function offers(name) {
    if (name in provider) name = provider[name]
    return ((name in target) ? target[name] : name) in offered
}
# record MODULE NAME: judges NAME for the output.
function record(module, name) {
    out_n++
    out_module[out_n] = module; out_name[out_n] = name; out_state[out_n] = judge(name)
    out_installed[out_n] = J_INSTALLED; out_candidate[out_n] = J_CANDIDATE; out_key[out_n] = J_KEY
    out_status[out_n] = J_STATUS; out_new[out_n] = J_NEW; out_why[out_n] = J_WHY
    if (out_state[out_n] == "PHASED") phasing = 1
}
{
    if (NF < 4) next
    name = $1
    sub(/:.*/, "", name)
    r = ($3 in rank) ? rank[$3] : 1
    dpkg_n++
    dpkg_binary[dpkg_n] = $1; dpkg_name[dpkg_n] = name; dpkg_rank[dpkg_n] = r
    dpkg_want[dpkg_n] = $2; dpkg_status[dpkg_n] = $3; dpkg_version[dpkg_n] = $4
    if (r > 1) partly[name] = 1
}
END {
    report = ENVIRON["TW_OWNERS"] != ""
    n = split(ENVIRON["TW_NAMES"], entry, "\n")
    split(ENVIRON["TW_OWNERS"], owner, "\n")
    ask_names = ""
    # A name that an earlier entry lists is judged there only; an entry
    # left without names has no record.
    for (i = 1; i <= n; i++) {
        m = split(entry[i], alt, "|")
        entry[i] = ""
        for (j = 1; j <= m; j++) {
            if (alt[j] in catalogue) continue
            catalogue[alt[j]] = 1; to_ask[alt[j]] = 1
            ask_names = ask_names " " alt[j]
            entry[i] = entry[i] (entry[i] == "" ? "" : "|") alt[j]
        }
    }
    # apt is asked about every instance that dpkg has, fully or partly, of
    # the names (in a report: of every package, for updates outside the
    # catalogue), by the name dpkg gives it.
    for (i = 1; i <= dpkg_n; i++) {
        if (dpkg_rank[i] < 2 || dpkg_binary[i] in to_ask) continue
        if (report || (dpkg_name[i] in catalogue && dpkg_binary[i] ~ /:/)) {
            to_ask[dpkg_binary[i]] = 1
            ask_names = ask_names " " dpkg_binary[i]
        }
    }
    if (ask_names != "") {
        rc = ask(ENVIRON["TW_APT_CACHE"] " policy --" ask_names " 2>/dev/null", 1)
        if (rc != 0) { printf "FAILED\t%d\n", rc; exit }
    }
    for (i = 1; i <= dpkg_n; i++) {
        name = dpkg_name[i]
        k = (dpkg_binary[i] in seen) ? dpkg_binary[i] : name
        score = 2 * dpkg_rank[i] + (k == name)
        if ((name in level) && score <= best[name]) continue
        if (!(name in level)) order[++names_n] = name
        best[name] = score; target[name] = k; want[name] = dpkg_want[i]
        status[name] = dpkg_status[i]; version[name] = dpkg_version[i]; level[name] = dpkg_rank[i]
    }
    # A name without versions may be a virtual one; in a report, only where
    # it could count: no name of its entry is installed, none before it is
    # offered.
    virtual = ""
    for (i = 1; i <= n; i++) {
        m = split(entry[i], alt, "|")
        for (j = 1; j <= m && report; j++) if (alt[j] in partly) m = 0
        for (j = 1; j <= m; j++) {
            name = alt[j]
            if (report && (name in offered)) break
            if ((name in seen) && !versions[name] && !(name in partly)) virtual = virtual " " name
        }
    }
    if (virtual != "" && ask(ENVIRON["TW_APT_CACHE"] " showpkg --" virtual " 2>/dev/null", 0) == 0) {
        for (i = 1; i <= asked_n; i++) {
            line = asked[i]
            if (substr(line, 1, 9) == "Package: ") { pkg = substr(line, 10); in_provides = 0; continue }
            if (line ~ /^Reverse Provides: ?$/) { in_provides = 1; continue }
            if (!in_provides || line == "" || line ~ /^[A-Z][A-Za-z ]*:/) { in_provides = 0; continue }
            split(line, word, " ")
            p = word[1]
            sub(/:.*/, "", p)
            if ((pkg, p) in provides) continue
            provides[pkg, p] = 1
            providers[pkg]++
            only[pkg] = p
        }
        extra = ""
        for (name in only) {
            if (providers[name] != 1) continue
            p = only[name]
            provider[name] = p
            if (!(p in seen) && !(p in wanted)) { wanted[p] = 1; extra = extra " " p }
        }
        if (extra != "" && ask(ENVIRON["TW_APT_CACHE"] " policy --" extra " 2>/dev/null", 1) != 0) {
            printf "FAILED\t100\n"
            exit
        }
    }
    for (i = 1; i <= n; i++) {
        if (entry[i] == "") continue
        if (!report) { record("", entry[i]); continue }
        # Of alternatives, the one that counts on this machine: the one
        # dpkg has, else the first the repositories offer, else the first.
        m = split(entry[i], alt, "|")
        chosen = ""
        for (j = 1; j <= m && chosen == ""; j++) if (alt[j] in partly) chosen = alt[j]
        for (j = 1; j <= m && chosen == ""; j++) if (offers(alt[j])) chosen = alt[j]
        record(owner[i], chosen != "" ? chosen : alt[1])
    }
    if (report) {
        for (i = 1; i <= names_n; i++) {
            name = order[i]
            if (name in catalogue || level[name] < 2) continue
            judge(name)
            if (J_NEW) record("system", name)
        }
    }
    # Which phased updates apt'\''s upgrade defers here: those it keeps back.
    # When apt cannot tell, they stay deferred, as they would be.
    if (phasing && ask(ENVIRON["TW_APT_GET"] " -s -f upgrade 2>/dev/null", 0) == 0) {
        listing = 0
        for (i = 1; i <= asked_n; i++) {
            line = asked[i]
            if (line ~ /^The following (packages have been kept back|upgrades have been deferred due to phasing):$/) {
                listing = 1
                continue
            }
            if (listing && substr(line, 1, 2) == "  ") {
                m = split(line, word, " ")
                for (j = 1; j <= m; j++) deferred[word[j]] = 1
            } else listing = 0
        }
        for (i = 1; i <= out_n; i++) {
            if (out_state[i] == "PHASED" && !(out_key[i] in deferred)) out_state[i] = "UPDATE_AVAILABLE"
        }
    }
    printf "KNOWN\t%d\n", known
    for (i = 1; i <= out_n; i++) {
        count[out_state[i]]++
        if (report) {
            printf "PACKAGE\t%s\t%s\t%s\t%s\t%s\n", out_module[i], out_name[i], out_state[i], out_installed[i], out_candidate[i]
        } else {
            printf "%s\t%s\t%s\t%s\t%s\t%s\t%s\n", out_name[i], out_state[i], out_installed[i], out_candidate[i],
                out_key[i], out_status[i], out_why[i]
        }
    }
    if (!report) exit
    for (i = 1; i <= out_n; i++) if (out_new[i] && (out_key[i] in secure)) printf "SECURITY\t%s\n", out_name[i]
    if (lists) printf "LISTS\t%d\n", lists
    printf "SUMMARY\tpackages=%d", out_n
    split("CURRENT UPDATE_AVAILABLE NOT_INSTALLED UNAVAILABLE HELD PHASED BROKEN", states, " ")
    for (i = 1; i <= 7; i++) printf "\t%s=%d", states[i], count[states[i]]
    printf "\n"
}'

# check_lists: exits when apt knows no package list at all (a fresh system,
# or one whose lists were cleaned), as then every package would look
# unavailable. Asked only when no version of the names came from a list.
check_lists() {
    local policy line entry="" rc=0 IFS=$'\n'
    local -
    policy=$(exec apt-cache "${APT_READ_OPTS[@]}" policy) || rc=$?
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

# machine_stamp: STAMP, a line "path TAB inode TAB size TAB mtime" for apt's
# lists directory and each file in it, apt's binary caches, dpkg's status
# database and its journal directory with each file in it: what changes
# when apt-get update or dpkg writes. An ordinary user can read all of it,
# though not the lock files.
STAMP_PATHS=() STAMP=""
machine_stamp() {
    if ((${#STAMP_PATHS[@]} == 0)); then
        local lists="" pkgcache="" srcpkgcache=""
        eval "$(apt-config shell lists Dir::State::lists/d pkgcache Dir::Cache::pkgcache/f \
            srcpkgcache Dir::Cache::srcpkgcache/f)"
        lists=${lists%/}
        STAMP_PATHS=("${lists:-/var/lib/apt/lists}" "$DPKG_ADMIN/status" "$DPKG_ADMIN/updates")
        [[ -z $pkgcache ]] || STAMP_PATHS+=("$pkgcache")
        [[ -z $srcpkgcache ]] || STAMP_PATHS+=("$srcpkgcache")
    fi
    STAMP=$(exec find "${STAMP_PATHS[@]}" -maxdepth 1 ! -name partial ! -name lock \
        -printf '%p\t%i\t%s\t%T@\n' 2>/dev/null) || true
}

# judge_machine NAME...: MACHINE, the judge's lines for the names (without
# its first line), from one dpkg-query and one apt-cache policy call; the
# report when JUDGE_OWNERS holds the names' modules, one a line (a name may
# then be an entry of alternatives). A reading during which the package
# lists or dpkg's database changed is read again, so that it is the answer
# of one moment; so is one that apt could not read while they changed.
MACHINE=() JUDGE_OWNERS=""
judge_machine() {
    local out codes before deadline=$((SECONDS + REREAD_SECONDS)) apt_cache apt_get failures=0 IFS=$'\n'
    local -
    apt_cache=apt-cache apt_get=apt-get
    if ((${#APT_READ_OPTS[@]} > 0)); then
        apt_cache=$(quoted apt-cache "${APT_READ_OPTS[@]}")
        apt_get=$(quoted apt-get "${APT_READ_OPTS[@]}")
    fi
    check_dpkg_readable
    machine_stamp
    while :; do
        before=$STAMP
        # exec: the programs take the children's place, so their failure is
        # an exit status, judged below, and never the ERR trap.
        # "*": every package dpkg knows, a selection without the package
        # (a hold on a package that is not installed) included.
        out=$(exec dpkg-query -W -f="$DPKG_FORMAT" -- '*' 2>/dev/null |
            TW_NAMES="$*" TW_OWNERS=$JUDGE_OWNERS TW_STAMP=$STAMP TW_APT_CACHE=$apt_cache TW_APT_GET=$apt_get \
                exec awk "$MACHINE_AWK"
            echo "${PIPESTATUS[0]} ${PIPESTATUS[1]}")
        codes=${out##*$'\n'}
        [[ $out == *$'\n'* ]] && out=${out%$'\n'*} || out=""
        machine_stamp
        # apt may also fail on a binary cache that apt-get rewrites in the
        # same instant: such a failure is tried twice more.
        [[ $out != FAILED* ]] || failures=$((failures + 1))
        if [[ $STAMP == "$before" && ($out != FAILED* || $failures -gt 2) ]] || ((SECONDS >= deadline)); then
            break
        fi
        sleep 0.$((RANDOM % 5 + 1))
    done
    dpkg_failed "${codes%% *}"
    [[ ${codes#* } == 0 && -n $out ]] || die "$EXIT_BROKEN" "the engine's judge failed (exit status ${codes#* })"
    if [[ $out == FAILED* ]]; then
        # apt says why again, now that no retry hides it.
        apt-cache "${APT_READ_OPTS[@]}" policy >/dev/null || true
        die "$EXIT_PKGDB" "apt-cache could not read the package lists (exit status ${out#FAILED$'\t'})"
    fi
    set -f
    # shellcheck disable=SC2206 # one line each, globbing off
    MACHINE=($out)
    [[ ${MACHINE[0]} == $'KNOWN\t1' ]] || check_lists
    MACHINE=("${MACHINE[@]:1}")
}

# read_machine NAME...: STATE, INSTALLED, CANDIDATE, TARGET, DPKG_STATE and
# WHY of the names afresh, as judge_machine judges them; other names keep
# what was read before.
read_machine() {
    local name line state installed candidate target tab=$'\t'
    judge_machine "$@"
    for line in "${MACHINE[@]}"; do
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

# partly_installed: every package that dpkg has partly installed, as
# "name (status)", comma-separated, from one dpkg-query call.
partly_installed() {
    local out line list="" IFS=$'\n'
    local -
    # shellcheck disable=SC2016 # dpkg-query's own format fields
    out=$(exec dpkg-query -W -f='${db:Status-Status} ${binary:Package}\n' 2>/dev/null) || true
    set -f
    for line in $out; do
        [[ $PARTLY_INSTALLED != *" ${line%% *} "* ]] || list+="${list:+, }${line#* } (${line%% *})"
    done
    printf '%s' "$list"
}

# machine_report: the machine-status report: one record per catalogue entry,
# in catalogue order, then the installed packages outside the catalogue
# that have a newer candidate, then the SECURITY, LISTS and SUMMARY lines.
machine_report() {
    local IFS=$'\n'
    JUDGE_OWNERS="${ENTRY_MODULE[*]}"
    judge_machine "${ENTRIES[@]}"
    printf '%s\n' "${MACHINE[@]}"
}

# --- locks ---------------------------------------------------------------------

LOCK_FILES=()
LISTS_DIR="" STATE_DIR="" PKG_CACHE="" REFRESH_STAMP=""

# apt_dirs: where apt keeps its lists, state and binary cache as configured
# here, and the lock files of apt and dpkg, from one apt-config call.
apt_dirs() {
    local lists="" archives="" status="" state="" cache=""
    eval "$(apt-config shell lists Dir::State::lists/d archives Dir::Cache::archives/d \
        status Dir::State::status/f state Dir::State/d cache Dir::Cache::pkgcache/f)"
    LISTS_DIR=$lists STATE_DIR=$state PKG_CACHE=$cache
    REFRESH_STAMP=${state}periodic/update-success-stamp
    LOCK_FILES=("${lists}lock" "${archives}lock" "${status%/*}/lock-frontend" "${status%/*}/lock")
}

# held_lock: prints "FILE (process PID NAME)" for a lock file another process
# holds, by its entry in /proc/locks; prints nothing when all are free.
held_lock() {
    local file dev inode major minor key line pid command
    local -a locks=()
    [[ -r /proc/locks ]] && mapfile -t locks </proc/locks
    for file in "${LOCK_FILES[@]}"; do
        read -r dev inode < <(stat -c '%D %i' -- "$file" 2>/dev/null) || continue
        dev=$((16#$dev))
        major=$((((dev >> 8) & 0xfff) | ((dev >> 32) & ~0xfff)))
        minor=$(((dev & 0xff) | ((dev >> 12) & ~0xff)))
        printf -v key '%02x:%02x:%s' "$major" "$minor" "$inode"
        for line in "${locks[@]}"; do
            [[ $line != *'->'* && $line =~ \ ([0-9]+)\ $key\  ]] || continue
            pid=${BASH_REMATCH[1]}
            command=$(cat "/proc/$pid/comm" 2>/dev/null) || command=unknown
            printf '%s (process %s %s)' "$file" "$pid" "$command"
            return 0
        done
    done
}

# wait_for_locks DEADLINE: waits while another package manager holds a lock,
# saying every LOCK_PROGRESS seconds that it still waits, for whom and how
# long at most. Lock files are only looked at, never removed.
wait_for_locks() {
    local deadline=$1 holder announced="" next_progress
    while holder=$(held_lock) && [[ -n $holder ]]; do
        if ((SECONDS >= deadline)); then
            die "$EXIT_LOCK" "gave up after waiting ${LOCK_TIMEOUT}s for $holder; the lock file is left alone: run again once that package manager has finished"
        fi
        if [[ $holder != "$announced" ]]; then
            say "Waiting up to ${LOCK_TIMEOUT}s for $holder."
            announced=$holder
            next_progress=$((SECONDS + LOCK_PROGRESS))
        elif ((SECONDS >= next_progress)); then
            say "Still waiting for $holder; $((deadline - SECONDS))s left."
            next_progress=$((SECONDS + LOCK_PROGRESS))
        fi
        sleep 1
    done
}

# --- apt steps -----------------------------------------------------------------

# A signal that ends a real run (SIGINT from Ctrl-C, SIGHUP from a terminal
# that closes, SIGTERM) does not end the engine at once. apt-get runs dpkg on
# a pseudo-terminal of its own, in a process session of its own, so a signal
# sent to the terminal's process group reaches apt-get but never dpkg or a
# maintainer script. Given SIGINT, apt-get lets the dpkg call under way end
# and then stops; SIGHUP it ignores while dpkg runs, and SIGTERM kills it at
# once and leaves dpkg running on its own. So whichever of the three comes,
# the engine asks its apt child to stop as Ctrl-C in its terminal would,
# waits for it, and then stops the run (stop_run: the summary, then exit
# with 128 + the signal). A signal between apt calls stops the run at once.
STOP_SIGNAL=""  # the first such signal, e.g. INT
STOPPING=""     # set once the run has begun to end
CHILD=""        # the apt command under way
SIGNALS=0       # how many signals came

# on_signal NAME: the trap of INT, HUP and TERM during a real run.
on_signal() {
    SIGNALS=$((SIGNALS + 1))
    if [[ -z $STOP_SIGNAL ]]; then
        STOP_SIGNAL=$1
        [[ -z $CHILD ]] || warn "interrupted by SIG$1: apt ends the step under way, then the run stops"
    fi
    if [[ $CHILD == [0-9]* ]]; then
        kill -INT "$CHILD" 2>/dev/null || true
    elif [[ -n $CHILD ]]; then
        return 0
    elif [[ -z $STOPPING ]]; then
        stop_run
    fi
}

# wait_for PID: waits until the child PID has ended, however many signals
# interrupt the wait (such a wait returns with -p's variable unset);
# returns the child's exit status.
wait_for() {
    local pid=$1 ended signals rc
    while :; do
        unset ended
        signals=$SIGNALS rc=0
        wait -n -p ended "$pid" || rc=$?
        [[ -z ${ended-} && $signals != "$SIGNALS" ]] || return "$rc"
    done
}

# child_exec COMMAND...: in a child of the engine, runs the command with
# SIGINT and SIGQUIT as a terminal's foreground command has them (bash makes
# a command it starts in the background ignore them) and without the log's
# pipe, so that a service that a package starts cannot hold it open.
child_exec() {
    trap - INT QUIT
    without_log "$@"
}

# without_log COMMAND...: in a child, runs the command in its place with the
# log's pipe closed.
without_log() {
    [[ -z $LOG_FD ]] || exec {LOG_FD}>&-
    exec "$@"
}

# run_child MODE COMMAND...: runs the command as a child and waits for it;
# returns its exit status. "interactive": on the terminal; "logged": no
# input, its output to the terminal and to the log (and to the file CAPTURE
# when set) through tee, which ignores the signals, so that what apt prints
# up to its end still arrives after a Ctrl-C.
CAPTURE=""
run_child() {
    local mode=$1 rc=0 pipe=$RUN_DIR/output out tee_pid=""
    shift
    CHILD=starting
    if [[ $mode == interactive ]]; then
        (child_exec "$@") <&"$TERMINAL_IN" &
        CHILD=$!
    else
        [[ -p $pipe ]] || (umask 077 && mkfifo -- "$pipe")
        # The engine holds the pipe open until both ends have their process,
        # so that neither open can wait for ever.
        exec {out}<>"$pipe"
        (trap '' INT HUP TERM && without_log tee -p -a -- "$LOG_COPY" ${CAPTURE:+"$CAPTURE"}) <"$pipe" {out}>&- &
        tee_pid=$!
        (child_exec "$@") </dev/null >&"$out" 2>&1 &
        CHILD=$!
        exec {out}>&-
    fi
    # A signal that came while the child started stops it now.
    [[ -z $STOP_SIGNAL ]] || kill -INT "$CHILD" 2>/dev/null || true
    wait_for "$CHILD" || rc=$?
    CHILD=""
    [[ -z $tee_pid ]] || wait_for "$tee_pid" || true
    return "$rc"
}

# run_apt MODE COMMAND...: waits for the package locks, then runs an apt
# command (run_child); when it fails because another package manager took a
# lock in the meantime, waits and tries again, within lock_timeout. apt
# speaks in the user's language. After a signal the run stops here, once the
# command has ended. Returns the command's exit status.
run_apt() {
    local mode=$1 deadline=$((SECONDS + LOCK_TIMEOUT)) rc
    local -a marked
    shift
    # apt's history log tells this run's calls by their mark (lib/history.sh).
    history_marked marked "$HISTORY_MARK" "$@"
    while :; do
        wait_for_locks "$deadline"
        rc=0
        run_child "$mode" "${USER_LOCALE[@]}" "${marked[@]}" || rc=$?
        log_line "exit status $rc"
        [[ -z $STOP_SIGNAL ]] || stop_run
        if ((rc != 0)) && [[ -n $(held_lock) ]] && ((SECONDS < deadline)); then
            continue
        fi
        return "$rc"
    done
}

# The apt-get commands of a run; a dry run shows exactly these. A source
# that cannot be reached fails the refresh (apt alone only warns of it).
update_command() {
    APT_COMMAND=(apt-get update --error-on=any)
}

# lists_age: LISTS_AGE, the seconds since the package lists were last
# refreshed from every source as far as can be told (empty when nothing
# tells): the newest of the stamp that such a refresh leaves (Dir::State's
# periodic/update-success-stamp, which Ubuntu's apt touches too) and the
# lists' release files, whose times are the archive's and so never later
# than their download.
lists_age() {
    local out="" time newest=0
    local -a files
    local -
    shopt -s nullglob
    files=("$LISTS_DIR"*_InRelease "$LISTS_DIR"*_Release)
    [[ ! -e $REFRESH_STAMP ]] || files+=("$REFRESH_STAMP")
    LISTS_AGE=""
    ((${#files[@]} > 0)) || return 0
    out=$(exec stat -c %Y -- "${files[@]}" 2>/dev/null) || true
    for time in $out; do
        ((time <= newest)) || newest=$time
    done
    ((newest == 0)) || LISTS_AGE=$((EPOCHSECONDS - newest))
    ((LISTS_AGE >= 0)) || LISTS_AGE=0
}

# unreached_sources FILE: the sources a failed refresh could not reach, one a
# line as "URI suite", from apt's output in FILE. apt prints the reason for
# each item that it could not fetch indented, right below the item's line
# ("Err:3 URI suite target"); that layout is the same in every language.
unreached_sources() {
    awk 'prev != "" && /^  [^ ]/ {
            n = split(prev, word, " ")
            source = word[2]
            for (i = 3; i < n; i++) source = source " " word[i]
            if (!(source in seen)) print source
            seen[source] = 1
        }
        { prev = $0 ~ /^[^ :]+:[0-9]+ [^ ]+ / ? $0 : "" }' "$1"
}

# install_command interactive|noninteractive NAME...: APT_COMMAND, the
# apt-get call that installs the names (each as TARGET gives it), and
# APT_INSTALL, the words of that call that apt's simulation takes.
install_command() {
    local mode=$1 name
    local -a targets=() reinstall=()
    shift
    for name; do
        targets+=("${TARGET[$name]}")
        # apt installs a package that dpkg left half-installed again only
        # when asked to.
        [[ ${DPKG_STATE[$name]} != half-installed ]] || reinstall=(--reinstall)
    done
    # --no-remove: a conflict aborts the install instead of removing packages.
    APT_INSTALL=(install --no-remove "${reinstall[@]}" -- "${targets[@]}")
    if [[ $mode == interactive ]]; then
        APT_COMMAND=(env -u DEBIAN_FRONTEND)
    else
        APT_COMMAND=(env DEBIAN_FRONTEND=noninteractive NEEDRESTART_MODE=a UCF_FORCE_CONFFOLD=1
            APT_LISTCHANGES_FRONTEND=none)
    fi
    APT_COMMAND+=(apt-get install -y --no-remove -o "DPkg::Lock::Timeout=$LOCK_TIMEOUT")
    [[ $mode == interactive ]] ||
        APT_COMMAND+=(-o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold)
    APT_COMMAND+=("${reinstall[@]}" -- "${targets[@]}")
}

# --- repair --------------------------------------------------------------------

# repair_broken: makes the machine whole before a run installs anything, as
# apt suggests: apt refuses every install while a package's dependencies are
# unmet or dpkg holds one partly installed, and every change while dpkg's
# journal holds an interrupted run. The repair never removes a package: a
# repair that needs a removal stops the run before anything is installed,
# naming the packages and the command with which the user decides. A dry
# run shows the repair and apt's simulation of it; apt simulates the
# installs after it against the machine as it is, unrepaired.
repair_broken() {
    local out rc=0 line work="" removals="" stop="" name
    local -a command
    if compgen -G "$DPKG_ADMIN/updates/[0-9]*" >/dev/null; then
        stop="dpkg was interrupted, and apt changes nothing until dpkg has finished: run \"sudo dpkg --configure -a\", then run this again"
    else
        out=$("${USER_LOCALE[@]}" apt-get -s "${APT_READ_OPTS[@]}" --fix-broken install 2>&1) || rc=$?
        local IFS=$'\n' -
        set -f
        for line in $out; do
            [[ $line =~ ^(Inst|Conf|Remv)\ ([^ ]+) ]] || continue
            name=${BASH_REMATCH[2]}
            work+=" $name"
            [[ ${BASH_REMATCH[1]} != Remv ]] || removals+="${removals:+, }$name"
        done
        if [[ -n $removals ]]; then
            stop="repairing the broken packages needs apt to remove $removals, which this run never does: run \"sudo apt-get --fix-broken install\" to see apt's plan and decide, then run this again"
        elif ((rc != 0)); then
            stop="apt cannot repair the broken packages (exit status $rc): run \"sudo apt-get --fix-broken install\" to see why, then run this again"
        fi
    fi
    if [[ -n $stop ]]; then
        ((DRY_RUN == 0)) || stop="a real run would stop here: $stop"
        die "$EXIT_FAILED" "$stop"
    fi
    [[ -n $work ]] || return 0
    command=(env DEBIAN_FRONTEND=noninteractive apt-get install --fix-broken -y --no-remove
        -o "DPkg::Lock::Timeout=$LOCK_TIMEOUT")
    say ""
    say "Broken packages first: apt repairs them without removing any"
    if ((DRY_RUN)); then
        say "  would run: $(quoted "${command[@]}")"
        say "  apt's simulation:"
        printf '%s\n' "$out" | sed 's/^/    /'
        return 0
    fi
    say "  running: $(quoted "${command[@]}")"
    rc=0
    run_apt logged "${command[@]}" || rc=$?
    if ((rc != 0)); then
        report_damage
        FAILED_STEPS+=("repairing broken packages (exit status $rc${DAMAGE:+; partly installed: $DAMAGE})")
    fi
    ((${#PLAN_NAMES[@]} == 0)) || read_machine "${PLAN_NAMES[@]}"
}

# --- services ------------------------------------------------------------------

# service_state NAME: prints the state, "not installed" when there is no such
# service; works with systemd and with SysV init scripts.
service_state() {
    local name=$1 state rc=0
    if [[ -d /run/systemd/system ]] && command -v systemctl >/dev/null; then
        state=$(systemctl show -p LoadState --value -- "$name.service" 2>/dev/null) || state=""
        if [[ $state == not-found || -z $state ]]; then
            printf 'not installed'
            return 0
        fi
        state=$(systemctl is-active -- "$name.service" 2>/dev/null) || true
        printf '%s' "${state:-unknown}"
    elif [[ -x /etc/init.d/$name ]]; then
        "/etc/init.d/$name" status >/dev/null 2>&1 </dev/null || rc=$?
        case $rc in
            0) printf 'running' ;;
            3) printf 'stopped' ;;
            *) printf 'unknown (status check exited %s)' "$rc" ;;
        esac
    else
        printf 'not installed'
    fi
}

report_services() {
    local key=$1 spec name state chosen
    local -a specs names
    read -ra specs <<<"${MODULE_SERVICES[$key]-}"
    for spec in "${specs[@]}"; do
        split_entry "$spec" names
        chosen=${names[0]} state='not installed'
        for name in "${names[@]}"; do
            state=$(service_state "$name")
            if [[ $state != 'not installed' ]]; then
                chosen=$name
                break
            fi
        done
        say "  service $chosen: $state"
    done
}
