/* A small launcher that measures programs the way GNU time does, with
 * microsecond CPU times: each run is forked from this small process (so
 * the child's peak memory is its own, not a large parent's) and reaped with
 * wait4, which gives its user and system time and its peak resident size.
 *
 *   measure ROUNDS NAME STDIN [VAR=VALUE...] PROGRAM [ARG...] \; NAME ... \;
 *
 * Runs each program once per round, the programs of one round one after
 * the other (so they share the machine's state), standard input from the
 * file STDIN, standard output and error to /dev/null. The order of the
 * programs is shuffled afresh in every round: a program costs measurably
 * less after a short one than after one that spoke SMTP (caches, the
 * scheduler's view of the launcher), so a fixed order favours whichever
 * program follows the cheapest. MEASURE_SEED (a number) fixes the shuffle;
 * MEASURE_ORDER=fixed keeps the order given, for comparison. A STDIN
 * holding "%d" names one file per round: the round number (from 0) takes
 * its place, so that each run can submit another address. Prints one line
 * per run: "NAME wall_us user_us system_us maxrss_kb status round slot"
 * (slot: the program's place in its round, from 0). VAR=VALUE words before
 * PROGRAM (a PROGRAM is named by its path, with no "=") are set in that
 * program's environment only, without a process in between. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

struct program {
    const char* name;
    const char* input;
    char** settings; /* VAR=VALUE words, up to argv */
    char** argv;
};

static long long micros(struct timeval t) {
    return (long long)t.tv_sec * 1000000LL + t.tv_usec;
}

static long long now_us(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000LL + t.tv_nsec / 1000;
}

static int run(const struct program* p, int round, int slot) {
    char input[4096];
    if (strstr(p->input, "%d") != NULL) {
        snprintf(input, sizeof input, p->input, round);
    } else {
        snprintf(input, sizeof input, "%s", p->input);
    }
    long long start = now_us();
    pid_t child = fork();
    if (child < 0) {
        perror("fork");
        return -1;
    }
    if (child == 0) {
        int in = open(input, O_RDONLY);
        int out = open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0) {
            _exit(126);
        }
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        close(in);
        close(out);
        for (char** setting = p->settings; setting != p->argv; ++setting) {
            putenv(*setting);
        }
        execv(p->argv[0], p->argv);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(child, &status, 0, &usage) < 0) {
        perror("wait4");
        return -1;
    }
    long long wall = now_us() - start;
    printf("%s %lld %lld %lld %ld %d %d %d\n", p->name, wall, micros(usage.ru_utime),
           micros(usage.ru_stime), usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1,
           round, slot);
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: measure ROUNDS NAME STDIN PROGRAM [ARG...] ';' ...\n");
        return 2;
    }
    int rounds = atoi(argv[1]);
    enum { kMostPrograms = 32 };
    struct program programs[kMostPrograms];
    int count = 0;
    for (int i = 2; i < argc;) {
        if (count == kMostPrograms) {
            fprintf(stderr, "measure: at most %d programs\n", kMostPrograms);
            return 2;
        }
        programs[count].name = argv[i];
        programs[count].input = argv[i + 1];
        programs[count].settings = &argv[i + 2];
        int first = i + 2;
        while (first < argc && strchr(argv[first], '=') != NULL) {
            ++first;
        }
        programs[count].argv = &argv[first];
        int j = first;
        while (j < argc && strcmp(argv[j], ";") != 0) {
            ++j;
        }
        if (j < argc) {
            argv[j] = NULL;
        }
        ++count;
        i = j + 1;
    }
    const char* seed = getenv("MEASURE_SEED");
    srandom(seed != NULL ? (unsigned)strtoul(seed, NULL, 10) : (unsigned)(now_us() ^ getpid()));
    const char* order_setting = getenv("MEASURE_ORDER");
    int shuffle = order_setting == NULL || strcmp(order_setting, "fixed") != 0;
    int order[kMostPrograms];
    for (int k = 0; k < count; ++k) {
        order[k] = k;
    }
    for (int r = 0; r < rounds; ++r) {
        /* Fisher-Yates over the previous round's order. */
        for (int k = count - 1; shuffle && k > 0; --k) {
            int other = (int)(random() % (k + 1));
            int kept = order[k];
            order[k] = order[other];
            order[other] = kept;
        }
        for (int k = 0; k < count; ++k) {
            if (run(&programs[order[k]], r, k) != 0) {
                return 1;
            }
        }
    }
    return 0;
}
