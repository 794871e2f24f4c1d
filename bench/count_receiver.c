/* A loopback receiver that counts what arrives, for the benchmark scripts.
 *
 * usage: count_receiver udp|tcp [SECONDS]
 *
 * Binds 127.0.0.1 on a port that the system picks and prints that port on
 * the first line of standard output. Under udp it counts datagrams and their
 * bytes; under tcp it accepts connections one after another and reads each
 * to its end, counting connections and bytes. On SIGTERM or SIGINT, or after
 * SECONDS (default 1800) so that it never outlives a forgotten run, it prints
 * "packets N bytes B" and exits. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static volatile sig_atomic_t stopping = 0;

static void stop(int signal_number) {
    (void)signal_number;
    stopping = 1;
}

static void on_signal(int signal_number) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = stop; /* no SA_RESTART: a blocked call returns EINTR */
    sigaction(signal_number, &action, NULL);
}

static int bound_socket(int type) {
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, (struct sockaddr*)&address, sizeof address) != 0) {
        perror("count_receiver: bind");
        exit(2);
    }
    if (type == SOCK_STREAM && listen(fd, 64) != 0) {
        perror("count_receiver: listen");
        exit(2);
    }
    /* Large enough that a burst of datagrams is not dropped. */
    const int buffer_size = 8 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer_size, sizeof buffer_size);
    socklen_t length = sizeof address;
    getsockname(fd, (struct sockaddr*)&address, &length);
    printf("%d\n", ntohs(address.sin_port));
    fflush(stdout);
    return fd;
}

int main(int argc, char** argv) {
    if (argc < 2 || (strcmp(argv[1], "udp") != 0 && strcmp(argv[1], "tcp") != 0)) {
        fprintf(stderr, "usage: count_receiver udp|tcp [SECONDS]\n");
        return 2;
    }
    const int tcp = strcmp(argv[1], "tcp") == 0;
    on_signal(SIGTERM);
    on_signal(SIGINT);
    on_signal(SIGALRM);
    alarm(argc >= 3 ? (unsigned)atoi(argv[2]) : 1800U);

    const int fd = bound_socket(tcp ? SOCK_STREAM : SOCK_DGRAM);
    static char buffer[1 << 17];
    unsigned long long packets = 0;
    unsigned long long bytes = 0;
    while (!stopping) {
        if (!tcp) {
            const ssize_t received = recv(fd, buffer, sizeof buffer, 0);
            if (received >= 0) {
                ++packets;
                bytes += (unsigned long long)received;
            }
            continue;
        }
        const int connection = accept(fd, NULL, NULL);
        if (connection < 0) {
            continue;
        }
        ++packets;
        ssize_t received;
        while ((received = recv(connection, buffer, sizeof buffer, 0)) > 0) {
            bytes += (unsigned long long)received;
        }
        close(connection);
    }
    printf("packets %llu bytes %llu\n", packets, bytes);
    return 0;
}
