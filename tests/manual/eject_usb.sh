#!/usr/bin/env bash
# Tries the storages panel's safe removal on a real USB stick; run by hand, never in CI.
#
#   tests/manual/eject_usb.sh MOUNT_POINT [BUILD_DIR]
#
# MOUNT_POINT is where the desktop mounted the stick (udisks2, e.g. /media/$USER/STICK). The
# script first holds a file open on the stick and expects the refusal with the stick still
# mounted, then lets go and expects the stick to be unmounted and ejected (or powered off).
set -euo pipefail
mnt=${1:?usage: tests/manual/eject_usb.sh MOUNT_POINT [BUILD_DIR]}
tool=${2:-build}/bin/zandoric-ui-bridge-tool
[ -x "$tool" ] || { echo "build zandoric-ui-bridge-tool first ($tool)" >&2; exit 2; }
findmnt -n "$mnt" >/dev/null || { echo "$mnt is not a mount point" >&2; exit 2; }
storage="$mnt/zandoric-eject-check"
mkdir -p "$storage"

echo "1. a file held open on the stick: the removal is refused and the stick stays"
exec 3>"$storage/held.txt"
if out=$("$tool" eject "$storage" 2>&1); then
  echo "FAIL: ejected although a file was open: $out" >&2; exit 1
fi
echo "   $out"
case "$out" in "заблокировать носитель (закройте файлы и повторите): "*) ;; *) echo "FAIL: unexpected message" >&2; exit 1 ;; esac
findmnt -n "$mnt" >/dev/null || { echo "FAIL: the stick was unmounted" >&2; exit 1; }
exec 3>&-
rm -rf "$storage"

echo "2. nothing open: the stick is unmounted and ejected"
mkdir -p "$storage"
"$tool" eject "$storage"
if findmnt -n "$mnt" >/dev/null; then echo "FAIL: still mounted" >&2; exit 1; fi
echo "OK: take the stick out"
