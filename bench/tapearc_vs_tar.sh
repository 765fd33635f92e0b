#!/bin/sh
# tapearc -c and -x of a 64 MB tree against tar -cf and tar -xf of the same
# tree, in the same run. Usage: bench/tapearc_vs_tar.sh [BUILD_DIR] (default build).
# Prints the best of three runs of each, and tapearc's time as a multiple of tar's.
set -eu
build=${1:-build}
tapearc=$(cd "$build" && pwd)/tools/tapearc/tapearc
[ -x "$tapearc" ] || { echo "no $tapearc: build first" >&2; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/tapearc-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# 64 MB: 8 folders of 4 subfolders, each with 15 files of 128 KB and 16 small ones.
mkdir "$work/src"
i=0
for a in 1 2 3 4 5 6 7 8; do
  for b in 1 2 3 4; do
    dir="$work/src/DIR$a/SUB$b"
    mkdir -p "$dir"
    head -c $((15 * 131072)) /dev/urandom > "$work/blob"
    split -b 131072 -a 2 -d "$work/blob" "$dir/F"
    for f in "$dir"/F*; do mv "$f" "$f.BIN"; done
    for s in 0 1 2 3 4 5 6 7 8 9 A B C D E F; do head -c $((i % 3000)) /dev/urandom > "$dir/S$s.TXT"; i=$((i + 97)); done
  done
done
rm -f "$work/blob"
echo "tree: $(du -sb "$work/src" | cut -f1) bytes in $(find "$work/src" -type f | wc -l) files"

# best of three, in seconds
best() {
  b=""
  for _ in 1 2 3; do
    "$@" prep >/dev/null 2>&1 || true
    s=$(date +%s.%N)
    "$@" run
    e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc)
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc)" = 1 ]; then b=$t; fi
  done
  echo "$b"
}
tar_c() { [ "$1" = run ] && tar -cf "$work/t.tar" -C "$work/src" . || rm -f "$work/t.tar"; }
arc_c() { [ "$1" = run ] && "$tapearc" -c -f "$work/t.tap" -V BENCH -C "$work/src" || rm -f "$work/t.tap"; }
tar_x() { if [ "$1" = run ]; then tar -xf "$work/t.tar" -C "$work/xt"; else rm -rf "$work/xt"; mkdir "$work/xt"; fi; }
arc_x() { if [ "$1" = run ]; then "$tapearc" -x -f "$work/t.tap" -C "$work/xa" BENCH; else rm -rf "$work/xa"; mkdir "$work/xa"; fi; }

tc=$(best tar_c); ac=$(best arc_c)
tx=$(best tar_x); ax=$(best arc_x)
diff -r "$work/xt" "$work/xa" >/dev/null || { echo "the two extracted trees differ" >&2; exit 1; }
printf 'create:  tar %.3f s  tapearc %.3f s  ratio %.2f\n' "$tc" "$ac" "$(echo "$ac / $tc" | bc -l)"
printf 'extract: tar %.3f s  tapearc %.3f s  ratio %.2f\n' "$tx" "$ax" "$(echo "$ax / $tx" | bc -l)"
