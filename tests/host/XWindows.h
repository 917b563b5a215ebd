#pragma once

// Windows on the X display as a user sees them: found among the top-level windows,
// named by their titles, photographed as the server shows them. Include after every
// other header: Xlib's macros (None, Bool, Status) would clash with them.

#include <juce_graphics/juce_graphics.h>

#include <chrono>
#include <functional>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <sys/types.h>

namespace tavik::testing
{

/** Polls condition until it holds (true) or the seconds have passed (false). */
inline bool waitFor (const std::function<bool()>& condition, int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (seconds);

    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    return true;
}

/** A window's title; the framework writes titles as UTF-8, which XFetchName does not read. */
inline juce::String titleOf (Display* display, Window window)
{
    XTextProperty title {};

    if (XGetWMName (display, window, &title) == 0 || title.value == nullptr)
        return {};

    const auto text = juce::String::fromUTF8 ((const char*) title.value, (int) title.nitems);
    XFree (title.value);
    return text;
}

/** The first mapped top-level window that matches; 0 when there is none. */
inline Window findMappedWindow (Display* display, const std::function<bool (Window)>& matches)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = 0;

    if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) == 0)
        return 0;

    for (unsigned int i = 0; i < count && found == 0; ++i)
    {
        XWindowAttributes attributes {};

        if (matches (children[i]) && XGetWindowAttributes (display, children[i], &attributes) != 0
            && attributes.map_state == IsViewable)
            found = children[i];
    }

    if (children != nullptr)
        XFree (children);

    return found;
}

/** The pixels of a mapped window as the X server shows them, child windows included;
    an empty image for a window that is not on the screen. */
inline juce::Image capture (Display* display, Window window)
{
    XWindowAttributes attributes {};

    if (XGetWindowAttributes (display, window, &attributes) == 0 || attributes.map_state != IsViewable)
        return {};

    auto* pixels = XGetImage (display, window, 0, 0, (unsigned) attributes.width, (unsigned) attributes.height, AllPlanes, ZPixmap);

    if (pixels == nullptr)
        return {};

    const auto channel = [] (unsigned long pixel, unsigned long mask)
    {
        int shift = 0;

        while (mask != 0 && (mask & 1) == 0)
        {
            mask >>= 1;
            ++shift;
        }

        return (juce::uint8) (((pixel >> shift) & mask) * 255 / juce::jmax (1ul, mask));
    };

    juce::Image image (juce::Image::RGB, attributes.width, attributes.height, false);

    for (int y = 0; y < attributes.height; ++y)
        for (int x = 0; x < attributes.width; ++x)
        {
            const auto pixel = XGetPixel (pixels, x, y);
            image.setPixelAt (x, y, juce::Colour (channel (pixel, pixels->red_mask),
                                                  channel (pixel, pixels->green_mask),
                                                  channel (pixel, pixels->blue_mask)));
        }

    XDestroyImage (pixels);
    return image;
}

/** The mapped top-level window of the given process (by _NET_WM_PID), 0 while there is none. */
inline Window windowOfProcess (Display* display, pid_t pid)
{
    const auto pidAtom = XInternAtom (display, "_NET_WM_PID", False);

    return tavik::testing::findMappedWindow (display, [&] (Window window)
    {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, remaining = 0;
        unsigned char* data = nullptr;

        if (XGetWindowProperty (display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &remaining, &data) != Success
            || data == nullptr)
            return false;

        const bool ours = items == 1 && (pid_t) *reinterpret_cast<unsigned long*> (data) == pid;
        XFree (data);
        return ours;
    });
}

/** Asks the window to close as the window manager's close button does. */
inline void requestClose (Display* display, Window window)
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent (display, window, False, NoEventMask, &event);
    XFlush (display);
}

} // namespace tavik::testing
