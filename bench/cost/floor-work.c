/* The whole-work floor of the cost comparison: the least a program can do
 * that does the whole job of one subscription the way porchlight.cgi does
 * it, written plainly in C with no layers:
 *
 *   - reads the request body (CONTENT_LENGTH bytes of standard input) and
 *     takes the visitor's address from it;
 *   - reads the settings file named by PORCHLIGHT_REGISTRY once, in one
 *     read, and takes the list's server, port, list address and success
 *     page from it;
 *   - speaks the same SMTP dialogue over loopback (the same pause after
 *     connecting, HELO with this host's name or the address literal, MAIL,
 *     RCPT, DATA, the same header lines with a Date and a Message-ID, the
 *     body, "." and QUIT), with one send per command, the message text in
 *     one send, and one recv per reply where the server allows (a reply that
 *     arrives in pieces takes more);
 *   - copies the success page to standard output in 4 KiB reads, after the
 *     reply to "." and before QUIT, as the program does.
 *
 * It parses only what the benchmark's own store and body hold: it is a
 * measuring stick, not a second implementation. Exit status 0 when the
 * mail was accepted and the page copied. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static char store[65536];
static char reply[4096];

/* The text of "name"="text" in the store, copied into out. */
static int string_value(const char* name, char* out, size_t size) {
    char key[64];
    snprintf(key, sizeof key, "\"%s\"=\"", name);
    const char* at = strstr(store, key);
    if (at == NULL) {
        return 0;
    }
    at += strlen(key);
    const char* end = strchr(at, '"');
    if (end == NULL || (size_t)(end - at) >= size) {
        return 0;
    }
    memcpy(out, at, (size_t)(end - at));
    out[end - at] = '\0';
    return 1;
}

/* Reads one reply; its code, or 0 when the connection ended. A reply ends
 * with a line whose fourth byte is not '-'. */
static int read_reply(int s) {
    size_t have = 0;
    for (;;) {
        ssize_t got = recv(s, reply + have, sizeof reply - 1 - have, 0);
        if (got <= 0) {
            return 0;
        }
        have += (size_t)got;
        reply[have] = '\0';
        if (have >= 2 && reply[have - 1] == '\n') {
            /* The last complete line is the one before the final LF. */
            char* last = reply + have - 1;
            while (last > reply && last[-1] != '\n') {
                --last;
            }
            if (have - (size_t)(last - reply) > 4 && last[3] != '-') {
                return atoi(last);
            }
        }
        if (have == sizeof reply - 1) {
            have = 0; /* a long reply: keep reading, the start is not needed */
        }
    }
}

static int send_all(int s, const char* text, size_t length) {
    while (length > 0) {
        ssize_t sent = send(s, text, length, MSG_NOSIGNAL);
        if (sent <= 0) {
            return 0;
        }
        text += sent;
        length -= (size_t)sent;
    }
    return 1;
}

static int command(int s, const char* line, int expected_class) {
    return send_all(s, line, strlen(line)) && read_reply(s) / 100 == expected_class;
}

/* A host name of at least two labels of letters, digits and hyphens. */
static int is_domain(const char* name) {
    int dots = 0;
    size_t label = 0;
    for (const char* p = name; *p != '\0'; ++p) {
        if (*p == '.') {
            if (label == 0) {
                return 0;
            }
            ++dots;
            label = 0;
        } else if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') ||
                   (*p >= '0' && *p <= '9') || *p == '-') {
            ++label;
        } else {
            return 0;
        }
    }
    return dots > 0 && label > 0;
}

