# shellcheck shell=bash
# apt's history log, for --history; and the mark by which the engine's own
# apt calls are told apart in it. apt records each call's command line
# there, so every apt-get call of a run carries one -o option of a key that
# apt itself never reads, HISTORY_MARK_KEY, whose value is the run's own
# options, percent-encoded: it changes nothing of what apt does.

HISTORY_MARK_KEY=Tarnwick::Run
# apt keeps at most 100 + 50 * (its number of arguments) characters of a
# command line; a mark this long, right after "apt-get", always fits whole.
HISTORY_MARK_MAX=400
# shellcheck disable=SC2034 # run_apt reads it
HISTORY_MARK="" # the mark of this run's apt calls; none outside a real run
# history.awk stands beside this file (found without a process: every
# engine start sources this file).
HISTORY_DIR=${BASH_SOURCE[0]%/*}
[[ $HISTORY_DIR != "${BASH_SOURCE[0]}" ]] || HISTORY_DIR=.

# history_mark_value WORD...: the words joined by spaces, percent-encoded
# (every byte but letters, digits and , . _ + -), at most HISTORY_MARK_MAX
# characters, a longer text cut short with "...".
history_mark_value() {
    local text="$*" out="" c i
    local LC_ALL=C
    for ((i = 0; i < ${#text}; i++)); do
        if ((${#out} >= HISTORY_MARK_MAX)); then
            out+=...
            break
        fi
        c=${text:i:1}
        case $c in
            [A-Za-z0-9,._+-]) out+=$c ;;
            *) printf -v c '%%%02X' "'$c" && out+=$c ;;
        esac
    done
    printf '%s' "$out"
}

# history_marked OUT MARK WORD...: OUT becomes the command WORD..., with
# "-o HISTORY_MARK_KEY=MARK" after its first apt-get word (without a MARK, or
# an apt-get word, it stays as it is).
history_marked() {
    local -n history_out=$1
    local mark=$2 word placed=0
    shift 2
    history_out=()
    for word; do
        history_out+=("$word")
        if ((placed == 0)) && [[ -n $mark ]] && [[ $word == apt-get || $word == */apt-get ]]; then
            history_out+=(-o "$HISTORY_MARK_KEY=$mark")
            placed=1
        fi
    done
}

# history_log_files OUT: OUT becomes apt's history log and its rotated copies
# (LOG.N and LOG.N.gz) that exist, oldest first; empty where apt keeps no
# history. Fails, with a message, when apt's configuration cannot be read.
history_log_files() {
    local -n history_files=$1
    local out line log="" file number
    local -a rotated=()
    history_files=()
    if ! out=$(apt-config shell HISTORY_LOG Dir::Log::History/f HISTORY_ARCH APT::Architecture 2>&1); then
        printf 'tarnwick: cannot read apt'\''s configuration: %s\n' "${out:-apt-config failed}" >&2
        return 1
    fi
    HISTORY_ARCH=""
    while IFS= read -r line; do
        # apt-config quotes each value in single quotes, ' as '\''.
        [[ $line =~ ^(HISTORY_LOG|HISTORY_ARCH)=\'(.*)\'$ ]] || continue
        if [[ ${BASH_REMATCH[1]} == HISTORY_LOG ]]; then
            log=${BASH_REMATCH[2]//\'\\\'\'/\'}
        else
            HISTORY_ARCH=${BASH_REMATCH[2]}
        fi
    done <<<"$out"
    # No history file set, or only its directory: apt keeps no history.
    [[ -n $log && $log != */ ]] || return 0
    # A directory that cannot be searched hides the log, which is no
    # missing log.
    if [[ -d ${log%/*}/ && ! -x ${log%/*}/ ]]; then
        printf 'tarnwick: cannot read apt'\''s history log %s: permission denied\n' "$log" >&2
        return 1
    fi
    for file in "$log".[0-9]*; do
        [[ $file =~ \.([0-9]{1,9})(\.gz)?$ && $file == "$log.${BASH_REMATCH[1]}${BASH_REMATCH[2]}" ]] || continue
        number=$((10#${BASH_REMATCH[1]}))
        [[ -z ${rotated[number]-} ]] || continue
        [[ -e $file ]] && rotated[number]=$file
    done
    # Indices come in ascending order: the newest rotation first.
    for number in "${!rotated[@]}"; do
        history_files=("${rotated[number]}" "${history_files[@]}")
    done
    [[ ! -e $log ]] || history_files+=("$log")
}

# history_text FILE...: the files' text in turn (gzip's or as they are, in
# one gzip), then a line of one record separator once all were read whole.
history_text() {
    local file rc=0
    for file; do
        if [[ ! -r $file ]]; then
            printf 'tarnwick: cannot read apt'\''s history log %s: permission denied\n' "$file" >&2
            return 1
        fi
    done
    gzip -dcf -- "$@" || rc=$?
    if ((rc != 0)); then
        # gzip has named the file and said why.
        printf 'tarnwick: cannot read apt'\''s history log (gzip failed with exit status %s)\n' "$rc" >&2
        return 1
    fi
    printf '\036\n'
}

# history_report: the --history lines on standard output. A missing log is
# no transactions; one that cannot be read is an error.
history_report() {
    local -a files
    local -a status=(0 0)
    history_log_files files || return "$EXIT_PKGDB"
    ((${#files[@]} > 0)) || return 0
    history_text "${files[@]}" | awk -v "arch=$HISTORY_ARCH" -v "key=$HISTORY_MARK_KEY" -f "$HISTORY_DIR/history.awk" ||
        status=("${PIPESTATUS[@]}")
    # An awk that ends early takes the pipe from under history_text.
    if ((status[1] != 0)); then
        printf 'tarnwick: cannot read apt'\''s history log: awk failed (exit status %s)\n' "${status[1]}" >&2
        return "$EXIT_PKGDB"
    fi
    # history_text has said why.
    ((status[0] == 0)) || return "$EXIT_PKGDB"
}
