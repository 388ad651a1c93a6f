# Functions of the journeys that use the stand-in server: the server itself, a doctor signed in to it, a record page
# in Chromium, a spoken sample and a watch on the keyboard focus. Sourced by a journey, after journey-lib.sh.
: "${E2E_STANDIN_SERVER:?the stand-in server program}"

# The text that the stand-in answers for any speech.
standin_text="Texte de remplacement : le serveur de test ne reconnaît aucune parole."
# The same, placed by the stand-in where it continues a sentence.
standin_continuing="texte de remplacement : le serveur de test ne reconnaît aucune parole."

# Starts the stand-in, with TOKEN as its session's token when one is given, and sets `base`, where it answers. Not in
# a subshell, so that the journey's cleanup knows its pid.
start_standin() {
    "$E2E_STANDIN_SERVER" ${1:+--token "$1"} >"$work/standin.out" 2>"$work/standin.log" &
    pids+=($!)
    wait_until 10 test -s "$work/standin.out" || fail "the stand-in server did not start"
    base=$(head -n1 "$work/standin.out")
}

# A fresh stand-in that TOKEN signs in to, and a doctor signed in to it as the account that it serves (so that the
# agent keeps it as its own), in a template mode: a take is kept in the vault and a report job follows its stop.
sign_in_to_templates() {
    start_standin "$1"
    sign_in "$base" "$1"
    local config=$work/home/.config/QuorvelAgent/config.json
    jq -c '. + {"account": "standin@quorvel.example"}' "$config" >"$config.new" && mv "$config.new" "$config"
    echo '{"welcome":true,"mode":"standin_consultation"}' >"$work/home/.config/QuorvelAgent/state.json"
}

# The profile of a doctor already signed in to the stand-in.
sign_in() {
    local base=$1 token=$2
    mkdir -p -m 700 "$work/home/.config/QuorvelAgent"
    printf '{"transcriber": "quorvel", "apiToken": "%s", "apiUrl": "%s/transcribe", "apiBaseUrl": "%s", "textField": "transcript"}\n' \
        "$token" "$base" "$base" >"$work/home/.config/QuorvelAgent/config.json"
    chmod 600 "$work/home/.config/QuorvelAgent/config.json"
}

# Serves the page $work/page/FILE on loopback, whatever the address asked, and sets `page_port`.
serve_page() {
    page_port=$(free_port)
    node -e '
const [file, port] = process.argv.slice(1);
require("http").createServer((request, reply) => {
  reply.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
  reply.end(require("fs").readFileSync(file));
}).listen(Number(port), "127.0.0.1");' "$work/page/$1" "$page_port" &
    pids+=($!)
    wait_until 10 bash -c "exec 3<>/dev/tcp/127.0.0.1/$page_port" || fail "the page server did not start"
}

# The browser's folder, made before the agent starts so that the agent registers its host there.
make_browser_home() {
    browser_home=$work/home/.config/chromium
    mkdir -p "$browser_home"
}

# Opens the served page FILE in Chromium with the stand-in extension, in front with the keyboard, and waits for
# the extension to dial through the host. Sets `browser_window`, and the page that `page` talks to.
open_chromium() {
    browser_page=$1
    browser_devtools=$((devtools_port + 1))
    local sandbox=()
    [ "$(id -u)" = 0 ] && sandbox=(--no-sandbox)
    XDG_CONFIG_HOME=$work/home/.config HOME=$work/home chromium --user-data-dir="$browser_home" --no-first-run \
        --no-default-browser-check --disable-gpu --process-per-site --remote-debugging-port="$browser_devtools" \
        --load-extension="$E2E_STANDIN_EXTENSION" --disable-extensions-except="$E2E_STANDIN_EXTENSION" \
        "${sandbox[@]}" "http://127.0.0.1:$page_port/$browser_page" >"$work/chromium.log" 2>&1 &
    pids+=($!)
    wait_until 60 xdotool search --onlyvisible --class Chromium || fail "Chromium did not open"
    browser_window=$(windows_found --onlyvisible --class Chromium | tail -n1)
    xdotool windowactivate --sync "$browser_window"
    wait_until 10 bash -c "[ \"\$(xdotool getactivewindow)\" = $browser_window ]" || fail "Chromium is not in front"
    # The process list is read again at each try: a host that Chromium starts a moment later is seen too.
    wait_until 60 bash -c "ps -e -o args | grep -q '[q]uorvel-web-host'" || fail "Chromium did not start the host"
}

# Runs SCRIPT in the page that open_chromium opened and prints its result.
page() { timeout 20 node --experimental-websocket --no-warnings "$E2E_DEVTOOLS" "$browser_devtools" "$browser_page" "$1"; }

# A spoken French sample; its length in seconds.
speak_french() {
    espeak-ng -v fr -s 150 -w "$1" "Patiente de soixante ans, douleur thoracique depuis ce matin."
    ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$1"
}

# Twenty seconds of French speech as the agent's test audio, longer than any take of a journey.
use_long_speech() {
    speak_french "$work/phrase.wav" >/dev/null
    ffmpeg -v error -stream_loop 4 -i "$work/phrase.wav" "$work/dictee.wav"
    export QUORVEL_AGENT_TEST_AUDIO=$work/dictee.wav
}

# The window that has the keyboard, every 50 ms, until the journey ends.
watch_focus() {
    while :; do
        xdotool getactivewindow 2>/dev/null || echo none
        sleep 0.05
    done >"$work/focus.log" &
    pids+=($!)
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }
