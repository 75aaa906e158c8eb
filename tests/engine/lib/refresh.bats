# shellcheck disable=SC2034,SC2154 # the libraries' state, set for them; bats' run sets $stderr
load lib
load ../../../lib/refresh.sh

@test "unreached_sources names each source apt could not fetch once, in any language" {
    cat >"$BATS_TEST_TMPDIR/out" <<'OUT'
Hit:1 http://deb.example.org/debian bookworm InRelease
Err:2 http://mirror.example.org/debian bookworm-updates InRelease
  Could not resolve 'mirror.example.org'
Err:3 http://mirror.example.org/debian bookworm-updates/main amd64 Packages
  Temporary failure resolving 'mirror.example.org'
Err:4 http://mirror.example.org/debian bookworm-updates InRelease
  Impossible de résoudre « mirror.example.org »
Ign:5 file:/srv/repo ./ InRelease
W: Some index files failed to download.
OUT
    local -a sources
    unreached_sources "$BATS_TEST_TMPDIR/out" sources
    assert_equal "$(printf '%s\n' "${sources[@]}")" $'http://mirror.example.org/debian bookworm-updates\nhttp://mirror.example.org/debian bookworm-updates/main amd64'
    failing_standin "$BATS_TEST_TMPDIR/bin" awk 2
    run --separate-stderr unreached_sources "$BATS_TEST_TMPDIR/out" sources
    assert_failure 7
}

@test "age_text says minutes, in words" {
    local case
    for case in "0|less than a minute ago" "59|less than a minute ago" "60|1 minute ago" "150|2 minutes ago"; do
        assert_equal "$(age_text "${case%%|*}")" "${case#*|}"
    done
}
