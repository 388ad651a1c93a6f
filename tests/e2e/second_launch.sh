# A second launch hands its URL to the running agent and leaves before it touches any file.
start_agent
mkdir -p "$work/second-home"
(cd "$work/run" && HOME="$work/second-home" XDG_CONFIG_HOME="$work/second-home/c" XDG_STATE_HOME="$work/second-home/s" XDG_DATA_HOME="$work/second-home/d" \
    QUORVEL_INSTANCE="$instance" timeout 20 ./quorvel-agent 'quorvel-agent://auth/callback?code=abc&state=xyz') ||
    fail "the second launch did not leave cleanly"
# No browser sign-in is under way, so sign-in only notes the link.
wait_until 10 grep -q 'sign-in: deep link received, no sign-in in progress' "$agent_log" || fail "the URL did not arrive"
expect_eq "$(find "$work/second-home" -mindepth 1 | wc -l)" 0 "files made by the second launch"
if grep -q 'code=abc' "$work/agent.log" "$agent_log"; then fail "the deep link reached the log"; fi
kill -0 "$agent_pid" || fail "the first agent stopped"
