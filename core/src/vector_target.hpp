// SPDX-License-Identifier: Apache-2.0
// The target attribute of the AVX-512 kernels, in one place.
//
// Built normally, each AVX-512 kernel carries the attribute, so the compiler may use AVX-512
// instructions in it while the rest of the library stays at the x86-64 baseline; the kernel runs
// only where the processor has AVX-512 (see vector_path.cpp). The emulated test build defines
// STAVELIN_EMULATED_AVX512 and compiles the same kernels against a portable implementation of the
// AVX-512 intrinsics, so that they run, and are tested bit for bit, on processors without
// AVX-512; there the attribute must be left out, since it would ask for real AVX-512 code.
#pragma once

#if defined(STAVELIN_EMULATED_AVX512)
#define STAVELIN_TARGET_AVX512
#else
#define STAVELIN_TARGET_AVX512 __attribute__((target("avx512f")))
#endif
