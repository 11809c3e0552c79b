#include "platform/WindowServices.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <dwmapi.h>

using namespace mirel;

namespace {

// A plain top-level window of this thread, shown, as the main window is at start-up.
class TestWindow {
public:
    TestWindow()
    {
        WNDCLASSW windowClass {};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"MirelTestWindow";
        RegisterClassW(&windowClass);
        m_window = CreateWindowExW(0, L"MirelTestWindow", L"Mirel Mail", WS_OVERLAPPEDWINDOW, 0, 0, 320, 240,
            nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        if (m_window)
            ShowWindow(m_window, SW_SHOWNOACTIVATE);
    }
    ~TestWindow()
    {
        if (m_window)
            DestroyWindow(m_window);
    }
    HWND handle() const { return m_window; }

private:
    HWND m_window = nullptr;
};

} // namespace

// Wine only stubs both services: it accepts the calls and neither rounds the corners nor keeps
// the window out of a capture. That Windows 11 draws the corners round, that a capture shows the
// excluded window black, and what GetWindowDisplayAffinity reads back after each call, only real
// Windows can show. Here the calls must leave the window working and never fail their caller.
TEST(WindowServices, corners_and_capture_exclusion_leave_the_window_working)
{
    EXPECT_TRUE(capture_exclusion_supported());
    TestWindow window;
    ASSERT_TRUE(window.handle()) << "no window: the test needs a display (DISPLAY for wine)";

    request_rounded_corners(window.handle());
    for (bool excluded : { true, false, true }) {
        set_capture_excluded(window.handle(), excluded);
        DWORD affinity = 0;
        if (GetWindowDisplayAffinity(window.handle(), &affinity) && affinity != WDA_NONE) {
            EXPECT_TRUE(excluded);
        }
    }
    EXPECT_TRUE(IsWindow(window.handle()));
    EXPECT_TRUE(SetWindowTextW(window.handle(), L"still here"));
    RECT area {};
    EXPECT_TRUE(GetClientRect(window.handle(), &area));

    // No window (the handle could not be obtained): nothing happens.
    request_rounded_corners(nullptr);
    set_capture_excluded(nullptr, true);
}
