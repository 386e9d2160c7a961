#!/usr/bin/env bash
# Installs the Debian packages that kestrel's build, tests, tools and programs need (among them
# a set of photographs, CC-BY and CC-BY-SA desktop backgrounds, for the rendered test rooms).
# Idempotent: only missing packages are installed. Runs as root, or through sudo.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libeigen3-dev
  libopencv-dev
  libyaml-cpp-dev
  libspdlog-dev libfmt-dev
  nlohmann-json3-dev libmsgpack-cxx-dev
  libcxxopts-dev
  libglfw3-dev libimgui-dev libglew-dev libgl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-utils xdotool ffmpeg libgl1-mesa-dri
  lomiri-wallpapers-16.04
)

# The fuzz targets link clang's libFuzzer runtime, which is packaged apart from the compiler;
# it is needed only where clang is installed.
if command -v clang++ >/dev/null 2>&1; then
  clang_major=$(clang++ -dumpversion | cut -d. -f1)
  packages+=("libclang-rt-${clang_major}-dev")
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  as_root=(sudo)
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
