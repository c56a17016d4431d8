#!/bin/sh
# Shows that the check compiles the engine's macOS branches: a copy of a
# source with a typo planted in such a branch must fail to compile with the
# check's flags, and the unchanged copy must compile, so that the failure
# comes from the typo. A typo that compiles means its branch is no longer
# selected (a changed platform test, a name the shim lacks).
#   plant_typos.sh SOURCE_DIR WORK_DIR COMPILER FLAG...
set -u
source=$1; work=$2; shift 2
rm -rf "$work"
status=0
checked=""

# Compiles $copy with the check's flags; the compiler's words in $work/out.txt.
compiles() { "$@" -fsyntax-only "$copy" </dev/null >"$work/out.txt" 2>&1; }

# Each case: the file, a piece of text found once in its macOS branch, and
# the same with a typo.
while IFS='|' read -r file text typo; do
  copy="$work/$file"
  mkdir -p "$(dirname "$copy")"
  if [ "$(grep -cF -- "$text" "$source/$file")" != 1 ]; then
    echo "$file: '$text' is not found once; update the cases in $0"; status=1; continue
  fi
  case " $checked " in
    *" $file "*) ;;
    *)
      cp "$source/$file" "$copy"
      if ! compiles "$@"; then
        echo "$file does not compile as it stands:"; cat "$work/out.txt"; status=1; continue
      fi
      checked="$checked $file" ;;
  esac
  awk -v text="$text" -v typo="$typo" '{
    i = index($0, text)
    if (i > 0) $0 = substr($0, 1, i - 1) typo substr($0, i + length(text))
    print
  }' "$source/$file" >"$copy"
  if compiles "$@"; then
    echo "$file: compiles with '$typo' for '$text': its macOS branch is not compiled"; status=1
  else
    echo "$file: '$typo' fails to compile, as it should"
  fi
done <<'CASES'
engine/util/file_sync.cc|fcntl(fd, F_FULLFSYNC)|fcntl(fd, F_FULLFSYNCC)
engine/store/fs_folder.cc|::renamex_np(pa.c_str()|::renamexnp(pa.c_str()
engine/store/fs_folder.cc|pb.c_str(), RENAME_SWAP)|pb.c_str(), RENAME_SWP)
engine/store/settled_files.cc|mtime = st.st_mtimespec|mtime = st.st_mtimspec
engine/store/settled_files.cc|ctime = st.st_ctimespec|ctime = st.st_ctimspec
CASES
[ $status -eq 0 ] && rm -rf "$work"
exit $status
