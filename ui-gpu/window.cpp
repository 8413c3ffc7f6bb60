#include "ui-gpu/window.hpp"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <dlfcn.h>
#include <gio/gio.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "ui-core/stop.hpp"
#include "ui-gpu/gpu/detail.hpp"
#include "ui-gpu/text.hpp"

namespace ui_gpu::window {
namespace {

namespace input = ui_core::input;

// True for U+0000..U+001F and U+007F..U+009F, the characters that never count
// as typed text (Enter's carriage return, Backspace, Escape).
bool has_control_char(std::string_view utf8) {
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x20 || b == 0x7F) return true;
        // U+0080..U+009F are encoded C2 80..C2 9F.
        if (b == 0xC2 && i + 1 < utf8.size()) {
            const auto next = static_cast<unsigned char>(utf8[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

void remove_all(std::vector<std::uint8_t>& list, std::uint8_t value) {
    std::erase(list, value);
}

bool has_buttons(const input::Input& in) {
    return !in.pressed.empty() || !in.released.empty();
}
bool has_keys(const input::Input& in) {
    return !in.keys.empty() || !in.chars.empty() || !in.text.empty();
}
bool has_scrolling(const input::Input& in) {
    return in.scroll.x != 0.0f || in.scroll.y != 0.0f || in.pinch != 0.0f;
}

// Pointer movement, modifier changes and the double-click flag alone do not
// keep frames coming.
bool had_input(const input::Input& in) {
    return has_buttons(in) || has_keys(in) || has_scrolling(in);
}

}  // namespace

WindowCore::WindowCore(std::string window_title) : title(std::move(window_title)) {}

void WindowCore::resumed(Platform& platform) {
    if (has_window) return;  // later activations reuse the window
    if (!platform.create_window(title, kInitialWidth, kInitialHeight)) ui_core::stop("create window");
    has_window = true;
    scale = platform.scale_factor();
    palette = platform.light_appearance() ? ui_core::Theme::light_palette()
                                          : ui_core::Theme::dark_palette();
    auto fresh = platform.create_renderer();
    const auto [w, h] = platform.inner_size();
    fresh->resize(w, h, scale);
    platform.request_redraw();
    renderer = std::move(fresh);
}

void WindowCore::exiting() {
    renderer.reset();
}

void WindowCore::window_event(Platform& platform, const Event& ev) {
    bool redraw = true;
    if (const auto* e = std::get_if<event::Resized>(&ev)) {
        if (renderer) renderer->resize(e->width, e->height, scale);
    } else if (std::holds_alternative<event::CloseRequested>(ev)) {
        if (should_close()) platform.exit();
        redraw = false;
    } else if (std::holds_alternative<event::QuitRequested>(ev)) {
        platform.exit();
        redraw = false;
    } else if (const auto* e = std::get_if<event::KeyPressed>(&ev)) {
        key_pressed(*e);
    } else if (std::holds_alternative<event::KeyReleased>(ev)) {
        redraw = false;
    } else if (const auto* e = std::get_if<event::ModifiersChanged>(&ev)) {
        const bool changed = e->command != modifiers.command || e->control != modifiers.control ||
                             e->shift != modifiers.shift || e->option != modifiers.option;
        if (changed && had_input(pending)) cut_pending();
        modifiers = *e;
    } else if (const auto* e = std::get_if<event::PointerMoved>(&ev)) {
        const input::Vec2 to{e->x / scale, e->y / scale};
        if (to != pointer && has_buttons(pending)) cut_pending();
        pointer = to;
    } else if (const auto* e = std::get_if<event::Wheel>(&ev)) {
        if (has_buttons(pending) || has_keys(pending)) cut_pending();
        // Pixel deltas come from trackpads already in points.
        const float k = e->lines ? kPointsPerLine : 1.0f;
        pending.scroll.x += k * e->dx;
        pending.scroll.y += k * e->dy;
    } else if (const auto* e = std::get_if<event::MouseButton>(&ev)) {
        mouse_button(*e);
    } else if (const auto* e = std::get_if<event::Pinch>(&ev)) {
        if (has_buttons(pending) || has_keys(pending)) cut_pending();
        pending.pinch += static_cast<float>(e->delta);
    } else if (const auto* e = std::get_if<event::ScaleChanged>(&ev)) {
        scale = e->scale;
        if (!has_window) return;
        if (renderer) {
            const auto [w, h] = platform.inner_size();
            renderer->resize(w, h, scale);
        }
    } else if (const auto* e = std::get_if<event::AppearanceChanged>(&ev)) {
        palette = e->light ? ui_core::Theme::light_palette() : ui_core::Theme::dark_palette();
    } else if (std::holds_alternative<event::FocusLost>(ev)) {
        // The releases would go to another window; report them now so that
        // no widget stays pressed and no drag goes on without a button.
        for (std::uint8_t b : held_buttons) pending.released.push_back(b);
        held_buttons.clear();
        modifiers = {};
    } else if (std::holds_alternative<event::RedrawRequested>(ev)) {
        frame(platform);
        redraw = false;
    }
    // Exposed only asks for a redraw.
    if (redraw && has_window) platform.request_redraw();
}

input::Input WindowCore::take_pending() {
    pending.held = held_buttons;
    pending.pointer = pointer;
    pending.command = modifiers.command;
    pending.control = modifiers.control;
    pending.shift = modifiers.shift;
    pending.option = modifiers.option;
    pending_chord_ = false;
    pending_from_ = pointer;
    return std::exchange(pending, input::Input{});
}

void WindowCore::cut_pending() {
    cut.push_back(take_pending());
}

void WindowCore::key_pressed(const event::KeyPressed& e) {
    const bool chord = modifiers.command || modifiers.control;
    // With Command or Control down the keys are shortcuts, not typing.
    const bool typed = !chord && !e.text.empty() && !has_control_char(e.text);
    if (e.key || e.ch) {
        // Widgets act on a named key once a frame, and on typed text and
        // named keys in an order of their own.
        if (has_buttons(pending) || has_scrolling(pending) || pending_chord_ ||
            (chord && has_keys(pending)) || (e.key && has_keys(pending)) ||
            !pending.keys.empty()) {
            cut_pending();
        }
        pending_chord_ = pending_chord_ || chord;
    } else if (typed && (!pending.keys.empty() || has_buttons(pending) ||
                         has_scrolling(pending))) {
        // Text alone normally follows its own key's press; after a named
        // key, a click or scrolling it is typing of its own.
        cut_pending();
    }
    if (e.key) pending.keys.push_back(*e.key);
    if (e.ch) {
        char32_t c = *e.ch;
        if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
        pending.chars.push_back(c);
    }
    if (typed) pending.text += e.text;
}

void WindowCore::mouse_button(const event::MouseButton& e) {
    if (e.button < 0 || e.button > 2) return;
    const auto b = static_cast<std::uint8_t>(e.button);
    // A release whose press is in the same batch, or that comes after the
    // pointer moved with the button down, gets a frame of its own: widgets
    // then see the button held where it was pressed and where it went, as
    // with a slow hand (some act on a press only in a frame after it).
    const bool released_here =
        !e.pressed && (pending.was_pressed(b) ||
                       (pointer != pending_from_ &&
                        std::ranges::find(held_buttons, b) != held_buttons.end()));
    if (has_keys(pending) || has_scrolling(pending) || (e.pressed && pending.was_released(b)) ||
        released_here) {
        cut_pending();
    }
    if (!e.pressed) {
        remove_all(held_buttons, b);
        pending.released.push_back(b);
        return;
    }
    if (std::ranges::find(held_buttons, b) == held_buttons.end()) held_buttons.push_back(b);
    pending.pressed.push_back(b);
    if (b != input::kButtonLeft) return;

    if (last_click) {
        // The clock wraps around every 49.7 days. Two presses timed by
        // different clocks (the X server's and SDL's own count from
        // different starts) say nothing about how far apart they were, nor
        // does a press stamped before the previous one (a clock set back):
        // such a press starts a new pair.
        const auto elapsed = static_cast<std::int32_t>(e.time - last_click->time);
        if (e.clock == last_click->clock && elapsed >= 0 && elapsed <= kDoubleClickMillis &&
            std::abs(pointer.x - last_click->pointer.x) <= kDoubleClickDistance &&
            std::abs(pointer.y - last_click->pointer.y) <= kDoubleClickDistance) {
            pending.double_click = true;
            last_click.reset();  // a third quick press starts a new pair
            return;
        }
    }
    last_click = LastClick{e.time, e.clock, pointer};
}

void WindowCore::frame(Platform& platform) {
    if (!has_window || !renderer) return;

    // Input cut off earlier goes first, each part a frame of its own; only
    // the last frame of the turn is drawn.
    bool more = false;
    for (input::Input& part : std::exchange(cut, {})) {
        more = had_input(part) || more;
        more = run_frame(std::move(part), false, platform) || more;
    }

    input::Input in = take_pending();
    more = had_input(in) || more;
    more = run_frame(std::move(in), true, platform) || more;
    if (more) platform.request_redraw();
}

bool WindowCore::run_frame(input::Input in, bool draw, Platform& platform) {
    const float s = std::max(scale, 0.1f);
    const float width = static_cast<float>(renderer->width()) / s;
    const float height = static_cast<float>(renderer->height()) / s;

    context.theme = palette;
    context.begin_frame(std::move(in), width, height);
    context.text_measure = renderer->text_measure();
    context.pixel_scale = s;
    call_frame(context);
    context.text_measure = nullptr;
    const bool repaint = context.repaint;
    const std::uint8_t cursor = context.cursor;
    const auto& list = context.end_frame();
    if (!draw) return repaint;
    const bool presented = renderer->render(list.cmds);

    auto& measured = renderer->metrics();
    for (auto& [key, metrics] : measured) context.set_text_metrics(key, std::move(metrics));
    measured.clear();

    platform.set_cursor(cursor);
    if (presented) presented_once = true;
    return repaint;
}

void WindowCore::about_to_wait(Platform& platform) {
    if (presented_once) {
        if (warm_up == 0) return;
        --warm_up;
    }
    if (has_window) platform.request_redraw();
}

}  // namespace ui_gpu::window

// ---------------------------------------------------------------------------
// SDL2 and the desktop portal.

namespace ui_gpu::window {
namespace {

constexpr const char* kPortalBus = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsIface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearanceNs = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";
// The portal is local; a slow answer means it is being activated or stuck,
// and the dark palette is a fine answer meanwhile.
constexpr int kPortalTimeoutMs = 500;

// The colour-scheme value (1 prefer dark, 2 prefer light, 0 no preference),
// possibly wrapped in variants, is light only for 2.
bool scheme_is_light(GVariant* value) {
    GVariant* v = g_variant_ref(value);
    while (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(v);
        g_variant_unref(v);
        v = inner;
    }
    const bool light =
        g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32) && g_variant_get_uint32(v) == 2;
    g_variant_unref(v);
    return light;
}

// Reads the system appearance from the desktop portal and watches it for
// changes on a thread of its own, which posts each change to SDL's queue as
// an event of `event_type` (code 1 light, 0 dark). Without a session bus or a
// portal nothing is watched and the appearance stays dark.
class AppearanceWatcher {
  public:
    explicit AppearanceWatcher(Uint32 event_type) : event_type_(event_type) {
        // Without an address GLib would try to autolaunch a bus.
        if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) return;
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!bus_) return;
        // The shared session connection would end the whole process if the
        // bus went away; losing the appearance watch must not lose the
        // user's work.
        g_dbus_connection_set_exit_on_close(bus_, FALSE);
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, kPortalBus, kPortalPath, kSettingsIface, "Read",
            g_variant_new("(ss)", kAppearanceNs, kColorScheme), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NO_AUTO_START, kPortalTimeoutMs, nullptr, nullptr);
        if (!reply) return;  // no portal, or no such setting
        GVariant* value = g_variant_get_child_value(reply, 0);
        light_ = scheme_is_light(value);
        g_variant_unref(value);
        g_variant_unref(reply);

        // Signals are delivered to the context that is thread-default when
        // subscribing; the watcher thread iterates that context.
        main_context_ = g_main_context_new();
        loop_ = g_main_loop_new(main_context_, FALSE);
        g_main_context_push_thread_default(main_context_);
        subscription_ = g_dbus_connection_signal_subscribe(
            bus_, kPortalBus, kSettingsIface, "SettingChanged", kPortalPath, kAppearanceNs,
            G_DBUS_SIGNAL_FLAGS_NONE, &AppearanceWatcher::on_setting_changed, this, nullptr);
        g_main_context_pop_thread_default(main_context_);
        thread_ = std::thread([loop = loop_] { g_main_loop_run(loop); });
    }

