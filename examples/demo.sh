#!/bin/sh
# Runs quorl on the sample data shipped in examples/ and says what it made.
# Usage: demo.sh BUILD_DIR OUT_DIR
set -eu
build=${1:-build}
out=${2:-out/demo}
here=$(dirname "$0")
quorl="$build/quorl"
mkdir -p "$out"

run() {
  echo "\$ quorl $*"
  "$quorl" "$@" > "$out/last.log"
  tail -n 1 "$out/last.log"
}

echo "== packet archive, de-spun antenna frame (-t 1), calibrated"
run -d "$here/sample.arx" -c "$here/sample.cal" -t 1 -o "$out/arx-despun.bin"
echo "== packet archive, SR2 (the default frame), first packets shown (-v 2)"
run -d "$here/sample.arx" -c "$here/sample.cal" -v 2 -o "$out/arx-sr2.bin"
head -n 6 "$out/last.log" | sed -n '2,6p'
echo
for f in "$out"/*.bin; do
  echo "product file $f: $(wc -c < "$f") bytes, $(( $(wc -c < "$f") / 1020 )) entries"
done
