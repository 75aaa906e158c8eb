# shellcheck shell=bash
# PHP Stack: PHP for the command line and for Apache, with the common extensions.
define_module php_stack "PHP Stack" \
    php php-cli libapache2-mod-php php-mysql php-sqlite3 php-curl php-gd \
    php-mbstring php-xml php-zip php-intl composer
# libapache2-mod-php brings in and restarts Apache.
module_services php_stack apache2
