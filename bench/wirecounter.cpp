#include "wirecounter.h"

#include <atomic>

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
std::atomic<bool> counting{false};
std::atomic<long long> bytes{0};

ssize_t counted(ssize_t sent)
{
    if (sent > 0 && counting.load(std::memory_order_relaxed))
        bytes.fetch_add(sent, std::memory_order_relaxed);
    return sent;
}
} // namespace

void WireCounter::start()
{
    bytes = 0;
    counting = true;
}

long long WireCounter::stop()
{
    counting = false;
    return bytes;
}

// In the place of the C library's, for Qt and the library too (default visibility: the targets
// are built with hidden symbols). They make the system call themselves.
extern "C" __attribute__((visibility("default"))) ssize_t sendto(int descriptor, const void *data, size_t size,
                                                                  int flags, const struct sockaddr *address,
                                                                  socklen_t length)
{
    return counted(::syscall(SYS_sendto, descriptor, data, size, flags, address, length));
}

extern "C" __attribute__((visibility("default"))) ssize_t send(int descriptor, const void *data, size_t size, int flags)
{
    return counted(::syscall(SYS_sendto, descriptor, data, size, flags, nullptr, 0));
}
