# shellcheck shell=bash
# MySQL + phpMyAdmin. Ubuntu ships Oracle's MySQL under mysql-*; Debian offers
# MariaDB, the drop-in it ships in MySQL's place, so either server will do.
define_module databases "MySQL + phpMyAdmin" \
    'mysql-server|mariadb-server' 'mysql-client|mariadb-client' phpmyadmin
module_services databases 'mariadb|mysql'
# phpMyAdmin asks which web server to set up and how to create its database.
interactive_packages phpmyadmin
