#!/bin/bash
# The package's post-install step: checks the generated script, then runs it with the install commands.
# usage: run-postinstall.sh SCRIPT TARGET_DIR PKG_RES_DIR   (run with administrator rights)
#
# The script was written into the installing user's home, so only a file that no one else can change
# is run: a regular file (not a link) owned by that user or root, neither group- nor other-writable, in
# a folder that is neither. Processes of the same user can still change it before it runs.
#
# All or nothing: the first step that fails ends the run, and everything the run created or replaced
# is put back as it was before it exits with a non-zero status.

if [ $# -ne 3 ]; then
  echo "usage: run-postinstall.sh SCRIPT TARGET_DIR PKG_RES_DIR" >&2
  exit 2
fi
script=$1
TARGET_DIR=$2
PKG_RES_DIR=$3
POSTINSTALL_SCRIPT=$script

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

INSTALLED_ITEMS=()  # what DoInstall and DoInstallExtras put in place, each removed whole by the uninstaller
CREATED_FOLDERS=()  # folders made for them, removed by the uninstaller once empty

# The run's journal, undone from its end when the run fails: "created PATH" is removed, "saved PATH"
# (an entry that was there before, moved aside to SAVED) is put back.
UNDO_KIND=()
UNDO_PATH=()
UNDO_SAVED=()
completed=0

created() {
  UNDO_KIND+=(created) UNDO_PATH+=("$1") UNDO_SAVED+=("")
}

# Moves an existing entry aside before the run replaces it.
set_aside() {
  local path=$1 saved
  [ -e "$path" ] || [ -L "$path" ] || return 0
  local n=0
  saved="$(dirname -- "$path")/.$(basename -- "$path").saved-$$"
  while [ -e "$saved.$n" ] || [ -L "$saved.$n" ]; do n=$((n + 1)); done # a free name: never into a folder
  saved=$saved.$n
  mv -T -- "$path" "$saved" || return 1
  UNDO_KIND+=(saved) UNDO_PATH+=("$path") UNDO_SAVED+=("$saved")
}

undo() {
  local i
  for ((i = ${#UNDO_KIND[@]} - 1; i >= 0; i--)); do
    rm -rf -- "${UNDO_PATH[i]}"
    if [ "${UNDO_KIND[i]}" = saved ]; then
      mv -- "${UNDO_SAVED[i]}" "${UNDO_PATH[i]}" || echo "run-postinstall: cannot put back ${UNDO_PATH[i]}" >&2
    fi
  done
}

finish() {
  local status=$?
  local i
  if ((completed)); then
    for ((i = 0; i < ${#UNDO_KIND[@]}; i++)); do
      [ "${UNDO_KIND[i]}" = saved ] && rm -rf -- "${UNDO_SAVED[i]}"
    done
    return
  fi
  trap - ERR
  undo
  echo "run-postinstall: the installation was undone" >&2
  ((status == 0)) && status=4
  exit "$status"
}
trap finish EXIT

failed() {
  echo "run-postinstall: $*" >&2
  exit 4
}
# Any other command of the script that fails ends the run as well.
set -E
trap 'failed "a step failed (status $?): $BASH_COMMAND"' ERR

# A name inside one folder: no path separator, not "." or "..".
plain_name() {
  [[ -n $1 && $1 != */* && $1 != . && $1 != .. ]]
}

# Makes `folder` and its missing parents, each one recorded.
make_folders() {
  local folder=$1 missing=() f
  while [ ! -e "$folder" ] && [ ! -L "$folder" ]; do
    missing=("$folder" "${missing[@]}")
    folder=$(dirname -- "$folder")
  done
  for f in "${missing[@]}"; do
    mkdir -- "$f" || return 1
    created "$f"
    CREATED_FOLDERS+=("$f")
  done
}

# Makes `folder` exist when `create` is true; false when it is missing then.
ready_folder() { # folder, create
  [ -d "$1" ] && return 0
  [ "$2" = true ] || return 1
  make_folders "$1"
}

# Replaces `path` by a copy of `source` (copy) or a link to it (link).
put_in_place() { # how, source, path
  set_aside "$3" || failed "cannot move $3 aside"
  created "$3"
  if [ "$1" = link ]; then
    ln -s -- "$2" "$3" || failed "cannot link $3"
  else
    cp -R -- "$2" "$3" || failed "cannot copy to $3"
  fi
  INSTALLED_ITEMS+=("$3")
}

# DoInstall target-dir item folder link create: links (link = true) or copies target-dir/item into folder.
DoInstall() {
  local dir=$1 item=$2 folder=$3 link=$4 create=$5
  plain_name "$item" || failed "refusing the item name '$item'"
  [[ $folder == /* ]] || failed "refusing the relative folder '$folder'"
  [ -e "$dir/$item" ] || failed "nothing to install at $dir/$item"
  ready_folder "$folder" "$create" || failed "no folder $folder"
  if [ "$link" = true ]; then
    put_in_place link "$dir/$item" "$folder/$item"
  else
    put_in_place copy "$dir/$item" "$folder/$item"
  fi
}

# DoInstallExtras resource-dir item destination create: copies resource-dir/item into destination.
DoInstallExtras() {
  local dir=$1 item=$2 destination=$3 create=$4
  plain_name "$item" || failed "refusing the item name '$item'"
  [[ $destination == /* ]] || failed "refusing the relative destination '$destination'"
  [ -e "$dir/$item" ] || failed "no resource $dir/$item"
  ready_folder "$destination" "$create" || failed "no folder $destination"
  put_in_place copy "$dir/$item" "$destination/$item"
}

# shellcheck source=/dev/null
source -- "$script"
completed=1
