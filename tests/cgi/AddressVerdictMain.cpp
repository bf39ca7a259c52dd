// Reads one address a line from standard input and writes "1" for each the
// request flow takes as a visitor address, "0" for each it refuses, a line
// each: the program side of address_oracle.py.
#include <iostream>
#include <string>

#include "cgi/MailAddress.h"

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        std::cout << (IsUsableVisitorAddress(line.c_str()) ? '1' : '0') << '\n';
    }
    return 0;
}
