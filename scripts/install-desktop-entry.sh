#!/usr/bin/env bash
# Registers Quendle for quendle:// links: a desktop entry for the given
# executable with the x-scheme-handler/quendle type, made the default handler
# through xdg-mime when it is installed. Launch at login is not set up here:
# only the page's enable command writes the autostart entry.
set -euo pipefail
exe=${1:?usage: install-desktop-entry.sh EXECUTABLE}
id=com.quendle.desktop
apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
entry="$apps/$id.desktop"

# Exec values are double-quoted; inside the quotes ", `, $ and \ are escaped.
quoted=$(printf '%s' "$exe" | sed -e 's/[\\"`$]/\\&/g')

mkdir -p "$apps"
tmp=$(mktemp "$apps/.$id.XXXXXX")
cat > "$tmp" <<ENTRY
[Desktop Entry]
Type=Application
Name=Quendle
Comment=A macOS voice shortcut companion
Exec="$quoted" %u
Terminal=false
StartupNotify=true
Categories=Utility;
MimeType=x-scheme-handler/quendle;
ENTRY
chmod 0644 "$tmp"
mv -f "$tmp" "$entry"

if command -v update-desktop-database >/dev/null; then
  update-desktop-database -q "$apps" || true
fi
if command -v xdg-mime >/dev/null; then
  xdg-mime default "$id.desktop" x-scheme-handler/quendle || echo "install-desktop-entry: xdg-mime could not register the quendle scheme" >&2
fi
