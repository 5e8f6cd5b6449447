/*
 * The write floor for the benchmark: the cheapest program that makes a given sequence of
 * write calls. bench/run.py builds it with
 *   gcc -O2 -static -nostdlib -fno-builtin -ffreestanding -fno-stack-protector
 * No libc, only raw system calls, so its own start-up is as small as a process's can be
 * (no stack protector either: nothing sets up the thread pointer it reads).
 *
 *   floor                      exit(0) at once: the start-up cost of a static program.
 *   floor PAYLOADS             replay the recorded writes to standard output, one call each.
 *   floor --touch STEPS PAYLOADS
 *                              first grow the program break and write a byte to each page
 *                              as STEPS lists them, then replay: sumc's brk calls, page
 *                              faults and page tables beside its writes, and nothing else
 *                              of its work.
 *   floor --record             read one message per write from a SOCK_SEQPACKET socket on
 *                              standard input, write the PAYLOADS file to standard output and
 *                              "messages bytes\n" to standard error.
 *   floor --run PROG ARG...    run PROG as the child of this tiny process, so that its peak
 *                              RSS is its own and not the benchmark's python's, which a
 *                              child inherits at exec; write struct report to fd 3.
 *   floor --trace PROG ARG...  run PROG under ptrace with a seccomp filter that stops it at
 *                              brk calls only, count them, and read its page-table size and
 *                              peak RSS from /proc at its exit stop, while its memory is
 *                              still there; write struct trace_report to fd 3.
 *
 * PAYLOADS: for each write in order, its length as an unsigned LEB128 number, then its bytes.
 * STEPS: u64 words. The first is where sumc's heap starts within its 2 MiB range; then, in
 * sumc's order, a page to touch (its byte offset from that range's start) or, with the top
 * bit set, an end to move the break to (the same kind of offset).
 */

typedef unsigned long u64;
typedef long i64;

enum {
    nr_read = 0,
    nr_write = 1,
    nr_open = 2,
    nr_close = 3,
    nr_fstat = 5,
    nr_mmap = 9,
    nr_brk = 12,
    nr_dup2 = 33,
    nr_fork = 57,
    nr_execve = 59,
    nr_wait4 = 61,
    nr_ptrace = 101,
    nr_prctl = 157,
    nr_clock_gettime = 228,
    nr_exit_group = 231,
    nr_waitid = 247,
    nr_recvmmsg = 299
};

static inline i64 sys1(i64 n, i64 a) {
    i64 r;
    __asm__ volatile("syscall" : "=a"(r) : "a"(n), "D"(a) : "rcx", "r11", "memory");
    return r;
}
static inline i64 sys3(i64 n, i64 a, i64 b, i64 c) {
    i64 r;
    __asm__ volatile("syscall" : "=a"(r) : "a"(n), "D"(a), "S"(b), "d"(c) : "rcx", "r11", "memory");
    return r;
}
static inline i64 sys6(i64 n, i64 a, i64 b, i64 c, i64 d, i64 e, i64 f) {
    i64 r;
    register i64 r10 __asm__("r10") = d;
    register i64 r8 __asm__("r8") = e;
    register i64 r9 __asm__("r9") = f;
    __asm__ volatile("syscall"
                     : "=a"(r)
                     : "a"(n), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
                     : "rcx", "r11", "memory");
    return r;
}

static inline i64 sys5(i64 n, i64 a, i64 b, i64 c, i64 d, i64 e) {
    return sys6(n, a, b, c, d, e, 0);
}

/* gcc may emit calls to these even without libc. */
void* memset(void* d, int c, u64 n) {
    unsigned char* p = d;
    while (n--)
        *p++ = (unsigned char)c;
    return d;
}
void* memcpy(void* d, const void* s, u64 n) {
    unsigned char* p = d;
    const unsigned char* q = s;
    while (n--)
        *p++ = *q++;
    return d;
}

static __attribute__((noreturn)) void quit(int status) {
    for (;;)
        sys1(nr_exit_group, status);
}

static u64 slen(const char* s) {
    u64 n = 0;
    while (s[n])
        ++n;
    return n;
}

static void write_all(int fd, const char* p, u64 n) {
    while (n > 0) {
        i64 w = sys3(nr_write, fd, (i64)p, (i64)n);
        if (w <= 0) quit(3);
        p += w;
        n -= (u64)w;
    }
}

static __attribute__((noreturn)) void fail(const char* what) {
    write_all(2, "floor: ", 7);
    write_all(2, what, slen(what));
    write_all(2, "\n", 1);
    quit(2);
}

