# Shared by the tools: the source root, and installing missing Debian packages.
# shellcheck shell=bash

WINDOWPLAY_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export WINDOWPLAY_ROOT

# Package names listed in a file, comments and blank lines left out.
wp_packages() {
  sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$@"
}

# Installs whatever of the listed packages is missing: through apt-get when
# root, otherwise prints the one command to run and fails.
wp_ensure_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  # Packages of another architecture (name:i386) need it known to dpkg.
  local arch
  local -a arches=()
  for arch in $(printf '%s\n' "${missing[@]}" | sed -n 's/^[^:]*:\([a-z0-9]*\)$/\1/p' | sort -u); do
    [ "$arch" = "$(dpkg --print-architecture)" ] && continue
    dpkg --print-foreign-architectures | grep -qx "$arch" || arches+=("$arch")
  done
  if [ "$(id -u)" -eq 0 ]; then
    echo "windowplay: installing ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    for arch in "${arches[@]}"; do dpkg --add-architecture "$arch"; done
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "windowplay: missing packages; run:" >&2
    for arch in "${arches[@]}"; do echo "  sudo dpkg --add-architecture $arch" >&2; done
    [ ${#arches[@]} -eq 0 ] || echo "  sudo apt-get update" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    return 1
  fi
}

wp_jobs() {
  nproc 2>/dev/null || echo 2
}
