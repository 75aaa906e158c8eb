#!/bin/sh
# Runs the Tarnwick engine on a host, from an engine tree that travels inside
# this script, so that the whole of one host's work is one file transferred
# and one process tree, with nothing but a POSIX shell, coreutils, diffutils,
# sed, tar and gzip needed on the host. Nothing of the engine ever stands on a
# command line: neither the controller's nor the host's.
#
#   run_engine.sh pack SOURCE   (on the controller) writes a copy of this
#       script with the engine tree of the directory SOURCE after its last
#       line (a tar archive, gzip'd, in base64), in a new private directory,
#       and prints the copy's path; the caller removes that directory
#   BUNDLE install DIR ARG...   installs the engine in DIR (a root-owned
#       directory; replaced whole, and only when it differs from the engine
#       in BUNDLE) and runs DIR/tarnwick.sh ARG...; prints "Engine installed
#       in DIR." first when it put a new engine there
#   BUNDLE throwaway ARG...     runs a temporary copy of the engine with
#       ARG... and removes it: the host keeps nothing
#
# Exits with the engine's status, or 125 with a message when the engine could
# not be packed or put in place.
set -u

fail() {
    printf 'tarnwick: %s\n' "$*" >&2
    exit 125
}

# The line after which a bundle carries its engine; it stands in this file
# once, as its last line.
marker='#__TARNWICK_ENGINE__'

# pack SOURCE: the bundle of this script and the engine in SOURCE.
pack() {
    [ -f "$1/tarnwick.sh" ] || fail "no engine in $1: tarnwick.sh is missing there"
    # The bundle's path goes into the script task's command line, which the
    # script module reads as shell words and searches for the path as text:
    # it holds only characters that need no quoting there.
    base=${TMPDIR:-/tmp}
    case $base in
        /*) case $base in *[!A-Za-z0-9_./+-]*) base=/tmp ;; esac ;;
        *) base=/tmp ;;
    esac
    out=$(mktemp -d "$base/tarnwick-engine.XXXXXX") || fail "cannot make a temporary directory in $base"
    # Owner root, the entry script executable and the rest only readable,
    # whatever the modes in the source tree.
    if ! tar -czf "$out/engine.tar.gz" -C "$1" --owner=0 --group=0 --numeric-owner \
            --mode=u=rwX,go=rX --sort=name tarnwick.sh modules config; then
        rm -rf -- "$out"
        fail "cannot pack the engine in $1"
    fi
    if ! { sed "/^$marker\$/q" "$0" && base64 "$out/engine.tar.gz"; } >"$out/run_engine.sh"; then
        rm -rf -- "$out"
        fail "cannot write $out/run_engine.sh"
    fi
    rm -f -- "$out/engine.tar.gz"
    printf '%s\n' "$out/run_engine.sh"
}

# unpack DIR: the engine tree carried by this bundle into the empty directory
# DIR, with the archive's modes (and, as root, its owner root).
unpack() {
    [ "$(tail -n 1 "$0")" != "$marker" ] || fail "$0 carries no engine: make a bundle with run_engine.sh pack"
    sed "1,/^$marker\$/d" "$0" | base64 -d | tar -xzf - -C "$1" || fail "cannot unpack the engine into $1"
}

# listing DIR: every entry below DIR with its type, mode and owner, sorted.
listing() {
    (cd "$1" && find . -printf '%p %y %m %U %G\n' | LC_ALL=C sort)
}

# same_tree A B: the two trees hold the same entries, modes, owners and contents.
same_tree() {
    [ -d "$2" ] && [ "$(listing "$1")" = "$(listing "$2")" ] && diff -r -q -- "$1" "$2" >/dev/null 2>&1
}

# After a failed install, by what is on disk (a signal may come between a
# move and the line after it): the old engine goes back when it was moved out
# and nothing took its place.
# shellcheck disable=SC2317 # run by the exit trap
undo_install() {
    if { [ -e "$old" ] || [ -L "$old" ]; } && ! { [ -e "$dir" ] || [ -L "$dir" ]; }; then
        if mv -T -- "$old" "$dir"; then
            printf 'tarnwick: the engine in %s is the one it had before\n' "$dir" >&2
        else
            printf 'tarnwick: cannot put the old engine back in %s; it is in %s\n' "$dir" "$old" >&2
        fi
    fi
    rm -rf -- "$new"
}

# The exit trap runs on a signal too.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

mode=${1-}
case $mode in
    pack)
        [ $# -eq 2 ] || fail "usage: run_engine.sh pack SOURCE"
        pack "$2"
        ;;
    install)
        [ $# -ge 2 ] || fail "usage: BUNDLE install DIR ARG..."
        dir=$2
        shift 2
        case $dir in
            /*/*) ;;
            *) fail "the engine directory must be an absolute path below a directory: $dir" ;;
        esac
        dir=${dir%/}
        new=$dir.new.$$ old=$dir.old.$$
        trap undo_install EXIT
        mkdir -p -- "${dir%/*}" || fail "cannot make ${dir%/*}"
        mkdir -m 0755 -- "$new" || fail "cannot make $new"
        unpack "$new"
        if same_tree "$new" "$dir"; then
            rm -rf -- "$new"
        else
            chown 0:0 -- "$new" || fail "cannot give $new to root"
            if [ -e "$dir" ] || [ -L "$dir" ]; then
                mv -T -- "$dir" "$old" || fail "cannot move the old engine out of $dir"
            fi
            mv -T -- "$new" "$dir" || fail "cannot put the engine in $dir"
            rm -rf -- "$old"
            echo "Engine installed in $dir."
        fi
        trap - EXIT
        exec "$dir/tarnwick.sh" "$@"
        ;;
    throwaway)
        shift
        tmp=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick.XXXXXX") || fail "cannot make a temporary directory"
        trap 'rm -rf -- "$tmp"' EXIT
        unpack "$tmp"
        "$tmp/tarnwick.sh" "$@"
        exit
        ;;
    *) fail "usage: run_engine.sh pack SOURCE | BUNDLE install DIR ARG... | BUNDLE throwaway ARG..." ;;
esac
exit
#__TARNWICK_ENGINE__
