# A doctor without a session: the agent opens its sign-in window at start, the doctor signs in there by password
# against the stand-in server, the window closes, the widget says who is signed in, and config.json holds the
# session for the doctor alone.
source "$(dirname "$JOURNEY")/dictation-lib.sh"
start_standin
server=$base
email=dr.martin@quorvel.example
password=' mot de passe '

signed_in=no
mkdir -p "$(dirname "$config_file")"
echo "{\"apiBaseUrl\": \"$server\", \"webAppUrl\": \"$server/app\"}" >"$config_file"
start_agent
wait_until 20 page_true login.html 'document.readyState === "complete" && window.__QUORVEL__ !== undefined' ||
    fail "the sign-in page did not load"
wait_until 10 xdotool search --onlyvisible --name '^Connexion · Quorvel Agent$' || fail "no sign-in window"
# The task bar and the window switcher show the product's logo for it, not the desktop's generic picture.
login_window=$(xdotool search --onlyvisible --name '^Connexion · Quorvel Agent$' | head -1)
xprop -id "$login_window" _NET_WM_ICON | grep -q 'Icon (32 x 32)' || fail "the sign-in window has no 32 × 32 icon"
expect_eq "$(evaluate index.html '__QUORVEL__.invoke("current_view").then((v) => v.phase)')" '"busy"' \
    "the widget while signing in"
echo "signing in: $(screenshot signing-in)"

sign_in_with_password "$email" "$password"
expect_eq "$(evaluate index.html '__QUORVEL__.invoke("current_view").then((v) => v.phase + " " + v.title)')" \
    "\"done Connecté · $email\"" "the widget after the sign-in"
echo "signed in: $(screenshot signed-in)"

expect_eq "$(stat -c %a "$config_file")" 600 "config.json's mode"
expect_eq "$(node -e 'const c = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    console.log(c.apiToken === "standin-token", c.transcriber, c.apiBaseUrl === process.argv[2])' "$config_file" "$server")" \
    "true quorvel true" "the session in config.json"
if grep -q -- "$password\|standin-token" "$agent_log"; then fail "a secret reached the log"; fi
grep -q 'sign-in: sign-in window: signed in' "$agent_log" || fail "no sign-in line in the log"
