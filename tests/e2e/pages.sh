#!/usr/bin/env bash
# The main page in the real application, read and driven through
# `quendle-sim page`: the verb's contract (a value, undefined, a thrown error,
# values the web view cannot hand back, the page's own world and policy, no
# such window, a page that never answers while the channel goes on
# answering), what the page pushes natively at load, the Chinese interface
# from stored settings and across a restart, the application shell through
# open_dictation_recovery and its layout from 900 to 1,700 points wide, the
# update dialog against the release the development service publishes, and
# screenshots of the window at 900 x 700, 1,080 x 750 and 1,700 x 950 in both
# languages, saved in ARTIFACTS_DIR for a person to look at.
# Run under `xvfb-run -a -s "-screen 0 2560x1440x24" dbus-run-session` (a
# screen that holds the 1,700 x 950 window whole);
# every wait is bounded.
set -uo pipefail
bin=${1:?usage: pages.sh BIN_DIR ARTIFACTS_DIR}
artifacts=${2:?usage: pages.sh BIN_DIR ARTIFACTS_DIR}
app="$bin/quendle"
sim="$bin/quendle-sim"
dev="$bin/quendle-devserver"

work=$(mktemp -d)
chmod 700 "$work"
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" \
  XDG_CACHE_HOME="$work/cache" XDG_STATE_HOME="$work/state" TMPDIR="$work/tmp"
# A page that never answers is given up on after 3 s instead of 30.
export QUENDLE_SIM_SOCKET="$work/sim/control.sock" QUENDLE_SIM_PAGE_TIMEOUT_MS=3000 \
  QUENDLE_DEBUG=1 NO_AT_BRIDGE=1 GTK_USE_PORTAL=0
mkdir -p "$HOME" "$TMPDIR" "$artifacts"
mkdir -m 700 "$work/sim"
log="$work/app.log"
pid=
dev_pid=

source "$(dirname "$0")/checks.sh"
finish() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  [ -n "$dev_pid" ] && kill -TERM "$dev_pid" 2>/dev/null
  wait 2>/dev/null
  if ((failures)); then
    echo "--- application output"
    cat "$log"
  fi
  rm -rf "$work"
}
trap finish EXIT

page() {  # script: what `quendle-sim page main` prints, keys sorted
  local out
  out=$("$sim" page main "$1") || return 1
  jq -cS . <<< "$out"
}
# Whether the page's answer to SCRIPT is {"ok":VALUE}.
page_is() {  # value script
  [ "$(page "$2" 2>/dev/null)" == "$(jq -cS '{ok: .}' <<< "$1")" ]
}
# Polls the page until SCRIPT returns VALUE; 20 s at most.
wait_page() {  # value script
  eventually 20 page_is "$@"
}
# Renders the page's next two frames once its fonts are in, so a screenshot
# shows what the user sees.
settled() {
  page 'await document.fonts.ready; await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));' > /dev/null
}
# Saves the main window as ARTIFACTS/NAME.png.
screenshot() {  # name
  local frame
  settled
  frame=$("$sim" window main | jq -r '"\(.width)x\(.height)+\(.x)+\(.y)"')
  import -window root -crop "$frame" +repage "$artifacts/$1.png" || fail "screenshot $1"
}
# The main window at WIDTH x HEIGHT, as the page sees it.
resize() {  # width height
  expect_eq "the window is $1 x $2" "$1 $2" "$("$sim" resize main "$1" "$2" | jq -r '"\(.width) \(.height)"')"
  wait_page "[$1,$2]" 'return [innerWidth, innerHeight]' || fail "the page never saw $1 x $2"
}
# The home view at each size a user meets: the smallest window, the first
# one, a wide one.
home_screenshots() {  # language
  local size
  for size in 900x700 1080x750 1700x950; do
    resize "${size%x*}" "${size#*x}"
    screenshot "pages-$1-home-$size"
  done
  resize 1080 750
}
start_app() {
  "$app" >> "$log" 2>&1 &
  pid=$!
  wait_for '"native-dictation-result"' listeners main || fail "the main page never listened to native-dictation-result"
}
stop_app() {
  kill -TERM "$pid"
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  wait "$pid"
  expect_eq "the application quits on SIGTERM" 0 $?
  pid=
}
# The application shell at VIEW, through the recovery action the overlay
# offers: it acts whatever the sign-in gate says.
show_history() {
  expect_eq "open_dictation_recovery history" '{"ok":null}' \
    "$("$sim" invoke main open_dictation_recovery '{"action":"history"}')"
  wait_page '"history"' 'return document.querySelector(".app-grid")?.dataset.view ?? null' ||
    fail "the application shell never showed the history view"
}
show_home() {
  page 'document.querySelector(".nav-item[data-view=home]").click()' > /dev/null
  wait_page '"home"' 'return document.querySelector(".app-grid")?.dataset.view ?? null' ||
    fail "the home view never showed"
}
# Opens the update dialog from the home view's rail; it checks at once.
open_update_dialog() {  # the status it settles on
  page 'document.querySelector(".rail-footer .link-button").click()' > /dev/null
  wait_page "$(jq -n --arg s "$1" '$s')" 'return document.querySelector(".update-modal .update-status")?.textContent ?? null' ||
    fail "the update dialog never said \"$1\": $(page 'return document.querySelector(".update-modal")?.textContent ?? null')"
}
close_update_dialog() {
  page 'document.querySelector(".update-modal [data-action=close-modal]").click()' > /dev/null
  wait_page true 'return document.querySelector(".update-modal") === null' || fail "the update dialog did not close"
}

