#!/usr/bin/env bash
# usage: check_install.sh BUILD_DIR CONSUMER_SRC WORK_DIR SANITIZERS CXX
set -euo pipefail
build=$1 src=$2 work=$3 sanitize=$4 cxx=$5
rm -rf "$work"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

flags=()
if [ -n "$sanitize" ]; then flags=("-fsanitize=$sanitize"); fi

# 1. CMake package.
cmake -S "$src" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="${flags[*]:-}" \
  -DCMAKE_EXE_LINKER_FLAGS="${flags[*]:-}" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/consumer"

# 2. pkg-config.
libdir=$(find "$prefix" -name zelkon.pc -printf '%h\n' | head -n1)
export PKG_CONFIG_PATH="$libdir"
# shellcheck disable=SC2046
"$cxx" -std=c++17 "${flags[@]}" "$src/main.cpp" -o "$work/consumer-pc" \
  $(pkg-config --cflags --libs zelkon) -Wl,-rpath,"$(pkg-config --variable=libdir zelkon)"
"$work/consumer-pc"
echo "install and consumption: OK"
