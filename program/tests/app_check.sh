#!/bin/sh
# The whole program in its real windows, driven as a person drives it: keys
# typed with xdotool, window sizes read back from the X server, the
# workspace file read with orvel-runtime. Each story starts on a temporary
# workspace and a display of its own and leaves a screenshot.
# app_check.sh STORY ORVEL_DESKTOP ORVEL_RUNTIME ARTEFACTS
#   quick-entry   --quick-add shows a content-sized quick-entry window; a
#                 task typed there and Enter is saved, the window hides and,
#                 with reminders off, the program ends with 0
#   quit-draft    Control+Q with an unsaved draft saves it, then quits with 0
#   tasks-en      the main window with 20 tasks, in English; the web
#                 engine's storage stays private (0700 folders, 0600 files)
#   tasks-ar      the main window with 20 tasks, in Arabic
#   shortcut-file a quick-entry preference file it cannot trust (too large,
#                 invalid, a FIFO, a link) starts the window with the
#                 shortcut off and its sentence, file untouched
#   hotkey-x11    in an X11 session the saved chord, pressed while another
#                 client's window has the focus, opens quick entry
#   hotkey-portal elsewhere the stand-in portal on a bus of its own binds the
#                 saved chord, and its Activated signal opens quick entry
#   dictation     the microphone's key, with ALSA's file device playing
#                 "buy milk tomorrow at nine" as the microphone: the task
#                 "buy milk" due tomorrow at 09:00 is published
#   listening     always-listen hears one utterance with the trigger phrase
#                 and one without: exactly one task, in the listening list;
#                 the transcript is kept in the desktop settings file until
#                 the page accepts it
#   accessibility the main, quick-entry and Settings windows on the
#                 accessibility bus: every node a person can operate has a
#                 role and a name (atspi_walk.py)
# The speech stories take the folder of spoken test audio as AUDIO.
# app_check.sh STORY ORVEL_DESKTOP ORVEL_RUNTIME ARTEFACTS [AUDIO]
set -eu
story=$1 app=$2 runtime=$3 shots=$4 audio=${5:-}
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${APP_CHECK_DISPLAY:-}" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$shots"
  # The web engine's storage and caches and the login start entry stay with
  # the test.
  export ORVEL_CLIENT_FILE="$work/workspace.json" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
  export XDG_CONFIG_HOME="$work/config"
  export APP_CHECK_DISPLAY=1
  "$here/../../desktop/tests/with_display.sh" 1280x1024x24 "$0" "$@"
  exit
fi
# The portal story meets only the stand-in portal: a bus that starts no
# installed service, since a real portal may be installed here.
if [ "$story" = hotkey-portal ] && [ -z "${APP_CHECK_PORTAL_BUS:-}" ]; then
  export APP_CHECK_PORTAL_BUS=1
  exec dbus-run-session --config-file="$here/../../shortcut/tests/session-bus.conf" -- "$0" "$@"
fi

work=$(dirname "$ORVEL_CLIENT_FILE")  # the outer run's folder, removed by it
queue="${ORVEL_CLIENT_FILE%.json}.entries"
app_pid=""

fail() {
  echo "$story: $*" >&2
  import -window root "$shots/app-$story-failed.png" 2>/dev/null || true
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  exit 1
}

. "$here/poll.sh"

visible_window() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1; }
has_window() { [ -n "$(visible_window "$1")" ]; }
no_window() { [ -z "$(visible_window "$1")" ]; }
queue_empty() { [ -z "$(ls -A "$queue" 2>/dev/null)" ]; }
snapshot() { "$runtime" "$ORVEL_CLIENT_FILE" '{"op":"snapshot"}'; }
saved() { snapshot | grep -qF "$1"; }
running() { kill -0 "$app_pid" 2>/dev/null; }
# A program that does not end on SIGTERM is a fault of its own: it is killed
# after a minute and the check says so, rather than waiting for ever.
stop_app() {
  kill "$app_pid"
  (sleep 60 && kill -9 "$app_pid") >/dev/null 2>&1 &
  watchdog=$!
  status=0
  wait "$app_pid" 2>/dev/null || status=$?
  kill "$watchdog" 2>/dev/null || true
  [ "$status" -ne 137 ] || { app_pid=""; fail "the program did not end on SIGTERM"; }
  app_pid=""
}
stopped() { ! running; }
# After Control+Q (or what else is named): the program ends, with status 0.
quits_cleanly() {
  poll 60 stopped || fail "still running after ${1:-Control+Q}"
  status=0
  wait "$app_pid" || status=$?
  app_pid=""
  [ "$status" -eq 0 ] || fail "exit status $status"
}

