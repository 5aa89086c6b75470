#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages the project needs and the machine lacks.
#   tools/deps.sh          what building and running the viewer needs
#   tools/deps.sh --test   that, plus everything the tests and benchmarks use
set -euo pipefail

build_pkgs=(cmake make g++ pkg-config libsdl1.2-dev libsdl-ttf2.0-dev libhwy-dev)
test_pkgs=(libgtest-dev libbenchmark-dev xvfb libx11-dev libxtst-dev libsdl1.2-compat
           libxcomposite-dev valgrind clang libclang-rt-dev)

pkgs=("${build_pkgs[@]}")
if [[ "${1:-}" == "--test" ]]; then
  pkgs+=("${test_pkgs[@]}")
fi

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  sudo=(sudo)
fi
echo "installing: ${missing[*]}"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
