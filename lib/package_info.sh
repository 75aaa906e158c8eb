# shellcheck shell=bash
# --package-info NAME: what one package of the report is, for the console's
# details pane. Prints "FIELD TAB value" lines, in this order, each only
# where it applies:
#   Package         the name asked about
#   Summary         the one-line description
#   Description     the long description, one line per line ("" for a
#                   blank line)
#   Section, Homepage
#   Download-Size   bytes (apt's Size)
#   Installed-Size  bytes (apt's Installed-Size in KiB, times 1024)
#   Origin          the codename (else the suite) of the archive that
#                   offers the version described
#   Reason          why the name has the state the report gives it
# The version described is the candidate, else the installed version; of a
# virtual name that one package provides, that package's.
#
# It writes nothing and needs no root. Its cost is one reading of the
# machine (read_names, for one name) with, at the same time, one apt-cache policy and
# one apt-cache show of the single version wanted, which costs less than
# showing all of a package's versions: apt reads each version's record from
# its package list.

# The reader of package_info_fetch's output: KEY is apt's name of the
# package (name or name:arch), VERSION the version wanted. Prints
# "MISS TAB show status TAB listed" when the output holds no record of that
# version ("listed" is 1 when apt's version table has it), "FAILED TAB
# status" when apt-cache policy failed; else the data lines, then "Origin
# TAB archive" when one is known. An archive is named by its Release file
# in apt's lists directory, as apt names it there; a security archive (its
# suite or codename ends in -security, or its label is Debian-Security) goes
# before the others that offer the same version.
# shellcheck disable=SC2016 # awk's own fields
PACKAGE_INFO_AWK='
BEGIN {
    name = key; arch = ""
    if (index(key, ":")) { name = substr(key, 1, index(key, ":") - 1); arch = substr(key, index(key, ":") + 1) }
    part = "lists"; sources = 0; listed = 0; found = 0
}
substr($0, 1, 1) == "\001" {
    if (part == "show") stanza_end()
    split(substr($0, 2), f, "\t")
    status[f[1]] = f[2]
    if (f[1] == "lists") { lists = f[2]; native = f[3]; part = "policy" }
    else if (f[1] == "policy") part = "show"
    else part = "end"
    next
}
part == "policy" {
    if ($0 ~ /^[^ ].*:$/) { block = substr($0, 1, length($0) - 1); at_version = 0; next }
    if (block != key) next
    if ($0 ~ /^ (\*\*\*|   ) [^ ]/) {
        split(substr($0, 6), w, " ")
        at_version = w[1] == version
        if (at_version) listed = 1
    } else if (at_version && substr($0, 1, 8) == "        ") source[++sources] = $0
    next
}
part == "show" {
    if ($0 == "") { stanza_end(); next }
    if ($0 ~ /^[ \t]/) { if (field != "") value[field] = value[field] "\n" $0; next }
    field = $0; sub(/:.*/, "", field)
    # The description as the package list has it, and the one of a
    # translation ("Description-en"): the fuller one counts.
    if (field == "Description" || (field ~ /^Description-/ && field != "Description-md5")) field = "Description " ++descriptions
    rest = $0; sub(/^[^:]*:[ \t]*/, "", rest)
    if (field in value) field = ""
    else { value[field] = rest; fields[++field_n] = field }
    next
}
function stanza_end(   i, lines, most) {
    if (!found && value["Package"] == name && value["Version"] == version && of_key(value["Architecture"])) {
        found = 1; most = -1
        for (i = 1; i <= field_n; i++) {
            kept[fields[i]] = value[fields[i]]
            if (fields[i] !~ /^Description /) continue
            lines = gsub(/\n/, "\n", value[fields[i]])
            if (lines > most) { most = lines; kept["Description"] = value[fields[i]] }
        }
    }
    for (i = 1; i <= field_n; i++) delete value[fields[i]]
    field_n = 0; field = ""; descriptions = 0
}
# of_key ARCH: is a record of architecture ARCH one of KEY? apt names the
# instance of the native architecture (or of "all") by the name alone.
function of_key(a) {
    if (arch != "") return a == arch
    return native == "" || a == native || a == "all"
}
# release NAME: the Release file of an archive in the lists directory
# (InRelease, signed, or Release); sets R_NAME (codename, else suite) and
# R_SECURE.
function release(prefix,   path, line, codename, suite) {
    R_NAME = ""; R_SECURE = 0
    path = lists prefix "InRelease"
    if ((getline line < path) <= 0) { close(path); path = lists prefix "Release"; if ((getline line < path) <= 0) { close(path); return 0 } }
    do {
        if (line ~ /^(MD5Sum|SHA1|SHA256|SHA512):/ || line ~ /^-----BEGIN PGP SIGNATURE/) break
        if (line ~ /^Codename: /) codename = substr(line, 11)
        if (line ~ /^Suite: /) suite = substr(line, 8)
        if (line ~ /^(Suite|Codename): .*-security$/ || line == "Label: Debian-Security") R_SECURE = 1
    } while ((getline line < path) > 0)
    close(path)
    R_NAME = codename != "" ? codename : suite
    return 1
}
# archive LINE: a version table line "PRIORITY URI DIST[/COMPONENT] [ARCH]
# Packages" gives its archive name in A_NAME and whether it is a security
# archive in A_SECURE; 0 for a line without an archive (dpkg'\''s status).
function archive(line,   f, uri, dist, path) {
    if (split(line, f, " ") < 4) return 0
    uri = f[2]; dist = f[3]
    if (dist ~ /\/$/) { path = uri "/" dist; A_NAME = uri }
    else { sub(/\/[^\/]*$/, "", dist); path = uri "/dists/" dist "/"; A_NAME = dist }
    A_SECURE = dist ~ /-security$/
    sub(/^[A-Za-z][A-Za-z0-9+.-]*:(\/\/)?/, "", path)
    sub(/^[^\/]*@/, "", path)
    gsub(/%/, "%25", path); gsub(/_/, "%5f", path); gsub(/~/, "%7e", path)
    gsub(/\//, "_", path)
    if (release(path)) {
        if (R_NAME != "") A_NAME = R_NAME
        A_SECURE = A_SECURE || R_SECURE
    }
    return 1
}
function out(field, text) { printf "%s\t%s\n", field, text }
END {
    if (part == "show") stanza_end()
    if (status["policy"] != 0) { printf "FAILED\t%d\n", status["policy"]; exit }
    if (version == "") exit
    if (!found) { printf "MISS\t%d\t%d\n", status["show"], listed; exit }
    n = split(kept["Description"], line, "\n")
    if (n > 0 && line[1] != "") out("Summary", line[1])
    for (i = 2; i <= n; i++) {
        text = line[i]
        if (text ~ /^[ \t]\.[ \t]*$/) text = ""
        else sub(/^[ \t]/, "", text)
        out("Description", text)
    }
    if (kept["Section"] != "") out("Section", kept["Section"])
    if (kept["Homepage"] != "") out("Homepage", kept["Homepage"])
    if (kept["Size"] ~ /^[0-9]+$/) out("Download-Size", kept["Size"])
    if (kept["Installed-Size"] ~ /^[0-9]+$/) out("Installed-Size", sprintf("%.0f", kept["Installed-Size"] * 1024))
    origin = ""; secure = 0
    for (i = 1; i <= sources; i++) {
        if (!archive(source[i]) || (origin != "" && (secure || !A_SECURE))) continue
        origin = A_NAME; secure = A_SECURE
    }
    if (origin != "") out("Origin", origin)
}'

# package_info_fetch KEY [VERSION]: prints apt's lists directory and native
# architecture, apt-cache policy of KEY and apt-cache show of KEY=VERSION
# (without VERSION: the candidate of that policy, else its installed
# version), each part followed by a line "\001PART TAB status", for
# PACKAGE_INFO_AWK. Always succeeds: the reader judges the statuses.
package_info_fetch() {
    local key=$1 version=${2-} lists="" arch="" out policy line rc=0 installed=""
    out=$(exec apt-config shell lists Dir::State::lists/d arch APT::Architecture) || rc=$?
    if ((rc == 0)); then
        eval "$out"
    else
        warn "apt-config failed (exit status $rc): archives are named as the package sources name them"
    fi
    printf '\001lists\t%s\t%s\n' "$lists" "$arch"
    rc=0
    policy=$(exec apt-cache policy -- "$key" 2>/dev/null) || rc=$?
    printf '%s\n\001policy\t%s\n' "$policy" "$rc"
    if [[ -z $version ]]; then
        local IFS=$'\n' -
        set -f
        for line in $policy; do
            case $line in
                "  Installed: "*) installed=${line#*: } ;;
                "  Candidate: "*) version=${line#*: } && break ;;
            esac
        done
        [[ $version != "(none)" ]] || version=$installed
        [[ $version != "(none)" ]] || version=""
    fi
    rc=0
    [[ -z $version ]] || apt-cache show -- "$key=$version" 2>/dev/null || rc=$?
    # On a line of its own, whatever apt printed last.
    printf '\n\001show\t%s\n' "$rc"
}

# package_info_read KEY VERSION: PACKAGE_INFO, the reader's lines for the
# output of package_info_fetch on standard input.
PACKAGE_INFO=""
package_info_read() {
    PACKAGE_INFO=$(package_info_reader "$@")
    package_info_failed
}

# package_info_reader KEY VERSION: the reader, on standard input.
package_info_reader() {
    awk -v key="$1" -v version="$2" "$PACKAGE_INFO_AWK"
}

package_info_failed() {
    [[ $PACKAGE_INFO != FAILED* ]] ||
        die "$EXIT_PKGDB" "apt-cache could not read the package lists (exit status ${PACKAGE_INFO#FAILED$'\t'})"
}

# package_unmet KEY: apt's words for the unmet dependencies of KEY, from
# apt's check of the whole machine, "; "-separated.
package_unmet() {
    local key=$1 out line list="" rc=0 owner="" dependency IFS=$'\n'
    local -
    out=$(exec apt-get -s check 2>&1) || rc=$?
    set -f
    for line in $out; do
        # " name : Depends: x but it is not installed", continued by lines
        # indented up to where the first dependency stands.
        if [[ $line =~ ^\ ?([^ ]+)\ :\ (.*)$ ]]; then
            owner=${BASH_REMATCH[1]} dependency=${BASH_REMATCH[2]}
        elif [[ -n $owner && $line =~ ^\ {3,}([A-Z][A-Za-z-]*:\ .*)$ ]]; then
            dependency=${BASH_REMATCH[1]}
        else
            owner=""
            continue
        fi
        if [[ $owner == "$key" || $owner == "${key%%:*}" ]]; then
            list+="${list:+; }$dependency"
        fi
    done
    ((rc == 0 || ${#list} > 0)) || [[ $out == *"unmet dependencies"* ]] ||
        warn "apt-get check failed (exit status $rc); the unmet dependencies are not known"
    printf '%s' "$list"
}

# package_info_reason NAME KEY STATE INSTALLED CANDIDATE DPKG_STATE WHY
# ORIGIN: why NAME has its state, for the Reason line (nothing for a state
# without one). KEY is apt's name of what NAME stands for; the versions are
# empty where there are none; WHY is why a name is UNAVAILABLE, in apt's
# words.
package_info_reason() {
    local name=$1 key=$2 state=$3 installed=$4 candidate=$5 dpkg_state=$6 why=$7 origin=$8 from="" as="" unmet
    [[ -z $origin ]] || from=" from $origin"
    # A virtual name is what its one provider is.
    [[ ${key%%:*} == "$name" ]] || as=" (as ${key%%:*})"
    case $state in
        CURRENT) printf '%s is installed%s; apt offers nothing newer' "$installed" "$as" ;;
        UPDATE_AVAILABLE) printf '%s%s' "$candidate" "$from" ;;
        NOT_INSTALLED) printf 'not installed; apt offers %s%s%s' "$candidate" "$from" "$as" ;;
        HELD) printf 'on hold (apt-mark hold)' ;;
        PHASED) printf "a phased update that apt's upgrade still defers on this machine" ;;
        UNAVAILABLE)
            printf 'no package list offers it'
            [[ $why != "no installation candidate" ]] || printf ' (apt has no installation candidate)'
            ;;
        BROKEN)
            printf 'dpkg left it %s' "$dpkg_state"
            unmet=$(package_unmet "$key")
            [[ -z $unmet ]] || printf '; unmet dependencies: %s' "$unmet"
            ;;
    esac
}

