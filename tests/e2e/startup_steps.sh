# Start-up of the real agent: every step leaves its line in the log file, the bridge file is the owner's alone,
# the native-messaging host is registered with the browser whose folder exists, and only with it, and the desktop
# starts this very program for the session and for "quorvel-agent:" addresses.
mkdir -p "$work/run" "$work/home/.config/chromium"
cp "$(dirname "$QUORVEL_AGENT_BINARY")/quorvel-web-host" "$work/run/"
start_agent
wait_until 20 grep -q 'start-up: sign-in ' "$agent_log" || fail "start-up did not reach sign-in"

for step in 'log file plug-in' 'panic hook' 'start line' 'browser bridge' 'native-messaging host and login item' \
    'templates' 'sleep watcher'; do
    grep -q "start-up: $step ran" "$agent_log" || fail "step $step did not run"
done
grep -q 'start-up: dictation devices ran' "$agent_log" || fail "the devices did not start after the first-run setup"
grep -q 'start-up: setup window skipped: the first-run setup is done' "$agent_log" || fail "the setup window was due"
grep -q '\[quorvel_agent::diagnostics\]\[INFO\] start: Quorvel Agent ' "$agent_log" || fail "no start line"
grep -q 'ran: the location is settled' "$agent_log" || fail "the host step did not say why"

bridge_file=$work/home/.config/QuorvelAgent/web-bridge.json
# The bridge's own thread writes the file once it listens, beside the start-up.
wait_until 10 test -s "$bridge_file" || fail "no bridge file"
expect_eq "$(stat -c %a "$bridge_file")" 600 "mode of the bridge file"
port=$(node -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1])).port)' "$bridge_file")
grep -q "web bridge listening on 127.0.0.1:$port" "$agent_log" || fail "the bridge file names another port"

manifest=$work/home/.config/chromium/NativeMessagingHosts/$(ls "$work/home/.config/chromium/NativeMessagingHosts" | head -n1)
[ -f "$manifest" ] || fail "no manifest for Chromium"
grep -q "\"path\": \"$work/run/quorvel-web-host\"" "$manifest" || fail "the manifest names another host: $(cat "$manifest")"
[ ! -e "$work/home/.config/google-chrome" ] || fail "a browser folder was made"

autostart_entry=$work/home/.config/autostart/quorvel-agent.desktop
grep -qx "Exec=\"$work/run/quorvel-agent\"" "$autostart_entry" || fail "the login item names another program"
scheme_entry=$work/home/.local/share/applications/quorvel-agent.desktop
grep -qx "Exec=\"$work/run/quorvel-agent\" %u" "$scheme_entry" || fail "the URL scheme names another program"
handler=$(HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
    XDG_CURRENT_DESKTOP=X-Generic xdg-mime query default x-scheme-handler/quorvel-agent)
expect_eq "$handler" quorvel-agent.desktop "handler of quorvel-agent: addresses"
