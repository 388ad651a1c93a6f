# Nothing but the page scheme loads in a window: a link, a script setting the address, a file address.
start_agent

for target in 'file:///etc/hostname' 'https://quorvel.example/' 'data:text/html,<h1>x</h1>'; do
    evaluate index.html "location.href = '$target'; true" >/dev/null
    evaluate index.html "(() => { const a = document.createElement('a'); a.href = '$target';
        document.body.append(a); a.click(); return true; })()" >/dev/null
done
# A refused navigation leaves a warning: two for the file and two for the https address (the engine itself
# refuses a top-level data: address). Then the page must still be the widget.
wait_until 10 bash -c "[ \$(grep -c 'navigation refused' '$agent_log') -ge 4 ]" ||
    fail "not every navigation was refused: $(log_count 'navigation refused')"
expect_eq "$(evaluate index.html 'location.href')" '"quorvel://app/index.html"' "page after the attempts"
expect_eq "$(evaluate index.html 'typeof window.__QUORVEL__.invoke')" '"function"' "invoke still there"
if grep -q 'etc/hostname\|quorvel.example' "$work/agent.log" "$agent_log"; then fail "a refused address reached the log"; fi

# Nor does anything that a page asks for outside its scheme: a file that the doctor can read, a script that any
# user could leave in a shared folder, an image on the disk. The page's own logo still comes.
printf 'window.fromFile = true;\n' >"$work/left.js"
base64 -d >"$work/pixel.png" <<<'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII='
for load in "fetch('file:///etc/hostname').then(() => 'read', () => 'refused')" \
    "new Promise((done) => { const s = document.createElement('script'); s.src = 'file://$work/left.js';
        s.onload = () => done(window.fromFile ? 'ran' : 'loaded'); s.onerror = () => done('refused');
        document.head.append(s); })" \
    "new Promise((done) => { const i = new Image(); i.onload = () => done('shown'); i.onerror = () => done('refused');
        i.src = 'file://$work/pixel.png'; })"; do
    expect_eq "$(evaluate index.html "$load")" '"refused"' "a load outside the page scheme"
done
expect_eq "$(evaluate index.html '(async () => { const logo = document.querySelector("#logo img");
    if (!logo.complete) await new Promise((done) => { logo.onload = logo.onerror = done; });
    return logo.naturalWidth; })()')" 128 "the logo's width"
if grep -q "left.js\\|pixel.png" "$work/agent.log" "$agent_log"; then fail "a refused file reached the log"; fi

# Only the guide may close its window; the widget's attempt is refused and the window stays.
refusal=$(evaluate index.html '__QUORVEL__.window.close().then(() => "closed", (e) => e)')
expect_eq "$refusal" '"window|close not allowed on window widget"' "close from the widget"
expect_eq "$(evaluate index.html '__QUORVEL__.invoke("no_such_command").catch((e) => e)')" \
    '"Command no_such_command not found"' "unknown command"
widget_window >/dev/null || fail "the widget window went away"
