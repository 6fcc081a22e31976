# Custom postflight: the installation's values for the plug-in's first start, and the uninstaller's list.
# Runs inside the post-install step after the DoInstall lines: TARGET_DIR, INSTALLED_ITEMS, CREATED_FOLDERS
# and POSTINSTALL_SCRIPT are set, and what it writes goes through the step's journal (created, set_aside),
# so a failure puts everything back.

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

# TARGET_DIR is the product's own folder below the installation folder: the uninstaller removes it
# whole, so an empty name, the installation folder itself ("<target>/"), "/" or ".." parts are refused.
case $TARGET_DIR in
  /*/* | /[!/]*) ;;
  *) failed "refusing the product folder '$TARGET_DIR': not a folder below the installation folder" ;;
esac
case $TARGET_DIR/ in
  *//* | */./* | */../*) failed "refusing the product folder '$TARGET_DIR': not a folder below the installation folder" ;;
esac
[ -d "$TARGET_DIR" ] || failed "no product folder at $TARGET_DIR"

settings_dir=${SYSTEM_SETTINGS_DIR:-/etc/xdg}/Tarnwick
settings_file=$settings_dir/ZoltImage8-PS.conf
# The plug-in reads InstallID as an integer and copies its defaults when it differs from the user's:
# a random positive 31-bit number, never the one of the installation before.
previous_id=
[ -f "$settings_file" ] && previous_id=$(sed -n 's/^InstallID="\{0,1\}\([0-9]*\)"\{0,1\}$/\1/p' "$settings_file")
install_id=$previous_id
while [ "$install_id" = "$previous_id" ]; do
  install_id=$(( $(od -An -N4 -tu4 /dev/urandom) & 0x7FFFFFFF ))
done
make_folders "$settings_dir" || failed "cannot create $settings_dir"
set_aside "$settings_file" || failed "cannot move $settings_file aside"
created "$settings_file"
{
  printf '[General]\n'
  printf 'InitDir=%s\n' "$(ini_value "$TARGET_DIR")"
  printf 'InstallID=%s\n' "$install_id"
} > "$settings_file" || failed "cannot write $settings_file"
chmod 644 -- "$settings_file"

# The uninstaller shows uninstall.log and runs uninstall.sh. The log lists what is removed whole: every
# installed item, the product folder, the settings file and the post-install script; the script also
# removes the folders made for the items, each only once empty (deepest first). Paths quoted for the shell.
uninstall_dir=$TARGET_DIR/Uninstall/Resources
removed=("${INSTALLED_ITEMS[@]}" "$TARGET_DIR" "$settings_file" "$POSTINSTALL_SCRIPT")
make_folders "$uninstall_dir" || failed "cannot create $uninstall_dir"
for name in uninstall.log uninstall.sh; do
  set_aside "$uninstall_dir/$name" || failed "cannot move $uninstall_dir/$name aside"
  created "$uninstall_dir/$name"
done
printf '%s\n' "${removed[@]}" > "$uninstall_dir/uninstall.log" || failed "cannot write $uninstall_dir/uninstall.log"
{
  printf '#!/bin/bash\n# Removes what the installation put in place.\n'
  for item in "${removed[@]}"; do
    printf 'rm -rf -- %q\n' "$item"
  done
  for ((i = ${#CREATED_FOLDERS[@]} - 1; i >= 0; i--)); do
    printf 'rmdir -- %q 2>/dev/null\n' "${CREATED_FOLDERS[i]}"
  done
  printf 'exit 0\n'
} > "$uninstall_dir/uninstall.sh" || failed "cannot write $uninstall_dir/uninstall.sh"
chmod 755 -- "$uninstall_dir/uninstall.sh"
