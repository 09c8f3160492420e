#!/usr/bin/env bash
# usage: check_python_install.sh BUILD_DIR WORK_DIR PYTHON
# 1. Installs into a scratch prefix and imports the installed module from there: it must find
#    the installed libzelkon.so by itself, without the build tree.
# 2. Installs for each prefix whose site folders PYTHON searches by itself (its sys.prefix,
#    /usr on Debian, and /usr/local on Debian) into a scratch root (DESTDIR) and checks that
#    the package lands in one of those folders, as PYTHON lists them in isolated mode (-I: no
#    PYTHONPATH, no user site); then imports it from there. The scratch root stands for /.
set -euo pipefail
build=$1 work=$2 python=$3
rm -rf "$work"
mkdir -p "$work"
cd "$work"

check_import() {  # site folder, the prefix it must load libzelkon.so from
  local site=$1 prefix=$2
  local module lib
  module=$(find "$site/zelkon" -name '_zelkon*.so' | head -n1)
  lib=$(env -u LD_LIBRARY_PATH ldd "$module" | awk '/libzelkon[.]so/ {print $3}')
  case "$(realpath -m "${lib:-none}")" in
    "$(realpath "$prefix")"/*) ;;
    *) echo "the module in $site does not load the libzelkon.so installed beside it:" >&2
       ldd "$module" >&2
       exit 1 ;;
  esac
  env -u LD_LIBRARY_PATH -u PYTHONPATH PYTHONDONTWRITEBYTECODE=1 "$python" -I -c '
import sys
sys.path.insert(0, sys.argv[1])
import numpy as np, zelkon
assert zelkon.__file__.startswith(sys.argv[1]), zelkon.__file__
R = zelkon.rodrigues([0.1, 0.2, 0.3])
assert np.allclose(R @ R.T, np.eye(3))
assert sorted(zelkon.solve_quartic(0, 0, 0, -1).round(12)) == [-1, 1]
print("python package", zelkon.__version__, "at", zelkon.__file__)
' "$site"
}

# 1. A prefix of its own, found through PYTHONPATH.
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
site=$(dirname "$(find "$prefix" -path '*/zelkon/__init__.py' | head -n1)")
site=$(dirname "$site")
check_import "$site" "$prefix"

# 2. The prefixes the interpreter searches by itself.
prefixes=$(env -u PYTHONPATH "$python" -I -c '
import sys, sysconfig
p = [sys.prefix]
if "deb_system" in sysconfig.get_scheme_names():
    p += ["/usr/local"]
print(" ".join(dict.fromkeys(p)))')
for p in $prefixes; do
  root="$work/root${p//\//_}"
  DESTDIR="$root" cmake --install "$build" --prefix "$p" >/dev/null
  found=""
  for dir in $(env -u PYTHONPATH "$python" -I -c 'import sys; print("\n".join(sys.path))'); do
    case "$dir" in "$p"/*) [ -f "$root$dir/zelkon/__init__.py" ] && found="$dir" ;; esac
  done
  if [ -z "$found" ]; then
    echo "installed for $p, the package is in none of the folders $python searches:" >&2
    find "$root" -name __init__.py -path '*zelkon*' >&2
    env -u PYTHONPATH "$python" -I -c 'import sys; print(sys.path)' >&2
    exit 1
  fi
  echo "installed for $p: $found, on $python's own path"
  check_import "$root$found" "$root$p"
done
echo "python install and import: OK"
