// Identities of the test in-process server (test_server.cpp).
#pragma once

#include <kernel/types.h>

// The server's one class; its objects answer IPersist::GetClassID with it.
// Not inline: an inline variable becomes a unique symbol, and a shared object
// holding one can never be unloaded.
constexpr CLSID kTestServerClass = {
    0x6D1C0A51, 0x3E2B, 0x4C7D, {0x9A, 0x10, 0x5B, 0x2E, 0x7F, 0x41, 0x08, 0xC3}};