static char* put_u64(char* p, u64 v) {
    char tmp[20];
    int k = 0;
    do
        tmp[k++] = (char)('0' + v % 10);
    while ((v /= 10) != 0);
    while (k)
        *p++ = tmp[--k];
    return p;
}

static int streq(const char* a, const char* b) {
    while (*a && *a == *b)
        ++a, ++b;
    return *a == *b;
}

/* ---- replay ---- */

struct kstat {
    u64 dev, ino, nlink;
    unsigned mode, uid, gid, pad;
    u64 rdev;
    i64 size, blksize, blocks;
    u64 rest[6];
};

static void replay(const char* path) {
    i64 fd = sys3(nr_open, (i64)path, 0, 0);
    if (fd < 0) fail("cannot open the payload file");
    struct kstat st;
    if (sys3(nr_fstat, fd, (i64)&st, 0) < 0) fail("cannot stat the payload file");
    if (st.size == 0) quit(0);
    /* PROT_READ, MAP_PRIVATE | MAP_POPULATE: the whole file in memory before the first write. */
    i64 map = sys6(nr_mmap, 0, st.size, 1, 0x02 | 0x8000, fd, 0);
    if (map < 0 && map > -4096) fail("cannot map the payload file");
    sys1(nr_close, fd);
    const unsigned char* p = (const unsigned char*)map;
    const unsigned char* end = p + st.size;
    while (p < end) {
        u64 len = 0;
        int shift = 0;
        unsigned char b;
        do {
            b = *p++;
            len |= (u64)(b & 0x7f) << shift;
            shift += 7;
        } while (b & 0x80);
        sys3(nr_write, 1, (i64)p, (i64)len);
        p += len;
    }
    quit(0);
}

/* ---- touch ---- */

static void touch(const char* path) {
    i64 fd = sys3(nr_open, (i64)path, 0, 0);
    if (fd < 0) fail("cannot open the step list");
    struct kstat st;
    if (sys3(nr_fstat, fd, (i64)&st, 0) < 0) fail("cannot stat the step list");
    if (st.size < 8) fail("the step list is empty");
    i64 map = sys6(nr_mmap, 0, st.size, 1, 0x02 | 0x8000, fd, 0);
    if (map < 0 && map > -4096) fail("cannot map the step list");
    sys1(nr_close, fd);
    const u64* steps = (const u64*)map;
    u64 count = (u64)st.size / 8;
    const u64 huge = 2ul << 20, grow = 1ul << 63;
    /* The heap sits at sumc's place within a 2 MiB range at or past our own break, so the
       same steps cross the same range boundaries; sumc asks for the break once too. */
    u64 first = (u64)sys1(nr_brk, 0);
    u64 range = (first - steps[0] + huge - 1) & ~(huge - 1);
    volatile char* base = (volatile char*)range;
    for (u64 i = 1; i < count; ++i) {
        if (steps[i] & grow) {
            u64 end = range + (steps[i] & ~grow);
            if ((u64)sys1(nr_brk, (i64)end) != end) fail("the break did not grow");
        } else {
            base[steps[i]] = 1;
        }
    }
}

/* ---- record ---- */

struct iovec {
    void* base;
    u64 len;
};
struct msghdr {
    void* name;
    unsigned namelen;
    struct iovec* iov;
    u64 iovlen;
    void* control;
    u64 controllen;
    int flags;
};
struct mmsghdr {
    struct msghdr hdr;
    unsigned len;
};

enum { vlen = 256, slot = 1 << 16, outcap = 1 << 20, msg_trunc = 0x20, msg_waitforone = 0x10000 };
static char slots[vlen][slot];
static struct iovec iovs[vlen];
static struct mmsghdr msgs[vlen];
static char out[outcap + 16 + slot];

static void record(void) {
    u64 count = 0, bytes = 0, fill = 0;
    for (;;) {
        for (int i = 0; i < vlen; ++i) {
            iovs[i].base = slots[i];
            iovs[i].len = slot;
            msgs[i].hdr = (struct msghdr){0, 0, &iovs[i], 1, 0, 0, 0};
        }
        i64 got = sys6(nr_recvmmsg, 0, (i64)msgs, vlen, msg_waitforone, 0, 0);
        if (got < 0) fail("recvmmsg failed");
        int eof = got == 0;
        for (i64 i = 0; i < got && !eof; ++i) {
            u64 len = msgs[i].len;
            /* A zero-length message is the end of the stream; the caller checks the count
               against the writer's own write count, so a real empty write cannot hide. */
            if (len == 0) {
                eof = 1;
                break;
            }
            if (msgs[i].hdr.flags & msg_trunc) fail("a write was larger than a slot");
            u64 v = len;
            do {
                unsigned char b = v & 0x7f;
                v >>= 7;
                out[fill++] = (char)(b | (v ? 0x80 : 0));
            } while (v);
            memcpy(out + fill, slots[i], len);
            fill += len;
            ++count;
            bytes += len;
            if (fill >= outcap) {
                write_all(1, out, fill);
                fill = 0;
            }
        }
        if (eof) break;
    }
    write_all(1, out, fill);
    char line[48], *p = put_u64(line, count);
    *p++ = ' ';
    p = put_u64(p, bytes);
    *p++ = '\n';
    write_all(2, line, (u64)(p - line));
    quit(0);
}

