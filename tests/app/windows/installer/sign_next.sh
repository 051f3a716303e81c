#!/usr/bin/env bash
# Signs the next version's installer as a release is signed, with scripts/sign-update and a key pair made
# here, for the update test: OUT/updater.json (its package URL is the test server's to fill in) and
# OUT/key.pub.b64 (the public key as the updater takes it).
# Usage: sign_next.sh SIGN_UPDATE PACKAGE VERSION OUT
set -euo pipefail
sign=$1 package=$2 version=$3 out=$4
rm -rf "$out"
mkdir -p "$out"
minisign -G -W -p "$out/key.pub" -s "$out/key.key" >/dev/null
"$sign" --key "$out/key.key" --version "$version" --url https://127.0.0.1/quillomarch-launcher.msi \
  --target windows-x86_64 --out "$out/updater.json" "$package" 2>/dev/null
base64 -w0 "$out/key.pub" > "$out/key.pub.b64"
rm "$out/key.key"
