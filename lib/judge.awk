# The judge: what dpkg has and what apt offers in, the states of packages
# out. Run as `awk -f judge.awk -v step=STEP [-v lists=EPOCH] [FILE...]`; it
# reads one stream, standard input or the files in order, made of sections
# that each start with a line "\037NAME" (a unit separator, then the
# section's name):
#   entries  the names asked about, one a line (in a report: the catalogue's
#            entries, alternatives written "a|b")
#   owners   in a report, the module of each entry, one a line; without
#            owners, the judge answers for the names alone
#   releases the paths of apt's Release files (which archives are security
#            archives)
#   dpkg     dpkg-query's lines for every package dpkg knows: "binary
#            package TAB want TAB status TAB version"
#   policy   apt-cache policy's output about the names the step "ask" named
#   showpkg  apt-cache showpkg's output about the names a NEED line named
#   extra    apt-cache policy's output about the providers a NEED line named
#   upgrade  apt-get -s -f upgrade's output
#   status   after the policy section, the exit status of the apt-cache
#            calls that printed it: anything but 0 makes the answer a line
#            "\037FAULT TAB status" (the whole input is read all the same)
#   state    what an earlier pass printed after "\037state", in place of
#            the policy section
#   restart  "running TAB release" of the running kernel, and, when a package
#            asked for a reboot, "reboot TAB 1" and "pkg TAB name" lines
# It starts no process and reads no file but its input and the Release
# files named.
#
# step=restart prints only the RESTART lines (from the dpkg and restart
# sections).
# step=ask prints the names to ask apt-cache policy about, one a line.
# step=judge prints, when it needs more of apt, a line "\037NEED TAB
# showpkg|extra|upgrade" and the names to ask about (none for upgrade), one a
# line (with -v state=1, then a line "\037state" and what it learnt from
# apt's policy, which in the next pass stands for the policy section); else, after a first line "KNOWN TAB 1" when a version came from a
# package list (else 0), for each name in order "name TAB state TAB
# installed TAB candidate TAB target TAB dpkg status TAB why" ("(none)" for
# no version); or, in a report, a record "PACKAGE TAB module TAB name TAB
# state TAB installed TAB candidate" per entry, one per installed package
# outside them that has a newer candidate (module "system"), then the
# SECURITY lines, the LISTS line (when `lists` is set), the RESTART lines
# (when a restart section is given) and the SUMMARY line.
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
# provide a name that has no versions (showpkg, then the one provider's
# policy), and, when a candidate carries "(phased", which updates apt's
# upgrade defers on this machine (apt-get's simulation).
BEGIN {
    FS = "\t"
    rank["installed"] = 3; rank["triggers-pending"] = 3; rank["triggers-awaited"] = 3
    rank["unpacked"] = 2; rank["half-configured"] = 2; rank["half-installed"] = 2
    for (i = 33; i < 127; i++) code[sprintf("%c", i)] = i
    known = 0; section = ""; n = 0; owners_n = 0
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
    if (secure) { security[prefix] = 1; any_security = 1 }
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
function policy(line,   v) {
    if (substr(line, 1, 8) == "        ") {
        if (!known && line ~ / Packages$/) known = 1
        if (at_candidate && any_security && key != "" && secure_source(line)) secure[key] = 1
        return
    }
    if (substr(line, 1, 1) != " " && substr(line, length(line)) == ":") {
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
    v = substr(line, 1, 5)
    if ((v == " *** " || v == "     ") && substr(line, 6, 1) != " " && line != "") {
        v = substr(line, 6)
        if (index(v, " ")) v = substr(v, 1, index(v, " ") - 1)
        versions[key]++
        if (!((key, v) in place)) place[key, v] = versions[key]
        at_candidate = v == candidate
        if (at_candidate && line ~ /\(phased /) phased[key] = 1
    }
}
# dpkg's order of two versions, for a version that apt does not list.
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
# sets J_KEY (apt's name of the instance), J_INSTALLED, J_CANDIDATE, J_NEW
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
# instance NAME BINARY RANK WANT STATUS VERSION: one of dpkg's lines; the
# instance that counts for NAME is the one furthest installed, then the one
# apt names BINARY, then the first.
function instance(name, binary, r, w, st, v,   k, score) {
    k = (binary in seen) ? binary : name
    score = 2 * r + (k == name)
    if ((name in level) && score <= best[name]) return
    if (!(name in level)) order[++names_n] = name
    best[name] = score; target[name] = k; want[name] = w
    status[name] = st; version[name] = v; level[name] = r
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
/^\037/ {
    section = substr($0, 2)
    if (section == "owners") report = 1
    if (section == "policy" || section == "state") have_policy = 1
    if (section == "showpkg") have_showpkg = 1
    if (section == "extra") have_extra = 1
    if (section == "upgrade") have_upgrade = 1
    next
}
section == "dpkg" {
    if (NF < 4) next
    name = (i = index($1, ":")) ? substr($1, 1, i - 1) : $1
    r = ($3 in rank) ? rank[$3] : 1
    # After apt's policy, each line counts at once; before it (the step
    # ask), they wait for the end.
    if (have_policy) instance(name, $1, r, $2, $3, $4)
    else {
        dpkg_n++
        dpkg_binary[dpkg_n] = $1; dpkg_name[dpkg_n] = name; dpkg_rank[dpkg_n] = r
        dpkg_want[dpkg_n] = $2; dpkg_status[dpkg_n] = $3; dpkg_version[dpkg_n] = $4
    }
    if (r > 1) partly[name] = 1
    if (r == 2) unfinished = name
    if (r == 3 && substr(name, 1, 12) == "linux-image-" && name ~ /^linux-image-[0-9]/) kernel[++kernels] = substr(name, 13)
    next
}
section == "restart" {
    if ($1 == "running") running = $2
    else if ($1 == "reboot") reboot = 1
    else if ($1 == "pkg" && $2 != "" && !($2 in asked_reboot)) {
        asked_reboot[$2] = 1
        reboot_by = reboot_by (reboot_by == "" ? "" : ", ") $2
    }
    next
}
# A block that apt prints again (key "") is skipped up to the next name.
section == "policy" || section == "extra" {
    if (key != "" || substr($0, 1, 1) != " ") policy($0)
    next
}
section == "status" { if ($0 != "" && $0 != "0") fault = $0; next }
section == "state" {
    if ($1 == "seen") {
        seen[$2] = 1
        if ($3 != "") offered[$2] = $3
        if ($4 > 0) versions[$2] = $4
        if ($5) phased[$2] = 1
        if ($6) secure[$2] = 1
    } else if ($1 == "place") place[$2, $3] = $4
    else if ($1 == "known") known = $2
    next
}
section == "entries" { entry[++n] = $0; next }
section == "owners" { owner[++owners_n] = $0; next }
# The section ends with an empty line, which names no file.
section == "releases" { if ($0 != "") read_release($0); next }
section == "showpkg" || section == "upgrade" { asked[section, ++asked_n[section]] = $0; next }
# A kernel release's flavour: what follows its version and ABI ("amd64" of
# 6.1.0-18-amd64, "cloud-amd64" of 6.1.0-18-cloud-amd64, "generic" of
# 5.15.0-91-generic); only an image of the running kernel's flavour can
# take its place.
function flavour(release) {
    return sub(/^[0-9][^-]*-[^-]*-/, "", release) ? release : ""
}
# restart_lines: why the machine must restart: a package asked for it, or a
# kernel image of the running kernel's flavour is newer than the running
# kernel, as dpkg orders versions. Nothing else is guessed.
function restart_lines(   i, newest) {
    if (reboot) printf "RESTART\trequested by %s\n", reboot_by == "" ? "a package" : reboot_by
    if (running == "") return
    newest = ""
    for (i = 1; i <= kernels; i++) {
        if (flavour(kernel[i]) != flavour(running)) continue
        if (newest == "" || vercmp(kernel[i], newest) > 0) newest = kernel[i]
    }
    if (newest != "" && vercmp(running, newest) < 0)
        printf "RESTART\tkernel %s is installed, %s is running\n", newest, running
}
# dump_state: what apt's policy told, as the state section reads it.
function dump_state(   k, part) {
    print "\037state"
    printf "known\t%d\n", known
    for (k in seen) {
        printf "seen\t%s\t%s\t%d\t%d\t%d\n", k, (k in offered) ? offered[k] : "", versions[k], (k in phased), (k in secure)
    }
    for (k in place) {
        split(k, part, SUBSEP)
        printf "place\t%s\t%s\t%d\n", part[1], part[2], place[k]
    }
}
# need WHAT NAMES: asks the caller for more of apt, and ends the step.
function need(what, names,   m, i, word) {
    printf "\037NEED\t%s\n", what
    m = split(names, word, " ")
    for (i = 1; i <= m; i++) print word[i]
    if (state) dump_state()
    stop = 1
    exit
}
END {
    if (stop) exit
    if (fault != "") { printf "\037FAULT\t%s\n", fault; exit }
    if (step == "restart") { restart_lines(); exit }
    # A name that an earlier entry lists is judged there only; an entry
    # left without names has no record.
    for (i = 1; i <= n; i++) {
        m = split(entry[i], alt, "|")
        entry[i] = ""
        for (j = 1; j <= m; j++) {
            if (alt[j] in catalogue) continue
            catalogue[alt[j]] = 1; to_ask[alt[j]] = 1
            if (step == "ask") print alt[j]
            entry[i] = entry[i] (entry[i] == "" ? "" : "|") alt[j]
        }
    }
    # apt is asked about every instance that dpkg has, fully or partly, of
    # the names (in a report: of every package, for updates outside the
    # catalogue), by the name dpkg gives it.
    if (step == "ask") {
        for (i = 1; i <= dpkg_n; i++) {
            if (dpkg_rank[i] < 2 || dpkg_binary[i] in to_ask) continue
            if (report || (dpkg_name[i] in catalogue && dpkg_binary[i] ~ /:/)) {
                to_ask[dpkg_binary[i]] = 1
                print dpkg_binary[i]
            }
        }
        exit
    }
    for (i = 1; i <= dpkg_n; i++)
        instance(dpkg_name[i], dpkg_binary[i], dpkg_rank[i], dpkg_want[i], dpkg_status[i], dpkg_version[i])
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
    if (virtual != "" && !have_showpkg) need("showpkg", virtual)
    if (virtual != "") {
        for (i = 1; i <= asked_n["showpkg"]; i++) {
            line = asked["showpkg", i]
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
        if (extra != "" && !have_extra) need("extra", extra)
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
            if (level[name] < 2 || name in catalogue) continue
            # Most are current: no candidate, or the version dpkg has.
            k = target[name]
            if (!(k in offered) || offered[k] == version[name]) continue
            judge(name)
            if (J_NEW) record("system", name)
        }
    }
    # Which phased updates apt's upgrade defers here: those it keeps back.
    if (phasing && !have_upgrade) need("upgrade", "")
    if (phasing) {
        listing = 0
        for (i = 1; i <= asked_n["upgrade"]; i++) {
            line = asked["upgrade", i]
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
    # Whether dpkg has a package partly installed, among the names or not.
    if (!report && unfinished != "") printf "PARTLY\t%s\n", unfinished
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
    if (lists != "") printf "LISTS\t%d\n", lists
    restart_lines()
    printf "SUMMARY\tpackages=%d", out_n
    split("CURRENT UPDATE_AVAILABLE NOT_INSTALLED UNAVAILABLE HELD PHASED BROKEN", states, " ")
    for (i = 1; i <= 7; i++) printf "\t%s=%d", states[i], count[states[i]]
    printf "\n"
}
