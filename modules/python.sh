# shellcheck shell=bash
# Python Environment: the interpreter, its headers, pip and virtual environments.
define_module python "Python Environment" \
    python3 python3-dev python3-pip python3-venv pipx python-is-python3 ipython3
