# shellcheck disable=SC2034,SC2154 # the libraries' state, set for them; bats' run sets $stderr
load lib
load ../../../lib/catalogue.sh
load ../../../lib/services.sh

@test "report_services takes the first service present of alternatives, else names the first" {
    run report_services 'tarnwick-test-none-a|tarnwick-test-none-b' tarnwick-test-none-c
    assert_success
    assert_output $'  service tarnwick-test-none-a: not installed\n  service tarnwick-test-none-c: not installed'
}
