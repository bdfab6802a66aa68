#include <cstdio>

int main() {
    std::fputs("kelvaris: the program is not yet assembled; only its libraries and tests are built so far.\n",
               stderr);
    return 1;
}