"$dev" > "$work/devserver.log" 2>&1 &
dev_pid=$!
for _ in $(seq 200); do "$dev" env > /dev/null 2>&1 && break; sleep 0.1; done
service=$("$dev" env) || { fail "the development service did not start"; exit 1; }
export QUENDLE_CONNECT_TO=$(jq -r '.QUENDLE_CONNECT_TO' <<< "$service")
export QUENDLE_EXTRA_CA_FILE=$(jq -r '.QUENDLE_EXTRA_CA_FILE' <<< "$service")

start_app
# A page that has just registered its listeners can still be busy with its
# first render on a loaded machine: the contract starts once it answers.
wait_page '"en"' 'return document.documentElement.lang' || fail "the page never answered a script"

# --- The page verb's contract.
expect_eq "a value" '{"ok":{"lang":"en","n":3}}' "$(page 'return {lang: document.documentElement.lang, n: 1 + 2}')"
expect_eq "the body of an async function" '{"ok":"later"}' \
  "$(page 'await new Promise((r) => setTimeout(r, 20)); return "later";')"
expect_eq "undefined is null" '{"ok":null}' "$(page 'return undefined')"
expect_eq "no return is null" '{"ok":null}' "$(page 'document.title;')"
expect_eq "a thrown error in the web view's words" '{"error":"Error: boom"}' "$(page 'throw new Error("boom")')"
expect_eq "the page's own world: its bridge answers" '{"ok":"0.1.13"}' \
  "$(page 'return await window.__QUENDLE__.invoke("shell:app|version")')"
expect_eq "a text with quotes and a closing script tag" '{"ok":"\"</script>\"\n"}' \
  "$(page 'return "\"</script>\"\n"')"
for row in "a DOM node|return document.body" \
  "a cyclic value|const a = {}; a.self = a; return a" \
  "eval, which the page's policy refuses|return eval(\"1 + 1\")"; do
  answer=$(page "${row#*|}")
  expect_eq "${row%%|*} is an error" "error" "$(jq -r 'keys | join(",")' <<< "$answer")"
  echo "   (${row%%|*}: $answer)"
done
out=$("$sim" page nope 'return 1' 2> /dev/null)
expect_eq "no such window: exit 1, nothing printed" "1 " "$? $out"
"$sim" page main > /dev/null 2>&1
expect_eq "no script: bad usage" 2 $?

# A page that never answers holds up only its own caller: the channel and
# the page go on answering, and the call gives up after the limit. (The page
# keeps the promise's resolver: a promise nothing can reach any more is
# collected, and the web view answers for it with an error.)
began=$(date +%s%N)
"$sim" page main 'await new Promise((resolve) => { window.resolveHung = resolve; })' \
  > "$work/hung.out" 2> "$work/hung.err" &
hung=$!
sleep 0.5
expect_eq "the window verb answers meanwhile" true "$("$sim" window main | jq -r .exists)"
expect_eq "another page script answers meanwhile" '{"ok":2}' "$(page 'return 2')"
kill -0 "$hung" 2>/dev/null || fail "the hung page script was answered before its limit"
wait "$hung"
expect_eq "the hung script: exit 1" 1 $?
waited_ms=$((($(date +%s%N) - began) / 1000000))
((waited_ms >= 3000 && waited_ms < 10000)) || fail "the hung script was given up on after $waited_ms ms, not 3 s"
expect_eq "the hung script printed nothing" "" "$(cat "$work/hung.out")"
expect_eq "the hung script's reason" "quendle-sim: the page did not answer in time" "$(cat "$work/hung.err")"
expect_eq "the late answer is dropped, and the page still answers" '{"ok":true}' \
  "$(page 'window.resolveHung("late"); return document.readyState === "complete"')"

# --- What the page pushed natively at load.
expect_eq "the interface language reached the native side" '{"ok":"en"}' "$("$sim" invoke main get_app_locale)"
gate=$("$sim" gate)
expect_eq "the readiness gate, closed while the session is checked" \
  '{"blockReason":"checking_session","localScopeId":null}' "$(jq -cS '{blockReason, localScopeId}' <<< "$gate")"
[ "$(jq '.version >= 1' <<< "$gate")" == true ] || fail "the readiness gate was never pushed: $gate"

