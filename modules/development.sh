# shellcheck shell=bash
# Development Toolchain: compilers, build systems and debuggers.
define_module development "Development Toolchain" \
    build-essential gcc g++ make cmake pkg-config autoconf automake libtool \
    clang gdb valgrind git shellcheck
