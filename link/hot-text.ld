/* The code every run of a program executes, placed together ahead of the
 * rest of the text. A page of code costs a fault the first time it runs
 * (the kernel maps the 64 KiB around it at once); spread over the whole
 * text, as the archive order leaves it, the start of the C library, the
 * programs and their error path touch every 64 KiB of it. Together they
 * fit in three.
 *
 * The list names archive members: the C library's start, the calls the
 * programs make, the C++ support and the unwinder that a trapped error
 * runs through, and the programs themselves. A member that a library
 * does not have matches nothing, so a list made on one C library still
 * links with another; it was made with callgrind and perf on glibc 2.36
 * and GCC 12 (bench/README.md says how). Added to the default linker
 * script of GNU ld. */
SECTIONS
{
  .text.hot :
  {
    /* Start of the process. */
    *crt1.o(.text .text.*)
    *crtbegin.o(.text .text.*)
    *libc.a:libc-start.o(.text .text.*)
    *libc.a:libc-tls.o(.text .text.*)
    *libc.a:libc_early_init.o(.text .text.*)
    *libc.a:init-first.o(.text .text.*)
    *libc.a:init-misc.o(.text .text.*)
    *libc.a:dl-support.o(.text .text.*)
    *libc.a:dl-tunables.o(.text .text.*)
    *libc.a:dl-tls.o(.text .text.*)
    *libc.a:dl-tls_init_tp.o(.text .text.*)
    *libc.a:dl-early_allocate.o(.text .text.*)
    *libc.a:dl-debug.o(.text .text.*)
    *libc.a:dl-load.o(.text .text.*)
    *libc.a:dl-origin.o(.text .text.*)
    *libc.a:dl-reloc.o(.text .text.*)
    *libc.a:dl-object.o(.text .text.*)
    *libc.a:dl-lookup.o(.text .text.*)
    *libc.a:dl-setup_hash.o(.text .text.*)
    *libc.a:dl-find_object.o(.text .text.*)
    *libc.a:elision-conf.o(.text .text.*)
    *libc.a:pthread_mutex_conf.o(.text .text.*)
    *libc.a:ctype-info.o(.text .text.*)
    *libc.a:cxa_atexit.o(.text .text.*)
    *libc.a:getauxval.o(.text .text.*)
    *libc.a:getenv.o(.text .text.*)
    *libc.a:getrandom.o(.text .text.*)
    *libc.a:getrlimit64.o(.text .text.*)
    *libc.a:brk.o(.text .text.*)
    *libc.a:sbrk.o(.text .text.*)
    *libc.a:mprotect.o(.text .text.*)
    *libc.a:malloc.o(.text .text.*)
    *libc.a:errno-loc.o(.text .text.*)
    *libc.a:bsd-_setjmp.o(.text .text.*)
    *libc.a:setjmp.o(.text .text.*)
    *libc.a:sigjmp.o(.text .text.*)
    *libc.a:_exit.o(.text .text.*)

    /* The calls the programs make. */
    *libc.a:signal.o(.text .text.*)
    *libc.a:sigaction.o(.text .text.*)
    *libc.a:libc_sigaction.o(.text .text.*)
    *libc.a:poll.o(.text .text.*)
    *libc.a:isatty.o(.text .text.*)
    *libc.a:tcgetattr.o(.text .text.*)
    *libc.a:open64.o(.text .text.*)
    *libc.a:read.o(.text .text.*)
    *libc.a:pread64.o(.text .text.*)
    *libc.a:write.o(.text .text.*)
    *libc.a:close.o(.text .text.*)
    *libc.a:fstat64.o(.text .text.*)
    *libc.a:fstatat64.o(.text .text.*)
    *libc.a:lstat64.o(.text .text.*)
    *libc.a:fsync.o(.text .text.*)
    *libc.a:unlink.o(.text .text.*)
    *libc.a:renameat2.o(.text .text.*)
    *libc.a:flock.o(.text .text.*)
    *libc.a:fchmod.o(.text .text.*)
    *libc.a:fchown.o(.text .text.*)
    *libc.a:ftruncate64.o(.text .text.*)
    *libc.a:clock_gettime.o(.text .text.*)
    *libc.a:pthread_mutex_lock.o(.text .text.*)
    *libc.a:pthread_mutex_unlock.o(.text .text.*)
    *libm*.a:s_llrintl.o(.text .text.*)

    /* String functions with their selectors and the variants chosen on
       the machines the list was made on. */
    *libc.a:memchr.o(.text .text.*)
    *libc.a:memchr-avx2.o(.text .text.*)
    *libc.a:memcmp.o(.text .text.*)
    *libc.a:memcmp-avx2-movbe.o(.text .text.*)
    *libc.a:memcpy.o(.text .text.*)
    *libc.a:memmove.o(.text .text.*)
    *libc.a:memmove-avx-unaligned-erms.o(.text .text.*)
    *libc.a:mempcpy.o(.text .text.*)
    *libc.a:memset.o(.text .text.*)
    *libc.a:memset-avx2-unaligned-erms.o(.text .text.*)
    *libc.a:rawmemchr.o(.text .text.*)
    *libc.a:stpcpy.o(.text .text.*)
    *libc.a:strcasecmp_l.o(.text .text.*)
    *libc.a:strchr.o(.text .text.*)
    *libc.a:strchr-avx2.o(.text .text.*)
    *libc.a:strchrnul.o(.text .text.*)
    *libc.a:strcmp.o(.text .text.*)
    *libc.a:strcmp-avx2.o(.text .text.*)
    *libc.a:strcpy.o(.text .text.*)
    *libc.a:strcspn.o(.text .text.*)
    *libc.a:strcspn-sse4.o(.text .text.*)
    *libc.a:strdup.o(.text .text.*)
    *libc.a:strlen.o(.text .text.*)
    *libc.a:strlen-avx2.o(.text .text.*)
    *libc.a:strncmp.o(.text .text.*)
    *libc.a:strncmp-avx2.o(.text .text.*)
    *libc.a:strnlen.o(.text .text.*)
    *libc.a:strrchr.o(.text .text.*)
    *libc.a:strrchr-avx2.o(.text .text.*)
    *libc.a:strsep.o(.text .text.*)
    *libc.a:strspn.o(.text .text.*)
    *libc.a:strstr.o(.text .text.*)
    *libc.a:wcslen.o(.text .text.*)
    *libc.a:wcsnlen.o(.text .text.*)
    *libc.a:wmemchr.o(.text .text.*)
    *libc.a:wmemset.o(.text .text.*)

    /* C++ support. */
    *libstdc++.a:new_op.o(.text .text.*)
    *libstdc++.a:new_opnt.o(.text .text.*)
    *libstdc++.a:del_op.o(.text .text.*)
    *libstdc++.a:del_ops.o(.text .text.*)
    *libstdc++.a:guard.o(.text .text.*)
    *libstdc++.a:eh_alloc.o(.text .text.*)

    /* The programs. */
    *libruntime.a:*(.text .text.*)
    *libquoteshow_lib.a:*(.text .text.*)
    *libquoteprep_lib.a:*(.text .text.*)
    *libcli.a:*(.text .text.*)
    *main.cpp.o(.text .text.*)

    /* The way of a thrown error to its handler. */
    *libstdc++.a:eh_throw.o(.text .text.*)
    *libstdc++.a:eh_catch.o(.text .text.*)
    *libstdc++.a:eh_exception.o(.text .text.*)
    *libstdc++.a:eh_globals.o(.text .text.*)
    *libstdc++.a:eh_personality.o(.text .text.*)
    *libstdc++.a:eh_terminate.o(.text .text.*)
    *libstdc++.a:class_type_info.o(.text .text.*)
    *libstdc++.a:tinfo.o(.text .text.*)
    *libgcc_eh.a:unwind-dw2.o(.text .text.*)
    *libgcc_eh.a:unwind-dw2-fde-dip.o(.text .text.*)
    *libgcc_eh.a:unwind-c.o(.text .text.*)
  }
}
INSERT BEFORE .text;

