// Runs a check where a reader that recursed once per token of its input would overflow its stack:
// in a child process, on a thread with a small stack. The child's end is all the test sees, so a
// fault that comes back fails the test instead of taking the test program down.
#pragma once

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <functional>

namespace qf::test {

// True when `check` returned true in the child; false when it returned false or the child died.
inline bool in_small_stack(const std::function<bool()>& check, size_t stack_bytes = 256 * 1024) {
    const pid_t child = ::fork();
    if (child == 0) {
        struct Job {
            const std::function<bool()>* check;
            bool ok = false;
        } job{&check};
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, stack_bytes);
        pthread_t thread;
        const auto run = [](void* p) -> void* {
            auto* j = static_cast<Job*>(p);
            j->ok = (*j->check)();
            return nullptr;
        };
        if (pthread_create(&thread, &attr, run, &job) != 0) ::_exit(3);
        pthread_join(thread, nullptr);
        ::_exit(job.ok ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace qf::test
