#!/bin/sh
# Runs an i686 program on the host CPU through the i686 sysroot's dynamic
# loader, with the sysroot's libraries after any the caller names.
lib=/usr/i686-linux-gnu/lib
LD_LIBRARY_PATH="${LD_LIBRARY_PATH:+$LD_LIBRARY_PATH:}$lib" exec "$lib/ld-linux.so.2" "$@"
