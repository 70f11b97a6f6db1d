#pragma once

// The one implementation of a subsystem's window interface that the program's start-up installs
// (the main window), or a stand-in that does nothing while none is installed (tests, tools).
template <class Interface>
class InstalledWindow {
public:
    static Interface& Get()
    {
        static Interface none;
        return current_ ? *current_ : none;
    }
    // Installs `window` (or none, with nullptr) and returns the one installed before.
    static Interface* Set(Interface* window)
    {
        Interface* previous = current_;
        current_ = window;
        return previous;
    }

private:
    static inline Interface* current_ = nullptr;
};
