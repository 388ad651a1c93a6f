# A new doctor, with an empty home: the setup window opens in place of the sign-in window, its account row's
# « Se connecter » opens the sign-in window, the doctor signs in there by password against the stand-in server,
# and the row ticks with the account's address.
source "$(dirname "$JOURNEY")/dictation-lib.sh"
start_standin
server=$base
email=dr.martin@quorvel.example

set_up=no signed_in=no
mkdir -p "$(dirname "$config_file")"
echo "{\"apiBaseUrl\": \"$server\", \"webAppUrl\": \"$server/app\"}" >"$config_file"
start_agent
await_setup_rows
if xdotool search --onlyvisible --name '^Connexion · Quorvel Agent$' >/dev/null; then
    fail "the sign-in window opened beside the setup window"
fi
account() { evaluate setup.html '(() => {
    const row = [...document.querySelectorAll("#checks li")].find((li) => li.querySelector(".title").textContent === "Compte Quorvel");
    return row.className + ":" + row.querySelector(".detail").textContent;
})()'; }
account | grep -q '^"todo:' || fail "the account row is not to do: $(account)"

evaluate setup.html '(() => {
    const row = [...document.querySelectorAll("#checks li")].find((li) => li.querySelector(".title").textContent === "Compte Quorvel");
    row.querySelector("button").click();
    return true;
})()' >/dev/null
wait_until 20 page_true login.html 'document.readyState === "complete" && window.__QUORVEL__ !== undefined' ||
    fail "« Se connecter » opened no sign-in page"
wait_until 10 xdotool search --onlyvisible --name '^Connexion · Quorvel Agent$' || fail "no sign-in window"
sign_in_with_password "$email" " mot de passe "
ticked() { account | grep -qF "\"ok:Connecté : $email\""; }
wait_until 20 ticked || fail "the account row did not tick: $(account)"
echo "signed in from setup: $(screenshot setup-signed-in)"