    ~AppearanceWatcher() {
        if (thread_.joinable()) {
            // Quitting through the context is safe even before the loop runs.
            g_main_context_invoke(
                main_context_,
                [](gpointer loop) -> gboolean {
                    g_main_loop_quit(static_cast<GMainLoop*>(loop));
                    return G_SOURCE_REMOVE;
                },
                loop_);
            thread_.join();
        }
        if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
        if (loop_) g_main_loop_unref(loop_);
        if (main_context_) g_main_context_unref(main_context_);
        if (bus_) g_object_unref(bus_);
    }

    AppearanceWatcher(const AppearanceWatcher&) = delete;
    AppearanceWatcher& operator=(const AppearanceWatcher&) = delete;

    [[nodiscard]] bool light() const { return light_; }

  private:
    static void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar*, GVariant* params, gpointer self_ptr) {
        auto* self = static_cast<AppearanceWatcher*>(self_ptr);
        if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) return;
        const gchar* ns = nullptr;
        const gchar* key = nullptr;
        GVariant* value = nullptr;
        g_variant_get(params, "(&s&sv)", &ns, &key, &value);
        if (g_strcmp0(ns, kAppearanceNs) == 0 && g_strcmp0(key, kColorScheme) == 0) {
            SDL_Event e{};
            e.type = self->event_type_;
            e.user.code = scheme_is_light(value) ? 1 : 0;
            SDL_PushEvent(&e);  // thread-safe
        }
        g_variant_unref(value);
    }

    Uint32 event_type_;
    bool light_ = false;
    GDBusConnection* bus_ = nullptr;
    GMainContext* main_context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    guint subscription_ = 0;
    std::thread thread_;
};

