# apt's history log in, the --history lines out: one RUN line per
# transaction, newest first, each followed by a PKG line per package. The
# logs arrive oldest first; a last line of one record separator (\036) says
# they were read whole, and only then is anything printed. Run in the C
# locale with -v arch=NATIVE_ARCHITECTURE -v key=MARK_KEY; works with mawk
# and gawk.
#
# apt writes a transaction as lines "Field: value": Start-Date, then
# Commandline and Requested-By where it knows them, then Install, Reinstall,
# Upgrade, Downgrade, Remove and Purge with their packages as
# "name:arch (version[, automatic])" or "name:arch (old, new)", joined by
# ", ", then Error if one happened, and End-Date. Lines of no transaction
# are skipped.

BEGIN {
    FS = "\n"
    for (i = 0; i < 16; i++) hex[substr("0123456789ABCDEF", i + 1, 1)] = i
    for (i = 32; i < 127; i++) chr[i] = sprintf("%c", i)
    # ":amd64 (" after a name, say; Debian's architecture names are of
    # letters, digits and "-" only.
    native = arch ~ /^[a-z0-9-]+$/ ? ":" arch " \\(" : ""
    n = 0
    open = 0
    complete = 0
}

# Control characters (a tab above all) would break the line's fields.
function clean(text) {
    gsub(/[\001-\037\177]/, " ", text)
    return text
}

function start(value) {
    if (open) finish()
    open = 1
    begun = value
    ended = ""
    command = ""
    requested = ""
    failure = ""
    pkgs = ""
    installed = upgraded = removed = 0
}

# The text of our own mark, "-o KEY=VALUE" with VALUE percent-encoded, or ""
# when the command line holds none that decodes to printable text.
function marked(line,    words, count, i, value, text, c, code) {
    if (index(line, "-o " key "=") == 0) return ""
    count = split(line, words, " ")
    for (i = 1; i < count; i++) {
        if (words[i] != "-o" || index(words[i + 1], key "=") != 1) continue
        value = substr(words[i + 1], length(key) + 2)
        if (value == "" || value !~ /^([A-Za-z0-9,._+-]|%[0-9A-F][0-9A-F])+$/) return ""
        text = ""
        while ((c = index(value, "%")) > 0) {
            code = hex[substr(value, c + 1, 1)] * 16 + hex[substr(value, c + 2, 1)]
            if (!(code in chr)) return ""
            text = text substr(value, 1, c - 1) chr[code]
            value = substr(value, c + 3)
        }
        return text value
    }
    return ""
}

# The packages of one field: PKG lines, and how many there were. Each
# entry is "name:arch (version)", "name:arch (version, automatic)" or
# "name:arch (old, new)"; neither names nor versions hold " (", ", " or
# ")". Whole-field substitutions do the work, which is what keeps a long
# log quick to read; a reinstall (the same version twice) goes entry by
# entry.
function packages(action, value,    count, entries, i, name) {
    value = clean(value)
    sub(/\)$/, "", value)
    if (action == "install") gsub(/, automatic\), /, "), ", value)
    if (action == "install") sub(/, automatic$/, "", value)
    count = gsub(/\), /, "\n", value) + 1
    # The native architecture goes without saying, as in dpkg's names.
    if (native != "") gsub(native, " (", value)
    if (action == "install") gsub(/ \(/, "\t(none)\t", value)
    else if (action == "upgrade" || action == "downgrade") {
        gsub(/ \(/, "\t", value)
        gsub(/, /, "\t", value)
    } else if (action == "reinstall") {
        count = split(value, entries, "\n")
        value = ""
        for (i = 1; i <= count; i++) {
            name = index(entries[i], " (")
            value = value (i > 1 ? "\n" : "") substr(entries[i], 1, name - 1) "\t" substr(entries[i], name + 2) "\t" \
                substr(entries[i], name + 2)
        }
    } else {
        gsub(/ \(/, "\t", value)
        gsub(/\n/, "\t(none)\n", value)
        value = value "\t(none)"
    }
    gsub(/\n/, "\nPKG\t" action "\t", value)
    pkgs = pkgs "PKG\t" action "\t" value "\n"
    if (action == "install" || action == "reinstall") installed += count
    else if (action == "upgrade" || action == "downgrade") upgraded += count
    else removed += count
}

function finish(    what, result, mark) {
    open = 0
    if (command == "") what = "(none)"
    else {
        mark = marked(command)
        what = mark != "" ? "Tarnwick: " mark : command
    }
    if (failure != "") result = "error: " failure
    else if (ended == "") result = "error: no end recorded (interrupted, or still running)"
    else result = "ok"
    block[++n] = "RUN\t" clean(begun) "\t" (ended == "" ? "(none)" : clean(ended)) "\t" \
        (requested == "" ? "(none)" : clean(requested)) "\t" clean(what) "\t" \
        installed "\t" upgraded "\t" removed "\t" clean(result) "\n" pkgs
}

$0 == "\036" { complete = 1; next }

{
    colon = index($0, ": ")
    if (colon == 0) next
    field = substr($0, 1, colon - 1)
    value = substr($0, colon + 2)
    if (field == "Start-Date") {
        gsub(/ +/, " ", value)
        start(value)
        next
    }
    if (!open) next
    if (field == "Install") packages("install", value)
    else if (field == "Upgrade") packages("upgrade", value)
    else if (field == "Remove") packages("remove", value)
    else if (field == "Purge") packages("purge", value)
    else if (field == "Downgrade") packages("downgrade", value)
    else if (field == "Reinstall") packages("reinstall", value)
    else if (field == "Commandline") command = value
    else if (field == "Requested-By") requested = value
    else if (field == "Error") failure = value
    else if (field == "End-Date") {
        gsub(/ +/, " ", value)
        ended = value
        finish()
    }
}

END {
    if (open) finish()
    # Nothing of logs not read whole (whoever read them says why).
    if (!complete) exit 0
    for (i = n; i > 0; i--) printf "%s", block[i]
}
