// A low-level input hook for tests, on a thread of its own: the system
// calls such a hook on the thread that installed it, which must pump
// messages, so the thread under test never has to.
#pragma once

#include <windows.h>

#include <mutex>
#include <vector>

// Records what the hook sees as Events. Translate turns one hook call into
// an event (false: nothing recorded) and may swallow the input so that it
// reaches no window.
template <typename Event>
class InputRecorder {
public:
    using Translate = bool (*)(WPARAM message, LPARAM data, Event *event, bool *swallow);

    InputRecorder(int hookType, Translate translate) : hookType_(hookType), translate_(translate)
    {
        ready_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        thread_ = CreateThread(nullptr, 0, Run, this, 0, &threadId_);
        WaitForSingleObject(ready_, 30000);  // a loaded machine starts a thread late
    }
    ~InputRecorder()
    {
        PostThreadMessageA(threadId_, WM_QUIT, 0, 0);
        WaitForSingleObject(thread_, 5000);
        CloseHandle(thread_);
        CloseHandle(ready_);
    }
    InputRecorder(const InputRecorder &) = delete;
    InputRecorder &operator=(const InputRecorder &) = delete;

    std::vector<Event> Events()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.clear();
    }

private:
    static LRESULT CALLBACK Hook(int code, WPARAM message, LPARAM data)
    {
        if (code == HC_ACTION && current_) {
            Event event{};
            bool swallow = false;
            if (current_->translate_(message, data, &event, &swallow)) {
                std::lock_guard<std::mutex> lock(current_->mutex_);
                current_->events_.push_back(event);
            }
            if (swallow)
                return 1;
        }
        return CallNextHookEx(nullptr, code, message, data);
    }

    static DWORD WINAPI Run(void *self)
    {
        current_ = static_cast<InputRecorder *>(self);
        HHOOK hook = SetWindowsHookExA(current_->hookType_, Hook, GetModuleHandleA(nullptr), 0);
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
        SetEvent(current_->ready_);
        while (GetMessageA(&msg, nullptr, 0, 0) > 0)
            DispatchMessageA(&msg);
        UnhookWindowsHookEx(hook);
        current_ = nullptr;
        return 0;
    }

    static inline InputRecorder *current_ = nullptr;
    int hookType_;
    Translate translate_;
    std::mutex mutex_;
    std::vector<Event> events_;
    HANDLE ready_, thread_;
    DWORD threadId_ = 0;
};
