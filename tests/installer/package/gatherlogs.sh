#!/bin/bash
# Packs the install logs into "$HOME/Desktop/ZoltInstallLogs.tar.gz".
logs=$HOME/Library/Logs
mkdir -p -- "$HOME/Desktop" || exit 1
cd -- "$logs" || exit 1
shopt -s nullglob
files=(*-Install.log)
[ ${#files[@]} -gt 0 ] || exit 1
tar -czf "$HOME/Desktop/ZoltInstallLogs.tar.gz" -- "${files[@]}"
