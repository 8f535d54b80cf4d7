#!/usr/bin/env bash
# Checks that every include of the server's sources runs down the floors
# named in server/src/README.md; names each file and include that reaches a
# floor above its own. Usage: check-floors.sh [source folder]
set -euo pipefail
SRC="${1:-$(dirname "$0")/../server/src}"

# Sets REPLY to the floor of a path below the source folder (-1: none); a
# function without a subshell, as it runs for every include.
floor_of() {
  case "$1" in
    bin/*) REPLY=6 ;;
    app/*) REPLY=5 ;;
    api/*) REPLY=4 ;;
    relay/*) REPLY=3 ;;
    fachdb/*) REPLY=2 ;;
    keystore/*) REPLY=1 ;;
    core/*) REPLY=0 ;;
    *) REPLY=-1 ;;
  esac
}

include='^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)"'
status=0
while IFS= read -r -d '' file; do
  rel="${file#"$SRC"/}"
  floor_of "$rel"
  own=$REPLY
  if [ "$own" -lt 0 ]; then
    echo "Datei außerhalb der Etagen: $rel" >&2
    status=1
    continue
  fi
  while IFS= read -r line; do
    [[ $line =~ $include ]] || continue
    target=${BASH_REMATCH[1]}
    [ -f "$SRC/$target" ] || continue   # a header beside the file or a library's
    floor_of "$target"
    if [ "$REPLY" -gt "$own" ]; then
      echo "$rel schließt eine höhere Etage ein: #include \"$target\"" >&2
      status=1
    fi
  done <"$file"
done < <(find "$SRC" -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) -print0)

if [ "$status" -eq 0 ]; then echo "Etagen in Ordnung: jedes Include führt nach unten."; fi
exit "$status"
