# Sourced by tools/test-cross. Unpacks, without installing them, the
# development packages of another architecture that dpkg cannot install
# beside the host's own (libsdl1.2-dev is not Multi-Arch: same, and
# libsdl-ttf2.0-dev depends on it), and points their pkg-config modules at
# the unpacked headers and at that architecture's runtime libraries, which
# multiarch does install beside the host's (libsdl1.2debian,
# libsdl-ttf2.0-0).
#   cross_dev_unpack ARCH MULTIARCH DIR
# leaves the modules in DIR/pkgconfig and says so in MANDEL_CROSS_PKG_CONFIG,
# which cmake/debian-cross.cmake reads.
cross_dev_unpack() {
  local arch=$1 multiarch=$2 dir=$3 deb lib target
  rm -rf "$dir" && mkdir -p "$dir/debs" "$dir/pkgconfig"
  dir=$(cd "$dir" && pwd)
  # apt's download user cannot write into a build folder owned by another;
  # the packages are only unpacked, so the download needs no sandbox.
  (cd "$dir/debs" && apt-get download -q -o APT::Sandbox::User=root \
    "libsdl1.2-dev:$arch" "libsdl-ttf2.0-dev:$arch" >/dev/null)
  for deb in "$dir"/debs/*.deb; do dpkg-deb -x "$deb" "$dir/root"; done
  # The development links name the runtime library relatively; the library
  # itself is the installed multiarch one. sdl12-compat's libSDL.so names
  # another development link of the same package, which stays as it is.
  for lib in "$dir/root/usr/lib/$multiarch"/*.so; do
    target=$(readlink "$lib")
    [[ ! -e $dir/root/usr/lib/$multiarch/$target && ! -L $dir/root/usr/lib/$multiarch/$target ]] || continue
    [[ -e /usr/lib/$multiarch/$target ]] || { echo "cross-dev: /usr/lib/$multiarch/$target is not installed" >&2; return 1; }
    ln -sfn "/usr/lib/$multiarch/$target" "$lib"
  done
  # Classic SDL's module derives its folders from the prefix, sdl12-compat's
  # names them whole.
  for pc in "$dir/root/usr/lib/$multiarch/pkgconfig"/*.pc; do
    sed -E "s#^(prefix|exec_prefix|libdir|includedir)=/usr(/|\$)#\1=$dir/root/usr\2#" "$pc" >"$dir/pkgconfig/${pc##*/}"
  done
  export MANDEL_CROSS_PKG_CONFIG=$dir/pkgconfig
}
