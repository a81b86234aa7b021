// Whether this build runs under AddressSanitizer (the sanitize preset). Such a program cannot
// run under an address-space limit (the runtime reserves terabytes of shadow memory), and a
// preload library loaded ahead of it needs the runtime's link-order check turned off.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define BEX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BEX_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef BEX_ADDRESS_SANITIZER
#define BEX_ADDRESS_SANITIZER 0
#endif

constexpr bool ADDRESS_SANITIZER = BEX_ADDRESS_SANITIZER != 0;

// What the runtime of a sanitized program needs in its environment when a preload library
// comes first; empty in other builds.
constexpr const char* SANITIZER_ENVIRONMENT =
    ADDRESS_SANITIZER ? "ASAN_OPTIONS=verify_asan_link_order=0" : "";
