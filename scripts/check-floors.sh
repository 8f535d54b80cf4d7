#!/usr/bin/env bash
# Checks that every include of the server's sources runs down the floors
# named in server/src/README.md; names each file and include that reaches a
# floor above its own. Usage: check-floors.sh [source folder]
set -euo pipefail
SRC="${1:-$(dirname "$0")/../server/src}"

floor_of() {
  case "$1" in
    bin/*) echo 6 ;;
    app/*) echo 5 ;;
    api/*) echo 4 ;;
    relay/*) echo 3 ;;
    fachdb/*) echo 2 ;;
    keystore/*) echo 1 ;;
    core/*) echo 0 ;;
    *) echo -1 ;;
  esac
}

status=0
while IFS= read -r -d '' file; do
  rel="${file#"$SRC"/}"
  own=$(floor_of "$rel")
  if [ "$own" -lt 0 ]; then
    echo "Datei außerhalb der Etagen: $rel" >&2
    status=1
    continue
  fi
  while IFS= read -r line; do
    target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<<"$line")
    [ -f "$SRC/$target" ] || continue   # a header beside the file or a library's
    theirs=$(floor_of "$target")
    if [ "$theirs" -gt "$own" ]; then
      echo "$rel schließt eine höhere Etage ein: #include \"$target\"" >&2
      status=1
    fi
  done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
done < <(find "$SRC" -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) -print0)

if [ "$status" -eq 0 ]; then echo "Etagen in Ordnung: jedes Include führt nach unten."; fi
exit "$status"
