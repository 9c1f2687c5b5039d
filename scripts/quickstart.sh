#!/usr/bin/env bash
# Builds the library and runs it the way the app does: the Java API walks one
# wish over the sample mine response on the JVM; then the tarvo tool loads the
# shared object with dlopen, resolves its functions under TARVO_1.0, walks the
# same road, runs the self-test and reads the sample back.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

echo "\$ java RoadOfOneWish samples/mine.json     # java/examples/RoadOfOneWish.java"
java -Djava.library.path="$build/src:$build/java" \
  -cp "$build/java/quenlar-orvanta-wishlist.jar:$build/java/examples" \
  RoadOfOneWish "$root/samples/mine.json"
echo

tarvo="$build/tools/tarvo"
echo "\$ tarvo demo samples/mine.json track trk-0003 --title 'Blue Hour' --artist 'Test Artist'"
"$tarvo" demo "$root/samples/mine.json" track trk-0003 --title 'Blue Hour' --artist 'Test Artist'
echo
echo "\$ tarvo selftest"
"$tarvo" selftest
echo
echo "\$ tarvo load samples/mine.json"
"$tarvo" load "$root/samples/mine.json"
