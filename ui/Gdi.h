#pragma once
// One owner per kind of GDI resource: every object, selection, device context
// and icon the program makes is released by the destructor of its owner, never
// by hand. Owners are move-only; an empty owner releases nothing.

#include <utility>
#include <windows.h>

// A GDI object (font, brush, bitmap, pen) made by the program: deleted with its
// owner. The object must not be selected into a device context by then, which
// KvSelectObject ensures when it is declared after the object it selects.
template <typename Handle>
class KvGdiObject {
public:
    KvGdiObject() = default;
    explicit KvGdiObject(Handle object) : object_(object) {}
    ~KvGdiObject() { reset(); }
    KvGdiObject(KvGdiObject&& other) noexcept : object_(other.release()) {}
    KvGdiObject& operator=(KvGdiObject&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    KvGdiObject(const KvGdiObject&) = delete;
    KvGdiObject& operator=(const KvGdiObject&) = delete;

    Handle get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    Handle release() { return std::exchange(object_, nullptr); }
    void reset(Handle object = nullptr) {
        if (object_) DeleteObject(object_);
        object_ = object;
    }

private:
    Handle object_ = nullptr;
};

using KvFont = KvGdiObject<HFONT>;
using KvBrush = KvGdiObject<HBRUSH>;
using KvBitmap = KvGdiObject<HBITMAP>;

// Selects an object into a device context for the owner's lifetime and selects
// the previous one back at its end. Selecting nothing (a null object or
// context) is allowed and restores nothing.
class KvSelectObject {
public:
    KvSelectObject(HDC dc, HGDIOBJ object) : dc_(dc), previous_(dc && object ? SelectObject(dc, object) : nullptr) {}
    ~KvSelectObject() {
        if (dc_ && previous_) SelectObject(dc_, previous_);
    }
    KvSelectObject(const KvSelectObject&) = delete;
    KvSelectObject& operator=(const KvSelectObject&) = delete;
    bool ok() const { return previous_ != nullptr; }

private:
    HDC dc_;
    HGDIOBJ previous_;
};

// The device-context owners' base; it only makes them deletable through it.
class KvDC {
public:
    KvDC() = default;
    virtual ~KvDC() = default;
    KvDC(const KvDC&) = delete;
    KvDC& operator=(const KvDC&) = delete;
};

// A window's device context (GetDC), released to that window with the owner.
// A null window gives the screen's.
class KvWindowDC : public KvDC {
public:
    explicit KvWindowDC(HWND window) : window_(window), dc_(GetDC(window)) {}
    ~KvWindowDC() override {
        if (dc_) ReleaseDC(window_, dc_);
    }
    HDC get() const { return dc_; }
    explicit operator bool() const { return dc_ != nullptr; }

private:
    HWND window_;
    HDC dc_;
};

// A memory device context compatible with another (the screen's when null),
// deleted with the owner.
class KvMemoryDC : public KvDC {
public:
    explicit KvMemoryDC(HDC compatibleWith = nullptr) : dc_(CreateCompatibleDC(compatibleWith)) {}
    ~KvMemoryDC() override {
        if (dc_) DeleteDC(dc_);
    }
    HDC get() const { return dc_; }
    explicit operator bool() const { return dc_ != nullptr; }

private:
    HDC dc_;
};

// A font made from a LOGFONTW and selected into a device context for the
// owner's lifetime; the previous font is selected back before the font goes.
class KvFontDC : public KvDC {
public:
    KvFontDC(HDC dc, const LOGFONTW& font) : font_(CreateFontIndirectW(&font)), selection_(dc, font_.get()) {}
    bool ok() const { return bool(font_); }

private:
    KvFont font_;  // declared first: it outlives its selection
    KvSelectObject selection_;
};

// An icon the program made or loaded as its own (not a shared one): destroyed
// with its owner.
class KvIcon {
public:
    KvIcon() = default;
    explicit KvIcon(HICON icon) : icon_(icon) {}
    ~KvIcon() { reset(); }
    KvIcon(KvIcon&& other) noexcept : icon_(other.release()) {}
    KvIcon& operator=(KvIcon&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    KvIcon(const KvIcon&) = delete;
    KvIcon& operator=(const KvIcon&) = delete;

    HICON get() const { return icon_; }
    explicit operator bool() const { return icon_ != nullptr; }
    HICON release() { return std::exchange(icon_, nullptr); }
    void reset(HICON icon = nullptr) {
        if (icon_) DestroyIcon(icon_);
        icon_ = icon;
    }

private:
    HICON icon_ = nullptr;
};

// The two bitmaps GetIconInfo makes for the caller, deleted with the owner.
struct KvIconInfo {
    explicit KvIconInfo(HICON icon) {
        ICONINFO info = {};
        ok = icon && GetIconInfo(icon, &info);
        if (!ok) return;
        hotspotX = info.xHotspot;
        hotspotY = info.yHotspot;
        colour.reset(info.hbmColor);
        mask.reset(info.hbmMask);
    }
    bool ok = false;
    DWORD hotspotX = 0, hotspotY = 0;
    KvBitmap colour;  // null for a black-and-white icon
    KvBitmap mask;
};
