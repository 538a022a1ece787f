#!/usr/bin/env bash
# cmake --install from the build that made the binary: into a temporary DESTDIR under the
# configured prefix, and under a prefix given at install time. The program, its manual page, the
# user guide with the copyright notice and the desktop entry land in the GNU directories, and the
# installed program runs, loading the TLS module installed with it rather than the build's, and the
# pictures module beside it.
source "$(dirname "$0")/lib.sh" "$@"
sk_require cmake

build=$(dirname "$SK_BIN")
[[ -f $build/CMakeCache.txt ]] || sk_fail "no CMakeCache.txt beside $SK_BIN"
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
[[ -n $prefix ]] || sk_fail "the build has no CMAKE_INSTALL_PREFIX"

# check_tree ROOT: the files below ROOT, and the installed program's version line.
check_tree() {
  local root=$1 f
  local tls
  tls=$(cd "$root" && find lib* -path '*/skerrivane/skerrivane-tls.so' -print -quit 2>/dev/null || true)
  [[ -n $tls ]] || sk_fail "no TLS module installed under $root"
  for f in bin/skerrivane share/man/man1/skerrivane.1 share/doc/skerrivane/user-guide.map \
    share/doc/skerrivane/user-guide.gmi share/doc/skerrivane/copyright \
    share/applications/skerrivane.desktop "$tls" "${tls%/*}/skerrivane-pictures.so"; do
    [[ -s $root/$f ]] || sk_fail "not installed: $root/$f"
  done
  [[ -x $root/bin/skerrivane ]] || sk_fail "$root/bin/skerrivane is not executable"
  cmp -s "$root/share/man/man1/skerrivane.1" "$SK_ROOT/docs/skerrivane.1" ||
    sk_fail "the installed manual page differs from docs/skerrivane.1"
  cmp -s "$root/share/doc/skerrivane/user-guide.map" "$SK_ROOT/docs/user-guide.map" ||
    sk_fail "the installed guide differs from docs/user-guide.map"
  cmp -s "$root/share/applications/skerrivane.desktop" "$SK_ROOT/docs/skerrivane.desktop" ||
    sk_fail "the installed desktop entry differs from docs/skerrivane.desktop"
  local out
  out=$("$root/bin/skerrivane" -v </dev/null) || sk_fail "the installed program -v failed"
  [[ $out == "Skerrivane "*" - build "* ]] || sk_fail "the installed program -v printed [$out]"
  # A gemini address to a port where nothing listens: the module is loaded, then the connection
  # is refused. The program holds the module it took open, so its map names the installed one.
  SK_BIN=$root/bin/skerrivane sk_start "gemini://127.0.0.1:$(sk_free_port)/"
  sk_wait 'Connection refused'
  grep -q "$root/$tls" "/proc/$(sk_pid)/maps" ||
    sk_fail "the installed program did not load $root/$tls"
  # A picture, black on its left half: drawn by the installed pictures module.
  SK_BIN=$root/bin/skerrivane sk_start "$SK_ROOT/tests/data/images/half.png"
  sk_wait_row 2 '^ {37}[^ ]'
  grep -q "$root/${tls%/*}/skerrivane-pictures.so" "/proc/$(sk_pid)/maps" ||
    sk_fail "the installed program did not draw with its own pictures module"
}

DESTDIR=$SK_TMP/stage cmake --install "$build" >"$SK_TMP/install.log" 2>&1 ||
  sk_fail "cmake --install failed: $(tail -n 5 "$SK_TMP/install.log")"
check_tree "$SK_TMP/stage$prefix"

DESTDIR=$SK_TMP/stage2 cmake --install "$build" --prefix /opt/sk >"$SK_TMP/install2.log" 2>&1 ||
  sk_fail "cmake --install --prefix failed: $(tail -n 5 "$SK_TMP/install2.log")"
check_tree "$SK_TMP/stage2/opt/sk"
# Nothing of the second install went to the configured prefix or outside DESTDIR.
[[ ! -e $SK_TMP/stage2$prefix/bin/skerrivane || $prefix == /opt/sk ]] ||
  sk_fail "--prefix was not honoured"
if command -v man >/dev/null; then
  MANWIDTH=80 man -l "$SK_TMP/stage2/opt/sk/share/man/man1/skerrivane.1" 2>&1 | grep -q '^SYNOPSIS$' ||
    sk_fail "man -l cannot render the installed page"
fi
sk_log "ok"
