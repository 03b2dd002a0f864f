#!/usr/bin/env bash
# Fetches Debian's source packages of libspng and zlib and unpacks them into a cache folder outside
# the source tree, for the builds that compile them (Windows, WebAssembly, or KELPIX_SPNG_SOURCE).
#
#   bash tools/fetch-sources.sh [cache-dir]
#       (default: $KELPIX_SOURCES, else ~/.cache/kelpix-sources)
#
# Result: cache-dir/libspng and cache-dir/zlib, the unpacked trees; cache-dir/versions names the
# Debian versions. When both are there the script does nothing. apt works on a sources folder,
# package lists and a cache of its own under cache-dir/apt (removed when done) (a deb-src entry for this machine's
# Debian release and mirror), so the machine's own apt set-up is left as it is.
set -euo pipefail

cache=${1:-${KELPIX_SOURCES:-$HOME/.cache/kelpix-sources}}
packages=(libspng zlib)

done_already() {
  local p
  for p in "${packages[@]}"; do
    [ -d "$cache/$p" ] || return 1
  done
}
if done_already; then
  exit 0
fi

mkdir -p "$cache"
cache=$(cd "$cache" && pwd)

# One run at a time per cache folder; a run that waited finds the work done.
exec 9>"$cache/.lock"
flock 9
if done_already; then
  exit 0
fi

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}
if ! command -v dpkg-source >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -qq
  as_root apt-get install -y -qq --no-install-recommends dpkg-dev
fi

# This machine's release and the mirror its apt uses for it (deb822 .sources files or one-line
# .list entries; the security archive is skipped).
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
if [ -z "$codename" ]; then
  echo "fetch-sources: no VERSION_CODENAME in /etc/os-release" >&2
  exit 1
fi
mirror=
keyring=
files=()
[ -f /etc/apt/sources.list ] && files+=(/etc/apt/sources.list)
for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && files+=("$f")
done
for f in "${files[@]}"; do
  case "$f" in
    *.sources)
      # Stanzas are separated by blank lines; the first one of type deb for our release.
      found=$(awk -v rel="$codename" '
        function flush() {
          if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " rel " ") && uris !~ /security/ && enabled != "no")
            { split(uris, u, " "); print u[1] "\t" key; exit }
          types = uris = suites = key = enabled = ""
        }
        /^[ \t]*$/ { flush(); next }
        /^#/ { next }
        { k = tolower($1); v = $0; sub(/^[^:]*:[ \t]*/, "", v) }
        k == "types:" { types = v } k == "uris:" { uris = v } k == "suites:" { suites = v }
        k == "signed-by:" { key = v } k == "enabled:" { enabled = tolower(v) }
        END { flush() }' "$f")
      ;;
    *)
      found=$(awk -v rel="$codename" '
        $1 == "deb" {
          i = 2; key = ""
          if ($2 ~ /^\[/) {
            for (; i <= NF; i++) {
              if ($i ~ /^\[?signed-by=/) { key = $i; sub(/^\[?signed-by=/, "", key); sub(/\]$/, "", key) }
              if ($i ~ /\]$/) { i++; break }
            }
          }
          if ($(i + 1) == rel && $i !~ /security/) { print $i "\t" key; exit }
        }' "$f")
      ;;
  esac
  if [ -n "$found" ]; then
    mirror=${found%%$'\t'*}
    keyring=${found#*$'\t'}
    break
  fi
done
if [ -z "$mirror" ]; then
  echo "fetch-sources: no Debian mirror for $codename in /etc/apt/sources.list(.d)" >&2
  exit 1
fi
[ -f "$keyring" ] || keyring=/usr/share/keyrings/debian-archive-keyring.gpg

apt_dir="$cache/apt"
mkdir -p "$apt_dir/sources" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
{
  echo "Types: deb-src"
  echo "URIs: $mirror"
  echo "Suites: $codename"
  echo "Components: main"
  [ -f "$keyring" ] && echo "Signed-By: $keyring"
} >"$apt_dir/sources/kelpix.sources"

apt_private=(
  -o Dir::Etc::SourceList=/dev/null
  -o "Dir::Etc::SourceParts=$apt_dir/sources"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  # The private folders may lie where apt's download user cannot write (a home folder).
  -o APT::Sandbox::User=root
)
echo "fetch-sources: $mirror $codename (deb-src) -> $cache"
apt-get "${apt_private[@]}" -qq update

download="$cache/download"
rm -rf "$download"
mkdir -p "$download"
(cd "$download" && apt-get "${apt_private[@]}" -qq source --download-only "${packages[@]}")

# Unpacked beside the final folder, then moved there, so that an interrupted run leaves no tree
# that a later run would take as complete. apt has checked every file against the hashes of the
# signed index, so dpkg-source need not look for the uploaders' keys (which the machine lacks).
: >"$cache/versions.new"
for p in "${packages[@]}"; do
  dsc=$(ls "$download/${p}_"*.dsc | head -n 1)
  rm -rf "$cache/$p.new" "$cache/$p"
  dpkg-source --no-check --no-copy -x "$dsc" "$cache/$p.new" >/dev/null
  mv "$cache/$p.new" "$cache/$p"
  basename "$dsc" .dsc >>"$cache/versions.new"
done
mv "$cache/versions.new" "$cache/versions"
# Only the unpacked trees are kept; a later fetch starts from a new package list.
rm -rf "$download" "$apt_dir"
echo "fetch-sources: $(tr '\n' ' ' <"$cache/versions")"