/* ---- run ---- */

struct timespec {
    i64 sec, nsec;
};
struct rusage {
    struct {
        i64 sec, usec;
    } utime, stime;
    i64 maxrss, ixrss, idrss, isrss, minflt, majflt, rest[8];
};
struct report {
    i64 wall_ns, fork_wall_ns, utime_us, stime_us, maxrss_kb, minflt, status, writes;
};

static i64 now_ns(void) {
    struct timespec t;
    sys3(nr_clock_gettime, 1 /* CLOCK_MONOTONIC */, (i64)&t, 0);
    return t.sec * 1000000000 + t.nsec;
}

/* The number on the line that starts with key in a /proc file ("VmPTE:   123 kB" in
   status, "syscw: 123" in io), or -1. */
static i64 proc_field(const char* text, const char* key) {
    for (const char* q = text; *q; ++q) {
        if (q != text && q[-1] != '\n') continue;
        u64 k = 0;
        while (key[k] && q[k] == key[k])
            ++k;
        if (key[k]) continue;
        q += k;
        while (*q == ' ' || *q == '\t')
            ++q;
        i64 v = 0;
        while (*q >= '0' && *q <= '9')
            v = v * 10 + (*q++ - '0');
        return v;
    }
    return -1;
}

/* The "syscw:" field of /proc/PID/io: the kernel's count of the process's write calls. */
static i64 count_writes(i64 pid) {
    char path[40] = "/proc/", *p = put_u64(path + 6, (u64)pid);
    memcpy(p, "/io", 4);
    i64 fd = sys3(nr_open, (i64)path, 0, 0);
    if (fd < 0) return -1;
    char buf[512];
    i64 n = sys3(nr_read, fd, (i64)buf, sizeof buf - 1);
    sys1(nr_close, fd);
    if (n <= 0) return -1;
    buf[n] = 0;
    return proc_field(buf, "syscw:");
}

static void run(char** argv, char** envp) {
    /* The child stamps the clock just before its exec, in a page it shares with us, so the
       wall time covers exec, run and exit and leaves out the fork; the other one starts
       before the fork, as a shell's does. */
    i64 shared = sys6(nr_mmap, 0, 4096, 3, 0x01 | 0x20, -1, 0); /* MAP_SHARED|MAP_ANONYMOUS */
    if (shared < 0 && shared > -4096) fail("cannot map the shared page");
    volatile i64* start = (volatile i64*)shared;
    i64 forked = now_ns();
    i64 pid = sys1(nr_fork, 0);
    if (pid < 0) fail("fork failed");
    if (pid == 0) {
        sys1(nr_close, 3);
        *start = now_ns();
        sys3(nr_execve, (i64)argv[0], (i64)argv, (i64)envp);
        quit(127);
    }
    /* Stop the clock when the child has ended, then read its write count while it is
       still a zombie, then reap it for its resource usage. */
    char info[128];
    if (sys6(nr_waitid, 1 /* P_PID */, pid, (i64)info, 4 | 0x01000000 /* WEXITED|WNOWAIT */, 0, 0) <
        0)
        fail("waitid failed");
    i64 end = now_ns();
    i64 writes = count_writes(pid);
    int status = 0;
    struct rusage ru;
    if (sys6(nr_wait4, pid, (i64)&status, 0, (i64)&ru, 0, 0) != pid) fail("wait4 failed");
    struct report r = {end - *start,
                       end - forked,
                       ru.utime.sec * 1000000 + ru.utime.usec,
                       ru.stime.sec * 1000000 + ru.stime.usec,
                       ru.maxrss,
                       ru.minflt,
                       status,
                       writes};
    write_all(3, (const char*)&r, sizeof r);
    quit(0);
}

/* ---- trace ---- */

struct sock_filter {
    unsigned short code;
    unsigned char jt, jf;
    unsigned k;
};
struct sock_fprog {
    unsigned short len;
    const struct sock_filter* filter;
};
struct trace_report {
    i64 brk_calls, vm_pte_kb, vm_hwm_kb, minflt, status;
};

