/* The floor of the cost comparison: the least a CGI program that answers
 * with a page file can do. Copies the file named by its last argument to
 * standard output and ends.
 *
 * With "-1" before the file it reads the file one byte per read call, as
 * the page printer's line reader does, to show what those calls cost. */
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 3 && argv[1][0] == '-' && argv[1][1] == '1')) {
        return 2;
    }
    size_t chunk = argc == 3 ? 1 : 4096;
    int fd = open(argv[argc - 1], O_RDONLY);
    if (fd < 0) {
        return 1;
    }
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, chunk)) > 0) {
        if (write(1, buffer, (size_t)got) != got) {
            return 1;
        }
    }
    close(fd);
    return got < 0 ? 1 : 0;
}
