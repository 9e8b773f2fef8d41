/* korvane-dbus-peer: both applications of the bus baseline with libdbus, the library that
 * dbus-daemon's own clients use, so that the row measures the daemon and not a binding.
 *
 *   korvane-dbus-peer server ADDRESS REPLY   owns org.korvane.bench.LibB on the bus at ADDRESS and
 *                                            answers every Ping with REPLY bytes
 *   korvane-dbus-peer client ADDRESS SIZE    application A: "IN_FLIGHT TOTAL" on standard input
 *                                            makes that many calls of SIZE bytes, prints us per call
 *   korvane-dbus-peer fanout ADDRESS N SIZE  a sender and N receivers of a signal: "M" on standard
 *                                            input sends M signals of SIZE bytes one at a time,
 *                                            each once all N have it, prints us per delivery
 *
 * Both print "ready" once they serve; the server ends when its standard input closes. */

#define _GNU_SOURCE
#include <dbus/dbus.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "samplecommand.h"

static const char *service = "org.korvane.bench.LibB";
static const char *object = "/bench";
static const char *interface = "org.korvane.bench";

static DBusConnection *open_bus(const char *address)
{
    DBusError error;
    dbus_error_init(&error);
    DBusConnection *connection = dbus_connection_open_private(address, &error);
    if (!connection || !dbus_bus_register(connection, &error)) {
        fprintf(stderr, "korvane-dbus-peer: %s\n", error.message ? error.message : "no bus");
        exit(1);
    }
    return connection;
}

static DBusMessage *with_bytes(DBusMessage *message, int size)
{
    static char *bytes;
    static int capacity;
    if (size > capacity) {
        bytes = realloc(bytes, (size_t)size);
        memset(bytes, 'x', (size_t)size);
        capacity = size;
    }
    const char *data = bytes;
    dbus_message_append_args(message, DBUS_TYPE_ARRAY, DBUS_TYPE_BYTE, &data, size, DBUS_TYPE_INVALID);
    return message;
}

static int serve(const char *address, int reply)
{
    DBusConnection *connection = open_bus(address);
    DBusError error;
    dbus_error_init(&error);
    if (dbus_bus_request_name(connection, service, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error)
        != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
        fprintf(stderr, "korvane-dbus-peer: cannot own %s\n", service);
        return 1;
    }
    int fd = -1;
    dbus_connection_get_unix_fd(connection, &fd);
    printf("ready\n");
    fflush(stdout);
    for (;;) {
        /* Everything the connection holds is answered before the replies are flushed. */
        for (DBusMessage *message; (message = dbus_connection_pop_message(connection));) {
            if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_CALL
                && dbus_message_is_method_call(message, interface, "Ping")) {
                DBusMessage *answer = with_bytes(dbus_message_new_method_return(message), reply);
                dbus_connection_send(connection, answer, NULL);
                dbus_message_unref(answer);
            }
            dbus_message_unref(message);
        }
        dbus_connection_flush(connection);
        struct pollfd fds[2] = {{fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents) {
            char line[64];
            if (read(STDIN_FILENO, line, sizeof line) <= 0)
                return 0;
        }
        if (fds[0].revents && !dbus_connection_read_write(connection, 0))
            return 1;
    }
}

static int run_client(const char *address, int size)
{
    DBusConnection *connection = open_bus(address);
    DBusMessage *call = with_bytes(dbus_message_new_method_call(service, object, interface, "Ping"), size);
    printf("ready\n");
    fflush(stdout);
    int in_flight = 0, total = 0;
    while (next_sample_command(&in_flight, &total)) {
        const double start = now_ns();
        int issued = 0, completed = 0, failed = 0;
        for (; issued < in_flight && issued < total; ++issued) {
            /* A copy each: a message's serial is fixed once it is sent. */
            DBusMessage *copy = dbus_message_copy(call);
            dbus_connection_send(connection, copy, NULL);
            dbus_message_unref(copy);
        }
        while (completed < total && !failed) {
            dbus_connection_flush(connection);
            if (!dbus_connection_read_write(connection, 60000))
                break;
            for (DBusMessage *message; (message = dbus_connection_pop_message(connection));) {
                const int type = dbus_message_get_type(message);
                if (type == DBUS_MESSAGE_TYPE_METHOD_RETURN) {
                    ++completed;
                    if (issued < total) {
                        DBusMessage *copy = dbus_message_copy(call);
                        dbus_connection_send(connection, copy, NULL);
                        dbus_message_unref(copy);
                        ++issued;
                    }
                } else if (type == DBUS_MESSAGE_TYPE_ERROR) {
                    failed = 1;
                }
                dbus_message_unref(message);
            }
        }
        answer_sample(completed == total ? (now_ns() - start) / total / 1000.0 : -1.0);
    }
    return 0;
}

static int run_fanout(const char *address, int receivers, int size)
{
    DBusConnection *sender = open_bus(address);
    DBusConnection **connections = calloc((size_t)receivers, sizeof *connections);
    struct pollfd *fds = calloc((size_t)receivers, sizeof *fds);
    for (int i = 0; i < receivers; ++i) {
        connections[i] = open_bus(address);
        dbus_bus_add_match(connections[i], "type='signal',interface='org.korvane.bench'", NULL);
        dbus_connection_flush(connections[i]);
        dbus_connection_get_unix_fd(connections[i], &fds[i].fd);
        fds[i].events = POLLIN;
    }
    /* A round trip to the daemon on every receiver, so that all matches are in place. */
    for (int i = 0; i < receivers; ++i)
        dbus_bus_name_has_owner(connections[i], service, NULL);
    DBusMessage *signal = with_bytes(dbus_message_new_signal(object, interface, "Event"), size);
    printf("ready\n");
    fflush(stdout);
    char line[64];
    while (fgets(line, sizeof line, stdin)) {
        const int messages = atoi(line);
        const double start = now_ns();
        long delivered = 0;
        int lost = 0;
        for (int m = 0; m < messages && !lost; ++m) {
            DBusMessage *copy = dbus_message_copy(signal);
            dbus_connection_send(sender, copy, NULL);
            dbus_message_unref(copy);
            dbus_connection_flush(sender);
            const long target = (long)(m + 1) * receivers;
            while (delivered < target) {
                if (poll(fds, (nfds_t)receivers, 60000) <= 0) {
                    lost = 1;
                    break;
                }
                for (int i = 0; i < receivers; ++i) {
                    if (!fds[i].revents)
                        continue;
                    dbus_connection_read_write(connections[i], 0);
                    for (DBusMessage *message; (message = dbus_connection_pop_message(connections[i]));) {
                        if (dbus_message_is_signal(message, interface, "Event"))
                            ++delivered;
                        dbus_message_unref(message);
                    }
                }
            }
        }
        answer_sample(lost ? -1.0 : (now_ns() - start) / ((double)messages * receivers) / 1000.0);
    }
    return 0;
}

int main(int argc, char **argv)
{
    if (argc >= 5 && strcmp(argv[1], "fanout") == 0)
        return run_fanout(argv[2], atoi(argv[3]), atoi(argv[4]));
    if (argc >= 4 && strcmp(argv[1], "server") == 0)
        return serve(argv[2], atoi(argv[3]));
    if (argc >= 4 && strcmp(argv[1], "client") == 0)
        return run_client(argv[2], atoi(argv[3]));
    fprintf(stderr, "usage: korvane-dbus-peer server|client ADDRESS SIZE\n");
    return 2;
}
