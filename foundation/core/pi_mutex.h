// A mutex whose holder takes on the priority of the threads waiting for it. The real-time
// threads that send a line's audio share a few locks with ordinary threads (the event loop
// writes the audio they send, the SIP thread sets where it goes): with a plain mutex, an
// ordinary holder that other work preempts on a busy machine would hold a sender up for a
// whole time slice, and the packet would leave milliseconds late.
#pragma once

#include <pthread.h>

namespace rvx::core {

class PriorityInheritingMutex {
public:
    PriorityInheritingMutex() {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
        pthread_mutex_init(&mutex_, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    ~PriorityInheritingMutex() { pthread_mutex_destroy(&mutex_); }
    PriorityInheritingMutex(const PriorityInheritingMutex&) = delete;
    PriorityInheritingMutex& operator=(const PriorityInheritingMutex&) = delete;

    void lock() { pthread_mutex_lock(&mutex_); }
    bool try_lock() { return pthread_mutex_trylock(&mutex_) == 0; }
    void unlock() { pthread_mutex_unlock(&mutex_); }

private:
    pthread_mutex_t mutex_;
};

}  // namespace rvx::core
