#!/usr/bin/env bash
# usage: check_package.sh BUILD_DIR WORK_DIR CONSUMER_SRC CXX [PYTHON]
# Builds the Debian packages of BUILD_DIR with CPack, checks their names and declared
# dependencies, unpacks them into a scratch root (dpkg -x) and uses them from there: the
# consumer program through pkg-config and through find_package(Zelkon), and, with PYTHON,
# import zelkon from the unpacked site folder.
set -euo pipefail
build=$1 work=$2 src=$3 cxx=$4 python=${5:-}
rm -rf "$work"
mkdir -p "$work"
cd "$work"

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2; exit 1; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
arch=$(dpkg --print-architecture)
packages=(libzelkon-dev)
[ -n "$python" ] && packages+=(python3-zelkon)
root="$work/root"
for name in "${packages[@]}"; do
  deb="$work/out/${name}_${version}_${arch}.deb"
  [ -f "$deb" ] || { echo "no $deb; CPack made:" >&2; ls "$work/out" >&2; exit 1; }
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "$name $version: Depends: $depends"
  case "$name" in
    libzelkon-dev) required="libc6 libstdc++6 liblapack3 libminpack1 libopencv-core" ;;
    python3-zelkon) required="libzelkon-dev python3 python3-numpy" ;;
  esac
  for dep in $required; do
    case " ${depends//,/ } " in *" $dep"*) ;; *) echo "$name does not declare $dep" >&2; exit 1 ;; esac
  done
  dpkg -x "$deb" "$root"
done

# The consumer through pkg-config: zelkon.pc finds its own prefix inside the scratch root.
pc=$(find "$root" -name zelkon.pc | head -n1)
export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$pc")
# shellcheck disable=SC2046
"$cxx" -std=c++17 "$src/main.cpp" -o "$work/consumer-pc" $(pkg-config --cflags --libs zelkon) \
  -Wl,-rpath,"$(pkg-config --variable=libdir zelkon)"
"$work/consumer-pc"
# ... and through find_package(Zelkon).
cmake -S "$src" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$root/usr" \
  -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/consumer"

if [ -n "$python" ]; then
  site="$root/usr/lib/python3/dist-packages"
  env -u LD_LIBRARY_PATH -u PYTHONPATH PYTHONDONTWRITEBYTECODE=1 "$python" -I -c '
import sys
sys.path.insert(0, sys.argv[1])
import numpy as np, zelkon
assert zelkon.__file__.startswith(sys.argv[1]) and zelkon.__version__ == sys.argv[2]
cam = zelkon.Camera.from_opencv(np.array([[800.0, 0, 320], [0, 800, 240], [0, 0, 1]]),
                                np.zeros((1, 5)))
assert np.allclose(cam.project([[0.0, 0.0, 1.0]]), [[320, 240]])
print("import zelkon", zelkon.__version__, "from", zelkon.__file__)
' "$site" "$version"
fi
echo "packages built, unpacked and used: OK"
