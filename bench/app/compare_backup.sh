#!/bin/sh
# The export and backup measurements beside the reference tools, on one work folder:
#   bench/app/compare_backup.sh BUILD_DIR WORK_DIR
# Targets: journal-export at most 0.5x "zip -q -6 -j"; backup at most 0.8x "VACUUM INTO" plus
# "zip -q -6", its max_stall_ms at most vacuum_seconds plus 50 ms; validate-backup at most
# 1.3x "unzip -p", "sha256sum" and an sqlite3 integrity check.
# JOURNAL_MB (default 128) sizes the journal, RUNS (default 100000) the catalogue's archive runs.
set -eu
build=$1
work=$2
bench=$build/bench/fsops/zandoric-bench
mkdir -p "$work"
t() { /usr/bin/time -f "$1 seconds=%e" sh -c "$2"; }

rm -rf "$work/journal" "$work/export.zip" "$work/ref.zip"
"$build/bench/journal/zandoric-journal-bench" journal-corpus --size-mb "${JOURNAL_MB:-128}" "$work/journal"
"$bench" journal-export "$work/journal" "$work/export.zip"
t "zip -6 -j" "zip -q -6 -j '$work/ref.zip' '$work/journal'/*.jsonl"

rm -rf "$work/catalogue" "$work/backups" "$work/ref.db" "$work/ref-db.zip"
"$bench" backup-corpus "$work/catalogue/zandoric.db" --runs "${RUNS:-100000}"
"$bench" backup "$work/catalogue/zandoric.db" "$work/backups"
t "vacuum into" "sqlite3 '$work/catalogue/zandoric.db' \"VACUUM INTO '$work/ref.db'\""
t "zip -6" "zip -q -6 '$work/ref-db.zip' '$work/ref.db'"

zip=$(ls "$work"/backups/*.zip | head -n 1)
rm -rf "$work/validate" "$work/ref-validate"
"$bench" validate-backup "$zip" "$work/validate"
mkdir -p "$work/ref-validate"
t "unzip+sha256sum+integrity" "unzip -p '$zip' zandoric.db > '$work/ref-validate/z.db' && sha256sum '$work/ref-validate/z.db' > /dev/null && sqlite3 '$work/ref-validate/z.db' 'PRAGMA integrity_check' > /dev/null"
