#!/usr/bin/env bash
# Checks that the desk's SVG artwork is what make_skin.py draws from the
# current layout, so that the pictures and the forms' places agree.
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$source_dir/desk/art/make_skin.py" "$work"
status=0
for file in "$work"/*; do
  name=$(basename "$file")
  if ! cmp -s "$file" "$source_dir/desk/art/$name"; then
    echo "desk/art/$name is not what make_skin.py draws; run it and commit the result"
    status=1
  fi
done
for file in "$source_dir"/desk/art/*.svg; do
  [ -e "$work/$(basename "$file")" ] || { echo "desk/art/$(basename "$file") is no longer drawn"; status=1; }
done
exit $status
