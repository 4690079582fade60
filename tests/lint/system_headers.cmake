# Fails when a source outside the backend folders of the operating-system seam (src/os/<backend>/)
# and of the platform layer (src/platform/<backend>/) includes a header of the system beneath: a
# POSIX header that ISO C does not have, a header of glibc or of the Linux kernel, the C++ runtime's
# ABI header, or the ISO C headers whose content outside a backend only serves the system's error
# and signal numbers. The interface headers at the top of src/os and src/platform are checked too,
# so that another system adds a backend folder and changes no file above it.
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
list(JOIN names "|" alternatives)

file(GLOB_RECURSE sources ${ROOT}/src/*.cpp ${ROOT}/src/*.h ${ROOT}/src/*.h.in)
set(found "")
foreach(source ${sources})
  file(RELATIVE_PATH shown ${ROOT} ${source})
  if(shown MATCHES "^src/(os|platform)/[^/]+/")
    continue()
  endif()
  file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*<(${alternatives})>")
  foreach(line ${lines})
    string(STRIP "${line}" line)
    string(APPEND found "${shown}: ${line}\n")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "system headers outside the backends of src/os and src/platform:\n${found}")
endif()
