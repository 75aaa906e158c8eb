# shellcheck shell=bash
# shellcheck disable=SC2034,SC2004 # the arrays (associative ones among them) of lib/catalogue.sh
# What the module files call: each module file names its packages with
# define_module, and may add module_services and interactive_packages. They
# fill the catalogue that lib/catalogue.sh declares.

# define_module KEY LABEL ENTRY...
# An entry is a package name, or alternatives "a|b": every name is reported,
# and a real run installs the one already installed, else the first one the
# archive offers (distributions name some packages differently).
define_module() {
    local key=$1 label=$2
    shift 2
    local entry
    MODULE_LABEL[$key]=$label
    for entry in "$@"; do
        ENTRIES+=("$entry")
        ENTRY_MODULE+=("$key")
    done
}

# module_services KEY SERVICE... (a service may be "a|b": the first one present)
module_services() {
    local key=$1
    shift
    MODULE_SERVICES[$key]="$*"
}

# interactive_packages NAME...: installed in an apt call of their own that
# keeps the debconf questions.
interactive_packages() {
    local name
    for name in "$@"; do
        INTERACTIVE[$name]=1
    done
}
