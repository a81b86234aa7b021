#!/usr/bin/env bash
# Tries the README's two set-up commands as a newcomer would, on a bare Debian 12: a minbase
# root made with mmdebstrap (git, ca-certificates and sudo added, this machine's apt sources),
# with a fresh clone of the branch in it. Two rounds, each on a fresh copy of that root:
#   root   bash scripts/run-example.sh, then bash scripts/test-all.sh, as root
#   user   the same as a user with sudo (the installs through sudo, the run as the user)
# The packages are fetched once (some 350 MB) into an apt cache that the rounds share. Every
# mount is undone by this script, also after a failure or Ctrl-C. Not part of the test
# command; it needs root and mmdebstrap, and takes half an hour or more.
#   bash scripts/test-bare.sh [BRANCH]    the branch checked out here by default
# BARE_DIR: the folder to work in (default: a new one under /var/tmp), removed at the end
# unless BARE_KEEP=1. The logs of every step are kept in BARE_DIR/logs either way.
set -euo pipefail
source_tree=$(cd "$(dirname "$0")/.." && pwd)
export PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin"

suite=bookworm  # Debian 12
newcomer=newcomer
branch=${1:-$(git -C "$source_tree" rev-parse --abbrev-ref HEAD)}

if [ "$(id -u)" -ne 0 ]; then
  echo "$0: needs root (mmdebstrap, chroot and mount)" >&2
  exit 1
fi
if ! command -v mmdebstrap >/dev/null; then
  echo "$0: needs mmdebstrap: apt-get install mmdebstrap" >&2
  exit 1
fi
git -C "$source_tree" rev-parse --verify --quiet "refs/heads/$branch" >/dev/null ||
  { echo "$0: no branch $branch in $source_tree" >&2; exit 1; }

work=${BARE_DIR:-$(mktemp -d /var/tmp/bex60-bare.XXXXXX)}
mkdir -p "$work/logs" "$work/apt-archives/partial"
logs=$work/logs
root=""     # the root of the round under way
mounts=()   # what this script mounted, in order

elapsed() {  # seconds since $1
  local seconds=$(($(date +%s) - $1))
  printf '%d min %02d s' $((seconds / 60)) $((seconds % 60))
}

mount_at() {  # mount arguments ..., the mount point last
  mount "$@"
  mounts+=("${!#}")
}

