# Custom postflight: the installation's values for the plug-in's first start, and the uninstaller's list.
# Runs inside the post-install step after the DoInstall lines: TARGET_DIR and INSTALLED_ITEMS are set.

# Qt's INI text of a value: quoted; characters other than letters, digits and / _ . - as \x escapes (a
# hex digit right after an escape is escaped too, or it would join the escape).
ini_value() {
  local LC_ALL=C.UTF-8
  local text=$1 out='"' i ch code escaped=0
  for ((i = 0; i < ${#text}; i++)); do
    ch=${text:i:1}
    if [[ $ch == [A-Za-z0-9/_.-] ]] && ! ((escaped)) || [[ $ch == [g-zG-Z/_.-] ]]; then
      out+=$ch
      escaped=0
      continue
    fi
    printf -v code '%d' "'$ch"
    ((code < 0)) && code=$((code + 256))
    if ((code > 0xFFFF)); then
      code=$((code - 0x10000))
      printf -v ch '\\x%04x\\x%04x' $((0xD800 + (code >> 10))) $((0xDC00 + (code & 0x3FF)))
    else
      printf -v ch '\\x%04x' "$code"
    fi
    out+=$ch
    escaped=1
  done
  printf '%s"' "$out"
}

settings_dir=${SYSTEM_SETTINGS_DIR:-/etc/xdg}/Tarnwick
settings_file=$settings_dir/ZoltImage8-PS.conf
# The plug-in reads InstallID as an integer and copies its defaults when it differs from the user's:
# a random positive 31-bit number, never the one of the installation before.
previous_id=$(sed -n 's/^InstallID="\{0,1\}\([0-9]*\)"\{0,1\}$/\1/p' "$settings_file" 2>/dev/null)
install_id=$previous_id
while [ "$install_id" = "$previous_id" ]; do
  install_id=$(( $(od -An -N4 -tu4 /dev/urandom) & 0x7FFFFFFF ))
done
if mkdir -p -- "$settings_dir"; then
  {
    printf '[General]\n'
    printf 'InitDir=%s\n' "$(ini_value "$TARGET_DIR")"
    printf 'InstallID=%s\n' "$install_id"
  } > "$settings_file.new" && chmod 644 -- "$settings_file.new" && mv -f -- "$settings_file.new" "$settings_file"
else
  failed "cannot create $settings_dir"
fi

# The uninstaller shows uninstall.log and runs uninstall.sh: every installed item, the product folder
# and the settings file, each path quoted for the shell.
uninstall_dir=$TARGET_DIR/Uninstall/Resources
if mkdir -p -- "$uninstall_dir"; then
  printf '%s\n' "${INSTALLED_ITEMS[@]}" "$TARGET_DIR" "$settings_file" > "$uninstall_dir/uninstall.log"
  {
    printf '#!/bin/bash\n# Removes what the installation put in place.\n'
    for item in "${INSTALLED_ITEMS[@]}" "$TARGET_DIR" "$settings_file"; do
      printf 'rm -rf -- %q\n' "$item"
    done
  } > "$uninstall_dir/uninstall.sh"
  chmod 755 -- "$uninstall_dir/uninstall.sh"
else
  failed "cannot create $uninstall_dir"
fi
