# The steps the screenshot scripts take inside Xvfb. Sourced by their drive scripts; needs bash.

# start_tool <tool> <log>
# Starts the tool with its output in <log> and waits for its main window. Sets tool_pid and main.
start_tool() {
    "$1" >"$2" 2>&1 &
    tool_pid=$!
    main=$(timeout 20 xdotool search --sync --onlyvisible --name '^MV48-T' | head -n 1)
    [ -n "$main" ] || give_up "The main window did not appear."
}

# window_named <title> <what>: the visible window of that title, once it has appeared.
window_named() {
    local id
    id=$(timeout 10 xdotool search --sync --onlyvisible --name "^$1\$" | head -n 1)
    [ -n "$id" ] || give_up "$2 did not appear."
    echo "$id"
}

# click <x> <y> [pause]: a click in the main window at its pixels (twips / 15), then the pause.
click() {
    xdotool mousemove --window "$main" "$1" "$2" click 1
    sleep "${3:-0.3}"
}

# capture <window> <file>: the window, with the pointer moved out of it.
capture() {
    xdotool mousemove --window "$1" 0 0
    sleep 0.3
    import -window "$1" "$2"
}

# end_tool: ends the tool and the drive script.
end_tool() {
    kill "$tool_pid"
    wait "$tool_pid" 2>/dev/null
    exit 0
}

give_up() {
    echo "$1" >&2
    kill "$tool_pid"
    exit 1
}