# A second start hands a "focus" activation to the running instance, whose
# worker passes it on only once the main page has reported ready: the queue
# emptying is the sign that the page is up and listening.
await_main_ready() {
  "$app" || fail "the second start failed"
  poll 60 queue_empty || fail "the main page never became ready"
}

# Screenshot once two shots a moment apart are the same, so that what is
# saved is the settled picture and not a frame of it being drawn.
settled_screenshot() {
  out="$shots/app-$1.png"
  import -window root "$out.a.png"
  same=""
  for _ in $(seq 50); do
    import -window root "$out.b.png"
    if [ "$(compare -metric AE "$out.a.png" "$out.b.png" null: 2>&1 || true)" = "0" ]; then same=yes; break; fi
    mv "$out.b.png" "$out.a.png"
  done
  mv "$out.a.png" "$out"
  rm -f "$out.b.png"
  [ -n "$same" ] || echo "$story: the screen kept changing; the last shot is kept" >&2
}

# geometry WINDOW: sets width and height to the window's inner size.
# The web processes the program started (its descendants), so that a story
# can hold its pages still.
web_processes() {
  local parents=$app_pid found="" children
  while [ -n "$parents" ]; do
    children=$(ps -o pid= --ppid "$(echo $parents | tr ' ' ',')" 2>/dev/null | tr -s ' \n' ' ')
    for pid in $children; do
      case "$(cat /proc/$pid/comm 2>/dev/null)" in WebKitWebProces*) found="$found $pid" ;; esac
    done
    parents=$children
  done
  echo $found
}

geometry() {
  WIDTH=0 HEIGHT=0
  eval "$(xdotool getwindowgeometry --shell "$1" 2>/dev/null | grep -E '^(WIDTH|HEIGHT)=[0-9]+$')"
  width=$WIDTH height=$HEIGHT
}

seed() {
  "$runtime" "$ORVEL_CLIENT_FILE" '{"op":"timezone","timezone":"Europe/London"}' >/dev/null
  while IFS= read -r text; do
    request=$(printf '{"op":"entry","text":"%s"}' "$text")
    answer=$("$runtime" "$ORVEL_CLIENT_FILE" "$request")
    case $answer in \"*) fail "seeding \"$text\": $answer" ;; esac
  done
}

case $story in
quick-entry)
  title="^Quick entry"
  "$app" --quick-add &
  app_pid=$!
  poll 60 has_window "$title" || fail "no quick-entry window"
  win=$(visible_window "$title")
  # The page measures its form and asks for that height; the window starts
  # at the default 520 x 220 of its kind.
  fitted() { geometry "$win" && [ "$height" -gt 0 ] && [ "$height" -ne 220 ]; }
  poll 60 fitted || fail "the quick-entry window kept its default size ${width}x$height"
  geometry "$win"
  first=$height
  [ "$width" -eq 520 ] || fail "the width changed to $width"
  [ "$height" -ge 140 ] && [ "$height" -lt 1024 ] || fail "height $height is outside the minimum and the screen"
  settled_screenshot quick-entry
  geometry "$win"
  [ "$height" -eq "$first" ] || fail "the window did not settle: $first, then $height"
  echo "quick-entry window fitted to ${width}x$height"
  # The page opens its entry with the caret in the title once it is ready.
  xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win"
  xdotool type --delay 30 "Water the plants"
  xdotool key Return
  poll 60 saved "Water the plants" || fail "the task did not reach the workspace file"
  poll 60 no_window "$title" || fail "the quick-entry window stayed open after saving"
  quits_cleanly "the entry was saved with no other window"
  ;;
