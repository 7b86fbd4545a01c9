#include "graphicswarmup.h"

#include <QGuiApplication>
#include <QOpenGLContext>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace tessary {

GraphicsWarmUp::GraphicsWarmUp()
{
    // Only on the desktop platforms whose scene graph draws with OpenGL on a render thread of its
    // own, where contexts are made on other threads than the GUI thread anyway. (Asking the
    // platform whether it can would load the driver on the GUI thread: the very cost.)
    const auto api = QQuickWindow::graphicsApi();
    if (api != QSGRendererInterface::OpenGL)
        return;
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("xcb") && platform != QLatin1String("wayland"))
        return;
    m_thread = std::thread([] {
        QOpenGLContext context;
        context.create();
    });
}

GraphicsWarmUp::~GraphicsWarmUp()
{
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace tessary
