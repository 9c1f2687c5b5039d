#!/usr/bin/env bash
# The Java API's Javadoc as the release's javadoc jar renders it, checked:
# every public member documented with its @param, @return and @throws
# (javadoc's doclint, warnings failing), each annotation shown once in a
# signature, the escape of a lone surrogate shown as written, and the
# package overview present.
#   javadoc_test.sh SOURCE_DIR ANNOTATIONS_JAR ANDROID_JAR
set -euo pipefail
src=$1 annotations=$2 android=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
javadoc -quiet -encoding UTF-8 -notimestamp -d "$work" -sourcepath "$src/java/src/main/java" \
  -cp "$annotations:$android" -Xdoclint:all -Werror com.quenlarorvanta.wishlist
python3 - "$work/com/quenlarorvanta/wishlist" <<'PY'
import html, os, re, sys
d = sys.argv[1]
def text(name):
    with open(os.path.join(d, name), encoding="utf-8") as f:
        return html.unescape(re.sub(r"<[^>]+>", "", f.read()))
failures = []
for name in sorted(os.listdir(d)):
    if not name.endswith(".html"):
        continue
    t = text(name)
    # Twice: once as a declaration and once as a type annotation.
    for twice in re.findall(r"(@(?:org\.jetbrains\.annotations\.)?(NotNull|Nullable)\s+"
                            r"@(?:org\.jetbrains\.annotations\.)?\2\b)", t):
        failures.append(f"{name}: {twice[0]!r}")
    if "@org.jetbrains.annotations." in t:
        failures.append(f"{name}: a type annotation shown in full")
if '"\\ud800"' not in text("Wishlist.html"):
    failures.append('Wishlist.html does not show the escape "\\ud800" as written')
if "The road of one wish" not in text("package-summary.html"):
    failures.append("package-summary.html has no road of one wish")
for f in failures:
    print("FAIL:", f)
print("javadoc test", "failed" if failures else "passed")
sys.exit(1 if failures else 0)
PY
