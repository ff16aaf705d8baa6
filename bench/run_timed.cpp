// Runs a command and prints what the kernel accounted for it: wall nanoseconds, CPU
// nanoseconds (user and system, the command and what it waited for), peak resident memory in
// KB (the largest single process) and the exit status, on one line, into the file that
// RUN_TIMED_OUT names (else onto stderr). For the scripts of bench/: run_timed COMMAND
// [ARG...]; the command's own output goes where run_timed's goes. Exits with the command's
// status.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: run_timed COMMAND [ARG...]\n");
        return 2;
    }
    timespec start{}, end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t pid = fork();
    if (pid < 0) return 2;
    if (pid == 0) {
        execvp(argv[1], argv + 1);
        std::perror(argv[1]);
        _exit(127);
    }
    int status = 0;
    rusage use{};
    if (wait4(pid, &status, 0, &use) != pid) return 2;
    clock_gettime(CLOCK_MONOTONIC, &end);
    const long long wall =
        (end.tv_sec - start.tv_sec) * 1000000000LL + (end.tv_nsec - start.tv_nsec);
    const long long cpu = (use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1000000000LL +
                          (use.ru_utime.tv_usec + use.ru_stime.tv_usec) * 1000LL;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const char* outName = std::getenv("RUN_TIMED_OUT");
    std::FILE* out = outName ? std::fopen(outName, "w") : stderr;
    if (!out) return 2;
    std::fprintf(out, "%lld %lld %ld %d\n", wall, cpu, use.ru_maxrss, code);
    if (out != stderr) std::fclose(out);
    return code;
}