quit-draft)
  "$app" &
  app_pid=$!
  poll 60 has_window "^Orvel\$" || fail "no main window"
  await_main_ready
  win=$(visible_window "^Orvel\$")
  xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win"
  # Control+N opens the entry dock; Control+Q follows at once, well inside
  # the 300 ms after which a draft saves by itself.
  xdotool key --clearmodifiers ctrl+n
  xdotool type --delay 30 "Call the plumber about the sink"
  xdotool key --clearmodifiers ctrl+q
  quits_cleanly
  saved "Call the plumber about the sink" || fail "the draft was not saved before quitting: $(snapshot)"
  ;;
tasks-en | tasks-ar)
  if [ "$story" = tasks-en ]; then
    export ORVEL_LOCALE=en-GB
    seed <<'EOF'
Buy milk
Pay the electricity bill tomorrow
Book a dentist appointment next Monday
Water the plants every day
Call Grandma on Sunday at 5pm
Renew passport
Send the quarterly report on Friday
Pick up the dry cleaning today at 6pm
Plan the weekend trip
Return library books in 3 days
Fix the leaking tap
Reply to Sam's email today
Order printer ink
Take out the recycling every week
Schedule car service next week
Buy a birthday present for Alex
Back up the laptop
Clean the fridge on Saturday
Read chapter 4
Stretch for ten minutes every day at 7am
EOF
  else
    export ORVEL_LOCALE=ar
    seed <<'EOF'
شراء الحليب
دفع فاتورة الكهرباء
حجز موعد عند طبيب الأسنان
سقي النباتات
الاتصال بالجدة
تجديد جواز السفر
إرسال التقرير الفصلي
استلام الملابس من المغسلة
التخطيط لرحلة نهاية الأسبوع
إعادة كتب المكتبة
إصلاح الصنبور
الرد على بريد سامي
طلب حبر للطابعة
إخراج سلة إعادة التدوير
حجز صيانة السيارة
شراء هدية عيد ميلاد
نسخ احتياطي للحاسوب
تنظيف الثلاجة
قراءة الفصل الرابع
تمارين الإطالة لعشر دقائق
EOF
  fi
  count=$(snapshot | node -e 'let s = ""; process.stdin.on("data", (d) => (s += d)).on("end", () => console.log(JSON.parse(s).tasks.length))')
  [ "$count" -ge 20 ] || fail "only $count tasks were seeded"
  "$app" &
  app_pid=$!
  poll 60 has_window "^Orvel\$" || fail "no main window"
  await_main_ready
  settled_screenshot "$story"
  running || fail "the program ended"
  stop_app
  # What the web engine stored of the page is this user's alone.
  web="${ORVEL_CLIENT_FILE%.json}.web"
  [ -d "$web/data" ] || fail "no web storage at $web"
  open=$(find "$web" -mindepth 1 \( -type d -perm /077 -o -type f -perm /077 \) -printf '%m %P\n')
  [ -z "$open" ] || fail "web storage open to others: $open"
  ;;
shortcut-file)
  prefs="${ORVEL_CLIENT_FILE%.json}.quick-add.json"
  # file contents|the sentence on standard error
  head -c 4097 /dev/zero | tr '\0' ' ' >"$work/large"
  mkfifo "$work/fifo"
  while IFS='|' read -r contents sentence; do
    rm -f "$prefs"
    case $contents in
    LARGE) cp "$work/large" "$prefs" ;;
    FIFO) mkfifo "$prefs" ;;
    LINK) ln -s "$work/fifo" "$prefs" ;;
    *) printf '%s' "$contents" >"$prefs" ;;
    esac
    before=$(ls -l "$prefs"; [ -f "$prefs" ] && ! [ -L "$prefs" ] && cat "$prefs" || true)
    # The window opens with the shortcut off; the sentence is also on
    # standard error, and the file is left for recovery.
    "$app" 2>"$work/stderr" &
    app_pid=$!
    poll 60 has_window "^Orvel\$" || fail "no main window for $contents: $(cat "$work/stderr")"
    running || fail "ended for $contents"
    poll 30 grep -qxF "Orvel: $sentence" "$work/stderr" || fail "for $contents: $(cat "$work/stderr")"
    stop_app
    after=$(ls -l "$prefs"; [ -f "$prefs" ] && ! [ -L "$prefs" ] && cat "$prefs" || true)
    [ "$before" = "$after" ] || fail "the file $contents was changed"
  done <<'EOF'
