#!/usr/bin/env bash
# Drives the tarvo tool through its real command line: exit codes, standard
# output and standard error.
# Usage: cli_test.sh TARVO LIBRARY SAMPLE DEFAULT_HUB_BASE
# TARVO_RUN, when set, is the emulator that runs a cross-built tarvo.
set -u
tarvo=$1 lib=$2 sample=$3 hub=$4
read -r -a run <<<"${TARVO_RUN:-}"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
passed=0 failed=0

# expect NAME CODE STDOUT STDERR -- ARGS...: runs tarvo --lib LIB ARGS with
# standard input from $tmp/stdin, compares exit code and both streams.
expect() {
  local name=$1 code=$2 out=$3 err=$4
  shift 5
  "${run[@]}" "$tarvo" --lib "$lib" "$@" <"$tmp/stdin" >"$tmp/out" 2>"$tmp/err"
  local got=$?
  if [[ $got == "$code" && "$(cat "$tmp/out")" == "$out" && "$(cat "$tmp/err")" == "$err" ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAIL %s\n  exit %s (want %s)\n  stdout: %s\n  want:   %s\n  stderr: %s\n  want:   %s\n' \
      "$name" "$got" "$code" "$(cat "$tmp/out")" "$out" "$(cat "$tmp/err")" "$err"
  fi
}

: >"$tmp/stdin"
req_a='{"method":"POST","url":"https://h.example/wishlist/api/wish","contentType":"application/json","body":"{\"op\":\"add\",\"kind\":\"track\",\"itemId\":\"a\",\"title\":\"T\",\"artist\":\"\"}"}'
sample_export='{"total":5,"items":[{"kind":"album","itemId":"mb-bbce0087-d386-4246-a51d-dbcdfdbe8fb2","title":"AMSP","artist":"Test Band"},{"kind":"track","itemId":"trk-0001","title":"Hallelujah","artist":"Test Artist"},{"kind":"track","itemId":"trk-0002","title":"","artist":""},{"kind":"artist","itemId":"art-77","title":"Ünïcode Ärtist","artist":""},{"kind":"playlist","itemId":"pl-road-trip","title":"Road trip \"2026\"","artist":"me"}]}'

expect selftest 0 $'version: 1.0.0\nabi: 1\nselftest: 0' '' -- selftest
expect selftest-args 2 '' "$(printf 'tarvo: selftest: takes no arguments\n'; "${run[@]}" "$tarvo" selftest --help)" -- selftest extra
expect mine-url-default 0 "$hub/wishlist/api/mine" '' -- mine-url
expect mine-url-hub 0 'https://h.example/x/wishlist/api/mine' '' -- mine-url https://h.example/x//
expect load-sample 0 "$sample_export" 'items: 5' -- load "$sample"
printf '{"tracks":["a"]}' >"$tmp/stdin"
expect load-stdin 0 '{"total":1,"items":[{"kind":"track","itemId":"a","title":"","artist":""}]}' 'items: 1' -- load -
printf '{"tracks":["a"],}' >"$tmp/stdin"
expect load-malformed 1 '' 'tarvo: -: invalid json' -- load -
: >"$tmp/stdin"
expect load-empty 1 '' 'tarvo: -: invalid json' -- load -
expect load-missing 3 '' "tarvo: $tmp/none.json: No such file or directory" -- load "$tmp/none.json"
expect wish-add 0 "$req_a" '' -- wish add track a --title T --hub https://h.example/
expect wish-remove 0 "${req_a/\\\"add\\\"/\\\"remove\\\"}" '' -- wish remove track a --hub https://h.example --title T
expect wish-bad-kind 1 '' 'tarvo: wish: invalid kind' -- wish add Track a
expect wish-empty-id 1 '' 'tarvo: wish: empty item_id' -- wish add track ''
expect wish-bad-utf8 1 '' 'tarvo: wish: no request (a text is not UTF-8, or out of memory)' -- wish add track $'\xff'
expect wish-bad-op 2 '' "$(printf 'tarvo: toggle: expected add or remove\n'; "${run[@]}" "$tarvo" wish --help)" -- wish toggle track a
expect wish-missing-value 2 '' "$(printf 'tarvo: --title: needs a value\n'; "${run[@]}" "$tarvo" wish --help)" -- wish add track a --title
expect wish-unknown-option 2 '' "$(printf 'tarvo: --colour: unknown option\n'; "${run[@]}" "$tarvo" wish --help)" -- wish add track a --colour red
expect wish-id-dash-h 0 "${req_a/\\\"a\\\",\\\"title\\\":\\\"T\\\"/\\\"-h\\\",\\\"title\\\":\\\"T\\\"}" '' -- wish add track -h --title T --hub https://h.example
expect wish-title-help 0 "${req_a/\\\"T\\\"/\\\"--help\\\"}" '' -- wish add track a --title --help --hub https://h.example
expect wish-help-first 0 "$("${run[@]}" "$tarvo" wish --help)" '' -- wish -h
expect mine-url-option 2 '' "$(printf 'tarvo: --foo: unknown option\n'; "${run[@]}" "$tarvo" mine-url --help)" -- mine-url --foo
expect unknown-command 2 '' "$(printf 'tarvo: frobnicate: unknown command\n'; "${run[@]}" "$tarvo" --help)" -- frobnicate
expect no-command 2 '' "$(printf 'tarvo: command: none given\n'; "${run[@]}" "$tarvo" --help)" --
expect bad-lib 3 '' "tarvo: library: $tmp/none.so: cannot open shared object file: No such file or directory" -- --lib "$tmp/none.so" selftest
expect help 0 "usage: tarvo load FILE
Loads a saved mine response (FILE, or - for standard input), prints the
item count to standard error and the export document to standard output.
Exit 1 with the library's message when the response is refused." '' -- load --help
expect demo 0 "$(printf 'loaded: 5 items\ntoggled: track trk-0001 is no longer wished\nrequest: {"method":"POST","url":"%s/wishlist/api/wish","contentType":"application/json","body":"{\\"op\\":\\"remove\\",\\"kind\\":\\"track\\",\\"itemId\\":\\"trk-0001\\",\\"title\\":\\"\\",\\"artist\\":\\"\\"}"}\nexport: {"total":4,"items":[{"kind":"album","itemId":"mb-bbce0087-d386-4246-a51d-dbcdfdbe8fb2","title":"AMSP","artist":"Test Band"},{"kind":"track","itemId":"trk-0002","title":"","artist":""},{"kind":"artist","itemId":"art-77","title":"Ünïcode Ärtist","artist":""},{"kind":"playlist","itemId":"pl-road-trip","title":"Road trip \\"2026\\"","artist":"me"}]}' "$hub")" '' -- demo "$sample" track trk-0001

printf '%d passed, %d failed\n' "$passed" "$failed"
[[ $failed == 0 ]]
