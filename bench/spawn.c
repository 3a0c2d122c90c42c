/* SPDX-License-Identifier: BSD-2-Clause */
/* Times one whole process: syncs the file system of DIR, then starts
 * PROGRAM with ARGS in DIR by posix_spawn and waits for it, on the
 * monotonic clock.  Prints the nanoseconds and the exit status.
 *   spawn DIR PROGRAM [ARGS...] */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    if (chdir(argv[1]) < 0) return perror(argv[1]), 2;
    int dir = open(".", O_RDONLY | O_DIRECTORY);
    if (dir < 0 || syncfs(dir) < 0) return perror("syncfs"), 2;
    close(dir);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    struct timespec start, end;
    pid_t pid;
    int status;
    clock_gettime(CLOCK_MONOTONIC, &start);
    if (posix_spawn(&pid, argv[2], &actions, NULL, argv + 2, environ) != 0)
        return perror(argv[2]), 2;
    if (waitpid(pid, &status, 0) < 0) return perror("waitpid"), 2;
    clock_gettime(CLOCK_MONOTONIC, &end);
    printf("%lld %d\n",
           (long long)(end.tv_sec - start.tv_sec) * 1000000000LL + (end.tv_nsec - start.tv_nsec),
           WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    return 0;
}
