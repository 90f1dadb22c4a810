// A library whose load holds the dynamic loader's lock for as long as a test
// wants: its initialiser runs inside dlopen, under that lock, and waits there.
// HALVO_LOADER_HOLD_FDS names two pipe ends, "<entered> <release>": the
// initialiser writes a byte to the first once it runs, then waits for a byte
// (or the end) on the second.

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void holdTheLoader() {
    const char* fds = getenv("HALVO_LOADER_HOLD_FDS");
    int entered = -1;
    int release = -1;
    if (!fds || sscanf(fds, "%d %d", &entered, &release) != 2) return;
    const char byte = 1;
    if (write(entered, &byte, 1) != 1) return;
    char got = 0;
    while (read(release, &got, 1) < 0) {
    }
}