std::optional<std::uint8_t> key_code(SDL_Keycode sym) {
    switch (sym) {
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            return input::kKeyEnter;
        case SDLK_ESCAPE:
            return input::kKeyEscape;
        case SDLK_TAB:
            return input::kKeyTab;
        case SDLK_BACKSPACE:
            return input::kKeyBackspace;
        case SDLK_DELETE:
            return input::kKeyDelete;
        case SDLK_UP:
            return input::kKeyUp;
        case SDLK_DOWN:
            return input::kKeyDown;
        case SDLK_LEFT:
            return input::kKeyLeft;
        case SDLK_RIGHT:
            return input::kKeyRight;
        case SDLK_HOME:
            return input::kKeyHome;
        case SDLK_END:
            return input::kKeyEnd;
        case SDLK_PAGEUP:
            return input::kKeyPageUp;
        case SDLK_PAGEDOWN:
            return input::kKeyPageDown;
        case SDLK_F2:
            return input::kKeyF2;
        case SDLK_F4:
            return input::kKeyF4;
        default:
            return std::nullopt;
    }
}

// The character of a character key. Named keys (space, Enter, Tab, the
// function and navigation keys) have none.
std::optional<char32_t> key_char(SDL_Keycode sym) {
    switch (sym) {
        case SDLK_KP_0:
            return U'0';
        case SDLK_KP_1:
            return U'1';
        case SDLK_KP_2:
            return U'2';
        case SDLK_KP_3:
            return U'3';
        case SDLK_KP_4:
            return U'4';
        case SDLK_KP_5:
            return U'5';
        case SDLK_KP_6:
            return U'6';
        case SDLK_KP_7:
            return U'7';
        case SDLK_KP_8:
            return U'8';
        case SDLK_KP_9:
            return U'9';
        case SDLK_KP_PERIOD:
            return U'.';
        case SDLK_KP_PLUS:
            return U'+';
        case SDLK_KP_MINUS:
            return U'-';
        case SDLK_KP_MULTIPLY:
            return U'*';
        case SDLK_KP_DIVIDE:
            return U'/';
        default:
            break;
    }
    if ((sym & SDLK_SCANCODE_MASK) != 0) return std::nullopt;
    if (sym <= SDLK_SPACE || sym == SDLK_DELETE) return std::nullopt;
    return static_cast<char32_t>(sym);
}

