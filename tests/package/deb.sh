#!/usr/bin/env bash
# The Debian package: its name, fields and files; its Depends names the package of every library
# the program and its modules link or open; apt installs it; the installed program prints its
# version, visits a gemini capsule and draws a picture from it with the modules installed beside
# it; man finds the page; the desktop entry validates, is registered for the three link schemes,
# and xdg-open starts the program in a terminal on a gemini: link; apt removes it again, leaving
# no file of it behind.
# It installs into /usr, so it runs as root only (else it is skipped with status 77; under
# CI=true it fails), never over an installed copy or over files the package would own, and it
# removes the package again however it ends.
# Usage: tests/package/deb.sh path/to/skerrivane_VERSION_ARCH.deb
deb=${1:?usage: $0 path/to/skerrivane_VERSION_ARCH.deb}
deb=$(realpath "$deb")
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/lib.sh" /usr/bin/skerrivane

if ((EUID != 0)); then
  [[ ${CI:-} == true ]] && sk_fail "installing the package needs root"
  sk_log "SKIP: installing the package needs root"
  exit 77
fi
sk_require dpkg dpkg-deb dpkg-architecture apt-get ldd readelf man desktop-file-validate \
  update-desktop-database xdg-mime xdg-open setsid
[[ -f $deb ]] || sk_fail "no package at $deb"

version=$(sed -n 's/^project(skerrivane VERSION \([^ )]*\).*/\1/p' "$SK_ROOT/CMakeLists.txt")
arch=$(dpkg --print-architecture)
# The modules' folder: Debian's library folder for the architecture.
modules=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/skerrivane
[[ -n $version ]] || sk_fail "could not read the project's version from CMakeLists.txt"

# installed_state: the package's dpkg status, empty when dpkg does not know it.
installed_state() { dpkg-query -W -f='${Status}' skerrivane 2>/dev/null || true; }

# The files the package holds, as absolute paths.
mapfile -t files < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -n 's|^\./|/|; /[^/]$/p' | sort)
want=(/usr/bin/skerrivane "$modules/skerrivane-pictures.so" "$modules/skerrivane-tls.so"
  /usr/share/applications/skerrivane.desktop
  /usr/share/doc/skerrivane/copyright /usr/share/doc/skerrivane/user-guide.gmi
  /usr/share/doc/skerrivane/user-guide.map /usr/share/man/man1/skerrivane.1)
sk_expect_eq "the package's files" "${files[*]}" "${want[*]}"

# Never over a copy that is already here: the test would replace it, then remove it.
state=$(installed_state)
if [[ -n $state && $state != *not-installed ]]; then
  [[ ${CI:-} == true ]] && sk_fail "skerrivane is already installed here ($state)"
  sk_log "SKIP: skerrivane is already installed here ($state); remove it first"
  exit 77
fi
for f in "${files[@]}"; do
  [[ ! -e $f ]] && continue
  [[ ${CI:-} == true ]] && sk_fail "$f is already here (installed from source?)"
  sk_log "SKIP: $f is already here (installed from source?); the package would replace it"
  exit 77
done

[[ $(basename "$deb") == "skerrivane_${version}_${arch}.deb" ]] ||
  sk_fail "the package is named $(basename "$deb"), want skerrivane_${version}_${arch}.deb"
sk_expect_eq Package "$(dpkg-deb -f "$deb" Package)" skerrivane
sk_expect_eq Version "$(dpkg-deb -f "$deb" Version)" "$version"
sk_expect_eq Architecture "$(dpkg-deb -f "$deb" Architecture)" "$arch"
# The package names in Depends, without versions, one a line.
depends=$(dpkg-deb -f "$deb" Depends | tr ',|' '\n' | sed 's/(.*//; s/[[:space:]]//g; /^$/d')

# Removes the package however the script ends, half-installed too; then the usual clean-up.
remove_package() {
  local state
  state=$(installed_state)
  [[ -z $state || $state == *not-installed ]] && return 0
  sk_log "removing the package left installed ($state)"
  DEBIAN_FRONTEND=noninteractive dpkg --purge --force-remove-reinstreq skerrivane >&2 ||
    sk_log "could not remove skerrivane: remove it by hand (dpkg --purge skerrivane)"
}
trap 'sk_cleanup; remove_package' EXIT

DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$deb" \
  >"$SK_TMP/apt-install.log" 2>&1 ||
  sk_fail "apt-get install failed: $(tail -n 5 "$SK_TMP/apt-install.log")"
sk_expect_eq "the package's state" "$(installed_state)" "install ok installed"

out=$(skerrivane -v </dev/null) || sk_fail "skerrivane -v failed"
[[ $(command -v skerrivane) == /usr/bin/skerrivane ]] ||
  sk_fail "skerrivane on PATH is $(command -v skerrivane), not the installed one"
[[ $out == "Skerrivane $version - build "* ]] || sk_fail "skerrivane -v printed [$out]"

# owner LIBRARY-PATH: the package holding the library, found by the path itself or by the path
# its links lead to, each with or without /usr in front (/lib is /usr/lib, and dpkg records
# either).
owner() {
  local path p
  for path in "$1" "$(realpath "$1")"; do
    for p in "$path" "${path#/usr}" "/usr$path"; do
      dpkg-query -S "$p" 2>/dev/null | sed -n '1s/:.*//p' | grep . && return 0
    done
  done
  return 0
}

# Every library the program and the modules need resolves, and belongs to a package that Depends
# names; so does the libcurl that the program opens by name for web addresses.
for f in /usr/bin/skerrivane "$modules"/*.so; do
  resolved=$(ldd "$f") || sk_fail "ldd $f failed"
  ! grep -q 'not found' <<<"$resolved" || sk_fail "ldd $f: $(grep 'not found' <<<"$resolved")"
  for needed in $(readelf -d "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'); do
    path=$(awk -v n="$needed" '$1 == n && $2 == "=>" { print $3 }' <<<"$resolved")
    [[ -n $path ]] || continue # the dynamic loader itself
    pkg=$(owner "$path")
    [[ -n $pkg ]] || sk_fail "no package holds $path, which $f needs"
    grep -qx "$pkg" <<<"$depends" || sk_fail "Depends lacks $pkg (for $needed, which $f needs)"
  done
done
curl=$(grep -aoE 'libcurl\.so\.[0-9]+' /usr/bin/skerrivane | head -n 1)
[[ -n $curl ]] || sk_fail "the program names no libcurl to open"
curl_path=$(ldconfig -p | awk -v n="$curl" '$1 == n { print $NF; exit }')
[[ -n $curl_path ]] || sk_fail "$curl is not installed"
grep -qx "$(owner "$curl_path")" <<<"$depends" ||
  sk_fail "Depends lacks $(owner "$curl_path") (for $curl, opened for web addresses)"
for pkg in libssl3 libpng16-16 libjpeg62-turbo libgif7 libcurl4; do
  grep -qx "$pkg" <<<"$depends" ||
    sk_fail "Depends lacks $pkg: it names $(tr '\n' ' ' <<<"$depends")"
done

# A gemini capsule with a picture: the installed program visits it and draws the picture, with
# the modules installed beside it.
capsule=$SK_TMP/capsule
mkdir -p "$capsule"
printf '# Packaged\n\n=> half.png A picture\n' >"$capsule/index.gmi"
cp "$SK_ROOT/tests/data/images/half.png" "$capsule/"
sk_gemini_cert capsule
sk_gemini_start capsule "$capsule" 127.0.0.1
root="gemini://127.0.0.1:$GEMINI_PORT/"
sk_start "$root"
sk_wait "[1]   A picture"
grep -q " $modules/skerrivane-tls.so\$" "/proc/$(sk_pid)/maps" ||
  sk_fail "the installed program did not load $modules/skerrivane-tls.so"
sk_command 1
sk_wait_row 2 '^ {37}[^ ]'
grep -q " $modules/skerrivane-pictures.so\$" "/proc/$(sk_pid)/maps" ||
  sk_fail "the installed program did not draw with $modules/skerrivane-pictures.so"

sk_expect_eq "man -w skerrivane" "$(man -w skerrivane)" /usr/share/man/man1/skerrivane.1
MANWIDTH=80 man skerrivane 2>/dev/null | grep -q '^SYNOPSIS$' ||
  sk_fail "man skerrivane shows no page"

entry=/usr/share/applications/skerrivane.desktop
out=$(desktop-file-validate "$entry" 2>&1) || sk_fail "desktop-file-validate failed: $out"
[[ -z $out ]] || sk_fail "desktop-file-validate reports: $out"
# The package's trigger rebuilt the desktop's cache of handlers with the entry in it.
for scheme in gemini gopher finger; do
  grep -q "^x-scheme-handler/$scheme=.*skerrivane\.desktop" "${entry%/*}/mimeinfo.cache" ||
    sk_fail "mimeinfo.cache does not offer skerrivane.desktop for $scheme: links"
done

# The user makes it the handler of gemini: links, in a desktop of their own (a generic one, with
# a display named but never opened), and opens one. The entry asks for a terminal, and xdg-open,
# run without one, starts it through $TERMINAL: here a stand-in that runs the command it is given
# in the next tmux session.
sk_new_session
desk=$SK_DIR/desktop
mkdir -p "$desk/data" "$desk/config"
desktop_env=(env -u DISPLAY -u XDG_DATA_DIRS -u XDG_CONFIG_DIRS "HOME=$SK_HOME"
  "XDG_DATA_HOME=$desk/data" "XDG_CONFIG_HOME=$desk/config" XDG_CURRENT_DESKTOP=X-Generic
  WAYLAND_DISPLAY=sk-no-display)
"${desktop_env[@]}" xdg-mime default skerrivane.desktop x-scheme-handler/gemini ||
  sk_fail "xdg-mime default failed"
grep -q '^x-scheme-handler/gemini=skerrivane.desktop' "$desk/config/mimeapps.list" ||
  sk_fail "xdg-mime did not write the user's choice to \$XDG_CONFIG_HOME/mimeapps.list"
sk_expect_eq "xdg-mime query default x-scheme-handler/gemini" \
  "$("${desktop_env[@]}" xdg-mime query default x-scheme-handler/gemini)" skerrivane.desktop
cat >"$SK_DIR/terminal" <<'EOF'
#!/bin/sh
# A terminal emulator for the test: "-e COMMAND ARGS..." runs in a tmux session at 80x24.
[ "$1" = -e ] && shift
printf '%s\n' "$@" >"$SK_TERMINAL_LOG"
exec tmux -L "$SK_TERMINAL_SOCKET" -f /dev/null new-session -d -x 80 -y 24 \
  env TERM=xterm-256color LANG=C.UTF-8 "$@"
EOF
chmod +x "$SK_DIR/terminal"
link="gemini://127.0.0.1:$GEMINI_PORT/"
"${desktop_env[@]}" "TERMINAL=$SK_DIR/terminal" "SK_TERMINAL_LOG=$SK_DIR/terminal.log" \
  "SK_TERMINAL_SOCKET=$SK_SOCKET" setsid -w xdg-open "$link" \
  </dev/null >"$SK_DIR/xdg-open.log" 2>&1 ||
  sk_fail "xdg-open failed: $(cat "$SK_DIR/xdg-open.log")"
sk_watchdog tmux -L "$SK_SOCKET" kill-server
sk_expect_eq "the command xdg-open ran" "$(cat "$SK_DIR/terminal.log")" \
  "/usr/bin/skerrivane"$'\n'"$link"
sk_wait "[1]   A picture"
sk_expect_row 1 "  ((( Skerrivane )))  ▟ $link"
pid=$(tmux -L "$SK_SOCKET" display-message -p '#{pane_pid}')
sk_expect_eq "the program xdg-open started" "$(realpath "/proc/$pid/exe")" /usr/bin/skerrivane
tmux -L "$SK_SOCKET" kill-server 2>/dev/null || true

DEBIAN_FRONTEND=noninteractive apt-get remove -y -q skerrivane >"$SK_TMP/apt-remove.log" 2>&1 ||
  sk_fail "apt-get remove failed: $(tail -n 5 "$SK_TMP/apt-remove.log")"
state=$(installed_state)
[[ -z $state || $state == *not-installed ]] || sk_fail "after apt-get remove the package is: $state"
for f in "${files[@]}" "$modules" /usr/share/doc/skerrivane; do
  [[ ! -e $f ]] || sk_fail "apt-get remove left $f behind"
done
! grep -q 'skerrivane\.desktop' /usr/share/applications/mimeinfo.cache 2>/dev/null ||
  sk_fail "mimeinfo.cache still offers skerrivane.desktop after the removal"
sk_log "ok"
