# The headers of the system beneath, as one regular expression over an #include's <...> name
# (system_header_alternatives): a POSIX header that ISO C does not have, a header of glibc or of
# the Linux kernel, the C++ runtime's ABI header, and the ISO C headers whose content outside a
# backend only serves the system's error and signal numbers. Shared by system_headers.cmake and
# second_system.cmake.
set(posix_headers
  aio arpa/[^>]* cpio dirent dlfcn fcntl fmtmsg fnmatch ftw glob grp iconv langinfo libgen monetary
  mqueue ndbm net/[^>]* netdb netinet/[^>]* nl_types poll pthread pwd regex sched search semaphore
  spawn strings stropts sys/[^>]* syslog tar termios trace ulimit unistd utime utmpx wordexp)
set(glibc_headers
  features gnu/[^>]* bits/[^>]* linux/[^>]* asm/[^>]* asm-generic/[^>]* aliases alloca argp argz
  byteswap crypt elf endian envz err error execinfo fstab getopt gshadow ifaddrs lastlog libintl link
  malloc mcheck mntent obstack paths printf pty sgtty shadow syscall sysexits termio ttyent ucontext
  utmp values wait
  a.out ar features-time64 fpu_control fts gconv gnu-versions ieee754 memory nss proc_service re_comp
  regexp resolv stab stdc-predef stdio_ext thread_db
  drm/[^>]* misc/[^>]* mtd/[^>]* netash/[^>]* netatalk/[^>]* netax25/[^>]* neteconet/[^>]* netipx/[^>]*
  netiucv/[^>]* netpacket/[^>]* netrom/[^>]* netrose/[^>]* nfs/[^>]* protocols/[^>]* rdma/[^>]* rpc/[^>]*
  rpcsvc/[^>]* scsi/[^>]* sound/[^>]* video/[^>]* xen/[^>]*)
set(runtime_headers cxxabi ext/[^>]* unwind)
# Outside a backend, these carry errno values and signal numbers, which belong to the seam.
set(number_headers errno signal)

set(names "")
foreach(header ${posix_headers} ${glibc_headers} ${runtime_headers} ${number_headers})
  string(REPLACE "." "\\." header "${header}")
  list(APPEND names "${header}\\.h")
endforeach()
list(APPEND names cerrno csignal)
list(JOIN names "|" system_header_alternatives)


# The Linux backend's toolkit: GTK, GDK, GLib and GIO, WebKitGTK and its JavaScript engine, libsoup,
# X11 (toolkit_header_alternatives).
set(toolkit_headers
  gtk/[^>]* gdk/[^>]* gdk-pixbuf/[^>]* glib\\.h glib/[^>]* glib-object\\.h gobject/[^>]* gio/[^>]*
  webkit2/[^>]* webkit/[^>]* jsc/[^>]* libsoup/[^>]* X11/[^>]* libayatana-appindicator/[^>]*)
list(JOIN toolkit_headers "|" toolkit_header_alternatives)
