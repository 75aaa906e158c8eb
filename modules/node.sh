# shellcheck shell=bash
# Node.js Environment: the runtime and its package managers.
define_module node "Node.js Environment" \
    nodejs npm yarnpkg
