#!/usr/bin/env bash
# Peak memory of the URL loader against oversized replies, with its size limit and with the limit lifted
# (the reply read whole, as before there was one). The 2.5 and 3 GiB replies run limited only.
set -euo pipefail
build=${1:-build/release}
bin="$build/bench/loader-memory"
for c in cover200 list200; do
  "$bin" "$c" unlimited
  "$bin" "$c" limited
done
for c in endless announced; do
  "$bin" "$c" limited
done
