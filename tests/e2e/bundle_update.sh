# A bundle of the older version, installed in the Applications folder, updates itself from the stand-in's update
# site: half a minute after start it finds the newer version, downloads it and offers it; « Installer » swaps the
# bundle and the agent starts again as the newer version, holds its shortcuts again and says once that it is up
# to date. Run by update_builds.sh, which makes the builds, the key and the site.
installed="$work/home/Applications/Quorvel Agent.app"
version_of_bundle() { cat "$installed/Contents/Resources/version"; }
page_text() { evaluate index.html 'document.body.innerText'; }
page_says() { page_text | grep -qF -- "$1"; }

"$E2E_STANDIN_SERVER" --port "$E2E_UPDATE_PORT" --updates "$E2E_UPDATE_SITE" >"$work/server.log" 2>&1 &
pids+=($!)
wait_until 10 grep -q '^http://' "$work/server.log" ||
    fail "the stand-in server did not start on port $E2E_UPDATE_PORT, where the builds look for updates: $(cat "$work/server.log")"

mkdir -p "$work/home/Applications"
cp -a "$E2E_OLDER_BUNDLE" "$installed"
agent_program="$installed/Contents/bin/quorvel-agent"
start_agent
expect_eq "$(version_of_bundle)" "$E2E_OLDER_VERSION" "the installed bundle's version"
wait_until 10 grep -q "start: Quorvel Agent $E2E_OLDER_VERSION" "$agent_log" || fail "the older version did not start"

# The login item and the address handler start the program of the bundle, whose path holds a blank.
exec_of() { sed -n 's/^Exec=//p' "$1"; }
expect_eq "$(exec_of "$work/home/.config/autostart/quorvel-agent.desktop")" "\"$agent_program\"" "the login item's command"
expect_eq "$(exec_of "$work/home/.local/share/applications/quorvel-agent.desktop")" "\"$agent_program\" %u" \
    "the address handler's command"
# GLib unquotes the entry's command as the desktop entry format defines it (xdg-open's own fallback splits it at
# every blank).
(cd "$work" && HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
    QUORVEL_INSTANCE="$instance" timeout 20 gio open 'quorvel-agent://setup') >"$work/gio-open.log" 2>&1 ||
    fail "the desktop did not start the bundle's program for the address: $(cat "$work/gio-open.log")"
wait_until 20 page_true setup.html 'document.readyState === "complete"' || fail "the address did not reach the agent"

wait_until 90 page_says "Mise à jour $E2E_NEWER_VERSION disponible" || fail "no update offered: $(page_text)"
grep -q "update: $E2E_NEWER_VERSION downloaded" "$agent_log" || fail "the offer came before the download"
expect_eq "$(version_of_bundle)" "$E2E_OLDER_VERSION" "the bundle's version before « Installer »"
echo "offer: $(screenshot update-offer)"
expect_eq "$(evaluate index.html '(() => { const b = document.getElementById("action"); b.click(); return b.textContent; })()')" \
    '"Installer"' "the offer's button"

# The same process starts the new program image; its log file goes on.
restarted() { [ "$(log_count "start: Quorvel Agent $E2E_NEWER_VERSION")" -ge 1 ]; }
wait_until 60 restarted || fail "the newer version did not start"
kill -0 "$agent_pid" || fail "the agent's process ended instead of starting again"
expect_eq "$(version_of_bundle)" "$E2E_NEWER_VERSION" "the bundle's version after the update"
# The older program ran from its bundle set aside until it ended; the newer one removes that copy as it starts.
beside_bundle() { find "$work/home/Applications" -mindepth 1 -maxdepth 1 ! -name 'Quorvel Agent.app'; }
nothing_beside() { [ -z "$(beside_bundle)" ]; }
wait_until 10 nothing_beside || fail "the swap left something beside the bundle: $(ls -A "$work/home/Applications")"

wait_until 30 page_true index.html 'window.__QUORVEL__ !== undefined && document.readyState === "complete"' ||
    fail "the newer version's widget page did not load"
wait_until 20 page_says "Quorvel Agent est à jour ($E2E_NEWER_VERSION)" || fail "no announcement: $(page_text)"
echo "announced: $(screenshot update-announced)"
expect_eq "$(log_count "update: $E2E_OLDER_VERSION → $E2E_NEWER_VERSION")" 1 "announcements of the update"

# The keys that the older version grabbed came back with the new program.
xdotool key ctrl+alt+r
wait_until 10 grep -q 'shortcut pressed: Ctrl+Alt+r' "$agent_log" || fail "the shortcut did not come back"
if grep -q 'shortcut.*taken\|held by another program' "$agent_log"; then fail "a shortcut stayed with the old image"; fi

# The marker is gone: starting again announces nothing.
if grep -q '"updatedFrom":"' "$work/home/.config/QuorvelAgent/state.json"; then fail "the update marker stayed"; fi
