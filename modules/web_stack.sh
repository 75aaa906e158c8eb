# shellcheck shell=bash
# Apache + SQLite: a local web server with a file-based database.
define_module web_stack "Apache + SQLite" \
    apache2 apache2-utils ssl-cert sqlite3
module_services web_stack apache2
