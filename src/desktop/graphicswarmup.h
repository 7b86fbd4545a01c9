#pragma once

// GraphicsWarmUp: loads the platform's OpenGL driver on a thread of its own while the start-up
// goes on. With a software rasterizer the driver and its compiler take about 150 ms to load,
// and the window would otherwise load them on the GUI thread when it is created, after the
// store has been opened and before its first frame. The scene graph then finds the driver
// loaded. Nothing is drawn and no state is kept: the context is made and dropped.

#include <thread>

namespace tessary {

class GraphicsWarmUp
{
public:
    // Call after the application object exists (the platform is known), on the GUI thread.
    GraphicsWarmUp();
    // Waits for the thread (it only loads libraries; it never waits on the GUI thread).
    ~GraphicsWarmUp();

    GraphicsWarmUp(const GraphicsWarmUp &) = delete;
    GraphicsWarmUp &operator=(const GraphicsWarmUp &) = delete;

private:
    std::thread m_thread;
};

} // namespace tessary