bool is_keypad(SDL_Keycode sym) {
    return sym >= SDLK_KP_DIVIDE && sym <= SDLK_KP_PERIOD;
}

// The character of a key press as the keyboard layout gives it with the
// modifiers held, Control aside: Shift+1 is "!" on a US layout, "+" on a
// Swiss one. SDL 2 reports only the character a key types unshifted, so on
// X11 the layout is asked through XKB. Without X11 (SDL on Wayland) the
// unshifted character stands.
// SDL writes a window's title for the C library's locale, which this
// program leaves at "C": the title's UTF-8 bytes went into WM_NAME typed as
// Latin-1 text and _NET_WM_NAME was left out, so a window manager showed
// "Ledgra \u00e2\u0080\u0094 Untitled". Both are written here as window
// managers read them: _NET_WM_NAME in UTF-8, and WM_NAME in Latin-1 (type
// STRING) when the title has no other character, else in UTF-8 too.
void name_x_window(SDL_Window* window, std::string_view title) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
    Display* display = info.info.x11.display;
    const Window xwindow = info.info.x11.window;
    gsize latin1_size = 0;
    const std::unique_ptr<gchar, decltype(&g_free)> latin1(
        g_convert(title.data(), static_cast<gssize>(title.size()), "ISO-8859-1", "UTF-8",
                  nullptr, &latin1_size, nullptr),
        &g_free);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const auto set = [&](Atom property, Atom type, std::string_view bytes) {
        XChangeProperty(display, xwindow, property, type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(bytes.data()),
                        static_cast<int>(bytes.size()));
    };
    set(XInternAtom(display, "_NET_WM_NAME", False), utf8, title);
    if (latin1) {
        set(XA_WM_NAME, XA_STRING, std::string_view(latin1.get(), latin1_size));
    } else {
        set(XA_WM_NAME, utf8, title);
    }
    XFlush(display);
}

