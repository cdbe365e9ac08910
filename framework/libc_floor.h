// Compiled into every translation unit of every plug-in (cmake/plugins.cmake
// includes it ahead of the source), so that a plug-in loads on a C library as
// old as the floor in cmake/settings.cmake: GLIBC_2.1.3 on i386, GLIBC_2.2.5
// (the first x86-64 version) on x86-64. The ABI check (tests/abi) holds every
// plug-in to that floor.
//
// C libraries from 2.29 on define exp, log and pow twice: the old entry point
// (the first version) and a new default one. A plug-in linked here would bind
// to the new one and then fail to load on an older system. The directives
// below bind a call to the old entry point instead; a function the plug-in
// never calls adds no import.
//
// Both entry points run the same computation and give bit-identical results,
// with one exception checked on both builds: the old log returns +NaN for a
// negative argument (or -inf) where the new one returns the NaN of an invalid
// operation, sign bit set. A block that takes logarithms of arbitrary values
// settles that case itself (mathmap). They also differ in errno, which no
// plug-in reads.
#ifndef KIVREL_LIBC_FLOOR_H
#define KIVREL_LIBC_FLOOR_H

#if defined(__linux__) && defined(__i386__)
__asm__(".symver exp,exp@GLIBC_2.0");
__asm__(".symver log,log@GLIBC_2.0");
__asm__(".symver pow,pow@GLIBC_2.0");
#elif defined(__linux__) && defined(__x86_64__)
__asm__(".symver exp,exp@GLIBC_2.2.5");
__asm__(".symver log,log@GLIBC_2.2.5");
__asm__(".symver pow,pow@GLIBC_2.2.5");
#endif

#endif