int main(void) {
    /* The request body and the visitor's address in it. */
    const char* length_text = getenv("CONTENT_LENGTH");
    char body[1024];
    size_t length = length_text ? (size_t)atoi(length_text) : 0;
    if (length >= sizeof body || read(0, body, length) != (ssize_t)length) {
        return 1;
    }
    body[length] = '\0';
    char visitor[128];
    const char* field = strstr(body, "mailaddress=");
    if (field == NULL) {
        return 1;
    }
    size_t v = 0;
    for (field += 12; *field != '\0' && *field != '&' && v + 1 < sizeof visitor; ++field) {
        if (field[0] == '%' && field[1] != '\0' && field[2] != '\0') {
            char hex[3] = {field[1], field[2], '\0'};
            visitor[v++] = (char)strtol(hex, NULL, 16);
            field += 2;
        } else {
            visitor[v++] = *field;
        }
    }
    visitor[v] = '\0';

    /* The settings, read once. */
    const char* store_path = getenv("PORCHLIGHT_REGISTRY");
    int fd = store_path ? open(store_path, O_RDONLY | O_CLOEXEC) : -1;
    ssize_t stored = fd >= 0 ? read(fd, store, sizeof store - 1) : -1;
    if (stored <= 0) {
        return 1;
    }
    close(fd);
    store[stored] = '\0';
    char server[128], list[128], page[512];
    const char* port_text = strstr(store, "\"smtpport\"=dword:");
    if (!string_value("smtpaddress", server, sizeof server) ||
        !string_value("maillinglistaddress", list, sizeof list) ||
        !string_value("regokfile", page, sizeof page) || port_text == NULL) {
        return 1;
    }
    int port = (int)strtol(port_text + 17, NULL, 16);

    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    struct sockaddr_in peer = {0};
    peer.sin_family = AF_INET;
    peer.sin_port = htons((unsigned short)port);
    peer.sin_addr.s_addr = inet_addr(server);
    if (connect(s, (struct sockaddr*)&peer, sizeof peer) != 0) {
        return 1;
    }
    struct timespec pause = {0, 100000000L};
    nanosleep(&pause, NULL);
    if (read_reply(s) / 100 != 2) {
        return 1;
    }

    char domain[256];
    if (gethostname(domain, sizeof domain) != 0 || !is_domain(domain)) {
        struct sockaddr_in local;
        socklen_t size = sizeof local;
        getsockname(s, (struct sockaddr*)&local, &size);
        snprintf(domain, sizeof domain, "[%s]", inet_ntoa(local.sin_addr));
    }
    time_t now = time(NULL);
    struct tm local_time;
    localtime_r(&now, &local_time);
    char date[64];
    strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S %z", &local_time);
    unsigned char random[8];
    if (getrandom(random, sizeof random, 0) != sizeof random) {
        return 1;
    }

    char line[1024];
    snprintf(line, sizeof line, "HELO %s\r\n", domain);
    if (!command(s, line, 2)) {
        return 1;
    }
    snprintf(line, sizeof line, "MAIL FROM:<%s>\r\n", visitor);
    if (!command(s, line, 2)) {
        return 1;
    }
    snprintf(line, sizeof line, "RCPT TO:<%s>\r\n", list);
    if (!command(s, line, 2)) {
        return 1;
    }
    if (!command(s, "DATA\r\n", 3)) {
        return 1;
    }
    char message[2048];
    int size = snprintf(message, sizeof message,
                        "From: \"PorchlightCGI\" <%s>\r\n"
                        "To: <%s>\r\n"
                        "Subject: [command]\r\n"
                        "Date: %s\r\n"
                        "Message-ID: <%lld.%ld.%02x%02x%02x%02x%02x%02x%02x%02x@%s>\r\n"
                        "MIME-Version: 1.0\r\n"
                        "Content-Type: text/plain; charset=iso-2022-jp;\r\n"
                        "X-Mailer: Tidewell Lib.\r\n"
                        "\r\n"
                        "join\r\n"
                        ".\r\n",
                        visitor, list, date, (long long)now, (long)getpid(), random[0], random[1],
                        random[2], random[3], random[4], random[5], random[6], random[7], domain);
    if (size <= 0 || (size_t)size >= sizeof message || !send_all(s, message, (size_t)size) ||
        read_reply(s) / 100 != 2) {
        return 1;
    }

    int in = open(page, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return 1;
    }
    char buffer[4096];
    ssize_t got;
    while ((got = read(in, buffer, sizeof buffer)) > 0) {
        if (write(1, buffer, (size_t)got) != got) {
            return 1;
        }
    }
    close(in);

    command(s, "QUIT\r\n", 2);
    close(s);
    return got < 0 ? 1 : 0;
}
