/* A first look at the library: opens the reader (a USB or COM1 reader when one answers,
 * else a simulated reader started from kovax-sim) and prints the library version and the
 * reader's status text.
 *
 *   kovax-demo [path-to-kovax-sim]
 */
#define _POSIX_C_SOURCE 200809L
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kovax_qj.h"

static pid_t start_simulator(const char* sim, char* pty, size_t room) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        execl(sim, sim, (char*)NULL);
        _exit(127);
    }
    close(fds[1]);
    size_t n = 0;
    char c;
    while (n + 1 < room && read(fds[0], &c, 1) == 1 && c != '\n') pty[n++] = c;
    pty[n] = '\0';
    /* kovax-sim keeps writing what its displays show; nobody reads it here. */
    close(fds[0]);
    return n ? pid : -1;
}

int main(int argc, char** argv) {
    const char* sim = argc > 1 ? argv[1] : "kovax-sim";
    char version[19];
    lib_ver(version);
    printf("library:  %s\n", version);

    pid_t sim_pid = -1;
    ReaderHandle h = getenv("KOVAX_QJ_COM1") ? rf_usbopen() : 0;
    if (h <= 0) {
        char pty[256];
        sim_pid = start_simulator(sim, pty, sizeof pty);
        if (sim_pid < 0) {
            fprintf(stderr, "no reader answered and %s could not be started\n", sim);
            return 3;
        }
        setenv("KOVAX_QJ_COM1", pty, 1);
        printf("reader:   simulated, on %s\n", pty);
        h = rf_usbopen();
    }
    if (h <= 0) {
        fprintf(stderr, "rf_usbopen failed: %d\n", (int)h);
        if (sim_pid > 0) kill(sim_pid, SIGTERM);
        return 3;
    }
    unsigned char status[256] = {0};
    int16_t st = rf_get_status(h, status);
    if (st == 0)
        printf("status:   %s\n", (const char*)status);
    else
        printf("status:   failed (%d)\n", st);
    rf_usbclose(h);
    if (sim_pid > 0) {
        kill(sim_pid, SIGTERM);
        waitpid(sim_pid, NULL, 0);
    }
    return st == 0 ? 0 : 1;
}
