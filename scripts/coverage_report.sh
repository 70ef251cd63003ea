#!/usr/bin/env bash
# coverage_report.sh BUILD: merges BUILD/profiles and prints the share of
# lines run in each folder of the sources, then in all. Tests, test helpers
# and the system's own headers are left out.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "$1" && pwd)"

# A program killed while it wrote its counts leaves a torn file: the rest
# are counted, and the torn one is named.
llvm-profdata merge -sparse --failure-mode=all "$build"/profiles/*.profraw -o "$build/coverage.profdata"
objects=()
for f in "$build"/bin/* "$build"/tests/*; do
  [ -f "$f" ] && [[ "$(llvm-readelf -S "$f" 2>/dev/null)" == *__llvm_covmap* ]] && objects+=(-object "$f")
done

echo "Lines run, by folder:"
llvm-cov export -format=lcov -summary-only -instr-profile="$build/coverage.profdata" "${objects[@]}" |
  awk -v root="$ROOT/" -v build="$build/" '
    /^SF:/ {
      file = substr($0, 4)
      while (sub(/\/[^\/]+\/\.\.\//, "/", file)) {}
      keep = index(file, root) == 1 && index(file, build) != 1
      file = substr(file, length(root) + 1)
      if (file ~ /(^|\/)(tests|testing|test_support|fuzz|bench)\//) keep = 0
      folder = file; sub(/\/[^\/]*$/, "", folder)
      if (folder == file) folder = "."
    }
    /^LF:/ && keep { found[folder] += substr($0, 4); all_found += substr($0, 4) }
    /^LH:/ && keep { hit[folder] += substr($0, 4); all_hit += substr($0, 4) }
    END {
      for (f in found) printf "  %-28s %6.1f%%  %6d of %6d\n", f, found[f] ? 100 * hit[f] / found[f] : 0, hit[f], found[f] | "sort"
      close("sort")
      printf "  %-28s %6.1f%%  %6d of %6d\n", "all", all_found ? 100 * all_hit / all_found : 0, all_hit, all_found
    }'
