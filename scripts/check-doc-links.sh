#!/usr/bin/env bash
# Checks that every relative link of README.md and docs/*.md points to a file
# that exists and, when it names an anchor (page.md#heading, or #heading on the
# same page), to a heading of that page. Links to other schemes (a URL) are
# left alone.
#
#   scripts/check-doc-links.sh [ROOT]     ROOT defaults to the project root
#
# Prints one line per broken link (FILE:LINE: ...) and exits 1 when there is
# any. Anchors are made from headings as the usual Markdown renderers make
# them: the text lower-cased, every character other than a letter, digit,
# blank, '-' or '_' dropped (backticks of code spans included), each blank
# turned into '-', and a repeated anchor given -1, -2, ... in page order.
# Headings and links inside fenced code blocks and code spans do not count.
set -euo pipefail
root=${1:-"$(dirname "$0")/.."}
cd "$root"

# md_scan MODE FILE: MODE anchors prints the anchors of FILE, one per line;
# MODE links prints LINE<tab>TARGET for every link of FILE.
md_scan() {
  awk -v mode="$1" '
    /^[ \t]*(```|~~~)/ { fence = !fence; next }
    fence { next }
    mode == "anchors" && /^#+[ \t]/ {
      h = $0
      sub(/^#+[ \t]+/, "", h)
      sub(/[ \t]+#+[ \t]*$/, "", h)
      sub(/[ \t]+$/, "", h)
      h = tolower(h)
      gsub(/[^a-z0-9 _-]/, "", h)
      gsub(/ /, "-", h)
      a = h
      if (h in seen) a = h "-" seen[h]
      seen[h]++
      print a
      next
    }
    mode == "links" {
      line = $0
      gsub(/`[^`]*`/, "", line)
      while (match(line, /\]\([^)]*\)/)) {
        t = substr(line, RSTART + 2, RLENGTH - 3)
        line = substr(line, RSTART + RLENGTH)
        sub(/^[ \t]+/, "", t)
        sub(/[ \t].*$/, "", t)          # a title after the target
        sub(/^</, "", t); sub(/>$/, "", t)
        print NR "\t" t
      }
    }
  ' "$2"
}

shopt -s nullglob
pages=(README.md docs/*.md)
bad=0
for page in "${pages[@]}"; do
  dir=$(dirname "$page")
  while IFS=$'\t' read -r line target; do
    [ -n "$target" ] || { echo "$page:$line: empty link target"; bad=1; continue; }
    [[ ! $target =~ ^[a-zA-Z][a-zA-Z0-9+.-]*: ]] || continue   # a URL or other scheme
    path=${target%%#*}
    anchor=
    [ "$path" = "$target" ] || anchor=${target#*#}
    if [ -z "$path" ]; then
      file=$page
    else
      file=$path
      [ "$dir" = . ] || file=$dir/$path
      if [ ! -e "$file" ]; then
        echo "$page:$line: broken link [ $target ]: no file $file"
        bad=1
        continue
      fi
    fi
    if [ -n "$anchor" ]; then
      case "$file" in
        *.md) ;;
        *) echo "$page:$line: link [ $target ] names an anchor in a file that is not a page"; bad=1; continue ;;
      esac
      if ! md_scan anchors "$file" | grep -qxF -- "$anchor"; then
        echo "$page:$line: broken link [ $target ]: no heading #$anchor in $file"
        bad=1
      fi
    fi
  done < <(md_scan links "$page")
done
exit $bad
