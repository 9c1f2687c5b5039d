#!/usr/bin/env bash
# A release build's view of the Java API: a small app and the API's jar,
# shrunk and obfuscated together by ProGuard (whose rule language R8 reads)
# against Android's framework jar, with nothing but Android's default rules,
# the API's consumer rules (java/proguard.txt) and the app's entry point,
# then run on the JVM with -Xcheck:jni and nothing else on the class path
# (no org.json: the API reads its JSON itself). A refused body must arrive
# as the WishlistException the app catches.
#   shrink_test.sh SRC API_JAR ANDROID_JAR LIBDIRS
set -euo pipefail
src=$1 api=$2 android=$3 libdirs=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

javac -encoding UTF-8 -source 8 -target 8 -bootclasspath "$android" -Xlint:-options \
  -cp "$api" -d "$work/app" "$src/tests/shrink/ShrunkApp.java"
jar --create --file "$work/app.jar" -C "$work/app" .
cat >"$work/app.pro" <<PRO
-injars $work/app.jar
-injars $api
-outjars $work/shrunk.jar
-libraryjars $android
-include $src/tests/shrink/android-default.pro
-include $src/java/proguard.txt
-printmapping $work/mapping.txt
-dontnote
# The entry point, as the rules aapt writes for the manifest's activities.
-keep public class ShrunkApp { public static void main(java.lang.String[]); }
PRO
proguard @"$work/app.pro" >"$work/proguard.log" 2>&1 || { cat "$work/proguard.log"; exit 1; }

# Obfuscated indeed: the API's own classes got short names, but for the two
# the glue names.
grep -q '^com.quenlarorvanta.wishlist.Wishlist -> [a-z.]*:$' "$work/mapping.txt" ||
  { echo "Wishlist was not renamed"; cat "$work/mapping.txt"; exit 1; }
for kept in Native WishlistException; do
  grep -q "^com.quenlarorvanta.wishlist.$kept -> com.quenlarorvanta.wishlist.$kept:$" \
    "$work/mapping.txt" || { echo "$kept was renamed"; exit 1; }
done

out=$(java -Xcheck:jni -Djava.library.path="$libdirs" -cp "$work/shrunk.jar" ShrunkApp 2>&1) || { printf "%s\n" "$out"; echo "shrunk app: failed"; exit 1; }
printf '%s\n' "$out"
want='refused: invalid json
3 true POST
[true, false, true]
WishItem{kind=track, id=trk-1, title=, artist=}
WishItem{kind=album, id=alb-2, title=T, artist=}
WishItem{kind=playlist, id=pl-3, title=P, artist=}'
[[ "$out" == "$want" ]] || { echo "shrunk app: unexpected output"; exit 1; }
echo "shrunk app: passed"
