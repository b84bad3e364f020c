#pragma once

// Process-wide instance created on first use and destroyed at process exit.
template <class T>
class KvSingleton {
public:
    static T& Instance() {
        static T instance;
        return instance;
    }
};
