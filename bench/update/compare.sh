#!/usr/bin/env bash
# Times the update reader against curl (HTTP/1.1, as the reader speaks it) on the loopback
# test server:
#   a 256 MiB (SETUP_MB) setup through `fetch` and `download` against curl -o FILE plus
#   sha256sum FILE;
#   a check with a 1 MiB manifest against two curl fetches.
#   bench/update/compare.sh [BUILD_DIR]     (best of RUNS=3 each)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
bench=$build/bench/update/zandoric-update-bench
runs=${RUNS:-3}
setup_mb=${SETUP_MB:-256}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/update-bench.XXXXXX")
srv_pid=""
trap '[ -n "$srv_pid" ] && kill "$srv_pid" 2>/dev/null; rm -rf "$tmp"' EXIT

mkdir -p "$tmp/srv" "$tmp/feed"
coproc SRV { exec python3 tests/update/feed_server.py "$tmp/srv"; }
srv_pid=$SRV_PID
read -r _ port <&"${SRV[0]}"
ca=$tmp/srv/ca.pem
base=https://localhost:$port/feed

head -c $((setup_mb << 20)) /dev/urandom >"$tmp/feed/Zandoric-setup.exe"
sha=$(sha256sum <"$tmp/feed/Zandoric-setup.exe" | cut -d' ' -f1)
openssl genpkey -algorithm ed25519 -out "$tmp/key.pem" 2>/dev/null
openssl pkey -in "$tmp/key.pem" -pubout -outform DER 2>/dev/null | tail -c 32 | base64 >"$tmp/keys"
notes=$(head -c $(((1 << 20) - 300)) /dev/zero | tr '\0' 'n')
printf '{"schema":"zandoric.update/1","version":"9.0","mandatory":false,"file":"Zandoric-setup.exe","sha256":"%s","notes":"%s"}' \
  "$sha" "$notes" >"$tmp/feed/latest.json"
openssl pkeyutl -sign -rawin -inkey "$tmp/key.pem" -in "$tmp/feed/latest.json" | base64 -w0 >"$tmp/feed/latest.json.sig"
python3 - "$tmp" <<'PY'
import json, sys
d = sys.argv[1]
json.dump({f"/feed/{n}": {"file": f"{d}/feed/{n}"} for n in ("Zandoric-setup.exe", "latest.json", "latest.json.sig")},
          open(f"{d}/srv/routes.json", "w"))
PY

now() { date +%s.%N; }
best() { sort -g | head -1; }
elapsed() { local t0; t0=$(now); "$@" >/dev/null 2>&1; echo "$(now) - $t0" | bc -l; }

curl_setup() { curl -sf --http1.1 --cacert "$ca" -o "$tmp/curl.bin" "$base/Zandoric-setup.exe" && sha256sum "$tmp/curl.bin"; }
curl_check() { curl -sf --http1.1 --cacert "$ca" -o /dev/null "$base/latest.json" && curl -sf --http1.1 --cacert "$ca" -o /dev/null "$base/latest.json.sig"; }
ours_download() { rm -rf "$tmp/dl"; "$bench" download "$base" 1.0.76 "$tmp/keys" "$tmp/dl" "$ca"; }

c_setup=$(for _ in $(seq "$runs"); do elapsed curl_setup; done | best)
o_fetch=$(for _ in $(seq "$runs"); do elapsed "$bench" fetch "$base/Zandoric-setup.exe" "$ca"; done | best)
o_dl=$(for _ in $(seq "$runs"); do elapsed ours_download; done | best)
c_check=$(for _ in $(seq "$runs"); do elapsed curl_check; done | best)
o_check=$(for _ in $(seq "$runs"); do elapsed "$bench" check "$base" 1.0.76 "$tmp/keys" "$ca"; done | best)
fetch_line=$("$bench" fetch "$base/Zandoric-setup.exe" "$ca")
rm -rf "$tmp/dl"
dl_rss=$( { "$bench" download "$base" 1.0.76 "$tmp/keys" "$tmp/dl" "$ca" >/dev/null; } 2>&1 | sed -n 's/.*maxrss_kb=//p')

printf 'setup %s MiB: curl+sha256sum %.3fs  fetch %.3fs (%.2fx)  download %.3fs (%.2fx)\n' \
  "$setup_mb" "$c_setup" "$o_fetch" "$(echo "$o_fetch / $c_setup" | bc -l)" "$o_dl" "$(echo "$o_dl / $c_setup" | bc -l)"
echo "fetch: $fetch_line"
echo "download: maxrss_kb=$dl_rss"
printf 'check 1 MiB manifest: two curls %.3fs  check %.3fs (%.2fx)\n' \
  "$c_check" "$o_check" "$(echo "$o_check / $c_check" | bc -l)"
