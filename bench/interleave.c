/* Runs commands in strict rotation (A B C, B C A, C A B, ...) and prints the
 * median wall time of each, so that no command gains from the machine's
 * drift or from running right after itself. The benchmark scripts use it
 * beside hyperfine, which runs each command's runs back to back.
 *
 * usage: interleave RUNS COMMAND ARGS... [-- COMMAND ARGS...]...
 * Prints one line per command: "<median microseconds> <argv[0]>". */
#define _GNU_SOURCE
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

enum { maxCommands = 16 };

static int by_value(const void* a, const void* b) {
    const double x = *(const double*)a;
    const double y = *(const double*)b;
    return (x > y) - (x < y);
}

static double now_us(void) {
    struct timespec at;
    clock_gettime(CLOCK_MONOTONIC, &at);
    return (double)at.tv_sec * 1e6 + (double)at.tv_nsec / 1e3;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: interleave RUNS COMMAND ARGS... [-- COMMAND ARGS...]...\n");
        return 2;
    }
    const int runs = atoi(argv[1]);
    char** commands[maxCommands];
    int count = 0;
    commands[count++] = argv + 2;
    for (int i = 2; i < argc && count < maxCommands; ++i) {
        if (strcmp(argv[i], "--") == 0) {
            argv[i] = NULL;
            commands[count++] = argv + i + 1;
        }
    }
    double* times[maxCommands];
    for (int c = 0; c < count; ++c) {
        times[c] = malloc(sizeof(double) * (size_t)runs);
    }
    for (int run = 0; run < runs; ++run) {
        for (int step = 0; step < count; ++step) {
            const int c = (step + run) % count;
            const double start = now_us();
            pid_t child;
            if (posix_spawn(&child, commands[c][0], NULL, NULL, commands[c], environ) != 0) {
                perror("interleave: posix_spawn");
                return 2;
            }
            int status;
            waitpid(child, &status, 0);
            times[c][run] = now_us() - start;
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                fprintf(stderr, "interleave: %s failed\n", commands[c][0]);
                return 2;
            }
        }
    }
    for (int c = 0; c < count; ++c) {
        qsort(times[c], (size_t)runs, sizeof(double), by_value);
        printf("%.1f %s\n", times[c][runs / 2], commands[c][0]);
    }
    return 0;
}
