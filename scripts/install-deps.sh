#!/usr/bin/env bash
# Installs what building and testing this library needs on Debian bookworm.
#
# yyjson 0.12 and Android's framework jar (libandroid-23-java) are not in
# bookworm; they come from Debian's unstable suite, pinned so that only the
# packages named in UNSTABLE_PACKAGES are ever taken from there. The unstable
# entry reuses the URI of this machine's own Debian source entry.
#
# Idempotent: prints nothing and changes nothing when all is present.
set -euo pipefail

say() { printf 'install-deps: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

PACKAGES=(
  g++ make cmake pkg-config binutils
  googletest libgtest-dev libbenchmark-dev
  clang libclang-rt-14-dev lld clang-format-14
  abigail-tools
  default-jdk-headless junit5 libandroid-json-java libjetbrains-annotations-java kotlin
  proguard-cli maven libmaven-compiler-plugin-java
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf g++-i686-linux-gnu libc6-dev-i386-cross
  qemu-user
  libabsl-dev libsimdjson-dev zip unzip python3 python3-matplotlib
)
# Taken from unstable; the versions are checked below.
UNSTABLE_PACKAGES=(libyyjson0 libyyjson-dev libandroid-23-java)
YYJSON_PACKAGES=(libyyjson0 libyyjson-dev)
YYJSON_MIN=0.12.0

SOURCES_FILE=/etc/apt/sources.list.d/tarvo-unstable.sources
PIN_FILE=/etc/apt/preferences.d/tarvo-unstable
OLD_PIN_FILE=/etc/apt/preferences.d/tarvo-yyjson

installed_version() {
  dpkg-query -W -f='${db:Status-Status} ${Version}\n' "$1" 2>/dev/null |
    awk '$1 == "installed" { print $2 }'
}

missing_packages() {
  local p
  for p in "${PACKAGES[@]}"; do
    [[ -n "$(installed_version "$p")" ]] || printf '%s\n' "$p"
  done
}

yyjson_ok() {
  local p v
  for p in "${YYJSON_PACKAGES[@]}"; do
    v=$(installed_version "$p")
    [[ -n "$v" ]] || return 1
    dpkg --compare-versions "$v" ge "$YYJSON_MIN" || return 1
  done
}

# Everything that comes from unstable is present (yyjson new enough).
unstable_ok() {
  yyjson_ok && [[ -n "$(installed_version libandroid-23-java)" ]]
}

# The URI of the machine's own Debian archive entry (not the security one),
# from the deb822 format if there is one, else from the one-line format.
debian_uri() {
  local f uri
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f "$f" && "$f" != "$SOURCES_FILE" ]] || continue
    uri=$(awk '
      /^[[:space:]]*$/ { if (uri != "" && suites ~ /(^| )bookworm( |$)/) { print uri; exit } uri = ""; suites = ""; next }
      /^URIs:/   { uri = $2 }
      /^Suites:/ { $1 = ""; suites = $0 " " }
      END        { if (uri != "" && suites ~ /(^| )bookworm( |$)/) print uri }
    ' "$f" | head -n 1)
    [[ -n "$uri" ]] && { printf '%s\n' "$uri"; return; }
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f "$f" ]] || continue
    uri=$(awk '$1 == "deb" && $0 !~ /security/ {
           for (i = 2; i <= NF; i++) if ($i ~ /^[a-z+]+:\/\//) { print $i; exit }
         }' "$f")
    [[ -n "$uri" ]] && { printf '%s\n' "$uri"; return; }
  done
}

missing=$(missing_packages)
if [[ -z "$missing" ]] && unstable_ok && [[ -f "$PIN_FILE" ]]; then
  exit 0
fi

[[ -r /etc/os-release ]] && . /etc/os-release
[[ "${ID:-}" == debian ]] || die "this script supports Debian only (found '${ID:-unknown}'); install g++, cmake, GoogleTest and yyjson >= $YYJSON_MIN by hand"
[[ "$(id -u)" -eq 0 ]] || die "must run as root to install packages (try: sudo $0)"

export DEBIAN_FRONTEND=noninteractive
apt_get() { apt-get -y -q -o Dpkg::Use-Pty=0 "$@" >/dev/null; }

if [[ ! -f "$SOURCES_FILE" ]]; then
  uri=$(debian_uri)
  [[ -n "$uri" ]] || die "no Debian archive entry found in /etc/apt/sources.list*; cannot add the unstable suite for ${UNSTABLE_PACKAGES[*]}"
  say "adding Debian unstable from $uri, pinned to ${UNSTABLE_PACKAGES[*]}"
  cat >"$SOURCES_FILE" <<SRC
Types: deb
URIs: $uri
Suites: unstable
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
fi
if [[ ! -f "$PIN_FILE" ]]; then
  rm -f "$OLD_PIN_FILE"
  cat >"$PIN_FILE" <<PIN
Package: *
Pin: release a=unstable
Pin-Priority: -10

Package: ${UNSTABLE_PACKAGES[*]}
Pin: release a=unstable
Pin-Priority: 990
PIN
fi

say "installing: $(echo $missing) ${UNSTABLE_PACKAGES[*]}"
apt_get update || die "apt-get update failed"
# shellcheck disable=SC2086
apt_get install --no-install-recommends $missing "${UNSTABLE_PACKAGES[@]}"
yyjson_ok || die "yyjson >= $YYJSON_MIN could not be installed"
[[ -n "$(installed_version libandroid-23-java)" ]] || die "libandroid-23-java could not be installed"