# --- The application shell, the update dialog, and the English window.
show_history
expect_eq "the history item is the current one" '{"ok":["history"]}' \
  "$(page 'return [...document.querySelectorAll(".nav-item.is-active[aria-current=page]")].map((b) => b.dataset.view)')"
screenshot pages-en-history-1080x750
show_home
expect_eq "the home view has its status rail" '{"ok":false}' \
  "$(page 'return document.querySelector(".status-rail").hidden')"

# The grid from the smallest window up: the sidebar and the rail at their
# widths below 1,100 points, between the breakpoints and from 1,600 on, and
# nothing wider than the window.
expected_columns() {  # width: the sidebar's and the rail's width
  awk -v w="$1" 'function clamp(lo, v, hi) { return v < lo ? lo : v > hi ? hi : v }
    BEGIN { if (w <= 1100) print "180 220"; else if (w >= 1600) print clamp(180, w * 0.17, 232) " 288";
            else print clamp(180, w * 0.17, 232) " " clamp(230, w * 0.21, 288) }'
}
columns='const grid = document.querySelector(".app-grid");
const widths = getComputedStyle(grid).gridTemplateColumns.split(" ").map((w) => Math.round(parseFloat(w)));
return {columns: widths.length, overflow: grid.scrollWidth - grid.clientWidth, sidebar: widths[0], rail: widths[2]};'
for width in 900 1100 1101 1350 1599 1600 1700; do
  resize "$width" 750
  read -r sidebar rail <<< "$(expected_columns "$width")"
  expect_eq "the home grid at $width points" \
    "$(jq -cn --argjson s "$sidebar" --argjson r "$rail" '{columns: 3, overflow: 0, rail: ($r | round), sidebar: ($s | round)}')" \
    "$(page "$columns" | jq -c '.ok')"
done
resize 1080 750

# The update dialog says what the development service publishes.
"$dev" release 9.9.9 14.0 > /dev/null
open_update_dialog "A new version is available."
expect_eq "the dialog names both versions" '{"ok":"Installed version: 0.1.13 · Latest version: 9.9.9"}' \
  "$(page 'return document.querySelector(".update-modal .update-version").textContent')"
expect_eq "the dialog names the oldest macOS" '{"ok":true}' \
  "$(page 'return document.querySelector(".update-modal .update-note").textContent.endsWith("Minimum macOS version: 14.0")')"
screenshot pages-en-update-1080x750
page 'document.querySelector(".update-modal [data-action=download]").click()' > /dev/null
wait_page '"Installer download opened in your browser."' 'return document.querySelector(".update-modal .update-status").textContent' ||
  fail "the installer download did not open"
wait_for "/releases/Quendle-9.9.9.dmg" opened || fail "the system was never asked to open the installer: $("$sim" opened)"
close_update_dialog
"$dev" release --disabled > /dev/null
open_update_dialog "No installer is currently published."
close_update_dialog
"$dev" release --clear > /dev/null
open_update_dialog "You’re up to date."
close_update_dialog
home_screenshots en

# --- Chinese from the stored settings: a reload, then a restart.
settings='{"version":13,"value":{"transcriptionProvider":"speechmatics_streaming","smartPolishEnabled":false,"smartPolishStyle":"standard","appearance":"light","locale":"zh-CN","transcriptionLanguage":"auto","translationTargetLanguage":"auto","interactionSounds":true,"microphoneDeviceId":"","nativeMicrophoneUid":"","serverSelection":"tamselflow"}}'
expect_eq "the settings are stored" '{"ok":null}' \
  "$(page "localStorage.setItem('quendle.settings', $(jq -c 'tojson' <<< "$settings")); setTimeout(() => location.reload(), 0);")"
wait_page '"zh-CN"' 'return document.documentElement.lang' || fail "the reloaded page is not in Chinese"
wait_page '"登录"' 'return document.querySelector(".onboarding-content h1")?.textContent ?? null' ||
  fail "the sign-in heading is not in Chinese: $(page 'return document.querySelector("h1")?.textContent ?? null')"
screenshot pages-zh-CN-sign-in-1080x750
expect_eq "the Chinese interface reached the native side" '{"ok":"zh-CN"}' "$("$sim" invoke main get_app_locale)"

stop_app
start_app
wait_page '"zh-CN"' 'return document.documentElement.lang' || fail "Chinese was not kept across the restart"
expect_eq "the native side hears Chinese after the restart" '{"ok":"zh-CN"}' "$("$sim" invoke main get_app_locale)"
show_history
expect_eq "the history item reads in Chinese" '{"ok":"历史记录"}' \
  "$(page 'return document.querySelector(".nav-item[data-view=history] span").textContent')"
screenshot pages-zh-CN-history-1080x750
show_home
home_screenshots zh-CN
"$dev" release 9.9.9 14.0 > /dev/null
open_update_dialog "有新版本可用。"
screenshot pages-zh-CN-update-1080x750
close_update_dialog
"$dev" release --clear > /dev/null

((failures == 0)) && echo "all page checks passed"
exit $((failures > 0))
