// The driver's message boxes, answered for the operator who is not there.
#pragma once

#include <windows.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

constexpr double kBoxAgainS = 0.5;  // a box still up after its answer is answered again

// The driver's message boxes: nobody sits at a server to answer them. A
// controller fault shows one, task-modal, on the driver's receiver thread,
// and the stream stands still until it is answered. The watcher finds a
// dialog of class #32770 on any thread of this process, reads its caption
// and text, answers it so that the link stays (No to the off-line
// question, OK otherwise) and says what it said. It asks only for the
// top-level windows of that class: a question about every window of the
// display is a request to the wine server each.
class BoxWatcher {
public:
    struct Box {
        std::string Caption, Text;
        bool Question;  // it asked whether to go off-line
    };

    // The boxes found up now and answered; a box already told about is
    // answered again but not returned again.
    std::vector<Box> Answer(double now)
    {
        found_.clear();
        for (HWND window = FindWindowExA(nullptr, nullptr, "#32770", nullptr); window;
             window = FindWindowExA(nullptr, window, "#32770", nullptr)) {
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            if (process == GetCurrentProcessId() && IsWindowVisible(window))
                found_.push_back(window);
        }
        std::vector<Box> fresh;
        for (HWND window : found_) {
            auto known = answered_.find(window);
            if (known != answered_.end() && now - known->second < kBoxAgainS)
                continue;
            const bool told = known != answered_.end();
            answered_[window] = now;
            Box box;
            char text[1024];
            GetWindowTextA(window, text, sizeof text);
            box.Caption = text;
            box.Text = BoxText(window);
            HWND no = GetDlgItem(window, IDNO);
            box.Question = no != nullptr;
            const int button = box.Question ? IDNO : IDOK;
            // Posted, not sent: the box's own thread takes it in its loop.
            PostMessageA(window, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(window, button)));
            if (!told)
                fresh.push_back(box);
        }
        // Forget the boxes that went.
        for (auto it = answered_.begin(); it != answered_.end();)
            it = IsWindow(it->first) ? std::next(it) : answered_.erase(it);
        return fresh;
    }

private:
    // The message's static control; its id is 0xFFFF in a message box, and
    // the longest static text otherwise.
    static std::string BoxText(HWND box)
    {
        char text[1024] = "";
        if (HWND item = GetDlgItem(box, 0xFFFF)) {
            GetWindowTextA(item, text, sizeof text);
            return text;
        }
        std::string longest;
        for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            char name[16];
            if (GetClassNameA(child, name, sizeof name) && lstrcmpiA(name, "Static") == 0) {
                GetWindowTextA(child, text, sizeof text);
                if (std::strlen(text) > longest.size())
                    longest = text;
            }
        }
        return longest;
    }

    std::vector<HWND> found_;
    std::map<HWND, double> answered_;
};

// A box's words as one line of the protocol's characters.
inline std::string ProtocolText(const std::string &caption, const std::string &text)
{
    std::string out;
    for (char c : caption + ": " + text) {
        const char k = (c < 32 || c > 126 || c == '"') ? ' ' : c;
        if (k != ' ' || (!out.empty() && out.back() != ' '))
            out += k;
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

