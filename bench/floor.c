/* korvane-floor: the raw baselines again in C, without Qt, on epoll: the least that a ping-pong
 * and a relay of these sizes cost on this machine.
 *
 *   korvane-floor echo PATH REPLY          answers every frame with a frame of REPLY bytes
 *   korvane-floor relay PATH TO_B TO_A     hands A's frames to B and B's to A, resized
 *   korvane-floor peer PATH REPLY          application B of the relay
 *   korvane-floor client PATH SIZE [A]     application A; "IN_FLIGHT TOTAL" on standard input
 *                                          runs that many round trips, prints us per trip
 *
 * Frames are framed as the library's: a 4-byte big-endian length, then the payload. Every
 * program prints "ready" once it serves and ends when its standard input closes. */

#define _GNU_SOURCE
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "samplecommand.h"

enum { ReadRoom = 256 * 1024, MaxPeers = 64 };

struct peer {
    int fd;
    char *buffer;
    size_t used;
    char role; /* 'A', 'B' or 0 before the greeting */
};

static struct peer peers[MaxPeers];

static void fail(const char *what)
{
    perror(what);
    exit(1);
}

static struct sockaddr_un address_of(const char *path)
{
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof address.sun_path)
        fail("path");
    strcpy(address.sun_path, path);
    return address;
}

static void write_all(int fd, const char *bytes, size_t size)
{
    while (size > 0) {
        ssize_t written = write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            fail("write");
        }
        bytes += written;
        size -= (size_t)written;
    }
}

/* A frame with a payload of size bytes. */
static char *make_frame(size_t size)
{
    char *frame = malloc(4 + size);
    memset(frame, 'm', 4 + size);
    frame[0] = (char)(size >> 24);
    frame[1] = (char)(size >> 16);
    frame[2] = (char)(size >> 8);
    frame[3] = (char)size;
    return frame;
}

/* Reads once from the peer and returns the number of whole frames it now holds, handing each
 * payload's first byte to on_frame when that is given; -1 when the peer went away. */
static int read_frames(struct peer *peer, void (*on_frame)(struct peer *, const char *, uint32_t))
{
    ssize_t received = read(peer->fd, peer->buffer + peer->used, ReadRoom - peer->used);
    if (received <= 0)
        return received < 0 && errno == EAGAIN ? 0 : -1;
    peer->used += (size_t)received;
    size_t offset = 0;
    int frames = 0;
    while (peer->used - offset >= 4) {
        const unsigned char *p = (const unsigned char *)peer->buffer + offset;
        uint32_t length = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
        if (peer->used - offset - 4 < length)
            break;
        if (on_frame)
            on_frame(peer, peer->buffer + offset + 4, length);
        offset += 4 + length;
        ++frames;
    }
    memmove(peer->buffer, peer->buffer + offset, peer->used - offset);
    peer->used -= offset;
    return frames;
}

static int epoll_with(int fd)
{
    int epoll = epoll_create1(EPOLL_CLOEXEC);
    struct epoll_event event = {.events = EPOLLIN, .data.fd = fd};
    if (epoll < 0 || epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) != 0)
        fail("epoll");
    return epoll;
}

static void watch(int epoll, int fd)
{
    struct epoll_event event = {.events = EPOLLIN, .data.fd = fd};
    if (epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) != 0)
        fail("epoll_ctl");
}

static void ready(void)
{
    printf("ready\n");
    fflush(stdout);
}

/* The servers' state, used by their frame handlers. */
static char *answer_frame, *to_b_frame, *to_a_frame;
static size_t answer_size, to_b_size, to_a_size;
static struct peer *peer_a, *peer_b;
/* Bytes to write to A and to B at the end of a read pass. */
static char *out_a, *out_b;
static size_t out_a_used, out_b_used;

static void append(char **out, size_t *used, const char *frame, size_t size)
{
    if (!*out)
        *out = malloc(4 * ReadRoom);
    if (*used + size > 4 * ReadRoom)
        fail("output");
    memcpy(*out + *used, frame, size);
    *used += size;
}

static void echo_frame(struct peer *peer, const char *payload, uint32_t length)
{
    (void)peer;
    (void)payload;
    (void)length;
    append(&out_a, &out_a_used, answer_frame, answer_size);
}

static void relay_frame(struct peer *peer, const char *payload, uint32_t length)
{
    if (!peer->role) {
        peer->role = length == 1 ? payload[0] : '?';
        if (peer->role == 'A')
            peer_a = peer;
        else if (peer->role == 'B')
            peer_b = peer;
    } else if (peer->role == 'A') {
        append(&out_b, &out_b_used, to_b_frame, to_b_size);
    } else if (peer->role == 'B') {
        append(&out_a, &out_a_used, to_a_frame, to_a_size);
    }
}

