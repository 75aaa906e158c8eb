# shellcheck shell=bash
# shellcheck disable=SC2034 # the settings are set by the files that load this one
# The package locks of apt and dpkg: who holds one, and waiting for it.

LOCK_TIMEOUT=300 # seconds a run waits for another package manager (lock_timeout)
LOCK_PROGRESS=10 # seconds between the run's words while it waits (lock_progress)
LOCKS_UNSEEN=""  # set once the engine has said that it cannot see the locks

# lock_files OUT: the lock files of apt and dpkg, into the array OUT.
lock_files() {
    local -n lock_files_out=$1
    apt_dirs
    lock_files_out=("${APT_LISTS_DIR}lock" "${APT_ARCHIVES_DIR}lock" "$APT_STATUS_DIR/lock-frontend"
        "$APT_STATUS_DIR/lock")
}

# held_lock OUT: "FILE (process PID NAME)" for a lock file another process
# holds, by its entry in /proc/locks, into the variable OUT; empty when all
# are free. Returns 2 when it cannot tell (no /proc, as in a bare chroot).
held_lock() {
    local -n held_lock_out=$1
    local file dev inode major minor key line pid command out
    local -a locks=() files
    held_lock_out=""
    [[ -r /proc/locks ]] || return 2
    mapfile -t locks </proc/locks
    lock_files files
    for file in "${files[@]}"; do
        # A lock file that does not exist is held by no one.
        out=$(stat -c '%D %i' -- "$file" 2>/dev/null) || continue
        dev=${out% *} inode=${out#* }
        dev=$((16#$dev))
        major=$((((dev >> 8) & 0xfff) | ((dev >> 32) & ~0xfff)))
        minor=$(((dev & 0xff) | ((dev >> 12) & ~0xff)))
        printf -v key '%02x:%02x:%s' "$major" "$minor" "$inode"
        for line in "${locks[@]}"; do
            [[ $line != *'->'* && $line =~ \ ([0-9]+)\ $key\  ]] || continue
            pid=${BASH_REMATCH[1]}
            { read -r command <"/proc/$pid/comm"; } 2>/dev/null || command=unknown
            held_lock_out="$file (process $pid $command)"
            return 0
        done
    done
}

# wait_for_locks DEADLINE: waits while another package manager holds a lock,
# saying every LOCK_PROGRESS seconds that it still waits, for whom and how
# long at most. Lock files are only looked at, never removed. Where the
# locks cannot be seen it says so, once, and leaves the waiting to apt's own
# lock timeout (DPkg::Lock::Timeout), which every apt call of a run sets.
wait_for_locks() {
    local deadline=$1 holder rc announced="" next_progress=0
    while :; do
        rc=0
        held_lock holder || rc=$?
        if ((rc == 2)); then
            [[ -n $LOCKS_UNSEEN ]] ||
                say "Cannot see who holds the package locks (/proc/locks cannot be read); apt waits up to ${LOCK_TIMEOUT}s for them itself."
            LOCKS_UNSEEN=1
            return 0
        fi
        [[ -n $holder ]] || return 0
        # Whom it waits for is said first, even when the deadline has passed
        # by the time the lock is seen taken.
        if [[ $holder != "$announced" ]]; then
            say "Waiting up to ${LOCK_TIMEOUT}s for $holder."
            announced=$holder
            next_progress=$((SECONDS + LOCK_PROGRESS))
        elif ((SECONDS >= next_progress && SECONDS < deadline)); then
            say "Still waiting for $holder; $((deadline - SECONDS))s left."
            next_progress=$((SECONDS + LOCK_PROGRESS))
        fi
        if ((SECONDS >= deadline)); then
            die "$EXIT_LOCK" "gave up after waiting ${LOCK_TIMEOUT}s for $holder; the lock file is left alone: run again once that package manager has finished"
        fi
        sleep 1
    done
}

# lock_taken: true when another package manager holds a lock now.
lock_taken() {
    local holder
    held_lock holder || return 1
    [[ -n $holder ]]
}
