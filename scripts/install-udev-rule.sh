#!/usr/bin/env bash
# Installs the readers' udev rule into /etc/udev/rules.d, so that the user
# logged in at the machine may open a reader's hidraw node without root.
# Needs root: runs through sudo when that works; otherwise says what to run.
set -euo pipefail
cd "$(dirname "$0")/.."
rule=udev/70-velcaro-reader.rules
target=/etc/udev/rules.d/70-velcaro-reader.rules
if cmp -s "$rule" "$target"; then exit 0; fi
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo > /dev/null && { sudo -n true 2> /dev/null || [ -t 0 ]; }; then
    sudo="sudo"
  else
    echo "The reader's udev rule is not installed (this needs root). As root, run:"
    echo "  install -D -m 0644 $PWD/$rule $target && udevadm control --reload && udevadm trigger --subsystem-match=hidraw"
    exit 0
  fi
fi
$sudo install -D -m 0644 "$rule" "$target"
# Readers already plugged in get the rule too, where udev runs (not in a container).
if $sudo udevadm control --reload 2> /dev/null; then
  $sudo udevadm trigger --subsystem-match=hidraw --action=change 2> /dev/null || true
fi
echo "Installed $target"
