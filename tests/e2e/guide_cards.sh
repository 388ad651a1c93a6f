# The EHR guide's cards in the real widget: the offer on an unknown screen, the invitation after the tour, and
# the report card with the links that re-run its unfilled cards, and the missed-fields card. Each is drawn whole inside the widget's window.
export QUORVEL_E2E_HOOKS=1
start_agent
window=$(widget_window)

drawn_inside() {
    evaluate index.html '(() => {
        const blocks = ["pill", "status", "guide", "panel"].map((id) => document.getElementById(id))
            .filter((node) => node && node.getClientRects().length > 0).map((node) => node.getBoundingClientRect());
        return blocks.every((r) => r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight);
    })()' | tr -d '"'
}

show() {
    evaluate index.html "__QUORVEL__.invoke('e2e_guide', {name: '$1'})" >/dev/null
}

show offer
wait_until 10 page_true index.html 'document.getElementById("gtext").textContent.startsWith("Quorvel ne connaît pas")' ||
    fail "the offer is not shown"
wait_until 10 page_true index.html 'document.getElementById("glater").textContent === "Coller au curseur"' ||
    fail "the offer has no « Coller au curseur »"
wait_until 10 bash -c "[ \"\$(drawn_inside)\" = true ]" 2>/dev/null || expect_eq "$(drawn_inside)" true "the offer inside the window"
echo "offer: $(screenshot guide-offer)"

show invite
wait_until 10 page_true index.html 'document.getElementById("glater").textContent === "Plus tard"' ||
    fail "the invitation is not shown"
expect_eq "$(drawn_inside)" true "the invitation inside the window"
echo "invite: $(screenshot guide-invite)"

show reconfigure
wait_until 10 page_true index.html 'document.body.textContent.includes("Reconfigurer la carte Antécédents")' ||
    fail "the reconfigure list is not shown"
expect_eq "$(drawn_inside)" true "the report card with its links inside the window"
echo "reconfigure: $(screenshot guide-reconfigure)"

show missed
wait_until 10 page_true index.html 'document.body.textContent.includes("Antécédents non rempli")' ||
    fail "the missed-fields card is not shown"
wait_until 10 page_true index.html 'document.body.textContent.includes("Reconfigurer la carte Plan")' ||
    fail "the re-run link is not shown"
expect_eq "$(drawn_inside)" true "the missed-fields card inside the window"
echo "missed: $(screenshot guide-missed)"
[ -n "${E2E_SHOTS:-}" ] && cp "$work"/guide-*.png "$E2E_SHOTS"/
true
