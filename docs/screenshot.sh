#!/bin/sh
# Takes the README's pictures from the real program in a real terminal: xterm under Xvfb, attached
# to a tmux session that the script types into. Needs the Debian packages xvfb, xterm, tmux and
# imagemagick, which scripts/setup installs. Usage: docs/screenshot.sh BINARY
set -eu
bin=${1:?usage: docs/screenshot.sh path/to/quellbase}
out=$(cd "$(dirname "$0")" && pwd)/images
dir=$(mktemp -d)
cd "$dir"
Xvfb :77 -screen 0 1024x768x24 >/dev/null 2>&1 &
xvfb=$!
trap 'tmux -L shot kill-server 2>/dev/null || true; kill $xvfb 2>/dev/null || true; rm -rf "$dir"' EXIT
sleep 1
export DISPLAY=:77
tmux -L shot new-session -d -s shot -x 80 -y 25 "$bin"
tmux -L shot set -g status off
xterm -geometry 80x25+0+0 -fa 'DejaVu Sans Mono' -fs 13 -bg black -fg gray -e tmux -L shot attach -t shot &
sleep 3
import -window root logo.png
tmux -L shot send-keys -t shot Enter
sleep 2.5
import -window root menu.png
convert logo.png -crop 880x560+0+0 +repage "$out/logo.png"
convert menu.png -crop 880x560+0+0 +repage "$out/main-menu.png"
