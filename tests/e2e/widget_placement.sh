# The widget draws its page from the compiled-in table and stands with its pill 24 points from the
# bottom-right edges of the screen, whatever the scale.
start_agent
scale=${QT_SCALE_FACTOR:-1}

expect_eq "$(evaluate index.html 'document.title')" '"Quorvel Agent"' "page title"
expect_eq "$(evaluate index.html 'location.href')" '"quorvel://app/index.html"' "page address"
expect_eq "$(evaluate index.html 'getComputedStyle(document.getElementById("pill")).borderRadius')" '"20px"' \
    "the page's own style"

read -r screen_width screen_height < <(screen_size)
read -r x y width height < <(geometry "$(widget_window)")
pill_right=$(((screen_width - (x + width)) / scale + 4))
pill_bottom=$(((screen_height - (y + height)) / scale + 4))
expect_eq "$pill_right" 24 "pill to the right edge (points)"
expect_eq "$pill_bottom" 24 "pill to the bottom edge (points)"
expect_eq "$width" $((344 * scale)) "window width (pixels)"
echo "widget at $x,$y ${width}x$height on ${screen_width}x$screen_height, scale $scale: $(screenshot "placement-$scale")"