# Processes left in the root (a tmux server of a test, say) would keep its mounts busy.
end_processes_in_root() {
  local link pid
  [ -n "$root" ] || return 0
  for link in /proc/[0-9]*/root; do
    pid=${link#/proc/}
    pid=${pid%/root}
    [ "$(readlink "$link" 2>/dev/null)" = "$root" ] && kill -KILL "$pid" 2>/dev/null
  done
  return 0
}

unmount_all() {
  local i
  end_processes_in_root
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount "${mounts[i]}" 2>/dev/null || { sleep 1; umount "${mounts[i]}"; } ||
      echo "$0: could not unmount ${mounts[i]}" >&2
  done
  mounts=()
}

still_mounted() {  # folder: true when something is mounted at it or below it
  awk -v folder="$1" '$2 == folder || index($2, folder "/") == 1 { found = 1 }
                      END { exit !found }' /proc/self/mounts
}

remove_root() {
  [ -n "$root" ] && [ -d "$root" ] || return 0
  if still_mounted "$root"; then
    echo "$0: $root still has mounts; left in place" >&2
    return 1
  fi
  [ "${BARE_KEEP:-0}" = 1 ] || rm -rf "$root"
  root=""
}

clean_up() {
  local status=$?
  trap - EXIT INT TERM
  unmount_all
  remove_root || status=1
  if still_mounted "$work"; then
    echo "$0: $work still has mounts; left in place" >&2
    status=1
  elif [ "${BARE_KEEP:-0}" != 1 ]; then
    rm -rf "$work/bare.tar" "$work/apt-archives"
    find "$work" -mindepth 1 -maxdepth 1 ! -name logs -exec rm -rf {} +
  fi
  echo "logs: $logs"
  exit "$status"
}
trap clean_up EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# This machine's own apt sources, each file pasted into the root's sources.
sources=()
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -f "$file" ] && grep -q '^[^#[:space:]]' "$file" && sources+=("$file")
done
[ ${#sources[@]} -gt 0 ] || { echo "$0: no apt sources in /etc/apt" >&2; exit 1; }

started=$(date +%s)
echo "== making the bare root ($suite, minbase, with git, ca-certificates and sudo)"
mmdebstrap --variant=minbase --include=git,ca-certificates,sudo --mode=root \
  "$suite" "$work/bare.tar" "${sources[@]}" >"$logs/mmdebstrap.log" 2>&1 ||
  { tail -n 30 "$logs/mmdebstrap.log" >&2; echo "$0: mmdebstrap failed" >&2; exit 1; }
make_time=$(elapsed "$started")
echo "   done in $make_time ($(du -m "$work/bare.tar" | cut -f1) MB)"

# A fresh root from the tar, the host's name and name service, its own /dev, /proc and /sys,
# and the shared apt cache.
set_up_root() {  # round
  root=$work/root-$1
  rm -rf "$root"
  mkdir -p "$root"
  tar -xf "$work/bare.tar" -C "$root"
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
  printf '127.0.0.1 localhost\n127.0.1.1 %s\n' "$(hostname)" >"$root/etc/hosts"
  mount_at -t proc proc "$root/proc"
  mount_at -t sysfs -o ro sysfs "$root/sys"
  mount_at -t tmpfs -o mode=755,nosuid tmpfs "$root/dev"
  mknod -m 666 "$root/dev/null" c 1 3
  mknod -m 666 "$root/dev/zero" c 1 5
  mknod -m 666 "$root/dev/full" c 1 7
  mknod -m 666 "$root/dev/random" c 1 8
  mknod -m 666 "$root/dev/urandom" c 1 9
  mknod -m 666 "$root/dev/tty" c 5 0
  ln -s /proc/self/fd "$root/dev/fd"
  ln -s /proc/self/fd/0 "$root/dev/stdin"
  ln -s /proc/self/fd/1 "$root/dev/stdout"
  ln -s /proc/self/fd/2 "$root/dev/stderr"
  ln -s pts/ptmx "$root/dev/ptmx"
  mkdir "$root/dev/pts" "$root/dev/shm"
  mount_at -t devpts -o newinstance,ptmxmode=0666,mode=620,gid=5 devpts "$root/dev/pts"
  mount_at -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"
  mount_at --bind "$work/apt-archives" "$root/var/cache/apt/archives"
}

# A clone of the branch, owned by whoever will use it, in a private home.
clone_into() {  # home folder, owner
  git clone --quiet --branch "$branch" "$source_tree" "$root$1/bex60"
  chmod 700 "$root$1"
  chroot "$root" chown -R "$2:" "$1"
}

in_root() {  # user, log name, command: run in the clone as a login of user, with its PATH
  local step_started
  step_started=$(date +%s)
  echo "== $1: $3"
  # In the background, so that a signal to this script is taken at once, not after the step.
  chroot "$root" su - "$1" -c "cd ~/bex60 && $3" </dev/null >"$logs/$2.log" 2>&1 &
  if wait "$!"; then
    times+=("$1: $3: $(elapsed "$step_started")")
    echo "   passed in $(elapsed "$step_started"); last line: $(tail -n 1 "$logs/$2.log")"
  else
    tail -n 40 "$logs/$2.log" >&2
    echo "$0: $3 failed as $1 after $(elapsed "$step_started") ($logs/$2.log)" >&2
    exit 1
  fi
}

end_round() {
  unmount_all
  remove_root
}

times=()
set_up_root root
clone_into /root root
in_root root root-run-example "bash scripts/run-example.sh"
in_root root root-test-all "bash scripts/test-all.sh"
end_round

set_up_root user
chroot "$root" useradd --create-home --shell /bin/bash "$newcomer"
printf '%s ALL=(ALL:ALL) NOPASSWD: ALL\n' "$newcomer" >"$root/etc/sudoers.d/$newcomer"
chmod 440 "$root/etc/sudoers.d/$newcomer"
clone_into "/home/$newcomer" "$newcomer"
in_root "$newcomer" user-run-example "bash scripts/run-example.sh"
in_root "$newcomer" user-test-all "bash scripts/test-all.sh"
end_round

echo "== bare Debian $suite, branch $branch: both commands passed as root and as a user"
echo "   bare root made: $make_time"
printf '   %s\n' "${times[@]}"
echo "   in all: $(elapsed "$started")"
