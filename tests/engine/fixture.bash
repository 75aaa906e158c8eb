# shellcheck shell=bash
# A hermetic apt/dpkg world for the engine's tests: a flat repository of tiny
# .debs, a fake dpkg database, and an apt configuration that shuts the host's
# own configuration out. The real apt-get, apt-cache, dpkg-query and dpkg reach
# it through APT_CONFIG and DPKG_ADMINDIR, and an engine copy with a small test
# catalogue runs against it.

bats_require_minimum_version 1.5.0
bats_load_library bats-support
bats_load_library bats-assert

ENGINE_SOURCE=$(cd "$(dirname -- "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=tests/lib/apt_world.bash
source "$ENGINE_SOURCE/tests/lib/apt_world.bash"

# name[:arch] version [depends]: what the repository offers (architecture
# "all" unless named).
REPOSITORY=(
    "curl 7.88.1-10+deb12u8"
    "git 1:2.39.2-1"
    "wget 1.21.3-1"
    "heldpkg 1.1-1"
    "epochless 2.5-1"
    "epochup 1:1.0-1"
    "oldtool 1.2-1"
    "unknownsel 3.0-1"
    "dbserver-b 4.0-1"
    "webadmin 5.0-1"
    "broken 1.0-1 nowhere-to-be-found"
    "mediaok 1.0-1"
)

# name[:arch]|dpkg Status|version[|one more field]: what the machine has.
# Among them a held package, leftover configuration (rc), an "un" entry and a
# package that no repository offers any more.
DPKG_STATUS=(
    "curl|install ok installed|7.88.1-10"
    "git|install ok installed|1:2.39.2-1"
    "heldpkg|hold ok installed|1.0-1"
    "epochless|install ok installed|1:2.0-1"
    "epochup|install ok installed|2.0-1"
    "oldtool|deinstall ok config-files|1.0-1"
    "goneconf|deinstall ok config-files|0.9-1"
    "unknownsel|unknown ok not-installed|"
    "localonly|install ok installed|0.5-1"
)

# name version: pinned above the installed version (priority 1001), so that
# the candidate differs from the installed version without being newer.
PINS=("epochless 2.5-1")

# The test catalogue, one module file each. curl and git stand in two modules,
# dbserver-a|dbserver-b are alternatives of which only the second exists.
write_test_modules() {
    local dir=$1 key
    for key in core development python node networking web_stack php_stack databases privacy media desktop; do
        printf '# shellcheck shell=bash\ndefine_module %s "Test %s"\n' "$key" "$key" >"$dir/$key.sh"
    done
    cat >"$dir/core.sh" <<'EOF'
define_module core "Core Tools" curl git wget ghost heldpkg
EOF
    cat >"$dir/development.sh" <<'EOF'
define_module development "Development Toolchain" git epochless epochup
EOF
    cat >"$dir/python.sh" <<'EOF'
define_module python "Python Environment" oldtool goneconf unknownsel
EOF
    cat >"$dir/node.sh" <<'EOF'
define_module node "Node.js Environment" localonly
EOF
    cat >"$dir/networking.sh" <<'EOF'
define_module networking "Networking / Diagnostics" curl
EOF
    cat >"$dir/databases.sh" <<'EOF'
define_module databases "MySQL + phpMyAdmin" 'dbserver-a|dbserver-b' webadmin
module_services databases 'tarnwick-test-no-such-db|tarnwick-test-no-such-sql'
interactive_packages webadmin
EOF
    cat >"$dir/media.sh" <<'EOF'
define_module media "Media / Graphics" broken mediaok
EOF
}

# core_catalogue NAME...: the engine copy's catalogue becomes these names,
# all in module core; the other modules list nothing.
core_catalogue() {
    local key
    for key in development python node networking databases media; do
        printf 'define_module %s "Test %s"\n' "$key" "$key" >"$FIX/engine/modules/$key.sh"
    done
    printf 'define_module core "Core Tools"%s\n' "${*/#/ }" >"$FIX/engine/modules/core.sh"
}

# build_repository DIR: the .debs of REPOSITORY and their Packages index.
build_repository() {
    local dir=$1 spec name arch version depends package
    for spec in "${REPOSITORY[@]}"; do
        read -r name version depends <<<"$spec"
        arch=all
        [[ $name != *:* ]] || arch=${name#*:} name=${name%%:*}
        package=$dir/build/$name-$arch-$version
        mkdir -p "$package/DEBIAN"
        {
            printf 'Package: %s\nVersion: %s\nArchitecture: %s\n' "$name" "$version" "$arch"
            [[ -z $depends ]] || printf 'Depends: %s\n' "$depends"
            printf 'Maintainer: Tarnwick tests <tests@tarnwick.invalid>\nDescription: test package %s\n' "$name"
        } >"$package/DEBIAN/control"
        dpkg-deb -Zgzip --root-owner-group --build "$package" "$dir" >/dev/null
    done
    rm -rf "$dir/build"
    (cd "$dir" && dpkg-scanpackages --multiversion . /dev/null >Packages 2>/dev/null)
}

write_dpkg_status() {
    local entry name arch status version extra
    for entry in "${DPKG_STATUS[@]}"; do
        IFS='|' read -r name status version extra <<<"$entry"
        arch=all
        [[ $name != *:* ]] || arch=${name#*:} name=${name%%:*}
        printf 'Package: %s\nStatus: %s\nPriority: optional\nSection: misc\n' "$name" "$status"
        printf 'Maintainer: Tarnwick tests <tests@tarnwick.invalid>\nArchitecture: %s\n' "$arch"
        [[ -z $version ]] || printf 'Version: %s\n' "$version"
        [[ -z $extra ]] || printf '%s\n' "$extra"
        printf 'Description: test package %s\n\n' "$name"
    done
}

# make_machine: a fresh amd64 machine with i386 as a second architecture in
# FIX (world-readable, so that an ordinary user can run the status report
# too) using the repository in REPO; exports APT_CONFIG and DPKG_ADMINDIR,
# and sets ENGINE to the engine copy. The ordinary user's home, runtime and
# temporary directories are in FIX too, so that a snapshot shows what a run
# leaves there.
make_machine() {
    FIX=$(mktemp -d /tmp/tarnwick-engine-test.XXXXXX)
    chmod 0755 "$FIX"
    local admin=$FIX/root/var/lib/dpkg apt=$FIX/apt
    mkdir -p "$admin/info" "$admin/updates" "$apt/etc/apt.conf.d" "$apt/etc/preferences.d" \
        "$apt/etc/sources.list.d" "$apt/state/lists/partial" "$apt/cache/archives/partial" "$apt/log"
    write_dpkg_status >"$admin/status"
    printf 'i386\n' >"$admin/arch"
    local entry name
    for entry in "${DPKG_STATUS[@]}"; do
        name=${entry%%|*}
        [[ $entry =~ \ (installed|unpacked|half-configured|half-installed|triggers-pending|triggers-awaited)\| ]] &&
            : >"$admin/info/${name%%:*}.list"
    done
    printf 'deb [trusted=yes] file:%s ./\n' "$REPO" >"$apt/etc/sources.list"
    local pin
    for pin in "${PINS[@]}"; do
        printf 'Package: %s\nPin: version %s\nPin-Priority: 1001\n\n' "${pin% *}" "${pin#* }"
    done >"$apt/etc/preferences.d/pin"
    hermetic_apt_conf "$apt" "$FIX/root" "$admin/status" "amd64 i386" >"$FIX/apt.conf"
    export APT_CONFIG=$FIX/apt.conf DPKG_ADMINDIR=$admin
    apt-get update -qq >/dev/null

    copy_engine "$FIX"
    chmod -R a+rX "$FIX"
    mkdir -m 0700 "$FIX/home" "$FIX/run" "$FIX/tmp"
    chown 65534:65534 "$FIX/home" "$FIX/run" "$FIX/tmp"
    # shellcheck disable=SC2034 # used by the tests
    ENGINE=$FIX/engine/tarnwick.sh
}

# copy_engine DIR: an engine copy in DIR/engine with the test catalogue,
# logging to DIR/log/tarnwick.log.
copy_engine() {
    local engine=$1/engine
    mkdir -p "$engine/modules" "$engine/config"
    cp "$ENGINE_SOURCE/tarnwick.sh" "$engine/"
    cp -r "$ENGINE_SOURCE/lib" "$engine/"
    cp "$ENGINE_SOURCE/modules/common.sh" "$engine/modules/"
    cp "$ENGINE_SOURCE/config/profiles.conf" "$engine/config/"
    # A reboot asked for through the host's /run is no business of the tests.
    printf 'log_file = %s\nlock_timeout = %s\nreboot_file = %s\n' "$1/log/tarnwick.log" "${LOCK_TIMEOUT:-20}" \
        "$1/reboot-required" >"$engine/config/tarnwick.conf"
    write_test_modules "$engine/modules"
}

remove_machine() {
    [[ -z ${FIX-} ]] || rm -rf -- "$FIX"
}

setup_repository() {
    REPO=$(mktemp -d /tmp/tarnwick-engine-repo.XXXXXX)
    chmod 0755 "$REPO"
    build_repository "$REPO"
    chmod -R a+rX "$REPO"
    export REPO
}

teardown_repository() {
    rm -rf -- "$REPO"
}

# Everything under FIX, the engine copy and the ordinary user's directories
# included: names, modes, sizes, times and contents, to show that a run
# changed nothing.
snapshot() {
    (
        cd "$FIX" &&
            find . -printf '%p %m %s %T@\n' | sort &&
            find . -type f -exec sha256sum {} + | sort
    )
}

# as_nobody COMMAND...: runs it with the privileges of an ordinary user,
# whose home, runtime and temporary directories are those in FIX.
as_nobody() {
    setpriv --reuid=65534 --regid=65534 --clear-groups -- \
        env -u XDG_CACHE_HOME -u XDG_CONFIG_HOME -u XDG_DATA_HOME \
        HOME="$FIX/home" XDG_RUNTIME_DIR="$FIX/run" TMPDIR="$FIX/tmp" "$@"
}

# installed_version NAME: the version dpkg has installed, empty when none.
installed_version() {
    dpkg-query -W -f='${db:Status-Status} ${Version}' -- "$1" 2>/dev/null | sed -n 's/^installed //p'
}

# hold_lock FILE SECONDS: another "package manager" takes the fcntl lock on
# FILE, as apt and dpkg do, for SECONDS; HOLDER is its process id.
hold_lock() {
    local ready=$FIX/holder-ready
    perl -MFcntl -e '
        my ($file, $seconds, $ready) = @ARGV;
        sysopen(my $fh, $file, O_RDWR | O_CREAT, 0640) or die "$file: $!\n";
        my $lock = pack("s s l l l", F_WRLCK, 0, 0, 0, 0);
        fcntl($fh, F_SETLK, $lock) or die "lock $file: $!\n";
        open(my $mark, ">", $ready) or die "$ready: $!\n";
        close($mark);
        sleep $seconds;' "$1" "$2" "$ready" >/dev/null 2>&1 3>&- &
    HOLDER=$!
    local _
    for _ in $(seq 50); do
        [[ ! -e $ready ]] || return 0
        sleep 0.1
    done
    fail "the lock holder did not take $1"
}

release_lock() {
    [[ -z ${HOLDER-} ]] || kill "$HOLDER" 2>/dev/null || true
    HOLDER=""
}
