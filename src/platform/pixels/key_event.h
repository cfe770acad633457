// What a wait for a key gives: the key typed, or why none came.
#pragma once

enum class KeyKind {
    Character,    // a key; its code is the event's character (0 for a function or cursor key)
    NoKey,        // nothing yet: the time given is up, or the events held no key
    WindowClosed, // the window was closed, or destroyed by another client
    InputEnded,   // standard input is at its end
};

struct KeyEvent {
    KeyKind kind = KeyKind::NoKey;
    int character = 0;
};

inline KeyEvent typed_key(int character) {
    return {KeyKind::Character, character};
}
