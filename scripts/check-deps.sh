#!/usr/bin/env bash
# Fails when a module under src/<module>/ includes what it may not: the application core's headers
# or another module's. Every module may use base/; gopher, gemini, finger and http also net/.
# Core sources (src/*.cc, src/*.h) may include anything. Usage: scripts/check-deps.sh [src-dir]
set -euo pipefail
src=${1:-$(dirname "$0")/../src}
declare -A extra=([gopher]=net [gemini]=net [finger]=net [http]=net)
bad=0
for file in "$src"/*/*.cc "$src"/*/*.h; do
  [[ -e $file ]] || continue
  module=$(basename "$(dirname "$file")")
  while IFS= read -r inc; do
    dir=${inc%%/*}
    if [[ $inc != */* ]]; then
      [[ -e $src/$module/$inc ]] && continue # a header beside the file itself
    elif [[ $dir == "$module" || $dir == base ]] || [[ " ${extra[$module]:-} " == *" $dir "* ]] ||
      [[ $dir == support && $file == *_test.cc ]] || [[ ! -d $src/$dir && $dir != support ]]; then
      continue # its own headers, allowed modules, test support in tests, third-party headers
    fi
    echo "${file#"$src"/}: module $module may not include \"$inc\"" >&2
    bad=1
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done
exit "$bad"
