# apt_install <package>...: installs the packages that are missing (apt-get update once), with
# sudo when not root. Sourced by deps.sh and testdeps.sh.
# Another program holding the package manager's lock (a fresh desktop's automatic updates, a
# second build's installation) is waited for, with a line saying so: up to ZEVB_APT_LOCK_WAIT
# seconds (default 1200), trying again every ZEVB_APT_LOCK_POLL seconds (default 5).
apt_install() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    local SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    apt_wait_for_lock $SUDO apt-get update || return
    apt_wait_for_lock $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
      "${missing[@]}"
  fi
}

# The package manager's lock files, one a line, as its configuration names them.
apt_lock_files() {
  local lists archives status
  eval "$(apt-config shell lists Dir::State::lists/d archives Dir::Cache::archives/d status Dir::State::status/f)"
  printf '%s\n' "${lists:-/var/lib/apt/lists/}lock" "${archives:-/var/cache/apt/archives/}lock" \
    "$(dirname "${status:-/var/lib/dpkg/status}")/lock-frontend" "$(dirname "${status:-/var/lib/dpkg/status}")/lock"
}

# Whether a process holds a lock on the file now (by its device and inode, as /proc/locks lists
# them); a file system that numbers them otherwise there reads as free, and the command tells.
apt_lock_held() {
  local id
  id=$(stat -L -c '%Hd %Ld %i' "$1" 2>/dev/null) || return 1
  set -- $id
  grep -q -F " $(printf '%02x:%02x:%s' "$1" "$2" "$3") " /proc/locks 2>/dev/null
}

# apt_wait_for_lock <command>...: runs the command (an apt-get); while it fails naming one of the
# lock files (its message names the file in every language, and it changed nothing yet), waits
# while that file is held and tries again. Says once per holder what it waits for; gives up with
# the command's own message at the bound.
apt_wait_for_lock() {
  local bound=${ZEVB_APT_LOCK_WAIT:-1200} poll=${ZEVB_APT_LOCK_POLL:-5}
  local err locks rc line file f said="" start=$SECONDS
  locks=$(apt_lock_files)
  err=$(mktemp) || return 1
  while :; do
    rc=0
    "$@" 2>"$err" || rc=$?
    line=""
    [ $rc -eq 0 ] || line=$(grep -F -m1 -e "$locks" "$err" || true)
    if [ -z "$line" ]; then
      cat "$err" >&2
      rm -f "$err"
      return $rc
    fi
    line=${line#E: }
    if [ "$line" != "$said" ]; then
      echo "Waiting for another program to finish with the package manager (up to ${bound} s): $line"
      said=$line
    fi
    file=""
    while read -r f; do
      [[ $line == *"$f"* ]] && { file=$f; break; }
    done <<<"$locks"
    while :; do
      if [ $((SECONDS - start)) -ge "$bound" ]; then
        cat "$err" >&2
        rm -f "$err"
        echo "Gave up waiting for the package manager's lock after ${bound} s (ZEVB_APT_LOCK_WAIT sets the seconds)." >&2
        return $rc
      fi
      sleep "$poll"
      [ -n "$file" ] && apt_lock_held "$file" || break
    done
  done
}
