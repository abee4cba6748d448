# The emulated PC that runs the 32-bit Windows programs, and how its disk
# image is made. Sourced by scripts/test-win32-vm.sh; the image is cached
# under a hash of this file and guest-init.sh, so any change here makes a new
# one.
#
# The machine: qemu's TCG (no KVM needed), 2 CPUs, 2 GiB. SMAP is off because
# qemu 7.2 mishandles the stack reads of a 32-bit `iret` under it, and the
# guest kernel oopses in Wine's first 32-bit process. The kernel and initrd
# boot directly; the root is an ext4 image on a virtio disk. The guest has no
# network card: everything it talks to (the simulator) runs inside it.
#
# The guest: Debian of the host's own release (so the host's native simulator
# runs in it), amd64 with its standard kernel (which runs 32-bit processes),
# 32-bit Wine from the i386 architecture, and a Wine prefix made at the first
# boot.

VM_GUEST_PACKAGES=(linux-image-amd64 iproute2 wine32:i386 wine32-preloader:i386)

# vm_boot KERNEL INITRD IMAGE IMAGE_MODE CONSOLE_LOG IN_DIR OUT_DIR CMDLINE...
# Starts the machine in the background (its pid in VM_PID): the disk opened
# as IMAGE_MODE (`snapshot`: every write thrown away; `write`: kept), the
# kernel's console in CONSOLE_LOG, IN_DIR shared read-only and OUT_DIR
# writable. CMDLINE is added to the kernel's command line.
vm_boot() {
  local kernel=$1 initrd=$2 image=$3 mode=$4 console=$5 in=$6 out=$7
  shift 7
  local snapshot=on
  [ "$mode" = write ] && snapshot=off
  qemu-system-x86_64 -accel tcg,thread=multi -cpu max,smap=off -smp 2 -m 2G \
    -display none -no-reboot -nodefaults -nic none \
    -serial "file:$console" \
    -kernel "$kernel" -initrd "$initrd" \
    -append "root=/dev/vda rw console=ttyS0 quiet net.ifnames=0 init=/velnor/init $*" \
    -drive "file=$image,if=virtio,format=raw,snapshot=$snapshot" \
    -virtfs "local,path=$in,mount_tag=velnor_in,security_model=none,readonly=on" \
    -virtfs "local,path=$out,mount_tag=velnor_out,security_model=none" \
    </dev/null >>"$console.qemu" 2>&1 &
  VM_PID=$!
}

# The Debian mirror of the host's release, from the host's apt sources (the
# one-line and the deb822 forms).
vm_mirror() {
  local codename=$1
  {
    cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      awk -v suite="$codename" '$1 == "deb" { i = 2; if ($2 ~ /^\[/) while ($i !~ /\]$/) i++; if ($2 ~ /^\[/) i++;
                                              if ($(i + 1) == suite) print $i }'
    cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
      awk -v suite="$codename" 'BEGIN { RS = ""; FS = "\n" }
        { uri = ""; ok = 0; deb = 0
          for (i = 1; i <= NF; i++) {
            if ($i ~ /^URIs:/) { split($i, w, " "); uri = w[2] }
            if ($i ~ /^Types:/ && $i ~ /[ \t]deb([ \t]|$)/) deb = 1
            if ($i ~ /^Suites:/) { n = split($i, w, " "); for (j = 2; j <= n; j++) if (w[j] == suite) ok = 1 }
            if ($i ~ /^Enabled:[ \t]*no/) deb = 0 }
          if (uri != "" && ok && deb) print uri }'
  } | head -n 1
}

# vm_build_image DIR LOG SUDO: makes DIR/vmlinuz, DIR/initrd.img and
# DIR/root.img (DIR exists and is empty). Steps that need root run through
# SUDO (empty when root). Debian's mirror must be reachable: no network
# namespace around this.
vm_build_image() {
  local dir=$1 log=$2 sudo=$3
  local root=$dir/root codename mirror keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  mirror=$(vm_mirror "$codename")
  if [ -z "$codename" ] || [ -z "$mirror" ]; then
    echo "no Debian mirror for release '${codename}' in /etc/apt/sources.list*" >&2
    return 1
  fi
  # The signatures of what is fetched are checked against Debian's keyring;
  # without it debootstrap would go on unchecked.
  if [ ! -f "$keyring" ]; then
    echo "no $keyring (install debian-archive-keyring)" >&2
    return 1
  fi
  vm_step "debootstrap $codename from $mirror" "$log" \
    $sudo debootstrap --variant=minbase --arch=amd64 --keyring="$keyring" "$codename" "$root" "$mirror" || return 1

  # The initrd holds only what mounts the root: the default, most of the
  # kernel's drivers, takes minutes to pack on a busy machine.
  $sudo mkdir -p "$root/etc/initramfs-tools/conf.d" "$root/etc/initramfs-tools/hooks" &&
    echo MODULES=list | $sudo tee "$root/etc/initramfs-tools/conf.d/velnor" >/dev/null &&
    printf '%s\n' '#!/bin/sh' '[ "$1" = prereqs ] && exit 0' '. /usr/share/initramfs-tools/hook-functions' \
      'force_load virtio_pci' 'force_load virtio_blk' 'force_load ext4' |
    $sudo tee "$root/etc/initramfs-tools/hooks/velnor" >/dev/null &&
    $sudo chmod 755 "$root/etc/initramfs-tools/hooks/velnor" || return 1

  # dpkg and the kernel's initrd hooks want /proc; it is unmounted before
  # anything of the root is removed.
  $sudo mount -t proc proc "$root/proc" || return 1
  local status=0
  vm_step "kernel and 32-bit Wine" "$log" $sudo chroot "$root" /bin/sh -c "
      set -e
      export DEBIAN_FRONTEND=noninteractive
      dpkg --add-architecture i386
      apt-get update
      apt-get install -y --no-install-recommends ${VM_GUEST_PACKAGES[*]}
      apt-get clean
      rm -rf /var/lib/apt/lists/*" || status=$?
  $sudo umount "$root/proc" || return 1
  [ $status -eq 0 ] || return 1

  $sudo mkdir -p "$root/velnor/in" "$root/velnor/out" "$root/velnor/prefix" &&
    $sudo install -m 755 "$(dirname "${BASH_SOURCE[0]}")/guest-init.sh" "$root/velnor/init" &&
    $sudo cp "$root/boot/vmlinuz-"* "$dir/vmlinuz" &&
    $sudo cp "$root/boot/initrd.img-"* "$dir/initrd.img" || return 1
  # Room for the prefix and the programs' files beside what is installed.
  local used_mb
  used_mb=$($sudo du -sxm "$root" | cut -f1)
  vm_step "ext4 image" "$log" \
    $sudo mke2fs -q -t ext4 -L velnor -d "$root" -F "$dir/root.img" "$((used_mb * 5 / 4 + 1024))M" || return 1
  $sudo rm -rf --one-file-system "$root"
  [ -z "$sudo" ] || $sudo chown "$(id -u):$(id -g)" "$dir/vmlinuz" "$dir/initrd.img" "$dir/root.img"
}

# vm_step TEXT LOG COMMAND...: runs COMMAND, its output added to LOG, saying
# what it does and how long it took.
vm_step() {
  local text=$1 log=$2 start=$SECONDS
  shift 2
  echo "   $text ..." >&2
  "$@" >>"$log" 2>&1 || {
    local status=$?
    echo "   $text failed (exit status $status)" >&2
    return $status
  }
  echo "   $text: $((SECONDS - start)) s" >&2
}
