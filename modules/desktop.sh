# shellcheck shell=bash
# Desktop Tools: browser, mail, office and everyday desktop utilities.
# Debian's Firefox is firefox-esr; Ubuntu's is firefox.
define_module desktop "Desktop Tools" \
    'firefox-esr|firefox' thunderbird libreoffice gparted meld flameshot \
    xclip xdg-utils
