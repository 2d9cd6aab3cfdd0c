#!/bin/sh
# Seeds for the key importer, made fresh for each run so that no private key is checked in:
# an OpenSSH Ed25519 and RSA key, PKCS#1 and PKCS#8 RSA keys, and an encrypted key.
set -eu
out=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ssh-keygen -q -t ed25519 -N '' -C seed -f "$tmp/ed25519"
ssh-keygen -q -t rsa -b 2048 -N '' -C seed -f "$tmp/rsa"
ssh-keygen -q -t rsa -b 2048 -m PEM -N '' -C seed -f "$tmp/pkcs1"
ssh-keygen -q -t rsa -b 2048 -m PKCS8 -N '' -C seed -f "$tmp/pkcs8"
ssh-keygen -q -t ed25519 -N 'seed-passphrase' -C seed -f "$tmp/encrypted"
for k in ed25519 rsa pkcs1 pkcs8 encrypted; do cp "$tmp/$k" "$out/seed_$k"; done
