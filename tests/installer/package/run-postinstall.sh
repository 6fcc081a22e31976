#!/bin/bash
# The package's post-install step: checks the generated script, then runs it with the install commands.
# usage: run-postinstall.sh SCRIPT TARGET_DIR PKG_RES_DIR   (run with administrator rights)
#
# The script was written into the installing user's home, so only a file that no one else can change
# is run: a regular file (not a link) owned by that user or root, neither group- nor other-writable, in
# a folder that is neither. Processes of the same user can still change it before it runs.

if [ $# -ne 3 ]; then
  echo "usage: run-postinstall.sh SCRIPT TARGET_DIR PKG_RES_DIR" >&2
  exit 2
fi
script=$1
TARGET_DIR=$2
PKG_RES_DIR=$3

refuse() {
  echo "run-postinstall: $*; nothing installed" >&2
  exit 3
}

# Neither group- nor other-writable (the mode of the entry itself, links not followed).
private_mode() {
  local mode
  mode=$(stat -c %a -- "$1") || return 1
  (((8#$mode & 8#022) == 0))
}

# pkexec names the user who asked for the installation; a direct run is that user.
installer_uid=${PKEXEC_UID:-$(id -u)}
[ "$(id -u)" = 0 ] && [ -z "${PKEXEC_UID:-}" ] && installer_uid=0

[ -L "$script" ] && refuse "the script is a symbolic link: $script"
[ -f "$script" ] || refuse "no regular file at $script"
owner=$(stat -c %u -- "$script") || refuse "cannot read the owner of $script"
[ "$owner" = "$installer_uid" ] || [ "$owner" = 0 ] || refuse "$script belongs to another user"
private_mode "$script" || refuse "others can change $script"
private_mode "$(dirname -- "$script")" || refuse "others can change the folder of $script"

INSTALLED_ITEMS=()
INSTALL_FAILURES=0

# A name inside one folder: no path separator, not "." or "..".
plain_name() {
  [[ -n $1 && $1 != */* && $1 != . && $1 != .. ]]
}

failed() {
  echo "run-postinstall: $*" >&2
  INSTALL_FAILURES=$((INSTALL_FAILURES + 1))
  return 1
}

# Makes `folder` exist when `create` is true; false when it is missing then.
ready_folder() { # folder, create
  [ -d "$1" ] && return 0
  [ "$2" = true ] || return 1
  mkdir -p -- "$1"
}

# DoInstall target-dir item folder link create: links (link = true) or copies target-dir/item into folder.
DoInstall() {
  local dir=$1 item=$2 folder=$3 link=$4 create=$5
  plain_name "$item" || { failed "refusing the item name '$item'"; return 1; }
  [[ $folder == /* ]] || { failed "refusing the relative folder '$folder'"; return 1; }
  [ -e "$dir/$item" ] || { failed "nothing to install at $dir/$item"; return 1; }
  ready_folder "$folder" "$create" || { failed "no folder $folder"; return 1; }
  rm -rf -- "${folder:?}/$item"
  if [ "$link" = true ]; then
    ln -s -- "$dir/$item" "$folder/$item" || { failed "cannot link $folder/$item"; return 1; }
  else
    cp -R -- "$dir/$item" "$folder/$item" || { failed "cannot copy to $folder/$item"; return 1; }
  fi
  INSTALLED_ITEMS+=("$folder/$item")
}

# DoInstallExtras resource-dir item destination create: copies resource-dir/item into destination.
DoInstallExtras() {
  local dir=$1 item=$2 destination=$3 create=$4
  plain_name "$item" || { failed "refusing the item name '$item'"; return 1; }
  [[ $destination == /* ]] || { failed "refusing the relative destination '$destination'"; return 1; }
  [ -e "$dir/$item" ] || { failed "no resource $dir/$item"; return 1; }
  ready_folder "$destination" "$create" || { failed "no folder $destination"; return 1; }
  rm -rf -- "${destination:?}/$item"
  cp -R -- "$dir/$item" "$destination/$item" || { failed "cannot copy to $destination/$item"; return 1; }
  INSTALLED_ITEMS+=("$destination/$item")
}

# shellcheck source=/dev/null
source -- "$script"
[ "$INSTALL_FAILURES" -eq 0 ]