class KeyboardLayout {
  public:
    // Asks the layout of the window's X display, when it has one.
    void attach(SDL_Window* window) {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
            return;
        }
        display_ = info.info.x11.display;
        keymap_changed();
    }

    // Which modifier bits Num Lock and AltGr stand for is the layout's.
    void keymap_changed() {
        if (!display_) return;
        num_lock_ = XkbKeysymToModifiers(display_, XKB_KEY_Num_Lock);
        level3_ = XkbKeysymToModifiers(display_, XKB_KEY_ISO_Level3_Shift) |
                  XkbKeysymToModifiers(display_, XKB_KEY_Mode_switch);
    }

    [[nodiscard]] std::optional<char32_t> character(SDL_Keycode sym, Uint16 mod) const {
        const std::optional<char32_t> unshifted = key_char(sym);
        if (!unshifted || !display_ || is_keypad(sym)) return unshifted;
        // The key that types the unshifted character.
        const KeyCode key = XKeysymToKeycode(display_, xkb_utf32_to_keysym(*unshifted));
        if (key == 0) return unshifted;
        unsigned mods = 0;
        if ((mod & KMOD_SHIFT) != 0) mods |= ShiftMask;
        if ((mod & KMOD_CAPS) != 0) mods |= LockMask;
        if ((mod & KMOD_NUM) != 0) mods |= num_lock_;
        if ((mod & KMOD_MODE) != 0) mods |= level3_;
        XkbStateRec state{};
        XkbGetState(display_, XkbUseCoreKbd, &state);
        unsigned consumed = 0;
        KeySym keysym = NoSymbol;
        if (!XkbLookupKeySym(display_, key, XkbBuildCoreState(mods, state.group), &consumed,
                             &keysym)) {
            return unshifted;
        }
        const char32_t c = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(keysym));
        // Dead keys and the like type no character of their own.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return unshifted;
        return c;
    }

  private:
    Display* display_ = nullptr;
    unsigned num_lock_ = 0;
    unsigned level3_ = 0;
};

// Ctrl plays the Command key's part, so every Command shortcut is Ctrl+key;
// Alt is Option and the Super key stands in for Control.
event::ModifiersChanged modifiers_of(Uint16 mod) {
    return {.command = (mod & KMOD_CTRL) != 0,
            .control = (mod & KMOD_GUI) != 0,
            .shift = (mod & KMOD_SHIFT) != 0,
            .option = (mod & KMOD_ALT) != 0};
}

bool operator==(const event::ModifiersChanged& a, const event::ModifiersChanged& b) {
    return a.command == b.command && a.control == b.control && a.shift == b.shift &&
           a.option == b.option;
}

// The event type `wake` pushes; 0 while no loop runs.
std::atomic<Uint32> wake_event{0};

// Returns once no driver preload is under way (see PreloadsUnderWay).
void wait_for_preloads();

class SdlPlatform final : public Platform {
  public:
    explicit SdlPlatform(RendererFactory factory)
        : factory_(std::move(factory)),
          appearance_event_(SDL_RegisterEvents(1)),
          wake_event_(SDL_RegisterEvents(1)),
          // Asking the desktop portal is a round trip on the session bus,
          // longer when the portal has to start; it goes on while the window
          // is made, and the appearance is waited for only when the window
          // asks for it, before the first frame.
          watching_(std::async(std::launch::async,
                               [type = appearance_event_] {
                                   return std::make_unique<AppearanceWatcher>(type);
                               })) {
        wake_event.store(wake_event_);
    }

    ~SdlPlatform() override {
        wake_event.store(0);
        for (SDL_Cursor* c : cursors_) {
            if (c) SDL_FreeCursor(c);
        }
        if (window_) SDL_DestroyWindow(window_);
    }

    SdlPlatform(const SdlPlatform&) = delete;
    SdlPlatform& operator=(const SdlPlatform&) = delete;

