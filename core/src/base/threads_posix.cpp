#include <pthread.h>

#include <string>

#include "base/threads.h"

void set_current_thread_name(std::string_view name) {
    // Linux keeps 15 bytes of a thread's name.
    const std::string shortened(name.substr(0, 15));
    pthread_setname_np(pthread_self(), shortened.c_str());
}