LARGE|The quick-entry shortcut preference is too large. It has been kept for recovery.
{"shortcut":"Control+Alt+KeyK","extra":1}|The quick-entry shortcut preference is invalid. It has been kept for recovery.
{"shortcut":"Control+F25"}|That physical key is not supported for a global shortcut.
FIFO|The quick-entry shortcut preference could not be read.
LINK|The quick-entry shortcut preference could not be read.
EOF
  # A readable record of no shortcut starts as usual, and says nothing.
  rm -f "$prefs"
  printf '{}' >"$prefs"
  "$app" 2>"$work/stderr" &
  app_pid=$!
  poll 60 has_window "^Orvel\$" || fail "no main window with an empty preference"
  stop_app
  ! grep -q "shortcut" "$work/stderr" || fail "an empty preference was reported: $(cat "$work/stderr")"
  ;;
hotkey-x11 | hotkey-portal)
  printf '{"shortcut":"Control+Alt+KeyK"}' >"${ORVEL_CLIENT_FILE%.json}.quick-add.json"
  if [ "$story" = hotkey-x11 ]; then
    export XDG_SESSION_TYPE=x11
  else
    export XDG_SESSION_TYPE=wayland
    /usr/bin/python3 -m dbusmock --template "$here/../../shortcut/tests/portal_template.py" >"$work/portal.log" 2>&1 &
    portal_pid=$!
    portal_up() { gdbus introspect --session --dest org.freedesktop.portal.Desktop \
                    --object-path /org/freedesktop/portal/desktop >/dev/null 2>&1; }
    poll 30 portal_up || fail "the stand-in portal did not start: $(cat "$work/portal.log")"
  fi
  unset WAYLAND_DISPLAY
  "$app" &
  app_pid=$!
  poll 60 has_window "^Orvel\$" || fail "no main window"
  await_main_ready
  if [ "$story" = hotkey-x11 ]; then
    # Another client's window holds the focus when the chord is pressed.
    xmessage -title other-client "another client" &
    other=$!
    poll 30 has_window "^other-client\$" || fail "no window of another client"
    xdotool windowactivate --sync "$(visible_window "^other-client\$")" 2>/dev/null || true
    xdotool key ctrl+alt+k
  else
    control() { gdbus call --session --dest org.freedesktop.portal.Desktop \
                  --object-path /org/freedesktop/portal/desktop --method "org.orvel.PortalControl.$@"; }
    session=""
    opened() { session=$(control Sessions | grep -o "'/[^']*'" | head -1 | tr -d "'"); [ -n "$session" ]; }
    poll 60 opened || fail "no portal session was opened"
    bound() { control LastBind | grep -q "$session"; }
    poll 60 bound || fail "the saved chord was never bound: $(control LastBind)"
    id=$(control LastBind | grep -o "'[^']*'" | sed -n 2p | tr -d "'")
    control Activate "$session" "$id" "{}" >/dev/null || fail "Activated was not emitted"
  fi
  poll 60 has_window "^Quick entry" || fail "the shortcut did not open quick entry"
  settled_screenshot "$story"
  running || fail "the program ended"
  stop_app
  [ -z "${other:-}" ] || kill "$other" 2>/dev/null || true
  [ -z "${portal_pid:-}" ] || kill "$portal_pid" 2>/dev/null || true
  ;;
