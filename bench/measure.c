// measure: runs a command and prints its wall time and the peak resident memory of the
// largest process it waited for.
//
//   measure [--fsync FILE] -- COMMAND [ARGS...]
//
// Prints "wall_s S maxrss_kb K" on stderr after the command; with --fsync, FILE is synced
// to disk before the clock stops. Exits with the command's status.

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

int main(int argc, char **argv)
{
    const char *syncPath = NULL;
    int i = 1;
    if (i + 1 < argc && strcmp(argv[i], "--fsync") == 0) {
        syncPath = argv[i + 1];
        i += 2;
    }
    if (i < argc && strcmp(argv[i], "--") == 0)
        ++i;
    if (i >= argc) {
        fprintf(stderr, "usage: measure [--fsync FILE] -- COMMAND [ARGS...]\n");
        return 2;
    }
    const double start = now();
    const pid_t pid = fork();
    if (pid < 0)
        return 1;
    if (pid == 0) {
        execvp(argv[i], argv + i);
        perror(argv[i]);
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) < 0)
        return 1;
    if (syncPath) {
        const int fd = open(syncPath, O_RDONLY);
        if (fd < 0 || fsync(fd) != 0) {
            perror(syncPath);
            status = 1 << 8;
        }
        if (fd >= 0)
            close(fd);
    }
    const double wall = now() - start;
    struct rusage usage;
    getrusage(RUSAGE_CHILDREN, &usage);
    fprintf(stderr, "wall_s %.4f maxrss_kb %ld\n", wall, usage.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
