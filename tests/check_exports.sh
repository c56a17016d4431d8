#!/bin/sh
# Every function that libzelse exports must be declared in the public header,
# and the few entry points every build has must be among them.
lib="$1"; header="$2"
if [ "$(uname)" = Darwin ]; then
  # Mach-O: the external symbols defined, each with the C prefix _.
  exported=$(nm -gU "$lib" | awk 'NF == 3 {print $3}' | sed 's/^_//' | sort -u)
else
  exported=$(nm -D --defined-only "$lib" | awk '$2 == "T" || $2 == "W" || $2 == "D" || $2 == "B" {print $3}' | sed 's/@.*//' | sort -u)
fi
declared=$(grep -oE '\b_?zel(SE|_se)_[A-Za-z0-9_]+ *\(' "$header" | sed 's/ *($//' | sort -u)
status=0
for sym in $exported; do
  if ! echo "$declared" | grep -qx "$sym"; then
    echo "exported but not declared in the header: $sym"; status=1
  fi
done
for sym in zelSE_version zelSE_compressData zelSE_base64_encode _zel_se_mkdir _zelSE_get_attachment_types _zelSE_file_decrypt; do
  if ! echo "$exported" | grep -qx "$sym"; then
    echo "missing export: $sym"; status=1
  fi
done
[ $status -eq 0 ] && echo "exports ok: $(echo "$exported" | wc -l) symbols"
exit $status
