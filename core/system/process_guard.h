#pragma once

// Keeps what this process holds in memory (passwords while a sign-in is on
// its way, the key that opens stored passwords) out of core files, and away
// from other processes of the same user that would read it through /proc or
// attach a debugger. Call first thing in main().
void keepMemoryPrivate();
