#!/bin/sh
# Runs the Tarnwick engine on a host, from an engine tree that travels as an
# argument (a gzip'd tar archive in base64), so that the whole of one host's
# work is one transfer and one process tree, with nothing but a POSIX shell,
# coreutils, diffutils, tar and gzip needed on the host.
#
#   run_engine.sh install DIR ARCHIVE ARG...  installs the engine in DIR (a
#       root-owned directory; replaced whole, and only when it differs from
#       the archive) and runs DIR/tarnwick.sh ARG...; prints "Engine installed
#       in DIR." first when it put a new engine there
#   run_engine.sh throwaway ARCHIVE ARG...    runs a temporary copy of the
#       engine with ARG... and removes it: the host keeps nothing
#
# Exits with the engine's status, or 125 with a message when the engine could
# not be put in place.
set -u

fail() {
    printf 'tarnwick: %s\n' "$*" >&2
    exit 125
}

# unpack ARCHIVE DIR: the engine tree into the empty directory DIR, with the
# archive's modes (and, as root, its owner root).
unpack() {
    printf '%s' "$1" | base64 -d | tar -xzf - -C "$2" || fail "cannot unpack the engine into $2"
}

# listing DIR: every entry below DIR with its type, mode and owner, sorted.
listing() {
    (cd "$1" && find . -printf '%p %y %m %U %G\n' | LC_ALL=C sort)
}

# same_tree A B: the two trees hold the same entries, modes, owners and contents.
same_tree() {
    [ -d "$2" ] && [ "$(listing "$1")" = "$(listing "$2")" ] && diff -r -q -- "$1" "$2" >/dev/null 2>&1
}

mode=${1-}
case $mode in
    install)
        [ $# -ge 3 ] || fail "usage: run_engine.sh install DIR ARCHIVE ARG..."
        dir=$2 archive=$3
        shift 3
        case $dir in
            /*/*) ;;
            *) fail "the engine directory must be an absolute path below a directory: $dir" ;;
        esac
        dir=${dir%/}
        new=$dir.new.$$ old=$dir.old.$$
        trap 'rm -rf -- "$new" "$old"' EXIT
        mkdir -p -- "${dir%/*}" || fail "cannot make ${dir%/*}"
        mkdir -m 0755 -- "$new" || fail "cannot make $new"
        unpack "$archive" "$new"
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
        "$dir/tarnwick.sh" "$@"
        exit
        ;;
    throwaway)
        [ $# -ge 2 ] || fail "usage: run_engine.sh throwaway ARCHIVE ARG..."
        archive=$2
        shift 2
        tmp=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick.XXXXXX") || fail "cannot make a temporary directory"
        trap 'rm -rf -- "$tmp"' EXIT
        unpack "$archive" "$tmp"
        "$tmp/tarnwick.sh" "$@"
        exit
        ;;
    *) fail "usage: run_engine.sh install DIR ARCHIVE ARG... | throwaway ARCHIVE ARG..." ;;
esac
