// Opens its one argument with the GIO opener and ends: exit 0 when the opener accepted it, 1
// with the opener's text on standard error otherwise. The opener test runs it in an
// environment of its own, so that GIO sees only the handlers the test made.
#include <iostream>

#include "shell/gtk/gio_opener.hpp"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const auto opened = kelvaris::shell::gtk::make_gio_opener()->open(argv[1]);
    if (!opened) {
        std::cerr << opened.error() << '\n';
        return 1;
    }
    return 0;
}
