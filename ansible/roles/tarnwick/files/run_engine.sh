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
#       in DIR." first when it put a new engine there. DIR must not exist yet
#       or hold an engine this script installed (its tarnwick.sh and the
#       mark file it writes beside it); anything else there is refused and
#       left as it is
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
            --mode=u=rwX,go=rX --sort=name tarnwick.sh modules config lib; then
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

# The file an install writes in DIR beside tarnwick.sh, which marks DIR as
# an engine directory that the next install may replace whole.
mark=.tarnwick-engine

# present PATH: something, even a dangling symbolic link, is at PATH.
present() {
    [ -e "$1" ] || [ -L "$1" ]
}

# refuse_foreign DIR: fails unless DIR is absent or a directory (not a
# symbolic link) that holds an engine with its mark, so that a wrong
# tarnwick_engine_dir (/opt, /usr/local/lib) never loses what it holds.
refuse_foreign() {
    present "$1" || return 0
    if [ -L "$1" ] || [ ! -d "$1" ]; then
        fail "refusing to install the engine in $1: it is a symbolic link or not a directory; nothing was changed"
    fi
    [ -f "$1/$mark" ] && [ ! -L "$1/$mark" ] && [ -f "$1/tarnwick.sh" ] && [ ! -L "$1/tarnwick.sh" ] && return 0
    if [ -f "$1/tarnwick.sh" ]; then
        fail "refusing to replace $1: it holds a tarnwick.sh but no $mark, the mark of an engine this role installed (an earlier version of the role wrote none: remove $1 once to have the role install there); nothing was changed"
    fi
    fail "refusing to replace $1: it holds no engine that this role installed (no tarnwick.sh and $mark); set tarnwick_engine_dir to a directory of the engine's own; nothing was changed"
}

# After a failed install, by what is on disk (a signal may come between a
# move and the line after it): the old engine goes back when it was moved out
# and nothing took its place; the temporary directories go.
# shellcheck disable=SC2317 # run by the exit trap
undo_install() {
    if [ -n "$old" ] && [ -f "$old/tarnwick.sh" ] && ! present "$dir"; then
        if mv -T -- "$old" "$dir"; then
            printf 'tarnwick: the engine in %s is the one it had before\n' "$dir" >&2
        else
            printf 'tarnwick: cannot put the old engine back in %s; it is in %s\n' "$dir" "$old" >&2
            old=''
        fi
    fi
    rm -rf -- ${new:+"$new"} ${old:+"$old"}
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
        parent=${dir%/*}
        refuse_foreign "$dir"
        new='' old=''
        trap undo_install EXIT
        mkdir -p -- "$parent" || fail "cannot make $parent"
        # Beside DIR, so that the moves are renames within one file system;
        # names no one can foresee or take first.
        new=$(mktemp -d -- "$dir.new.XXXXXX") || fail "cannot make a temporary directory in $parent"
        old=$(mktemp -d -- "$dir.old.XXXXXX") || fail "cannot make a temporary directory in $parent"
        unpack "$new"
        printf 'The Tarnwick engine, installed by the tarnwick Ansible role, which replaces\nthis directory whole when it installs another engine.\n' >"$new/$mark" ||
            fail "cannot write $new/$mark"
        chmod 0644 -- "$new/$mark" || fail "cannot set the mode of $new/$mark"
        chmod 0755 -- "$new" || fail "cannot set the mode of $new"
        if same_tree "$new" "$dir"; then
            rm -rf -- "$new" "$old"
        else
            chown 0:0 -- "$new" "$new/$mark" || fail "cannot give $new to root"
            if present "$dir"; then
                # Onto the empty directory mktemp made: rename replaces it.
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