    bool create_window(std::string_view title, float width, float height) override {
        // An OpenGL window has SDL set up the GL libraries, which the
        // driver's preload may still be doing: this waits for it, so that
        // one thread sets them up at a time. SDL's start before this (the
        // display's connection, the keyboard, the input method) goes on
        // beside the preload.
        wait_for_preloads();
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        const std::string t(title);
        window_ = SDL_CreateWindow(
            t.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
            static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height)),
            SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
        if (!window_) {
            std::fprintf(stderr, "SDL: %s\n", SDL_GetError());
            return false;
        }
        name_x_window(window_, title);
        window_id_ = SDL_GetWindowID(window_);
        last_scale_ = scale_factor();
        keyboard_.attach(window_);
        return true;
    }

    [[nodiscard]] std::pair<std::uint32_t, std::uint32_t> inner_size() const override {
        int w = 0;
        int h = 0;
        if (window_) SDL_GL_GetDrawableSize(window_, &w, &h);
        return {static_cast<std::uint32_t>(std::max(w, 0)),
                static_cast<std::uint32_t>(std::max(h, 0))};
    }

    // SDL reports no scale on X11; the ratio of drawable to window size is
    // what a high-density backend changes.
    [[nodiscard]] float scale_factor() const override {
        if (!window_) return 1.0f;
        int ww = 0;
        int wh = 0;
        SDL_GetWindowSize(window_, &ww, &wh);
        const auto [dw, dh] = inner_size();
        if (ww <= 0) return 1.0f;
        return static_cast<float>(dw) / static_cast<float>(ww);
    }

    [[nodiscard]] bool light_appearance() const override {
        if (!watcher_) watcher_ = watching_.get();
        return watcher_->light();
    }

    std::unique_ptr<FrameRenderer> create_renderer() override { return factory_(window_); }

    void request_redraw() override { redraw_pending_ = true; }

    void set_cursor(std::uint8_t kind) override {
        if (kind == current_cursor_) return;
        if (kind >= cursors_.size()) kind = ui_core::kCursorDefault;
        static constexpr std::array<SDL_SystemCursor, 6> kShapes = {
            SDL_SYSTEM_CURSOR_ARROW,
            SDL_SYSTEM_CURSOR_SIZEWE,
            SDL_SYSTEM_CURSOR_SIZENS,
            SDL_SYSTEM_CURSOR_IBEAM,
            SDL_SYSTEM_CURSOR_CROSSHAIR,
            // No plus-shaped cell cursor among SDL's shapes; the crosshair is
            // the closest.
            SDL_SYSTEM_CURSOR_CROSSHAIR,
        };
        if (!cursors_[kind]) cursors_[kind] = SDL_CreateSystemCursor(kShapes[kind]);
        if (cursors_[kind]) SDL_SetCursor(cursors_[kind]);
        current_cursor_ = kind;
    }

    void exit() override { exit_ = true; }

    [[nodiscard]] bool exit_requested() const { return exit_; }
    // Takes the pending redraw request.
    bool take_redraw() { return std::exchange(redraw_pending_, false); }
    [[nodiscard]] bool redraw_pending() const { return redraw_pending_; }

    // Appends the handler's events for one SDL event.
    void translate(const SDL_Event& e, std::vector<Event>& out);

  private:
    [[nodiscard]] bool ours(Uint32 id) const { return id == window_id_; }
    // Reports the modifiers when they differ from the last reported state.
    void sync_modifiers(Uint16 mod, std::vector<Event>& out) {
        const auto m = modifiers_of(mod);
        if (m == modifiers_) return;
        modifiers_ = m;
        out.emplace_back(m);
    }
    // Physical pixels per window coordinate, for pointer positions.
    [[nodiscard]] float pixel_ratio() const { return last_scale_; }

    RendererFactory factory_;
    Uint32 appearance_event_;
    Uint32 wake_event_;
    mutable std::future<std::unique_ptr<AppearanceWatcher>> watching_;
    mutable std::unique_ptr<AppearanceWatcher> watcher_;
    SDL_Window* window_ = nullptr;
    Uint32 window_id_ = 0;
    std::array<SDL_Cursor*, 6> cursors_{};
    std::uint8_t current_cursor_ = 255;  // none set yet
    event::ModifiersChanged modifiers_{};
    float last_scale_ = 1.0f;
    KeyboardLayout keyboard_;
    bool redraw_pending_ = false;
    bool exit_ = false;
    // The X server's time of the button event SDL is about to report.
    std::optional<std::uint32_t> button_time_;
};