dictation | listening)
  export ORVEL_LOCALE=en-GB TZ=Europe/London
  "$runtime" "$ORVEL_CLIENT_FILE" '{"op":"timezone","timezone":"Europe/London"}' >/dev/null
  # The program copied beside a grammar of task phrases: its speech model.
  # Its two modules stay the build's.
  mkdir -p "$work/app"
  cp "$app" "$work/app/orvel-desktop"
  for module in orvel-window.so orvel-speech-engine.so; do
    ln -s "$(realpath "$(dirname "$app")/$module")" "$work/app/$module"
  done
  app="$work/app/orvel-desktop"
  "$here/../../worker/tests/grammar_models.sh" "$work/app" "$here/../../worker/tests/tasks.gram" ||
    fail "no speech models"
  # The microphone: a named pipe fed at a microphone's pace by feed_audio.py,
  # which marks when the device opened it and when the speech was played.
  if [ "$story" = dictation ]; then
    raw="$audio/milk-s16-48000-2.raw" format=S16_LE rate=48000 channels=2 pace=192000 frame=4
  else
    # At half speed, so that a slow engine keeps up.
    raw="$audio/trigger-f32-16000-1.raw" format=FLOAT_LE rate=16000 channels=1 pace=32000 frame=4
  fi
  [ -s "$raw" ] || fail "no test audio at $raw"
  mkfifo "$work/microphone"
  printf 'pcm.!default {\n  type plug\n  slave { pcm "speechfile" format %s rate %s channels %s }\n}\npcm.speechfile {\n  type file\n  slave.pcm { type null }\n  file "/dev/null"\n  infile "%s"\n  format "raw"\n}\n' \
    "$format" "$rate" "$channels" "$work/microphone" >"$work/asound.conf"
  export ALSA_CONFIG_PATH="$work/asound.conf"
  python3 "$here/feed_audio.py" "$work/microphone" "$raw" "$pace" "$frame" "$work" &
  feeder=$! watcher=""
  trap 'kill $feeder $watcher 2>/dev/null || true' EXIT
  marked() { [ -f "$work/$1" ]; }
  # Title, due time and whether in the listening (entry) list, of the
  # tasks that speech may have made.
  spoken() {
    snapshot | node -e 'let s = ""; process.stdin.on("data", (d) => (s += d)).on("end", () => {
      const snap = JSON.parse(s);
      for (const t of snap.tasks)
        if (/^(buy milk|water the plants)/i.test(t.title)) console.log([t.title, t.due, t.listId === snap.entryDefaults.listId].join("|"));
    })'
  }
  expected="buy milk|$(( $(date -d 'tomorrow 09:00' +%s) * 1000 ))|true"
  settings="${ORVEL_CLIENT_FILE%.json}.desktop.json"
  if [ "$story" = listening ]; then
    "$runtime" "$ORVEL_CLIENT_FILE" \
      '{"op":"preferences","voice":{"enabled":true,"trigger":"Remind me to","pause_ms":1000,"voice_threshold":0.01}}' \
      >/dev/null
    python3 "$here/feed_audio.py" --watch "$settings" "buy milk tomorrow at nine" "$work/retained" &
    watcher=$!
  fi
  "$app" &
  app_pid=$!
  poll 60 has_window "^Orvel\$" || fail "no main window"
  await_main_ready
  if [ "$story" = dictation ]; then
    win=$(visible_window "^Orvel\$")
    xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win"
    # The microphone button sits in the dock at the bottom, just right of
    # the window's middle: pressing it opens the entry and records.
    geometry "$win"
    xdotool mousemove --window "$win" $((width / 2 + 25)) $((height - 54)) click 1
    poll 60 marked opened || fail "the microphone was never opened"
    poll 60 marked played || fail "the speech was not played"
    # Its key, Control+D, pressed while recording stops and transcribes.
    xdotool key --clearmodifiers ctrl+d
    placed() { snapshot | grep -qF '"title":"buy milk"'; }
    poll 90 placed || fail "the spoken task never reached the draft"
    xdotool key Return
    published() { [ "$(spoken)" = "$expected" ]; }
    poll 60 published || fail "not published as \"$expected\": $(spoken)"
  else
    # The pages are held still while the speech is heard, so what is said
    # waits in the settings file until a page can take it, however long.
    poll 60 marked opened || fail "the microphone was never opened"
    pages=$(web_processes)
    [ -n "$pages" ] || fail "no web process"
    kill -STOP $pages
    trap 'kill -CONT $pages 2>/dev/null; kill $feeder $watcher 2>/dev/null || true' EXIT
    poll 90 marked played || fail "the speech was not played"
    poll 90 marked retained || fail "the transcript was never kept in $settings: $(cat "$settings")"
    # By now the utterance without the trigger has been heard as well.
    sleep 5
    [ -z "$(spoken)" ] || fail "a task appeared before a page took the transcript: $(spoken)"
    kill -CONT $pages
    one_task() { [ "$(spoken)" = "$expected" ]; }
    poll 90 one_task || fail "not exactly the one task in the listening list: $(spoken); kept: $(cat "$settings")"
    accepted() { ! grep -q '"transcript":"buy milk' "$settings"; }
    poll 30 accepted || fail "the transcript stayed after the page accepted it: $(cat "$settings")"
    one_task || fail "a second task appeared: $(spoken)"
  fi
  settled_screenshot "$story"
  running || fail "the program ended"
  # Quitting while the microphone is open ends every session cleanly.
  win=$(visible_window "^Orvel\$")
  xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win"
  xdotool key --clearmodifiers ctrl+q
  quits_cleanly
  kill "$feeder" 2>/dev/null || true
  ;;
