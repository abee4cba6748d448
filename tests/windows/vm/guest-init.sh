#!/bin/sh
# PID 1 of the emulated PC that runs the 32-bit Windows programs
# (scripts/test-win32-vm.sh). It mounts what the programs need and the two
# shares of the host (in: read-only, the programs and the suites to run; out:
# their logs and exit statuses), runs one job, and powers the machine off.
# The job is named on the kernel command line:
#   velnor.job=setup   first boot, at image build: make the Wine prefix that
#                      every later boot starts from
#   velnor.job=suites  every run: in/guest-suites.sh
# Nothing here may end PID 1 (the kernel would panic): every path ends in the
# power-off below.
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH HOME=/root USER=root LANG=C.UTF-8

power_off() {
  sync
  umount /velnor/out 2>/dev/null
  mount -o remount,ro / 2>/dev/null
  sync
  echo o >/proc/sysrq-trigger
  sleep 60
}

# The initrd hands over /proc, /sys and /dev mounted.
mountpoint -q /proc || mount -t proc proc /proc
mountpoint -q /sys || mount -t sysfs sysfs /sys
mountpoint -q /dev || mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/pts /dev/shm
mountpoint -q /dev/pts || mount -t devpts -o mode=620,ptmxmode=666 devpts /dev/pts
mount -t tmpfs tmpfs /dev/shm
mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /run
mount -o remount,rw /
ip link set lo up
modprobe 9pnet_virtio && modprobe 9p
mkdir -p /velnor/in /velnor/out
if ! mount -t 9p -o trans=virtio,version=9p2000.L,ro velnor_in /velnor/in ||
  ! mount -t 9p -o trans=virtio,version=9p2000.L velnor_out /velnor/out; then
  echo "velnor-init: the host's shares could not be mounted" >&2
  power_off
fi
echo booted >/velnor/out/booted

# The Wine prefix that every boot starts from; the 32-bit loader runs every
# program (the machine has no 64-bit Wine).
export WINEPREFIX=/velnor/prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export VELNOR_GUEST_WINE=/usr/lib/wine/wine VELNOR_GUEST_WINESERVER=/usr/lib/wine/wineserver

job=$(sed -n 's/.*velnor\.job=\([a-z]*\).*/\1/p' /proc/cmdline)
case $job in
  setup)
    status=0
    timeout -k 10 "$(sed -n 's/.*velnor\.setup_seconds=\([0-9]*\).*/\1/p' /proc/cmdline)" \
      "$VELNOR_GUEST_WINE" wineboot -i >/velnor/out/setup.log 2>&1 || status=$?
    # Everything wineboot started ends with the server, which then writes
    # the prefix's registry.
    timeout 120 "$VELNOR_GUEST_WINESERVER" -w || status=$?
    if [ "$status" -eq 0 ] && [ ! -f "$WINEPREFIX/system.reg" ]; then
      echo "velnor-init: wineboot made no prefix in $WINEPREFIX" >>/velnor/out/setup.log
      status=1
    fi
    echo "$status" >/velnor/out/setup.status
    ;;
  suites)
    sh /velnor/in/guest-suites.sh
    ;;
  *)
    echo "velnor-init: no job (velnor.job=) on the kernel command line" >&2
    ;;
esac
power_off