/* The zeroed data that the same code writes, together at the start of
 * .bss, where the page the kernel has touched in clearing the end of the
 * initialised data holds some of it: one page fault instead of four (six
 * after a trapped error). bench/hot_text.py's notes say how to find what
 * belongs here. */
SECTIONS
{
  .bss.hot (NOLOAD) :
  {
    *libc.a:libc-start.o(.bss .bss.* COMMON)
    *libc.a:libc-tls.o(.bss .bss.* COMMON)
    *libc.a:dl-support.o(.bss .bss.* COMMON)
    *libc.a:dl-tls.o(.bss .bss.* COMMON)
    *libc.a:cxa_atexit.o(.bss .bss.* COMMON)
    *libc.a:environ.o(.bss .bss.* COMMON)
    *libc.a:lowlevellock.o(.bss .bss.* COMMON)
    *libc.a:elision-conf.o(.bss .bss.* COMMON)
    *libc.a:malloc.o(.bss .bss.* COMMON)
    *libc.a:exit.o(.bss .bss.* COMMON)
    *libc.a:brk.o(.bss .bss.* COMMON)
    *libc.a:vars.o(.bss .bss.* COMMON)
    *libc.a:dl-tls_init_tp.o(.bss .bss.* COMMON)
    *libc.a:init-first.o(.bss .bss.* COMMON)
    *libc.a:signal.o(.bss .bss.* COMMON)
    *libc.a:dl-load.o(.bss .bss.* COMMON)
    *libc.a:dl-debug-symbols.o(.bss .bss.* COMMON)
    *libstdc++.a:eh_alloc.o(.bss .bss.* COMMON)
    *libgcc_eh.a:unwind-dw2.o(.bss .bss.* COMMON)
    *libgcc_eh.a:unwind-dw2-fde-dip.o(.bss .bss.* COMMON)
  }
}
INSERT BEFORE .bss;
