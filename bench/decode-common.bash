# What the decode benchmarks share; sourced after "$work" (a scratch folder) is set.

# One run of a command: "CPU-seconds peak-RSS-kB" (user + system time, from GNU time).
measure() {
  /usr/bin/time -f '%U %S %M' -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || {
    cat "$work/stderr"
    exit 1
  }
  awk '{ printf "%.2f %d\n", $1 + $2, $3 }' "$work/time"
}