accessibility)
  # The desktop's accessibility bus, which with_display.sh leaves off: its
  # launcher, started on this story's own session bus by the first call.
  unset NO_AT_BRIDGE GTK_A11Y
  bus_up() { gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method org.a11y.Bus.GetAddress >/dev/null 2>&1; }
  poll 30 bus_up || fail "the accessibility bus did not start"
  export ORVEL_LOCALE=en-GB
  "$app" &
  app_pid=$!
  poll 60 has_window "^Orvel\$" || fail "no main window"
  await_main_ready
  walk() {
    /usr/bin/python3 "$here/atspi_walk.py" "$@" >"$work/walk.log" 2>&1 || { cat "$work/walk.log" >&2; return 1; }
    cat "$work/walk.log"
  }
  # The minimum counts are well below what each page draws.
  walk Orvel 20 || fail "the walk of the main window failed"
  win=$(visible_window "^Orvel\$")
  xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win"
  # With the composer open: the form the editor shares.
  xdotool key --clearmodifiers ctrl+n
  walk Orvel 30 --until task-title || fail "the walk of the main window with its composer failed"
  xdotool key --clearmodifiers Escape
  walk Orvel 20 --press open-filters --until workspace-navigation || fail "the walk of the lists and filters failed"
  xdotool key --clearmodifiers Escape
  # A row's schedule choices: Down reaches a row, "s" opens them.
  xdotool key --clearmodifiers Down s
  walk Orvel 20 --until snooze-options || fail "the walk of a row's schedule choices failed"
  # Their last, "Other…", opens the dialog for a date and time.
  xdotool key --clearmodifiers End Return
  walk Orvel 3 --until snooze-date-dialog || fail "the walk of the date and time dialog failed"
  xdotool key --clearmodifiers Escape
  "$app" --quick-add || fail "--quick-add failed"
  poll 60 has_window "^Quick entry" || fail "no quick-entry window"
  quick=$(visible_window "^Quick entry")
  walk "Quick entry" 3 || fail "the walk of the quick-entry window failed"
  wmctrl -ic "$quick"
  poll 30 no_window "^Quick entry" || fail "quick entry stayed open"
  xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win"
  xdotool key --clearmodifiers ctrl+comma
  poll 60 has_window "^Settings and lists" || fail "Control+comma did not open Settings"
  settings=$(visible_window "^Settings and lists")
  settled_screenshot accessibility-settings
  # Each of its pages, opened from its menu as a screen reader opens them.
  walk "Settings and lists" 10 --pages settings-root settings-back || fail "the walk of the Settings window failed"
  wmctrl -ic "$settings"
  poll 30 no_window "^Settings and lists" || fail "Settings stayed open"
  running || fail "the program ended"
  stop_app
  ;;
*)
  echo "unknown story $story" >&2
  exit 2
  ;;
esac
echo "$story: passed"