void SdlPlatform::translate(const SDL_Event& e, std::vector<Event>& out) {
    if (e.type == appearance_event_) {
        out.emplace_back(event::AppearanceChanged{.light = e.user.code == 1});
        return;
    }
    if (e.type == wake_event_) {
        // Like an expose, it only asks for a frame.
        out.emplace_back(event::Exposed{});
        return;
    }
    switch (e.type) {
        case SDL_QUIT:
            // Only a signal: the window's close comes as its own event.
            out.emplace_back(event::QuitRequested{});
            break;
        case SDL_WINDOWEVENT:
            if (!ours(e.window.windowID)) break;
            switch (e.window.event) {
                case SDL_WINDOWEVENT_CLOSE:
                    out.emplace_back(event::CloseRequested{});
                    break;
                case SDL_WINDOWEVENT_SIZE_CHANGED: {
                    const float s = scale_factor();
                    if (s != last_scale_) {
                        last_scale_ = s;
                        out.emplace_back(event::ScaleChanged{s});
                    }
                    const auto [w, h] = inner_size();
                    out.emplace_back(event::Resized{w, h});
                    break;
                }
                case SDL_WINDOWEVENT_EXPOSED:
                    out.emplace_back(event::Exposed{});
                    break;
                case SDL_WINDOWEVENT_FOCUS_LOST:
                    // The handler forgets the modifiers with the focus; so do
                    // we, so that the first key event after the focus comes
                    // back reports whatever is held then.
                    modifiers_ = {};
                    out.emplace_back(event::FocusLost{});
                    break;
                default:
                    break;
            }
            break;
        case SDL_KEYDOWN:
            if (!ours(e.key.windowID)) break;
            sync_modifiers(e.key.keysym.mod, out);
            out.emplace_back(
                event::KeyPressed{.key = key_code(e.key.keysym.sym),
                                  .ch = keyboard_.character(e.key.keysym.sym, e.key.keysym.mod),
                                  .text = {}});
            break;
        case SDL_KEYMAPCHANGED:
            keyboard_.keymap_changed();
            break;
        case SDL_KEYUP:
            if (!ours(e.key.windowID)) break;
            sync_modifiers(e.key.keysym.mod, out);
            out.emplace_back(event::KeyReleased{});
            break;
        case SDL_TEXTINPUT:
            // SDL delivers the typed text apart from the key press that made it.
            if (!ours(e.text.windowID)) break;
            out.emplace_back(event::KeyPressed{.key = {}, .ch = {}, .text = e.text.text});
            break;
        case SDL_MOUSEMOTION:
            if (!ours(e.motion.windowID)) break;
            out.emplace_back(event::PointerMoved{static_cast<float>(e.motion.x) * pixel_ratio(),
                                                 static_cast<float>(e.motion.y) * pixel_ratio()});
            break;
        case SDL_SYSWMEVENT:
            // SDL stamps its events when it reads them, which on a busy
            // machine is long after they happened; the X server's own time
            // comes only with the raw event, which SDL hands over just before
            // the button event it makes of it.
            if (e.syswm.msg != nullptr && e.syswm.msg->subsystem == SDL_SYSWM_X11) {
                const XEvent& x = e.syswm.msg->msg.x11.event;
                if (x.type == ButtonPress || x.type == ButtonRelease) button_time_ = x.xbutton.time;
            }
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            // Without the window system's time (SDL on Wayland, events made
            // by SDL itself) SDL's stamp stands.
            const event::Clock clock =
                button_time_ ? event::Clock::WindowSystem : event::Clock::Library;
            const std::uint32_t time = button_time_.value_or(e.button.timestamp);
            button_time_.reset();
            if (!ours(e.button.windowID)) break;
            int code = -1;
            if (e.button.button == SDL_BUTTON_LEFT) code = input::kButtonLeft;
            if (e.button.button == SDL_BUTTON_RIGHT) code = input::kButtonRight;
            if (e.button.button == SDL_BUTTON_MIDDLE) code = input::kButtonMiddle;
            // The press's own position, in case no motion event preceded it.
            out.emplace_back(event::PointerMoved{static_cast<float>(e.button.x) * pixel_ratio(),
                                                 static_cast<float>(e.button.y) * pixel_ratio()});
            out.emplace_back(
                event::MouseButton{code, e.type == SDL_MOUSEBUTTONDOWN, time, clock});
            break;
        }
        case SDL_MOUSEWHEEL: {
            if (!ours(e.wheel.windowID)) break;
            const float flip = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
            // SDL's x grows towards the right-hand content; ours grows when
            // the content moves right, revealing what lies to the left.
            out.emplace_back(event::Wheel{
                .dx = -e.wheel.preciseX * flip, .dy = e.wheel.preciseY * flip, .lines = true});
            break;
        }
        default:
            break;
    }
}

