#!/usr/bin/env bash
# usage: check_python_install.sh BUILD_DIR WORK_DIR PYTHON PACKAGE_DIR
# Installs into a scratch prefix and imports the installed module from there: it must find
# the installed libzelkon.so by itself, without the build tree.
set -euo pipefail
build=$1 work=$2 python=$3 package_dir=$4
rm -rf "$work"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
case "$package_dir" in
  /*) site="$package_dir" ;;
  *) site="$prefix/$package_dir" ;;
esac
module=$(find "$site/zelkon" -name '_zelkon*.so' | head -n1)
lib=$(env -u LD_LIBRARY_PATH ldd "$module" | awk '/libzelkon[.]so/ {print $3}')
case "$(realpath -m "${lib:-none}")" in
  "$(realpath "$prefix")"/*) ;;
  *) echo "the installed module does not load the installed libzelkon.so:" >&2
     ldd "$module" >&2
     exit 1 ;;
esac
cd "$work"
env -u LD_LIBRARY_PATH PYTHONPATH="$site" PYTHONDONTWRITEBYTECODE=1 "$python" -c '
import numpy as np, zelkon
R = zelkon.euler_opk_to_matrix(0.1, 0.2, 0.3)
assert np.allclose(R @ R.T, np.eye(3))
assert sorted(zelkon.solve_quartic(0, 0, 0, -1).round(12)) == [-1, 1]
print("python package at", zelkon.__file__)
'
echo "python install and import: OK"
