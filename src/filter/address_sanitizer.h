// FIRBENCH_ADDRESS_SANITIZER, defined where this file is built with
// AddressSanitizer (GCC says so with __SANITIZE_ADDRESS__, clang with
// __has_feature).
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FIRBENCH_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(FIRBENCH_ADDRESS_SANITIZER)
#define FIRBENCH_ADDRESS_SANITIZER 1
#endif
