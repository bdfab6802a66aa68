// Another program on the X display, for the app-windows contract: it makes and changes windows of
// its own as the environment tells it, one command a line on its standard input, and answers each
// with one line. It ends when its input does.
//
//   show W H              a top-level window of W x H, mapped          -> "window ID"
//   show-owned OWNER W H  the same, owned by (transient for) OWNER     -> "window ID"
//   show-claiming PID W H the same, naming PID as its process (_NET_WM_PID) -> "window ID"
//   withdraw ID           takes the window off the screen              -> "ok"
//   minimise ID           asks the window manager to minimise it       -> "ok"
//   to-workspace ID N     asks the window manager to move it to N      -> "ok"
//   remake                from now on makes a window, waits until the window manager has taken
//                         it, destroys it, and again, until the input ends  -> "ok"
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

namespace {

Display* display = nullptr;

Window make_window(int width, int height) {
    const int screen = DefaultScreen(display);
    const Window window = ::XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0,
                                                static_cast<unsigned>(width), static_cast<unsigned>(height),
                                                0, BlackPixel(display, screen), WhitePixel(display, screen));
    ::XStoreName(display, window, "contract program");
    return window;
}

void ask_window_manager(Window window, const char* message, long value) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = ::XInternAtom(display, message, False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = value;
    event.xclient.data.l[1] = 1;  // from an application
    ::XSendEvent(display, DefaultRootWindow(display), False,
                 SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

bool input_ended() {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    return ::poll(&input, 1, 0) > 0;  // anything at all on the input (its end included) stops it
}

// Waits until the window manager has reparented the window into its frame, or a while has
// passed (a window manager that keeps it where it is).
void wait_until_taken(Window window) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    XEvent event{};
    while (std::chrono::steady_clock::now() < until) {
        if (::XCheckTypedWindowEvent(display, window, ReparentNotify, &event)) return;
        pollfd connection{ConnectionNumber(display), POLLIN, 0};
        ::poll(&connection, 1, 100);
    }
}

void remake_until_input_ends() {
    while (!input_ended()) {
        const Window window = make_window(200, 150);
        ::XSelectInput(display, window, StructureNotifyMask);
        ::XMapWindow(display, window);
        ::XFlush(display);
        wait_until_taken(window);
        ::XDestroyWindow(display, window);
        ::XSync(display, True);
    }
}

}  // namespace

int main() {
    display = ::XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "x11_program: cannot open the display\n");
        return 1;
    }
    const int screen = DefaultScreen(display);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        unsigned long window = 0;
        int width = 0;
        int height = 0;
        long number = 0;
        if (command == "show" && words >> width >> height) {
            const Window made = make_window(width, height);
            ::XMapWindow(display, made);
            window = made;
        } else if (command == "show-owned" && words >> window >> width >> height) {
            const Window made = make_window(width, height);
            ::XSetTransientForHint(display, made, window);
            ::XMapWindow(display, made);
            window = made;
        } else if (command == "show-claiming" && words >> number >> width >> height) {
            const Window made = make_window(width, height);
            const unsigned long claimed = static_cast<unsigned long>(number);
            ::XChangeProperty(display, made, ::XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                              PropModeReplace, reinterpret_cast<const unsigned char*>(&claimed), 1);
            ::XMapWindow(display, made);
            window = made;
        } else if (command == "withdraw" && words >> window) {
            ::XWithdrawWindow(display, window, screen);
            window = 0;
        } else if (command == "minimise" && words >> window) {
            ::XIconifyWindow(display, window, screen);
            window = 0;
        } else if (command == "to-workspace" && words >> window >> number) {
            ask_window_manager(window, "_NET_WM_DESKTOP", number);
            window = 0;
        } else if (command == "remake") {
            std::cout << "ok" << std::endl;
            remake_until_input_ends();
            break;
        } else {
            std::fprintf(stderr, "x11_program: unknown command: %s\n", line.c_str());
            return 2;
        }
        ::XSync(display, False);
        if (window)
            std::cout << "window " << window << std::endl;
        else
            std::cout << "ok" << std::endl;
    }
    ::XCloseDisplay(display);
    return 0;
}
