#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Runs an i386 Linux program: natively where the host can (an x86-64 kernel
# with the i386 C library, Debian's libc6-i386), else under qemu-i386 with
# the cross compiler's C library.
#   tools/i386-run.sh PROGRAM [ARGS...]
set -eu
if [ -e /lib/ld-linux.so.2 ] && [ "$(uname -m)" = x86_64 ]; then
  # A library the tests preload is for the program, passed on as it is to
  # qemu-user, which this shell would otherwise load itself.
  case "${QEMU_SET_ENV:-}" in
    LD_PRELOAD=*)
      LD_PRELOAD=${QEMU_SET_ENV#LD_PRELOAD=}
      export LD_PRELOAD
      unset QEMU_SET_ENV
      ;;
  esac
  exec "$@"
fi
exec qemu-i386 -L /usr/i686-linux-gnu "$@"
