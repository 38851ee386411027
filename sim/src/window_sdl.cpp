#include "window.hpp"

#include <SDL.h>
#include <SDL_syswm.h>

namespace sim {
namespace {

#if defined(ZUVO_SIM_X11) && defined(SDL_VIDEO_DRIVER_X11)
// Another program may destroy the window (xkill, a desktop's tools). The
// errors that SDL's next calls on it then meet would end the process at
// once in Xlib's default handler, leaving the socket and the clients
// behind; they count as closing the window instead. Xlib keeps one
// handler for the process, hence the globals.
XErrorHandler g_previous_x_errors = nullptr;
Window g_x_window = 0;
bool g_x_window_gone = false;

int on_x_error(Display *display, XErrorEvent *error)
{
    if (g_x_window != 0 && error->resourceid == g_x_window &&
        (error->error_code == BadWindow || error->error_code == BadDrawable)) {
        g_x_window_gone = true;
        return 0;
    }
    return g_previous_x_errors ? g_previous_x_errors(display, error) : 0;
}

Display *g_x_display = nullptr;

void watch_x_window(const SDL_SysWMinfo &info)
{
    g_x_display = info.info.x11.display;
    g_x_window = info.info.x11.window;
    g_previous_x_errors = XSetErrorHandler(on_x_error);
}
bool x_window_gone() { return g_x_window_gone; }
// The errors of the window's last requests are met while the handler is
// still this one: SDL puts back the one it found before it closes the
// display.
void settle_x_errors()
{
    if (g_x_display != nullptr)
        XSync(g_x_display, False);
    g_x_display = nullptr;
    g_x_window = 0;
}
#else
void watch_x_window(const SDL_SysWMinfo &) {}
bool x_window_gone() { return false; }
void settle_x_errors() {}
#endif

class sdl_window final : public desktop_window {
public:
    ~sdl_window() override
    {
        if (m_texture)
            SDL_DestroyTexture(m_texture);
        if (m_renderer)
            SDL_DestroyRenderer(m_renderer);
        if (m_window)
            SDL_DestroyWindow(m_window);
        settle_x_errors();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    bool create(int width, int height, int zoom, std::string &problem)
    {
        m_zoom = zoom;
        m_width = width;
        m_height = height;
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            problem = std::string("cannot open a window: ") + SDL_GetError();
            return false;
        }
        m_window = SDL_CreateWindow("zuvo_sim", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                    width * zoom, height * zoom, 0);
        // The software renderer shows exactly the framebuffer's pixels on
        // any desktop, with or without a GL driver; at these sizes it is fast.
        if (m_window)
            m_renderer = SDL_CreateRenderer(m_window, -1, SDL_RENDERER_SOFTWARE);
        // Whole pixels at every zoom, like a magnifier, not a blur.
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
        if (m_renderer)
            m_texture = SDL_CreateTexture(m_renderer, SDL_PIXELFORMAT_RGB24,
                                          SDL_TEXTUREACCESS_STREAMING, width, height);
        if (!m_texture) {
            problem = std::string("cannot open a window: ") + SDL_GetError();
            return false;
        }
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (SDL_GetWindowWMInfo(m_window, &info) && info.subsystem == SDL_SYSWM_X11) {
            m_fd = ConnectionNumber(info.info.x11.display);
            watch_x_window(info);
        }
        return true;
    }

    int event_fd() const override { return m_fd; }

    bool pump(const pointer_function &pointer) override
    {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            switch (e.type) {
            case SDL_QUIT: m_open = false; break;
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_CLOSE)
                    m_open = false;
                else if (e.window.event == SDL_WINDOWEVENT_EXPOSED && m_has_frame)
                    show();
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                if (e.button.button == SDL_BUTTON_LEFT) {
                    m_buttons = e.type == SDL_MOUSEBUTTONDOWN ? 1 : 0;
                    pointer(to_screen(e.button.x, m_width), to_screen(e.button.y, m_height),
                            m_buttons);
                }
                break;
            case SDL_MOUSEMOTION:
                // Motion counts only while the button is held, as on a touch screen.
                if (m_buttons)
                    pointer(to_screen(e.motion.x, m_width), to_screen(e.motion.y, m_height),
                            m_buttons);
                break;
            default: break;
            }
        }
        if (x_window_gone())
            m_open = false;
        return m_open;
    }

    void present(const framebuffer &fb) override
    {
        SDL_UpdateTexture(m_texture, nullptr, fb.rgb.data(), fb.width * 3);
        m_has_frame = true;
        show();
    }

private:
    void show()
    {
        SDL_RenderClear(m_renderer);
        SDL_RenderCopy(m_renderer, m_texture, nullptr, nullptr);
        SDL_RenderPresent(m_renderer);
    }
    // A drag that leaves the window still ends on the screen's edge.
    int to_screen(int window_coordinate, int limit) const
    {
        int v = window_coordinate / m_zoom;
        return v < 0 ? 0 : v >= limit ? limit - 1 : v;
    }

    SDL_Window *m_window = nullptr;
    SDL_Renderer *m_renderer = nullptr;
    SDL_Texture *m_texture = nullptr;
    int m_zoom = 1, m_width = 0, m_height = 0;
    int m_fd = -1;
    int32_t m_buttons = 0;
    bool m_open = true;
    bool m_has_frame = false;
};

} // namespace

std::unique_ptr<desktop_window> desktop_window::open(int width, int height, int zoom,
                                                     std::string &problem)
{
    auto window = std::make_unique<sdl_window>();
    if (!window->create(width, height, zoom, problem))
        return nullptr;
    return window;
}

} // namespace sim
