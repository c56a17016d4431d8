#!/bin/sh
# The floors of the library point only down (capi -> library -> storage ->
# engine): nothing below the C face names an exported entry point, and no
# floor includes the public header or a floor above it. The build already
# refuses such includes by path; this also catches "../" includes. The
# engine's folders point only down as well, which only this check enforces.
root="$1"
status=0
names=$(mktemp)
trap 'rm -f "$names"' EXIT
grep -oE '\b_?zel(SE|_se)_[A-Za-z0-9_]+ *\(' "$root/include/zelse.h" | sed 's/ *($//' | sort -u > "$names"
[ -s "$names" ] || { echo "no entry points found in include/zelse.h"; exit 1; }

hits=$(grep -rnwF -f "$names" --include='*.h' --include='*.cc' "$root/library" "$root/storage" "$root/engine")
if [ -n "$hits" ]; then
  echo "below the C face, naming an exported entry point:"; echo "$hits"; status=1
fi

# floor, then the folders it must not include
for rule in "engine capi library storage" "storage capi library" "library capi"; do
  set -- $rule
  floor=$1; shift
  pattern='#include *"(\.\./|zelse\.h")'
  for above in "$@"; do pattern="$pattern|#include *\"$above/"; done
  hits=$(grep -rnE "$pattern" --include='*.h' --include='*.cc' "$root/$floor")
  if [ -n "$hits" ]; then
    echo "$floor/ includes a floor above it:"; echo "$hits"; status=1
  fi
done

# Above the engine only its face is included (engine/face.txt): a header
# missing there is one the floors above were never meant to see.
face=$(mktemp)
trap 'rm -f "$names" "$face"' EXIT
grep -vE '^[[:space:]]*(#|$)' "$root/engine/face.txt" | sort -u > "$face"
[ -s "$face" ] || { echo "no headers listed in engine/face.txt"; exit 1; }
for h in $(cat "$face"); do
  [ -f "$root/$h" ] || { echo "engine/face.txt lists a missing header: $h"; status=1; }
done
for floor in library storage capi cli vaultcheck; do
  [ -d "$root/$floor" ] || continue
  hits=$(grep -rnoE '#include *"engine/[^"]+"' --include='*.h' --include='*.cc' --include='*.c' --include='*.cpp' "$root/$floor" |
         while IFS= read -r hit; do
           header=$(echo "$hit" | sed -E 's/.*#include *"([^"]+)".*/\1/')
           grep -qxF "$header" "$face" || echo "$hit"
         done)
  if [ -n "$hits" ]; then
    echo "$floor/ includes an engine header outside its face (engine/face.txt):"; echo "$hits"; status=1
  fi
done

# Inside the engine the folders are ordered too (util < store < analysis <
# plan < index < search): a folder includes only itself and the folders
# before it.
order="util store analysis plan index search"
for layer in $order; do
  above=$(echo ${order#*"$layer"} | tr ' ' '|')
  [ -n "$above" ] || continue
  hits=$(grep -rnE "#include *\"(\.\./|engine/($above)/)" --include='*.h' --include='*.cc' "$root/engine/$layer")
  if [ -n "$hits" ]; then
    echo "engine/$layer/ includes an engine folder after it:"; echo "$hits"; status=1
  fi
done

[ $status -eq 0 ] && echo "layers ok: $(wc -l < "$names") entry points, none named below the C face; $(wc -l < "$face") engine headers in the face; engine folders in order"
exit $status
