// Starts a program and prints, in milliseconds from just before its exec, when each of its
// top-level windows is mapped, with the window's name: the start-up a user sees. Ends the program
// (SIGTERM) once COUNT windows have been mapped or SECONDS have passed; fails when fewer were.
// Not a test: bench/startup.sh runs it.
//
//   map_watch COUNT SECONDS PROGRAM [ARG...]
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <signal.h>
#include <string>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

// The window's title: _NET_WM_NAME in UTF-8 (Qt's, for any text), else WM_NAME.
static std::string windowName(Display* display, Window window)
{
    const Atom netWmName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string name;
    if (XGetWindowProperty(display, window, netWmName, 0, 1024, False, utf8, &type, &format, &count, &after, &data)
            == Success
        && data) {
        name.assign(reinterpret_cast<const char*>(data), count);
        XFree(data);
    }
    char* plain = nullptr;
    if (name.empty() && XFetchName(display, window, &plain) && plain) {
        name = plain;
        XFree(plain);
    }
    return name;
}

int main(int argc, char* argv[])
{
    if (argc < 4) {
        std::fputs("usage: map_watch COUNT SECONDS PROGRAM [ARG...]\n", stderr);
        return 2;
    }
    const int wanted = std::atoi(argv[1]);
    const double seconds = std::atof(argv[2]);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fputs("map_watch: no display\n", stderr);
        return 1;
    }
    // Every window mapped as a child of the root: the program's top-level windows.
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("map_watch: fork");
        return 1;
    }
    if (pid == 0) {
        execvp(argv[3], argv + 3);
        std::perror("map_watch: exec");
        _exit(127);
    }
    int seen = 0;
    const int fd = ConnectionNumber(display);
    while (seen < wanted) {
        while (seen < wanted && XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != MapNotify)
                continue;
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            std::printf("%.1f %s\n", ms, windowName(display, event.xmap.window).c_str());
            ++seen;
        }
        const double left = seconds - std::chrono::duration<double>(Clock::now() - start).count();
        if (seen >= wanted || left <= 0)
            break;
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(fd, &fds);
        timeval wait{0, 20000};
        select(fd + 1, &fds, nullptr, nullptr, &wait);
    }
    std::fflush(stdout);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    XCloseDisplay(display);
    return seen >= wanted ? 0 : 1;
}