# package_info NAME: the --package-info lines of NAME.
package_info() {
    local name=$1 key state installed candidate dpkg_state why version line origin=""
    valid_package_name "$name" || die "$EXIT_USAGE" "not a valid Debian package name: $(quoted "$name")"
    # apt's policy and record are fetched while the machine is read, for the
    # name itself and the version apt's policy gives it; where the reading
    # says otherwise (a virtual name, another architecture, lists that
    # changed in between), they are fetched again for what it says.
    local fetched fetch_pid
    coproc PACKAGE_INFO_FETCH { package_info_fetch "$name"; }
    # bash closes a coprocess's descriptors once it has ended: a copy stays.
    exec {fetched}<&"${PACKAGE_INFO_FETCH[0]}"
    fetch_pid=$PACKAGE_INFO_FETCH_PID
    # The engine's one reading of the machine: the state is the report's.
    read_names "$name" </dev/null
    # shellcheck disable=SC2153 # read_names fills these
    key=${TARGET[$name]} state=${STATE[$name]} installed=${INSTALLED[$name]-} candidate=${CANDIDATE[$name]-} \
        dpkg_state=${DPKG_STATE[$name]} why=${WHY[$name]}
    if [[ -z ${OWNER[$name]-} ]] && [[ -z $installed || ${key%%:*} != "$name" ]]; then
        # What was fetched is read to its end, so that no apt process
        # outlives the engine.
        package_info_reader "$name" "" <&"$fetched" >/dev/null
        die "$EXIT_USAGE" "package $(quoted "$name") is neither covered by any module nor installed"
    fi
    version=${candidate:-$installed}
    package_info_read "$key" "$version" <&"$fetched"
    exec {fetched}<&-
    wait "$fetch_pid" || true
    if [[ $PACKAGE_INFO == MISS* ]]; then
        PACKAGE_INFO=$(package_info_fetch "$key" "$version" | package_info_reader "$key" "$version")
        package_info_failed
    fi
    # Still no record: a version that apt does not list (dpkg's journal
    # ahead of apt's view) has none to show; one that it lists, apt failed
    # to show.
    if [[ $PACKAGE_INFO =~ ^MISS$'\t'([0-9]+)$'\t'([01])$ ]]; then
        ((BASH_REMATCH[2] == 0)) ||
            die "$EXIT_PKGDB" "apt-cache show could not show $key $version (exit status ${BASH_REMATCH[1]})"
        PACKAGE_INFO=""
    fi
    printf 'Package\t%s\n' "$name"
    [[ -z $PACKAGE_INFO ]] || printf '%s\n' "$PACKAGE_INFO"
    [[ ! $PACKAGE_INFO =~ (^|$'\n')Origin$'\t'([^$'\n']*) ]] || origin=${BASH_REMATCH[2]}
    line=$(package_info_reason "$name" "$key" "$state" "$installed" "$candidate" "$dpkg_state" "$why" "$origin")
    [[ -z $line ]] || printf 'Reason\t%s\n' "$line"
}