// Has the GL library of the display load its driver: asking for a screen's
// GLX extensions sets the screen up, which loads the driver's libraries and
// starts it. The libraries are then kept, since closing the connection
// would unload them again when no window holds them yet.
void load_gl_driver() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return;
    // The same library SDL loads for an OpenGL window; the reference taken
    // here is kept, as SDL keeps its own.
    if (void* gl = dlopen("libGL.so.1", RTLD_LAZY | RTLD_LOCAL)) {
        using Query = const char* (*)(Display*, int);
        if (auto query = reinterpret_cast<Query>(dlsym(gl, "glXQueryExtensionsString"))) {
            (void)query(display, DefaultScreen(display));
            gpu::detail::pin_loaded_libraries();
        }
    }
    XCloseDisplay(display);
}

// The driver preloads under way. The window is made once none is:
// the GL libraries are then set up on one thread at a time, and no lock of
// theirs, nor one of the loader, which runs their constructors under its
// own, is ever taken by two threads in opposite orders.
class PreloadsUnderWay {
  public:
    void begin() {
        const std::lock_guard lock(mutex_);
        ++count_;
    }
    void end() {
        {
            const std::lock_guard lock(mutex_);
            --count_;
        }
        ended_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        ended_.wait(lock, [this] { return count_ == 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable ended_;
    int count_ = 0;
};

PreloadsUnderWay& preloads_under_way() {
    static PreloadsUnderWay preloads;
    return preloads;
}

void wait_for_preloads() {
    preloads_under_way().wait();
}

}  // namespace

Preload::Preload() {
    text::prepare_fonts();
    // SDL prefers X11 where there is an X display; on Wayland alone the
    // driver comes through EGL when the window is made.
    const char* x_display = std::getenv("DISPLAY");
    if (x_display == nullptr || *x_display == '\0') return;
    // Two threads are about to open their first connections at once (this
    // one through SDL): Xlib's locking must be set up before either, by one
    // thread.
    if (XInitThreads() == 0) return;
    preloads_under_way().begin();
    try {
        driver_ = std::thread([] {
            load_gl_driver();
            preloads_under_way().end();
        });
    } catch (const std::system_error&) {
        // The window loads the driver itself.
        preloads_under_way().end();
    }
}

Preload::~Preload() {
    if (driver_.joinable()) driver_.join();
}

bool shows_windows(const char* video_driver) {
    if (video_driver == nullptr) return false;
    // SDL's headless drivers: they accept windows and draw them nowhere.
    for (std::string_view headless : {"offscreen", "dummy", "evdev"}) {
        if (SDL_strcasecmp(video_driver, std::string(headless).c_str()) == 0) return false;
    }
    return true;
}

void wake() {
    const Uint32 type = wake_event.load();
    if (type == 0) return;
    SDL_Event e{};
    e.type = type;
    // Fails harmlessly when the loop has just ended.
    SDL_PushEvent(&e);
}

std::expected<void, std::string> run(EventHandler& handler, RendererFactory factory) {
    // Closing the last window would otherwise also send a quit, which ends
    // the program without the application's say.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        return std::unexpected(std::string(SDL_GetError()));
    }
    // Without X or Wayland SDL falls back to a driver that draws nowhere;
    // the program would then run on with no window for anyone to close.
    if (const char* driver = SDL_GetCurrentVideoDriver(); !shows_windows(driver)) {
        std::string why = "no display to open a window on (SDL chose the ";
        why += driver ? driver : "unknown";
        why += " video driver, which shows no window; is DISPLAY or WAYLAND_DISPLAY set?)";
        SDL_Quit();
        return std::unexpected(std::move(why));
    }
    // The raw events carry the window system's time of each button press.
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    {
        SdlPlatform platform(std::move(factory));
        std::vector<Event> events;
        handler.resumed(platform);
        while (!platform.exit_requested()) {
            // Sleep only when no frame is wanted; otherwise drain the queue.
            SDL_Event e;
            bool got = platform.redraw_pending() ? SDL_PollEvent(&e) == 1 : SDL_WaitEvent(&e) == 1;
            while (got && !platform.exit_requested()) {
                events.clear();
                platform.translate(e, events);
                for (const Event& ev : events) {
                    handler.window_event(platform, ev);
                    if (platform.exit_requested()) break;
                }
                got = SDL_PollEvent(&e) == 1;
            }
            if (platform.exit_requested()) break;
            if (platform.take_redraw()) handler.window_event(platform, event::RedrawRequested{});
            handler.about_to_wait(platform);
        }
        // The renderer's GL objects go while the window still exists.
        handler.exiting();
    }
    SDL_Quit();
    return {};
}

}  // namespace ui_gpu::window