static int serve(const char *path, int relay)
{
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address = address_of(path);
    unlink(path);
    if (listener < 0 || bind(listener, (struct sockaddr *)&address, sizeof address) != 0 || listen(listener, 64) != 0)
        fail("listen");
    int epoll = epoll_with(listener);
    watch(epoll, STDIN_FILENO);
    ready();
    struct epoll_event events[MaxPeers];
    for (;;) {
        int count = epoll_wait(epoll, events, MaxPeers, -1);
        if (count < 0 && errno == EINTR)
            continue;
        for (int i = 0; i < count; ++i) {
            int fd = events[i].data.fd;
            if (fd == STDIN_FILENO) {
                char line[64];
                if (read(STDIN_FILENO, line, sizeof line) <= 0)
                    return 0;
            } else if (fd == listener) {
                int client = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
                if (client < 0 || client >= MaxPeers)
                    fail("accept");
                peers[client] = (struct peer){client, malloc(ReadRoom), 0, 0};
                watch(epoll, client);
            } else {
                struct peer *peer = &peers[fd];
                if (read_frames(peer, relay ? relay_frame : echo_frame) < 0) {
                    epoll_ctl(epoll, EPOLL_CTL_DEL, fd, NULL);
                    close(fd);
                    if (peer == peer_a)
                        peer_a = NULL;
                    if (peer == peer_b)
                        peer_b = NULL;
                    out_a_used = out_b_used = 0;
                    continue;
                }
                /* What the pass produced goes out in one write per peer, as the engine's does. */
                struct peer *to_a = relay ? peer_a : peer;
                if (out_a_used && to_a)
                    write_all(to_a->fd, out_a, out_a_used);
                if (out_b_used && peer_b)
                    write_all(peer_b->fd, out_b, out_b_used);
                out_a_used = out_b_used = 0;
            }
        }
    }
}

static int connect_to(const char *path, const char *greeting)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address = address_of(path);
    if (fd < 0 || connect(fd, (struct sockaddr *)&address, sizeof address) != 0)
        fail("connect");
    if (greeting) {
        char frame[5] = {0, 0, 0, 1, greeting[0]};
        write_all(fd, frame, sizeof frame);
    }
    return fd;
}

static int run_peer(const char *path, size_t reply)
{
    struct peer peer = {connect_to(path, "B"), malloc(ReadRoom), 0, 'B'};
    char *frame = make_frame(reply);
    int epoll = epoll_with(peer.fd);
    watch(epoll, STDIN_FILENO);
    ready();
    struct epoll_event events[2];
    for (;;) {
        int count = epoll_wait(epoll, events, 2, -1);
        for (int i = 0; i < count; ++i) {
            if (events[i].data.fd == STDIN_FILENO) {
                char line[64];
                if (read(STDIN_FILENO, line, sizeof line) <= 0)
                    return 0;
                continue;
            }
            int frames = read_frames(&peer, NULL);
            if (frames < 0)
                return 0;
            out_a_used = 0;
            for (int f = 0; f < frames; ++f)
                append(&out_a, &out_a_used, frame, 4 + reply);
            if (out_a_used)
                write_all(peer.fd, out_a, out_a_used);
        }
    }
}

static int run_client(const char *path, size_t size, const char *greeting)
{
    struct peer peer = {connect_to(path, greeting), malloc(ReadRoom), 0, 'A'};
    char *frame = make_frame(size);
    int epoll = epoll_with(peer.fd);
    ready();
    int in_flight = 0, total = 0;
    while (next_sample_command(&in_flight, &total)) {
        const double start = now_ns();
        int issued = 0, completed = 0;
        out_a_used = 0;
        while (issued < in_flight && issued < total) {
            append(&out_a, &out_a_used, frame, 4 + size);
            ++issued;
        }
        write_all(peer.fd, out_a, out_a_used);
        while (completed < total) {
            struct epoll_event event;
            if (epoll_wait(epoll, &event, 1, 60000) != 1)
                break;
            int frames = read_frames(&peer, NULL);
            if (frames < 0)
                break;
            completed += frames;
            out_a_used = 0;
            for (int f = 0; f < frames && issued < total; ++f, ++issued)
                append(&out_a, &out_a_used, frame, 4 + size);
            if (out_a_used)
                write_all(peer.fd, out_a, out_a_used);
        }
        answer_sample(completed == total ? (now_ns() - start) / total / 1000.0 : -1.0);
    }
    return 0;
}

int main(int argc, char **argv)
{
    if (argc >= 4 && strcmp(argv[1], "echo") == 0) {
        answer_size = 4 + (size_t)atol(argv[3]);
        answer_frame = make_frame(answer_size - 4);
        return serve(argv[2], 0);
    }
    if (argc >= 5 && strcmp(argv[1], "relay") == 0) {
        to_b_size = 4 + (size_t)atol(argv[3]);
        to_a_size = 4 + (size_t)atol(argv[4]);
        to_b_frame = make_frame(to_b_size - 4);
        to_a_frame = make_frame(to_a_size - 4);
        return serve(argv[2], 1);
    }
    if (argc >= 4 && strcmp(argv[1], "peer") == 0)
        return run_peer(argv[2], (size_t)atol(argv[3]));
    if (argc >= 4 && strcmp(argv[1], "client") == 0)
        return run_client(argv[2], (size_t)atol(argv[3]), argc >= 5 ? argv[4] : NULL);
    fprintf(stderr, "usage: korvane-floor echo|relay|peer|client PATH SIZES...\n");
    return 2;
}
