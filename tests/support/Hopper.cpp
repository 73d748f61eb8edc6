// A server that moves to a new session as fast as it can: it forks, the parent exits, the child
// calls setsid and does the same, for ever. A stop has to catch a process that is a new one
// every few microseconds.
#include <unistd.h>

int main() {
    for (;;) {
        const pid_t child = ::fork();
        if (child > 0)
            ::_exit(0);
        if (child == 0)
            ::setsid();
    }
}
