#pragma once

/** Xlib made safe for every program that opens windows through the framework: the
    host tools and the test programs. */
namespace tavik::host
{
/** Makes Xlib safe for the framework's threads and keeps X protocol errors from
    ending the process. Call first in main, before the framework's GUI initialiser.
    Does nothing on Windows, which has no X. */
void initialiseX11();
} // namespace tavik::host