enum {
    ptrace_traceme = 0,
    ptrace_cont = 7,
    ptrace_setoptions = 0x4200,
    ptrace_o_traceexit = 0x40,
    ptrace_o_traceseccomp = 0x80,
    ptrace_o_exitkill = 0x100000,
    ptrace_event_exit = 6,
    ptrace_event_seccomp = 7,
    sigtrap = 5,
    wall = 0x40000000
};

static void trace(char** argv, char** envp) {
    /* brk stops the child for the tracer; every other call runs untraced. */
    static const struct sock_filter filter[] = {
        {0x20, 0, 0, 4},          /* ld [arch] */
        {0x15, 0, 3, 0xc000003e}, /* x86-64, else allow */
        {0x20, 0, 0, 0},          /* ld [nr] */
        {0x15, 0, 1, 12},         /* brk */
        {0x06, 0, 0, 0x7ff00000}, /* SECCOMP_RET_TRACE */
        {0x06, 0, 0, 0x7fff0000}, /* SECCOMP_RET_ALLOW */
    };
    static const struct sock_fprog prog = {sizeof filter / sizeof filter[0], filter};
    i64 pid = sys1(nr_fork, 0);
    if (pid < 0) fail("fork failed");
    if (pid == 0) {
        sys1(nr_close, 3);
        /* Distinct statuses tell the parent which part this machine refuses. */
        if (sys5(nr_ptrace, ptrace_traceme, 0, 0, 0, 0) < 0) quit(126);
        if (sys5(nr_prctl, 38 /* PR_SET_NO_NEW_PRIVS */, 1, 0, 0, 0) < 0 ||
            sys5(nr_prctl, 22 /* PR_SET_SECCOMP */, 2 /* FILTER */, (i64)&prog, 0, 0) < 0)
            quit(125);
        sys3(nr_execve, (i64)argv[0], (i64)argv, (i64)envp);
        quit(127);
    }
    struct trace_report r = {0, -1, -1, -1, 0};
    struct rusage ru;
    for (;;) {
        int status = 0;
        if (sys6(nr_wait4, pid, (i64)&status, wall, (i64)&ru, 0, 0) != pid) fail("wait4 failed");
        if ((status & 0xff) != 0x7f) { /* exited or killed, not stopped */
            r.status = status;
            r.minflt = ru.minflt;
            break;
        }
        int sig = (status >> 8) & 0xff, event = status >> 16, deliver = 0;
        if (sig == sigtrap && event == 0) {
            /* The stop at exec: from here on only brk and the exit stop the child. */
            sys5(nr_ptrace, ptrace_setoptions, pid, 0,
                 ptrace_o_traceexit | ptrace_o_traceseccomp | ptrace_o_exitkill, 0);
        } else if (sig == sigtrap && event == ptrace_event_seccomp) {
            ++r.brk_calls;
        } else if (sig == sigtrap && event == ptrace_event_exit) {
            char path[40] = "/proc/", *p = put_u64(path + 6, (u64)pid);
            memcpy(p, "/status", 8);
            i64 fd = sys3(nr_open, (i64)path, 0, 0);
            if (fd >= 0) {
                static char buf[8192];
                i64 n = sys3(nr_read, fd, (i64)buf, sizeof buf - 1);
                sys1(nr_close, fd);
                if (n > 0) {
                    buf[n] = 0;
                    r.vm_pte_kb = proc_field(buf, "VmPTE:");
                    r.vm_hwm_kb = proc_field(buf, "VmHWM:");
                }
            }
        } else {
            deliver = sig;
        }
        sys5(nr_ptrace, ptrace_cont, pid, 0, deliver, 0);
    }
    write_all(3, (const char*)&r, sizeof r);
    quit(0);
}

__attribute__((noreturn, used)) void floor_main(u64* sp) {
    int argc = (int)sp[0];
    char** argv = (char**)(sp + 1);
    char** envp = argv + argc + 1;
    if (argc == 1) quit(0);
    if (streq(argv[1], "--record")) record();
    if (streq(argv[1], "--run") && argc >= 3) run(argv + 2, envp);
    if (streq(argv[1], "--trace") && argc >= 3) trace(argv + 2, envp);
    if (streq(argv[1], "--touch") && argc == 4) {
        touch(argv[2]);
        replay(argv[3]);
    }
    replay(argv[1]);
    quit(0);
}

__asm__(
    ".text\n.globl _start\n_start:\n"
    "    xor %ebp, %ebp\n    mov %rsp, %rdi\n    and $-16, %rsp\n    call floor_main\n    hlt\n");
