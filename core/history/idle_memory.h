#pragma once

// Gives back to the system what a part of the program that has gone idle
// holds: the heap its thread freed (which glibc keeps in the thread's arena
// otherwise) and the pages of code of the shared library it ran, whose name
// contains `library` ("libsqlite3"). The pages are read again from the file
// when the library runs next; nothing else changes.
void releaseIdleMemory(const char *library);
