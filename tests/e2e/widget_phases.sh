# The widget's window takes the size that the page draws in, phase after phase, with short and long French messages:
# each visible block of the page lies inside the window, and the pill keeps its corner.
start_agent
window=$(widget_window)
read -r x y width height < <(geometry "$window")
corner="$((x + width)) $((y + height))"
shots=0

# "WIDTH HEIGHT" of the page, then of the union of its visible blocks, rounded to points.
drawn() {
    evaluate index.html '(() => {
        const blocks = ["pill", "status", "guide", "panel", "apanel", "hpanel", "mpanel"]
            .map((id) => document.getElementById(id)).filter((node) => node && node.getClientRects().length > 0)
            .map((node) => node.getBoundingClientRect());
        const right = Math.max(...blocks.map((r) => r.right)), bottom = Math.max(...blocks.map((r) => r.bottom));
        const left = Math.min(...blocks.map((r) => r.left)), top = Math.min(...blocks.map((r) => r.top));
        return [innerWidth, innerHeight, left >= 0 && top >= 0 && right <= innerWidth && bottom <= innerHeight]
            .map(String).join(" ");
    })()' | tr -d '"'
}

# The page has drawn a phase when the status strip shows its message, or the card its title.
shown() {
    evaluate index.html "(() => { const seen = (id) => document.getElementById(id).getClientRects().length > 0;
        return ({ card: document.getElementById('pill').classList.contains('card'), strip: seen('status'),
                  bar: !seen('status') && !document.getElementById('pill').classList.contains('card') })['$1']; })()" |
        grep -q true
}

while IFS='|' read -r phase looks message <&3; do
    evaluate index.html "__QUORVEL__.invoke('e2e_phase', {name: '$phase', message: \"$message\"})" >/dev/null
    wait_until 10 shown "$looks" || fail "$phase not shown"
    read -r page_width page_height inside < <(drawn)
    wait_until 10 bash -c "xwininfo -id $window | grep -q 'Width: $page_width\$' &&
        xwininfo -id $window | grep -q 'Height: $page_height\$'" ||
        fail "$phase: the window $(geometry "$window") does not fit the page's ${page_width}x$page_height"
    expect_eq "$inside" true "$phase: every block inside the window"
    # Nothing of the message is cut: neither the card's text nor the strip's scrolls or spills.
    cut=$(evaluate index.html '(() => ["head", "stext"].map((id) => document.getElementById(id))
        .filter((node) => node.getClientRects().length > 0)
        .some((node) => node.scrollHeight > node.clientHeight + 1 || node.scrollWidth > node.clientWidth + 1))()')
    expect_eq "$cut" false "$phase: the message is cut"
    read -r x y width height < <(geometry "$window")
    expect_eq "$((x + width)) $((y + height))" "$corner" "$phase: the corner"
    shots=$((shots + 1))
    echo "$phase ${width}x$height: $(screenshot "phase-$shots-$phase")"
done 3<<'PHASES'
done|strip|Rapport inséré dans le dossier de Mme Marie-Christine Dubois-Lefèvre
notice|strip|Aucun champ de texte n'est sélectionné : cliquez d'abord dans le champ du rapport de votre logiciel.
loading|strip|Chargement des modèles de rapport…
recording|bar|
transcribing|strip|Quorvel
failed|card|Connexion échouée.
failed|card|Connexion échouée : le serveur Quorvel ne répond pas (délai dépassé).
failed|card|La transcription n'a pas abouti : le serveur Quorvel n'a pas répondu dans les délais impartis. Votre dictée est gardée sur cet ordinateur et sera envoyée dès que la connexion reviendra ; vous pouvez aussi réessayer maintenant.
kept|card|Patiente de 67 ans adressée pour douleurs thoraciques atypiques. Examen clinique sans particularité.
idle|bar|
PHASES
