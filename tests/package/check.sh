#!/usr/bin/env bash
# Checks a built package: its control data, that its dependencies resolve on
# this Debian, the files it installs, the desktop entry, lintian without errors,
# and that the installed programs run from an unpacked root.
#   tests/package/check.sh path/to/wrenfold_<version>_amd64.deb
set -euo pipefail
deb=$(realpath "$1")
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "package check: $*" >&2; exit 1; }

version=$(sed -n 's/^project(wrenfold VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
[[ $(dpkg-deb -f "$deb" Package) == wrenfold ]] || fail "package name"
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "version is not $version"
[[ $(dpkg-deb -f "$deb" Architecture) == amd64 ]] || fail "architecture"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libsodium23 libargon2-1 libssl3 libicu72 libwebkit2gtk-4.1-0 libgtk-3-0; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
# Every dependency can be met from this machine's package sources.
apt-get install --simulate --no-install-recommends "$deb" >/dev/null 2>&1 \
  || fail "apt cannot satisfy: $depends"

dpkg-deb -x "$deb" "$root"
expected=(
  usr/bin/wrenfold
  usr/bin/wrenfold-cli
  usr/share/bash-completion/completions/wrenfold-cli
  usr/share/man/man1/wrenfold.1.gz
  usr/share/man/man1/wrenfold-cli.1.gz
  usr/share/man/man1/wrenfold-browser-host.1.gz
  usr/share/applications/com.tidewell.wrenfold.desktop
  usr/share/icons/hicolor/scalable/apps/com.tidewell.wrenfold.svg
  usr/share/polkit-1/actions/com.tidewell.wrenfold.policy
  usr/share/doc/wrenfold/copyright
  usr/share/doc/wrenfold/changelog.gz
  usr/bin/wrenfold-browser-host
  usr/lib/mozilla/native-messaging-hosts/app.wrenfold.browser.json
  etc/chromium/native-messaging-hosts/app.wrenfold.browser.json
  usr/share/wrenfold/browser/chromium/manifest.json
  usr/share/wrenfold/browser/firefox/manifest.json
)
for f in "${expected[@]}"; do
  [[ -e $root/$f ]] || fail "missing /$f"
done
# Nothing outside the system folders a package may own (and Chromium's host
# manifest, which only /etc holds), nothing writable by others.
unexpected=$(cd "$root" && find . -mindepth 1 -not -path './usr' -not -path './usr/*' \
  -not -path ./etc -not -path ./etc/chromium -not -path ./etc/chromium/native-messaging-hosts \
  -not -path ./etc/chromium/native-messaging-hosts/app.wrenfold.browser.json | head -5)
[[ -z $unexpected ]] || fail "files outside /usr: $unexpected"
writable=$(find "$root/usr" -perm -o+w -not -type l | head -5)
[[ -z $writable ]] || fail "world-writable: $writable"

desktop-file-validate "$root/usr/share/applications/com.tidewell.wrenfold.desktop"
xmllint --noout --nonet "$root/usr/share/polkit-1/actions/com.tidewell.wrenfold.policy" 2>/dev/null \
  || python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' \
    "$root/usr/share/polkit-1/actions/com.tidewell.wrenfold.policy"

# Errors fail the check; warnings are printed.
lintian_out=$(lintian --tag-display-limit 0 "$deb" 2>&1 || true)
[[ -n $lintian_out ]] && echo "$lintian_out"
if grep -q '^E: ' <<<"$lintian_out"; then fail "lintian reports errors"; fi

"$root/usr/bin/wrenfold-cli" --version | grep -q "$version" || fail "wrenfold-cli --version"
"$root/usr/bin/wrenfold-cli" generate --words 4 >/dev/null || fail "wrenfold-cli generate"
bash -n "$root/usr/share/bash-completion/completions/wrenfold-cli" || fail "the completion file"
for bin in usr/bin/wrenfold usr/bin/wrenfold-cli usr/bin/wrenfold-browser-host; do
  if file "$root/$bin" | grep -q "not stripped"; then fail "$bin is not stripped"; fi
done
# The host manifests name the installed host, and Chromium's the extension's fixed id.
chromium_id=$(head -n1 "$(dirname "$0")/../../browser/extension-id.txt")
manifest_check='
import json, sys
m = json.load(open(sys.argv[1]))
assert m["name"] == "app.wrenfold.browser" and m["type"] == "stdio", m
assert m["path"] == "/usr/bin/wrenfold-browser-host", m
assert m.get("allowed_origins", ["chrome-extension://%s/" % sys.argv[2]]) == [
    "chrome-extension://%s/" % sys.argv[2]], m
assert m.get("allowed_extensions", ["wrenfold-browser@tidewell.com"]) == [
    "wrenfold-browser@tidewell.com"], m
'
for m in etc/chromium usr/lib/mozilla; do
  python3 -c "$manifest_check" "$root/$m/native-messaging-hosts/app.wrenfold.browser.json" \
    "$chromium_id" || fail "$m host manifest"
done
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles | grep -qx \
  /etc/chromium/native-messaging-hosts/app.wrenfold.browser.json || fail "conffiles"
# Without the app running, the host answers for it.
printf '\x02\x00\x00\x00{}' | XDG_RUNTIME_DIR=$root "$root/usr/bin/wrenfold-browser-host" \
  | tail -c +5 | grep -q '"not_running"' || fail "wrenfold-browser-host does not answer"
echo "package check: $(basename "$deb") passed"
